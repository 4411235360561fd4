#include "gui/shell/MainFrame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <optional>

#include "Framework/Debug.h"
#include "gui/shell/AboutDlg.h"
#include "gui/shell/ConnectionDialogs.h"
#include "gui/shell/Icons.h"
#include "gui/shell/NetworkDialogs.h"
#include "gui/shell/Seams.h"
#include "gui/shell/SmallControls.h"
#include "gui/shell/core/AppFolders.h"
#include "gui/shell/core/ConnectionStatus.h"
#include "gui/shell/core/FrameRules.h"
#include "gui/shell/core/PowerCommands.h"
#include "gui/shell/core/Prompter.h"
#include "gui/shell/core/TrustedCertificates.h"
#include "gui/shell/core/SettingsFiles.h"
#include "gui/shell/core/Strings.h"
#include "gui/shell/core/UpdateCheck.h"

namespace {

CMainFrame* g_mainFrame = nullptr;

constexpr int kStatusMs = 5000;
constexpr int kBalloonMs = 5000;
// The connections' pass: every sixth tick of the one-second timer.
constexpr int kPassTicks = 6;
// The keep-alive of a logged-on connection: every second tick, so a server
// that stops answering is seen within a few seconds.
constexpr int kKeepAliveTicks = 2;
// How long the end of the program waits for the connections' logoffs.
constexpr int kLogoffAtExitMs = 3000;
// In a narrow window the connection pane takes at most this share of the
// width (1 / kPaneShare), so the list beside it keeps its figures whole.
constexpr int kPaneShare = 5;
// The room the panels keep before the connection pane gives up its own (or
// dragged) width: what they have in an 800 pixel window with the pane at a
// fifth, where every text of the list is whole. A wider window holds the
// pane at its width.
constexpr int kPanelsRoom = 640;
// What of the status bar's width its message does not take (the room the
// bar keeps at its two ends and its size grip).
constexpr int kTipMargins = 36;

}  // namespace

// The splitter of the connection pane and the panels, which says when it was
// resized (after sharing its new width out).
class PaneSplitter : public QSplitter {
public:
    explicit PaneSplitter(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {}
    std::function<void()> onResized;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QSplitter::resizeEvent(event);
        if (onResized) onResized();
    }
};

// ---- balloon ----

BalloonTip::BalloonTip(QWidget* parent) : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint) {
    setObjectName("NewsBalloon");
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(0xff, 0xff, 0xe1));
    p.setColor(QPalette::WindowText, Qt::black);
    setPalette(p);
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(16, 16));
    m_title = new QLabel(this);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    auto* close = new QToolButton(this);
    close->setText("x");
    close->setAutoRaise(true);
    m_text = new QLabel(this);
    auto* top = new QHBoxLayout();
    top->addWidget(icon);
    top->addWidget(m_title, 1);
    top->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 8);
    layout->addLayout(top);
    layout->addWidget(m_text);
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &QWidget::hide);
    connect(close, &QToolButton::clicked, this, &QWidget::hide);
}

void BalloonTip::ShowAt(const QPoint& globalTopLeft, const QString& title, const QString& text, int ms) {
    m_title->setText(title);
    m_text->setText(text);
    adjustSize();
    move(globalTopLeft);
    show();
    raise();
    m_timer->start(ms);
}

QString BalloonTip::Title() const { return m_title->text(); }
QString BalloonTip::Text() const { return m_text->text(); }

// ---- the connections' workers ----

struct CMainFrame::ConnectionSlot {
    Ref<KestrevaneProxy> proxy;
    std::unique_ptr<RemoteWorker> worker;
    bool logonRunning = false;
    bool interactiveWanted = false;  // asked for while another logon ran
    bool backgroundQueued = false;   // a background logon or keep-alive under way
    bool hadSession = false;         // logged on since the user last closed it
    bool sessionEnded = false;       // ... and the server no longer knows the session
    bool askedAgain = false;         // the one logon dialog after that was shown
    QString status;                  // the status line last written to the log
};

CMainFrame::ConnectionSlot* CMainFrame::SlotOf(const Ref<KestrevaneProxy>& proxy) {
    if (!proxy) return nullptr;
    std::unique_ptr<ConnectionSlot>& slot = m_slots[proxy.Get()];
    if (!slot) {
        slot = std::make_unique<ConnectionSlot>();
        slot->proxy = proxy;
        slot->worker = std::make_unique<RemoteWorker>(this);
    }
    return slot.get();
}

const CMainFrame::ConnectionSlot* CMainFrame::FindSlot(const Ref<KestrevaneProxy>& proxy) const {
    auto it = m_slots.find(proxy.Get());
    return it == m_slots.end() ? nullptr : it->second.get();
}

bool CMainFrame::IsConnectionBusy(Ref<KestrevaneProxy> proxy) const {
    const ConnectionSlot* slot = FindSlot(proxy);
    return slot && (slot->logonRunning || slot->worker->Pending() > 0);
}

void CMainFrame::PostToConnection(const Ref<KestrevaneProxy>& proxy, RemoteWorker::Job job) {
    if (ConnectionSlot* slot = SlotOf(proxy)) slot->worker->Post(std::move(job));
}

void CMainFrame::RetireConnection(const Ref<KestrevaneProxy>& proxy) {
    auto it = m_slots.find(proxy.Get());
    std::unique_ptr<RemoteWorker> worker;
    if (it != m_slots.end()) {
        worker = std::move(it->second->worker);
        m_slots.erase(it);
    }
    if (!proxy->IsLoggedOn()) return;
    if (!worker) worker = std::make_unique<RemoteWorker>(this);
    RemoteWorker* kept = worker.get();
    m_retired.push_back(std::move(worker));
    // The worker goes once its logoff is done (its completion runs here).
    kept->Post([this, proxy, kept]() -> RemoteWorker::Completion {
        proxy->Logoff();
        return [this, kept] {
            for (auto it = m_retired.begin(); it != m_retired.end(); ++it) {
                if (it->get() != kept) continue;
                // Not from inside its own completion: a moment later.
                std::shared_ptr<RemoteWorker> done(std::move(*it));
                m_retired.erase(it);
                QTimer::singleShot(0, this, [done] {});
                return;
            }
        };
    });
}

void CMainFrame::StartLogon(Ref<KestrevaneProxy> proxy, bool interactive, const TString<wchar_t>& note) {
    ConnectionSlot* slot = SlotOf(proxy);
    if (!slot) return;
    if (slot->logonRunning) {
        if (interactive) slot->interactiveWanted = true;
        return;
    }
    slot->logonRunning = true;
    if (interactive) {
        // The last attempt's fault is old news while this one runs.
        m_statusTimer->stop();
    }
    if (QTreeWidgetItem* item = FindConnectionItem(proxy)) {
        SetItemImage(item, proxy->GetState());
        ShowConnectionStatus(item, proxy);
    }
    RemoteWorker* worker = slot->worker.get();
    proxy->StartLogon(
        proxy->GetConnection()->GetUsername(), TString<wchar_t>(), !interactive,
        [worker](KestrevaneProxy::LogonJob job) { worker->Post(std::move(job)); },
        [this, proxy, interactive](ConnectionStates state) { OnLogonDone(proxy, state, interactive); }, note);
}

