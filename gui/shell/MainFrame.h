// CMainFrame: the application's one main window. From top to bottom: the
// menu bar, the news tool bar, the connection and computer tool bars (on a
// row of their own), a splitter with the connection tree in a closable pane
// on the left and the selected item's view panel on the right, and the
// status bar.
//
// The tree's root "Connections" holds one item per saved connection; each
// connection item holds its KestrevaneProxy and, once logged on, a
// "Services" item with the service list's panel. One QAction per command
// serves the menu, the tool bars and the context menu; their enabled state
// is recomputed on events and every 250 ms, so a disabled command's
// shortcut does nothing.
//
// Every connection has a RemoteWorker of its own, which makes all of its
// remote steps one after another (logon, logoff, the keep-alive, the power
// commands); their results come back as posted calls, so the window never
// waits for a server and a server that hangs holds only its own
// connection. A logon that asks the user runs its network steps there and
// its dialogs here, step by step. Once a second the frame reads every
// connection's state into its bullet and, for the selected connection (or
// one of its items), into the status bar with its reason; every sixth
// second (every second for one whose session the server no longer knows or
// that was logged on) it logs the offline ones on again in the background,
// and every second second it asks the logged-on ones whether the server
// still knows them. A server whose answer to such a question, to the list's
// poll or to a logon in the background is overdue is shown as not answering
// (red, with the time the question was sent) until it answers again, also
// while it is tried again. A connection logged on with a password whose
// session the server ended (it restarted) asks for the password once,
// saying why; one that logs on by itself does so without asking.
//
// A frame thread fetches the news every NewsUpdateFreq minutes and posts the
// news balloon to the window. The downloads the user asks for (the news menu
// without a feed, its "Update Now...", Help > Check for Updates) run on a
// worker each, one at a time, while the status bar says so; their outcome (the
// menu, the balloon, the boxes) is posted back. Closing the window hides it,
// drops those outcomes, stops the frame thread and waits for it (its fetch
// has a time-out), then logs the connections off, waiting at most a few
// seconds for their servers.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gui/shell/CommandTable.h"
#include "gui/shell/TreeViewEx.h"
#include "gui/shell/ViewPanel.h"
#include "gui/shell/WindowEx.h"
#include "gui/shell/core/Config.h"
#include "gui/shell/core/NewsFeed.h"
#include "gui/shell/core/RemoteWorker.h"
#include "platform/threadsafety.h"

class QAction;
class CElidedLabel;
class QLabel;
class QMenu;
class QSplitter;
class QTimer;
class QToolBar;
class QToolButton;

// The balloon tip under the news button: icon, title, text and a close
// button, hidden by its timer.
class BalloonTip : public QWidget {
public:
    explicit BalloonTip(QWidget* parent);
    void ShowAt(const QPoint& globalTopLeft, const QString& title, const QString& text, int ms);
    QString Title() const;
    QString Text() const;

private:
    QLabel* m_title;
    QLabel* m_text;
    QTimer* m_timer;
};

class CMainFrame : public QMainWindow, public CWindowEx {
public:
    // With startThread false no frame thread runs and no timer starts the
    // connection passes (tests drive them through RunNewsTick and
    // RunReconnectPass).
    explicit CMainFrame(bool startThread = true);
    ~CMainFrame() override;

    // The process's main frame (null before the first and after the last).
    static CMainFrame* Get();

    // Carries out a command by id (menus, tool bars, context menu); a command
    // the frame does not know goes to the current panel.
    void OnCommand(unsigned id);
    QAction* Action(unsigned id) const;
    // Recomputes the enabled state of the connection and computer commands
    // for the target item (the context item, else the selected one).
    void UpdateCommandStates();

    CConnectionsTree* Tree() const { return m_tree; }
    QTreeWidgetItem* RootItem() const;
    // The connection item of the proxy, or null.
    QTreeWidgetItem* FindConnectionItem(Ref<KestrevaneProxy> proxy) const;
    Ref<KestrevaneProxy> ProxyOf(QTreeWidgetItem* item) const;
    QWidget* RightPane() const { return m_rightPane; }
    QString StatusText() const;
    BalloonTip* Balloon() const { return m_balloon; }
    NewsHolder& News() { return m_news; }
    QToolBar* NewsToolBar() const { return m_newsBar; }
    QToolBar* ConnectionToolBar() const { return m_connectionBar; }
    QToolBar* ComputerToolBar() const { return m_computerBar; }
    QWidget* ConnectionPane() const { return m_pane; }

