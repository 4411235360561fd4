// The service list's own logic over a recording stand-in of the
// connection's proxy: the import's sources, questions and reports, what a
// refused drop, an empty selection or a failed start leave alone, and the
// poll thread: no calls while hidden, a failing connection disabling the
// list and its recovery, a thread that does not stop in time, a list
// destroyed while its thread is held in a call, and the rows greyed while a
// poll gets no answer; the names and the titles of a list too narrow for
// them.
#include <QDir>
#include <QHeaderView>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProxyStyle>
#include <QUrl>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "FrameTestSupport.h"
#include "gui/shell/ServiceListView.h"

using namespace frametest;

namespace {

// Ends the test program, saying what, when a step that must return at once
// has not returned within ms: a read that waits for ever (on a FIFO) or
// never ends (a device) fails the run instead of holding it.
class ReturnsWithin {
public:
    ReturnsWithin(const char* what, int ms)
        : m_thread([this, what, ms] {
              std::unique_lock<std::mutex> lock(m_lock);
              if (!m_done.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_returned; })) {
                  fprintf(stderr, "%s did not return within %d ms\n", what, ms);
                  std::abort();
              }
          }) {}
    ~ReturnsWithin() {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_returned = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_returned = false;
    std::thread m_thread;
};

Ref<Sprocklet::Daemon> MakeDaemon(const std::string& name, uint32_t type = 0x10000010) {
    Ref<Sprocklet::Daemon> daemon = new Sprocklet::Daemon();
    Ref<Sprocklet::Definition> definition = Sprocklet::Definition::Create(daemon.Get());
    Ref<Sprocklet::Settings> settings = new Sprocklet::Settings();
    settings->Name = Wide(name);
    settings->DisplayName = Wide("Show " + name);
    settings->Type = type;
    settings->AcceptStop = true;
    definition->SetSettings(settings);
    daemon->SetDefinition(definition);
    return daemon;
}

Ref<Kestrevane::DaemonStatus> Status(const std::string& name, uint32_t state, uint32_t pid) {
    Ref<Kestrevane::DaemonStatus> status = new Kestrevane::DaemonStatus();
    status->SetState(state);
    Ref<Kestrevane::ProcessStatus> main = new Kestrevane::ProcessStatus();
    main->Name = Wide(name);
    main->ProcessId = pid;
    status->SetMain(main);
    return status;
}

// The proxy's remote methods answered from the test's tables and recorded.
// Nothing listens at its address.
class StandInProxy : public KestrevaneProxy {
public:
    StandInProxy() : KestrevaneProxy(Closed()) {
        GetCachedPreferences();  // the defaults: nothing answers
        LogOn();
    }
    void LogOn() {
        SetAccount(new Kestrevane::UserAccount());
        SetState(LoggedOn);
        SetLastError(Ref<Net::NetError>());
    }
    static Ref<ServerConnection> Closed() {
        Ref<ServerConnection> c = new ServerConnection();
        c->Protocol = L"HTTP";
        c->Address = L"127.0.0.1";
        c->Port = guitest::FreePort();
        return c;
    }
    void Add(const std::string& name, uint32_t state, uint32_t type = 0x10000010) {
        Ref<Kestrevane::DaemonWithStatus> s = new Kestrevane::DaemonWithStatus();
        s->SetDaemon(MakeDaemon(name, type));
        s->SetStatus(Status(name, state, 0));
        services.push_back(s);
    }