void CMainFrame::OnLogonDone(Ref<KestrevaneProxy> proxy, ConnectionStates state, bool interactive) {
    auto it = m_slots.find(proxy.Get());
    if (it == m_slots.end()) return;
    ConnectionSlot* slot = it->second.get();
    slot->logonRunning = false;
    bool wanted = slot->interactiveWanted;
    slot->interactiveWanted = false;
    if (state == LoggedOn) {
        slot->hadSession = true;
        slot->sessionEnded = false;
        slot->askedAgain = false;
    }
    QTreeWidgetItem* item = FindConnectionItem(proxy);
    if (!item) return;
    SetItemImage(item, proxy->GetState());
    if (state == LoggedOn) {
        CreateViewPanel(item, proxy);
        // The user asked for this connection: its list is what comes next.
        ShowServices(item, interactive);
    }
    ShowConnectionStatus(item, proxy);
    UpdateCommandStates();
    if (wanted && state != LoggedOn) StartLogon(proxy, true);
}

void CMainFrame::OnBackgroundLogonDone(Ref<KestrevaneProxy> proxy, ConnectionStates state) {
    auto it = m_slots.find(proxy.Get());
    if (it == m_slots.end()) return;
    ConnectionSlot* slot = it->second.get();
    slot->backgroundQueued = false;
    if (state == LoggedOn) {
        slot->hadSession = true;
        slot->sessionEnded = false;
        slot->askedAgain = false;
        OnConnectionUp(proxy);
        return;
    }
    if (state == LogonRequired && slot->hadSession) {
        // The server no longer knows the session (it restarted) and this
        // connection logs on with a password: the user is asked once.
        slot->sessionEnded = true;
        if (!slot->askedAgain && !slot->logonRunning) {
            slot->askedAgain = true;
            StartLogon(proxy, true,
                       FormatResourceString(IDS_SESSION_ENDED, proxy->GetServerAddress().GetString()));
        }
    }
    OnRefreshConnectionImage(proxy);
}

// ---- construction ----

CMainFrame::CMainFrame(bool startThread) : QMainWindow(nullptr), CWindowEx(this, false) {
    setObjectName("MainFrame");
    setWindowTitle(ToQString(LoadResourceString(IDS_MAINFRAME)));
    setWindowIcon(AppIcon("IDI_COMPANY"));
    CreateActions();
    CreateMenus();
    CreateToolBars();

    // The connection pane: a title bar with a close button over the tree.
    auto* splitter = new PaneSplitter(this);
    // Once the splitter has shared its new width out.
    splitter->onResized = [this] { FitConnectionPane(); };
    m_splitter = splitter;
    m_splitter->setObjectName("Splitter");
    m_splitter->setHandleWidth(5);
    m_pane = new QWidget(m_splitter);
    m_pane->setObjectName("ConnectionPane");
    auto* header = new QWidget(m_pane);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(4, 2, 2, 2);
    headerLayout->addWidget(new QLabel(QString(), header), 1);
    auto* close = new QToolButton(header);
    close->setObjectName(QString::number(ID_PANE_CLOSE));
    close->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    close->setAutoRaise(true);
    // An icon alone says nothing to a screen reader: the button's name and
    // tip say what it closes (View > Server List shows it again).
    close->setAccessibleName("Close Server List");
    close->setToolTip("Hides the list of server connections (View > Server List shows it again)");
    headerLayout->addWidget(close);
    connect(close, &QToolButton::clicked, this, [this] { OnCommand(ID_PANE_CLOSE); });
    m_tree = new CConnectionsTree(m_pane);
    m_tree->setObjectName("ConnectionTree");
    m_tree->setAccessibleName("Connections");
    m_tree->setHeaderHidden(true);
    m_tree->contextMenuHandler = [this](QTreeWidgetItem* item) { return OnConnectionContextMenu(item); };
    m_tree->connectionGoneHandler = [this](Ref<KestrevaneProxy> proxy) { RetireConnection(proxy); };
    auto* paneLayout = new QVBoxLayout(m_pane);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    paneLayout->setSpacing(0);
    paneLayout->addWidget(header);
    paneLayout->addWidget(m_tree, 1);
    m_rightPane = new QWidget(m_splitter);
    m_rightPane->setObjectName("RightPane");
    auto* rightLayout = new QVBoxLayout(m_rightPane);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    m_splitter->addWidget(m_pane);
    m_splitter->addWidget(m_rightPane);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({m_paneWidth, 580});
    // The width the user drags the pane to is its width from then on.
    connect(m_splitter, &QSplitter::splitterMoved, this, [this](int position, int) { m_paneWidth = position; });
    setCentralWidget(m_splitter);
    connect(m_tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { OnSelectionChanged(current); });
    // A click on the connection already selected asks again what choosing
    // it asks (its certificate, its password), as Restore Connection does:
    // the user who said no the first time has no other click to change it.
    m_tree->viewport()->installEventFilter(this);
    connect(m_tree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
        bool again = item && item == m_pressOnSelected;
        m_pressOnSelected = nullptr;
        if (Ref<KestrevaneProxy> proxy = again ? ProxyOf(item) : Ref<KestrevaneProxy>()) AskWhatTheConnectionLacks(proxy);
    });

    m_status = new CElidedLabel(statusBar());
    m_status->setObjectName("StatusText");
    // A line of text whole, also while it is empty (the bar's height is
    // taken from its contents).
    m_status->setMinimumHeight(m_status->fontMetrics().height() + 2);
    statusBar()->setObjectName(QString::number(ID_VIEW_STATUS_BAR));
    statusBar()->addWidget(m_status, 1);
    m_statusTimer = new QTimer(this);
    m_statusTimer->setSingleShot(true);
    connect(m_statusTimer, &QTimer::timeout, this, [this] {
        if (!ShowWebStatus()) m_status->SetText(QString());
    });
    m_balloon = new BalloonTip(this);
    m_balloon->hide();

    m_updateTimer = new QTimer(this);
    connect(m_updateTimer, &QTimer::timeout, this, [this] { UpdateCommandStates(); });
    m_updateTimer->start(250);
    m_connectionTimer = new QTimer(this);
    connect(m_connectionTimer, &QTimer::timeout, this, [this] {
        RefreshConnections();
        RunReconnectPass(++m_connectionTicks);
    });

    // Sized from the screen, so the list's columns have their room.
    if (QScreen* screen = QApplication::primaryScreen()) setGeometry(MainFrameGeometry(screen->availableGeometry()));
    g_mainFrame = this;
    RebuildConnections();
    UpdateCommandStates();
    if (startThread) {
        m_thread = std::thread([this] { FrameThreadMain(); });
        // The first pass a second after the start, as the frame thread's was.
        m_connectionTimer->start(1000);
    }
}

