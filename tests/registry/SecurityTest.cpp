// SIDs and account lookups, account rights, and PAM password logons of a
// real local user that the test creates and removes.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cwctype>
#include <fstream>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Framework/Exception.h"
#include "Framework/System/Win32/SecurityId.h"
#include "platform/security.h"
#include "platform/textconv.h"
#include "platform/userdb.h"
#include "tests/support/TempRoot.h"
#include "tests/support/Users.h"

namespace {

// Exercises the Win32 security calls against the accounts of the running system: SID text and
// binary forms, name lookups, password logon tokens, admin membership and stored account rights.
// SidText and Lookup turn API results into strings that the tests compare. The LocalUser fixture
// makes a fresh account for each test built on it and skips those tests without root. Such tests
// may add the account to a group or expire it, because the fixture drops it afterwards; the other
// tests use fixed names and SIDs.
int Shell(const std::string& command) { return system(command.c_str()); }

// The API allocates the text, so it is copied before LocalFree. A failed conversion gives an empty
// string, which then fails the caller's comparison with the expected SID.
std::wstring SidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return L"";
    std::wstring s = text;
    LocalFree(text);
    return s;
}

// Looks a name up by the size-then-fill pattern; the SID text and domain.
bool Lookup(const std::wstring& name, std::wstring* sid, std::wstring* domain) {
    DWORD sidSize = 0, domainSize = 0;
    SID_NAME_USE use;
    // With null buffers and zero sizes the expected result is failure with both sizes filled in,
    // so success here counts as an error.
    if (LookupAccountNameW(nullptr, name.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use)) return false;
    // Any other error returns before a further call could replace it, so the caller can still read
    // GetLastError, as the unknown-name check does for ERROR_NONE_MAPPED. Both outputs stay
    // untouched.
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
    std::vector<BYTE> buf(sidSize);
    // This size counts characters including the terminator, whereas sidSize counts bytes. An empty
    // domain such as that of Everyone still needs one element.
    std::vector<wchar_t> dom(domainSize);
    if (!LookupAccountNameW(nullptr, name.c_str(), buf.data(), &sidSize, dom.data(), &domainSize, &use)) return false;
    *sid = SidText(buf.data());
    *domain = dom.data();
    return true;
}

// A local user made for the test (unique name, a password, member of the
// admin group) and a private PAM service without the failure delay.
class LocalUser : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip leaves SetUp at once and the test body does not run, but TearDown still does;
        // resetting the empty optionals there is harmless.
        if (geteuid() != 0) GTEST_SKIP() << "needs root";
        made.emplace("t", kvtest::UserSpec().Password("Good-Pass-1"));
        ASSERT_TRUE(made->Ok());
        name = made->name;
        uid = made->uid;
        gid = made->gid;
        pam.emplace();
    }
    void TearDown() override {
        pam.reset();
        made.reset();
    }
    std::wstring WName() const { return platform::text::FromUtf8(name); }

    // Optional, so that the account is made in SetUp after the root check and not when the fixture
    // is constructed.
    std::optional<kvtest::TempUser> made;
    std::optional<kvtest::NoDelayPam> pam;
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    // As a member it exists before SetUp and outlives TearDown. The rights test finds SECURITY.db
    // below it.
    TempRoot root;
};

TEST(SecurityIds, StringFormsRoundTrip) {
    // The rows sit on the limits: 4294967295 is the largest 32-bit subauthority and 4294967296 is
    // one too many, while the last row has 16 subauthorities where a SID holds at most 15. S-1-5,
    // with none at all, is still valid.
    struct Row {
        const wchar_t* text;
        bool valid;
    } rows[] = {
        {L"S-1-5-18", true},        {L"S-1-5-19", true},          {L"S-1-5-20", true},
        {L"S-1-5-32-544", true},    {L"S-1-22-1-1000", true},     {L"S-1-22-2-4294967295", true},
        {L"S-1-1-0", true},         {L"S-1-5", true},             {L"S-2-5-18", false},
        {L"S-1-5-x", false},        {L"S-1-5--1", false},         {L"", false},
        {L"S-1-22-2-4294967296", false},
        {L"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(platform::text::ToUtf8(row.text));
        PSID sid = nullptr;
        EXPECT_EQ(row.valid, ConvertStringSidToSidW(row.text, &sid) != FALSE);
        if (!row.valid) {
            EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_SID), GetLastError());
            continue;
        }
        EXPECT_EQ(std::wstring(row.text), SidText(sid));
        CSecurityId id(sid);
        EXPECT_TRUE(id.Equals(sid));
        LocalFree(sid);
    }
}

