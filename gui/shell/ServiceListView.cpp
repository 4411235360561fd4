/*
 * Shows a server's services as a sorted, grouped list, keeps their states current and runs the
 * user's commands on them. The list's thread owns the rows; a RemoteWorker makes the calls of
 * refreshes and commands and hands back completions that update the rows; a poll thread fetches
 * statuses and posts them to the list. Refresh stops the poll thread, reloads the rows and starts
 * a new one. Request stamps settle whether a command's answer or a poll's is newer, and m_busy
 * marks the services whose command is under way. Export, import and dragging move definitions as
 * XML files or archives.
 */
#include "gui/shell/ServiceListView.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QTimer>
#include <QToolBar>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "Framework/Debug.h"
#include "Framework/RecurringFailure.h"
#include "gui/shell/DefinitionEditorSeam.h"
#include "gui/shell/Icons.h"
#include "gui/shell/MainFrame.h"
#include "gui/shell/Seams.h"
#include "gui/shell/SmallControls.h"
#include "gui/shell/core/AppFolders.h"
#include "gui/shell/core/KestrevaneProxy.h"
#include "gui/shell/core/Strings.h"
#include "model/DefinitionCheck.h"
#include "net/CaughtError.h"
#include "platform/files.h"
#include "platform/textconv.h"

namespace {

// In milliseconds and shared by all lists. It is atomic because poll threads read it while
// SetPollTimings may write it.
std::atomic<int> g_pollInterval{1000};
// Incremented before use, so the first stamp is 1 and 0 stays free to mean "no stamp" in
// TakeStatusStamp.
std::atomic<uint64_t> g_requestStamps{0};

// An empty runner, the start value, makes OnBeginDrag use the real DoDragDrop.
CServiceListView::DragRunner& TheDragRunner() {
    static CServiceListView::DragRunner runner;
    return runner;
}

// The tool bar: command ids, 0 for a separator.
const unsigned kToolBar[] = {ID_SERVICE_REFRESH, 0, ID_SERVICE_CREATE, ID_SERVICE_DELETE, 0, ID_SERVICE_START,
                             ID_SERVICE_PAUSE, ID_SERVICE_STOP, ID_SERVICE_RESTART, 0, ID_ALL_START};

bool IsRunner(const Ref<Kestrevane::DaemonWithStatus>& service) {
    return service && service->GetDaemon() && service->GetDaemon()->IsManagedService();
}

// The result is the definition's own settings object: OnSetStartType and MakeClone change the
// daemon by writing through it. It is null when the daemon or its definition is missing.
Ref<Sprocklet::Settings> SettingsOf(Sprocklet::Daemon* daemon) {
    if (!daemon || !daemon->GetDefinition()) return Ref<Sprocklet::Settings>();
    return daemon->GetDefinition()->GetSettings();
}

std::string Utf8(const TString<wchar_t>& text) {
    TString<char> u = text.ToUtf8();
    // A null text becomes an empty string, because constructing a std::string from a null pointer
    // is undefined.
    return u.GetString() ? u.GetString() : "";
}

bool HasExtension(const TString<wchar_t>& path, const char* extension) {
    std::string p = Utf8(path);
    size_t slash = p.rfind('/');
    size_t dot = p.rfind('.');
    // The last dot counts only after the last slash: in "/a.b/file" the dot is at 2 and the slash
    // at 4, so there is no extension. "/x/list.ZIP" matches "zip", since case is ignored, and so
    // does a file named just ".zip".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    return platform::text::CompareAsciiNoCase(p.c_str() + dot + 1, extension) == 0;
}

// What a call made on the worker returned, or failed when it threw: the
// failure is logged with what was asked and what follows from it (then).
template <class T, class Call>
T CallOr(T failed, const TString<wchar_t>& what, const wchar_t* then, Call call) {
    // Nothing thrown gets past this point, so a job on the worker goes on to return its
    // completion. That completion is what takes the busy mark off the rows again.
    try {
        return call();
    } catch (...) {
        Debug::Print(L"%ls failed: %ls, %ls", what.GetString(), Net::CaughtErrorText().GetString(), then);
        return failed;
    }
}

// A command's call that the server may refuse: its fault answer (a service
// removed outside, a control the service does not accept) is kept in *fault
// for the box that names the service, and failed is returned then.
template <class T, class Call>
T FaultOr(T failed, Ref<Net::XMLRPC::Exception>* fault, Call call) {
    KestrevaneProxy::FaultsToCaller toCaller;
    // Only a fault answer is caught here. Anything else passes on to the CallOr around this call,
    // which logs it and returns its own failed value; a fault is therefore shown in a box and not
    // logged by CallOr.
    try {
        return call();
    } catch (Ref<Net::XMLRPC::Exception>& refused) {
        *fault = refused;
        return failed;
    }
}

// The caption of a command's error box.
unsigned FaultCaption(unsigned id) {
    // UpdateService passes 0, which has no case and so gets the update caption.
    switch (id) {
    case ID_SERVICE_START:
    case ID_ALL_START: return IDS_START;
    case ID_SERVICE_PAUSE:
    case ID_ALL_PAUSE: return IDS_PAUSE;
    case ID_SERVICE_RESUME:
    case ID_ALL_RESUME: return IDS_RESUME;
    case ID_SERVICE_STOP:
    case ID_ALL_STOP: return IDS_STOP;
    case ID_SERVICE_RESTART:
    case ID_ALL_RESTART: return IDS_RESTART;
    case ID_SERVICE_DELETE:
    case ID_ALL_DELETE: return IDS_REMOVE;
    default: return IDS_UPDATE;
    }
}

ServiceIdentity IdentityOf(const Kestrevane::DaemonWithStatus* service) {
    return {DisplayNameOf(service), ServiceNameOf(service)};
}

// What a row shows while a command on its service is under way.
TString<wchar_t> BusyText(unsigned id) {
    // The single and the All form of a command share a text. UpdateService passes 0 and gets the
    // default.
    switch (id) {
    case ID_SERVICE_START:
    case ID_ALL_START: return L"Starting...";
    case ID_SERVICE_PAUSE:
    case ID_ALL_PAUSE: return L"Pausing...";
    case ID_SERVICE_RESUME:
    case ID_ALL_RESUME: return L"Resuming...";
    case ID_SERVICE_STOP:
    case ID_ALL_STOP: return L"Stopping...";
    case ID_SERVICE_RESTART:
    case ID_ALL_RESTART: return L"Restarting...";
    case ID_SERVICE_DELETE:
    case ID_ALL_DELETE: return L"Deleting...";
    case ID_SERVICE_CLONE: return L"Cloning...";
    default: return L"Updating...";
    }
}

// The picture of a busy row: after the state pictures.
int BusyImage() { return static_cast<int>(ServiceStateImageNames().size()); }

}  // namespace

// ---- the poll thread's shared state ----

// What the list and its poll thread share. The list's thread sets the
// fields without a lock before the thread starts; afterwards target is
// guarded by targetLock (the list clears it before it goes, so a thread left
// running never posts to a list that is gone), stop and done by stateLock,
// the rows' names by their copy's own lock, and the result that waits for
// the list's thread (resultQueued) is set by the thread and cleared by the
// list.
struct CServiceListView::PollShared {
    PlainMutex targetLock;
    CServiceListView* target GUARDED_BY(targetLock) = nullptr;
    // Calls for the list are posted to this object and not to the list itself, so StopPollThread
    // can deliver them alone and leave the list's other events waiting.
    QObject* relay = nullptr;  // the list's object that receives the thread's calls
    PlainMutex stateLock;
    // Signalled for both flags below: by the list when it sets stop, and by the thread when it
    // sets done.
    std::condition_variable changed;
    bool stop GUARDED_BY(stateLock) = false;
    // Set by the thread as its last act under the lock. Whoever sees it true can join without a
    // noticeable wait.
    bool done GUARDED_BY(stateLock) = false;
    // Whether the panel is shown. While false the thread keeps cycling but makes no status calls.
    std::atomic<bool> active{false};
    Ref<KestrevaneProxy> proxy;
    TString<wchar_t> host;
    // The two counters are held by pointer so that StartPollThread can hand them to the next
    // thread's state; the counts then run on across refreshes.
    std::shared_ptr<std::atomic<int>> calls;
    std::shared_ptr<std::atomic<int>> cycles;
    std::shared_ptr<NameCopy> names;  // the rows' names, kept by the list
    std::atomic<bool> resultQueued{false};  // a result posted and not yet applied
};

namespace {

// Posts fn to the list's thread; false when the list is gone. The call is
// made on the list's relay object, so a list destroyed before it runs drops
// it.
template <class Shared>
bool PostToList(Shared& shared, std::function<void(CServiceListView*)> fn) {
    // The lock is held while the call is queued, so StopPollThread cannot clear the target between
    // the check and the post. Queuing is quick, which keeps the list from waiting long here.
    PlainLock guard(shared.targetLock);
    CServiceListView* view = shared.target;
    if (!view) return false;
    // The call only enters the queue: true means that it was accepted, not that fn has run.
    return QMetaObject::invokeMethod(shared.relay, [view, fn] { fn(view); }, Qt::QueuedConnection);
}

}  // namespace

// A running poll thread reads the new interval at its next pause; a pause already begun keeps the
// old length.
void CServiceListView::SetPollTimings(int intervalMs, int) { g_pollInterval = intervalMs; }

uint64_t CServiceListView::NextRequestStamp() { return ++g_requestStamps; }

// Decides whether an answer may still change a row. If a row shows the poll with stamp 7, a
// command's answer with stamp 5 is refused, and a poll with stamp 8 is taken and recorded. An
// equal stamp passes, and stamp 0 passes without being recorded. Stamps are drawn before the call
// is made, so they order the requests and not the arrival of the answers.
bool CServiceListView::TakeStatusStamp(const TString<wchar_t>& name, uint64_t stamp) {
    if (stamp == 0) return true;
    // A name seen for the first time gets 0 here, so its first stamped answer is accepted.
    uint64_t& shown = m_statusStamps[name.GetString() ? name.GetString() : L""];
    if (stamp < shown) return false;
    shown = stamp;
    return true;
}

void CServiceListView::SetDragRunner(DragRunner runner) { TheDragRunner() = std::move(runner); }

// ---- the drop target ----