CMainFrame::~CMainFrame() {
    StopFrameThread();
    m_connectionTimer->stop();
    if (!m_destroyed) {
        m_destroyed = true;
        m_activePanel = Ref<ViewPanelPtr>();
    }
    // The items (and their panels and proxies) go while the tree still works;
    // each logged-on connection's worker logs it off.
    m_tree->clear();
    m_slots.clear();
    // The window is gone: the logoffs are given a few seconds, all together.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLogoffAtExitMs);
    for (std::unique_ptr<RemoteWorker>& worker : m_retired) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        if (!worker->WaitIdle(std::max(left, 0))) break;
    }
    m_retired.clear();
    if (g_mainFrame == this) g_mainFrame = nullptr;
}

CMainFrame* CMainFrame::Get() { return g_mainFrame; }

void CMainFrame::CreateActions() {
    m_commands.Create(this, CommandHome::Frame, [this](unsigned id) { OnCommand(id); });
    for (auto& [id, action] : m_commands.Actions()) {
        QString tip = ToQString(CommandToolTip(id));
        action->setToolTip(tip);
        action->setStatusTip(tip);
    }
    for (unsigned id : {ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR, ID_VIEW_SERVERLIST}) {
        m_commands.Action(id)->setCheckable(true);
        m_commands.Action(id)->setChecked(true);
    }
}

QAction* CMainFrame::Action(unsigned id) const { return m_commands.Action(id); }

void CMainFrame::CreateMenus() {
    auto add = [this](QMenu* menu, std::initializer_list<unsigned> ids) {
        for (unsigned id : ids) {
            if (id == 0)
                menu->addSeparator();
            else
                menu->addAction(Action(id));
        }
    };
    add(menuBar()->addMenu("&File"), {ID_PREFERENCES, 0, ID_APP_EXIT});
    add(menuBar()->addMenu("&Connections"), {ID_CONNECTION_OPEN, ID_CONNECTION_RESTORE, ID_CONNECTION_CLOSE, 0,
                                             ID_CONNECTION_EDIT, ID_CONNECTION_DELETE, 0, ID_CONNECTION_EXPORT});
    add(menuBar()->addMenu("C&omputer"), {ID_SESSION0_DESKTOP, 0, ID_COMPUTER_WAKE, ID_COMPUTER_SLEEP,
                                          ID_COMPUTER_RESTART, ID_COMPUTER_SHUTDOWN});
    add(menuBar()->addMenu("&View"), {ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR, 0, ID_VIEW_SERVERLIST});
    add(menuBar()->addMenu("&Help"), {ID_HELP_DOCUMENTATION, ID_HELP_FORUMS, ID_HELP_HOWTOS, 0, ID_HELP_FEATURE,
                                      ID_HELP_SUPPORT, ID_HELP_BUG, 0, ID_HELP_UPDATES, 0, ID_APP_ABOUT});
    for (QAction* menu : menuBar()->actions()) {
        menu->menu()->setObjectName(menu->text().remove('&'));
        m_ownMenus.push_back(menu->menu());
    }
}

void CMainFrame::CreateToolBars() {
    auto bar = [this](const char* name, std::initializer_list<unsigned> ids) {
        auto* toolBar = addToolBar(QString::fromUtf8(name));
        toolBar->setObjectName(QString::fromUtf8(name));
        toolBar->setIconSize(QSize(16, 16));
        toolBar->setMovable(false);
        for (unsigned id : ids) {
            // A command without its icon has no button.
            if (!Action(id)->icon().isNull()) toolBar->addAction(Action(id));
        }
        return toolBar;
    };
    m_newsBar = bar("NewsToolBar", {ID_NEWS_MENU});
    addToolBarBreak();
    m_connectionBar = bar("ConnectionToolBar", {ID_CONNECTION_OPEN, ID_CONNECTION_RESTORE, ID_CONNECTION_CLOSE,
                                                ID_CONNECTION_EDIT, ID_CONNECTION_DELETE, ID_CONNECTION_EXPORT});
    m_computerBar = bar("ComputerToolBar", {ID_SESSION0_DESKTOP, ID_COMPUTER_WAKE, ID_COMPUTER_SLEEP,
                                            ID_COMPUTER_RESTART, ID_COMPUTER_SHUTDOWN});
}

// ---- menu merging ----

namespace {

QString Plain(const QString& text) {
    QString t = text;
    return t.remove('&');
}

}  // namespace

// The menus are built once and never made again: a screen reader knows each
// command by the menu that first showed it, and a command whose menu was
// deleted has no name any more. A panel's menus join the bar as copies kept
// for the panel's life, taken out again when the panel goes.
void CMainFrame::MergeInto(QWidget* destination, QMenu* source, bool topLevel) {
    // Below the top level the merged items follow a separator.
    if (!topLevel && !destination->actions().isEmpty() && !source->actions().isEmpty()) {
        auto* separator = new QAction(destination);
        separator->setSeparator(true);
        Append(destination, separator, nullptr, true);
    }
    for (QAction* item : source->actions()) {
        QMenu* sub = item->menu();
        if (!sub) {
            Append(destination, item, nullptr, false);
            continue;
        }
        if (topLevel) {
            QMenu* existing = nullptr;
            for (QAction* d : destination->actions())
                if (d->menu() && Plain(d->text()) == Plain(item->text())) existing = d->menu();
            if (existing) {
                MergeInto(existing, sub, false);
                continue;
            }
        }
        QAction* before = nullptr;
        if (topLevel) {
            for (QAction* d : destination->actions()) {
                QString t = Plain(d->text());
                if (t == "Window" || t == "?" || t == "Help") {
                    before = d;
                    break;
                }
            }
        }
        // The copy made at the first merge (its parent the menu it joins),
        // filled again with what the panel's menu holds now.
        QPointer<QMenu>& copy = m_menuCopies[sub];
        if (!copy) {
            copy = new QMenu(item->text(), destination);
            copy->setObjectName(Plain(item->text()));
            // The copy goes with the panel's menu.
            QMenu* made = copy.data();
            connect(sub, &QObject::destroyed, made, [this, sub, made] {
                m_menuCopies.erase(sub);
                made->deleteLater();
            });
        }
        copy->clear();
        MergeInto(copy, sub, false);
        Append(destination, copy->menuAction(), before, false);
    }
}

void CMainFrame::Append(QWidget* destination, QAction* action, QAction* before, bool ours) {
    destination->insertAction(before, action);
    // What joins the bar or the frame's own menus is taken out again by
    // ResetMenu; within a copy the items stay until the next merge fills
    // it again.
    bool frameMenu = destination == menuBar() ||
                     std::find(m_ownMenus.begin(), m_ownMenus.end(), destination) != m_ownMenus.end();
    if (frameMenu) m_merged.push_back({destination, action, ours});
}

bool CMainFrame::MergeMenu(QMenu* menu) {
    if (!menu) return false;
    MergeInto(menuBar(), menu, true);
    return true;
}

void CMainFrame::ResetMenu() {
    // What the merges added is taken out, last first; the frame's own
    // menus and their items stay as they are.
    for (auto it = m_merged.rbegin(); it != m_merged.rend(); ++it) {
        if (it->destination && it->action) it->destination->removeAction(it->action);
        if (it->ours && it->action) delete it->action.data();
    }
    m_merged.clear();
}