    Ref<ObjArray<Ref<Kestrevane::DaemonWithStatus>>> GetDaemonsWithStatus(TString<wchar_t>,
                                                                          TStrings<wchar_t>) override {
        ++listCalls;
        Ref<ObjArray<Ref<Kestrevane::DaemonWithStatus>>> list = new ObjArray<Ref<Kestrevane::DaemonWithStatus>>();
        for (auto& s : services) {
            // A fresh object each time, as from the network.
            Ref<Kestrevane::DaemonWithStatus> copy = new Kestrevane::DaemonWithStatus();
            copy->SetDaemon(s->GetDaemon()->Clone());
            copy->SetStatus(s->GetStatus());
            list->Add(copy);
        }
        return list;
    }
    Ref<ObjArray<Ref<Kestrevane::DaemonStatus>>> GetDaemonStatus(TString<wchar_t>, TStrings<wchar_t> names) override {
        std::unique_lock<std::mutex> guard(lock);
        ++statusCalls;
        // Held here while the test says so (at most 10 s).
        if (hold) ++heldCalls;
        changed.wait_for(guard, std::chrono::seconds(10), [this] { return !hold; });
        Ref<ObjArray<Ref<Kestrevane::DaemonStatus>>> out = new ObjArray<Ref<Kestrevane::DaemonStatus>>();
        // The outcome goes through the hooks, as the network's would.
        if (failing) {
            bool retry = false;
            OnNetError(Net::NetError::Create(L"Net::Socket::Connect", 111, L"Connection refused", nullptr), &retry);
            return out;
        }
        OnAfterCall("GetDaemonStatus", Ref<Net::XMLRPC::Response>());
        // Each service in the state the table gives it, with a process.
        for (uint32_t i = 0; i < names.GetCount(); ++i) {
            uint32_t state = 4;
            for (auto& s : services)
                if (s->GetDaemon()->GetName() == names[i]) state = s->GetStatus()->GetState();
            out->Add(Status(Text(names[i]), state, state == 1 ? 0 : 100 + i));
        }
        return out;
    }
    int InstallDaemon(TString<wchar_t>, Ref<Sprocklet::Daemon> daemon) override {
        std::string name = Text(daemon->GetName());
        installed.push_back(name);
        definitions.push_back(daemon);
        return refused.count(name) ? -1 : 0;
    }
    int RemoveDaemon(TString<wchar_t>, Ref<Sprocklet::Daemon> daemon) override {
        removed.push_back(Text(daemon->GetName()));
        return 0;
    }
    // Stop answers "stop pending" (3), held while the test says so, as a
    // server whose service takes its time.
    Ref<Kestrevane::DaemonStatus> StopDaemon(TString<wchar_t>, TString<wchar_t> name) override {
        std::unique_lock<std::mutex> guard(lock);
        ++stopCalls;
        changed.wait_for(guard, std::chrono::seconds(10), [this] { return !holdStop; });
        return Status(Text(name), 3, 100);
    }
    Ref<Kestrevane::DaemonStatus> StartDaemon(TString<wchar_t>, TString<wchar_t> name, TStrings<wchar_t>) override {
        started.push_back(Text(name));
        // What the wrapper gives after showing a fault.
        if (Text(name) == faulty) return Ref<Kestrevane::DaemonStatus>();
        return Status(Text(name), 4, 4242);
    }
    void Hold(bool on) {
        {
            std::lock_guard<std::mutex> guard(lock);
            hold = on;
        }
        changed.notify_all();
    }
    void HoldStop(bool on) {
        {
            std::lock_guard<std::mutex> guard(lock);
            holdStop = on;
        }
        changed.notify_all();
    }
    // The state a service's polls report from now on.
    void SetServiceState(const std::string& name, uint32_t state) {
        std::lock_guard<std::mutex> guard(lock);
        for (auto& s : services)
            if (Text(s->GetDaemon()->GetName()) == name) s->SetStatus(Status(name, state, 0));
    }

    std::vector<Ref<Kestrevane::DaemonWithStatus>> services;
    std::atomic<int> listCalls{0};
    std::atomic<int> statusCalls{0};
    std::atomic<int> heldCalls{0};
    std::atomic<bool> failing{false};
    std::vector<std::string> installed, removed, started;
    std::vector<Ref<Sprocklet::Daemon>> definitions;  // as installed
    std::set<std::string> refused;
    std::string faulty;
    std::mutex lock;
    std::condition_variable changed;
    bool hold = false;
    bool holdStop = false;
    std::atomic<int> stopCalls{0};
};

// A condition on a loaded machine: up to 20 s.
bool Soon(const std::function<bool()>& condition) { return WaitFor(condition, 20000); }

struct ListFixture {
    ListFixture() {
        CServiceListView::SetPollTimings(20, 2000);
        proxy = new StandInProxy();
    }
    ~ListFixture() {
        proxy->Hold(false);
        delete view;
        CServiceListView::SetPollTimings(1000, 10);
    }
    void Open() {
        view = new CServiceListView(nullptr, Ref<KestrevaneProxy>(proxy.Get()), L"127.0.0.1");
        view->resize(800, 300);
        view->show();
        view->Activate();
    }
    int Row(const std::string& display) const {
        for (int row = 0; row < view->GetItemCount(); ++row)
            if (Text(view->GetItemText(row, 0)) == display) return row;
        return -1;
    }
    std::string File(const std::string& name, const std::string& text) {
        std::string path = home.dir / name;
        ::WriteFile(path, text);
        return path;
    }
    static std::string Definition(const std::string& name) {
        Ref<Sprocklet::Daemon> d = MakeDaemon(name);
        return ExportDefinitionText(d.Get());
    }
    static Ref<Object> Source(const std::string& path) {
        return Ref<Object>(new FileSystem::File(Wide(path).GetString()));
    }