bool ServiceListDropTarget::HandleDrop(const FORMATETC& format, STGMEDIUM& medium, DWORD* effect) {
    CServiceListView* view = m_view;
    if (!view) return true;
    // The drag-over refusal is not asked at the drop itself: refuse here too.
    if (ServiceListDragOverEffect(view->IsDraggingOut(), view->GetProxy() && view->GetProxy()->HasAccount(),
                                  *effect) == DROPEFFECT_NONE) {
        *effect = DROPEFFECT_NONE;
        return true;
    }
    // A dropped text is not a file list: nothing to import.
    if (format.cfFormat != CF_HDROP) return true;
    std::vector<Ref<Object>> sources;
    // The paths are copied out of the medium now, because the queued import runs after this
    // handler has returned.
    TStrings<wchar_t> paths = DragQueryFiles(medium);
    for (uint32_t i = 0; i < paths.GetCount(); ++i)
        sources.push_back(Ref<Object>(new FileSystem::File(paths[i].GetString())));
    // The import asks and reports in message boxes: after the drop event.
    QPointer<CServiceListView> target = view;
    // The QPointer is null if the list has been destroyed by the time the call runs.
    QMetaObject::invokeMethod(
        view,
        [target, sources] {
            if (target) target->ImportDefinitions(sources);
        },
        Qt::QueuedConnection);
    return true;
}

// Applies the same rule as HandleDrop, so what the cursor promises and what the drop does agree:
// nothing is accepted from a drag that began in this list, nor without an account.
bool ServiceListDropTarget::HandleDragOver(DWORD, DWORD* effect) {
    if (!m_view) {
        *effect = DROPEFFECT_NONE;
        return true;
    }
    *effect = ServiceListDragOverEffect(m_view->IsDraggingOut(),
                                        m_view->GetProxy() && m_view->GetProxy()->HasAccount(), *effect);
    return true;
}

// ---- construction ----

CServiceListView::CServiceListView(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<wchar_t>& host)
    : CListViewEx(parent, false), m_proxy(proxy), m_host(host) {
    setObjectName("ServicesPanel");
    setAccessibleName("Services");
    // As a child of the list it is destroyed with it, and calls still queued on it are dropped by
    // Qt.
    m_pollRelay = new QObject(this);
    // A first state without a thread. It lets StatusCalls, Activate and RequestPollStop use m_poll
    // before StartPollThread has run for the first time.
    m_poll = std::make_shared<PollShared>();
    m_poll->calls = std::make_shared<std::atomic<int>>(0);
    m_poll->cycles = std::make_shared<std::atomic<int>>(0);
    m_poll->names = m_names;
    m_worker = std::make_unique<RemoteWorker>(this);
    // The actions come first, since CreateMenu looks them up by id.
    CreateActions();
    CreateMenu();
    InitColumns();
    // The columns follow their texts. The poll rewrites the rows every
    // second: the changes of one pass are fitted once, a little later.
    SetColumnsFollowTexts(true, kColumnFitDelayMs);
    // In a narrow window the service's name stays whole the longest.
    SetKeepFirstColumn(true);
    std::vector<QIcon> icons;
    for (const char* name : ServiceStateImageNames()) icons.push_back(AppIcon(name));
    // The busy picture must come last: BusyImage takes the number of state pictures as its index,
    // so with 5 of them it expects this one at 5.
    icons.push_back(AppIcon("IDI_LIST_BUSY"));
    SetImageList(icons);
    setIconSize(QSize(20, 20));
    m_dropTarget = new ServiceListDropTarget(this);
    AddServiceListFormats(m_dropTarget.Get());
    // The adapter listens on the viewport, which is the widget of a scroll area that lies under
    // the cursor over the rows.
    m_dropAdapter = new DropTargetAdapter(viewport(), m_dropTarget);
    setDragEnabled(true);
    // Sorted by the display name from the start.
    OnColumnClick(0, false);
    UpdateCommandState();
    // Only created here; Activate starts it and Deactivate stops it.
    m_answerTimer = new QTimer(this);
    connect(m_answerTimer, &QTimer::timeout, this, [this] { ShowWhetherTheServerAnswers(); });
}

CServiceListView::~CServiceListView() {
    // Calls under way are left to end on their own: nothing here waits for
    // a server.
    m_worker.reset();
    m_publishQueued = true;  // no more copies of the names
    // With a timeout of 0 this makes one pass of about 10 ms. If the thread is still inside a
    // server call, it is cut off from the list and left to end by itself.
    StopPollThread(0, true);
    m_dropTarget->Detach();
    DeleteAllItems();
    // The exported definitions of the last drag do not outlive the list.
    RemoveDragFiles();
    // The menu was created without a parent, so no other object frees it.
    delete m_menu;
}

void CServiceListView::CreateActions() {
    m_commands.Create(this, CommandHome::ServiceList, [this](unsigned id) { RunCommand(id); });
    for (auto& [id, action] : m_commands.Actions()) {
        // A command's text holds two parts divided by a line break: the first becomes the status
        // tip, the second the tool tip. Without a second part the tool tip falls back to the
        // action's own text.
        QString help = ToQString(ServiceText(id));
        action->setStatusTip(help.section('\n', 0, 0));
        action->setToolTip(help.section('\n', 1, 1).isEmpty() ? action->text() : help.section('\n', 1, 1));
        // This tests a range of numbers, so the view commands must keep adjacent ids and no other
        // command may get an id between them.
        if (id >= ID_VIEW_OWN_PROCESS && id <= ID_VIEW_SPROCKLET) action->setCheckable(true);
    }
}

// Single and All commands share a handler, which tells them apart by the id. Whether a command is
// enabled is not asked here; the QAction and ProcessCommand see to that.
void CServiceListView::RunCommand(unsigned id) {
    switch (id) {
    case ID_SERVICE_REFRESH: Refresh(); break;
    case ID_VIEW_SPROCKLET:
    case ID_VIEW_OWN_PROCESS:
    case ID_VIEW_SHARED_PROCESS:
    case ID_VIEW_KERNEL_DRIVERS:
    case ID_VIEW_FILESYSTEM_DRIVERS: OnViewFilter(id); break;
    case ID_SERVICE_START:
    case ID_ALL_START:
    case ID_SERVICE_STOP:
    case ID_ALL_STOP:
    case ID_SERVICE_PAUSE:
    case ID_ALL_PAUSE:
    case ID_SERVICE_RESUME:
    case ID_ALL_RESUME:
    case ID_SERVICE_RESTART:
    case ID_ALL_RESTART: OnControlService(id); break;
    case ID_SERVICE_DELETE:
    case ID_ALL_DELETE: OnDeleteService(id); break;
    case ID_SERVICE_EDIT: OnEditService(); break;
    case ID_SERVICE_CREATE: CreateService(Ref<Kestrevane::DaemonWithStatus>()); break;
    case ID_SERVICE_CLONE: OnCloneService(); break;
    case ID_SERVICE_CLONE_EDIT: OnCloneEditService(); break;
    // The arguments are the values stored as StartMode: 2 for automatic, 3 for manual and 4 for
    // disabled.
    case ID_SERVICE_START_AUTOMATIC: OnSetStartType(2); break;
    case ID_SERVICE_START_MANUAL: OnSetStartType(3); break;
    case ID_SERVICE_START_DISABLED: OnSetStartType(4); break;
    case ID_SERVICE_EXPORT:
    case ID_ALL_EXPORT: OnExportServices(id); break;
    case ID_ALL_IMPORT: OnImportServices(); break;
    default: break;
    }
}

void CServiceListView::CreateMenu() {
    m_menu = new QMenu();
    // OnItemRClick finds this menu in the menu bar by its title without the ampersand. If the
    // title changes, it must change there too, or a right click on a row shows no menu.
    QMenu* services = m_menu->addMenu("&Services");
    services->addAction(Action(ID_SERVICE_CREATE));
    services->addSeparator();
    services->addAction(Action(ID_SERVICE_EDIT));
    QMenu* quick = services->addMenu("Quick Set");
    QMenu* startup = quick->addMenu("Startup Type");
    startup->addAction(Action(ID_SERVICE_START_DISABLED));
    startup->addAction(Action(ID_SERVICE_START_AUTOMATIC));
    startup->addAction(Action(ID_SERVICE_START_MANUAL));
    services->addSeparator();
    services->addAction(Action(ID_SERVICE_CLONE));
    services->addAction(Action(ID_SERVICE_CLONE_EDIT));
    services->addSeparator();
    for (unsigned id : {ID_SERVICE_START, ID_SERVICE_PAUSE, ID_SERVICE_RESUME, ID_SERVICE_STOP, ID_SERVICE_RESTART})
        services->addAction(Action(id));
    QMenu* all = services->addMenu("All Sprocklet Services");
    for (unsigned id : {ID_ALL_START, ID_ALL_PAUSE, ID_ALL_RESUME, ID_ALL_STOP, ID_ALL_RESTART}) all->addAction(Action(id));
    all->addSeparator();
    all->addAction(Action(ID_ALL_DELETE));
    all->addSeparator();
    all->addAction(Action(ID_ALL_IMPORT));
    all->addAction(Action(ID_ALL_EXPORT));
    services->addSeparator();
    services->addAction(Action(ID_SERVICE_DELETE));
    services->addSeparator();
    services->addAction(Action(ID_SERVICE_EXPORT));
    services->addSeparator();
    services->addAction(Action(ID_SERVICE_REFRESH));
    QMenu* view = m_menu->addMenu("View");
    QMenu* kinds = view->addMenu("Services");
    for (unsigned id : {ID_VIEW_SPROCKLET, ID_VIEW_OWN_PROCESS, ID_VIEW_SHARED_PROCESS, ID_VIEW_KERNEL_DRIVERS,
                        ID_VIEW_FILESYSTEM_DRIVERS})
        kinds->addAction(Action(id));
}

QAction* CServiceListView::Action(unsigned id) const { return m_commands.Action(id); }

std::vector<Ref<ListViewColumn>> CServiceListView::GetColumns() {
    // The columns are created in the order of ServiceColumns(). UpdateRow finds its cells with
    // ServiceColumnIndex, so the two must agree on the positions.
    std::vector<Ref<ListViewColumn>> columns;
    for (const ServiceColumn& c : ServiceColumns())
        columns.push_back(new ListViewColumn(ServiceText(c.title), c.width, c.format));
    return columns;
}

std::vector<Ref<ListViewGroup>> CServiceListView::GetGroups() {
    // The ids given here are the ones InsertService passes to SetItemGroup, where -1 is kept for a
    // service without a group.
    std::vector<Ref<ListViewGroup>> groups;
    for (const ServiceGroup& g : ServiceGroups()) groups.push_back(new ListViewGroup(ServiceText(g.title), g.id));
    return groups;
}

// ---- panel ----