bool CMainFrame::RemoveBand(const QString& name) {
    bool removed = false;
    for (QToolBar* bar : findChildren<QToolBar*>(name, Qt::FindDirectChildrenOnly)) {
        if (bar == m_newsBar || bar == m_connectionBar || bar == m_computerBar) continue;
        removeToolBar(bar);
        // A band removed stays a child until it is deleted, a moment later:
        // it loses its name, so a panel shown and left again meanwhile
        // removes its new band, not this one again.
        bar->setObjectName(QString());
        bar->deleteLater();
        removed = true;
    }
    return removed;
}

// ---- the tree ----

QTreeWidgetItem* CMainFrame::RootItem() const { return m_tree->topLevelItem(0); }

Ref<KestrevaneProxy> CMainFrame::ProxyOf(QTreeWidgetItem* item) const {
    if (!item) return Ref<KestrevaneProxy>();
    return Ref<KestrevaneProxy>::CastFrom(m_tree->GetItemObject(item));
}

QTreeWidgetItem* CMainFrame::FindConnectionItem(Ref<KestrevaneProxy> proxy) const {
    QTreeWidgetItem* root = RootItem();
    if (!root || !proxy) return nullptr;
    for (int i = 0; i < root->childCount(); ++i)
        if (ProxyOf(root->child(i)).Get() == proxy.Get()) return root->child(i);
    return nullptr;
}

QString CMainFrame::StateIcon(ConnectionStates state) {
    switch (state) {
    case Connecting:
        return "IDI_YELLOW_BULLET";
    case Connected:
    case LogonRequired:
        return "IDI_ORANGE_BULLET";
    case Unauthorised:
    case Failed:
        return "IDI_RED_BULLET";
    case LoggedOn:
        return "IDI_GREEN_BULLET";
    default:
        return "IDI_GRAY_BULLET";
    }
}

namespace {
// The connection item keeps the time its server stopped answering.
constexpr int kUnreachableSinceRole = Qt::UserRole + 41;
}  // namespace

void CMainFrame::NoteWhetherItAnswers(QTreeWidgetItem* item, const Ref<KestrevaneProxy>& proxy) {
    ConnectionStates state = proxy->GetState();
    std::optional<std::chrono::system_clock::time_point> overdue = proxy->NotAnsweringSince();
    // A refused certificate is the server answering, not a lost server.
    bool lost = overdue || (state == Failed && !TrustedCertificates::IsRefusedCertificate(proxy->GetLastError()));
    QVariant since = item->data(0, kUnreachableSinceRole);
    if (lost && !since.isValid()) {
        QDateTime at = overdue ? QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                    overdue->time_since_epoch())
                                                                    .count())
                               : QDateTime::currentDateTime();
        item->setData(0, kUnreachableSinceRole, at);
    } else if (!lost && since.isValid() && state != Connecting) {
        // Answered, unless a logon in the background that tries the server
        // again is still under way (it may be logged on before it has heard
        // from the server).
        const ConnectionSlot* slot = FindSlot(proxy);
        if (!slot || !slot->backgroundQueued) item->setData(0, kUnreachableSinceRole, QVariant());
    }
}

ConnectionStates CMainFrame::ShownState(QTreeWidgetItem* item, ConnectionStates state) const {
    // A logon under way is shown as connecting, whatever the state before it.
    const ConnectionSlot* slot = FindSlot(ProxyOf(item));
    if (slot && slot->logonRunning && state != LoggedOn) return Connecting;
    // Red until the server answers again, also while it is tried again.
    if (item->data(0, kUnreachableSinceRole).isValid()) return Failed;
    return state;
}

void CMainFrame::SetItemImage(QTreeWidgetItem* item, ConnectionStates state) {
    if (Ref<KestrevaneProxy> proxy = ProxyOf(item)) NoteWhetherItAnswers(item, proxy);
    state = ShownState(item, state);
    int index = m_tree->GetIconIndex(StateIcon(state));
    if (item->data(0, Qt::UserRole + 1).toInt() == static_cast<int>(state) && !item->icon(0).isNull()) return;
    item->setIcon(0, m_tree->IconAt(index));
    item->setData(0, Qt::UserRole + 1, static_cast<int>(state));
}

void CMainFrame::RebuildConnections() {
    m_tree->clear();
    CTreeItem* root = m_tree->InsertItem(ToQString(LoadResourceString(IDS_CONNECTIONS)), "IDI_CLOUDS", "IDI_CLOUDS");
    Ref<ServerConnections> list = Config::Get()->GetConnections();
    if (list) {
        for (uint32_t i = 0; i < list->GetCount(); ++i) AddOrUpdateConnectionItem(nullptr, *list->ItemAt(i));
    }
    root->setExpanded(true);
    m_tree->setCurrentItem(root);
}

Ref<KestrevaneProxy> CMainFrame::AddOrUpdateConnectionItem(QTreeWidgetItem* item, Ref<ServerConnection> connection) {
    if (item) {
        item->setText(0, ToQString(connection->Name));
    } else {
        item = m_tree->InsertItem(ToQString(connection->Name), QString(), QString(), RootItem());
        SetItemImage(item, Disconnected);
    }
    RootItem()->setExpanded(true);
    m_tree->scrollToItem(item);
    Ref<KestrevaneProxy> proxy = new KestrevaneProxy(connection);
    m_tree->SetItemObject(item, proxy);
    return proxy;
}

void CMainFrame::CreateViewPanel(QTreeWidgetItem* item, Ref<KestrevaneProxy> proxy) {
    if (!item || !proxy) return;
    Ref<ObjArray<Ref<Module>>> modules = CreateViewModules();
    for (uint32_t i = 0; i < modules->GetCount(); ++i) {
        Ref<Module> module = (*modules)[i];
        if (m_tree->FindChildItem(item, ToQString(module->Name))) continue;
        QString icon = ToQString(module->Icon);
        CTreeItem* child = m_tree->InsertItem(ToQString(module->Name), icon, icon, item);
        module->Panel->Get()->Create(m_rightPane, proxy, proxy->GetServerAddress());
        m_tree->SetItemObject(child, module->Panel);
        item->setExpanded(true);
        m_tree->scrollToItem(child);
        // Selected once the event that brought the connection up is over: a
        // selection change made inside another one (a click on the
        // connection that logged it on) would be undone by the rest of that
        // one, leaving the connection marked and no panel shown.
        if (i == 0 && proxy->GetServerAddress() == TString<wchar_t>(L"127.0.0.1")) {
            QString name = ToQString(module->Name);
            QTimer::singleShot(0, this, [this, proxy, name] {
                QTreeWidgetItem* connection = FindConnectionItem(proxy);
                if (QTreeWidgetItem* panel = connection ? m_tree->FindChildItem(connection, name) : nullptr)
                    m_tree->setCurrentItem(panel);
            });
        }
    }
}

void CMainFrame::OnConnectionUp(Ref<KestrevaneProxy> proxy) {
    QTreeWidgetItem* item = FindConnectionItem(proxy);
    if (!item) return;
    SetItemImage(item, proxy->GetState());
    CreateViewPanel(item, proxy);
    // A list left empty while the connection was down reads its services now.
    for (int i = 0; i < item->childCount(); ++i) {
        Ref<ViewPanelPtr> panel = Ref<ViewPanelPtr>::CastFrom(m_tree->GetItemObject(item->child(i)));
        if (panel && panel->Get()) panel->Get()->OnConnectionUp();
    }
    ShowServices(item, false);
    ShowConnectionStatus(item, proxy);
}

