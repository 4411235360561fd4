/*
 * Fills check-box lists from the editor's lookups and turns the ticks back into the dependency and
 * profile lists of the Settings. On both pages OnInitDialog prepares the lists and calls Load,
 * LoadModel ticks what the settings name and remembers the ticks, and SaveModel writes a list only
 * if its ticks differ from those remembered. Flags record whether a lookup was answered, so that a
 * list left empty by a failure is not taken for one the user cleared.
 */
#include "gui/editor/DependencyPages.h"

#include <QGroupBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "gui/editor/core/AccountPageStrings.h"
#include "gui/editor/core/ProfileRules.h"
#include "gui/shell/core/Strings.h"
#include "model/Settings.h"

using namespace AccountPageText;

namespace {

Ref<Sprocklet::Settings> SettingsOf(const Ref<Sprocklet::Daemon>& daemon) {
    Ref<Sprocklet::Definition> definition = daemon ? daemon->GetDefinition() : Ref<Sprocklet::Definition>();
    return definition ? definition->GetSettings() : Ref<Sprocklet::Settings>();
}

// A list that keeps its rows in ascending order of their text (ignoring
// case), as the candidates are inserted.
int InsertSorted(CListViewEx* list, const TString<wchar_t>& text) {
    // Counts on the rows being sorted already. Equal texts are passed over, so a later duplicate
    // goes below: "BETA" put into "alpha", "beta", "gamma" passes two rows and becomes row 2.
    int row = 0;
    while (row < list->GetItemCount() && list->GetItemText(row, 0).CompareNoCase(text.GetString()) <= 0) ++row;
    // The row number holds until the next insertion, which may shift it; callers set the tick and
    // the object at once.
    return list->InsertItem(row, text);
}

// The check states of the lists' rows, in order.
std::vector<bool> Ticks(std::initializer_list<CListViewEx*> lists) {
    // The ticks of all lists follow each other in one vector: two services and one driver give
    // three values. Two results can be compared only while the rows stay the same and the lists
    // are named in the same order.
    std::vector<bool> ticks;
    for (CListViewEx* list : lists)
        for (int row = 0; row < list->GetItemCount(); ++row) ticks.push_back(list->GetCheckState(row));
    return ticks;
}

void PrepareList(CListViewEx* list, bool header) {
    list->setRootIsDecorated(false);
    list->setHeaderHidden(!header);
    list->SetCheckBoxes(true);
    list->InitColumns();
}

}  // namespace

// ---- dependencies ----

std::vector<Ref<ListViewColumn>> CDependenciesListView::GetColumns() {
    return {new ListViewColumn(TString<wchar_t>(), 1.0f)};
}

void CPropPageServiceDependencies::CreateControls(QWidget* window) {
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* group = new QGroupBox("Dependencies", window);
    group->setObjectName(QString::number(IDC_GROUP));
    layout->addWidget(group);
    auto* inside = new QVBoxLayout(group);
    m_tabs = new QTabWidget(group);
    inside->addWidget(m_tabs);
    // The lists are children of the tab widget from here on, but become its tabs in OnInitDialog.
    m_services = new CDependenciesListView(m_tabs);
    m_drivers = new CDependenciesListView(m_tabs);
    m_groups = new CDependenciesListView(m_tabs);
}

void CPropPageServiceDependencies::OnInitDialog() {
    // Columns and check boxes have to be there before Load puts in rows and ticks.
    for (CDependenciesListView* list : {m_services, m_drivers, m_groups}) PrepareList(list, false);
    m_tabs->addTab(m_services, "Services");
    m_tabs->addTab(m_drivers, "Drivers");
    m_tabs->addTab(m_groups, "Groups");
    m_tabs->setCurrentIndex(0);
    Load();
}

// Builds the rows anew at each load, then ticks those the settings name and remembers the ticks
// for SaveModel.
void CPropPageServiceDependencies::LoadModel(Ref<Sprocklet::Daemon> daemon) {
    for (CDependenciesListView* list : {m_services, m_drivers, m_groups}) list->DeleteAllItems();
    // Cleared before the early return below: without a proxy the lists stay empty and SaveModel
    // leaves both settings alone.
    m_servicesListed = m_groupsListed = false;
    Ref<Sprocklet::Settings> settings = SettingsOf(daemon);
    TStrings<wchar_t> services = settings ? settings->ServiceDependencies : TStrings<wchar_t>();
    TStrings<wchar_t> groups = settings ? settings->GroupDependencies : TStrings<wchar_t>();
    if (!GetProxy()) return;
    Ref<EditorLookups> lookups = GetLookups();

    Ref<ObjArray<Ref<Sprocklet::Daemon>>> daemons = lookups->daemons;
    m_servicesListed = lookups->daemonsKnown;
    for (uint32_t i = 0; daemons && i < daemons->GetCount(); ++i) {
        Ref<Sprocklet::Daemon> candidate = (*daemons)[i];
        Ref<Sprocklet::Settings> its = SettingsOf(candidate);
        if (!its) continue;
        // A service cannot depend on itself: it is no candidate.
        if (settings && its->Name.CompareNoCase(settings->Name.GetString()) == 0) continue;
        CDependenciesListView* list = ProfileRules::IsDriverList(its->Type) ? m_drivers : m_services;
        // Rows are sorted and shown by display name, but the tick is decided by the service's own
        // name, since that is what the settings store.
        int row = InsertSorted(list, its->DisplayName);
        list->SetCheckState(row, ProfileRules::Contains(services, its->Name));
        // SaveModel gets the service's own name back through this object; the row's text is just
        // the display name.
        list->SetItemObject(row, candidate.Get());
    }

    TStrings<wchar_t> loadOrderGroups = lookups->loadOrderGroups;
    m_groupsListed = lookups->groupsKnown;
    for (uint32_t i = 0; i < loadOrderGroups.GetCount(); ++i) {
        // A group has no object on its row: its text is the name that is saved.
        int row = InsertSorted(m_groups, loadOrderGroups[i]);
        m_groups->SetCheckState(row, ProfileRules::Contains(groups, loadOrderGroups[i]));
    }
    // Taken after the rows are complete, with services before drivers, the order SaveModel uses
    // for its comparison.
    m_loadedServices = Ticks({m_services, m_drivers});
    m_loadedGroups = Ticks({m_groups});
}

