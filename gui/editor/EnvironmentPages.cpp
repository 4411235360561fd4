/*
 * Edits name and value pairs in a two-column list and, for a program, moves them between that list
 * and the definition. A row carries an EnvironmentVariable object beside its cell texts, and
 * saving reads the objects, not the texts, so code that changes one must change the other. Loading
 * and Insert All both go through SetVariable, which makes fresh objects. Edits therefore stay out
 * of the program until SaveModel puts a new collection in place.
 */
#include "gui/editor/EnvironmentPages.h"

#include <QTimer>

#include "gui/dialogs/EnvVarDlg.h"
#include "gui/editor/core/ProgramRules.h"
#include "gui/editor/core/ProgramStrings.h"
#include "gui/shell/core/Prompter.h"
#include "gui/shell/core/Strings.h"
#include "remote/SystemTypes.h"

using namespace program_strings;

namespace {

// Null for a row without data or with an object of another class; the class check is what makes
// the cast valid.
Sprocklet::EnvironmentVariable* VariableOf(CListViewEx* list, int row) {
    Object* object = list->GetItemData(row);
    return object && object->IsKindOf("EnvironmentVariable") ? static_cast<Sprocklet::EnvironmentVariable*>(object)
                                                             : nullptr;
}

}  // namespace

// Column 0 is the name and column 1 the value; the code below relies on these indexes.
std::vector<Ref<ListViewColumn>> CEnvironmentListView::GetColumns() {
    return {new ListViewColumn(LoadResourceString(IDS_COLUMN_NAME), 0.3f),
            new ListViewColumn(LoadResourceString(IDS_COLUMN_VALUE), 0.7f)};
}

bool CEnvironmentListView::CanEditItem(int row, int, const TString<wchar_t>& text) {
    if (!VariableOf(this, row)) return false;
    // Kept so that OnEndEdit can tell an unchanged text from a real edit.
    m_beginText = text;
    return true;
}

// True only when ApplyVariableEdit took a changed text. Closing the editor unchanged on a variable
// named PATH returns false and keeps the row; a changed text that is refused returns false and
// removes it.
bool CEnvironmentListView::OnEndEdit(int row, int subItem, const TString<wchar_t>& text) {
    Sprocklet::EnvironmentVariable* variable = VariableOf(this, row);
    if (!variable) return false;
    if (text == m_beginText) {
        // A new row left with its "New Variable" (Escape) has no name: it is
        // no variable, and goes like a row whose name was emptied.
        if (!(subItem == 0 && variable->Name.IsEmpty())) return false;
    } else if (program_rules::ApplyVariableEdit(*variable, subItem, text)) {
        return true;
    }
    // The row goes once the editor has closed on it.
    Ref<Object> gone(variable);
    // The captured reference keeps the object alive until the timer fires, so its address cannot
    // be reused. The row is searched by that identity because its index may have shifted
    // meanwhile.
    QTimer::singleShot(0, this, [this, gone] {
        for (int i = 0; i < GetItemCount(); ++i)
            if (GetItemData(i) == gone.Get()) {
                DeleteItem(i);
                return;
            }
    });
    return false;
}

void CPropPageSettingsEnvironment::CreateControls(QWidget* window) {
    m_list = CreateList<CEnvironmentListView>(window, "Environment", IDC_LIST,
                                              {{IDC_LIST_CREATE, "Create New", true},
                                               {IDC_LIST_MODIFY, "Modify", false},
                                               {IDC_LIST_DELETE, "Delete", false},
                                               kListStretch,
                                               {IDC_LIST_INSERT_ALL, "Insert All", true}});
}

// The first row with this name is reused, otherwise one is appended. With rows A=1 and B=2,
// setting A to 3 rewrites row 0, while setting C to 4 adds row 2. The row gets a new object either
// way.
int CPropPageSettingsEnvironment::SetVariable(const TString<wchar_t>& name, const TString<wchar_t>& value) {
    int row = -1;
    for (int i = 0; i < m_list->GetItemCount() && row < 0; ++i)
        if (m_list->GetItemText(i, 0) == name) row = i;
    if (row < 0) row = m_list->InsertItem(m_list->GetItemCount(), name);
    m_list->SetItemText(row, 1, value);
    Ref<Sprocklet::EnvironmentVariable> variable = new Sprocklet::EnvironmentVariable();
    variable->Name = name;
    variable->Value = value;
    m_list->SetItemObject(row, variable.Get());
    return row;
}

