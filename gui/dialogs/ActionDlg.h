// The action editor ("Action Editor"): one action of a program's event,
// chosen among five kinds, each edited on its own page (restart after a
// delay, shut the service down, run programs, adjust the process, send an
// e-mail). Every page holds its own copy of the given action (or a new
// default action of its kind), made when the dialog opens, so switching the
// kind back and forth keeps what was typed; OK returns the copy of the page
// shown. The given action is never changed.
//
// User-interface thread only.
#pragma once

#include <QListWidget>
#include <QPlainTextEdit>
#include <QSlider>

#include "gui/dialogs/KindDialog.h"

class QLabel;

// What the action pages ask of the rest of the editor: the program dialog
// (a new process, or an edited copy of one; empty on Cancel) and the names
// of the host's active processors. The defaults are the editor's program
// dialog and the processor names of the server's system information;
// tests install scripted ones.
class ActionPageServices {
public:
    virtual ~ActionPageServices();
    virtual Ref<Sprocklet::Process> CreateProgram(QWidget* parent, Ref<KestrevaneProxy> proxy,
                                                  const TString<char>& host);
    virtual Ref<Sprocklet::Process> ModifyProgram(QWidget* parent, Ref<KestrevaneProxy> proxy,
                                                  const TString<char>& host, Ref<Sprocklet::Process> process);
    // "Processor n" for every active processor of the host's system
    // information as the editor around parent read it when it opened, in
    // bit order; none without an answer, an editor or a connection.
    virtual std::vector<TString<wchar_t>> ProcessorNames(QWidget* parent, Ref<KestrevaneProxy> proxy,
                                                         const TString<char>& host);
};
ActionPageServices& GetActionPageServices();
// Installs services (null: the defaults); the caller keeps them alive.
void SetActionPageServices(ActionPageServices* services);

// The base of the five action pages: the page's action.
class CActionPage : public CSubPage {
public:
    using CSubPage::CSubPage;
    virtual Ref<Sprocklet::AbstractEventAction> GetModel() const = 0;
};

class CActionPropPageRestartProcess : public CActionPage {
public:
    enum { IDC_DELAY = 1094 };
    CActionPropPageRestartProcess(QWidget* parent, Ref<Sprocklet::AbstractEventAction> given);
    bool Save() override;
    Ref<Sprocklet::AbstractEventAction> GetModel() const override { return m_action; }

private:
    Ref<Sprocklet::Action::Restart> m_action;
    int32_t m_delay;
    QLineEdit* m_edit;
};

class CActionPropPageShutdownService : public CActionPage {
public:
    CActionPropPageShutdownService(QWidget* parent, Ref<Sprocklet::AbstractEventAction> given);
    bool Save() override { return true; }
    Ref<Sprocklet::AbstractEventAction> GetModel() const override { return m_action; }

private:
    Ref<Sprocklet::Action::ShutdownService> m_action;
};

// The programs of a run-programs action: "Name" (the process's path) and
// "Parameters".
class CActionsRunProgramsListView : public CListViewEx {
public:
    using CListViewEx::CListViewEx;
    std::vector<Ref<ListViewColumn>> GetColumns() override;
    void OnItemChanged(int row) override;
    void OnItemActivate(int row) override;
    std::function<void()> changedHook;
    std::function<void(int)> activateHook;
};

class CActionPropPageRunPrograms : public CActionPage {
public:
    enum { IDC_PROGRAMS = 1101, IDC_CREATE = 1005, IDC_MODIFY = 1008, IDC_DELETE = 1011, IDC_UP = 1006, IDC_DOWN = 1007 };
    CActionPropPageRunPrograms(QWidget* parent, Ref<Sprocklet::AbstractEventAction> given, Ref<KestrevaneProxy> proxy,
                               const TString<char>& host);
    bool Save() override;
    Ref<Sprocklet::AbstractEventAction> GetModel() const override { return m_action; }
    CActionsRunProgramsListView* GetList() const { return m_list; }

    void OnCreateNew();
    void OnModify();
    void OnDelete();
    void EditProgramRow(int row);

private:
    void SetRow(int row, Ref<Sprocklet::Process> process);
    void UpdateButtons();

    Ref<Sprocklet::Action::RunPrograms> m_action;
    Ref<KestrevaneProxy> m_proxy;
    TString<char> m_host;
    CActionsRunProgramsListView* m_list;
};

class CActionPropPageAdjustProcess : public CActionPage {
public:
    enum { IDC_PRIORITY = 1103, IDC_PRIORITY_NAME = 1104, IDC_BINDINGS = 1102 };
    CActionPropPageAdjustProcess(QWidget* parent, Ref<Sprocklet::AbstractEventAction> given,
                                 Ref<KestrevaneProxy> proxy, const TString<char>& host);
    bool Save() override;
    Ref<Sprocklet::AbstractEventAction> GetModel() const override { return m_action; }

private:
    Ref<Sprocklet::Action::AdjustProcess> m_action;
    QSlider* m_slider;
    QLabel* m_name;
    QListWidget* m_bindings;
};

class CActionPropPageSendEmail : public CActionPage {
public:
    enum { IDC_FROM = 1097, IDC_TO = 1095, IDC_SUBJECT = 1096, IDC_MESSAGE = 1098 };
    CActionPropPageSendEmail(QWidget* parent, Ref<Sprocklet::AbstractEventAction> given,
                             Ref<Sprocklet::Daemon> daemon);
    bool Save() override;
    Ref<Sprocklet::AbstractEventAction> GetModel() const override { return m_action; }

    // A broken rule: its text and the control it concerns (0: none broken).
    struct Rule {
        const wchar_t* text = nullptr;
        int controlId = 0;
    };
    Rule Validate() const;

private:
    Ref<Sprocklet::Action::SendEmail> m_action;
    QComboBox* m_from;
    QLineEdit* m_to;
    QLineEdit* m_subject;
    QPlainTextEdit* m_message;
};

class CActionDlg : public CKindDialog {
public:
    enum { IDC_TYPE = 1089 };
    CActionDlg(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<char>& host, Ref<Sprocklet::Daemon> daemon,
               Ref<Sprocklet::AbstractEventAction> action);

    // The action after OK (the shown page's copy); the given one before.
    Ref<Sprocklet::AbstractEventAction> GetAction() const { return m_action; }

    // Runs the dialog modally; the new action on OK, else empty.
    static Ref<Sprocklet::AbstractEventAction> CreateAction(QWidget* parent, Ref<KestrevaneProxy> proxy,
                                                            const TString<char>& host, Ref<Sprocklet::Daemon> daemon);
    static Ref<Sprocklet::AbstractEventAction> EditAction(QWidget* parent, Ref<KestrevaneProxy> proxy,
                                                          const TString<char>& host, Ref<Sprocklet::Daemon> daemon,
                                                          Ref<Sprocklet::AbstractEventAction> action);

protected:
    bool OnOk() override;

private:
    Ref<Sprocklet::AbstractEventAction> m_action;
};