void CServiceListView::Activate() {
    // A default filter is needed at once: the check marks below are read from it, and a refresh
    // may group rows before the preferences have arrived.
    if (!m_filter) m_filter = new Kestrevane::DaemonList();
    // The user's preferences may have to be read from the server first: on
    // the worker, and the filter applied when they are there.
    if (m_proxy) {
        Ref<KestrevaneProxy> proxy = m_proxy;
        m_worker->Post([this, proxy]() -> RemoteWorker::Completion {
            Ref<Kestrevane::UserPreferences> preferences =
                CallOr(Ref<Kestrevane::UserPreferences>(), L"Reading the user's preferences",
                       L"ignoring: the view filter stays as it is", [&] { return proxy->GetCachedPreferences(); });
            Ref<Kestrevane::DaemonList> filter;
            if (preferences && preferences->GetDaemonsView()) filter = preferences->GetDaemonsView()->GetList();
            // With no stored view there is nothing to apply, so no completion is returned and the
            // current filter stays.
            if (!filter) return nullptr;
            return [this, filter] {
                // The same object means that this filter is already in use, along with any toggles
                // that OnViewFilter has written into it.
                if (filter.Get() == m_filter.Get()) return;
                m_filter = filter;
                Action(ID_VIEW_SPROCKLET)->setChecked(m_filter->ShowSprocklet);
                Action(ID_VIEW_OWN_PROCESS)->setChecked(m_filter->ShowOwnProcess);
                Action(ID_VIEW_SHARED_PROCESS)->setChecked(m_filter->ShowSharedProcess);
                Action(ID_VIEW_KERNEL_DRIVERS)->setChecked(m_filter->ShowKernelDrivers);
                Action(ID_VIEW_FILESYSTEM_DRIVERS)->setChecked(m_filter->ShowFileSystemDrivers);
                // Rows already loaded are sorted out again under the new filter. With nothing
                // loaded yet this is not needed, since InsertService consults the filter for each
                // service.
                if (MapSize() > 0) OnMergeResults(nullptr);
            };
        });
    }
    if (CMainFrame* frame = CMainFrame::Get()) {
        frame->MergeMenu(m_menu);
        // Removing a bar of the same name first keeps a repeated activation from adding a second
        // one.
        frame->RemoveBand("ServiceToolBar");
        m_toolBar = new QToolBar("Services", frame);
        m_toolBar->setObjectName("ServiceToolBar");
        m_toolBar->setIconSize(QSize(16, 16));
        for (unsigned id : kToolBar) {
            if (id == 0)
                m_toolBar->addSeparator();
            else if (!Action(id)->icon().isNull())
                m_toolBar->addAction(Action(id));
        }
        frame->addToolBar(m_toolBar);
    }
    Action(ID_VIEW_SPROCKLET)->setChecked(m_filter->ShowSprocklet);
    Action(ID_VIEW_OWN_PROCESS)->setChecked(m_filter->ShowOwnProcess);
    Action(ID_VIEW_SHARED_PROCESS)->setChecked(m_filter->ShowSharedProcess);
    Action(ID_VIEW_KERNEL_DRIVERS)->setChecked(m_filter->ShowKernelDrivers);
    Action(ID_VIEW_FILESYSTEM_DRIVERS)->setChecked(m_filter->ShowFileSystemDrivers);
    // Only an empty list is loaded here, and only after this call has returned. When the panel is
    // shown again its rows are kept, and the poll brings them up to date.
    if (MapSize() == 0) QMetaObject::invokeMethod(this, [this] { Refresh(); }, Qt::QueuedConnection);
    m_active = true;
    // The poll thread reads this flag, not m_active, so the two are set together here and in
    // Deactivate.
    m_poll->active = true;
    ShowWhetherTheServerAnswers();
    m_answerTimer->start(kAnswerCheckMs);
}

void CServiceListView::Deactivate() {
    m_active = false;
    // The poll thread is not stopped, only idled: it skips its status calls until the flag is set
    // again. The rows stay as well.
    m_poll->active = false;
    m_answerTimer->stop();
    if (CMainFrame* frame = CMainFrame::Get()) {
        frame->ResetMenu();
        frame->RemoveBand("ServiceToolBar");
    }
    m_toolBar = nullptr;
}

bool CServiceListView::ShowContextMenu() {
    if (!isVisible()) return false;
    CMenuEx menu;
    QMenu* popup = menu.CreatePopupMenu();
    popup->setObjectName("ServicesItemMenu");
    QAction* refresh = menu.AppendItem(ID_SERVICE_REFRESH, ToQString(ServiceText(IDS_SVC_REFRESH_SERVICES)));
    QFont bold = refresh->font();
    bold.setBold(true);
    refresh->setFont(bold);
    popup->setDefaultAction(refresh);
    menu.AppendSeparator();
    menu.AppendItem(ID_ALL_EXPORT, ToQString(ServiceText(IDS_SVC_EXPORT_SERVICES)));
    menu.AppendItem(ID_ALL_IMPORT, ToQString(ServiceText(IDS_SVC_IMPORT_SERVICES)));
    unsigned chosen = menu.TrackPopupMenu(QCursor::pos());
    // 0 means that the menu was dismissed. A choice goes through ProcessCommand, so a disabled
    // command does nothing.
    if (chosen) ProcessCommand(chosen);
    return true;
}

bool CServiceListView::ProcessCommand(unsigned id) {
    QAction* action = Action(id);
    // False stands for an unknown or disabled command, true for one that was triggered; it says
    // nothing about the command's success.
    if (!action || !action->isEnabled()) return false;
    action->trigger();
    return true;
}

bool CServiceListView::OnItemRClick(const Item& item) {
    if (item.row < 0) return true;
    // The menu is about the row clicked: a row outside the selection
    // becomes the selection first, and the commands follow it.
    if (!(GetItemState(item.row) & LVIS_SELECTED)) {
        clearSelection();
        SetItemState(item.row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
    UpdateCommandState();
    // The "Services" menu of the menu bar, as merged from the panel's.
    CMainFrame* frame = CMainFrame::Get();
    if (!frame) return true;
    for (QAction* top : frame->menuBar()->actions()) {
        if (top->menu() && top->text().remove('&') == "Services") {
            top->menu()->exec(ContextMenuPoint());
            break;
        }
    }
    return true;
}

// ---- rows ----

Ref<Kestrevane::DaemonWithStatus> CServiceListView::GetRowService(int row) const {
    // A row has no object yet while InsertService is filling it, so callers must be ready for
    // null.
    Object* object = GetItemData(row);
    if (!object) return Ref<Kestrevane::DaemonWithStatus>();
    return Ref<Kestrevane::DaemonWithStatus>::CastFrom(Ref<Object>(object));
}

std::vector<Ref<Kestrevane::DaemonWithStatus>> CServiceListView::GetSelectedServices(bool runnerOnly) const {
    std::vector<Ref<Kestrevane::DaemonWithStatus>> services;
    for (int row : GetSelectedItems()) {
        Ref<Kestrevane::DaemonWithStatus> service = GetRowService(row);
        // Drivers are left out here, so none of the commands that work on the selection ever sees
        // one.
        if (!service || !service->GetDaemon() || service->GetDaemon()->IsDriver()) continue;
        if (runnerOnly && !service->GetDaemon()->IsManagedService()) continue;
        services.push_back(service);
    }
    return services;
}

std::vector<Ref<Kestrevane::DaemonWithStatus>> CServiceListView::GetRunnerServices() const {
    // Taken from the map and not from the rows, so the All commands also reach services that
    // InsertService gave no row because the filter hides them.
    std::vector<Ref<Kestrevane::DaemonWithStatus>> services;
    PlainLock guard(m_mapLock);
    for (const auto& entry : m_map)
        if (IsRunner(entry.second->service)) services.push_back(entry.second->service);
    return services;
}

size_t CServiceListView::MapSize() const {
    // Counts the services known, including those kept without a row, so it can exceed the number
    // of rows.
    PlainLock guard(m_mapLock);
    return m_map.size();
}

int CServiceListView::InsertService(Ref<Kestrevane::DaemonWithStatus> service) {
    if (!service) return -1;
    // A group of -1 means that the filter hides the service. It still enters the map, with row -1,
    // so that OnMergeResults can give it a row once the filter lets it through.
    int group = GetServiceGroupId(service.Get(), m_filter.Get());
    int row = -1;
    if (group != -1) {
        // The row is appended at the end whatever the sort order; callers sort once after their
        // last insertion.
        row = InsertItem(GetItemCount(), DisplayNameOf(service.Get()));
        SetItemImage(row, 0);
        SetItemGroup(row, group);
    }
    {
        PlainLock guard(m_mapLock);
        // The row number stored here is only the one at insertion. Sorting and deleting move rows,
        // so FindRowByName looks for the service object instead.
        m_map[ServiceNameOf(service.Get()).GetString()] = new ListViewInsertMap(row, service);
    }
    if (row >= 0) {
        UpdateRow(row, service.Get());
        SetItemObject(row, service.Get());
        SchedulePublishNames();
    }
    return row;
}

void CServiceListView::UpdateRow(int row, Kestrevane::DaemonWithStatus* service) {
    // The texts say for themselves which cells may be written. A status without its main process
    // leaves the status cell alone instead of blanking it.
    ServiceRowTexts texts = MakeServiceRowTexts(service);
    auto set = [&](int column, const TString<wchar_t>& text) {
        // A column that the list does not have yields a negative index and is skipped.
        int index = ServiceColumnIndex(column);
        if (index >= 0) SetItemText(row, index, text);
    };
    set(COL_DISPLAY_NAME, texts.displayName);
    if (texts.writeStatus) set(COL_STATUS, texts.status);
    SetItemImage(row, texts.image);
    set(COL_START_MODE, texts.startMode);
    if (texts.writeStartName) set(COL_START_NAME, texts.startName);
    set(COL_PROCESS_ID, texts.processId);
    set(COL_CPU, texts.cpu);
    set(COL_MEMORY, texts.memory);
    TString<wchar_t> name = ServiceNameOf(service);
    // A busy row keeps its busy text, and the new status is put aside. If a poll says "Running"
    // while the row shows "Stopping...", "Running" goes into m_statusUnderBusy, ApplyBusy restores
    // "Stopping...", and SetBusy brings "Running" out when the command ends.
    if (texts.writeStatus && IsServiceBusy(name)) m_statusUnderBusy[name.GetString() ? name.GetString() : L""] = texts.status;
    ApplyBusy(row, name);
}

bool CServiceListView::OnGetInfoTip(int row, int subItem, TString<wchar_t>& tip) {
    // Only the status column has a tip of this kind, and only when there is a text for it.
    if (subItem != ServiceColumnIndex(COL_STATUS)) return false;
    Ref<Kestrevane::DaemonWithStatus> service = GetRowService(row);
    if (!service) return false;
    tip = MakeServiceRowTexts(service.Get()).programsTip;
    return !tip.IsEmpty();
}

void CServiceListView::ApplyBusy(int row, const TString<wchar_t>& name) {
    // Does nothing for a service that is not busy, which is why UpdateRow can call it for each row
    // it writes.
    auto it = m_busy.find(name.GetString() ? name.GetString() : L"");
    if (it == m_busy.end()) return;
    int index = ServiceColumnIndex(COL_STATUS);
    if (index >= 0) SetItemText(row, index, it->second);
    SetItemImage(row, BusyImage());
}

// A text marks the service as busy, an empty text ends that. The mark is kept by name, so it
// survives sorting and also shows on a row that is inserted while the command still runs.
void CServiceListView::SetBusy(const TString<wchar_t>& name, const TString<wchar_t>& busyText) {
    std::wstring key = name.GetString() ? name.GetString() : L"";
    int row = FindRowByName(name);
    if (!busyText.IsEmpty()) {
        int index = ServiceColumnIndex(COL_STATUS);
        // The status is saved only when the service was not busy before. A second text for the
        // same service would otherwise save the first busy text as if it were a status.
        if (!m_busy.count(key) && row >= 0 && index >= 0) m_statusUnderBusy[key] = GetItemText(row, index);
        m_busy[key] = busyText;
        if (row >= 0) ApplyBusy(row, name);
        return;
    }
    TString<wchar_t> under = m_statusUnderBusy.count(key) ? m_statusUnderBusy[key] : TString<wchar_t>();
    m_statusUnderBusy.erase(key);
    // The mark has to be gone before UpdateRow below, which would otherwise find it and paint the
    // busy text again. Without a mark or a row there is nothing to restore.
    if (m_busy.erase(key) == 0 || row < 0) return;
    // The row as its service is now; a status without its main process
    // leaves the status the row showed before it was busy.
    Ref<Kestrevane::DaemonWithStatus> service = GetRowService(row);
    int index = ServiceColumnIndex(COL_STATUS);
    // The saved status goes in first; UpdateRow then overwrites it if the service has a newer one.
    if (index >= 0) SetItemText(row, index, under);
    if (service) UpdateRow(row, service.Get());
}

bool CServiceListView::IsServiceBusy(const TString<wchar_t>& name) const {
    return m_busy.count(name.GetString() ? name.GetString() : L"") > 0;
}

bool CServiceListView::IsBusy() const { return m_refreshing || (m_worker && m_worker->Pending() > 0); }

void CServiceListView::PublishNames() {
    std::vector<TString<wchar_t>> names;
    // The names are gathered before the lock is taken and then swapped in, so the poll thread is
    // held up only for the swap.
    OnCollectNames(names);
    PlainLock guard(m_names->lock);
    m_names->names.swap(names);
}

void CServiceListView::SchedulePublishNames() {
    // Further changes before the queued call runs are covered by it: a hundred rows inserted in
    // one go lead to one copy of the names.
    if (m_publishQueued) return;
    m_publishQueued = true;
    // Once, after the rows have changed (many rows change at once).
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_publishQueued = false;
            PublishNames();
        },
        Qt::QueuedConnection);
}