void CMainFrame::OnRefreshConnectionImage(Ref<KestrevaneProxy> proxy) {
    QTreeWidgetItem* item = FindConnectionItem(proxy);
    if (!item) return;
    SetItemImage(item, proxy->GetState());
    ShowConnectionStatus(item, proxy);
}

void CMainFrame::ShowServices(QTreeWidgetItem* item, bool always) {
    if (!item || item->childCount() == 0) return;
    QTreeWidgetItem* current = m_tree->currentItem();
    bool looking = current == item || (current && current->parent() == item);
    if (!always && !looking) return;
    Ref<KestrevaneProxy> proxy = ProxyOf(item);
    // Once the event that brought the connection up is over (see CreateViewPanel).
    QTimer::singleShot(0, this, [this, proxy] {
        QTreeWidgetItem* connection = FindConnectionItem(proxy);
        if (!connection || connection->childCount() == 0) return;
        QTreeWidgetItem* now = m_tree->currentItem();
        if (now && now->parent() == connection) return;  // one of its items is shown already
        m_tree->setCurrentItem(connection->child(0));
    });
}

QString CMainFrame::ConnectionStatus(Ref<KestrevaneProxy> proxy) {
    if (!proxy) return QString();
    QTreeWidgetItem* item = FindConnectionItem(proxy);
    if (item) NoteWhetherItAnswers(item, proxy);
    ConnectionFacts facts;
    facts.state = item ? ShownState(item, proxy->GetState()) : proxy->GetState();
    Ref<Net::NetError> error = proxy->GetLastError();
    facts.errorText = ConnectionErrorText(error);
    facts.notAnswering = proxy->NotAnsweringSince().has_value() || IsNoAnswer(error);
    facts.certificateRefused = TrustedCertificates::IsRefusedCertificate(error);
    Ref<ServerConnection> connection = proxy->GetConnection();
    facts.certificateChanged =
        facts.certificateRefused && !TrustedCertificates::Find(connection->Address, connection->Port).IsEmpty();
    if (const ConnectionSlot* slot = FindSlot(proxy)) {
        facts.logonRunning = slot->logonRunning;
        facts.sessionEnded = slot->sessionEnded;
    }
    if (item) facts.unreachableSince = FromQString(item->data(0, kUnreachableSinceRole).toDateTime().toString("HH:mm:ss"));
    return ToQString(ConnectionStatusText(facts));
}

void CMainFrame::ShowConnectionStatus(QTreeWidgetItem* item, Ref<KestrevaneProxy> proxy) {
    ConnectionStates state = proxy->GetState();
    QString text = ConnectionStatus(proxy);
    // A change of a connection's state is written to the log, with its reason.
    if (ConnectionSlot* slot = SlotOf(proxy)) {
        if (slot->status != text) {
            slot->status = text;
            if (!text.isEmpty() || state == LoggedOn)
                Debug::Print(L"Connection '%ls': %ls", proxy->GetConnection()->Name.GetString(),
                             text.isEmpty() ? L"logged on" : FromQString(text).GetString());
        }
    }
    // Said in the status bar while this connection or one of its items is
    // selected, unless a message of its own is shown there for a moment.
    QTreeWidgetItem* current = m_tree->currentItem();
    if (current != item && (!current || current->parent() != item)) return;
    if (m_statusTimer->isActive() || !WebStatusText().isEmpty()) return;
    if (m_status->text() != text) m_status->SetText(text);
}

void CMainFrame::RefreshConnections() {
    QTreeWidgetItem* root = RootItem();
    for (int i = 0; root && i < root->childCount(); ++i) {
        QTreeWidgetItem* item = root->child(i);
        Ref<KestrevaneProxy> proxy = ProxyOf(item);
        if (!proxy) continue;
        SetItemImage(item, proxy->GetState());
        ShowConnectionStatus(item, proxy);
    }
}

void CMainFrame::ShowPanel(QWidget* window) {
    if (window == m_shownPanel.data()) return;
    if (m_shownPanel) {
        m_rightPane->layout()->removeWidget(m_shownPanel);
        m_shownPanel->hide();
    }
    m_shownPanel = window;
    if (window) {
        if (window->parentWidget() != m_rightPane) window->setParent(m_rightPane);
        m_rightPane->layout()->addWidget(window);
        window->show();
    }
}

