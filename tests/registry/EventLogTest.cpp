// Event log: sources installed in the registry, entries as JSON lines in the
// log file of the root, and the syslog copy on a socket of the test's own.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/eventlog.h"
#include <vector>

#include "Framework/System/Win32/EventLog.h"
#include "Framework/System/Win32/Registry.h"
#include "tests/support/TempRoot.h"

namespace {

// Drives CEventLog end to end and reads back what it left: registry values from the installation,
// JSON lines in the log file under a temporary root, and the syslog copy on a Unix datagram socket
// that the fixture binds. A test installs a source, registers it on a CEventLog object, reports
// entries, then reads the file through Lines and the socket through Datagram. The socket is bound
// before its path goes into the environment, so a report made in a test body has a receiver. Both
// the environment variable and the message lookup outlive the fixture object, so TearDown resets
// them.
std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    // A file that cannot be opened gives an empty list, so callers notice a missing log by its
    // size.
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The placeholders stand in reverse order, so inserts "svc", "p0" must give "Program p0 of svc
// stopped"; filling them in plain sequence would show. Null means the id has no text.
const wchar_t* Lookup(DWORD id) { return id == 100 ? L"Program %2 of %1 stopped" : nullptr; }

class EventLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string path = root / "syslog.sock";
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        strcpy(addr.sun_path, path.c_str());
        ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
        setenv("KESTREVANE_SYSLOG_SOCKET", path.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("KESTREVANE_SYSLOG_SOCKET");
        platform::SetEventMessageLookup(nullptr);
        close(fd);
    }
    // Takes one waiting message off the socket without blocking. With an empty queue recv returns
    // -1, which becomes an empty string.
    std::string Datagram() {
        char buf[2048];
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        return n > 0 ? std::string(buf, n) : std::string();
    }
    TempRoot root;
    int fd = -1;
};

TEST_F(EventLogTest, EntriesGoToTheLogOfTheirSource) {
    ASSERT_TRUE(CEventLog::InstallSource(L"Sprocklet", L"SPKVS", L"$HOME/bin/sprocklet", 3));
    ASSERT_TRUE(CEventLog::InstallSource(L"Sprocklet", L"SPKVS", L"/opt/bin/sprocklet", 5));  // overwrites
    CRegistry key;
    ASSERT_TRUE(key.Open(L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Sprocklet\\SPKVS", false,
                         KEY_READ));
    EXPECT_STREQ(L"/opt/bin/sprocklet", key.GetStringValue(L"EventMessageFile", L"").GetString());
    // 7 is error (1), warning (2) and information (4) together. The caller passes no such mask, so
    // InstallSource supplies it.
    EXPECT_EQ(7, key.GetDWORDValue(L"TypesSupported", 0));
    EXPECT_EQ(5, key.GetDWORDValue(L"CategoryCount", 0));

    platform::SetEventMessageLookup(Lookup);
    CEventLog log;
    ASSERT_TRUE(log.Register(nullptr, L"SPKVS"));
    PSID system = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-18", &system));
    // The quotes and the backslash are there for the JSON escaping: prog\1 must appear in the file
    // as prog\\1, and the data bytes below as lower-case hex.
    const wchar_t* inserts[] = {L"svc \"one\"", L"prog\\1"};
    BYTE data[] = {0xAB, 0x01};
    ASSERT_TRUE(log.Report(EVENTLOG_ERROR_TYPE, 2, 100, system, 2, sizeof data, inserts, data));
    // The SID was allocated by the conversion and may go only after Report has used it.
    LocalFree(system);

    auto lines = Lines(root / "eventlog/Sprocklet.jsonl");
    ASSERT_EQ(1u, lines.size());
    const std::string& l = lines[0];
    for (const char* part : {"\"log\":\"Sprocklet\"", "\"source\":\"SPKVS\"", "\"type\":1", "\"category\":2",
                             "\"id\":100", "\"user\":\"S-1-5-18\"", "\"inserts\":[\"svc \\\"one\\\"\",\"prog\\\\1\"]",
                             "\"data\":\"ab01\"", "\"time\":\""}) {
        EXPECT_NE(std::string::npos, l.find(part)) << part << " in " << l;
    }
    std::string msg = Datagram();
    // A syslog priority is facility times 8 plus severity: 3 * 8 + 3 = 27, an error from a daemon.
    EXPECT_EQ(0u, msg.find("<27>SPKVS[")) << msg;
    EXPECT_NE(std::string::npos, msg.find("Program prog\\1 of svc \"one\" stopped")) << msg;

    // A source that is not registered writes to Application.
    CEventLog other;
    // An empty machine name means the local machine, as null does above.
    ASSERT_TRUE(other.Register(L"", L"Unregistered"));
    const wchar_t* one[] = {L"hello"};
    ASSERT_TRUE(other.Report(EVENTLOG_INFORMATION_TYPE, 0, 7, nullptr, 1, 0, one, nullptr));
    lines = Lines(root / "eventlog/Application.jsonl");
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("\"user\":null"));
    Datagram();

    // Without a socket there is simply no copy.
    setenv("KESTREVANE_SYSLOG_SOCKET", (root / "none.sock").c_str(), 1);
    EXPECT_TRUE(other.Report(EVENTLOG_WARNING_TYPE, 0, 8, nullptr, 1, 0, one, nullptr));
}

