// The environment of a started program: expansion of references, the
// affinity text, the block handed to the process, and the SERVICE_
// variables as the child sees them.
#include <cstdlib>

#include "runner/ChildEnvironment.h"
#include "tests/runner/SupervisionSupport.h"

using namespace Sprocklet;

namespace {

// Builds variable lists by hand and checks how they expand, how they are laid out in the block for
// a process, and which SERVICE_ variables a start adds. The tests move from a list on its own,
// through BuildStartEnvironment, to a real child that reports the environment it received. List
// keeps duplicates and the order given, which the checks by index rely on. CurrentService has to
// come before a start list is built, because the service's values are taken from its settings.
Ref<EnvironmentVariables> List(std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> items) {
    Ref<EnvironmentVariables> list = new EnvironmentVariables();
    for (const auto& item : items) list->AddVariable(item.first, item.second);
    return list;
}

// The block's entries in order.
std::vector<std::wstring> Entries(Ref<Buffer<wchar_t>> block) {
    std::vector<std::wstring> entries;
    // A missing or empty block counts as no entries and skips the check for the closing NUL, since
    // it has none.
    if (!block || block->GetCount() == 0) return entries;
    const wchar_t* p = block->GetData();
    const wchar_t* end = p + block->GetCount();
    while (p < end && *p) {
        entries.emplace_back(p);
        // Steps over the text and its NUL. A block holding only "A=1" has a count of 5: p moves on
        // by 4, stops at the second NUL, and p + 1 is the end.
        p += entries.back().size() + 1;
    }
    EXPECT_EQ(p + 1, end) << "the block ends with one more NUL";
    return entries;
}

}  // namespace

