// Helpers of the editor's page and dialog tests: a local administrator made
// for the test, a proxy logged on to the real central server as that user,
// and the directory of people the search tests look up.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "gui/shell/core/KestrevaneProxy.h"
#include "tests/gui/core/GuiTestSupport.h"
#include "tests/gui/frame/CentralServer.h"
#include "tests/gui/frame/FrameTestSupport.h"
#include "tests/support/Users.h"

namespace accounttest {

using frametest::CentralServer;
using frametest::Click;
using frametest::Control;
using frametest::OnNextModal;
using frametest::Type;
using guitest::Text;
using guitest::Wide;
using widgettest::Shot;
using widgettest::WaitFor;

// A local administrator (in the admin group "sudo") with a password, for the
// test's life; the server lists it among the computer's accounts. tag: a few
// lowercase letters for the test.
class LocalAdministrator : public kvtest::TempAdmin {
public:
    explicit LocalAdministrator(const char* tag = "ed") : TempAdmin(tag, "Ed1tor-Pass-word", "Editor Admin") {}
};

// A connection to the server on loopback over plain HTTP, logged on as the
// administrator (the manual logon, its dialog answered by a script).
inline Ref<KestrevaneProxy> LogOn(const CentralServer& server, const LocalAdministrator& admin,
                                  const char* address = "127.0.0.1") {
    Ref<ServerConnection> connection = new ServerConnection();
    connection->Name = L"Test server";
    connection->Protocol = L"HTTP";
    connection->Address = Wide(address);
    connection->Port = server.port;
    connection->SetLogonType(Kestrevane::LogonUserPassword);
    connection->SetUsername(Wide(admin.name));
    Ref<KestrevaneProxy> proxy = new KestrevaneProxy(connection);
    guitest::ScriptedPrompter prompter;
    prompter.credentials = {{true, admin.name, admin.password}};
    proxy->Logon(Wide(admin.name), TString<wchar_t>(), false);
    return proxy;
}

// One person of the test directory (suffix dc=kv,dc=test).
inline std::string Person(const std::string& uid, const std::string& given, const std::string& sn, int number,
                          const std::string& extra = "") {
    return "dn: uid=" + uid + ",ou=people,dc=kv,dc=test\nobjectClass: inetOrgPerson\nobjectClass: posixAccount\nuid: " +
           uid + "\ncn: " + given + " " + sn + "\nsn: " + sn + "\ngivenName: " + given +
           "\nuidNumber: " + std::to_string(number) + "\ngidNumber: 100\nhomeDirectory: /home/" + uid + "\n" + extra +
           "\n";
}

inline std::string PeopleLdif() {
    return "dn: dc=kv,dc=test\nobjectClass: dcObject\nobjectClass: organization\no: kv\ndc: kv\n\n"
           "dn: ou=people,dc=kv,dc=test\nobjectClass: organizationalUnit\nou: people\n\n" +
           Person("alice", "Alice", "Liddell", 5001, "displayName: Alice Liddell\ndescription: First\n") +
           Person("bob", "Bob", "Builder", 5002) + Person("carol", "Carol", "Liddell", 5003, "displayName: Carol\n") +
           Person("dave", "Dave", "O(Brien)", 5004, "displayName: Dave O(Brien)\n") +
           Person("erin", "Erin", "Star*", 5005);
}

}  // namespace accounttest