TEST(SecurityIds, WellKnownAccountsAndRoot) {
    // The name looked up and the name given back can differ: root goes to S-1-5-18 and returns as
    // SYSTEM. The lower-case row shows that case is ignored, and Administrators resolves without
    // counting as well known.
    struct Row {
        const wchar_t* name;
        const wchar_t* sid;
        const wchar_t* domain;
        const wchar_t* back;  // the name LookupAccountSidW gives
        bool wellKnown;
    } rows[] = {
        {L"root", L"S-1-5-18", L"NT AUTHORITY", L"SYSTEM", true},
        {L"NT AUTHORITY\\SYSTEM", L"S-1-5-18", L"NT AUTHORITY", L"SYSTEM", true},
        {L"NT AUTHORITY\\LOCAL SERVICE", L"S-1-5-19", L"NT AUTHORITY", L"LOCAL SERVICE", true},
        {L"nt authority\\network service", L"S-1-5-20", L"NT AUTHORITY", L"NETWORK SERVICE", true},
        {L"Everyone", L"S-1-1-0", L"", L"Everyone", true},
        {L"BUILTIN\\Administrators", L"S-1-5-32-544", L"BUILTIN", L"Administrators", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(platform::text::ToUtf8(row.name));
        std::wstring sid, domain;
        ASSERT_TRUE(Lookup(row.name, &sid, &domain));
        EXPECT_EQ(std::wstring(row.sid), sid);
        EXPECT_EQ(std::wstring(row.domain), domain);
        PSID packed = nullptr;
        ASSERT_TRUE(ConvertStringSidToSidW(row.sid, &packed));
        CSecurityId id(packed);
        // The id is read after this, so the checks below hold only if CSecurityId keeps its own
        // bytes and not this pointer.
        LocalFree(packed);
        EXPECT_STREQ(row.back, id.GetAccountName());
        EXPECT_STREQ(row.domain, id.GetDomain());
        EXPECT_EQ(row.wellKnown, id.IsWellKnown());
    }
    EXPECT_TRUE(CSecurityId::FromUid(0)->IsWellKnown());
    std::wstring sid, domain;
    EXPECT_FALSE(Lookup(L"no-such-account-kv", &sid, &domain));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NONE_MAPPED), GetLastError());
    EXPECT_THROW(CSecurityId(L"no-such-account-kv", nullptr), Ref<Exception>);
    DWORD a = 0, b = 0;
    // The sizes are zero as in a sizing call, yet the expected error is about the server and not
    // the buffer: a foreign system name must be refused first.
    EXPECT_FALSE(LookupAccountNameW(L"\\\\ELSEWHERE-HOST", L"root", nullptr, &a, nullptr, &b, nullptr));
    EXPECT_EQ(static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE), GetLastError());
}

TEST_F(LocalUser, UserAndGroupSidsRoundTrip) {
    std::wstring host = platform::LocalComputerName();
    // A user's SID is this prefix plus the uid, so uid 1001 gives S-1-22-1-1001. Groups use
    // S-1-22-2, which keeps a uid and a gid of the same number apart.
    std::wstring expected = L"S-1-22-1-" + std::to_wstring(uid);
    for (const std::wstring& form : {WName(), L".\\" + WName(), host + L"\\" + WName()}) {
        SCOPED_TRACE(platform::text::ToUtf8(form));
        std::wstring sid, domain;
        ASSERT_TRUE(Lookup(form, &sid, &domain));
        EXPECT_EQ(expected, sid);
        EXPECT_EQ(host, domain);
    }
    Ref<CSecurityId> user = CSecurityId::FromUid(uid);
    EXPECT_EQ(expected, std::wstring(user->GetText().GetString()));
    EXPECT_EQ(WName(), std::wstring(user->GetAccountName()));
    EXPECT_FALSE(user->IsWellKnown());
    // Starts as root's uid, which an ordinary user's cannot equal, so the comparison fails if the
    // call reports success without writing.
    uid_t back = 0;
    EXPECT_TRUE(platform::UidFromSid(user->GetSid(), &back));
    EXPECT_EQ(uid, back);

    PSID group = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW((L"S-1-22-2-" + std::to_wstring(gid)).c_str(), &group));
    CSecurityId gsid(group);
    LocalFree(group);
    struct group* gr = getgrgid(gid);
    ASSERT_NE(nullptr, gr);
    EXPECT_EQ(platform::text::FromUtf8(gr->gr_name), std::wstring(gsid.GetAccountName()));
    EXPECT_FALSE(gsid.IsWellKnown());
}