void CPropPageSettingsEnvironment::OnItemActivate(CListViewEx*, int) { OnModify(); }

void CPropPageSettingsEnvironment::OnCreateNew() {
    int row = m_list->InsertItem(m_list->GetItemCount(), TString<wchar_t>(L"New Variable"));
    // CanEditItem refuses a row without a variable, so the object is attached before editing
    // starts.
    m_list->SetItemObject(row, new Sprocklet::EnvironmentVariable());
    m_list->BeginEdit(row, 0);
}

// The dialog works on the row's own object, so after it is accepted only the cell texts need
// refreshing.
void CPropPageSettingsEnvironment::OnModify() {
    int row = OnlySelected(m_list);
    Ref<Sprocklet::EnvironmentVariable> variable = row >= 0 ? VariableOf(m_list, row) : nullptr;
    if (!variable || !CEnvVarDlg::Edit(Window(), variable)) return;
    m_list->SetItemText(row, 0, variable->Name);
    m_list->SetItemText(row, 1, variable->Value);
}

void CPropPageSettingsEnvironment::OnDelete() {
    if (Confirmed(IDS_VARIABLE_DELETE_CONFIRM, IDS_CONFIRM_DELETE_CAPTION, true)) m_list->DeleteSelectedItems();
}

void CPropPageSettingsEnvironment::OnInsertAll() {
    // With a proxy, pages are made only after the lookups were read, so the lookups are used below
    // without a check.
    if (!GetProxy()) return;
    // The server's environment as the editor read it when it opened.
    Ref<Kestrevane::SystemInfo> info = GetLookups()->systemInfo;
    Ref<Kestrevane::EnvironmentVariables> variables = info ? info->GetEnvironmentVariables()
                                                           : Ref<Kestrevane::EnvironmentVariables>();
    if (!variables) {
        if (auto* window = dynamic_cast<CWindowEx*>(Window()))
            window->MessageBox(L"The server's environment is not known: it did not answer when the editor opened.",
                               TString<wchar_t>(), MB_ICONINFORMATION);
        return;
    }
    Ref<ObjArray<Ref<Kestrevane::EnvironmentVariable>>> list = variables->GetVariables();
    // A server variable overwrites the row of the same name; rows with other names stay.
    for (uint32_t i = 0; list && i < list->GetCount(); ++i)
        if (Ref<Kestrevane::EnvironmentVariable> v = (*list)[i]) SetVariable(v->Name, v->Value);
}

// Entries sharing a name collapse into one row, which holds the last value.
void CPropPageProgramEnvironment::LoadModel(Ref<Sprocklet::Daemon>) {
    Ref<Sprocklet::EnvironmentVariables> variables = m_program->GetEnvironmentVariables();
    for (uint32_t i = 0; variables && i < variables->GetCount(); ++i)
        if (Ref<Sprocklet::EnvironmentVariable> v = variables->ItemAt(i)) SetVariable(v->Name, v->Value);
}

void CPropPageProgramEnvironment::SaveModel(Ref<Sprocklet::Daemon>) {
    // The collection is rebuilt from the rows, so deleted variables drop out by being absent.
    Ref<Sprocklet::EnvironmentVariables> variables = Sprocklet::EnvironmentVariables::Create(m_program.Get());
    for (int row = 0; row < m_list->GetItemCount(); ++row) {
        Ref<Sprocklet::EnvironmentVariable> v = VariableOf(m_list, row);
        if (!v) continue;
        // SetVariable and OnCreateNew leave the owner unset, so it is set here as the row's own
        // object joins the collection.
        v->SetOwner(variables.Get());
        variables->Add(v);
    }
    m_program->SetEnvironmentVariables(variables);
}
