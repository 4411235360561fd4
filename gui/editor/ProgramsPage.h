// The "Managed Programs" page of a runner service: one row per program with
// its name and executable, in the order of the definition's Programs. A
// program is inserted from a file chosen on the service's computer, cloned
// or deleted here; the editor is told at once (its program items and pages
// follow), while the definition's Programs are replaced by the rows'
// programs only when the page is saved.
//
// User-interface thread only.
#pragma once

#include "gui/editor/ListPage.h"
#include "gui/shell/ListViewEx.h"
#include "model/Programs.h"

class CProgramsListView : public CListViewEx {
public:
    explicit CProgramsListView(QWidget* parent = nullptr) : CListViewEx(parent) {}
    // Name 0.3, Path 0.7.
    std::vector<Ref<ListViewColumn>> GetColumns() override;
};

class CPropPagePrograms : public CListPage {
    KV_DECLARE_CLASS(CPropPagePrograms, CListPage)
public:
    enum { IDD = 252, IDC_LIST = 1101 };

    CPropPagePrograms() : CListPage(IDD, ListMap::Programs) {}

    // The row of previous (when given) or of program, else a new row at the
    // end; its texts become the program's Name and ProcessPath (empty
    // without a Process) and its object the program. The row's index.
    int SetProgramRow(Ref<Sprocklet::Program> program, Ref<Sprocklet::Program> previous = Ref<Sprocklet::Program>());
    CProgramsListView* List() const { return m_list; }

    // Refreshes every row from its program (names and paths changed on the
    // program pages), then shows the page.
    void Show() override;

protected:
    void CreateControls(QWidget* window) override;
    void LoadModel(Ref<Sprocklet::Daemon> daemon) override;
    void SaveModel(Ref<Sprocklet::Daemon> daemon) override;
    // Insert (1005): a program for a file chosen on the service's computer.
    void OnCreateNew() override;
    // Clone (1012): copies of the selected programs, after a question.
    void OnModify() override;
    // Delete (1011): the selected programs, after a question.
    void OnDelete() override;

private:
    Sprocklet::Program* ProgramAt(int row) const;
    CProgramsListView* m_list = nullptr;
};