TEST(ChildEnvironment, ExpansionOfReferences) {
    // Values are expanded in turn wherever their variable stands in the list: %A% becomes x%B% and
    // then xy in either order. Names match by exact case here, whereas the block replaces the
    // runner's variables in any case.
    struct Case {
        const char* name;
        std::vector<std::pair<const wchar_t*, const wchar_t*>> variables;
        const wchar_t* text;
        const wchar_t* expected;
    } cases[] = {
        {"reference to a later variable", {{L"A", L"x%B%"}, {L"B", L"y"}}, L"%A%", L"xy"},
        {"reference to an earlier variable", {{L"B", L"y"}, {L"A", L"x%B%"}}, L"%A%", L"xy"},
        {"unknown name stays", {{L"A", L"1"}}, L"%A%-%NOPE%", L"1-%NOPE%"},
        {"case matters", {{L"A", L"1"}}, L"%a%", L"%a%"},
        {"every occurrence", {{L"A", L"1"}}, L"%A%%A%/%A%", L"11/1"},
        {"empty value", {{L"A", L""}}, L"<%A%>", L"<>"},
        {"no references", {{L"A", L"1"}}, L"plain", L"plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<EnvironmentVariables> list = new EnvironmentVariables();
        for (const auto& v : c.variables) list->AddVariable(v.first, v.second);
        EXPECT_STREQ(list->Expand(c.text).GetString(), c.expected);
    }
}

// Values that refer to themselves never stop changing; the expansion must
// end all the same, with a bounded result.
TEST(ChildEnvironment, SelfReferencesEnd) {
    // The doubling row shows why the length needs a bound as well as the number of rounds: if each
    // round replaces every reference, 3 characters become 6, then 12, and 98,304 after 15 rounds.
    struct Case {
        const char* name;
        std::vector<std::pair<const wchar_t*, const wchar_t*>> variables;
    } cases[] = {
        {"appends to itself", {{L"PATH", L"%PATH%;/opt/bin"}}},
        {"is itself", {{L"A", L"%A%"}}},
        {"doubles itself", {{L"A", L"%A%%A%"}}},
        {"a cycle of two", {{L"A", L"x%B%"}, {L"B", L"y%A%"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<EnvironmentVariables> list = new EnvironmentVariables();
        for (const auto& v : c.variables) list->AddVariable(v.first, v.second);
        TString<wchar_t> expanded = list->Expand(TString<wchar_t>(L"%") + c.variables[0].first + L"%");
        EXPECT_LE(expanded.GetLength(), 70000u);
        // Creating a block expands the values too, so it must also come to an end and still
        // deliver something to start with.
        Ref<Buffer<wchar_t>> block = list->CreateBlock();
        ASSERT_TRUE(block);
        EXPECT_GT(block->GetCount(), 0u);
    }
    Ref<EnvironmentVariables> path = List({{L"PATH", L"%PATH%;/opt/bin"}});
    // The searched text is 9 characters long, so finding its last copy at length minus 9 means
    // that the result ends with a whole copy, not one cut off by a limit.
    EXPECT_EQ(std::wstring(path->Expand(L"%PATH%").GetString()).rfind(L";/opt/bin"),
              path->Expand(L"%PATH%").GetLength() - 9);
}

TEST(ChildEnvironment, AffinityText) {
    // Processors are counted from 1, bits from 0: 0xB has bits 0, 1 and 3 set and gives "1-2,4". A
    // full mask is "All" and not "1-64", while clearing just the top bit gives "1-63".
    struct Case {
        uint64_t mask;
        const wchar_t* text;
    } cases[] = {
        {~0ull, L"All"},         {0, L"None"},           {0x1, L"1"},     {0xB, L"1-2,4"},
        {0xFF, L"1-8"},          {0x5, L"1,3"},          {0x8000000000000000ull, L"64"},
        {0xF0F, L"1-4,9-12"},    {0x7FFFFFFFFFFFFFFFull, L"1-63"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_STREQ(FormatAffinityMask(c.mask).GetString(), c.text);
    }
}

TEST(ChildEnvironment, BlockPutsTheListFirstAndOverridesIgnoringCase) {
    // CreateBlock merges in the real environment of the test process, so the variables are set
    // there and removed again below to keep them out of other tests.
    setenv("KV_ENV_TEST_RUNNER", "runner", 1);
    setenv("KV_ENV_TEST_SHADOWED", "runner", 1);
    Ref<EnvironmentVariables> list =
        List({{L"kv_env_test_shadowed", L"program"}, {L"KV_LIST", L"%kv_env_test_shadowed%!"}, {L"KV_LIST", L"2"}});
    std::vector<std::wstring> entries = Entries(list->CreateBlock());
    // Three entries come from the list and at least one from the runner. What else the runner has
    // depends on the machine, so those entries are searched by content and not by index.
    ASSERT_GE(entries.size(), 4u);
    EXPECT_EQ(entries[0], L"kv_env_test_shadowed=program");
    EXPECT_EQ(entries[1], L"KV_LIST=program!");
    EXPECT_EQ(entries[2], L"KV_LIST=2") << "every copy of a name is written";
    int runnerEntries = 0, shadowed = 0;
    for (const auto& e : entries) {
        runnerEntries += e == L"KV_ENV_TEST_RUNNER=runner";
        shadowed += e.rfind(L"KV_ENV_TEST_SHADOWED=", 0) == 0;
    }
    EXPECT_EQ(runnerEntries, 1) << "the runner's other variables follow";
    EXPECT_EQ(shadowed, 0) << "the program's variable replaces the runner's of the same name in any case";
    unsetenv("KV_ENV_TEST_RUNNER");
    unsetenv("KV_ENV_TEST_SHADOWED");

    Ref<EnvironmentVariables> empty = new EnvironmentVariables();
    Ref<Buffer<wchar_t>> none = empty->CreateBlock();
    EXPECT_TRUE(!none || none->GetCount() == 0) << "an empty list gives no block: the child inherits";
}

class ServiceVariables : public ::testing::Test {
protected:
    // The texts are all different, and the two accept flags are opposite, so a value taken from
    // the wrong one of these fields shows up in the list.
    Ref<Settings> MakeSettings() {
        Ref<Settings> settings = new Settings();
        settings->Name = L"KvSvc";
        settings->DisplayName = L"Kv Service";
        settings->Description = L"What it does";
        settings->StartParameters = L"-a -b";
        settings->AcceptPause = true;
        settings->AcceptStop = false;
        settings->StartMode = 0x10002;
        settings->DesktopInteract = false;
        settings->LoadOrderGroup = L"Group";
        return settings;
    }
    TempRoot m_root;
};

TEST_F(ServiceVariables, ListForOneStart) {
    Ref<Daemon> daemon = CurrentService(MakeSettings());
    Ref<Program> program = ChildProgram(L"p", L"");
    // These numbers must come out as words: 0xB as "1-2,4", 0x4000 as "Below Normal" and 11 as
    // "Force Minimized".
    program->GetProcess()->AffinityMask = 0xB;
    program->GetProcess()->Priority = 0x4000;
    program->GetProcess()->ShowWindow = 11;
    program->GetProcess()->ProcessGroup = L"Jobs";
    program->SetEnvironmentVariables(List({{L"MINE", L"1"}}));

    Ref<EnvironmentVariables> list = BuildStartEnvironment(*program);
    // The order is part of the check: the program's own variable, then nine for the service, then
    // five for the process, 15 in all.
    std::vector<std::pair<std::wstring, std::wstring>> expected = {
        {L"MINE", L"1"},
        {L"SERVICE_NAME", L"KvSvc"},
        {L"SERVICE_DISPLAYNAME", L"Kv Service"},
        {L"SERVICE_DESCRIPTION", L"What it does"},
        {L"SERVICE_STARTPARAMETERS", L"-a -b"},
        {L"SERVICE_ACCEPTPAUSE", L"TRUE"},
        {L"SERVICE_ACCEPTSTOP", L"FALSE"},
        {L"SERVICE_STARTMODE", L"Delayed"},
        {L"SERVICE_DESKTOPINTERACT", L"FALSE"},
        {L"SERVICE_LOADORDERGROUP", L"Group"},
        {L"SERVICE_PROCESS_PROCESSGROUP", L"Jobs"},
        {L"SERVICE_PROCESS_CONSOLEAPP", L"FALSE"},
        {L"SERVICE_PROCESS_SHOWWINDOW", L"Force Minimized"},
        {L"SERVICE_PROCESS_AFFINITYMASK", L"1-2,4"},
        {L"SERVICE_PROCESS_PRIORITY", L"Below Normal"},
    };
    // An ASSERT, so that the loop cannot index past the end of expected.
    ASSERT_EQ(list->GetCount(), expected.size());
    for (uint32_t i = 0; i < list->GetCount(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::wstring(list->ItemAt(i)->Name.GetString()), expected[i].first);
        EXPECT_EQ(std::wstring(list->ItemAt(i)->Value.GetString()), expected[i].second);
    }
    EXPECT_EQ(program->GetEnvironment()->GetCount(), 1u) << "the program's own list is left as it was";

    // Without settings only the process's five are added.
    Ref<Daemon> bare = CurrentService(Ref<Settings>(), false);
    Ref<EnvironmentVariables> short_list = BuildStartEnvironment(*program);
    // One variable of the program plus five for the process. The same program was used for the
    // longer list before, so this also shows that the first build left nothing behind in it.
    ASSERT_EQ(short_list->GetCount(), 6u);
    EXPECT_STREQ(short_list->ItemAt(1)->Name.GetString(), L"SERVICE_PROCESS_PROCESSGROUP");
}

// The child itself sees the variables, on every start, once each; its own
// variables may refer to themselves without hanging the start.
TEST_F(ServiceVariables, ChildSeesThemOnEveryStart) {
    LogCapture log(m_root / "log.txt");
    Ref<Daemon> daemon = CurrentService(MakeSettings());
    std::string report = m_root / "report";
    Ref<Program> program = ChildProgram(L"env", Wide("report " + report));
    // KV_GREETING refers to SERVICE_NAME, which is not in this list but is added for the start, so
    // expansion has to happen after that addition.
    program->SetEnvironmentVariables(
        List({{L"PATH", L"%PATH%:/opt/kv"}, {L"KV_GREETING", L"hello %SERVICE_NAME%"}, {L"HOME", L"/kv/home"}}));

    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        // Without this the second round would find the first child's report at once and check old
        // data.
        unlink(report.c_str());
        program->Start();
        ASSERT_TRUE(WaitFor([&] { return Exists(report); })) << log.Text();
        ChildReport child = ChildReport::Read(report);
        EXPECT_EQ(child.Env("SERVICE_NAME"), "KvSvc");
        EXPECT_EQ(child.Env("SERVICE_STARTMODE"), "Delayed");
        EXPECT_EQ(child.Env("SERVICE_PROCESS_AFFINITYMASK"), "All");
        EXPECT_EQ(child.Env("SERVICE_PROCESS_PRIORITY"), "Normal");
        EXPECT_EQ(child.Env("KV_GREETING"), "hello KvSvc");
        EXPECT_EQ(child.Env("HOME"), "/kv/home");
        EXPECT_EQ(child.Count("SERVICE_NAME"), 1) << "one copy, however often the program starts";
        // Only the added part is looked for, because the length of a PATH that refers to itself
        // depends on where expansion stops.
        EXPECT_NE(child.Env("PATH").find(":/opt/kv"), std::string::npos);
        // Ends the child so that the next round starts a fresh one.
        program->Stop();
    }
    EXPECT_EQ(program->GetEnvironment()->GetCount(), 3u);
}
