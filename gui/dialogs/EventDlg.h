// The event editor ("Event Editor"): the kind of one event of a managed
// program, the options of that kind on its page, and the ordered list of
// actions the runner takes when the event fires (created and changed in the
// action editor, deleted, moved up and down). Pages hold copies of the given
// event (or new default events of their kind); OK returns the shown page's
// copy carrying exactly the listed actions in list order. The given event
// is never changed.
//
// User-interface thread only.
#pragma once

#include "gui/dialogs/KindDialog.h"

class QGroupBox;

class CEventPage : public CSubPage {
public:
    using CSubPage::CSubPage;
    virtual Ref<Sprocklet::AbstractEvent> GetModel() const = 0;
};

// A kind without options.
class CEventPropPagePlain : public CEventPage {
public:
    CEventPropPagePlain(QWidget* parent, Ref<Sprocklet::AbstractEvent> model);
    bool Save() override { return true; }
    Ref<Sprocklet::AbstractEvent> GetModel() const override { return m_model; }

private:
    Ref<Sprocklet::AbstractEvent> m_model;
};

class CEventPropPageHighCPU : public CEventPage {
public:
    enum { IDC_PERCENT = 1089, IDC_DURATION = 1092 };
    CEventPropPageHighCPU(QWidget* parent, Ref<Sprocklet::AbstractEvent> given);
    bool Save() override;
    Ref<Sprocklet::AbstractEvent> GetModel() const override { return m_model; }

private:
    Ref<Sprocklet::Event::HighCPU> m_model;
    uint32_t m_percent, m_duration;
    QLineEdit* m_percentEdit;
    QLineEdit* m_durationEdit;
};

class CEventPropPageHighMemory : public CEventPage {
public:
    enum { IDC_PERCENT = 1091, IDC_MAXIMUM = 1093, IDC_DURATION = 1092 };
    CEventPropPageHighMemory(QWidget* parent, Ref<Sprocklet::AbstractEvent> given);
    bool Save() override;
    Ref<Sprocklet::AbstractEvent> GetModel() const override { return m_model; }

private:
    Ref<Sprocklet::Event::HighMemory> m_model;
    uint32_t m_percent, m_maximum, m_duration;
    QLineEdit* m_percentEdit;
    QLineEdit* m_maximumEdit;
    QLineEdit* m_durationEdit;
};

// The actions of the event: "Action" (the kind) and "Description".
class CActionsListView : public CListViewEx {
public:
    using CListViewEx::CListViewEx;
    std::vector<Ref<ListViewColumn>> GetColumns() override;
    void OnItemChanged(int row) override;
    void OnItemActivate(int row) override;
    std::function<void()> changedHook;
    std::function<void(int)> activateHook;
};

class CEventDlg : public CKindDialog {
public:
    enum {
        IDC_TYPE = 1088,
        IDC_GROUP = 1100,
        IDC_ACTIONS = 1099,
        IDC_CREATE = 1005,
        IDC_MODIFY = 1008,
        IDC_DELETE = 1011,
        IDC_UP = 1006,
        IDC_DOWN = 1007,
    };
    CEventDlg(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<char>& host, Ref<Sprocklet::Daemon> daemon,
              Ref<Sprocklet::AbstractEvent> event);

    Ref<Sprocklet::AbstractEvent> GetEvent() const { return m_event; }
    CActionsListView* GetActionsList() const { return m_actions; }

    static Ref<Sprocklet::AbstractEvent> CreateEvent(QWidget* parent, Ref<KestrevaneProxy> proxy,
                                                     const TString<char>& host, Ref<Sprocklet::Daemon> daemon);
    static Ref<Sprocklet::AbstractEvent> EditEvent(QWidget* parent, Ref<KestrevaneProxy> proxy,
                                                   const TString<char>& host, Ref<Sprocklet::Daemon> daemon,
                                                   Ref<Sprocklet::AbstractEvent> event);

    void OnCreateAction();
    void OnModifyAction();
    void EditAction(int row);
    void OnDeleteActions();

protected:
    bool OnOk() override;

private:
    void SetActionRow(int row, Ref<Sprocklet::AbstractEventAction> action);
    void UpdateButtons();

    Ref<KestrevaneProxy> m_proxy;
    TString<char> m_host;
    Ref<Sprocklet::Daemon> m_daemon;
    Ref<Sprocklet::AbstractEvent> m_event;
    QGroupBox* m_group;
    CActionsListView* m_actions;
};