void CPropPageServiceDependencies::SaveModel(Ref<Sprocklet::Daemon> daemon) {
    Ref<Sprocklet::Settings> settings = SettingsOf(daemon);
    if (!settings) return;
    // AppendTickedDependencies: the ticked rows in list order, by the name of
    // their service, or by their text.
    auto appendTicked = [](CListViewEx* list, TStrings<wchar_t>& names) {
        for (int row = 0; row < list->GetItemCount(); ++row) {
            if (!list->GetCheckState(row)) continue;
            Object* object = list->GetItemData(row);
            if (object && object->IsKindOf("Daemon")) {
                Ref<Sprocklet::Settings> its = SettingsOf(Ref<Sprocklet::Daemon>(static_cast<Sprocklet::Daemon*>(object)));
                // The row's text stands in if the service has no settings to take a name from.
                names.Add(its ? its->Name : list->GetItemText(row, 0));
            } else {
                names.Add(list->GetItemText(row, 0));
            }
        }
    };
    // Services and drivers are stored in one list, so a changed tick in either rewrites the whole
    // of it: the ticked services first, then the ticked drivers.
    if (m_servicesListed && Ticks({m_services, m_drivers}) != m_loadedServices) {
        TStrings<wchar_t> services;
        appendTicked(m_services, services);
        appendTicked(m_drivers, services);
        settings->SetServiceDependencies(services);
        // The editor stays open when the server does not take the definition. With the new ticks
        // remembered, the next save writes this list only after a further change.
        m_loadedServices = Ticks({m_services, m_drivers});
    }
    if (m_groupsListed && Ticks({m_groups}) != m_loadedGroups) {
        TStrings<wchar_t> groups;
        appendTicked(m_groups, groups);
        settings->SetGroupDependencies(groups);
        m_loadedGroups = Ticks({m_groups});
    }
}

// ---- hardware profiles ----

std::vector<Ref<ListViewColumn>> CHardwareProfileListView::GetColumns() {
    return {new ListViewColumn(LoadResourceString(IDS_COLUMN_PROFILE_NAME), 1.0f)};
}

void CPropPageServiceHwProfiles::CreateControls(QWidget* window) {
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* group = new QGroupBox("Hardware Profiles", window);
    layout->addWidget(group);
    auto* inside = new QVBoxLayout(group);
    m_profiles = new CHardwareProfileListView(group);
    m_profiles->setObjectName(QString::number(IDC_PROFILES));
    inside->addWidget(m_profiles);
}

void CPropPageServiceHwProfiles::OnInitDialog() {
    PrepareList(m_profiles, true);
    m_profiles->DeleteAllItems();
    m_profilesListed = false;
    if (GetProxy()) {
        Ref<EditorLookups> lookups = GetLookups();
        Ref<ObjArray<Ref<Kestrevane::HardwareProfile>>> profiles = lookups->profiles;
        m_profilesListed = lookups->profilesKnown;
        // Profiles keep the order of the lookups, unlike the sorted dependency lists. Their rows
        // are made here and not in LoadModel.
        for (uint32_t i = 0; profiles && i < profiles->GetCount(); ++i)
            if ((*profiles)[i]) m_profiles->InsertItem(m_profiles->GetItemCount(), (*profiles)[i]->Name);
    }
    Load();
}

// Sets ticks but takes none away, so it counts on the rows OnInitDialog has just inserted.
void CPropPageServiceHwProfiles::LoadModel(Ref<Sprocklet::Daemon> daemon) {
    Ref<Sprocklet::Settings> settings = SettingsOf(daemon);
    // Stays null when the settings hold no profile list; ProfileTicked gets that null and decides
    // what it means for a row.
    Ref<TStrings<wchar_t>> chosen = settings ? settings->GetHardwareProfiles() : Ref<TStrings<wchar_t>>();
    for (int row = 0; row < m_profiles->GetItemCount(); ++row)
        if (ProfileRules::ProfileTicked(chosen, m_profiles->GetItemText(row, 0))) m_profiles->SetCheckState(row, true);
    m_loadedTicks = Ticks({m_profiles});
}

void CPropPageServiceHwProfiles::SaveModel(Ref<Sprocklet::Daemon> daemon) {
    Ref<Sprocklet::Settings> settings = SettingsOf(daemon);
    // Three cases leave the setting alone: no settings to write to, profiles the server did not
    // report, and ticks that are still as loaded.
    if (!settings || !m_profilesListed || Ticks({m_profiles}) == m_loadedTicks) return;
    // Every row goes in with its tick, the unticked ones too, because ProfilesToSave works out the
    // stored value from the whole list.
    std::vector<std::pair<TString<wchar_t>, bool>> shown;
    for (int row = 0; row < m_profiles->GetItemCount(); ++row)
        shown.emplace_back(m_profiles->GetItemText(row, 0), m_profiles->GetCheckState(row));
    settings->SetHardwareProfiles(ProfileRules::ProfilesToSave(shown));
    m_loadedTicks = Ticks({m_profiles});
}
