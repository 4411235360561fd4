// The "Environment" page of a managed program: the variables the runner
// adds when it starts the program's process. Names and values are edited
// in place (a second click on a cell) or in the variable dialog; "Insert
// All" takes over every variable of the server's computer. Rows carry
// copies of the variables; the program's list is replaced by the rows'
// variables, in row order, only when the page is saved.
//
// User-interface thread only.
#pragma once

#include "gui/editor/ListPage.h"
#include "gui/shell/ListViewEx.h"
#include "model/Programs.h"

// The variable list: Name 0.3, Value 0.7; each row holds its variable.
class CEnvironmentListView : public CListViewEx {
public:
    explicit CEnvironmentListView(QWidget* parent = nullptr) : CListViewEx(parent, true) {}
    std::vector<Ref<ListViewColumn>> GetColumns() override;
    // A cell opens for editing only on a row that holds a variable.
    bool CanEditItem(int row, int subItem, const TString<wchar_t>& text) override;
    // The edited text becomes the variable's Name or Value. An edit that
    // leaves the cell's text as it was (Escape) changes nothing. A variable
    // whose Name and Value are then both empty loses its row.
    bool OnEndEdit(int row, int subItem, const TString<wchar_t>& text) override;

private:
    TString<wchar_t> m_beginText;
};

class CPropPageSettingsEnvironment : public CListPage {
    KV_DECLARE_CLASS(CPropPageSettingsEnvironment, CListPage)
public:
    enum { IDD = 210, IDC_LIST = 1083 };

    CPropPageSettingsEnvironment() : CListPage(IDD, ListMap::Environment) {}

    // The first row whose Name cell is exactly the name (case counts), else a
    // new row at the end; its Value cell set and a new variable of the name
    // and value attached in place of the row's former one. The row's index.
    int SetVariable(const TString<wchar_t>& name, const TString<wchar_t>& value);
    CEnvironmentListView* List() const { return m_list; }
    // "Insert all" takes the server's environment from its system information.
    unsigned LookupNeeds() const override { return EditorLookups::kSystemInfo; }

protected:
    void CreateControls(QWidget* window) override;
    void OnItemActivate(CListViewEx* list, int row) override;
    void OnCreateNew() override;
    void OnModify() override;
    void OnDelete() override;
    void OnInsertAll() override;

    CEnvironmentListView* m_list = nullptr;
};

class CPropPageProgramEnvironment : public CPropPageSettingsEnvironment {
    KV_DECLARE_CLASS(CPropPageProgramEnvironment, CPropPageSettingsEnvironment)
public:
    explicit CPropPageProgramEnvironment(Ref<Sprocklet::Program> program) : m_program(program) {}

protected:
    void LoadModel(Ref<Sprocklet::Daemon> daemon) override;
    void SaveModel(Ref<Sprocklet::Daemon> daemon) override;

private:
    Ref<Sprocklet::Program> m_program;
};