    // The connection item: with old set, the item given is renamed and gets
    // a new proxy; without, a new item is appended. Returns the new proxy.
    Ref<KestrevaneProxy> AddOrUpdateConnectionItem(QTreeWidgetItem* item, Ref<ServerConnection> connection);
    // The "Services" item and panel of a logged-on connection.
    void CreateViewPanel(QTreeWidgetItem* item, Ref<KestrevaneProxy> proxy);
    // Rebuilds the tree from the settings' connection list.
    void RebuildConnections();
    // A connection came up (its image and panel), or changed state (image).
    void OnConnectionUp(Ref<KestrevaneProxy> proxy);
    void OnRefreshConnectionImage(Ref<KestrevaneProxy> proxy);
    // Says in the status bar, while the connection or one of its panels is
    // selected, the connection's state and its reason
    // (ConnectionStatusText): since when its server has not answered, that
    // its certificate changed, that a logon is under way or needed; nothing
    // while it is logged on.
    void ShowConnectionStatus(QTreeWidgetItem* item, Ref<KestrevaneProxy> proxy);
    // The status-bar line of the connection now.
    QString ConnectionStatus(Ref<KestrevaneProxy> proxy);
    // Starts a logon of the connection: interactive (it may ask the user) or
    // in the background; note is what its logon dialog says instead of its
    // request. A logon under way is not started twice: an interactive one
    // asked for meanwhile follows it unless it logged on.
    void StartLogon(Ref<KestrevaneProxy> proxy, bool interactive, const TString<wchar_t>& note = TString<wchar_t>());
    // Whether a remote step of the connection (a logon, a logoff, a power
    // command, the keep-alive) is queued or under way.
    bool IsConnectionBusy(Ref<KestrevaneProxy> proxy) const;
    // The context menu of a tree item; 0 when handled.
    int OnConnectionContextMenu(QTreeWidgetItem* item);
    // Status-bar text, cleared after 5 s.
    void SetStatusText(const QString& text);
    // Shows the balloon when the feed has unread items.
    void OnNewsBalloon();
    // What the status bar says while downloads the user asked for run (the
    // news, the update check), or empty.
    QString WebStatusText() const;

    // A view panel's menu merged into the menu bar: a top-level menu of the
    // same text (ignoring '&') receives the panel's items after a separator;
    // another lands before "Window", "?" or "Help" (or at the end). The
    // panel's actions themselves are added, so they stay the panel's; its
    // sub-menus join as copies, made at the first merge and kept (filled
    // again at each) until the panel's menu goes. The frame's menus are
    // built once: a screen reader names each command after the menu that
    // first showed it, so no menu that showed one is ever deleted while
    // its commands live.
    bool MergeMenu(QMenu* menu);
    // The menu bar as the frame built it: what the merges added is taken
    // out again.
    void ResetMenu();
    // Removes the tool bars of that name (a panel's band); false when none.
    bool RemoveBand(const QString& name);

    // One step of the frame thread (also what the thread runs).
    void RunNewsTick();
    // One pass over the connections (user-interface thread): the offline ones
    // and those whose session the server no longer knows log on again in the
    // background, the logged-on ones are asked after (keep-alive); each on
    // its connection's worker. every: the passes' count, which decides who
    // is due (all on 0).
    void RunReconnectPass(int every = 0);

