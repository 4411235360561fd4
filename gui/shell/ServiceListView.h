// CServiceListView: the panel of one connection's "Services" item, the list
// of the services of that computer: one row per service (columns, groups
// and status pictures of gui/shell/core/ServiceRows.h; the columns follow
// their texts, fitted once for the changes of a poll), its own tool bar
// and "Services" and "View" menus, which join the main frame's while the
// panel is shown, and the commands on the services (refresh, start, pause,
// resume, stop, restart, delete, create, edit, clone, start type, export,
// import, drag and drop of definition files).
//
// Every service inserted stays in the name-to-row map, shown or hidden by
// the view filters, until its row is deleted (a hidden one until the next
// refresh).
//
// A poll thread asks the server every second, while the panel is shown and
// its connection logged on, for the status of the listed services, and
// disables the list while the connection fails. It reads the names of the
// rows from a copy the list keeps up to date and posts its results to the
// list, so it never waits for the list; while one result waits to be
// applied, the next waits in the thread (newer ones replace it), so nothing
// piles up behind a busy window.
//
// Statuses are ordered: every answer (a poll, a command, a refresh) carries
// the number of its request, taken as the request is sent, and a row takes
// a status only from an answer to a request sent after the one its shown
// status came from. A command's answer that comes after a newer poll leaves
// the poll's status.
//
// The commands' remote calls (refresh, start, pause, resume, stop, restart,
// delete, clone, start type, import) run on the list's RemoteWorker, one
// after another, and their results come back as posted calls: a server that
// does not answer never holds the window. While a command on a service is
// under way its row shows it (a busy picture and text in the Status cell),
// and no other command is sent for that service.
//
// User-interface thread only, apart from the poll thread and the worker.
#pragma once

#include <QPointer>
#include <QToolBar>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "gui/shell/CommandTable.h"
#include "gui/shell/DropTarget.h"
#include "gui/shell/ListViewEx.h"
#include "gui/shell/ViewPanel.h"
#include "gui/shell/core/RemoteWorker.h"
#include "gui/shell/core/ServiceRows.h"
#include "net/xmlrpc/Message.h"
#include "platform/threadsafety.h"

class QAction;
class QMenu;
class QTimer;
class CServiceListView;

// An entry of the name-to-row map: the row at insertion (-1 when hidden)
// and the service's object, the one its row holds.
class ListViewInsertMap : public Object {
    KV_DECLARE_CLASS(ListViewInsertMap, Object)
public:
    ListViewInsertMap(int row, Ref<Kestrevane::DaemonWithStatus> service) : row(row), service(service) {}
    int row;
    Ref<Kestrevane::DaemonWithStatus> service;
};

// The list's drop target: files dropped on it are imported.
class ServiceListDropTarget : public CIDropTarget {
public:
    explicit ServiceListDropTarget(CServiceListView* view) : m_view(view) {}
    void Detach() { m_view = nullptr; }

protected:
    bool HandleDrop(const FORMATETC& format, STGMEDIUM& medium, DWORD* effect) override;
    bool HandleDragOver(DWORD keyState, DWORD* effect) override;

private:
    CServiceListView* m_view;
};

class CServiceListView : public CListViewEx {
public:
    // How long after a row's texts change its columns are fitted to them
    // (the changes within that time are fitted together).
    static constexpr int kColumnFitDelayMs = 150;
    // How often a shown list asks whether its server answers.
    static constexpr int kAnswerCheckMs = 500;

    CServiceListView(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<wchar_t>& host);
    // Stops the poll thread (1000 ms, then leaves it) and deletes the rows.
    ~CServiceListView() override;

    // ---- test seams ----
    // The poll thread's pause between cycles (1000 ms); the second value is
    // no longer used (the thread posts its results).
    static void SetPollTimings(int intervalMs, int sendTimeoutMs);
    // A new request number (any thread): later requests get larger ones.
    static uint64_t NextRequestStamp();
    // The drag of definition files out of the list (DoDragDrop by default).
    using DragRunner = std::function<DWORD(QWidget* source, Ref<CIDataObject> data, Ref<CIDropSource> dropSource,
                                           DWORD okEffects)>;
    static void SetDragRunner(DragRunner runner);