int CServiceListView::FindRowByName(const TString<wchar_t>& name) const {
    Ref<Kestrevane::DaemonWithStatus> service;
    {
        // The lock covers only the lookup and is released before the rows are scanned.
        PlainLock guard(m_mapLock);
        auto it = m_map.find(name.GetString() ? name.GetString() : L"");
        if (it == m_map.end()) return -1;
        service = it->second->service;
    }
    // The rows are compared by object, since the map's row numbers go stale. A known service that
    // has no row gives -1, like an unknown one.
    for (int row = 0; row < GetItemCount(); ++row)
        if (GetItemData(row) == service.Get()) return row;
    return -1;
}

void CServiceListView::UpdateServiceRow(Kestrevane::DaemonWithStatus* service) {
    // Matching uses IsSame and not the pointer, so another object for the same service also finds
    // its row. Without a match nothing happens.
    for (int row = 0; row < GetItemCount(); ++row) {
        Object* object = GetItemData(row);
        if (object && service && object->IsSame(service)) {
            UpdateRow(row, service);
            return;
        }
    }
}

void CServiceListView::RemoveServiceRow(Kestrevane::DaemonWithStatus* service) {
    for (int row = 0; row < GetItemCount(); ++row) {
        Object* object = GetItemData(row);
        if (object && service && object->IsSame(service)) {
            DeleteItem(row);
            return;
        }
    }
}

void CServiceListView::SortRows() { SortItems(); }

// Works in two ways. With a result it adds, removes and updates services from it; with null it
// only checks the known services against the view filter, without asking the server. Both ways end
// with a sort and a fresh command state.
void CServiceListView::OnMergeResults(const ServiceListResult* result, uint64_t stamp) {
    // Painting is held back until the sort is done, so the intermediate steps are not seen.
    setUpdatesEnabled(false);
    if (result) {
        ServiceListResult copy = *result;
        for (const Ref<Kestrevane::DaemonWithStatus>& service : copy.added) InsertService(service);
        for (const TString<wchar_t>& name : copy.removed) {
            int row = FindRowByName(name);
            if (row >= 0) DeleteItem(row);
        }
        for (const Ref<Kestrevane::DaemonStatus>& status : copy.statuses) {
            // A status without its main process carries no name.
            if (!status || !status->GetMain()) continue;
            // A status for a service without a row is skipped.
            int row = FindRowByName(status->GetMain()->Name);
            Ref<Kestrevane::DaemonWithStatus> service = row >= 0 ? GetRowService(row) : Ref<Kestrevane::DaemonWithStatus>();
            if (!service) continue;
            // A status older than the one the row shows is dropped.
            if (!TakeStatusStamp(status->GetMain()->Name, stamp)) continue;
            service->SetStatus(status);
            UpdateRow(row, service.Get());
        }
    } else {
        std::vector<Ref<ListViewInsertMap>> entries;
        {
            // InsertService takes this lock and writes the map itself, so the entries are copied
            // and the lock released before the loop below.
            PlainLock guard(m_mapLock);
            for (const auto& entry : m_map) entries.push_back(entry.second);
        }
        for (const Ref<ListViewInsertMap>& entry : entries) {
            // Only a mismatch leads to action: a row that the filter now hides is deleted, and a
            // service it now shows without a row is inserted. The other two combinations stay
            // untouched.
            int group = GetServiceGroupId(entry->service.Get(), m_filter.Get());
            int row = -1;
            for (int r = 0; r < GetItemCount() && row < 0; ++r) {
                Object* object = GetItemData(r);
                if (object && object->IsSame(entry->service.Get())) row = r;
            }
            if (group == -1 && row >= 0)
                DeleteItem(row);
            else if (group != -1 && row < 0)
                InsertService(entry->service);
        }
    }
    SortRows();
    setUpdatesEnabled(true);
    // The states changed: so may the commands of the selection.
    UpdateCommandState();
}

void CServiceListView::OnCollectNames(std::vector<TString<wchar_t>>& names) const {
    names.clear();
    for (int row = 0; row < GetItemCount(); ++row) {
        Ref<Kestrevane::DaemonWithStatus> service = GetRowService(row);
        // One entry is added for each row, in row order; a row without a daemon gives an empty
        // name.
        names.push_back(service && service->GetDaemon() ? service->GetDaemon()->GetName() : TString<wchar_t>());
    }
}

bool CServiceListView::OnDeleteItem(int row) {
    TString<wchar_t> name = ServiceNameOf(GetRowService(row).Get());
    {
        PlainLock guard(m_mapLock);
        m_map.erase(name.GetString() ? name.GetString() : L"");
    }
    // The stamp goes with the row, so a service that later appears under the same name starts
    // without one.
    m_statusStamps.erase(name.GetString() ? name.GetString() : L"");
    SchedulePublishNames();
    return false;
}

void CServiceListView::OnItemChanged(int row) {
    if (row != -1) UpdateCommandState();
}

void CServiceListView::OnItemActivate(int row) {
    if (row == -1) return;
    Ref<Kestrevane::DaemonWithStatus> service = GetRowService(row);
    if (!service) return;
    // Nothing may leave a handler of the list's events.
    try {
        ModifyService(service);
    } catch (...) {
        Debug::Print(L"Editing the service '%ls' failed: %ls, ignoring", ServiceNameOf(service.Get()).GetString(),
                     Net::CaughtErrorText().GetString());
    }
}

void CServiceListView::SetListEnabled(bool enabled) {
    // The poll thread may report a state the list already has; only a change is logged.
    if (enabled != m_listEnabled)
        Debug::Print(enabled ? L"The services of '%ls' answer again" : L"The services of '%ls' are greyed: no answer",
                     m_host.GetString());
    // The member must be set before UpdateCommandState, which computes the commands from it.
    m_listEnabled = enabled;
    setEnabled(enabled);
    UpdateCommandState();
    if (m_active) ShowWhetherTheServerAnswers();
}

void CServiceListView::ShowWhetherTheServerAnswers() {
    // The second condition catches a call that is still hanging. The poll thread is stuck inside
    // it then and cannot post anything, so the timer set up in the constructor asks the proxy
    // instead.
    bool stale = !m_listEnabled || (m_proxy && m_proxy->NotAnsweringSince().has_value());
    // Called at each tick of the timer, so it leaves at once when nothing has changed; that keeps
    // the log to one line per change.
    if (stale == RowsGreyed()) return;
    Debug::Print(stale ? L"The states of the services of '%ls' are greyed: they are the server's last answer"
                       : L"The states of the services of '%ls' are current again",
                 m_host.GetString());
    SetRowsGreyed(stale);
}

void CServiceListView::EnableCommand(unsigned id, bool enable) {
    if (QAction* action = Action(id)) action->setEnabled(enable);
}

