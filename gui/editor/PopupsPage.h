// The "Popups" page of a managed program: its pop-up rules (Title, Content,
// Response), created, changed and deleted through the pop-up rule dialog.
// The program's Popups are replaced by the rows' rules, in row order, only
// when the page is saved.
//
// User-interface thread only.
#pragma once

#include "gui/editor/ListPage.h"
#include "gui/shell/ListViewEx.h"
#include "model/Programs.h"

class CPopupsListView : public CListViewEx {
public:
    explicit CPopupsListView(QWidget* parent = nullptr) : CListViewEx(parent) {}
    // Title 0.35, Content 0.35, Response 0.30.
    std::vector<Ref<ListViewColumn>> GetColumns() override;
};

class CPropPageProgramPopups : public CListPage {
    KV_DECLARE_CLASS(CPropPageProgramPopups, CListPage)
public:
    enum { IDD = 212, IDC_LIST = 1073 };

    explicit CPropPageProgramPopups(Ref<Sprocklet::Program> program);

    // The row of the rule (appended when no row holds it), its texts set.
    int SetPopupRow(Ref<Sprocklet::Popup> popup);
    CPopupsListView* List() const { return m_list; }

protected:
    void CreateControls(QWidget* window) override;
    void LoadModel(Ref<Sprocklet::Daemon> daemon) override;
    void SaveModel(Ref<Sprocklet::Daemon> daemon) override;
    void OnItemActivate(CListViewEx* list, int row) override;
    void OnCreateNew() override;
    void OnModify() override;
    void OnDelete() override;

private:
    Ref<Sprocklet::Program> m_program;
    CPopupsListView* m_list = nullptr;
};
