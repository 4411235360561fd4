// The "Dependencies" and "Hardware Profiles" pages of the definition editor.
// Both offer check-box lists of what the server of the connection reports:
// the services, drivers and load-order groups that must run before the
// edited service starts (ServiceDependencies and GroupDependencies of the
// Settings), and the hardware profiles in which the service is enabled
// (HardwareProfiles; no list means every profile).
//
// A list the server could not be asked for (a network or HTTP failure) is
// empty; saving then leaves the settings it stands for as they were, rather
// than clearing them. Ticks left as they were loaded leave the settings as
// they were too.
//
// User-interface thread only.
#pragma once

#include <vector>

#include "gui/editor/PropertyPage.h"
#include "gui/shell/ListViewEx.h"

class QTabWidget;

// A candidate list: one column without title; check boxes.
class CDependenciesListView : public CListViewEx {
public:
    explicit CDependenciesListView(QWidget* parent) : CListViewEx(parent) {}
    std::vector<Ref<ListViewColumn>> GetColumns() override;
};

class CPropPageServiceDependencies : public CPropertyPage {
    KV_DECLARE_CLASS(CPropPageServiceDependencies, CPropertyPage)
public:
    enum { IDD = 204, IDC_GROUP = 65535 };
    CPropPageServiceDependencies() : CPropertyPage(IDD) {}

    // The lists of the pages "Services", "Drivers" and "Groups".
    CDependenciesListView* Services() const { return m_services; }
    CDependenciesListView* Drivers() const { return m_drivers; }
    CDependenciesListView* Groups() const { return m_groups; }
    QTabWidget* Tabs() const { return m_tabs; }

protected:
    void CreateControls(QWidget* window) override;
    void OnInitDialog() override;
    // Lists every service and load-order group of the server (as the editor
    // read them when it opened), ticked as the settings name them.
    void LoadModel(Ref<Sprocklet::Daemon> daemon) override;
    unsigned LookupNeeds() const override { return EditorLookups::kDaemons | EditorLookups::kGroups; }
    void SaveModel(Ref<Sprocklet::Daemon> daemon) override;

private:
    QTabWidget* m_tabs = nullptr;
    CDependenciesListView* m_services = nullptr;
    CDependenciesListView* m_drivers = nullptr;
    CDependenciesListView* m_groups = nullptr;
    bool m_servicesListed = false;  // the server answered GetDaemons
    bool m_groupsListed = false;    // ... and GetLoadOrderGroups
    std::vector<bool> m_loadedServices, m_loadedGroups;  // the ticks as loaded
};

// The profiles list: one column "Profile Name"; check boxes.
class CHardwareProfileListView : public CListViewEx {
public:
    explicit CHardwareProfileListView(QWidget* parent) : CListViewEx(parent) {}
    std::vector<Ref<ListViewColumn>> GetColumns() override;
};

class CPropPageServiceHwProfiles : public CPropertyPage {
    KV_DECLARE_CLASS(CPropPageServiceHwProfiles, CPropertyPage)
public:
    enum { IDD = 202, IDC_PROFILES = 1039 };
    CPropPageServiceHwProfiles() : CPropertyPage(IDD) {}

    CHardwareProfileListView* Profiles() const { return m_profiles; }

protected:
    void CreateControls(QWidget* window) override;
    // Lists the server's profiles (the editor's lookups), then Load.
    void OnInitDialog() override;
    unsigned LookupNeeds() const override { return EditorLookups::kProfiles; }
    void LoadModel(Ref<Sprocklet::Daemon> daemon) override;
    void SaveModel(Ref<Sprocklet::Daemon> daemon) override;

private:
    CHardwareProfileListView* m_profiles = nullptr;
    bool m_profilesListed = false;  // the server answered GetHardwareProfiles
    std::vector<bool> m_loadedTicks;
};