void CServiceListView::UpdateCommandState() {
    // The rules are in ComputeServiceCommandStates; this only spreads the result over the actions.
    // It must be called after a change of the selection, of a row's state or of m_listEnabled,
    // since nothing here notices those by itself.
    ServiceCommandStates s = ComputeServiceCommandStates(GetSelectedServices(false), m_listEnabled);
    for (unsigned id : {ID_SERVICE_REFRESH, ID_SERVICE_CREATE, ID_ALL_START, ID_ALL_PAUSE, ID_ALL_RESUME,
                        ID_ALL_STOP, ID_ALL_RESTART, ID_ALL_DELETE, ID_ALL_EXPORT, ID_ALL_IMPORT})
        EnableCommand(id, s.listCommands);
    EnableCommand(ID_SERVICE_EDIT, s.edit);
    for (unsigned id : {ID_SERVICE_START_DISABLED, ID_SERVICE_START_AUTOMATIC, ID_SERVICE_START_MANUAL})
        EnableCommand(id, s.startModes);
    EnableCommand(ID_SERVICE_CLONE, s.clone);
    EnableCommand(ID_SERVICE_CLONE_EDIT, s.cloneEdit);
    EnableCommand(ID_SERVICE_START, s.start);
    EnableCommand(ID_SERVICE_STOP, s.stop);
    // Restarting begins with a stop, so it is offered exactly when stopping is.
    EnableCommand(ID_SERVICE_RESTART, s.stop);
    EnableCommand(ID_SERVICE_PAUSE, s.pause);
    EnableCommand(ID_SERVICE_RESUME, s.resume);
    EnableCommand(ID_SERVICE_DELETE, s.remove);
    EnableCommand(ID_SERVICE_EXPORT, s.exportSelected);
}

// ---- the poll thread ----

void CServiceListView::StartPollThread() {
    // A thread that has ended but was not joined still counts here. Refresh joins it first, or no
    // new one would start.
    if (m_pollThread.joinable()) return;
    // Each thread gets a state of its own: stop and done begin as false, and an older thread that
    // was left running keeps seeing its own stop flag.
    auto shared = std::make_shared<PollShared>();
    {
        PlainLock guard(shared->targetLock);
        shared->target = this;
    }
    shared->relay = m_pollRelay;
    shared->proxy = m_proxy;
    shared->host = m_host;
    shared->calls = m_poll->calls;
    shared->cycles = m_poll->cycles;
    shared->names = m_names;
    // A new state starts inactive, so the panel's present state is copied, or a refresh of a
    // visible panel would end the polling.
    shared->active = m_active.load();
    // m_poll is replaced before the thread starts, so RequestPollStop reaches the right state from
    // the first moment.
    m_poll = shared;
    // The thread holds the state by shared pointer, so it stays valid even after a forced stop,
    // when the list is gone.
    m_pollThread = std::thread([shared] { PollThreadRun(shared, nullptr); });
}

void CServiceListView::RequestPollStop() {
    std::shared_ptr<PollShared> shared = m_poll;
    {
        // The flag is set under the lock so that the thread cannot miss the signal between testing
        // the flag and falling asleep.
        PlainLock guard(shared->stateLock);
        shared->stop = true;
    }
    shared->changed.notify_all();
}

// True means that the list is rid of the thread, by joining or, with force, by cutting it loose.
// False means that it is still running after the timeout; the stop request stands, and the call
// can be repeated.
bool CServiceListView::StopPollThread(int timeoutMs, bool force) {
    if (!m_pollThread.joinable()) return true;
    std::shared_ptr<PollShared> shared = m_poll;
    RequestPollStop();
    // The thread may be handing a call to this thread: run those calls (and
    // only those) while waiting, so it is not kept until its call times out.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool done = false;
    for (;;) {
        QCoreApplication::sendPostedEvents(m_pollRelay, QEvent::MetaCall);
        PlainUniqueLock lock(shared->stateLock);
        // Waiting goes in slices of 10 ms, so calls posted in the meantime are delivered by the
        // next round.
        if (shared->changed.wait_for(lock.Native(), std::chrono::milliseconds(10),
                                     [&]() REQUIRES(shared->stateLock) { return shared->done; })) {
            done = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= end) break;
    }
    if (done) {
        m_pollThread.join();
        return true;
    }
    if (!force) return false;
    {
        // Once this lock has been held, PostToList finds no target. Only then may the thread be
        // left alone, because it could otherwise post to a destroyed list.
        PlainLock guard(shared->targetLock);
        shared->target = nullptr;
    }
    m_pollThread.detach();
    return true;
}

bool CServiceListView::PollThreadRunning() const {
    // A joinable thread may already have finished, so done decides.
    if (!m_pollThread.joinable()) return false;
    PlainLock guard(m_poll->stateLock);
    return !m_poll->done;
}

int CServiceListView::StatusCalls() const { return m_poll->calls->load(); }

int CServiceListView::PollCycles() const { return m_poll->cycles->load(); }

// The body of the poll thread. It works on the shared state alone and reaches the list only
// through PostToList; inside those posted calls v is the list, on its own thread.
void CServiceListView::PollThreadRun(std::shared_ptr<PollShared> s, CServiceListView*) {
    Ref<KestrevaneProxy> proxy = s->proxy;
    // enabled is what the thread last found, sent what the list was last told. Both start as true
    // because the list starts enabled.
    bool enabled = true, sent = true;
    // The error of the last failed call, as its name: a new one is told to
    // the window at once, so the connection's state is said within a poll.
    TString<wchar_t> lastError;
    // A poll that keeps failing takes one line of the log.
    RecurringFailure failure;
    auto stopping = [&s] {
        PlainLock guard(s->stateLock);
        return s->stop;
    };
    while (!stopping()) {
        bool pause = true;
        try {
            auto result = std::make_shared<ServiceListResult>();
            if (stopping()) break;
            // The change is told at the start of the following cycle. If the post fails, sent
            // keeps its value and the next cycle tries again.
            if (enabled != sent) {
                bool e = enabled;
                if (PostToList(*s, [e](CServiceListView* v) { v->SetListEnabled(e); })) sent = enabled;
            }
            if (s->active) {
                // The names: the list's copy of them, so the thread never
                // waits for the list.
                TStrings<wchar_t> list;
                {
                    // The names are copied out so that the lock is not held during the server
                    // call.
                    PlainLock guard(s->names->lock);
                    for (const TString<wchar_t>& name : s->names->names) list.Add(name);
                }
                Ref<ObjArray<Ref<Kestrevane::DaemonStatus>>> statuses;
                bool called = false;
                uint64_t stamp = 0;
                if (proxy->HasAccount()) {
                    ++*s->calls;
                    called = true;
                    // The stamp is drawn before the call: a command sent while this answer is on
                    // its way gets a higher one and wins.
                    stamp = NextRequestStamp();
                    KestrevaneProxy::AnswerWait waiting(proxy.Get());
                    statuses = proxy->GetDaemonStatus(s->host, list);
                }
                // The outcome of this thread's own call; without a call, the
                // connection's.
                Ref<Net::NetError> error = called ? proxy->GetCallError() : proxy->GetLastError();
                TString<wchar_t> errorName = error ? error->GetName() : TString<wchar_t>();
                // Only a change of the error is told. For a timeout, a timeout, a success and a
                // timeout again, the window hears of the first and the fourth; the success resets
                // the name without a post.
                if (errorName != lastError) {
                    lastError = errorName;
                    if (error) PostToList(*s, [](CServiceListView* v) { v->OnConnectionTrouble(); });
                }
                // An answer that brings neither a status nor an error changes nothing: the list is
                // neither enabled nor disabled by it.
                if (statuses && statuses->GetCount() > 0 && !error && proxy->HasAccount()) {
                    enabled = true;
                    for (uint32_t i = 0; i < statuses->GetCount(); ++i) result->statuses.push_back((*statuses)[i]);
                    // One result at a time waits for the list: while one
                    // does, this newer one is left (the next cycle brings a
                    // newer one still).
                    if (!s->resultQueued.exchange(true)) {
                        // The posted call holds only a weak pointer, so a call that waits in the
                        // queue does not keep the state alive.
                        std::weak_ptr<PollShared> weak = s;
                        if (!PostToList(*s, [result, stamp, weak](CServiceListView* v) {
                                // The mark is cleared before the merge, so the thread can queue
                                // its next result while this one is being applied.
                                if (std::shared_ptr<PollShared> alive = weak.lock()) alive->resultQueued = false;
                                v->OnMergeResults(result.get(), stamp);
                            }))
                            s->resultQueued = false;
                    }
                } else if (enabled && error) {
                    // On the first failure the pause is skipped, so the next cycle begins at once
                    // and tells the list to grey itself. Later failures find enabled already false
                    // and pause as usual.
                    enabled = false;
                    pause = false;
                }
            }
            failure.Passed();
        } catch (...) {
            // The next poll follows after the pause.
            failure.Ignore(TString<wchar_t>::Formatted(L"Polling the services' states of '%ls'", s->host.GetString()),
                           Net::CaughtErrorText());
        }
        // Cycles that failed or made no call count as well.
        ++*s->cycles;
        if (pause) {
            PlainUniqueLock lock(s->stateLock);
            // The wait ends early when stop is set, so a stop request is delayed only by a call
            // under way, not by the pause.
            s->changed.wait_for(lock.Native(), std::chrono::milliseconds(g_pollInterval.load()),
                                [&s]() REQUIRES(s->stateLock) { return s->stop; });
        }
    }
    {
        PlainLock guard(s->stateLock);
        s->done = true;
    }
    s->changed.notify_all();
}

// ---- commands ----

void CServiceListView::Refresh() {
    // One refresh at a time: m_refreshing is set here and cleared in the completion. A request
    // that comes in between is dropped, not queued.
    if (!m_proxy || !m_proxy->HasAccount() || m_refreshing) return;
    m_refreshing = true;
    // The poll thread is asked to stop here and waited for on the worker.
    bool hadThread = m_pollThread.joinable();
    // The present state is captured because the worker waits on it without touching the list's
    // members.
    std::shared_ptr<PollShared> poll = m_poll;
    RequestPollStop();
    Ref<KestrevaneProxy> proxy = m_proxy;
    TString<wchar_t> host = m_host;
    m_worker->Post([this, hadThread, poll, proxy, host]() -> RemoteWorker::Completion {
        bool stopped = true;
        if (hadThread) {
            PlainUniqueLock lock(poll->stateLock);
            // The thread gets 2 seconds to end. If it does not, the services are not asked for,
            // the completion leaves an empty list, and no second thread is started beside the old
            // one.
            stopped = poll->changed.wait_for(lock.Native(), std::chrono::milliseconds(2000),
                                             [&poll]() REQUIRES(poll->stateLock) { return poll->done; });
        }
        Ref<ObjArray<Ref<Kestrevane::DaemonWithStatus>>> services;
        // Each service loaded gets this stamp, so the answer to a command sent before the reload
        // no longer changes its row.
        uint64_t stamp = NextRequestStamp();
        if (stopped) {
            services = CallOr(Ref<ObjArray<Ref<Kestrevane::DaemonWithStatus>>>(),
                              TString<wchar_t>::Formatted(L"Refreshing the services of '%ls'", host.GetString()),
                              L"ignoring: the list shows no service", [&] {
                                  return proxy->GetDaemonsWithStatus(host, TStrings<wchar_t>());
                              });
        }
        return [this, stopped, services, stamp] {
            m_refreshing = false;
            // Joining cannot hold up the window here: the worker has already seen done, so the
            // thread is at its end. It also makes room for StartPollThread, which refuses while a
            // thread is joinable.
            if (stopped && m_pollThread.joinable()) m_pollThread.join();  // it has ended
            setUpdatesEnabled(false);
            DeleteAllItems();
            m_statusStamps.clear();
            if (services)
                for (uint32_t i = 0; i < services->GetCount(); ++i) {
                    InsertService((*services)[i]);
                    TakeStatusStamp(ServiceNameOf((*services)[i].Get()), stamp);
                }
            if (stopped) SortRows();
            setUpdatesEnabled(true);
            // The names are published directly and not queued, because the poll thread started
            // next reads them in its first cycle.
            PublishNames();
            if (stopped && m_proxy->HasAccount()) StartPollThread();
            UpdateCommandState();
        };
    });
}

