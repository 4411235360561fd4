// The three list pages of a managed program that open the editor's
// sub-dialogs: "Events" (the program's events, each with the chain of its
// actions; created and changed in the event editor, deleted, reordered),
// "Redirection" (where standard output and standard error go: one list per
// stream on two tabs, outputs created and changed in the redirection
// editor) and "Schedules" (the program's schedules, created and changed in
// the schedule editor).
//
// The lists are the pages' working state: rows hold the model's own objects
// from load on, an edited object comes back from its editor as a new object
// that replaces the old one in its row, and the program changes only when
// the page is saved. Saving a list that still holds exactly the objects it
// loaded, in the same order, leaves the program as it was; otherwise the
// program gets a new collection built from the rows in row order. Nothing
// the page does not show is added or changed: schedules keep their
// "Enabled", and the redirection keeps its standard input.
//
// User-interface thread only.
#pragma once

#include <vector>

#include "gui/editor/ListPage.h"
#include "gui/shell/ListViewEx.h"
#include "model/Programs.h"

class QTabWidget;

// ---- events ----

// "Event" (the kind) and "Action" (the chain of the event's actions).
class CEventsListView : public CListViewEx {
public:
    using CListViewEx::CListViewEx;
    std::vector<Ref<ListViewColumn>> GetColumns() override;
};

class CPropPageProgramEvents : public CListPage {
    KV_DECLARE_CLASS(CPropPageProgramEvents, CListPage)
public:
    enum { IDD = 208, IDC_EVENTS = 1087 };
    explicit CPropPageProgramEvents(Ref<Sprocklet::Program> program);
    CEventsListView* GetList() const { return m_list; }

protected:
    void CreateControls(QWidget* window) override;
    void InitList(CListViewEx* list) override;
    void LoadModel(Ref<Sprocklet::Daemon> daemon) override;
    void SaveModel(Ref<Sprocklet::Daemon> daemon) override;
    void OnItemActivate(CListViewEx* list, int row) override;
    void OnCreateNew() override;
    void OnModify() override;
    void OnDelete() override;
    void OnMoveUp() override;
    void OnMoveDown() override;

private:
    void SetEventRow(int row, Ref<Sprocklet::AbstractEvent> event);
    void EditRow(int row);

    Ref<Sprocklet::Program> m_program;
    CEventsListView* m_list = nullptr;
    std::vector<Object*> m_loaded;  // the objects of the rows as loaded (compared only)
};

// ---- redirection ----

// "Type", "Target", "Append", "Rotation".
class CRedirectionListView : public CListViewEx {
public:
    using CListViewEx::CListViewEx;
    std::vector<Ref<ListViewColumn>> GetColumns() override;
};

class CPropPageProgramRedirection : public CListPage {
    KV_DECLARE_CLASS(CPropPageProgramRedirection, CListPage)
public:
    enum { IDD = 213, IDC_GROUP = 1082 };
    explicit CPropPageProgramRedirection(Ref<Sprocklet::Program> program);
    QTabWidget* GetTabs() const { return m_tabs; }
    CRedirectionListView* GetOutputList() const { return m_lists[0]; }
    CRedirectionListView* GetErrorList() const { return m_lists[1]; }
    // The list of the tab shown.
    CRedirectionListView* GetCurrentList() const;
    // Puts the new output in the row of the old one (or of itself), or in a
    // new row at the end; the row's index.
    int SetOutputRow(CRedirectionListView* list, Ref<Sprocklet::AbstractOutput> output,
                     Ref<Sprocklet::AbstractOutput> old);

protected:
    void CreateControls(QWidget* window) override;
    void OnInitDialog() override;
    void LoadModel(Ref<Sprocklet::Daemon> daemon) override;
    void SaveModel(Ref<Sprocklet::Daemon> daemon) override;
    void OnItemActivate(CListViewEx* list, int row) override;
    void OnCreateNew() override;
    void OnModify() override;
    void OnDelete() override;

private:
    void EditRow(CRedirectionListView* list, int row);

    Ref<Sprocklet::Program> m_program;
    QTabWidget* m_tabs = nullptr;
    CRedirectionListView* m_lists[2] = {nullptr, nullptr};
    std::vector<Object*> m_loaded[2];
};

// ---- schedules ----

// "Description", "Date Range", "Time Window", "Schedule".
class CSchedulesListView : public CListViewEx {
public:
    using CListViewEx::CListViewEx;
    std::vector<Ref<ListViewColumn>> GetColumns() override;
};

class CPropPageProgramSchedules : public CListPage {
    KV_DECLARE_CLASS(CPropPageProgramSchedules, CListPage)
public:
    enum { IDD = 214, IDC_SCHEDULES = 1111 };
    explicit CPropPageProgramSchedules(Ref<Sprocklet::Program> program);
    CSchedulesListView* GetList() const { return m_list; }
    int SetScheduleRow(Ref<Sprocklet::AbstractSchedule> schedule, Ref<Sprocklet::AbstractSchedule> old);

protected:
    void CreateControls(QWidget* window) override;
    void InitList(CListViewEx* list) override;
    void LoadModel(Ref<Sprocklet::Daemon> daemon) override;
    void SaveModel(Ref<Sprocklet::Daemon> daemon) override;
    void OnItemActivate(CListViewEx* list, int row) override;
    void OnCreateNew() override;
    void OnModify() override;
    void OnDelete() override;

private:
    void EditRow(int row);

    Ref<Sprocklet::Program> m_program;
    CSchedulesListView* m_list = nullptr;
    std::vector<Object*> m_loaded;
};
