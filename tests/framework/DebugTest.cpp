// The process-wide log and the framework's exception.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Framework/Debug.h"
#include "Framework/Exception.h"
#include "Framework/RecurringFailure.h"
#include "tests/support/ChildMode.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"
#include "tests/support/Wait.h"

namespace {

// A fresh folder for one test's log files; the log goes back to standard
// error when the test ends.
class DebugTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_dir.Path().empty()); }
    void TearDown() override { Debug::Close(); }
    std::string Path(const char* name) const { return m_dir / name; }

    kvtest::TempDir m_dir{"log"};
};

// Run in a fresh copy of this program (below): nothing has opened the log
// yet, so these lines must reach standard error.
KV_TEST_CHILD(PrintsBeforeOpen) {
    Debug::Print(L"first %d %ls", 1, L"wide \u00e9");
    Debug::PrintA("second %s", "narrow \xc3\xa9");
    return 0;
}

TEST_F(DebugTest, StandardErrorBeforeOpen) {
    kvtest::ChildRun run = kvtest::RunChild("PrintsBeforeOpen", 2);
    EXPECT_EQ(run.code, 0);
    EXPECT_NE(run.output.find("first 1 wide \xc3\xa9\nsecond narrow \xc3\xa9\n"), std::string::npos) << run.output;
}

TEST_F(DebugTest, TruncateOrAppend) {
    const std::string path = Path("log.txt");
    WriteFile(path, "old\n");
    Debug::Open(path.c_str(), false);
    Debug::Print(L"a%d", 1);
    EXPECT_EQ(ReadFile(path), "a1\n");  // flushed with each message

    Debug::Open(path.c_str(), true);
    Debug::PrintA("b%d", 2);
    EXPECT_EQ(ReadFile(path), "a1\nb2\n");

    // Appending also creates a missing file.
    const std::string fresh = Path("fresh.txt");
    Debug::Open(fresh.c_str(), true);
    Debug::Print(L"new");
    EXPECT_EQ(ReadFile(fresh), "new\n");
}

TEST_F(DebugTest, SecondOpenMovesTheOutput) {
    const std::string first = Path("first.log"), second = Path("second.log");
    Debug::Open(first.c_str(), false);
    Debug::Print(L"one");
    Debug::Open(second.c_str(), false);
    Debug::Print(L"two");
    Debug::PrintA("three");
    EXPECT_EQ(ReadFile(first), "one\n");
    EXPECT_EQ(ReadFile(second), "two\nthree\n");
}

TEST_F(DebugTest, WidePathsAndNewFileMode) {
    const std::wstring wide = std::wstring(m_dir.Path().begin(), m_dir.Path().end()) + L"/journal-\u00fc.log";
    Debug::Open(wide.c_str(), false, 0600);
    Debug::Print(L"x");
    const std::string path = Path("journal-\xc3\xbc.log");
    EXPECT_EQ(ReadFile(path), "x\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The log's descriptor is not handed to child programs.
    bool found = false;
    DIR* fds = opendir("/proc/self/fd");
    ASSERT_NE(fds, nullptr);
    while (dirent* e = readdir(fds)) {
        char target[4096];
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = 0;
        if (path != target) continue;
        found = true;
        int fd = atoi(e->d_name);
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    }
    closedir(fds);
    EXPECT_TRUE(found);
}

TEST_F(DebugTest, UnopenableFileLosesMessagesQuietly) {
    const std::string good = Path("good.log");
    Debug::Open(good.c_str(), false);
    Debug::Open(Path("missing/dir/x.log").c_str(), false);
    Debug::Print(L"lost %d", 1);
    Debug::PrintA("lost %d", 2);
    EXPECT_EQ(ReadFile(good), "");  // the earlier file was closed, not written
    Debug::Open(good.c_str(), true);
    Debug::Print(L"kept");
    EXPECT_EQ(ReadFile(good), "kept\n");
}

TEST_F(DebugTest, NarrowUtf8MatchesWideText) {
    struct Row {
        const char* narrowFormat;
        const char* narrowArgument;
        const wchar_t* wideFormat;
        const wchar_t* wideArgument;
    };
    const Row rows[] = {
        {"plain %s", "ascii", L"plain %ls", L"ascii"},
        {"Gr\xc3\xbc\xc3\x9f" "e %s", "\xe2\x82\xac 5", L"Gr\u00fc\u00dfe %ls", L"\u20ac 5"},
        {"astral %s!", "\xf0\x9f\x98\x80", L"astral %ls!", L"\U0001F600"},
        {"\xe6\x97\xa5\xe6\x9c\xac %s", "\xd0\x9c\xd0\xb8\xd1\x80", L"\u65e5\u672c %ls", L"\u041c\u0438\u0440"},
    };
    int i = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.narrowFormat);
        const std::string narrowPath = Path(("n" + std::to_string(i)).c_str());
        const std::string widePath = Path(("w" + std::to_string(i++)).c_str());
        Debug::Open(narrowPath.c_str(), false);
        Debug::PrintA(row.narrowFormat, row.narrowArgument);
        Debug::Open(widePath.c_str(), false);
        Debug::Print(row.wideFormat, row.wideArgument);
        EXPECT_EQ(ReadFile(narrowPath), ReadFile(widePath));
        EXPECT_FALSE(ReadFile(widePath).empty());
    }
}

