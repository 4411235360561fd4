// The "Service" page of the definition editor: the name, display name,
// description, start mode, load-order group, pause/stop/desktop options,
// executable and start parameters of the service (its Settings). It shows
// the server's load-order groups and takes its system version, which decides
// whether a delayed automatic start is offered.
#pragma once

#include "gui/editor/PropertyPage.h"
#include "gui/editor/core/ServiceRules.h"

class CPropPageService : public CPropertyPage {
    KV_DECLARE_CLASS(CPropPageService, CPropertyPage)
public:
    CPropPageService() : CPropertyPage(IDD_SERVICE_PAGE) {}

protected:
    void CreateControls(QWidget* window) override;
    // Fills the load-order groups and the start modes from the server's
    // lists (the editor's lookups), then loads.
    void OnInitDialog() override;
    unsigned LookupNeeds() const override { return EditorLookups::kGroups | EditorLookups::kSystemInfo; }
    bool DoDataExchange(bool save, int controlId) override;
    void LoadModel(Ref<Sprocklet::Daemon> daemon) override;
    void SaveModel(Ref<Sprocklet::Daemon> daemon) override;
    // Throws DDX_ValidationException for the first broken rule.
    void Validate();

private:
    TString<wchar_t> m_name;
    TString<wchar_t> m_displayName;
    TString<wchar_t> m_description;
    int32_t m_startMode = 2;
    TString<wchar_t> m_loadOrderGroup;
    bool m_acceptPause = false;
    bool m_acceptStop = false;
    bool m_desktopInteract = false;
    TString<wchar_t> m_executable;
    TString<wchar_t> m_startParameters;
};
