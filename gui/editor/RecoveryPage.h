// The "Recovery" page of the definition editor: what the service manager
// does when the service fails (an action for the first, the second and every
// later failure), after how many days the failure count is reset, after how
// many minutes the service or the computer restarts, the message shown
// before the computer restarts and the program run on failure.
//
// The page edits the Recovery of the definition's Advanced part. Days and
// minutes are checked against the largest values the model's 32-bit fields
// (seconds, milliseconds) can hold.
//
// User-interface thread only.
#pragma once

#include "gui/editor/PropertyPage.h"
#include "gui/editor/core/RecoveryRules.h"

class CPropPageServiceRecovery : public CPropertyPage {
    KV_DECLARE_CLASS(CPropPageServiceRecovery, CPropertyPage)
public:
    enum { IDD = 203 };
    CPropPageServiceRecovery() : CPropertyPage(IDD) {}

    // The Browse link: a program of the service's computer.
    void OnBrowse();
    // LoadModel and the exchange, then the fields as loaded are kept.
    void Load() override;

protected:
    void CreateControls(QWidget* window) override;
    // The three action lists, then Load.
    void OnInitDialog() override;
    bool DoDataExchange(bool save, int controlId = -1) override;
    void LoadModel(Ref<Sprocklet::Daemon> daemon) override;
    void SaveModel(Ref<Sprocklet::Daemon> daemon) override;

private:
    // Enables the fields the chosen actions use.
    void OnActionChanged();
    void FillActionList(int controlId);

    RecoveryRules::Fields m_fields;
    // The fields as loaded: a page saved unchanged leaves the definition as
    // it was (the model's seconds and milliseconds are not rounded to the
    // page's days and minutes unless the user changes something).
    RecoveryRules::Fields m_loaded;
    bool m_hasLoaded = false;
};