// Each entry carries its text as the message table gives it, so the file
// reads without the table; and a log's file is rotated by size (its "MaxSize"
// in the registry), five files kept in all, every line whole.
TEST_F(EventLogTest, EntriesCarryTheirTextAndTheFilesAreRotatedBySize) {
    ASSERT_TRUE(CEventLog::InstallSource(L"Sprocklet", L"SPKVS", L"/opt/bin/sprocklet", 5));
    CRegistry key;
    ASSERT_TRUE(key.Open(L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Sprocklet", false,
                         KEY_ALL_ACCESS));
    // The limit belongs to the log's key, not to the source below it. Five files of 2000 bytes
    // hold at most 10000 bytes, so the oldest of the 100 entries must drop out.
    key.SetDWORDValue(L"MaxSize", 2000);
    platform::SetEventMessageLookup(Lookup);
    CEventLog log;
    ASSERT_TRUE(log.Register(nullptr, L"SPKVS"));
    for (int i = 0; i < 100; ++i) {
        std::wstring program = L"p" + std::to_wstring(i);
        const wchar_t* inserts[] = {L"svc", program.c_str()};
        ASSERT_TRUE(log.Report(EVENTLOG_WARNING_TYPE, 2, 100, nullptr, 2, 0, inserts, nullptr)) << i;
        // Empties the socket each round, because its queue holds a limited number of unread
        // messages.
        Datagram();
    }
    std::vector<std::string> all;
    const std::string path = root / "eventlog/Sprocklet.jsonl";
    // Oldest file first, so that the collected lines stand in the order they were written.
    for (const std::string& file : {path + ".4", path + ".3", path + ".2", path + ".1", path}) {
        SCOPED_TRACE(file);
        // Opened at its end, so tellg gives the file's size.
        std::ifstream in(file, std::ios::ate);
        ASSERT_TRUE(in.good());
        EXPECT_LE(static_cast<long>(in.tellg()), 2000);
        for (const std::string& line : Lines(file)) all.push_back(line);
    }
    std::ifstream beyond(path + ".5");
    EXPECT_FALSE(beyond.good()) << "five files in all";
    ASSERT_FALSE(all.empty());
    // The newest entries, in order, each with its text.
    EXPECT_NE(all.back().find("\"message\":\"Program p99 of svc stopped\""), std::string::npos) << all.back();
    for (size_t i = 0; i < all.size(); ++i) {
        // The lines left must be the last ones without a gap: with 60 left, the first is p40 and
        // the last p99.
        std::string number = std::to_string(100 - all.size() + i);
        EXPECT_NE(all[i].find("\"inserts\":[\"svc\",\"p" + number + "\"],\"message\":\"Program p" + number +
                              " of svc stopped\""),
                  std::string::npos)
            << all[i];
    }
    // An id without text: the inserts, one after the other.
    CEventLog other;
    ASSERT_TRUE(other.Register(L"", L"Unregistered"));
    const wchar_t* two[] = {L"a", L"b c"};
    ASSERT_TRUE(other.Report(EVENTLOG_INFORMATION_TYPE, 0, 7, nullptr, 2, 0, two, nullptr));
    // Lookup has no text for id 7, so the inserts are joined with a space: "a" and "b c" give "a b
    // c".
    EXPECT_NE(Lines(root / "eventlog/Application.jsonl").back().find("\"message\":\"a b c\""), std::string::npos);
}

TEST_F(EventLogTest, FailuresAreReported) {
    CEventLog unregistered;
    EXPECT_FALSE(unregistered.Report(EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 0, 0, nullptr, nullptr));
    // Read straight after the failing call, before another call can change it.
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    CEventLog remote;
    EXPECT_FALSE(remote.Register(L"\\\\FARAWAY", L"X"));
    EXPECT_EQ(static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE), GetLastError());

    EXPECT_FALSE(CEventLog::InstallSource(L"", L"S", L"/f", 1));
    EXPECT_FALSE(CEventLog::InstallSource(L"L", L"S", nullptr, 1));
    EXPECT_FALSE(CEventLog::UninstallSource(L"Sprocklet", L"Never"));
    ASSERT_TRUE(CEventLog::InstallSource(L"Sprocklet", L"Gone", L"/f", 1));
    EXPECT_TRUE(CEventLog::UninstallSource(L"Sprocklet", L"Gone"));
    // The first removal took the source away, so a second one has nothing to remove and fails.
    EXPECT_FALSE(CEventLog::UninstallSource(L"Sprocklet", L"Gone"));
}

}  // namespace