    // ---- panel ----
    // Shown: the filter from the user's preferences, the menus merged into
    // the frame's menu bar, the tool bar added as a band, a refresh when the
    // list knows no service yet, and the active flag.
    void Activate();
    void Deactivate();
    bool IsActive() const { return m_active.load(); }
    // The popup of the connection's "Services" item; false while hidden.
    bool ShowContextMenu();
    // Runs the command when its action is there and enabled.
    bool ProcessCommand(unsigned id);
    QAction* Action(unsigned id) const;
    QMenu* PanelMenu() const { return m_menu; }
    QToolBar* ToolBar() const { return m_toolBar; }
    Ref<KestrevaneProxy> GetProxy() const { return m_proxy; }
    const TString<wchar_t>& GetHost() const { return m_host; }

    // ---- rows ----
    Ref<Kestrevane::DaemonList> GetFilter() const { return m_filter; }
    Ref<Kestrevane::DaemonWithStatus> GetRowService(int row) const;
    // The selected rows' services in row order, without drivers (and, with
    // runnerOnly, only runner services).
    std::vector<Ref<Kestrevane::DaemonWithStatus>> GetSelectedServices(bool runnerOnly) const;
    // Every runner service of the name-to-row map, in name order, shown or not.
    std::vector<Ref<Kestrevane::DaemonWithStatus>> GetRunnerServices() const;
    int InsertService(Ref<Kestrevane::DaemonWithStatus> service);
    void UpdateRow(int row, Kestrevane::DaemonWithStatus* service);
    int FindRowByName(const TString<wchar_t>& name) const;
    void UpdateServiceRow(Kestrevane::DaemonWithStatus* service);
    void RemoveServiceRow(Kestrevane::DaemonWithStatus* service);
    // A poll result merged into the rows, or (null) the filter applied again.
    // stamp: the number of the result's request (0: always newest).
    void OnMergeResults(const ServiceListResult* result, uint64_t stamp = 0);
    // The service name of every row, in row order.
    void OnCollectNames(std::vector<TString<wchar_t>>& names) const;
    // The list window enabled or disabled (by the poll thread), then the
    // command state.
    void SetListEnabled(bool enabled);
    bool IsListEnabled() const { return m_listEnabled; }
    void UpdateCommandState();
    size_t MapSize() const;

    // ---- commands ----
    // Refresh: the poll thread is asked to stop; the worker waits for it (up
    // to 2 s), reads the list from the server, and the rows are replaced
    // when the answer is back (the list stays empty, without a poll thread,
    // when the thread did not stop in time).
    void Refresh();
    // Whether a command's remote calls are still under way or their results
    // still to be applied.
    bool IsBusy() const;
    // Whether the service's row shows a command under way.
    bool IsServiceBusy(const TString<wchar_t>& name) const;
    // The connection logged on again: a list that holds nothing reads its
    // services (and starts polling) again.
    void OnConnectionUp();
    // A poll met a new error: the frame shows the connection's state now.
    void OnConnectionTrouble();
    // While the server does not answer (KestrevaneProxy::NotAnsweringSince)
    // the rows are greyed whole, their pictures too: what they show is what
    // the server said last. Checked every half second while the list is
    // shown.
    void ShowWhetherTheServerAnswers();
    void OnControlService(unsigned id);
    void OnDeleteService(unsigned id);
    // The error box of a command on the service that the server refused
    // (fault), naming the service; shown a moment later. id: the command
    // (0 for an update of the service's settings).
    void ShowServiceFault(unsigned id, const ServiceIdentity& service, const Ref<Net::XMLRPC::Exception>& fault);
    void CreateService(Ref<Kestrevane::DaemonWithStatus> templateService);
    void ModifyService(Ref<Kestrevane::DaemonWithStatus> service);
    void OnEditService();
    void OnCloneService();
    void OnCloneEditService();
    void OnSetStartType(int32_t startMode);
    // The changed definition to the server (UpdateDaemon) on the worker; the
    // row is rewritten when the server took it.
    void UpdateService(Ref<Kestrevane::DaemonWithStatus> service);
    Ref<Sprocklet::Daemon> MakeClone(Ref<Sprocklet::Daemon> daemon) const;
    void OnViewFilter(unsigned id);
    void OnExportServices(unsigned id);
    void OnImportServices();
    // Imports definition files (FileSystem::File) and archive entries
    // (Buffer<unsigned char>); the list of sources grows with the entries of
    // the archives it holds.
    void ImportDefinitions(std::vector<Ref<Object>> sources);
    // One definition to import: where it came from (a file's path, or
    // "ARCHIVE/ENTRY") and its bytes; readable false, with why, when they
    // could not be read.
    struct ImportSource {
        TString<wchar_t> name;
        std::string bytes;
        bool readable = true;
        std::string reason{};
    };
    std::vector<ImportSource> ReadImportSources(const std::vector<Ref<Object>>& sources);
    Ref<Sprocklet::Daemon> LoadImport(const ImportSource& source);
    // A right click: the menu bar's "Services" menu over a row, nothing elsewhere.
    bool OnItemRClick(const Item& item) override;
    // The Status cell's tip: every program of the service with its state.
    bool OnGetInfoTip(int row, int subItem, TString<wchar_t>& tip) override;
    // A double-click or Enter on a row: the editor on its service.
    void OnItemActivate(int row) override;
    // The drag of the selected runner services' definition files.
    void OnBeginDrag();
    bool IsDraggingOut() const { return m_dragOut; }
    // The folder of the drag's files (private, 0700).
    static std::string DragFolder();