void CServiceListView::OnConnectionTrouble() {
    if (CMainFrame* frame = CMainFrame::Get()) frame->OnRefreshConnectionImage(m_proxy);
}

void CServiceListView::OnConnectionUp() {
    // After a reconnection a list with services and a poll thread needs no reload, as the next
    // poll updates it.
    if (MapSize() == 0 || !m_pollThread.joinable()) Refresh();
}

void CServiceListView::OnControlService(unsigned id) {
    // The test relies on the five All commands from start to restart having adjacent ids.
    bool all = id >= ID_ALL_START && id <= ID_ALL_RESTART;
    std::vector<Ref<Kestrevane::DaemonWithStatus>> services = all ? GetRunnerServices() : GetSelectedServices(false);
    Ref<KestrevaneProxy> proxy = m_proxy;
    TString<wchar_t> host = m_host;
    for (const Ref<Kestrevane::DaemonWithStatus>& service : services) {
        TString<wchar_t> name = ServiceNameOf(service.Get());
        // One command at a time on a service.
        if (IsServiceBusy(name)) continue;
        SetBusy(name, BusyText(id));
        // Taken now and captured, so the error box can name the service even if its row is gone by
        // then.
        ServiceIdentity identity = IdentityOf(service.Get());
        // One job is posted per service, so each row is released when its own call has ended and
        // not with the whole batch.
        m_worker->Post([this, id, proxy, host, name, service, identity]() -> RemoteWorker::Completion {
            uint64_t stamp = NextRequestStamp();
            Ref<Net::XMLRPC::Exception> fault;
            // FaultOr inside keeps a refusal for the box, CallOr outside logs anything else. In
            // both cases the status is null and the row keeps what it had.
            Ref<Kestrevane::DaemonStatus> status = CallOr(
                Ref<Kestrevane::DaemonStatus>(),
                TString<wchar_t>::Formatted(L"Command %u on the service '%ls' of '%ls'", id, name.GetString(),
                                            host.GetString()),
                L"ignoring: the row keeps its status", [&] {
                    return FaultOr(Ref<Kestrevane::DaemonStatus>(), &fault, [&] {
                        switch (id) {
                        case ID_SERVICE_START:
                        case ID_ALL_START: return proxy->StartDaemon(host, name, TStrings<wchar_t>());
                        case ID_SERVICE_PAUSE:
                        case ID_ALL_PAUSE: return proxy->PauseDaemon(host, name);
                        case ID_SERVICE_RESUME:
                        case ID_ALL_RESUME: return proxy->ResumeDaemon(host, name);
                        case ID_SERVICE_STOP:
                        case ID_ALL_STOP: return proxy->StopDaemon(host, name);
                        // RunCommand sends only ten ids here and eight are listed above, so the
                        // default is a restart.
                        default: return proxy->RestartDaemon(host, name);
                        }
                    });
                });
            return [this, id, name, service, status, stamp, identity, fault] {
                if (fault) ShowServiceFault(id, identity, fault);
                // The answer is older than a poll the row took meanwhile:
                // the poll's status stays.
                bool newest = status && TakeStatusStamp(name, stamp);
                // The status is stored before SetBusy ends the mark, because SetBusy repaints the
                // row from the service object.
                if (newest) service->SetStatus(status);
                SetBusy(name, TString<wchar_t>());
                if (newest) UpdateServiceRow(service.Get());
                UpdateCommandState();
            };
        });
    }
    UpdateCommandState();
}

