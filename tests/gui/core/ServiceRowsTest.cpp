// The service list's parts without widgets: the cells of a row (process
// ids, CPU and memory of a main process and its children, state words and
// pictures, start modes and accounts), the group of each kind of service
// under the view filters, which commands a selection allows, the names of
// clones, the import's texts, what the question before a deletion and the
// error box of a refused command say of the services (and which button a
// box's Return presses), the names that may become files, the exported
// definition without its password, and the zip archives of export and
// import checked with unzip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "GuiTestSupport.h"
#include "gui/shell/core/FrameRules.h"
#include "gui/shell/core/Prompter.h"
#include "gui/shell/core/ServiceRows.h"
#include "tests/support/RunProgram.h"

using guitest::Text;
using guitest::Wide;

namespace {

// Stands in for one process of a status. The CPU load is a fraction of 1 (0.125 is shown as
// "12.50%") and the memory is in KB. A process id of 0 means a process that does not run. The name
// stays empty unless given, so most rows here cannot lean on it.
Ref<Kestrevane::ProcessStatus> Process(uint32_t pid, float cpu, uint32_t memory, const char* name = "") {
    Ref<Kestrevane::ProcessStatus> p = new Kestrevane::ProcessStatus();
    p->ProcessId = pid;
    p->Cpu = cpu;
    p->Memory = memory;
    p->Name = Wide(name);
    return p;
}

// A service of the type with settings; status with the state, an optional
// main process and children.
Ref<Kestrevane::DaemonWithStatus> Service(const char* name, uint32_t type, uint32_t state = 1,
                                          Ref<Kestrevane::ProcessStatus> main = Ref<Kestrevane::ProcessStatus>(),
                                          std::vector<Ref<Kestrevane::ProcessStatus>> children = {},
                                          bool acceptPause = true, bool acceptStop = true) {
    Ref<Sprocklet::Daemon> daemon = new Sprocklet::Daemon();
    // The definition is created for the daemon and filled before it is set on it below, so the
    // daemon receives a definition that already has its settings.
    Ref<Sprocklet::Definition> definition = Sprocklet::Definition::Create(daemon.Get());
    Ref<Sprocklet::Settings> settings = new Sprocklet::Settings();
    settings->Name = Wide(name);
    // The display name is derived from the name, so "acct" becomes "Display acct"; the test of
    // accounts expects exactly that text.
    settings->DisplayName = Wide(std::string("Display ") + name);
    settings->Type = type;
    // Start mode 3 reads "Manual" in the list; the test of start modes relies on this value.
    settings->StartMode = 3;
    settings->AcceptPause = acceptPause;
    settings->AcceptStop = acceptStop;
    definition->SetSettings(settings);
    daemon->SetDefinition(definition);
    Ref<Kestrevane::DaemonStatus> status = new Kestrevane::DaemonStatus();
    status->SetState(state);
    // Without a main process the status holds a state and nothing else. The case "no main process"
    // needs this: its state is 4, yet no "Running" is expected.
    if (main) status->SetMain(main);
    for (auto& c : children) status->GetChildren()->Add(c);
    Ref<Kestrevane::DaemonWithStatus> service = new Kestrevane::DaemonWithStatus();
    service->SetDaemon(daemon);
    service->SetStatus(status);
    return service;
}

// Both types contain 16, the type of a plain service, and differ from it in one high bit. A
// comparison of the low bits alone could not tell them apart, though a runner belongs to group 100
// and the server to 101, like type 16.
constexpr uint32_t kRunner = 0x10000010, kServer = 0x20000010;

}  // namespace