TEST_F(LocalUser, PasswordLogonAndAdminMembership) {
    PSID admins = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-32-544", &admins));
    HANDLE token = nullptr;
    ASSERT_TRUE(LogonUserW(WName().c_str(), L".", L"Good-Pass-1", LOGON32_LOGON_NETWORK, 0, &token))
        << GetLastError();
    // Starts with the opposite of the expected answer, so the check passes only if the call writes
    // FALSE.
    BOOL member = TRUE;
    ASSERT_TRUE(CheckTokenMembership(token, admins, &member));
    EXPECT_FALSE(member);
    DWORD need = 0;
    EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &need));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    std::vector<BYTE> info(need);
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, info.data(), need, &need));
    // User.Sid points into the info buffer, which must stay alive while the SID is read.
    EXPECT_EQ(L"S-1-22-1-" + std::to_wstring(uid), SidText(reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid));
    CloseHandle(token);

    // Membership of the admin group makes the user an administrator.
    ASSERT_EQ(0, Shell("usermod -a -G sudo " + name));
    // The user logs on again after the group change, so a new token is judged. A null domain is
    // accepted just as "." was.
    ASSERT_TRUE(LogonUserW(WName().c_str(), nullptr, L"Good-Pass-1", LOGON32_LOGON_NETWORK, 0, &token));
    ASSERT_TRUE(CheckTokenMembership(token, admins, &member));
    EXPECT_TRUE(member);
    CloseHandle(token);
    LocalFree(admins);

    // All the rows expect the same error, so a caller cannot tell an unknown user from a wrong
    // password.
    struct Row {
        const char* what;
        std::wstring user;
        const wchar_t* domain;
        const wchar_t* password;
        DWORD error;
    } rows[] = {
        {"wrong password", WName(), L".", L"bad", ERROR_LOGON_FAILURE},
        {"empty password", WName(), L".", nullptr, ERROR_LOGON_FAILURE},
        {"unknown user", L"no-such-user-kv", L".", L"x", ERROR_LOGON_FAILURE},
        {"foreign domain", WName(), L"FARAWAY", L"Good-Pass-1", ERROR_LOGON_FAILURE},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A non-null start value shows that a failed logon clears the handle.
        HANDLE t = reinterpret_cast<HANDLE>(1);
        EXPECT_FALSE(LogonUserW(row.user.c_str(), row.domain, row.password, LOGON32_LOGON_NETWORK, 0, &t));
        EXPECT_EQ(row.error, GetLastError());
        EXPECT_EQ(nullptr, t);
    }
    // An expired account.
    ASSERT_EQ(0, Shell("chage -E 1 " + name));
    // Day 1 after 1 January 1970 is long past. The password is correct, so the error must come
    // from the expiry.
    EXPECT_FALSE(LogonUserW(WName().c_str(), L".", L"Good-Pass-1", LOGON32_LOGON_NETWORK, 0, &token));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCOUNT_EXPIRED), GetLastError());
}

// Many threads judge two accounts at once, an administrator (the test's user
// in the admin group) and a system account that is not one: each answer must
// be about the account asked for, never the one another thread looked up.
TEST_F(LocalUser, SimultaneousAdminChecksJudgeTheirOwnAccount) {
    ASSERT_EQ(0, Shell("usermod -a -G sudo " + name));
    // This result is read again after further lookups, so it must not sit in a static buffer
    // shared between them, as getpwnam's does.
    auto daemonUser = platform::userdb::UserByName("daemon");
    ASSERT_TRUE(daemonUser);
    auto adminUser = platform::userdb::UserByName(name.c_str());
    ASSERT_TRUE(adminUser);
    EXPECT_EQ(uid, adminUser->pw_uid);
    auto sudo = platform::userdb::GroupByName("sudo");
    ASSERT_TRUE(sudo);
    EXPECT_TRUE(platform::userdb::GroupByGid(sudo->gr_gid));
    EXPECT_FALSE(platform::userdb::UserByName("no-such-user-kv"));
    EXPECT_FALSE(platform::userdb::GroupByName(nullptr));

    struct Account {
        uid_t uid;
        std::string name;
        BOOL admin;
    } accounts[] = {{uid, name, TRUE}, {daemonUser->pw_uid, "daemon", FALSE}};
    PSID admins = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-32-544", &admins));
    std::vector<HANDLE> tokens;
    for (const auto& a : accounts) {
        // Tokens are stored in the order of accounts, because the threads use one index for both.
        tokens.push_back(platform::CreateTokenForUid(a.uid));
        ASSERT_NE(nullptr, tokens.back());
    }

    std::atomic<int> wrong{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it; the rest is shared by reference and
        // must outlive the threads.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 400; ++i) {
                // Neighbouring threads start on different accounts and each then alternates:
                // thread 3 takes index 1, then 0, then 1. This keeps lookups of both accounts
                // overlapping.
                size_t which = static_cast<size_t>((t + i) % 2);
                // Starts with the wrong answer, so a call that leaves it unwritten is counted in
                // wrong.
                BOOL member = !accounts[which].admin;
                if (!CheckTokenMembership(tokens[which], admins, &member)) ++failed;
                if (member != accounts[which].admin) ++wrong;
                auto u = platform::userdb::UserByUid(accounts[which].uid);
                if (!u || accounts[which].name != u->pw_name) ++wrong;
            }
        });
    }
    // The joins come before the counters are read and the tokens closed, since running threads
    // still use both.
    for (auto& th : threads) th.join();
    EXPECT_EQ(0, failed.load());
    EXPECT_EQ(0, wrong.load());
    for (HANDLE h : tokens) CloseHandle(h);
    LocalFree(admins);
}

