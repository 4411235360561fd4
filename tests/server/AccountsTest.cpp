// Account lookups of the central server: the built-in accounts and this
// computer's users in `getent passwd` order, and the directory search
// against slapd on loopback (the search text read as an escaped value and
// escaped again, a trailing '*' a prefix search, a stopped or silent
// directory giving the local list).
#include <gtest/gtest.h>
#include <ldap.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "server/service/Directory.h"
#include "tests/server/ServerSupport.h"
#include "tests/server/Slapd.h"

using namespace server_test;

namespace {

using AccountsTest = ServerFixture;

// UID_MIN and UID_MAX of /etc/login.defs (1000 and 60000 without them).
std::pair<long, long> UidRange() {
    long low = 1000, high = 60000;
    std::ifstream defs("/etc/login.defs");
    std::string key;
    long value;
    for (std::string line; std::getline(defs, line);) {
        std::istringstream fields(line);
        // Lines that are not a word followed by a number, such as blank lines and most remarks,
        // fail to parse here and leave low and high as they were.
        if (!(fields >> key >> value)) continue;
        if (key == "UID_MIN") low = value;
        if (key == "UID_MAX") high = value;
    }
    return {low, high};
}

// The users `getent passwd` lists, in its order: root and the range of
// ordinary users; the first 100.
std::vector<std::pair<std::string, long>> GetentUsers() {
    auto [low, high] = UidRange();
    std::vector<std::pair<std::string, long>> users;
    FILE* pipe = popen("getent passwd", "r");
    char line[4096];
    while (pipe && fgets(line, sizeof line, pipe)) {
        std::vector<std::string> fields;
        // The fields are name, password, uid and so on, split at ':'. An empty field in the middle
        // still counts, so the uid stays at index 2.
        std::stringstream all(line);
        for (std::string field; std::getline(all, field, ':');) fields.push_back(field);
        if (fields.size() < 3) continue;
        long uid = atol(fields[2].c_str());
        // Past the hundredth match the loop reads on without storing, so getent can write its
        // whole output before pclose waits for it. With the default range, uid 0 and uid 1000 are
        // kept and uid 33 is dropped.
        if ((uid == 0 || (uid >= low && uid <= high)) && users.size() < 100) users.emplace_back(fields[0], uid);
    }
    if (pipe) pclose(pipe);
    return users;
}

// With from set to 3 the built-in accounts at the head of the list are left out and just the users
// remain.
std::vector<std::string> NamesOf(IXmlRpcPrototypes::List<Kestrevane::UserAccount> list, size_t from = 0) {
    std::vector<std::string> names;
    for (uint32_t i = static_cast<uint32_t>(from); i < list->GetCount(); ++i) names.push_back(Narrow((*list)[i]->Name));
    return names;
}

std::vector<std::string> LocalNames() {
    std::vector<std::string> names;
    for (auto& [name, uid] : GetentUsers()) names.push_back(name);
    return names;
}

// The names without the users that other tests make and remove meanwhile
// ("kv..." present in only one of the two lists).
std::vector<std::string> Steady(const std::vector<std::string>& names, const std::vector<std::string>& other) {
    // A name is dropped only if it starts with "kv" and the other list lacks it: {root, kvsu1}
    // against {root} gives {root}. The order is kept, so comparing two steadied lists still checks
    // the order of the users.
    std::vector<std::string> kept;
    for (const std::string& name : names)
        if (name.rfind("kv", 0) != 0 || std::find(other.begin(), other.end(), name) != other.end())
            kept.push_back(name);
    return kept;
}
// The argument is evaluated once, into got, before getent is read for want. Each list is filtered
// against the other, so a user who came or went between the two readings does not fail the
// comparison. As a macro it reports a failure at the calling test's line.
#define EXPECT_LOCAL_USERS(listed)                                   \
    do {                                                             \
        std::vector<std::string> got = (listed), want = LocalNames(); \
        EXPECT_EQ(Steady(got, want), Steady(want, got));             \
    } while (0)

// Points libldap's defaults at a directory (the environment for a process
// that has not read them yet, the options for one that has).
void UseDirectory(const std::string& uri, const std::string& base) {
    // The variables are set before the first ldap_set_option, because libldap reads its
    // environment when that call initialises it. Both settings belong to the whole process and
    // outlast a test, so a test that depends on the directory calls this first. Empty strings take
    // the directory away.
    setenv("LDAPURI", uri.c_str(), 1);
    setenv("LDAPBASE", base.c_str(), 1);
    ldap_set_option(nullptr, LDAP_OPT_URI, uri.empty() ? nullptr : uri.c_str());
    ldap_set_option(nullptr, LDAP_OPT_DEFBASE, base.empty() ? nullptr : base.c_str());
}

// One LDIF record for a user. The extra text must be whole lines, each with its own newline,
// because the last "\n" here makes the blank line that separates this record from the next.
std::string Person(const std::string& uid, const std::string& given, const std::string& sn, int number,
                   const std::string& extra) {
    return "dn: uid=" + uid + ",ou=people,dc=kv,dc=test\nobjectClass: inetOrgPerson\nobjectClass: posixAccount\nuid: " +
           uid + "\ncn: " + given + " " + sn + "\nsn: " + sn + "\ngivenName: " + given +
           "\nuidNumber: " + std::to_string(number) + "\ngidNumber: 100\nhomeDirectory: /home/" + uid + "\n" + extra +
           "\n";
}

// The text goes in three times and unescaped, so a row can pass escapes or filter syntax just as
// it would arrive in a request.
std::wstring Desktop(const std::string& text) {
    std::string term = "(|(sAMAccountName=" + text + ")(sn=" + text + ")(givenName=" + text + "))";
    return Wide(term).GetString();
}

}  // namespace