void CMainFrame::AskWhatTheConnectionLacks(const Ref<KestrevaneProxy>& proxy) {
    ConnectionStates state = proxy->GetState();
    // A server certificate that could not be verified is asked about as the
    // connection is chosen (the background logons never ask), whatever the
    // connection does at that moment: failed, or trying again in the
    // background (the last error stays the refusal until a call is
    // answered). The logon asked for waits behind that attempt on the
    // connection's worker and asks once. A connection that needs a password
    // asks for it.
    bool refusedCertificate = state != LoggedOn && TrustedCertificates::IsRefusedCertificate(proxy->GetLastError());
    if (state == LogonRequired || refusedCertificate) StartLogon(proxy, true);
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    // Whether a press of the left button falls on the item already
    // selected: its click then chooses it again (see the tree's itemClicked).
    if (m_tree && watched == m_tree->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto* press = static_cast<QMouseEvent*>(event);
        QTreeWidgetItem* item = m_tree->itemAt(press->position().toPoint());
        m_pressOnSelected = press->button() == Qt::LeftButton && item && item == m_tree->currentItem() ? item : nullptr;
    }
    return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::OnSelectionChanged(QTreeWidgetItem* current) {
    m_statusTimer->stop();
    if (!ShowWebStatus()) m_status->SetText(QString());
    Ref<KestrevaneProxy> proxy = ProxyOf(current);
    if (proxy) AskWhatTheConnectionLacks(proxy);
    QTreeWidgetItem* connection = proxy ? current : current ? current->parent() : nullptr;
    if (Ref<KestrevaneProxy> owner = ProxyOf(connection)) ShowConnectionStatus(connection, owner);
    if (m_activePanel && m_activePanel->Get()) m_activePanel->Get()->Deactivate();
    Ref<ViewPanelPtr> panel;
    if (current) panel = Ref<ViewPanelPtr>::CastFrom(m_tree->GetItemObject(current));
    if (panel && panel->Get()) {
        m_activePanel = panel;
        ShowPanel(panel->Get()->Activate());
    } else {
        ShowPanel(nullptr);
    }
    UpdateCommandStates();
}

QTreeWidgetItem* CMainFrame::TargetItem() const {
    if (QTreeWidgetItem* context = m_tree->GetContextItem()) return context;
    return m_tree->currentItem();
}

void CMainFrame::UpdateCommandStates() {
    Ref<KestrevaneProxy> proxy = ProxyOf(TargetItem());
    bool loggedOn = true, local = true;
    if (proxy) {
        loggedOn = proxy->IsLoggedOn();
        local = proxy->GetServerAddress() == TString<wchar_t>(L"127.0.0.1");
    }
    CommandStates s = ComputeCommandStates(bool(proxy), loggedOn, local);
    Action(ID_CONNECTION_RESTORE)->setEnabled(s.restore);
    Action(ID_CONNECTION_CLOSE)->setEnabled(s.close);
    Action(ID_CONNECTION_EDIT)->setEnabled(s.edit);
    Action(ID_CONNECTION_DELETE)->setEnabled(s.remove);
    Action(ID_COMPUTER_WAKE)->setEnabled(s.wake);
    Action(ID_COMPUTER_SLEEP)->setEnabled(s.sleep);
    Action(ID_COMPUTER_RESTART)->setEnabled(s.restart);
    Action(ID_COMPUTER_SHUTDOWN)->setEnabled(s.shutdown);
    Action(ID_SESSION0_DESKTOP)->setEnabled(s.session0);
}

int CMainFrame::OnConnectionContextMenu(QTreeWidgetItem* item) {
    Ref<KestrevaneProxy> proxy = ProxyOf(item);
    if (proxy) {
        CMenuEx menu;
        QMenu* popup = menu.CreatePopupMenu();
        popup->setObjectName("ConnectionMenu");
        ConnectionStates state = proxy->GetState();
        if (state == Connecting || state == LoggedOn) {
            menu.AppendItem(ID_CONNECTION_CLOSE, "&Close Connection");
        } else if (state != Connected) {
            QAction* restore = menu.AppendItem(ID_CONNECTION_RESTORE, "&Restore Connection");
            QFont bold = restore->font();
            bold.setBold(true);
            restore->setFont(bold);
            popup->setDefaultAction(restore);
        }
        if (!popup->actions().isEmpty()) menu.AppendSeparator();
        menu.AppendItem(ID_CONNECTION_EDIT, "&Edit Settings");
        UpdateCommandStates();
        unsigned chosen = menu.TrackPopupMenu(QCursor::pos());
        if (chosen) OnCommand(chosen);
        return 0;
    }
    Ref<ViewPanelPtr> panel = Ref<ViewPanelPtr>::CastFrom(m_tree->GetItemObject(item));
    if (panel && panel->Get()) return panel->Get()->OnTreeContextMenu(item) ? 0 : 1;
    return 1;
}

// ---- commands ----

void CMainFrame::OnCommand(unsigned id) {
    // A disabled command does nothing, whichever way it came.
    if (QAction* action = Action(id)) {
        UpdateCommandStates();
        if (!action->isEnabled()) return;
    }
    QTreeWidgetItem* target = TargetItem();
    switch (id) {
    case ID_CONNECTION_OPEN:
        return OnOpenConnection();
    case ID_CONNECTION_RESTORE:
        return OnRestoreConnection(target);
    case ID_CONNECTION_CLOSE:
        return OnCloseConnection(target);
    case ID_CONNECTION_EDIT:
        return OnEditConnection(target);
    case ID_CONNECTION_DELETE:
        return OnDeleteConnection(target);
    case ID_CONNECTION_EXPORT:
        return OnExportConnections();
    case ID_COMPUTER_WAKE:
    case ID_COMPUTER_SLEEP:
    case ID_COMPUTER_RESTART:
    case ID_COMPUTER_SHUTDOWN:
        return OnPowerCommand(id, target);
    case ID_SESSION0_DESKTOP:
        // The services here have no desktop of their own to switch to.
        return;
    case ID_NEWS_MENU:
        return OnNewsMenu();
    case ID_PREFERENCES:
        return ShowPreferences(this, Config::Get());
    case ID_HELP_FORUMS:
        return OpenHelpPage(L"/forum/sprocklet");
    case ID_HELP_DOCUMENTATION:
        return OpenHelpPage(L"/docs/index.php/Sprocklet");
    case ID_HELP_HOWTOS:
        return OpenHelpPage(L"/forum/sprocklet/howto");
    case ID_HELP_FEATURE:
    case ID_HELP_BUG:
        return OpenHelpPage(L"/issues/");
    case ID_HELP_SUPPORT:
        return OpenHelpPage(L"/contact/?product=Sprocklet&attn=support");
    case ID_HELP_UPDATES:
        return OnCheckForUpdates();
    case ID_APP_ABOUT:
        return CAboutDlg::Show(this);
    case ID_APP_EXIT:
        QTimer::singleShot(0, this, [this] { close(); });
        return;
    case ID_VIEW_TOOLBAR:
        m_toolbarVisible = !m_toolbarVisible;
        m_newsBar->setVisible(m_toolbarVisible);
        Action(ID_VIEW_TOOLBAR)->setChecked(m_toolbarVisible);
        return;
    case ID_VIEW_STATUS_BAR: {
        bool show = !statusBar()->isVisible();
        statusBar()->setVisible(show);
        Action(ID_VIEW_STATUS_BAR)->setChecked(show);
        return;
    }
    case ID_VIEW_SERVERLIST: {
        bool show = !m_pane->isVisible();
        m_pane->setVisible(show);
        Action(ID_VIEW_SERVERLIST)->setChecked(show);
        return;
    }
    case ID_PANE_CLOSE:
        m_pane->setVisible(false);
        Action(ID_VIEW_SERVERLIST)->setChecked(false);
        return;
    default:
        if (m_activePanel && m_activePanel->Get()) m_activePanel->Get()->ProcessCommand(id);
        return;
    }
}

void CMainFrame::OpenHelpPage(const wchar_t* path) { OpenWebAddress(GetWebSiteUrl() + path); }

void CMainFrame::OnOpenConnection() {
    Ref<ServerConnection> connection = CConnectionDlg::ShowNew(this);
    if (!connection) return;
    AddOrUpdateConnectionItem(nullptr, connection);
    Ref<Config> config = Config::Get();
    config->GetConnections()->Add(connection);
    SaveSettings(config);
}

void CMainFrame::OnRestoreConnection(QTreeWidgetItem* item) {
    Ref<KestrevaneProxy> proxy = ProxyOf(item);
    if (!proxy) return;
    // A logon under way (in the background) ends first; this one follows it.
    StartLogon(proxy, true);
}

void CMainFrame::OnCloseConnection(QTreeWidgetItem* item) {
    Ref<KestrevaneProxy> proxy = ProxyOf(item);
    if (!proxy) return;
    if (MessageBoxId(IDS_CONFIRM_DISCONNECT, IDS_CONFIRM, MB_YESNO | MB_ICONQUESTION) == IDNO) return;
    if (ConnectionSlot* slot = SlotOf(proxy)) {
        slot->hadSession = false;
        slot->sessionEnded = false;
    }
    m_tree->DeleteChildItems(item, false);
    PostToConnection(proxy, [this, proxy]() -> RemoteWorker::Completion {
        proxy->Logoff();
        return [this, proxy] { OnRefreshConnectionImage(proxy); };
    });
}

void CMainFrame::OnEditConnection(QTreeWidgetItem* item) {
    Ref<KestrevaneProxy> old = ProxyOf(item);
    if (!old) return;
    Ref<ServerConnection> oldConnection = old->GetConnection();
    // The fault of the settings being edited is no news for the attempt
    // that follows them.
    m_statusTimer->stop();
    if (!ShowWebStatus()) m_status->SetText(QString());
    Ref<ServerConnection> edited = CConnectionDlg::Show(this, oldConnection);
    if (!edited) return;
    // The record is found by identity: two connections may share a name.
    Ref<Config> config = Config::Get();
    Ref<ServerConnections> list = config->GetConnections();
    for (uint32_t i = 0; i < list->GetCount(); ++i) {
        if (list->ItemAt(i)->Get() == oldConnection.Get()) {
            list->SetAt(i, edited);
            break;
        }
    }
    item = FindConnectionItem(old);
    if (item) {
        m_tree->DeleteChildItems(item, false);
        // The old connection logs off on its own worker; the new one starts.
        RetireConnection(old);
        Ref<KestrevaneProxy> proxy = AddOrUpdateConnectionItem(item, edited);
        StartLogon(proxy, true);
    } else {
        RetireConnection(old);
    }
    SaveSettings(config);
}

void CMainFrame::OnDeleteConnection(QTreeWidgetItem* item) {
    Ref<KestrevaneProxy> proxy = ProxyOf(item);
    if (!proxy) return;
    Ref<ServerConnection> named = proxy->GetConnection();
    if (MessageBox(DeleteConnectionQuestion(named->Name, named->Address, named->Port), LoadResourceString(IDS_CONFIRM),
                   MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    Ref<Config> config = Config::Get();
    Ref<ServerConnections> list = config->GetConnections();
    Ref<ObjArray<Ref<ServerConnection>>> items = list->GetItems();
    for (uint32_t i = 0; i < items->GetCount(); ++i) {
        if ((*items)[i].Get() == proxy->GetConnection().Get()) {
            items->RemoveAt(i);
            break;
        }
    }
    SaveSettings(config);
    // The certificate trusted for its server goes with the last connection to it.
    Ref<ServerConnection> gone = proxy->GetConnection();
    bool shared = false;
    for (uint32_t i = 0; i < items->GetCount(); ++i)
        shared = shared || ((*items)[i]->Port == gone->Port &&
                            (*items)[i]->Address.Trim().CompareNoCase(gone->Address.Trim().GetString()) == 0);
    if (!shared) TrustedCertificates::Forget(gone->Address, gone->Port);
    // Deleting the item hands the connection to its worker, which logs it off.
    item = FindConnectionItem(proxy);
    if (item) m_tree->DeleteChildItems(item, true);
}

void CMainFrame::OnExportConnections() {
    Ref<FileSystem::Path> documents = GetDocumentsFolder();
    QString folder = documents ? ToQString(documents->ToString()) : QString();
    if (!folder.isEmpty() && !folder.endsWith('/')) folder += '/';
    QString defaultPath = folder + ToQString(LoadResourceString(IDS_CONNECTIONS)) + ".xml";
    QString filter = ToQString(LoadResourceString(IDS_XML_FILE)) + " (*.xml)";
    QString chosen;
    if (!GetFileChooser().ChooseSaveFile(this, defaultPath, filter, "xml", &chosen)) return;
    Ref<ServerConnections> list = Config::Get()->GetConnections();
    TString<wchar_t> path = FromQString(chosen);
    if (!SettingsFiles::SaveDocument(path, list.Get()))
        Debug::Print(L"The connection list could not be written to '%ls'", path.GetString());
}

void CMainFrame::OnPowerCommand(unsigned id, QTreeWidgetItem* item) {
    Ref<KestrevaneProxy> proxy = ProxyOf(item);
    if (!proxy) return;
    if (id == ID_COMPUTER_WAKE) {
        auto mac = std::make_shared<std::array<unsigned char, 6>>();
        if (!PrepareWake(proxy, mac->data())) return;
        PostToConnection(proxy, [proxy, mac]() -> RemoteWorker::Completion {
            TString<wchar_t> error = SendWake(proxy, mac->data());
            if (error.IsEmpty()) return nullptr;
            return [error] { ShowWakeError(error); };
        });
        return;
    }
    PowerCommand command = id == ID_COMPUTER_SLEEP     ? PowerCommand::Sleep
                           : id == ID_COMPUTER_RESTART ? PowerCommand::Restart
                                                       : PowerCommand::Shutdown;
    if (!ConfirmPowerCommand(command)) return;
    // The computer goes: its items go now, the server is told on the worker.
    if (ConnectionSlot* slot = SlotOf(proxy)) {
        slot->hadSession = false;
        slot->sessionEnded = false;
    }
    m_tree->DeleteChildItems(item, false);
    PostToConnection(proxy, [this, proxy, command]() -> RemoteWorker::Completion {
        RunPowerCommand(proxy, command);
        return [this, proxy] { OnRefreshConnectionImage(proxy); };
    });
}

// ---- status bar and news ----

void CMainFrame::SetStatusText(const QString& text) {
    m_statusTimer->stop();
    m_status->SetText(text);
    m_statusTimer->start(kStatusMs);
}

QString CMainFrame::StatusText() const { return m_status->text(); }

void CMainFrame::OnNewsBalloon() {
    MutexLock lock(m_news.GetLock());
    NewsBalloon balloon = m_news.GetBalloon();
    if (!balloon.show) return;
    QWidget* button = m_newsBar->widgetForAction(Action(ID_NEWS_MENU));
    QWidget* anchor = button ? button : m_newsBar;
    QPoint at = anchor->mapToGlobal(QPoint(0, anchor->height()));
    m_balloon->ShowAt(at, ToQString(balloon.title), ToQString(balloon.text), kBalloonMs);
}

void CMainFrame::OnNewsMenu() {
    Ref<RssFeed> feed = m_news.GetFeed();
    // Without a feed the menu opens once the download is done.
    if (!feed || feed->GetChannelCount() == 0) return StartNewsDownload(true);
    OpenNewsMenu();
}

void CMainFrame::OpenNewsMenu() {
    Ref<RssFeed> feed = m_news.GetFeed();
    if (!feed || feed->GetChannelCount() == 0) {
        MessageBoxId(IDS_NEWS_ERROR, IDS_NEWS_UPDATE, MB_ICONINFORMATION);
        return;
    }
    // The item ids are the channel's indexes as the menu showed them.
    MutexLock lock(m_news.GetLock());
    std::vector<NewsMenuEntry> entries = m_news.BuildMenu();
    if (entries.empty()) return;
    CMenuEx menu;
    QMenu* popup = menu.CreatePopupMenu();
    popup->setObjectName("NewsMenu");
    for (const NewsMenuEntry& entry : entries) {
        if (entry.kind == NewsMenuEntry::Separator)
            menu.AppendSeparator();
        else
            menu.AppendItem(entry.id, ToQString(entry.text), entry.checked);
    }
    QWidget* button = m_newsBar->widgetForAction(Action(ID_NEWS_MENU));
    QWidget* anchor = button ? button : m_newsBar;
    unsigned chosen = menu.TrackPopupMenu(anchor->mapToGlobal(QPoint(0, anchor->height())));
    if (chosen == NewsHolder::kUpdateNow)
        StartNewsDownload(false);
    else if (chosen)
        m_news.Choose(chosen);
}

void CMainFrame::StartNewsDownload(bool openMenu) {
    if (openMenu) m_newsMenuWanted = true;
    if (!m_newsFetching) {
        m_newsFetching = true;
        if (!m_newsWorker) m_newsWorker = std::make_unique<RemoteWorker>(this);
        // The job uses nothing of the window: a window that goes drops its
        // completion and leaves the download to end by its time-out.
        m_newsWorker->Post([this]() -> RemoteWorker::Completion {
            NewsDownload download = NewsHolder::DownloadDefault();
            return [this, download] { OnNewsDownloaded(download); };
        });
    }
    ShowWebStatus();
}

void CMainFrame::OnNewsDownloaded(const NewsDownload& download) {
    bool menu = m_newsMenuWanted;
    m_newsFetching = false;
    m_newsMenuWanted = false;
    EndWebStatus(IDS_NEWS_FETCHING);
    bool signal = m_news.Apply(download);
    // The menu is still wanted while the window is shown (a window being
    // closed drops it).
    if (!menu || !isVisible()) return;
    if (signal) OnNewsBalloon();
    OpenNewsMenu();
}

void CMainFrame::OnCheckForUpdates() {
    if (!m_updateChecking) {
        m_updateChecking = true;
        TString<wchar_t> site = GetWebSiteUrl();
        AppVersion own = ReadOwnVersion();
        if (!m_updateWorker) m_updateWorker = std::make_unique<RemoteWorker>(this);
        m_updateWorker->Post([this, site, own]() -> RemoteWorker::Completion {
            WebPage page = FetchVersionPage(site, own);
            return [this, site, own, page] {
                m_updateChecking = false;
                EndWebStatus(IDS_UPDATE_CHECKING);
                if (isVisible()) ShowUpdateOutcome(site, own, page);
            };
        });
    }
    ShowWebStatus();
}

QString CMainFrame::WebStatusText() const {
    QStringList running;
    if (m_newsFetching) running << ToQString(LoadResourceString(IDS_NEWS_FETCHING));
    if (m_updateChecking) running << ToQString(LoadResourceString(IDS_UPDATE_CHECKING));
    return running.join(' ');
}

bool CMainFrame::ShowWebStatus() {
    QString text = WebStatusText();
    if (text.isEmpty()) return false;
    m_statusTimer->stop();
    m_status->SetText(text);
    return true;
}

void CMainFrame::EndWebStatus(unsigned textId) {
    if (ShowWebStatus()) return;
    // The connection's line comes back with the next refresh.
    if (m_status->text().contains(ToQString(LoadResourceString(textId)))) m_status->SetText(QString());
}

// ---- the frame thread ----

void CMainFrame::RunNewsTick() {
    if (m_newsCountdown == 0) {
        int32_t minutes = Config::Get()->GetNewsUpdateFreq();
        if (minutes > 0) {
            // The balloon is posted: a window that goes first drops it.
            if (m_news.FetchDefault())
                QMetaObject::invokeMethod(this, [this] { OnNewsBalloon(); }, Qt::QueuedConnection);
            m_newsCountdown = minutes * 60;
        }
    } else {
        --m_newsCountdown;
    }
}

void CMainFrame::RunReconnectPass(int every) {
    QTreeWidgetItem* root = RootItem();
    for (int i = 0; root && i < root->childCount(); ++i) {
        Ref<KestrevaneProxy> proxy = ProxyOf(root->child(i));
        ConnectionSlot* slot = SlotOf(proxy);
        if (!slot || slot->logonRunning || slot->backgroundQueued) continue;
        ConnectionStates state = proxy->GetState();
        // Due on the first tick and every sixth (the keep-alive: second)
        // after it, and on a test's 0.
        auto due = [every](int ticks) { return every == 0 || (every - 1) % ticks == 0; };
        if (state == LoggedOn) {
            slot->hadSession = true;
            if (!due(kKeepAliveTicks)) continue;
            // Whether the server is still there and still knows the session.
            slot->backgroundQueued = true;
            PostToConnection(proxy, [this, proxy]() -> RemoteWorker::Completion {
                proxy->KeepAlive();
                return [this, proxy] {
                    if (ConnectionSlot* slot = SlotOf(proxy)) slot->backgroundQueued = false;
                    OnRefreshConnectionImage(proxy);
                };
            });
            continue;
        }
        // A session the server no longer knows is logged on again at once; a
        // lost server is tried every second while it was in use (so what it
        // presents when it is back is known within a second), else every
        // sixth.
        bool retry = state == Unauthorised || (proxy->IsOffline() && (due(kPassTicks) || slot->hadSession));
        if (!retry) continue;
        slot->backgroundQueued = true;
        PostToConnection(proxy, [this, proxy]() -> RemoteWorker::Completion {
            {
                // A logon kept from before the server was lost makes no call:
                // the server answers a keep-alive too before the connection
                // counts as back.
                KestrevaneProxy::AnswerWait waiting(proxy.Get());
                if (proxy->EnsureLoggedOn(true)) proxy->KeepAlive();
            }
            ConnectionStates now = proxy->GetState();
            return [this, proxy, now] { OnBackgroundLogonDone(proxy, now); };
        });
    }
}

void CMainFrame::FrameThreadMain() {
    auto sleep = [this](int ms) {
        PlainUniqueLock lock(m_stopLock);
        m_stopSignal.wait_for(lock.Native(), std::chrono::milliseconds(ms), [this] { return m_stop.load(); });
    };
    sleep(1000);
    while (!m_stop) {
        RunNewsTick();
        if (!m_stop) sleep(1000);
    }
}

void CMainFrame::StopFrameThread() {
    {
        PlainLock lock(m_stopLock);
        m_stop = true;
    }
    m_stopSignal.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void CMainFrame::FitConnectionPane() {
    if (!m_splitter || !m_pane) return;
    QList<int> sizes = m_splitter->sizes();
    if (sizes.size() != 2 || sizes[0] == 0) return;  // hidden or collapsed
    int room = sizes[0] + sizes[1];
    int width =
        std::min(m_paneWidth, std::max({room / kPaneShare, room - kPanelsRoom, m_pane->minimumSizeHint().width()}));
    if (width != sizes[0]) m_splitter->setSizes({width, room - width});
}

bool CMainFrame::event(QEvent* event) {
    if (event->type() != QEvent::StatusTip) return QMainWindow::event(event);
    QString tip = static_cast<QStatusTipEvent*>(event)->tip();
    QStatusBar* bar = statusBar();
    QString shown = bar->fontMetrics().elidedText(tip, Qt::ElideRight, std::max(bar->width() - kTipMargins, 0));
    bar->showMessage(shown);
    QString whole = shown == tip ? QString() : tip;
    bar->setToolTip(whole);
    bar->setAccessibleDescription(whole);
    return true;
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // The window goes at once; the frame thread ends within its time-outs.
    hide();
    m_connectionTimer->stop();
    StopFrameThread();
    if (!m_destroyed) {
        m_destroyed = true;
        m_activePanel = Ref<ViewPanelPtr>();
        SaveSettings(Config::Get());
    }
    event->accept();
}