    guitest::AppHome home;
    guitest::ScriptedPrompter prompter;
    Ref<StandInProxy> proxy;
    CServiceListView* view = nullptr;
};

}  // namespace

TEST(ServiceListLogic, ImportTakesFilesThenArchiveEntriesAndReportsEachBadOne) {
    ListFixture f;
    f.Open();
    ASSERT_TRUE(Soon([&] { return f.proxy->listCalls >= 1; }));
    // An archive with two definitions and a file that is none, and one
    // definition file after it.
    std::string zip = f.home.dir / "two.zip";
    bool createFailed = false;
    std::string error;
    ASSERT_EQ(WriteArchive(zip,
                           {{"zip-one.xml", f.Definition("zip-one")},
                            {"notes.txt", "not a definition"},
                            {"zip-two.xml", f.Definition("zip-two")}},
                           &createFailed, &error),
              3);
    std::string single = f.File("file-svc.xml", f.Definition("file-svc"));
    // A plain (not runner) definition is dropped without a word; a template is passed over.
    std::string plain = f.File("plain.xml", ExportDefinitionText(MakeDaemon("plain", 16).Get()));
    std::string tmpl = f.File("t.xmlt", "<Service>%INPUT(Name)%</Service>");
    f.prompter.answers = {IDOK, IDYES};
    int lists = f.proxy->listCalls;
    f.view->ImportDefinitions({f.Source(zip), f.Source(single), f.Source(plain), f.Source(tmpl)});
    // The installs run off the window's thread; the report follows them.
    ASSERT_TRUE(Soon([&] { return f.prompter.boxes.size() >= 3u; }));
    ASSERT_EQ(f.prompter.boxes.size(), 3u);
    EXPECT_EQ(f.prompter.boxes[0].text, "Configuration file is invalid\n\n" + zip +
                                            "/notes.txt:1:1: error: not well-formed XML: text before the root element");
    EXPECT_EQ(f.prompter.boxes[0].caption, "Configuration");
    EXPECT_EQ(f.prompter.boxes[1].text, "Are you sure you want to install the following services:\n\n"
                                        "Show file-svc\nShow zip-one\nShow zip-two\n");
    EXPECT_EQ(f.prompter.boxes[2].text, "3 services where successfully imported.");
    EXPECT_EQ(f.proxy->installed, (std::vector<std::string>{"file-svc", "zip-one", "zip-two"}));
    // The list is refreshed afterwards.
    EXPECT_TRUE(Soon([&] { return f.proxy->listCalls > lists; }));
}