TEST_F(AccountsTest, BuiltinsThenTheLocalUsersInGetentOrder) {
    // Clears any directory an earlier test in this process has set, so that the users come from
    // the local list.
    UseDirectory("", "");
    service = new OpenAgentService(program.Server());
    auto list = service->GetUserAccounts(Call(), Reply(), L"", L"OS_BUILTIN", 0);
    // Three built-in accounts and at least one local user, root. The assertion stops the test
    // before the fixed indexes below could run past the end.
    ASSERT_GE(list->GetCount(), 4u);
    EXPECT_EQ(Narrow((*list)[0]->Name), "LocalSystem");
    EXPECT_EQ(Narrow((*list)[0]->FullName), "LocalSystem");
    EXPECT_EQ(Narrow((*list)[0]->Id), "");
    const char* wellKnown[] = {"S-1-5-19", "S-1-5-20"};
    // Index 0 is LocalSystem, so the two well-known SIDs belong to entries 1 and 2.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(wellKnown[i]);
        Ref<Kestrevane::UserAccount> entry = (*list)[i + 1];
        EXPECT_EQ(Narrow(entry->Id), wellKnown[i]);
        EXPECT_EQ(Narrow(entry->Name), "NT AUTHORITY\\" + Narrow(entry->FullName));
        EXPECT_NE(Narrow(entry->FullName), "");
    }
    auto users = GetentUsers();
    EXPECT_LOCAL_USERS(NamesOf(list, 3));
    for (uint32_t i = 3; i < list->GetCount(); ++i) {
        Ref<Kestrevane::UserAccount> entry = (*list)[i];
        auto user = std::find_if(users.begin(), users.end(),
                                 [&](const std::pair<std::string, long>& u) { return u.first == Narrow(entry->Name); });
        // A user made or removed between the two readings has no uid to compare with; the list
        // comparison above has already dealt with the names.
        if (user == users.end()) continue;
        // Uid 0 maps to the SID of LocalSystem, any other uid to S-1-22-1 followed by the uid:
        // 1000 gives S-1-22-1-1000.
        EXPECT_EQ(Narrow(entry->Id), user->second == 0 ? "S-1-5-18" : "S-1-22-1-" + std::to_string(user->second));
        EXPECT_EQ(Narrow(entry->Domain), "");
    }
    // Without a directory, a search term (the lower-case name included) gives
    // the local users.
    for (const wchar_t* term : {L"", L"os_builtin"})
        EXPECT_LOCAL_USERS(NamesOf(service->GetUserAccounts(Call(), Reply(), L"", term, 0)));
}

