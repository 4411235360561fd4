// The certificates the user trusted for servers: which server each one
// passes, what the file keeps across runs, and a damaged file.
#include <sys/stat.h>

#include "gui/shell/core/TrustedCertificates.h"
#include "tests/gui/core/GuiTestSupport.h"

using guitest::AppHome;
using guitest::ReadFile;
using guitest::WriteFile;

namespace {

// Keeps one certificate hash for each pair of host and port, and answers Net::IsPinned() from that
// store once Install() has been called. Trust() and Forget() change both memory and file, while
// TEST_Reset() drops the memory so that the next lookup reads the file again.
Net::CertificateFacts Facts(const char* sha256) {
    Net::CertificateFacts facts;
    facts.sha256 = sha256;
    facts.subject = "CN=server.example,O=Example";
    return facts;
}

const char* kFirst = "AA:BB:CC";
const char* kSecond = "11:22:33";

}  // namespace

TEST(TrustedCertificates, EachServerPassesOnlyItsOwnCertificateAcrossRuns) {
    AppHome home;
    TrustedCertificates::TEST_Reset();
    TrustedCertificates::Install();
    ASSERT_TRUE(TrustedCertificates::Trust(L"Server.Example", 1020, Facts(kFirst)));
    ASSERT_TRUE(TrustedCertificates::Trust(L"127.0.0.1", 1020, Facts(kSecond)));
    // Trusting again replaces the server's certificate.
    ASSERT_TRUE(TrustedCertificates::Trust(L"127.0.0.1", 1020, Facts(kFirst)));
    struct stat st {};
    ASSERT_EQ(stat(TrustedCertificates::GetFilePath().ToUtf8().GetString(), &st), 0);
    // The mask removes the file type bits; what remains says that only the owner may read and
    // write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The first round answers from memory, the second from the file. Install() is not repeated, so
    // the installed check has to outlive the reset.
    for (bool reread : {false, true}) {
        SCOPED_TRACE(reread ? "read again from the file" : "as trusted");
        if (reread) TrustedCertificates::TEST_Reset();
        struct Row {
            const char* host;
            uint16_t port;
            const char* sha256;
            bool passes;
        } rows[] = {
            {"server.example", 1020, kFirst, true},  {"SERVER.EXAMPLE", 1020, "aa:bb:cc", true},
            {"server.example", 1021, kFirst, false}, {"server.example", 1020, kSecond, false},
            {"127.0.0.1", 1020, kFirst, true},       {"127.0.0.1", 1020, kSecond, false},
            {"other.example", 1020, kFirst, false},
        };
        // Host and hash match in any case, but the port is part of the key: the same certificate
        // on 1021 does not pass.
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.host) + ":" + std::to_string(r.port) + " " + r.sha256);
            EXPECT_EQ(Net::IsPinned(r.host, r.port, r.sha256), r.passes);
        }
    }
    // Forgetting one server leaves the other.
    ASSERT_TRUE(TrustedCertificates::Forget(L"server.example", 1020));
    // Without this reset, Find() could answer from memory and would not show that Forget() reached
    // the file.
    TrustedCertificates::TEST_Reset();
    EXPECT_TRUE(TrustedCertificates::Find(L"server.example", 1020).IsEmpty());
    EXPECT_EQ(std::string(TrustedCertificates::Find(L"127.0.0.1", 1020).GetString()), kFirst);
    // The check belongs to the whole process, so an empty one is set to keep it out of later
    // tests.
    Net::SetPinnedCheck(Net::PinnedCheck());
    TrustedCertificates::TEST_Reset();
}

TEST(TrustedCertificates, ADamagedFileTrustsNothingAndIsKeptAside) {
    AppHome home;
    TrustedCertificates::TEST_Reset();
    std::string path = TrustedCertificates::GetFilePath().ToUtf8().GetString();
    WriteFile(path, "<TrustedCertificates><Server><Address>127.0.0.1");
    // This lookup triggers the reading that sets the damaged file aside, so it must come before
    // the look at the .bad file.
    EXPECT_TRUE(TrustedCertificates::Find(L"127.0.0.1", 1020).IsEmpty());
    EXPECT_NE(ReadFile(path + ".bad").find("<Server>"), std::string::npos);
    TrustedCertificates::TEST_Reset();
}