// An imported definition was loaded as TinyXML took it: a bare '&' dropped,
// a Latin-1 value emptied, its declared encoding ignored. It is checked as
// an install is, in its file's own encoding: a refused one is said with its
// places (here in the real message box over the list, pictured), nothing of
// it is sent, and what passes is sent as its text means.
TEST(ServiceListLogic, AnImportIsCheckedAsAnInstallIsInItsFilesOwnEncoding) {
    ListFixture f;
    f.Open();
    ASSERT_TRUE(Soon([&] { return f.proxy->listCalls >= 1; }));
    std::string bad = f.File("bad.xml", "<Service>\n<Settings><Name>bad</Name><Type>Sprocklet</Type>"
                                        "<StartParameters>-c 'a && b'</StartParameters></Settings><Programs/></Service>");
    std::string latin = f.File("latin.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Service><Settings>"
                                            "<Name>latin</Name><Type>Sprocklet</Type><DisplayName>Show latin"
                                            "</DisplayName><Description>caf\xE9 &amp;&amp; cr\xE8me</Description>"
                                            "</Settings><Programs/></Service>");
    const std::string refusal = "Configuration file is invalid\n\n" + bad +
                                ":2:72: error: not well-formed XML: a bare & in text; write &amp; for &";
    QtPrompter real;
    SetPrompter(&real);
    std::string shown, reported;
    OnModals({[&](QWidget* box) {
                  shown = static_cast<QMessageBox*>(box)->text().toStdString();
                  QPixmap picture = f.view->window()->grab();
                  QPainter painter(&picture);
                  QPixmap over = box->grab();
                  painter.drawPixmap((picture.width() - over.width()) / 2, (picture.height() - over.height()) / 2,
                                     over);
                  painter.end();
                  QDir().mkpath(KV_SHOT_DIR);
                  picture.save(QString(KV_SHOT_DIR) + "/service-list-import-refuses-a-bare-ampersand.png");
                  static_cast<QMessageBox*>(box)->accept();
              },
              [&](QWidget* box) { static_cast<QMessageBox*>(box)->button(QMessageBox::Yes)->click(); },
              [&](QWidget* box) {
                  reported = static_cast<QMessageBox*>(box)->text().toStdString();
                  static_cast<QMessageBox*>(box)->accept();
              }});
    f.view->ImportDefinitions({f.Source(bad), f.Source(latin)});
    EXPECT_EQ(shown, refusal);
    ASSERT_TRUE(Soon([&] { return !reported.empty() && !f.view->IsBusy(); }));
    SetPrompter(&f.prompter);
    EXPECT_EQ(reported, "Your service was successfully imported.");
    EXPECT_EQ(f.proxy->installed, std::vector<std::string>{"latin"});
    EXPECT_EQ(Text(f.proxy->definitions[0]->GetDefinition()->GetSettings()->GetDescription()),
              "caf\xC3\xA9 && cr\xC3\xA8me");

    // The same with the scripted boxes: the refusal, then the question.
    f.proxy->installed.clear();
    f.prompter.answers = {IDOK, IDNO};
    f.view->ImportDefinitions({f.Source(bad), f.Source(latin)});
    ASSERT_EQ(f.prompter.boxes.size(), 2u);
    EXPECT_EQ(f.prompter.boxes[0].text, refusal);
    EXPECT_EQ(f.prompter.boxes[0].caption, "Configuration");
    EXPECT_EQ(f.prompter.boxes[1].text, "Are you sure you want to install the following service:\n\nShow latin\n");
    EXPECT_TRUE(f.proxy->installed.empty());

    // A FIFO (a definition's or an archive's name), a device and a file
    // over the definitions' size (1 MB) are refused at once, each said with
    // why: the window waited for ever on a FIFO, and read a device until
    // memory ran out.
    std::string fifo = f.home.dir / "def.xml", fifoArchive = f.home.dir / "defs.zip";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(fifoArchive.c_str(), 0600), 0);
    std::string large = f.File("large.xml", "<Service><!--" + std::string(1u << 20, 'x') + "--></Service>");
    f.prompter.boxes.clear();
    f.prompter.answers = {IDOK, IDOK, IDOK, IDOK};
    {
        ReturnsWithin deadline("The import of a FIFO, a device and a large file", 60000);
        f.view->ImportDefinitions({f.Source(fifo), f.Source("/dev/zero"), f.Source(fifoArchive), f.Source(large)});
    }
    const std::string invalid = "Configuration file is invalid\n\n";
    std::vector<std::string> texts;
    for (const auto& box : f.prompter.boxes) texts.push_back(box.text);
    EXPECT_EQ(texts, (std::vector<std::string>{
                         invalid + fifo + ": not a regular file", invalid + "/dev/zero: not a regular file",
                         invalid + fifoArchive + ": not a regular file",
                         invalid + large + ": the document is larger than 1048576 bytes"}));
    EXPECT_TRUE(f.proxy->installed.empty());
}

TEST(ServiceListLogic, ImportAnswersAndFailures) {
    struct Case {
        const char* what;
        int answer;
        std::set<std::string> refused;
        std::string report;  // empty: no report
        bool refresh;
    };
    std::vector<Case> cases = {
        {"No installs nothing", IDNO, {}, "", false},
        {"one of three refused", IDYES, {"b"}, "Your service failed to import.", true},
        {"all refused", IDYES, {"a", "b", "c"}, "The following services failed to import:\n\nShow a\nShow b\nShow c\n",
         false},
        {"one alone", IDYES, {}, "", true},
    };
    for (const Case& c : cases) {
        ListFixture f;
        f.Open();
        ASSERT_TRUE(Soon([&] { return f.proxy->listCalls >= 1; }));
        f.proxy->refused = c.refused;
        std::vector<Ref<Object>> sources;
        for (const char* n : {"a", "b", "c"}) {
            if (std::string(c.what) == "one alone" && std::string(n) != "a") continue;
            sources.push_back(f.Source(f.File(std::string(n) + ".xml", f.Definition(n))));
        }
        f.prompter.answers = {c.answer};
        int lists = f.proxy->listCalls;
        f.view->ImportDefinitions(sources);
        ASSERT_TRUE(Soon([&] { return !f.view->IsBusy(); })) << c.what;
        if (c.answer == IDNO) {
            EXPECT_TRUE(f.proxy->installed.empty()) << c.what;
            EXPECT_EQ(f.prompter.boxes.size(), 1u) << c.what;
        } else if (!c.report.empty()) {
            EXPECT_EQ(f.prompter.boxes.back().text, c.report) << c.what;
        } else {
            EXPECT_EQ(f.prompter.boxes[0].text, "Are you sure you want to install the following service:\n\nShow a\n");
            EXPECT_EQ(f.prompter.boxes.back().text, "Your service was successfully imported.");
        }
        QApplication::processEvents();
        QApplication::processEvents();
        EXPECT_EQ(f.proxy->listCalls > lists, c.refresh) << c.what;
    }
}

