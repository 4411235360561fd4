/*
 * Shows a service definition's programs as list rows, where each row holds the program object
 * itself, so the list serves as the page's working copy. Loading turns the definition's programs
 * into rows, and saving builds a new collection from the rows and puts it in place of the old one.
 * Insert, clone and delete change rows and tell the surrounding editor, if there is one, without
 * touching the definition's collection. Rows are filled through SetProgramRow and read back
 * through ProgramAt.
 */
#include "gui/editor/ProgramsPage.h"


#include "gui/dialogs/FileExplorerDlg.h"
#include "gui/editor/core/ExplorerRules.h"
#include "gui/editor/core/ProgramRules.h"
#include "gui/editor/core/ProgramStrings.h"
#include "gui/shell/core/Prompter.h"
#include "gui/shell/core/Strings.h"
#include "model/Definition.h"

using namespace program_strings;

std::vector<Ref<ListViewColumn>> CProgramsListView::GetColumns() {
    return {new ListViewColumn(LoadResourceString(IDS_COLUMN_NAME), 0.3f),
            new ListViewColumn(LoadResourceString(IDS_COLUMN_PATH), 0.7f)};
}

void CPropPagePrograms::CreateControls(QWidget* window) {
    m_list = CreateList<CProgramsListView>(window, "Managed Programs", IDC_LIST,
                                           {{IDC_LIST_CREATE, "&Insert", true},
                                            {IDC_LIST_CLONE, "&Clone", false},
                                            {IDC_LIST_DELETE, "&Delete", false},
                                            kListStretch});
}

Sprocklet::Program* CPropPagePrograms::ProgramAt(int row) const {
    Object* object = m_list->GetItemData(row);
    // The kind is checked before the cast, so a row without an object or with another kind of
    // object gives null, which callers must skip.
    return object && object->IsKindOf("Program") ? static_cast<Sprocklet::Program*>(object) : nullptr;
}

int CPropPagePrograms::SetProgramRow(Ref<Sprocklet::Program> program, Ref<Sprocklet::Program> previous) {
    // With previous given, the row is found by the old object and rebound below to its
    // replacement, so the program keeps its place in the order.
    int row = RowFor(m_list, previous ? previous.Get() : program.Get());
    m_list->SetItemText(row, 0, program->Name);
    m_list->SetItemText(row, 1, program->Process ? program->Process->ProcessPath : TString<wchar_t>());
    m_list->SetItemObject(row, program.Get());
    return row;
}

void CPropPagePrograms::Show() {
    if (m_list)
        for (int row = 0; row < m_list->GetItemCount(); ++row)
            if (Sprocklet::Program* program = ProgramAt(row)) SetProgramRow(program);
    CPropertyPage::Show();
}

void CPropPagePrograms::LoadModel(Ref<Sprocklet::Daemon> daemon) {
    Ref<Sprocklet::Definition> definition = daemon ? daemon->GetDefinition() : Ref<Sprocklet::Definition>();
    Ref<Sprocklet::Programs> programs = definition ? definition->GetPrograms() : Ref<Sprocklet::Programs>();
    for (uint32_t i = 0; programs && i < programs->GetCount(); ++i)
        if (Ref<Sprocklet::Program> program = programs->ItemAt(i)) SetProgramRow(program);
}

void CPropPagePrograms::SaveModel(Ref<Sprocklet::Daemon> daemon) {
    Ref<Sprocklet::Definition> definition = daemon ? daemon->GetDefinition() : Ref<Sprocklet::Definition>();
    if (!definition) return;
    // The rows' own program objects go into a new collection, not copies of them, so each must be
    // given its new owner. Row order becomes the order of the definition's programs.
    Ref<Sprocklet::Programs> programs = Sprocklet::Programs::Create(definition.Get());
    for (int row = 0; row < m_list->GetItemCount(); ++row) {
        Ref<Sprocklet::Program> program = ProgramAt(row);
        if (!program) continue;
        program->SetOwner(programs.Get());
        programs->Add(program);
    }
    definition->SetPrograms(programs);
}

void CPropPagePrograms::OnCreateNew() {
    FileFilter filter = {{LoadResourceString(IDS_EXECUTABLE_FILES), TString<wchar_t>(explorer::kExecutableFiles)},
                         {LoadResourceString(IDS_ALL_FILES), TString<wchar_t>(L"*.*")}};
    TString<wchar_t> path = BrowseForOpenFile(Window(), GetProxy(), GetHostW(), filter, TString<wchar_t>());
    if (path.IsEmpty()) return;
    Ref<Sprocklet::Program> program = program_rules::NewProgramForFile(path);
    if (!program) return;
    SetProgramRow(program);
    if (CEditorHost* editor = FindEditorHost(Window())) editor->AddProgram(program);
}

void CPropPagePrograms::OnModify() {
    if (!Confirmed(IDS_PROGRAM_CLONE_CONFIRM, IDS_CONFIRM_CLONE_CAPTION, false)) return;
    // Copies get new rows at the end, so the selected row indices still point at their sources
    // while the loop runs.
    for (int row : m_list->GetSelectedItems()) {
        Sprocklet::Program* source = ProgramAt(row);
        if (!source) continue;
        Ref<Sprocklet::Program> copy = SerializableObject::CloneByXml<Sprocklet::Program>(source, new Sprocklet::Program());
        if (!copy) continue;
        SetProgramRow(copy);
        if (CEditorHost* editor = FindEditorHost(Window())) editor->AddProgram(copy);
    }
}

void CPropPagePrograms::OnDelete() {
    if (!Confirmed(IDS_PROGRAM_DELETE_CONFIRM, IDS_CONFIRM_DELETE_CAPTION, true)) return;
    CEditorHost* editor = FindEditorHost(Window());
    // The editor is told while the rows still hold their programs; once the rows are deleted,
    // ProgramAt could no longer find them.
    for (int row : m_list->GetSelectedItems())
        if (Ref<Sprocklet::Program> program = ProgramAt(row); program && editor) editor->RemoveProgram(program);
    m_list->DeleteSelectedItems();
}