TEST_F(AccountsTest, TheDirectoryIsSearchedWithTheTextEscapedAndFallsBackWhenItCannotAnswer) {
    // Parents come before their children, as the tree is built in that order. The printer has no
    // person class, so the empty search, which lists the three people, must leave it out.
    std::string ldif =
        "dn: dc=kv,dc=test\nobjectClass: dcObject\nobjectClass: organization\no: kv\ndc: kv\n\n"
        "dn: ou=people,dc=kv,dc=test\nobjectClass: organizationalUnit\nou: people\n\n"
        "dn: cn=printer,dc=kv,dc=test\nobjectClass: device\ncn: printer\ndescription: not a person\n\n" +
        Person("alice", "Alice", "Liddell", 5001, "displayName: Alice Liddell\ndescription: First\n") +
        Person("bob", "Bob", "Builder", 5002, "") + Person("carol", "Carol", "Liddell", 5003, "displayName: Carol\n");
    Slapd slapd(root / "slapd", "dc=kv,dc=test", ldif);
    ASSERT_TRUE(slapd.Start()) << ReadFile(root / "slapd/slapd.out") << ReadFile(root / "slapd/slapadd.err");
    UseDirectory(slapd.Uri(), "dc=kv,dc=test");
    service = new OpenAgentService(program.Server());
    auto search = [&](const std::wstring& term) {
        std::vector<std::string> names = NamesOf(service->GetUserAccounts(Call(), Reply(), L"", term.c_str(), 0));
        // An LDAP server promises no order of results, so the names are sorted; the expected names
        // in the rows must be in sorted order too.
        std::sort(names.begin(), names.end());
        return names;
    };
    using Names = std::vector<std::string>;
    struct Row {
        std::wstring term;
        Names expected;
    } rows[] = {
        {L"", {"alice", "bob", "carol"}},
        {Desktop("alice"), {"alice"}},
        {Desktop("Liddell"), {"alice", "carol"}},
        {Desktop("Bob"), {"bob"}},
        {L"(sAMAccountName=carol)", {"carol"}},
        // Injection attempts stay values: nothing extra, nothing at all.
        {Desktop("*"), {}},
        {Desktop("*)(uid=*"), {}},
        {Desktop("alice)(|(objectClass=*"), {}},
        {Desktop("printer"), {}},
        {L"(|(uid=*))", {}},
        {L"os_builtin", {}},
        // The desktop's escaped values: escapes decoded, a trailing '*' after
        // some text a prefix search.
        {Desktop("ali*"), {"alice"}},
        {Desktop("Lidd*"), {"alice", "carol"}},
        {Desktop("\\61lice"), {"alice"}},
        {Desktop("al\\2a"), {}},
        {Desktop("ali\\2a"), {}},
    };
    // An empty expectation also shows that the directory did answer: the fallback would give the
    // local users, which include root. So a search without matches is a result and not a failure.
    for (const Row& row : rows) {
        SCOPED_TRACE(Narrow(row.term.c_str()));
        // For example, "*)(uid=*" loses its last '*' as the prefix mark, and the rest is escaped
        // to \2a\29\28uid=, a literal that no entry starts with. "ali\2a" decodes to the literal
        // "ali*" without a prefix search, so alice is not found.
        EXPECT_EQ(search(row.term), row.expected);
    }
    auto alice = service->GetUserAccounts(Call(), Reply(), L"", Desktop("alice").c_str(), 0);
    ASSERT_EQ(alice->GetCount(), 1u);
    // The Id is built from uidNumber 5001, and the domain from the search base dc=kv,dc=test. The
    // full name and the comment come from displayName and description.
    EXPECT_EQ(Narrow((*alice)[0]->Id), "S-1-22-1-5001");
    EXPECT_EQ(Narrow((*alice)[0]->Domain), "KV.TEST");
    EXPECT_EQ(Narrow((*alice)[0]->FullName), "Alice Liddell");
    EXPECT_EQ(Narrow((*alice)[0]->Comment), "First");
    EXPECT_EQ((*alice)[0]->Flags, 0u);
    auto bob = service->GetUserAccounts(Call(), Reply(), L"", Desktop("bob").c_str(), 0);
    ASSERT_EQ(bob->GetCount(), 1u);
    // Bob has a cn but no displayName, and the cn does not stand in for it.
    EXPECT_EQ(Narrow((*bob)[0]->FullName), "");

    // Stopped: the local list at once.
    slapd.Stop();
    // The fallback ignores the search term: although "alice" was asked for, the whole local list
    // is expected.
    EXPECT_LOCAL_USERS(NamesOf(service->GetUserAccounts(Call(), Reply(), L"", Desktop("alice").c_str(), 0)));

    // Listening but silent: the local list within the deadline.
    int silent = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // Connections to the stopped slapd may linger in TIME_WAIT on this port; without the option
    // bind could fail.
    setsockopt(silent, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The same port as slapd had, because the directory settings still point there.
    address.sin_port = htons(static_cast<uint16_t>(slapd.Port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel completes connections into the backlog although nothing calls accept, so the
    // client connects and then waits for an answer that does not come.
    ASSERT_EQ(listen(silent, 8), 0);
    auto started = std::chrono::steady_clock::now();
    EXPECT_LOCAL_USERS(NamesOf(service->GetUserAccounts(Call(), Reply(), L"", L"", 0)));
    // The limit is derived from the service's own deadline, so it moves along if that constant
    // changes; it leaves room for more than one wait and for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4 * Directory::kDeadlineSeconds + 5));
    close(silent);
}

TEST(DirectoryFilter, TheSearchTextIsReadAsAnEscapedValue) {
    struct {
        const char* text;
        const char* value;
        bool prefix;
    } rows[] = {
        {"alice", "alice", false},
        {"ali*", "ali", true},
        {"*", "*", false},
        {"**", "*", true},
        {"a*b", "a*b", false},
        {"a\\2ab", "a*b", false},
        {"\\28x\\29", "(x)", false},
        {"a\\5c", "a\\", false},
        {"a\\5C", "a\\", false},
        {"a\\2", "a\\2", false},
        {"a\\zz", "a\\zz", false},
        {"a\\2*", "a\\2", true},
        {"\\2a*", "*", true},
        {"a\\*", "a\\", true},
        {"", "", false},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.text);
        // A trailing raw '*' with text before it is taken off first, and then the escapes are
        // decoded. So "\2a*" gives the value "*" with a prefix search, while "*" alone stays a
        // value. An incomplete or invalid escape, as in "a\2" or "a\zz", is kept as it stands.
        Directory::SearchValue parsed = Directory::ParseSearchValue(row.text);
        EXPECT_EQ(parsed.value, row.value);
        EXPECT_EQ(parsed.prefix, row.prefix);
    }
    // The '*' that asks for the prefix search is added after escaping and is the one left raw; a
    // '*' inside the value becomes \2a.
    EXPECT_EQ(Directory::BuildFilter("ali", true),
              "(&(|(objectClass=person)(objectClass=posixAccount))(|(uid=ali*)(sn=ali*)(givenName=ali*)))");
    EXPECT_EQ(Directory::BuildFilter("*)", true),
              "(&(|(objectClass=person)(objectClass=posixAccount))(|(uid=\\2a\\29*)(sn=\\2a\\29*)"
              "(givenName=\\2a\\29*)))");
}

TEST(DirectoryFilter, ValuesAreEscapedAndTheTextIsFoundByItsLength) {
    // The length of 11 is given because the text holds a NUL byte, at which a plain C string would
    // end.
    EXPECT_EQ(Directory::EscapeFilterValue(std::string("a*b(c)d\\e\0f", 11)), "a\\2ab\\28c\\29d\\5ce\\00f");
    struct {
        const wchar_t* term;
        const char* text;
    } rows[] = {
        {L"(|(sAMAccountName=x)(sn=x)(givenName=x))", "x"},
        {L"(|(sAMAccountName=a)(sn=x)(givenName=x))", "(|(sAMAccountName=a)(sn=x)(givenName=x))"},
        {L"(|(sAMAccountName=)(sn=)(sn=)(sn=)(sn=)(sn=)(sn=)(sn=)(givenName=)(sn=)(sn=)(sn=))",
         ")(sn=)(sn=)(sn="},
        {L"(sAMAccountName=o'neil)", "o'neil"},
        {L"plain text", "plain text"},
        {L"", ""},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(Narrow(row.term));
        // The fixed parts of the desktop's term take 37 characters, so a term of 40 holds a text
        // of (40 - 37) / 3 = 1. The third row has 82 and so a text of 15, although cutting at the
        // first ")(sn=" would give an empty one. Where the three copies differ, as in the second
        // row, the whole term is the text.
        EXPECT_EQ(Narrow(Directory::SearchText(row.term)), row.text);
    }
    // Without the second argument there is no prefix search, so the trailing '*' is escaped like
    // the other special characters.
    EXPECT_EQ(Directory::BuildFilter("a)(uid=*"),
              "(&(|(objectClass=person)(objectClass=posixAccount))(|(uid=a\\29\\28uid=\\2a)(sn=a\\29\\28uid=\\2a)"
              "(givenName=a\\29\\28uid=\\2a)))");
    // The dc parts are joined with dots in upper case; the ou part, the space after the comma and
    // the case of "DC" make no difference.
    EXPECT_EQ(Narrow(Directory::DomainOfBase("ou=x, dc=Kv,DC=test")), "KV.TEST");
}