TEST(ServiceListLogic, RefusedDropsEmptySelectionsAndAFailedStart) {
    ListFixture f;
    f.proxy->Add("one", 1);
    f.proxy->Add("two", 1);
    f.proxy->Add("plain", 1, 16);
    f.Open();
    ASSERT_TRUE(Soon([&] { return f.Row("Show two") >= 0; }));
    std::string path = f.File("dropped.xml", f.Definition("dropped"));

    // Not logged on: a drop installs nothing and asks nothing.
    f.proxy->SetState(Disconnected);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    QPoint at = f.view->viewport()->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.view->viewport(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.view->viewport(), &move);
    EXPECT_FALSE(move.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(f.view->viewport(), &drop);
    QApplication::processEvents();
    EXPECT_TRUE(f.prompter.boxes.empty());
    // A refresh while not logged on calls nothing and keeps the rows.
    int lists = f.proxy->listCalls;
    f.view->Refresh();
    EXPECT_EQ(f.proxy->listCalls, lists);
    EXPECT_GE(f.Row("Show two"), 0);
    f.proxy->LogOn();

    // Delete with only a plain service selected: nothing, no question.
    f.view->clearSelection();
    f.view->SetItemState(f.Row("Show plain"), LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_FALSE(f.view->Action(ID_SERVICE_DELETE)->isEnabled());
    f.view->OnDeleteService(ID_SERVICE_DELETE);
    EXPECT_TRUE(f.prompter.boxes.empty());
    EXPECT_TRUE(f.proxy->removed.empty());
    // Delete all: one question naming every runner service, No its default;
    // Yes deletes them, then a refresh.
    f.prompter.answers = {IDYES};
    ASSERT_TRUE(f.view->ProcessCommand(ID_ALL_DELETE));
    ASSERT_EQ(f.prompter.boxes.size(), 1u);
    EXPECT_EQ(f.prompter.boxes[0].text,
              "Are you sure you want to delete all Sprocklet services?\n\n2 services to delete:\nShow one (one)\n"
              "Show two (two)");
    EXPECT_EQ(DefaultAnswer(f.prompter.boxes[0].type), IDNO);
    ASSERT_TRUE(Soon([&] { return f.proxy->listCalls == lists + 1 && !f.view->IsBusy(); }));
    EXPECT_EQ(f.proxy->removed, (std::vector<std::string>{"one", "two"}));

    // Start with two selected, the first failing: the second still starts
    // and its row shows it.
    f.proxy->faulty = "one";
    f.view->clearSelection();
    f.view->SetItemState(f.Row("Show one"), LVIS_SELECTED, LVIS_SELECTED);
    f.view->SetItemState(f.Row("Show two"), LVIS_SELECTED, LVIS_SELECTED);
    // No poll result in between: the thread's next pause is a long one.
    CServiceListView::SetPollTimings(60000, 2000);
    int cycles = f.view->PollCycles();
    ASSERT_TRUE(Soon([&] { return f.view->PollCycles() > cycles; }));
    ASSERT_TRUE(f.view->ProcessCommand(ID_SERVICE_START));
    ASSERT_TRUE(Soon([&] { return !f.view->IsBusy(); }));
    EXPECT_EQ(f.proxy->started, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(Text(f.view->GetItemText(f.Row("Show two"), 4)), "4242");
    EXPECT_EQ(Text(f.view->GetItemText(f.Row("Show one"), 4)), "");

    // A right click on empty space shows nothing.
    CListViewEx::Item none;
    none.row = -1;
    EXPECT_TRUE(f.view->OnItemRClick(none));
}

TEST(ServiceListLogic, PollingWhileShownAFailingConnectionAndItsRecovery) {
    ListFixture f;
    f.proxy->Add("one", 4);
    f.Open();
    ASSERT_TRUE(Soon([&] { return f.Row("Show one") >= 0; }));
    // Shown: statuses come in.
    ASSERT_TRUE(Soon([&] { return Text(f.view->GetItemText(f.Row("Show one"), 4)) == "100"; }));
    EXPECT_EQ(Text(f.view->GetItemText(f.Row("Show one"), 1)), "Running");
    // Hidden: the thread goes on without calls.
    f.view->Deactivate();
    int calls = f.view->StatusCalls();
    int cycles = f.view->PollCycles();
    ASSERT_TRUE(Soon([&] { return f.view->PollCycles() >= cycles + 5; }));
    EXPECT_LE(f.view->StatusCalls(), calls + 1);  // one may have been under way
    EXPECT_TRUE(f.view->PollThreadRunning());
    f.view->Activate();

    // The connection fails: the list and its commands are disabled.
    f.view->clearSelection();
    f.view->SetItemState(f.Row("Show one"), LVIS_SELECTED, LVIS_SELECTED);
    f.proxy->failing = true;
    ASSERT_TRUE(Soon([&] { return !f.view->IsListEnabled(); }));
    for (unsigned id : {ID_SERVICE_REFRESH, ID_SERVICE_STOP, ID_ALL_START, ID_SERVICE_EDIT})
        EXPECT_FALSE(f.view->Action(id)->isEnabled()) << id;
    // It is logged on again and answers: enabled again.
    f.proxy->failing = false;
    f.proxy->LogOn();
    ASSERT_TRUE(Soon([&] { return f.view->IsListEnabled(); }));
    EXPECT_TRUE(f.view->Action(ID_SERVICE_REFRESH)->isEnabled());
    EXPECT_TRUE(f.view->Action(ID_SERVICE_STOP)->isEnabled());
}

TEST(ServiceListLogic, AThreadHeldInACallLeavesTheListEmptyAndNeverOutlivesIt) {
    ListFixture f;
    f.proxy->Add("one", 1);
    f.Open();
    ASSERT_TRUE(Soon([&] { return f.Row("Show one") >= 0 && f.view->StatusCalls() > 0; }));
    // The next status call is held: Refresh returns at once, the window
    // goes on answering, and after 2 s of waiting for the thread (off the
    // window's thread) the list is left empty and no thread is started.
    f.proxy->Hold(true);
    ASSERT_TRUE(Soon([&] { return f.proxy->heldCalls > 0; }));
    int lists = f.proxy->listCalls;
    QElapsedTimer timer;
    timer.start();
    f.view->Refresh();
    EXPECT_LT(timer.elapsed(), 500);
    ASSERT_TRUE(Soon([&] { return !f.view->IsBusy(); }));
    EXPECT_GE(timer.elapsed(), 1900);
    EXPECT_EQ(f.view->GetItemCount(), 0);
    EXPECT_EQ(f.view->MapSize(), 0u);
    EXPECT_EQ(f.proxy->listCalls, lists);
    // Destroyed while the thread is still held: it is left behind at once
    // and, once free, ends without reaching the list.
    timer.restart();
    delete f.view;
    f.view = nullptr;
    EXPECT_LT(timer.elapsed(), 500);
    f.proxy->Hold(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    QApplication::processEvents();
}

// Statuses are ordered: a command's answer that comes after a poll sent
// later (the service already stopped) leaves the poll's status; the row
// never goes back to "Stop Pending".
TEST(ServiceListLogic, ACommandsLateAnswerNeverHidesANewerPoll) {
    ListFixture f;
    f.proxy->Add("one", 4);
    f.Open();
    ASSERT_TRUE(Soon([&] { return Text(f.view->GetItemText(f.Row("Show one"), 1)) == "Running"; }));
    f.view->clearSelection();
    f.view->SetItemState(f.Row("Show one"), LVIS_SELECTED, LVIS_SELECTED);
    // Stop is sent and its answer held; meanwhile the service stops and
    // the polls (sent after the command) say so.
    f.proxy->HoldStop(true);
    ASSERT_TRUE(f.view->ProcessCommand(ID_SERVICE_STOP));
    ASSERT_TRUE(Soon([&] { return f.proxy->stopCalls == 1; }));
    f.proxy->SetServiceState("one", 1);
    int cycles = f.view->PollCycles();
    ASSERT_TRUE(Soon([&] { return f.view->PollCycles() >= cycles + 3; }));
    // No more polls from here: what the row shows is the command's doing.
    CServiceListView::SetPollTimings(60000, 2000);
    cycles = f.view->PollCycles();
    ASSERT_TRUE(Soon([&] { return f.view->PollCycles() > cycles; }));
    QApplication::processEvents();
    EXPECT_EQ(Text(f.view->GetItemText(f.Row("Show one"), 1)), "Stopping...") << "the command is under way";
    // The late answer ("stop pending") comes: the row shows the poll's state.
    f.proxy->HoldStop(false);
    ASSERT_TRUE(Soon([&] { return !f.view->IsBusy(); }));
    QApplication::processEvents();
    EXPECT_EQ(Text(f.view->GetItemText(f.Row("Show one"), 1)), "Stopped");
}

// A server that takes the poll and does not answer it: within a few seconds
// the rows are drawn grey whole, their pictures too, as what the server said
// last, while the commands stay at hand; once the poll is answered they are
// current again. They used to look live until the call gave up after 30 s,
// and then only the figures were greyed while the names and the pictures
// stayed as if current.
TEST(ServiceListLogic, RowsTurnGreyPicturesTooWhileThePollGetsNoAnswer) {
    ListFixture f;
    f.proxy->Add("one", 4);
    f.Open();
    ASSERT_TRUE(
        Soon([&] { return f.Row("Show one") >= 0 && Text(f.view->GetItemText(f.Row("Show one"), 4)) == "100"; }));
    f.view->clearSelection();
    // The darkest grey level drawn in a cell of the row (black text: 0), and
    // the most colour in it (the max less the min of a pixel's channels).
    auto look = [&](int column) {
        QImage shown = f.view->viewport()->grab().toImage();
        QRect cell = f.view->GetSubItemRect(f.Row("Show one"), column);
        int least = 255, colour = 0;
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x) {
                QColor c = shown.pixelColor(x, y);
                least = std::min(least, qGray(c.rgb()));
                colour = std::max(colour, std::max({c.red(), c.green(), c.blue()}) -
                                              std::min({c.red(), c.green(), c.blue()}));
            }
        return std::make_pair(least, colour);
    };
    const int name = ServiceColumnIndex(COL_DISPLAY_NAME);
    const std::vector<int> columns = {name, ServiceColumnIndex(COL_STATUS), ServiceColumnIndex(COL_PROCESS_ID)};
    for (int column : columns) EXPECT_LT(look(column).first, 80) << "column " << column << " before";
    EXPECT_GT(look(name).second, 100) << "the running picture in colour";

    f.proxy->Hold(true);
    ASSERT_TRUE(Soon([&] { return f.proxy->heldCalls > 0; }));
    ASSERT_TRUE(Soon([&] { return f.view->RowsGreyed(); }));
    for (int column : columns) EXPECT_GT(look(column).first, 100) << "column " << column << " while held";
    EXPECT_LT(look(name).second, 60) << "the picture greyed too";
    EXPECT_TRUE(f.view->IsListEnabled());
    EXPECT_TRUE(f.view->Action(ID_SERVICE_REFRESH)->isEnabled());
    Shot(f.view, "service-list-rows-greyed");

    f.proxy->Hold(false);
    ASSERT_TRUE(Soon([&] { return !f.view->RowsGreyed(); }));
    for (int column : columns) EXPECT_LT(look(column).first, 80) << "column " << column << " after";
    EXPECT_GT(look(name).second, 100) << "the picture in colour again";
}

// A narrow window: the service's name stays whole the longest. The figures
// give up their room first, then the other texts, down to an ellipsis; only
// a list narrower than the name and those cuts the name, the others then at
// their least. The names used to be cut to two letters in a 640 pixel
// window while the figures kept their room. A cut cell has its whole text
// as its tooltip and its accessible description.
TEST(ServiceListLogic, TheServicesNameKeepsItsWidthAheadOfTheFiguresAndTheOtherTexts) {
    ListFixture f;
    f.proxy->Add("a-service-with-a-longer-name", 4);
    f.proxy->Add("one", 1);
    f.Open();
    const std::string longName = "Show a-service-with-a-longer-name";
    ASSERT_TRUE(Soon([&] {
        return f.Row(longName) >= 0 && !f.view->GetItemText(f.Row(longName), ServiceColumnIndex(COL_PROCESS_ID)).IsEmpty();
    }));
    const int name = ServiceColumnIndex(COL_DISPLAY_NAME);
    struct Row {
        const char* what;
        int width;  // the list's
        bool nameWhole;
        const char* shot;
    } rows[] = {
        {"in an 800 pixel window", 575, true, nullptr},
        {"in a 640 pixel window", 415, true, "service-list-640-window"},
        // (The header keeps a least width for every column.)
        {"narrower than the name and the others' least", 210, false, "service-list-name-cut"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        f.view->resize(row.width, 300);
        ASSERT_TRUE(Soon([&] { return !f.view->ColumnsFitPending(); }));
        QApplication::processEvents();
        int r = f.Row(longName);
        EXPECT_EQ(!f.view->IsCellCut(r, name), row.nameWhole) << f.view->columnWidth(name) << " pixels";
        int widths = 0;
        for (int column = 0; column < f.view->model()->columnCount(); ++column) {
            widths += f.view->columnWidth(column);
            // Once the name is cut, the others have given up all they could.
            if (!row.nameWhole && column != name) {
                EXPECT_LE(f.view->columnWidth(column), f.view->columnWidth(name)) << "column " << column;
            }
        }
        EXPECT_EQ(widths, f.view->viewport()->width()) << "never scrolls sideways";
        for (int column = 0; column < f.view->model()->columnCount(); ++column) {
            QModelIndex index;
            for (int g = 0; g < f.view->model()->rowCount() && !index.isValid(); ++g) {
                QModelIndex group = f.view->model()->index(g, 0);
                for (int i = 0; i < f.view->model()->rowCount(group); ++i)
                    if (f.view->model()->index(i, 0, group).data().toString().toStdString() == longName)
                        index = f.view->model()->index(i, column, group);
            }
            ASSERT_TRUE(index.isValid());
            QString whole = index.data().toString();
            EXPECT_EQ(index.data(Qt::AccessibleDescriptionRole).toString(),
                      f.view->IsCellCut(r, column) ? whole : QString())
                << "column " << column;
        }
        if (row.shot) Shot(f.view, row.shot);
    }
}

// A list narrower than its titles (the window at 800x600): the columns of
// figures give up their titles' room first, and a title that no longer fits
// ends in an ellipsis within its column; it used to be cut mid-word ("ss ID",
// "mory"), and its whole title is its tooltip and its accessible
// description. The titles as the header's style draws them are recorded.
TEST(ServiceListLogic, TitlesTooWideForTheirColumnsEndInAnEllipsis) {
    class RecordingStyle : public QProxyStyle {
    public:
        void drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& palette, bool enabled,
                          const QString& text, QPalette::ColorRole role) const override {
            drawn.push_back({rect, text});
            QProxyStyle::drawItemText(painter, rect, flags, palette, enabled, text, role);
        }
        mutable std::vector<std::pair<QRect, QString>> drawn;
    };
    ListFixture f;
    f.proxy->Add("one", 4);
    f.proxy->Add("a-service-with-a-longer-name", 1);
    f.Open();
    ASSERT_TRUE(Soon([&] { return f.Row("Show one") >= 0 && !f.view->GetItemText(f.Row("Show one"), 4).IsEmpty(); }));
    // The list's width in a window of 800 pixels beside the connections.
    f.view->resize(575, 300);
    ASSERT_TRUE(Soon([&] { return !f.view->ColumnsFitPending(); }));
    QApplication::processEvents();
    RecordingStyle style;
    QHeaderView* header = f.view->header();
    header->setStyle(&style);
    header->grab();
    header->setStyle(nullptr);
    QFontMetrics metrics(header->font());
    int cut = 0;
    for (int section = 0; section < header->count(); ++section) {
        QString title = f.view->model()->headerData(section, Qt::Horizontal).toString();
        SCOPED_TRACE(title.toStdString());
        int left = header->sectionViewportPosition(section), right = left + header->sectionSize(section);
        const std::pair<QRect, QString>* label = nullptr;
        for (const auto& d : style.drawn)
            if (d.first.left() >= left && d.first.left() < right) label = &d;
        ASSERT_NE(label, nullptr) << "no title drawn";
        EXPECT_LE(metrics.horizontalAdvance(label->second), label->first.width()) << label->second.toStdString();
        EXPECT_LE(label->first.right(), right);
        // A cut title's whole text is its tooltip and its accessible
        // description; a whole one has neither.
        QString tip = f.view->model()->headerData(section, Qt::Horizontal, Qt::ToolTipRole).toString();
        QString description =
            f.view->model()->headerData(section, Qt::Horizontal, Qt::AccessibleDescriptionRole).toString();
        if (label->second == title) {
            EXPECT_EQ(tip, "");
            EXPECT_EQ(description, "");
            continue;
        }
        ++cut;
        EXPECT_TRUE(label->second.endsWith(QChar(0x2026))) << label->second.toStdString();
        EXPECT_TRUE(title.startsWith(label->second.chopped(1))) << label->second.toStdString();
        EXPECT_EQ(tip, title);
        EXPECT_EQ(description, title);
    }
    EXPECT_GT(cut, 0) << "every title fits: the list is too wide to show the fault";
    Shot(f.view, "service-list-narrow-titles");
}