// A message that ends in the line end of the system's texts ("\r\n") is
// still one line: the log adds its own line end only.
TEST_F(DebugTest, AMessageEndingInALineEndIsOneLine) {
    const std::string path = Path("ends.log");
    Debug::Open(path.c_str(), false);
    Debug::Print(L"Logon failed: %ls", L"The user name or password is incorrect.\r\n");
    Debug::PrintA("%s", "Access is denied.\r\n\r\n");
    Debug::PrintA("two\r\nlines");
    EXPECT_EQ(ReadFile(path),
              "Logon failed: The user name or password is incorrect.\nAccess is denied.\ntwo\r\nlines\n");
}

TEST_F(DebugTest, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    const std::string path = Path("bad.log");
    Debug::Open(path.c_str(), false);
    Debug::PrintA("a\xff" "b\xc3");
    EXPECT_EQ(ReadFile(path), "a\xef\xbf\xbd" "b\xef\xbf\xbd\n");
}

TEST_F(DebugTest, OverlongMessagesAreCutNotOverflowed) {
    const std::string path = Path("long.log");
    Debug::Open(path.c_str(), false);

    const std::wstring wide(20000, L'w');
    Debug::Print(L"%ls", wide.c_str());
    const std::string narrow(40000, 'n');
    Debug::PrintA("%s", narrow.c_str());
    // Two-byte characters cut in the middle: the broken half is dropped.
    std::string accents;
    for (int i = 0; i < 10000; ++i) accents += "\xc3\xa9";
    Debug::PrintA("x%s", accents.c_str());
    Debug::Print(L"after");

    std::vector<std::string> lines;
    std::stringstream in(ReadFile(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], std::string(8191, 'w'));
    EXPECT_EQ(lines[1], std::string(16383, 'n'));
    EXPECT_EQ(lines[2], "x" + accents.substr(0, 16382));
    EXPECT_EQ(lines[3], "after");
}

TEST_F(DebugTest, LinesFromManyThreadsStayWhole) {
    const std::string path = Path("threads.log");
    Debug::Open(path.c_str(), false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            const std::string body(3000, static_cast<char>('a' + t));
            for (int i = 0; i < 100; ++i) {
                if (i % 2)
                    Debug::PrintA("%d:%s", t, body.c_str());
                else
                    Debug::Print(L"%d:%ls", t, std::wstring(body.begin(), body.end()).c_str());
            }
        });
    for (auto& t : threads) t.join();
    std::stringstream in(ReadFile(path));
    int count = 0;
    for (std::string line; std::getline(in, line); ++count) {
        ASSERT_EQ(line.size(), 3002u);
        int t = line[0] - '0';
        EXPECT_EQ(line, std::to_string(t) + ":" + std::string(3000, static_cast<char>('a' + t)));
    }
    EXPECT_EQ(count, 800);
}