void CServiceListView::OnDeleteService(unsigned id) {
    bool all = id == ID_ALL_DELETE;
    std::vector<Ref<Kestrevane::DaemonWithStatus>> services = all ? GetRunnerServices() : GetSelectedServices(true);
    if (services.empty()) return;
    // What goes is what the question names: the runner services among
    // them that no other command holds.
    std::vector<Ref<Kestrevane::DaemonWithStatus>> deleted;
    std::vector<ServiceIdentity> identities;
    for (const Ref<Kestrevane::DaemonWithStatus>& service : services) {
        // Busy services are left out before the question is asked, so its text names only what can
        // really be deleted.
        if (!IsRunner(service) || IsServiceBusy(ServiceNameOf(service.Get()))) continue;
        deleted.push_back(service);
        identities.push_back(IdentityOf(service.Get()));
    }
    if (deleted.empty()) return;
    // Yes destroys: No is the default, Return alone keeps the services.
    if (MessageBox(DeleteQuestionText(all, identities), ServiceText(IDS_CONFIRM),
                   MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    std::vector<Ref<Sprocklet::Daemon>> daemons;
    std::vector<TString<wchar_t>> names;
    std::vector<ServiceIdentity> named;
    for (size_t i = 0; i < deleted.size(); ++i) {
        // The question runs its own event loop, so the state can have changed since the first
        // check. daemons, names and named are filled together and must keep matching indexes.
        TString<wchar_t> name = ServiceNameOf(deleted[i].Get());
        // (a command may have taken it while the question was open)
        if (IsServiceBusy(name)) continue;
        SetBusy(name, BusyText(id));
        names.push_back(name);
        named.push_back(identities[i]);
        daemons.push_back(deleted[i]->GetDaemon());
    }
    Ref<KestrevaneProxy> proxy = m_proxy;
    TString<wchar_t> host = m_host;
    // All deletions form one job with a single refresh at its end. A fault is noted with its
    // service and the loop goes on to the next one.
    m_worker->Post([this, id, proxy, host, daemons, names, named]() -> RemoteWorker::Completion {
        std::vector<std::pair<ServiceIdentity, Ref<Net::XMLRPC::Exception>>> faults;
        for (size_t i = 0; i < daemons.size(); ++i) {
            const Ref<Sprocklet::Daemon>& daemon = daemons[i];
            Ref<Net::XMLRPC::Exception> fault;
            CallOr(false,
                   TString<wchar_t>::Formatted(L"Deleting the service '%ls' of '%ls'", daemon->GetName().GetString(),
                                               host.GetString()),
                   L"ignoring: the refresh shows it still there", [&] {
                       return FaultOr(false, &fault, [&] {
                           proxy->RemoveDaemon(host, daemon);
                           return true;
                       });
                   });
            if (fault) faults.emplace_back(named[i], fault);
        }
        return [this, id, names, faults] {
            // The marks are removed before Refresh, because they are kept by name and would
            // otherwise show again on the reloaded rows.
            for (const TString<wchar_t>& name : names) SetBusy(name, TString<wchar_t>());
            for (const auto& [identity, fault] : faults) ShowServiceFault(id, identity, fault);
            Refresh();
        };
    });
    UpdateCommandState();
}

void CServiceListView::ShowServiceFault(unsigned id, const ServiceIdentity& service,
                                        const Ref<Net::XMLRPC::Exception>& fault) {
    TString<wchar_t> text = ServiceFaultText(id, service, fault->GetFaultCode(), fault->GetFaultString());
    TString<wchar_t> caption = LoadResourceString(FaultCaption(id));
    // Shown a moment later, outside the completion that found it (the box
    // writes itself to the log).
    QTimer::singleShot(0, this, [this, text, caption] { MessageBox(text, caption, MB_ICONERROR); });
}

void CServiceListView::CreateService(Ref<Kestrevane::DaemonWithStatus> templateService) {
    // Without a template the editor gets a null daemon. A null result means that nothing was
    // created, so the list is not reloaded.
    Ref<Sprocklet::Daemon> daemon = OpenDefinitionEditor(
        this, m_proxy, m_host, templateService ? templateService->GetDaemon() : Ref<Sprocklet::Daemon>(),
        EditorMode::Create);
    if (daemon) Refresh();
}

void CServiceListView::ModifyService(Ref<Kestrevane::DaemonWithStatus> service) {
    if (!service || !service->GetDaemon()) return;
    // A service that belongs to the server itself is edited only after a Yes.
    if (service->GetDaemon()->IsServerService() &&
        MessageBox(ServiceText(IDS_SVC_PROTECTED_TEXT), ServiceText(IDS_SVC_PROTECTED), MB_YESNO | MB_ICONWARNING) !=
            IDYES)
        return;
    Ref<Sprocklet::Daemon> daemon = OpenDefinitionEditor(this, m_proxy, m_host, service->GetDaemon(), EditorMode::Modify);
    if (!daemon) return;
    // The returned daemon replaces the old one in the row's service object, and the row is
    // repainted from it. No reload is needed for an edit.
    service->SetDaemon(daemon);
    UpdateServiceRow(service.Get());
}

void CServiceListView::OnEditService() {
    std::vector<Ref<Kestrevane::DaemonWithStatus>> services = GetSelectedServices(false);
    if (services.size() == 1) ModifyService(services[0]);
}

// Copies the daemon and gives the copy names chosen against those in the rows. A null daemon gives
// null, and a copy without settings is returned with its names unchanged.
Ref<Sprocklet::Daemon> CServiceListView::MakeClone(Ref<Sprocklet::Daemon> daemon) const {
    if (!daemon) return Ref<Sprocklet::Daemon>();
    Ref<Sprocklet::Daemon> copy = daemon->Clone();
    Ref<Sprocklet::Settings> settings = SettingsOf(copy.Get());
    if (!settings) return copy;
    std::vector<TString<wchar_t>> names, displays;
    for (int row = 0; row < GetItemCount(); ++row) {
        Ref<Kestrevane::DaemonWithStatus> service = GetRowService(row);
        names.push_back(ServiceNameOf(service.Get()));
        displays.push_back(DisplayNameOf(service.Get()));
    }
    TString<wchar_t> name, display;
    ChooseCloneNames(settings->Name, settings->DisplayName, names, displays, &name, &display);
    settings->Name = name;
    settings->DisplayName = display;
    return copy;
}

void CServiceListView::OnCloneService() {
    // The clones are made here (their names depend on the rows); the
    // installs follow one by one on the worker, and the first one refused
    // ends the command without a refresh.
    std::vector<Ref<Sprocklet::Daemon>> clones;
    bool complete = true;
    std::vector<TString<wchar_t>> names;
    for (const Ref<Kestrevane::DaemonWithStatus>& service : GetSelectedServices(false)) {
        // A service that is not a runner ends the collecting. With A, a plain service and B
        // selected, only A is cloned, and complete as false keeps the list from being refreshed.
        if (!IsRunner(service)) {
            complete = false;
            break;
        }
        clones.push_back(MakeClone(service->GetDaemon()));
        TString<wchar_t> name = ServiceNameOf(service.Get());
        // A service held by another command is still cloned, but it is not marked here. It must
        // not enter names either, or the completion would remove the other command's mark.
        if (!IsServiceBusy(name)) {
            SetBusy(name, BusyText(ID_SERVICE_CLONE));
            names.push_back(name);
        }
    }
    if (clones.empty() && names.empty()) return;
    Ref<KestrevaneProxy> proxy = m_proxy;
    TString<wchar_t> host = m_host;
    m_worker->Post([this, proxy, host, clones, complete, names]() -> RemoteWorker::Completion {
        bool all = complete;
        for (const Ref<Sprocklet::Daemon>& clone : clones) {
            // InstallDaemon answers 0 for success; a thrown error becomes -1 and ends the loop
            // like any other refusal.
            int result = CallOr(-1,
                                TString<wchar_t>::Formatted(L"Installing the clone '%ls' on '%ls'",
                                                            clone->GetName().GetString(), host.GetString()),
                                L"the clones after it are not installed", [&] { return proxy->InstallDaemon(host, clone); });
            if (result != 0) {
                all = false;
                break;
            }
        }
        return [this, all, names] {
            for (const TString<wchar_t>& name : names) SetBusy(name, TString<wchar_t>());
            if (all) Refresh();
            UpdateCommandState();
        };
    });
}

void CServiceListView::OnCloneEditService() {
    std::vector<Ref<Kestrevane::DaemonWithStatus>> services = GetSelectedServices(false);
    if (services.size() != 1 || !IsRunner(services[0])) return;
    Ref<Kestrevane::DaemonWithStatus> clone = new Kestrevane::DaemonWithStatus();
    // The copy is wrapped in a new object because CreateService expects a template with a status.
    // Nothing is installed here.
    clone->SetDaemon(MakeClone(services[0]->GetDaemon()));
    CreateService(clone);
}

void CServiceListView::OnSetStartType(int32_t startMode) {
    for (const Ref<Kestrevane::DaemonWithStatus>& service : GetSelectedServices(false)) {
        Ref<Sprocklet::Daemon> daemon = service->GetDaemon();
        // The server's own services never have their start type changed from this menu, unlike in
        // ModifyService, which asks.
        if (!daemon || daemon->IsDriver() || daemon->IsServerService()) continue;
        Ref<Sprocklet::Settings> settings = SettingsOf(daemon.Get());
        if (!settings) continue;
        if (IsServiceBusy(ServiceNameOf(service.Get()))) continue;
        settings->StartMode = startMode;
        UpdateService(service);
    }
}

// Sends the daemon as it now stands to the server, so changes must be written into it beforehand.
// The row is marked busy until the answer comes and is repainted only when the result is 0.
void CServiceListView::UpdateService(Ref<Kestrevane::DaemonWithStatus> service) {
    if (!service) return;
    TString<wchar_t> name = ServiceNameOf(service.Get());
    SetBusy(name, BusyText(0));
    Ref<KestrevaneProxy> proxy = m_proxy;
    TString<wchar_t> host = m_host;
    Ref<Sprocklet::Daemon> daemon = service->GetDaemon();
    ServiceIdentity identity = IdentityOf(service.Get());
    m_worker->Post([this, proxy, host, daemon, name, service, identity]() -> RemoteWorker::Completion {
        Ref<Net::XMLRPC::Exception> fault;
        int result = CallOr(-1,
                            TString<wchar_t>::Formatted(L"Updating the service '%ls' of '%ls'", name.GetString(),
                                                        host.GetString()),
                            L"ignoring: the row stays as it was",
                            [&] { return FaultOr(-1, &fault, [&] { return proxy->UpdateDaemon(host, daemon); }); });
        return [this, result, name, service, identity, fault] {
            if (fault) ShowServiceFault(0, identity, fault);
            SetBusy(name, TString<wchar_t>());
            if (result == 0) UpdateServiceRow(service.Get());
            UpdateCommandState();
        };
    });
    UpdateCommandState();
}

void CServiceListView::OnViewFilter(unsigned id) {
    if (!m_filter) m_filter = new Kestrevane::DaemonList();
    bool* flag = nullptr;
    switch (id) {
    case ID_VIEW_SPROCKLET: flag = &m_filter->ShowSprocklet; break;
    case ID_VIEW_OWN_PROCESS: flag = &m_filter->ShowOwnProcess; break;
    case ID_VIEW_SHARED_PROCESS: flag = &m_filter->ShowSharedProcess; break;
    case ID_VIEW_KERNEL_DRIVERS: flag = &m_filter->ShowKernelDrivers; break;
    // RunCommand passes only the five view commands, so what is left is the file system drivers.
    default: flag = &m_filter->ShowFileSystemDrivers; break;
    }
    *flag = !*flag;
    Action(id)->setChecked(*flag);
    // Null makes this a pure filter run over the services already loaded.
    OnMergeResults(nullptr);
}

// ---- export, import, drag and drop ----

void CServiceListView::OnExportServices(unsigned id) {
    Ref<FileSystem::Path> documents = GetDocumentsFolder();
    QString folder = documents ? ToQString(documents->GetFullPath()) : QString();
    // The folder may come without its final slash. Without a documents folder the default is a
    // bare file name.
    if (!folder.isEmpty() && !folder.endsWith('/')) folder += '/';
    QString defaultPath = folder + ToQString(ServiceText(IDS_SVC_EXPORT)) + ".zip";
    QString chosen;
    if (!GetFileChooser().ChooseSaveFile(this, defaultPath, ToQString(ServiceText(IDS_SVC_ZIP_FILE)) + " (*.zip)",
                                         "zip", &chosen))
        return;
    // The services are collected after the file dialog has closed, so the selection and the
    // definitions at that moment are exported.
    std::vector<Ref<Kestrevane::DaemonWithStatus>> services =
        id == ID_ALL_EXPORT ? GetRunnerServices() : GetSelectedServices(false);
    std::vector<ArchiveEntry> entries;
    for (const Ref<Kestrevane::DaemonWithStatus>& service : services) {
        // Selected services that are not runners have no definition to export and are passed over.
        if (!IsRunner(service)) continue;
        TString<wchar_t> name = ServiceNameOf(service.Get());
        // A name is never a path inside the archive.
        if (!IsSafeFileName(name)) {
            MessageBox(FormatServiceText(IDS_SVC_UNSAFE_NAME, name.GetString()), ServiceText(IDS_SVC_EXPORT_FAILED),
                       MB_ICONERROR);
            continue;
        }
        // A service named "web" becomes the entry "web.xml".
        entries.push_back({Utf8(name) + ".xml", ExportDefinitionText(service->GetDaemon().Get())});
    }
    if (entries.empty()) return;
    bool createFailed = false;
    std::string error;
    int written = WriteArchive(chosen.toStdString(), entries, &createFailed, &error);
    // Either sign of failure leads to the error box alone; the number written is reported only for
    // a complete archive.
    if (createFailed || !error.empty()) {
        MessageBox(TString<char>(error.c_str()).ToWide(), ServiceText(IDS_SVC_EXPORT_FAILED), MB_ICONERROR);
        return;
    }
    MessageBox(written == 1 ? ServiceText(IDS_SVC_EXPORTED_ONE) : FormatServiceText(IDS_SVC_EXPORTED_MANY, written),
               ServiceText(IDS_SVC_EXPORT), MB_ICONINFORMATION);
}

void CServiceListView::OnImportServices() {
    QString filter = ToQString(ServiceText(IDS_SVC_ZIP_FILE)) + ";" + ToQString(ServiceText(165)) +
                     " (*.xml *.zip);;" + ToQString(ServiceText(IDS_SVC_ALL_FILES)) + " (*)";
    QStringList chosen;
    if (!GetFileChooser().ChooseOpenFiles(this, QString(), filter, &chosen)) return;
    // From here on, chosen files take the same way as dropped ones: ServiceListDropTarget builds
    // the same kind of list.
    std::vector<Ref<Object>> sources;
    for (const QString& path : chosen) sources.push_back(Ref<Object>(new FileSystem::File(FromQString(path).GetString())));
    ImportDefinitions(sources);
}

namespace {

std::string BytesOf(Ref<Buffer<unsigned char>> data) {
    // A missing buffer gives an empty string, like one without content.
    if (!data || data->GetCount() == 0) return std::string();
    return std::string(reinterpret_cast<const char*>(data->GetData()), data->GetCount());
}

}  // namespace

// The definitions the sources hold, in order: each file, then the entries
// of each archive. An archive's entry that is too large or damaged is said
// at once.
std::vector<CServiceListView::ImportSource> CServiceListView::ReadImportSources(const std::vector<Ref<Object>>& sources) {
    std::vector<ImportSource> files, entries;
    for (const Ref<Object>& source : sources) {
        Ref<FileSystem::File> file = Ref<FileSystem::File>::CastFrom(source);
        Ref<Buffer<unsigned char>> buffer = Ref<Buffer<unsigned char>>::CastFrom(source);
        // A source is either a file or a buffer in memory. The buffer has no path, so it gets a
        // general name for the messages.
        if (buffer && !file) {
            files.push_back(ImportSource{L"a definition", BytesOf(buffer)});
            continue;
        }
        if (!file) continue;
        TString<wchar_t> path = file->GetFullPath();
        // A FIFO or a device is never opened: its opening or its reading
        // would hold the window for ever.
        DWORD attributes = GetFileAttributesW(path.GetString());
        // INVALID_FILE_ATTRIBUTES has all bits set and must be ruled out first, or a missing file
        // would pass for a device. A missing file goes on to ReadFile, which gives its own reason.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DEVICE)) {
            // Marked as unreadable with a reason, which LoadImport shows to the user.
            files.push_back(ImportSource{path, std::string(), false, "not a regular file"});
            continue;
        }
        if (HasExtension(path, "zip")) {
            bool opened = false;
            int skipped = 0;
            std::vector<std::string> names;
            // read and names belong together by index; skipped only counts the entries that were
            // left out.
            std::vector<std::string> read = ReadArchive(Utf8(path), kMaxArchiveEntryBytes, &opened, &skipped, &names);
            for (size_t i = 0; i < read.size(); ++i)
                entries.push_back(ImportSource{path + L"/" + FromUtf8(names[i].c_str()), std::move(read[i])});
            // An entry over the cap, or damaged, is no definition.
            for (int k = 0; k < skipped; ++k)
                MessageBox(ServiceText(IDS_SVC_CONFIGURATION_INVALID), ServiceText(IDS_SVC_CONFIGURATION),
                           MB_ICONERROR);
            continue;
        }
        // A definition template: nothing is imported from it.
        if (HasExtension(path, "xmlt")) continue;
        // Read as an install reads a file: a regular file up to the
        // definitions' size.
        ImportSource read{path, std::string(), false, std::string()};
        bool tooLarge = false;
        // A file that cannot be read is kept in the list too, with its reason, so that LoadImport
        // can report it in its turn.
        read.readable = Sprocklet::DefinitionCheck::ReadFile(Utf8(path), read.bytes, read.reason, tooLarge);
        files.push_back(std::move(read));
    }
    files.insert(files.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
    return files;
}

// The definition of one source, read as an install reads it: in the file's
// own encoding, and refused, with its place, when it is not XML. What the
// rest of the check finds is the server's to refuse, with its findings.
Ref<Sprocklet::Daemon> CServiceListView::LoadImport(const ImportSource& source) {
    using Sprocklet::DefinitionCheck;
    DefinitionCheck check = DefinitionCheck::Run(source.bytes.data(), source.bytes.size(),
                                                 DefinitionCheck::Root::Service, false, XmlTextSource::kBytes);
    Ref<Sprocklet::Daemon> daemon = new Sprocklet::Daemon();
    // The order of the tests matters: an unreadable source has empty bytes, so what the check says
    // about it means nothing. The daemon is loaded from the check's text and not from the raw
    // bytes.
    if (source.readable && !check.Unparsed() &&
        daemon->LoadFromSource(SerializableObject::ToBytes(TString<char>(check.Text().c_str()))))
        return daemon;
    // The message grows with what is known: the reason for an unreadable file, the place of the
    // error for bad XML. A well-formed text that does not load as a daemon gets the general
    // sentence alone.
    TString<wchar_t> text = ServiceText(IDS_SVC_CONFIGURATION_INVALID);
    if (!source.readable)
        text += TString<wchar_t>(L"\n\n") + source.name + L": " + FromUtf8(source.reason.c_str());
    if (source.readable && check.Unparsed()) {
        std::string found = check.Format(Utf8(source.name), DefinitionCheck::Where::FileLine);
        if (!found.empty() && found.back() == '\n') found.pop_back();
        text += TString<wchar_t>(L"\n\n") + FromUtf8(found.c_str());
    }
    MessageBox(text, ServiceText(IDS_SVC_CONFIGURATION), MB_ICONERROR);
    return Ref<Sprocklet::Daemon>();
}

void CServiceListView::ImportDefinitions(std::vector<Ref<Object>> sources) {
    std::vector<Ref<Sprocklet::Daemon>> imports;
    for (const ImportSource& source : ReadImportSources(sources)) {
        // Each source has its own try, so one that throws is logged and the others are still
        // imported.
        try {
            Ref<Sprocklet::Daemon> daemon = LoadImport(source);
            // A definition that loads but is no managed service is left out before the question is
            // asked.
            if (daemon && daemon->IsManagedService()) imports.push_back(daemon);
        } catch (...) {
            Debug::Print(L"Reading '%ls' for the import failed: %ls, ignoring: it is left out",
                         source.name.GetString(), Net::CaughtErrorText().GetString());
        }
    }
    if (imports.empty()) return;
    std::vector<TString<wchar_t>> names;
    for (const Ref<Sprocklet::Daemon>& daemon : imports) {
        Ref<Sprocklet::Settings> settings = SettingsOf(daemon.Get());
        // names runs parallel to imports, so an entry is added even when there are no settings.
        names.push_back(settings ? settings->DisplayName : TString<wchar_t>());
    }
    if (MessageBox(ImportConfirmText(names), ServiceText(IDS_SVC_IMPORT), MB_YESNO | MB_ICONQUESTION) != IDYES) return;
    // The installs on the worker; the report when they are done.
    Ref<KestrevaneProxy> proxy = m_proxy;
    TString<wchar_t> host = m_host;
    m_worker->Post([this, proxy, host, imports, names]() -> RemoteWorker::Completion {
        int successes = 0, failures = 0;
        TString<wchar_t> failed;
        for (size_t i = 0; i < imports.size(); ++i) {
            // Unlike with clones, a failure does not end the loop. If the second of three fails,
            // the report has 2 successes, 1 failure and the second one's name.
            int result = CallOr(-1,
                                TString<wchar_t>::Formatted(L"Importing '%ls' to '%ls'", names[i].GetString(),
                                                            host.GetString()),
                                L"reported as failed", [&] { return proxy->InstallDaemon(host, imports[i]); });
            if (result == 0) {
                ++successes;
            } else {
                ++failures;
                failed += names[i];
                failed += L"\n";
            }
        }
        return [this, successes, failures, failed] {
            MessageBox(ImportReportText(successes, failures, failed), ServiceText(IDS_SVC_IMPORT), MB_ICONINFORMATION);
            // The report blocks until it is closed, and the list is reloaded after that. When
            // nothing was installed there is no reload.
            if (successes > 0) Refresh();
        };
    });
}

std::string CServiceListView::DragFolder() {
    Ref<FileSystem::Path> data = GetDataFolder();
    std::string base = data ? Utf8(data->GetFullPath()) : std::string();
    if (base.empty()) base = "/tmp/";
    if (base.back() != '/') base += '/';
    std::string pattern = base + "drag-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer with its own
    // terminating zero. Each call yields a new folder; an empty result tells OnBeginDrag that none
    // could be made.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp makes the folder 0700: only this user reads the definitions.
    if (!mkdtemp(buffer.data())) return std::string();
    return std::string(buffer.data());
}

void CServiceListView::RemoveDragFiles() {
    // The form with an error code does not throw for a file that cannot be removed, which matters
    // because the destructor calls this too.
    std::error_code error;
    for (const std::string& folder : m_dragFiles) std::filesystem::remove_all(folder, error);
    m_dragFiles.clear();
}

// Replaces Qt's own drag, so the view offers files of definitions and not its item data.
void CServiceListView::startDrag(Qt::DropActions) { OnBeginDrag(); }

void CServiceListView::OnBeginDrag() {
    std::vector<Ref<Kestrevane::DaemonWithStatus>> services;
    for (const Ref<Kestrevane::DaemonWithStatus>& service : GetSelectedServices(false))
        if (IsRunner(service)) services.push_back(service);
    if (services.empty()) return;
    // The files of the previous drag: its target has had its time to copy them.
    RemoveDragFiles();
    std::string folder = DragFolder();
    if (folder.empty()) return;
    // Noted before any file is written, so the folder is removed later even if the drag never
    // starts.
    m_dragFiles.push_back(folder);
    TStrings<wchar_t> paths;
    for (const Ref<Kestrevane::DaemonWithStatus>& service : services) {
        TString<wchar_t> name = ServiceNameOf(service.Get());
        // The name becomes part of a path here, so a name that could lead out of the folder is
        // skipped.
        if (!IsSafeFileName(name)) continue;
        std::string path = folder + "/" + Utf8(name) + ".xml";
        // Made here, never followed through a link or an existing file.
        std::string text = ExportDefinitionText(service->GetDaemon().Get());
        // A file that cannot be created is left out, and the drag goes on with the others.
        if (!platform::CreateOwnerOnlyFile(path.c_str(), text.data(), text.size())) continue;
        paths.Add(TString<char>(path.c_str()).ToWide());
    }
    if (paths.GetCount() == 0) return;
    Ref<CIDropSource> source = new CIDropSource();
    Ref<CIDataObject> data = new CIDataObject();
    FORMATETC format;
    format.cfFormat = CF_HDROP;
    STGMEDIUM medium = MakeFileListMedium(paths);
    // By the Win32 convention for SetData, true hands the medium over to the data object, so it is
    // not released here.
    data->SetData(&format, &medium, true);
    // The flag spans the whole drag, which blocks until the drop. HandleDragOver and HandleDrop
    // read it through IsDraggingOut and refuse the list's own files.
    m_dragOut = true;
    DWORD effect = TheDragRunner() ? TheDragRunner()(this, data, source, DROPEFFECT_COPY)
                                   : DoDragDrop(this, data, source, DROPEFFECT_COPY);
    m_dragOut = false;
    // No effect means that the drag was cancelled or refused, and nothing is reported. Otherwise
    // the count is that of the files written, which can be smaller than the selection.
    if (effect != DROPEFFECT_NONE) {
        int count = static_cast<int>(paths.GetCount());
        MessageBox(count == 1 ? ServiceText(IDS_SVC_EXPORTED_ONE) : FormatServiceText(IDS_SVC_EXPORTED_MANY, count),
                   ServiceText(IDS_SVC_EXPORT), MB_ICONINFORMATION);
    }
}

// ---- the panel ----

ServiceListPanel::~ServiceListPanel() { Destroy(); }

bool ServiceListPanel::Create(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<wchar_t>& host) {
    m_view = new CServiceListView(parent, proxy, host);
    // The view starts hidden and unloaded; its first Activate brings in the services.
    m_view->hide();
    return true;
}

void ServiceListPanel::Destroy() {
    // A panel that goes while shown takes its menus and tool bar along.
    if (m_view && m_view->IsActive()) m_view->Deactivate();
    // The view may already be gone with its parent widget. The pointer is null then and the delete
    // does nothing, which also makes a second Destroy from the destructor harmless.
    delete m_view.data();
    m_view = nullptr;
}

bool ServiceListPanel::ProcessCommand(unsigned id) { return m_view && m_view->ProcessCommand(id); }

QWidget* ServiceListPanel::Activate() {
    if (!m_view) return nullptr;
    m_view->Activate();
    return m_view.data();
}

void ServiceListPanel::Deactivate() {
    if (m_view) m_view->Deactivate();
}

bool ServiceListPanel::OnTreeContextMenu(QTreeWidgetItem*) { return m_view && m_view->ShowContextMenu(); }

void ServiceListPanel::OnConnectionUp() {
    if (m_view) m_view->OnConnectionUp();
}