    // The icon name of a connection state.
    static QString StateIcon(ConnectionStates state);

protected:
    void closeEvent(QCloseEvent* event) override;
    // A command's tip in the status bar (while the pointer is on its menu
    // item) ends in an ellipsis when the bar is too narrow for it; the
    // whole tip is then the bar's tooltip and accessible description.
    bool event(QEvent* event) override;
    // Notes a press on the tree's selected item (its viewport's events).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Asks what a connection chosen by the user lacks: its certificate
    // trusted, or its password.
    void AskWhatTheConnectionLacks(const Ref<KestrevaneProxy>& proxy);
    // The item a left-button press found already selected, until its click.
    QTreeWidgetItem* m_pressOnSelected = nullptr;
    struct ConnectionSlot;
    // The worker and logon state of the connection (made on first use).
    ConnectionSlot* SlotOf(const Ref<KestrevaneProxy>& proxy);
    const ConnectionSlot* FindSlot(const Ref<KestrevaneProxy>& proxy) const;
    // A remote step of the connection on its worker; its completion runs here.
    void PostToConnection(const Ref<KestrevaneProxy>& proxy, RemoteWorker::Job job);
    void OnLogonDone(Ref<KestrevaneProxy> proxy, ConnectionStates state, bool interactive);
    void OnBackgroundLogonDone(Ref<KestrevaneProxy> proxy, ConnectionStates state);
    // The connection goes (its item was deleted or replaced): its worker
    // logs it off and is kept until that is done.
    void RetireConnection(const Ref<KestrevaneProxy>& proxy);
    // Selects the connection's "Services" item when the user looks at the
    // connection (it or one of its items is selected), or always.
    void ShowServices(QTreeWidgetItem* item, bool always);
    // Every second: each connection's bullet, the status bar.
    void RefreshConnections();
    void CreateActions();
    void CreateMenus();
    // The source's items into the destination (the bar or a menu), its
    // sub-menus as their copies.
    void MergeInto(QWidget* destination, QMenu* source, bool topLevel);
    // Inserts the action (before `before`, null: at the end); noted for
    // ResetMenu when the destination is the bar or one of the frame's own
    // menus (ours: a separator the merge made, deleted then).
    void Append(QWidget* destination, QAction* action, QAction* before, bool ours);
    void CreateToolBars();
    void OnSelectionChanged(QTreeWidgetItem* current);
    QTreeWidgetItem* TargetItem() const;
    // The bullet of the connection in the state (the proxy's), as it is
    // shown (ShownState).
    void SetItemImage(QTreeWidgetItem* item, ConnectionStates state);
    // Keeps on the item since when its server has not answered: from the
    // time the oldest exchange still waiting was sent, once it has waited
    // too long, or from the moment the connection failed (a refused
    // certificate is an answer); kept while the connection is tried again
    // (also by a logon in the background, until it is done), and forgotten
    // once the server answers or the connection is closed.
    void NoteWhetherItAnswers(QTreeWidgetItem* item, const Ref<KestrevaneProxy>& proxy);
    // The state the item shows for the proxy's state: a logon the user
    // started as connecting; a server that does not answer, or one that was
    // lost and is tried again in the background, as failed.
    ConnectionStates ShownState(QTreeWidgetItem* item, ConnectionStates state) const;
    void ShowPanel(QWidget* window);
    // In a narrow window the connection pane gives up its room: at every
    // resize of the splitter it takes its width (220 pixels, or the width
    // the user dragged it to) while the panels beside it keep 640 pixels;
    // in a window that cannot hold it, less, down to a fifth of the
    // splitter's (never below what its tree needs at least; its items then
    // end in an ellipsis), and its width again as the window widens.
    void FitConnectionPane();
    void OnNewsMenu();
    // The news menu of the feed held (the error box without one).
    void OpenNewsMenu();
    // Downloads the news on the news worker unless it is doing so; with
    // openMenu the menu opens when it is done.
    void StartNewsDownload(bool openMenu);
    void OnNewsDownloaded(const NewsDownload& download);
    void OnCheckForUpdates();
    // Says the download under way in the status bar; false when none runs.
    bool ShowWebStatus();
    // A download that said textId ended: the next one's text, else cleared.
    void EndWebStatus(unsigned textId);
    void OnExportConnections();
    void OnOpenConnection();
    void OnRestoreConnection(QTreeWidgetItem* item);
    void OnCloseConnection(QTreeWidgetItem* item);
    void OnEditConnection(QTreeWidgetItem* item);
    void OnDeleteConnection(QTreeWidgetItem* item);
    void OnPowerCommand(unsigned id, QTreeWidgetItem* item);
    void OpenHelpPage(const wchar_t* path);
    void StopFrameThread();
    void FrameThreadMain();

    CommandTable m_commands;
    // The frame's own top-level menus, built once.
    std::vector<QMenu*> m_ownMenus;
    // What the merges put into the bar and the frame's menus, in order.
    struct MergedAction {
        QPointer<QWidget> destination;
        QPointer<QAction> action;
        bool ours;
    };
    std::vector<MergedAction> m_merged;
    // The copy of each merged panel sub-menu, until that sub-menu goes.
    std::map<const QObject*, QPointer<QMenu>> m_menuCopies;
    QToolBar* m_newsBar = nullptr;
    QToolBar* m_connectionBar = nullptr;
    QToolBar* m_computerBar = nullptr;
    QSplitter* m_splitter = nullptr;
    QWidget* m_pane = nullptr;
    // The connection pane's width: 220 at first, then as the user drags it.
    int m_paneWidth = 220;
    CConnectionsTree* m_tree = nullptr;
    QWidget* m_rightPane = nullptr;
    QPointer<QWidget> m_shownPanel;
    CElidedLabel* m_status = nullptr;
    QTimer* m_statusTimer = nullptr;
    QTimer* m_updateTimer = nullptr;
    QTimer* m_connectionTimer = nullptr;
    int m_connectionTicks = 0;
    std::map<const KestrevaneProxy*, std::unique_ptr<ConnectionSlot>> m_slots;
    // The workers of connections that went, until their logoff is done.
    std::vector<std::unique_ptr<RemoteWorker>> m_retired;
    BalloonTip* m_balloon = nullptr;
    Ref<ViewPanelPtr> m_activePanel;
    NewsHolder m_news;
    // The downloads the user asked for, on workers of their own (made on
    // first use): the news, the update check.
    std::unique_ptr<RemoteWorker> m_newsWorker;
    std::unique_ptr<RemoteWorker> m_updateWorker;
    bool m_newsFetching = false;
    bool m_newsMenuWanted = false;
    bool m_updateChecking = false;
    bool m_toolbarVisible = true;
    bool m_destroyed = false;

    // The frame thread and its stop request.
    std::thread m_thread;
    PlainMutex m_stopLock;  // for the waits on m_stopSignal
    std::condition_variable m_stopSignal;
    std::atomic<bool> m_stop{false};
    int m_newsCountdown = 0;
};