// Rotated by size: no file ever passes the limit, the files kept are the
// newest lines in order (oldest dropped), each new file has the first one's
// permission bits, and a file already there counts from its size. Threads
// that write meanwhile never lose or split a line.
TEST_F(DebugTest, RotatedBySizeKeepingTheNewestFiles) {
    const std::string path = Path("rotated.log");
    struct Reset {
        ~Reset() { Debug::SetRotation(0, 1); }
    } reset;
    WriteFile(path, std::string(900, 'o') + "\n");  // an earlier run's 901 bytes
    Debug::Open(path.c_str(), true, 0600);
    Debug::SetRotation(1000, 3);
    // Lines of 100 bytes (99 and the line end): the earlier run's file has
    // no room for one, then each file takes ten.
    for (int i = 0; i < 45; ++i) Debug::PrintA("%04d%s", i, std::string(95, 'x').c_str());
    auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        std::stringstream in(text);
        for (std::string line; std::getline(in, line);) out.push_back(line.substr(0, 4));
        return out;
    };
    struct stat st = {};
    for (const std::string& file : {path, path + ".1", path + ".2"}) {
        SCOPED_TRACE(file);
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_LE(st.st_size, 1000);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_FALSE(std::filesystem::exists(path + ".3")) << "three files in all";
    // The earlier file, 0-9, 10-19, 20-29, 30-39, 40-44: the last three kept.
    EXPECT_EQ(lines(ReadFile(path + ".2")).front(), "0020");
    EXPECT_EQ(lines(ReadFile(path + ".2")).size(), 10u);
    EXPECT_EQ(lines(ReadFile(path + ".1")).front(), "0030");
    std::vector<std::string> current = lines(ReadFile(path));
    EXPECT_EQ(current, (std::vector<std::string>{"0040", "0041", "0042", "0043", "0044"}));

    // One file only: the current one starts again; a message longer than
    // the limit is written whole.
    Debug::SetRotation(1000, 1);
    Debug::PrintA("%s", std::string(1500, 'L').c_str());
    EXPECT_EQ(ReadFile(path), std::string(1500, 'L') + "\n");
    Debug::PrintA("after");
    EXPECT_EQ(ReadFile(path), "after\n");

    // Eight threads at once across many rotations: every line whole.
    Debug::SetRotation(20000, 200);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) Debug::PrintA("%d:%s", t, std::string(500, static_cast<char>('a' + t)).c_str());
        });
    for (auto& t : threads) t.join();
    int whole = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Path(""))) {
        if (entry.path().filename().string().rfind("rotated.log", 0) != 0) continue;
        std::stringstream in(ReadFile(entry.path().string()));
        for (std::string line; std::getline(in, line);) {
            if (line.size() != 502) continue;
            ASSERT_EQ(line, line.substr(0, 2) + std::string(500, line[2])) << entry.path();
            ++whole;
        }
        EXPECT_LE(std::filesystem::file_size(entry.path()), 20000u) << entry.path();
    }
    EXPECT_EQ(whole, 1600);
}