// Each case builds a service and compares the finished cells. The process id, CPU and memory cells
// share one pattern: the main process first, then its children in brackets, parted by spaces.
// Processes with id 0 add nothing, and a cell with nothing to show is empty, without "0" or empty
// brackets.
TEST(ServiceRows, CellsOfARowFromItsStatus) {
    struct Case {
        const char* what;
        Ref<Kestrevane::DaemonWithStatus> service;
        std::string status, pid, cpu, memory;
        // Index into the table of picture names, not a resource id; the loop below looks it up
        // there.
        int image;
        // False for the row without a main process: its Status cell is not to be written. State 0
        // differs, as there the cell is written, with an empty text.
        bool writeStatus;
    };
    // The CPU cell drops a part whose loads are all zero. Main 0.125 with two idle children gives
    // "12.50%" and no brackets; main 0 with children 0 and 0.05 gives "(0 5.00%)", where the idle
    // child keeps its place as a bare 0 so that the order still matches the process ids. States 9
    // and 10 have a picture but no word.
    std::vector<Case> cases = {
        {"main and two children", Service("a", kRunner, 4, Process(1234, 0.125f, 123456),
                                          {Process(5678, 0, 1000), Process(9012, 0, 2000)}),
         "Running", "1234 (5678 9012)", "12.50%", "123,456 (1,000 2,000) KB", 1, true},
        {"no children", Service("b", kRunner, 4, Process(1234, 0, 123456)), "Running", "1234", "", "123,456 KB", 1, true},
        {"a child's CPU", Service("c", kRunner, 4, Process(1, 0, 1), {Process(2, 0, 1), Process(3, 0.05f, 1)}),
         "Running", "1 (2 3)", "(0 5.00%)", "1 (1 1) KB", 1, true},
        {"no CPU anywhere", Service("d", kRunner, 7, Process(1, 0, 1), {Process(2, 0, 1)}), "Paused", "1 (2)", "",
         "1 (1) KB", 0, true},
        // Integers throughout: a float would make this 16,777,216.
        {"memory above 16 GB", Service("e", kRunner, 4, Process(7, 0, 16777217)), "Running", "7", "", "16,777,217 KB",
         1, true},
        {"largest memory", Service("f", kRunner, 4, Process(7, 0, 4294967295u)), "Running", "7", "",
         "4,294,967,295 KB", 1, true},
        {"stopped with pid 0", Service("g", kRunner, 1, Process(0, 0, 0)), "Stopped", "", "", "", 4, true},
        {"no main process", Service("h", kRunner, 4), "", "", "", "", 4, false},
        {"state 0", Service("i", kRunner, 0, Process(0, 0, 0)), "", "", "", "", 0, true},
        {"scheduled and running", Service("j", kRunner, 9, Process(5, 0, 10)), "", "5", "", "10 KB", 3, true},
        {"scheduled", Service("k", kRunner, 8, Process(0, 0, 0)), "Scheduled", "", "", "", 2, true},
        {"warning", Service("l", kRunner, 10, Process(0, 0, 0)), "", "", "", "", 5, true},
        {"stop pending", Service("m", kRunner, 3, Process(9, 0, 1)), "Stopping", "9", "", "1 KB", 4, true},
        // A child that does not run (process id 0) is left out.
        {"a child not running", Service("n", kRunner, 4, Process(1234, 0, 10), {Process(0, 0, 0)}), "Running", "1234",
         "", "10 KB", 1, true},
        {"one child of two running", Service("o", kRunner, 4, Process(1234, 0, 10), {Process(0, 0, 0), Process(55, 0, 5)}),
         "Running", "1234 (55)", "", "10 (5) KB", 1, true},
    };
    for (const Case& c : cases) {
        // The row is computed from the service object alone, so no window or list control has to
        // exist.
        ServiceRowTexts row = MakeServiceRowTexts(c.service.Get());
        EXPECT_EQ(Text(row.status), c.status) << c.what;
        EXPECT_EQ(row.writeStatus, c.writeStatus) << c.what;
        EXPECT_EQ(Text(row.processId), c.pid) << c.what;
        EXPECT_EQ(Text(row.cpu), c.cpu) << c.what;
        EXPECT_EQ(Text(row.memory), c.memory) << c.what;
        EXPECT_EQ(row.image, c.image) << c.what;
        // Ties the picture number to the name table: the entry it selects must start with the nine
        // characters of "IDI_LIST_". A table that is shortened or reordered with other kinds of
        // pictures would show up here.
        EXPECT_EQ(std::string(ServiceStateImageNames()[static_cast<size_t>(row.image)]).substr(0, 9), "IDI_LIST_");
    }
}