TEST(SecurityPolicy, ComputerNameComparesWithoutCase) {
    TempRoot root;
    std::wstring upper = platform::LocalComputerName();
    std::wstring lower = upper;
    for (auto& c : lower) c = static_cast<wchar_t>(towlower(static_cast<wint_t>(c)));
    for (const std::wstring& name : {upper, lower, L"\\\\" + lower}) {
        SCOPED_TRACE(platform::text::ToUtf8(name));
        // LSA string lengths are in bytes: Length leaves out the terminator and MaximumLength
        // includes it. A four-character name gives 4 and 5 times sizeof(wchar_t).
        LSA_UNICODE_STRING system = {static_cast<USHORT>(name.size() * sizeof(wchar_t)),
                                     static_cast<USHORT>((name.size() + 1) * sizeof(wchar_t)),
                                     const_cast<wchar_t*>(name.c_str())};
        LSA_OBJECT_ATTRIBUTES attrs = {};
        LSA_HANDLE h = nullptr;
        ASSERT_EQ(STATUS_SUCCESS, LsaOpenPolicy(&system, &attrs, POLICY_LOOKUP_NAMES, &h));
        LsaClose(h);
    }
}

TEST_F(LocalUser, AccountRightsAreRootOnlyRecords) {
    CSecurityPolicy closed;
    EXPECT_EQ(STATUS_INVALID_HANDLE, closed.AddRight(L"SeServiceLogonRight"));

    // The second form lacks the backslash and must still reach the same account; the single right
    // counted below confirms it.
    for (const std::wstring& account : {L".\\" + WName(), L"." + WName()}) {
        SCOPED_TRACE(platform::text::ToUtf8(account));
        CSecurityPolicy policy;
        ASSERT_EQ(0, policy.OpenLocal(account.c_str(), POLICY_CREATE_ACCOUNT | POLICY_LOOKUP_NAMES));
        EXPECT_EQ(STATUS_SUCCESS, policy.AddRight(L"SeServiceLogonRight"));
        EXPECT_EQ(STATUS_SUCCESS, policy.AddRight(L"SeServiceLogonRight"));  // already held
        // A path-like name must be refused as an unknown privilege and must not add a record.
        EXPECT_EQ(STATUS_NO_SUCH_PRIVILEGE, policy.AddRight(L"../../etc"));
    }
    struct stat st;
    ASSERT_EQ(0, stat((root / "registry/SECURITY.db").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    LSA_HANDLE h = nullptr;
    LSA_OBJECT_ATTRIBUTES attrs = {};
    ASSERT_EQ(STATUS_SUCCESS, LsaOpenPolicy(nullptr, &attrs, POLICY_ALL_ACCESS, &h));
    Ref<CSecurityId> sid = CSecurityId::FromUid(uid);
    PLSA_UNICODE_STRING rights = nullptr;
    ULONG count = 0;
    ASSERT_EQ(STATUS_SUCCESS, LsaEnumerateAccountRights(h, sid->GetSid(), &rights, &count));
    // Four successful AddRight calls, two for each spelling, leave one record, so repeats are not
    // stored twice.
    ASSERT_EQ(1u, count);
    // Length is in bytes, so it is divided to get characters, and the string is built without
    // relying on a terminator.
    EXPECT_EQ(L"SeServiceLogonRight", std::wstring(rights[0].Buffer, rights[0].Length / sizeof(wchar_t)));
    LsaFreeMemory(rights);
    LsaClose(h);

    // Another user may not open the policy.
    chmod(root.Path().c_str(), 0755);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group changes first, because after setuid the process may no longer change it. Exit
        // code 10 means the switch failed, 11 that the policy call was not denied. _exit keeps the
        // child from running the fixture's cleanup, which belongs to the parent.
        if (setgid(gid) != 0 || setuid(uid) != 0) _exit(10);
        LSA_HANDLE p = nullptr;
        _exit(LsaOpenPolicy(nullptr, &attrs, POLICY_ALL_ACCESS, &p) == STATUS_ACCESS_DENIED ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    // The exit code has meaning only after a normal exit, so a child killed by a signal fails here
    // too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