    // ---- poll thread ----
    bool PollThreadRunning() const;
    // GetDaemonStatus calls the poll thread made so far.
    int StatusCalls() const;
    // Cycles the poll thread has ended so far.
    int PollCycles() const;

protected:
    std::vector<Ref<ListViewColumn>> GetColumns() override;
    std::vector<Ref<ListViewGroup>> GetGroups() override;
    bool OnDeleteItem(int row) override;
    void OnItemChanged(int row) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    struct PollShared;
    void CreateActions();
    // What the command of the id does.
    void RunCommand(unsigned id);
    void CreateMenu();
    void EnableCommand(unsigned id, bool enable);
    // Starts the poll thread; stops it (false when it did not end in time;
    // force: leave it to end on its own).
    void StartPollThread();
    bool StopPollThread(int timeoutMs, bool force);
    // Asks the poll thread to stop without waiting for it.
    void RequestPollStop();
    // The rows' names for the poll thread, copied again when rows change.
    void PublishNames();
    void SchedulePublishNames();
    // The busy state of a service's row (busyText empty: none).
    void SetBusy(const TString<wchar_t>& name, const TString<wchar_t>& busyText);
    void ApplyBusy(int row, const TString<wchar_t>& name);
    static void PollThreadRun(std::shared_ptr<PollShared> shared, CServiceListView* view);
    // Whether a status from the request of that stamp is newer than what the
    // service's row shows; when it is, the row's stamp becomes it.
    bool TakeStatusStamp(const TString<wchar_t>& name, uint64_t stamp);
    void SortRows();
    void RemoveDragFiles();

    Ref<KestrevaneProxy> m_proxy;
    TString<wchar_t> m_host;
    Ref<Kestrevane::DaemonList> m_filter;
    mutable PlainMutex m_mapLock;
    std::map<std::wstring, Ref<ListViewInsertMap>> m_map GUARDED_BY(m_mapLock);
    CommandTable m_commands;
    QMenu* m_menu = nullptr;
    QPointer<QToolBar> m_toolBar;
    std::atomic<bool> m_active{false};
    bool m_listEnabled = true;
    bool m_dragOut = false;
    std::vector<std::string> m_dragFiles;
    Ref<ServiceListDropTarget> m_dropTarget;
    DropTargetAdapter* m_dropAdapter = nullptr;

    bool m_refreshing = false;
    std::map<std::wstring, TString<wchar_t>> m_busy;  // service name -> the text its row shows
    // service name -> the status a busy row shows again when it is done (the
    // last one its service reported, or what the row showed before)
    std::map<std::wstring, TString<wchar_t>> m_statusUnderBusy;
    // service name -> the request number of the status its row shows
    std::map<std::wstring, uint64_t> m_statusStamps;
    struct NameCopy {
        PlainMutex lock;
        std::vector<TString<wchar_t>> names GUARDED_BY(lock);
    };
    std::shared_ptr<NameCopy> m_names = std::make_shared<NameCopy>();
    bool m_publishQueued = false;
    QObject* m_pollRelay = nullptr;  // receives the poll thread's calls
    QTimer* m_answerTimer = nullptr;  // ShowWhetherTheServerAnswers while shown
    std::shared_ptr<PollShared> m_poll;
    std::thread m_pollThread;
    // Last, so it goes first: no completion of it runs on a list half gone.
    std::unique_ptr<RemoteWorker> m_worker;
};

// The panel of the main frame over a CServiceListView.
class ServiceListPanel : public AbstractViewPanel {
public:
    ~ServiceListPanel() override;
    bool Create(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<wchar_t>& host) override;
    void Destroy() override;
    bool ProcessCommand(unsigned id) override;
    QWidget* Activate() override;
    void Deactivate() override;
    bool OnTreeContextMenu(QTreeWidgetItem* item) override;
    void OnConnectionUp() override;
    CServiceListView* View() const { return m_view.data(); }

private:
    QPointer<CServiceListView> m_view;
};