// A log that cannot be turned over (its older files' names are taken by
// folders, so every rename fails) keeps its lines and says so once: it is
// appended to, up to twice its limit, and what comes past that is counted
// and dropped; once the names are free again it turns over (tried again at
// most once a second), and the next file says how many messages were dropped.
TEST_F(DebugTest, ALogThatCannotTurnOverKeepsItsLinesWithinTwiceItsLimit) {
    const std::string path = Path("stuck.log");
    struct Reset {
        ~Reset() { Debug::SetRotation(0, 1); }
    } reset;
    for (const char* older : {".1", ".2"}) WriteFile(path + older + "/kept", "a folder with a file in it\n");
    WriteFile(path, "written before\n");
    Debug::Open(path.c_str(), true);
    Debug::SetRotation(1000, 3);
    for (int i = 0; i < 60; ++i) Debug::PrintA("%04d%s", i, std::string(95, 'x').c_str());
    std::string stuck = ReadFile(path);
    EXPECT_EQ(stuck.rfind("written before\n", 0), 0u) << "the lines before are kept";
    EXPECT_EQ(Count(stuck, "Cannot turn the log " + path + " over: renaming it to " + path +
                               ".1 failed (Is a directory); it is appended to, up to 2000 bytes"),
              1u)
        << stuck;
    EXPECT_NE(stuck.find("0009xxx"), std::string::npos) << stuck;
    EXPECT_LE(stuck.size(), 2000u);
    EXPECT_GT(stuck.size(), 1800u);

    for (const char* older : {".1", ".2"}) std::filesystem::remove_all(path + older);
    int more = 0;
    EXPECT_TRUE(WaitFor([&] {
        Debug::PrintA("more %d", more++);
        return std::filesystem::exists(path + ".1");
    }, 10000, 50));
    EXPECT_EQ(ReadFile(path + ".1").rfind(stuck, 0), 0u) << "moved aside whole";
    std::string current = ReadFile(path);
    std::string first = current.substr(0, current.find('\n'));
    EXPECT_NE(first.find(" messages were dropped while the log could not be turned over"), std::string::npos)
        << current;
    EXPECT_GT(std::stoi(first), 30) << first;
}

// No log file is opened through a symbolic link at its path: its messages
// are lost, and the link's target is left as it was.
TEST_F(DebugTest, ALinkAtTheLogsPathIsNotFollowed) {
    const std::string target = Path("target"), link = Path("link.log");
    WriteFile(target, "kept\n");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    for (bool append : {true, false}) {
        Debug::Open(link.c_str(), append);
        Debug::PrintA("through the link");
    }
    EXPECT_EQ(ReadFile(target), "kept\n");
}

TEST(Exception, CreateAndDefaults) {
    struct Row {
        int32_t code;
        const wchar_t* message;
    };
    const Row rows[] = {{5, L"Access is denied."}, {0, L""}, {-2147483647 - 1, L"\u00e9"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        Ref<Exception> e = Exception::Create(row.code, row.message);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->m_code, row.code);
        EXPECT_EQ(e->GetMessage(), row.message);
        EXPECT_STREQ(e->GetClassName(), "Exception");
    }
    Exception plain;
    EXPECT_EQ(plain.m_code, -1);
    EXPECT_TRUE(plain.m_message.IsEmpty());

    try {
        Exception::Throw(87, L"bad");
        FAIL();
    } catch (Ref<Exception>& caught) {
        EXPECT_EQ(caught->GetCode(), 87);
        EXPECT_EQ(caught->GetMessage(), L"bad");
    }
}

// A failure met on every turn of a loop takes one line while it stays the
// same; another failure, or the same one after a pass, takes a new line.
TEST_F(DebugTest, ARecurringFailureIsLoggedOnceWhileItStaysTheSame) {
    const std::string path = Path("loop.log");
    Debug::Open(path.c_str(), false);
    RecurringFailure failure;
    struct Turn {
        const wchar_t* what;  // null: the turn passed
        const wchar_t* reason;
    };
    const Turn turns[] = {
        {L"A report", L"refused"}, {L"A report", L"refused"}, {L"A report", L"refused"},
        {L"A report", L"timed out"}, {L"A report", L"refused"}, {nullptr, nullptr},
        {nullptr, nullptr},          {L"A report", L"refused"}, {L"Another", L"refused"},
    };
    for (const Turn& turn : turns) {
        if (turn.what)
            failure.Ignore(turn.what, turn.reason);
        else
            failure.Passed();
    }
    EXPECT_EQ(ReadFile(path),
              "A report: refused, ignoring\n"
              "A report: timed out, ignoring\n"
              "A report: refused, ignoring\n"
              "A report: refused, ignoring\n"
              "Another: refused, ignoring\n");
}

}  // namespace