// A runner's service with its programs: the Status cell is "Running" (the
// running picture) only when every program that should run runs; otherwise
// it says which do not and why, beside the warning picture. A service
// without programs says so; a stopped one keeps its programs' names in the
// tip; records of a runner that reports no state are shown as before; a
// program in a crash loop does not run, whatever its state at the moment.
TEST(ServiceRows, TheStatusSaysWhichProgramsDoNotRunAndWhy) {
    using S = Sprocklet::ProgramState;
    // A program's record as a runner reports it, with state and text. The memory is 100 for a live
    // process and 0 for one with id 0. The record's name stays empty, so the rows below can match
    // records to programs by position only.
    auto record = [](uint32_t pid, S state, const char* text) {
        Ref<Kestrevane::ProcessStatus> p = Process(pid, 0, pid ? 100 : 0);
        p->ProgramState = static_cast<uint32_t>(state);
        p->StateText = Wide(text);
        return p;
    };
    // Gives the service its configured programs, as pairs of name and enabled flag. Their order
    // must be that of the child records: the first record speaks for the first program. The
    // service passed in is changed itself and returned so that the calls can be nested in the
    // table.
    auto withPrograms = [](Ref<Kestrevane::DaemonWithStatus> service, std::vector<std::pair<const char*, bool>> names) {
        Ref<Sprocklet::Programs> programs = new Sprocklet::Programs();
        for (auto& [name, enabled] : names) {
            Ref<Sprocklet::Program> program = new Sprocklet::Program();
            program->Name = Wide(name);
            program->Enabled = enabled;
            programs->Add(program);
        }
        // Sets the list even when it is empty. The case "no programs" depends on it: a definition
        // with an empty list gives "No programs" and the warning picture, while the services of
        // the test above, where no list was set, show "Running".
        service->GetDaemon()->GetDefinition()->SetPrograms(programs);
        return service;
    };
    const char* failed = "Failed to start: /usr/bin/pythn3: The system cannot find the file specified.";
    // The flag is set beside the state, not instead of it, so the same loop can be tested with a
    // process caught running and with one waiting to restart. In both cases the flag has to win
    // over the state.
    auto looping = [&](uint32_t pid, S state) {
        Ref<Kestrevane::ProcessStatus> p = record(pid, state, "Crash loop: 7,469 restarts, last exit 2");
        p->CrashLoop = true;
        return p;
    };
    struct Case {
        const char* what;
        Ref<Kestrevane::DaemonWithStatus> service;
        std::string status;
        int image;
        std::string tip;
    };
    // With one program the status is its bare text; with more it is a count, the program's name
    // and its text. For "web" running and "loop" restarting, 1 of 2 is missing, hence "1 of 2
    // programs not running: loop: Restarting ...". Disabled programs and those outside their
    // schedule are not counted as missing, but keep their line in the tip. Records without a state
    // fall back to the process id: "Process 11", or "No process" for id 0.
    const Case cases[] = {
        {"one program running",
         withPrograms(Service("a", kRunner, 4, Process(10, 0, 1), {record(11, S::Running, "Running for 5 s")}),
                      {{"web", true}}),
         "Running", 1, "web: Running for 5 s"},
        {"its only program failed to start",
         withPrograms(Service("b", kRunner, 4, Process(10, 0, 1), {record(0, S::FailedToStart, failed)}),
                      {{"web", true}}),
         failed, 5, std::string("web: ") + failed},
        {"one of two restarting",
         withPrograms(Service("c", kRunner, 4, Process(10, 0, 1),
                              {record(11, S::Running, "Running for 1 h 2 min"),
                               record(0, S::Restarting, "Restarting in 5 s after exit 1 (restart 12)")}),
                      {{"web", true}, {"loop", true}}),
         "1 of 2 programs not running: loop: Restarting in 5 s after exit 1 (restart 12)", 5,
         "web: Running for 1 h 2 min\nloop: Restarting in 5 s after exit 1 (restart 12)"},
        {"a disabled one and one outside its schedule are not missed",
         withPrograms(Service("d", kRunner, 4, Process(10, 0, 1),
                              {record(11, S::Running, "Running for 3 s"), record(0, S::Disabled, "Disabled"),
                               record(0, S::OutsideSchedule, "Outside its schedule")}),
                      {{"web", true}, {"off", false}, {"night", true}}),
         "Running", 1, "web: Running for 3 s\noff: Disabled\nnight: Outside its schedule"},
        {"no programs", withPrograms(Service("e", kRunner, 4, Process(10, 0, 1)), {}), "No programs", 5, ""},
        {"stopped: the names stay",
         withPrograms(Service("f", kRunner, 1, Process(0, 0, 0)), {{"web", true}, {"off", false}}), "Stopped", 4,
         "web: Stopped\noff: Disabled"},
        {"paused with its programs", withPrograms(Service("g", kRunner, 7, Process(10, 0, 1), {record(11, S::Paused, "Paused")}),
                                                  {{"web", true}}),
         "Paused", 0, "web: Paused"},
        {"an earlier runner's records",
         withPrograms(Service("h", kRunner, 4, Process(10, 0, 1), {Process(11, 0, 5), Process(0, 0, 0)}),
                      {{"web", true}, {"worker", true}}),
         "Running", 1, "web: Process 11\nworker: No process"},
        // Running at the moment of the look, or not: a crash loop is amber.
        {"a crash loop caught running",
         withPrograms(Service("i", kRunner, 4, Process(10, 0, 1),
                              {looping(11, S::Running), record(12, S::Running, "Running for 3 s")}),
                      {{"loop", true}, {"web", true}}),
         "1 of 2 programs not running: loop: Crash loop: 7,469 restarts, last exit 2", 5,
         "loop: Crash loop: 7,469 restarts, last exit 2\nweb: Running for 3 s"},
        {"its only program in a crash loop, restarting",
         withPrograms(Service("j", kRunner, 4, Process(10, 0, 1), {looping(0, S::Restarting)}), {{"loop", true}}),
         "Crash loop: 7,469 restarts, last exit 2", 5, "loop: Crash loop: 7,469 restarts, last exit 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServiceRowTexts row = MakeServiceRowTexts(c.service.Get());
        EXPECT_EQ(Text(row.status), c.status);
        EXPECT_EQ(row.image, c.image);
        // In this table the warning flag and picture 5 go together: no row may carry one without
        // the other.
        EXPECT_EQ(row.programsWarning, c.image == 5);
        // The tip has one line per program, joined by line breaks with none at the end, and is
        // empty when there are no programs.
        EXPECT_EQ(Text(row.programsTip), c.tip);
    }
}

// Checks the texts that depend on the settings rather than on the status, and the column table
// which gives those texts their place.
TEST(ServiceRows, StartModesAccountsAndColumns) {
    // The value has to be compared as a whole: 0x10002 is 2 with a higher bit set, and cutting it
    // to its low part would turn "Delayed" into "Automatic". The value 5 stands for one without a
    // name of its own and reads "Manual".
    std::vector<std::pair<int32_t, std::string>> modes = {{0, "Boot"},      {1, "System Start"}, {2, "Automatic"},
                                                          {3, "Manual"},    {4, "Disabled"},     {5, "Manual"},
                                                          {0x10002, "Delayed"}};
    for (auto& m : modes) EXPECT_EQ(Text(GetStartModeText(m.first)), m.second) << m.first;

    Ref<Kestrevane::DaemonWithStatus> service = Service("acct", kRunner, 1);
    // Without a start account there is nothing to put in the Start Name cell, and the row says so
    // by a flag instead of by an empty text.
    EXPECT_FALSE(MakeServiceRowTexts(service.Get()).writeStartName);
    Ref<Sprocklet::UserAccount> account = new Sprocklet::UserAccount();
    account->Name = L"NT AUTHORITY\\NetworkService";
    // The account is set on the settings the service already holds, so the same service is
    // computed a second time and the flag must change.
    service->GetDaemon()->GetDefinition()->GetSettings()->SetStartAccount(account);
    ServiceRowTexts row = MakeServiceRowTexts(service.Get());
    EXPECT_TRUE(row.writeStartName);
    // The account name is turned into a readable one: "NT AUTHORITY\NetworkService" loses its
    // prefix and gains a space.
    EXPECT_EQ(Text(row.startName), "Network Service");
    EXPECT_EQ(Text(row.displayName), "Display acct");
    EXPECT_EQ(Text(row.startMode), "Manual");

    // Compares titles and order in one step. A column moved or added in the table has to be
    // changed here too, and with it the index checked below.
    std::vector<std::string> titles;
    for (const ServiceColumn& c : ServiceColumns()) titles.push_back(Text(ServiceText(c.title)));
    EXPECT_EQ(titles, (std::vector<std::string>{"Display Name", "Status", "Start Mode", "Start Name", "Process ID",
                                                "CPU", "Memory"}));
    // Indexes count from 0, so the last of the seven columns is 6.
    EXPECT_EQ(ServiceColumnIndex(COL_MEMORY), 6);
    EXPECT_EQ(ServiceColumnIndex(1), -1);  // an id the table does not hold
}

// The group id depends on the type and on the list's filter flags; -1 means that the service is
// not shown. Each type is asked under four filters: the defaults, none, drivers switched on, and
// the three service kinds switched off.
TEST(ServiceRows, GroupsFollowTheTypeAndTheViewFilters) {
    struct Case {
        uint32_t type;
        int shown;  // with the default filter
        int allOn;  // every flag on
        int allOff;
    };
    // Type 0x110 is 16 with a further bit. It shares group 101 with type 16 but does not follow
    // its filter: with the flags off, 16 gives -1 and 0x110 still gives 101.
    std::vector<Case> cases = {
        {1, -1, 104, -1},      {2, -1, 103, -1},     {16, 101, 101, -1}, {kServer, 101, 101, -1},
        {32, 102, 102, -1},    {kRunner, 100, 100, -1},
        {0x110, 101, 101, 101},  // own process, interactive: always shown
    };
    // The default list shows runners, own-process and shared-process services and hides drivers.
    // So setting the two driver flags is enough for "everything on", and clearing the other three
    // is enough for "everything off".
    Kestrevane::DaemonList defaults, on, off;
    on.ShowKernelDrivers = on.ShowFileSystemDrivers = true;
    off.ShowSprocklet = off.ShowOwnProcess = off.ShowSharedProcess = false;
    for (const Case& c : cases) {
        Ref<Kestrevane::DaemonWithStatus> s = Service("g", c.type);
        EXPECT_EQ(GetServiceGroupId(s.Get(), &defaults), c.shown) << c.type;
        // A null filter has to give the same groups as a default list.
        EXPECT_EQ(GetServiceGroupId(s.Get(), nullptr), c.shown) << c.type;
        EXPECT_EQ(GetServiceGroupId(s.Get(), &on), c.allOn) << c.type;
        EXPECT_EQ(GetServiceGroupId(s.Get(), &off), c.allOff) << c.type;
    }
    // An entry without a daemon has no type to read; it must be left out with -1 instead of being
    // followed into a null definition.
    Ref<Kestrevane::DaemonWithStatus> bare = new Kestrevane::DaemonWithStatus();
    EXPECT_EQ(GetServiceGroupId(bare.Get(), &defaults), -1);
}

// The commands are computed from the selected services and a flag that says whether the list is
// enabled. The services below differ in state, type and accepted controls, so that each check
// turns on one of these.
TEST(ServiceRows, CommandsOfASelection) {
    auto running = Service("run", kRunner, 4, Process(1, 0, 1));
    // Stopped and refusing Stop: it allows Start but not Stop, the opposite of the running service
    // it is selected with.
    auto stoppedNoStop = Service("stop", kRunner, 1, Process(0, 0, 0), {}, true, false);
    auto paused = Service("pause", kRunner, 7, Process(1, 0, 1));
    // Has both the server's name and its type, so the checks on it do not tell which of the two
    // decides.
    auto server = Service("SPKVS", kServer, 4, Process(1, 0, 1));
    // A service that is no runner, running, and accepting Stop but not Pause.
    auto plain = Service("plain", 16, 4, Process(1, 0, 1), {}, false, true);

    // The second service resets canStop: Stop and Restart off, Start on.
    ServiceCommandStates s = ComputeServiceCommandStates({running, stoppedNoStop}, true);
    // The order of the selection counts. Combining the services by "one of them can stop" would
    // turn this check over, and combining by "all can stop" would turn over the one for the
    // reversed order below.
    EXPECT_FALSE(s.stop);
    EXPECT_TRUE(s.start);
    EXPECT_TRUE(s.pause);
    // Edit and clone/edit work on one service, so two selected switch them off, while clone and
    // delete take several.
    EXPECT_FALSE(s.edit);
    EXPECT_TRUE(s.clone);
    EXPECT_FALSE(s.cloneEdit);
    EXPECT_TRUE(s.remove);
    // The other order: Stop, Restart and Start on.
    s = ComputeServiceCommandStates({stoppedNoStop, running}, true);
    EXPECT_TRUE(s.stop);
    EXPECT_TRUE(s.start);

    // Only the central server's own service: every selection command off.
    s = ComputeServiceCommandStates({server}, true);
    // The commands of the list as a whole do not depend on the selection and stay on.
    EXPECT_TRUE(s.listCommands);
    EXPECT_FALSE(s.edit || s.startModes || s.clone || s.cloneEdit || s.start || s.stop || s.pause || s.resume ||
                 s.remove || s.exportSelected);

    // A paused runner: resume, pause and stop; one runner: edit and clone/edit.
    s = ComputeServiceCommandStates({paused}, true);
    // Pause stays on beside Resume for a paused service; the state does not make the two exclude
    // each other.
    EXPECT_TRUE(s.resume && s.pause && s.stop && s.edit && s.cloneEdit);
    EXPECT_FALSE(s.start);

    // A plain service that does not accept pause: no pause, no delete or export.
    s = ComputeServiceCommandStates({plain}, true);
    // Editing, stopping and changing the start mode are not limited to runners; clone, delete and
    // export are refused for this plain type.
    EXPECT_TRUE(s.stop && s.edit && s.startModes);
    EXPECT_FALSE(s.pause || s.remove || s.exportSelected || s.clone);

    // A disabled list: nothing at all.
    s = ComputeServiceCommandStates({running, paused}, false);
    // The same kinds of service allowed commands above, so here it is the flag alone that switches
    // them off.
    EXPECT_FALSE(s.listCommands || s.edit || s.startModes || s.start || s.stop || s.pause || s.resume || s.remove);
}

// A clone's name and display name are chosen separately, each the first free one among those
// given, so their numbers may differ.
TEST(ServiceRows, NamesOfAClone) {
    struct Case {
        std::vector<const char*> names, displays;
        std::string name, display;
    };
    // In the first case "Svc1" is taken by "svc1", as case is ignored, so the name is "Svc2".
    // "Copy of My Svc" is taken by its capital form, so the display name is "Copy 2 of My Svc":
    // the first copy has no number and the next is 2. In the last case the name counts on to 4
    // while the display name needs only 2.
    std::vector<Case> cases = {
        {{"Svc", "svc1"}, {"My Svc", "COPY OF MY SVC"}, "Svc2", "Copy 2 of My Svc"},
        {{"Svc"}, {"My Svc"}, "Svc1", "Copy of My Svc"},
        {{}, {}, "Svc1", "Copy of My Svc"},
        {{"Svc1", "Svc2", "Svc3"}, {"Copy of My Svc"}, "Svc4", "Copy 2 of My Svc"},
    };
    for (const Case& c : cases) {
        std::vector<TString<wchar_t>> names, displays;
        for (const char* n : c.names) names.push_back(Wide(n));
        for (const char* d : c.displays) displays.push_back(Wide(d));
        TString<wchar_t> name, display;
        ChooseCloneNames(L"Svc", L"My Svc", names, displays, &name, &display);
        EXPECT_EQ(Text(name), c.name);
        EXPECT_EQ(Text(display), c.display);
    }
}

// Covers the question before an import and the report after it, with the singular and plural forms
// of both.
TEST(ServiceRows, ImportTexts) {
    // Nine and twelve names lie on and beyond the limit of names the question lists.
    std::vector<TString<wchar_t>> nine, twelve;
    for (int i = 1; i <= 12; ++i) {
        TString<wchar_t> n;
        n.Format(L"S%d", i);
        if (i <= 9) nine.push_back(n);
        twelve.push_back(n);
    }
    // Nine names are listed and the rest counted: 12 - 9 = 3 others. With exactly nine, as checked
    // next, the closing line has to be missing, not read "Plus 0".
    EXPECT_EQ(Text(ImportConfirmText(twelve)),
              "Are you sure you want to install the following services:\n\nS1\nS2\nS3\nS4\nS5\nS6\nS7\nS8\nS9\n"
              "Plus 3 other(s)...\n");
    EXPECT_EQ(Text(ImportConfirmText(nine)),
              "Are you sure you want to install the following services:\n\nS1\nS2\nS3\nS4\nS5\nS6\nS7\nS8\nS9\n");
    EXPECT_EQ(Text(ImportConfirmText({Wide("One")})), "Are you sure you want to install the following service:\n\nOne\n");
    // The arguments are the count of imported services, the count of failed ones and the failed
    // names. A failure takes precedence: two imported and one failed reports the failure alone.
    // The names are listed from two failures on.
    EXPECT_EQ(Text(ImportReportText(2, 1, L"B\n")), "Your service failed to import.");
    EXPECT_EQ(Text(ImportReportText(0, 3, L"A\nB\nC\n")), "The following services failed to import:\n\nA\nB\nC\n");
    EXPECT_EQ(Text(ImportReportText(1, 0, L"")), "Your service was successfully imported.");
    EXPECT_EQ(Text(ImportReportText(3, 0, L"")), "3 services where successfully imported.");
}

// The question before a deletion names what goes: one service by its
// display name and name, several by their count and the first five names,
// the rest counted ("and N more"). The first line stays the question.
TEST(ServiceRows, TheDeleteQuestionNamesWhatGoes) {
    // Numbered from 1: the first is "Service 1" with the name "s1". The display name comes first
    // in a ServiceIdentity, and swapping the two would still compile, as both have the same type.
    auto services = [](int n) {
        std::vector<ServiceIdentity> out;
        for (int i = 1; i <= n; ++i) {
            TString<wchar_t> name, display;
            name.Format(L"s%d", i);
            display.Format(L"Service %d", i);
            out.push_back({display, name});
        }
        return out;
    };
    const std::string selected = "Are you sure you want to delete the selected services?\n\n";
    const std::string all = "Are you sure you want to delete all Sprocklet services?\n\n";
    // The flag for "all" changes the first line and nothing else; singular or plural follows the
    // number of services, so all of one still reads "Service to delete". Five names fit, six give
    // "and 1 more", and twelve give 12 - 5 = 7 more. The name in brackets is dropped when the
    // display name is empty or the same.
    struct Case {
        const char* what;
        bool all;
        std::vector<ServiceIdentity> services;
        std::string text;
    } cases[] = {
        {"one", false, services(1), selected + "Service to delete: Service 1 (s1)"},
        {"one whose display name is its name", false, {{Wide("web"), Wide("web")}}, selected + "Service to delete: web"},
        {"one without a display name", false, {{TString<wchar_t>(), Wide("web")}}, selected + "Service to delete: web"},
        {"two", false, services(2), selected + "2 services to delete:\nService 1 (s1)\nService 2 (s2)"},
        {"five, all named", false, services(5),
         selected + "5 services to delete:\nService 1 (s1)\nService 2 (s2)\nService 3 (s3)\nService 4 (s4)\n"
                    "Service 5 (s5)"},
        {"six: one counted", false, services(6),
         selected + "6 services to delete:\nService 1 (s1)\nService 2 (s2)\nService 3 (s3)\nService 4 (s4)\n"
                    "Service 5 (s5)\nand 1 more"},
        {"all of twelve", true, services(12),
         all + "12 services to delete:\nService 1 (s1)\nService 2 (s2)\nService 3 (s3)\nService 4 (s4)\n"
               "Service 5 (s5)\nand 7 more"},
        {"all of one", true, services(1), all + "Service to delete: Service 1 (s1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Text(DeleteQuestionText(c.all, c.services)), c.text);
    }
    // A connection is named by its title with host and port, as two connections could carry the
    // same title.
    EXPECT_EQ(Text(DeleteConnectionQuestion(Wide("Local server"), Wide("127.0.0.1"), 8443)),
              "Are you sure you want to delete this connection?\n\nConnection to delete: Local server (127.0.0.1 port "
              "8443)");
}

// The error box of a command the server refused names the service; one
// removed outside (fault 1060) is said to be gone, and what shows the list
// as it is; another fault is quoted after the service's name.
TEST(ServiceRows, ARefusedCommandNamesTheService) {
    const ServiceIdentity web{Wide("Web Shop"), Wide("web")};
    // The server's own text for fault 1060. It is passed in but must not appear in the result,
    // which gives the explanation below in its place.
    const TString<wchar_t> missing = L"The specified service does not exist as an installed service.";
    // Starts with a space because it follows "it" in the expected texts, after the part that
    // changes with the command.
    const std::string gone = " no longer exists on the server.\n\nIt was removed outside this program; Refresh (F5) "
                             "shows the list as it is now.";
    // The command id chooses the verb, and the commands for a selection and for all services share
    // it: ID_SERVICE_STOP and ID_ALL_STOP both say "stopped". An id that is no command, here 0,
    // reads "updated". The code decides between the fixed explanation (1060) and the quoted fault
    // (1052 and 5).
    struct Case {
        unsigned id;
        int32_t code;
        const wchar_t* fault;
        std::string text;
    } cases[] = {
        {ID_SERVICE_STOP, 1060, missing.GetString(), "The service Web Shop (web) could not be stopped: it" + gone},
        {ID_ALL_START, 1060, missing.GetString(), "The service Web Shop (web) could not be started: it" + gone},
        {ID_SERVICE_RESTART, 1060, missing.GetString(), "The service Web Shop (web) could not be restarted: it" + gone},
        {ID_ALL_PAUSE, 1060, missing.GetString(), "The service Web Shop (web) could not be paused: it" + gone},
        {ID_SERVICE_RESUME, 1060, missing.GetString(), "The service Web Shop (web) could not be resumed: it" + gone},
        {ID_SERVICE_DELETE, 1060, missing.GetString(), "The service Web Shop (web) could not be deleted: it" + gone},
        {0, 1060, missing.GetString(), "The service Web Shop (web) could not be updated: it" + gone},
        {ID_SERVICE_PAUSE, 1052, L"The requested control is not valid for this service.",
         "The service Web Shop (web) could not be paused:\n\nThe requested control is not valid for this service."},
        {ID_ALL_STOP, 5, L"Access is denied.", "The service Web Shop (web) could not be stopped:\n\nAccess is denied."},
    };
    for (const Case& c : cases) {
        // Both values are traced, since the id alone does not name a case: the code is what
        // separates the kinds of text.
        SCOPED_TRACE(c.id);
        SCOPED_TRACE(c.code);
        EXPECT_EQ(Text(ServiceFaultText(c.id, web, c.code, c.fault)), c.text);
    }
}

// Return presses a box's first button unless the question destroys
// something (MB_DEFBUTTON2): then No or Cancel.
TEST(ServiceRows, TheDefaultButtonOfABox) {
    // The type mixes the button set with icon, modality and default-button flags. The set has to
    // be taken out before it is compared: in the last case MB_YESNO comes with three other flags
    // and must still lead to IDNO. MB_DEFBUTTON2 picks the second button, which is Cancel for
    // MB_OKCANCEL and No for both sets with Yes.
    struct Case {
        unsigned type;
        int answer;
    } cases[] = {
        {MB_OK, IDOK},
        {MB_OK | MB_ICONERROR, IDOK},
        {MB_OKCANCEL, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION, IDYES},
        {MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL, IDYES},
        {MB_YESNOCANCEL | MB_DEFBUTTON2, IDNO},
        {MB_YESNO | MB_SYSTEMMODAL | MB_ICONWARNING | MB_DEFBUTTON2, IDNO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(DefaultAnswer(c.type), c.answer);
    }
}

TEST(ServiceRows, OnlyPlainNamesBecomeFiles) {
    std::vector<std::pair<const wchar_t*, bool>> cases = {
        {L"svc", true},        {L"my service 2", true}, {L"", false},          {L".", false},
        {L"..", false},        {L"a/b", false},         {L"a\\b", false},      {L"../etc", false},
        {L"x..y", false},      {L"tab\there", false},   {L"nl\n", false},      {L"del\x7f", false},
        {L"\x85next", false},  {L"caf\u00e9", true},
    };
    for (auto& c : cases) EXPECT_EQ(IsSafeFileName(c.first), c.second) << Text(c.first);
}

// The password must be missing from the exported text without being erased from the service in the
// list, so the export may not simply clear it on the shared account.
TEST(ServiceRows, AnExportedDefinitionCarriesNoPassword) {
    Ref<Kestrevane::DaemonWithStatus> service = Service("secret", kRunner);
    Ref<Sprocklet::UserAccount> account = new Sprocklet::UserAccount();
    account->Name = L"svcuser";
    account->Password = L"Top-Secret-42";
    service->GetDaemon()->GetDefinition()->GetSettings()->SetStartAccount(account);
    std::string text = ExportDefinitionText(service->GetDaemon().Get());
    // This check and the next make sure that there is a real definition with its account;
    // otherwise an empty text would pass the search for the password.
    EXPECT_NE(text.find("<Service"), std::string::npos) << text;
    EXPECT_NE(text.find("svcuser"), std::string::npos) << text;
    EXPECT_EQ(text.find("Top-Secret-42"), std::string::npos) << text;
    // The listed definition keeps its own.
    EXPECT_EQ(Text(account->Password), "Top-Secret-42");
    // A daemon without a definition gives an empty text rather than an error.
    Ref<Sprocklet::Daemon> empty = new Sprocklet::Daemon();
    EXPECT_EQ(ExportDefinitionText(empty.Get()), "");
}

// Writes archives, has unzip judge them independently of the reader here, then reads them back
// with different caps and finally tries input that must fail.
TEST(ServiceRows, ArchivesRoundTripAndAreReadWithACap) {
    nettest::TempDir dir;
    std::string zip = dir / "export.zip";
    // The first entry has 20 bytes and the second 100,000, so a cap of 1000 further down separates
    // them.
    std::vector<ArchiveEntry> entries = {{"one.xml", "<Service>1</Service>"}, {"two.xml", std::string(100000, 'x')}};
    // Starts as true so that the check for false proves that WriteArchive sets it on success as
    // well.
    bool createFailed = true;
    std::string error;
    // The result is the number of entries written. The test ends here if it is wrong, as all that
    // follows reads this file.
    ASSERT_EQ(WriteArchive(zip, entries, &createFailed, &error), 2) << error;
    EXPECT_FALSE(createFailed);
    // unzip sees both entries, sound.
    RunResult list = RunProgram("/usr/bin/unzip", {"-l", zip}, dir / "l");
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_NE(list.out.find("one.xml"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("two.xml"), std::string::npos) << list.out;
    // Listing reads the directory of the archive; -t also unpacks each entry and compares its
    // checksum.
    RunResult test = RunProgram("/usr/bin/unzip", {"-t", zip}, dir / "t");
    EXPECT_EQ(test.code, 0) << test.out;
    EXPECT_NE(test.out.find("No errors detected"), std::string::npos) << test.out;

    // Both start with values that a good read must replace, so untouched results would be noticed.
    bool opened = false;
    int skipped = -1;
    std::vector<std::string> read = ReadArchive(zip, kMaxArchiveEntryBytes, &opened, &skipped);
    EXPECT_TRUE(opened);
    EXPECT_EQ(skipped, 0);
    // Has to stop the test on a wrong count, because the next lines index the result. Entries come
    // back in the order in which they were written.
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0], entries[0].bytes);
    EXPECT_EQ(read[1], entries[1].bytes);
    // Under a cap of 1000 bytes the large entry is left out, whatever size it declares.
    read = ReadArchive(zip, 1000, &opened, &skipped);
    // An entry over the cap is counted in skipped and the others are still returned; it does not
    // make the whole read fail.
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(skipped, 1);

    // A well-compressed entry that inflates past the cap is cut there.
    std::string bomb = dir / "bomb.zip";
    {
        // Three MiB of one letter shrink to a small file, so the size of the archive says little
        // about what it unpacks to. The cap of 1 MiB below has to hold for the unpacked bytes.
        std::vector<ArchiveEntry> big = {{"big.xml", std::string(3u * 1024 * 1024, 'a')}};
        ASSERT_EQ(WriteArchive(bomb, big, &createFailed, &error), 1);
    }
    read = ReadArchive(bomb, 1024 * 1024, &opened, &skipped);
    // What was unpacked before the cap is dropped: no shortened text is handed on as if it were a
    // whole definition.
    EXPECT_TRUE(read.empty());
    EXPECT_EQ(skipped, 1);

    // Not an archive, and a folder that does not exist.
    std::ofstream(dir / "not.zip") << "plain text";
    // The stream that wrote the text was a temporary, so the file is already closed here. The
    // opened flag tells this case from an archive whose entries were all skipped, which also
    // returns an empty list.
    read = ReadArchive(dir / "not.zip", kMaxArchiveEntryBytes, &opened, &skipped);
    EXPECT_FALSE(opened);
    EXPECT_TRUE(read.empty());
    // When the file cannot be created, nothing is counted as written; the flag and the error text
    // tell why the result is 0.
    EXPECT_EQ(WriteArchive(dir / "missing/x.zip", entries, &createFailed, &error), 0);
    EXPECT_TRUE(createFailed);
    EXPECT_FALSE(error.empty());
}
