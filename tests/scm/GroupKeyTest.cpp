// The group of each service's processes is recorded under a key of the
// service's name: the whole 64-bit key names the record, and a key recorded
// as another service's (two names sharing a key) is refused instead of
// ending that service's processes.
#include <dirent.h>
#include <signal.h>

#include <set>
#include <utility>
#include <string>

#include "tests/scm/ScmTestSupport.h"

namespace {

// The records under the root's groups folder (finished ones only).
std::set<std::string> Records(const std::string& folder) {
    std::set<std::string> out;
    if (DIR* d = opendir(folder.c_str())) {
        while (struct dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n[0] != '.' && n.find(".new") == std::string::npos) out.insert(n);
        }
        closedir(d);
    }
    return out;
}

}  // namespace

TEST_F(ScmTest, GroupKeyOfAnotherServiceIsRefused) {
    const std::string groups = root / "groups";
    Ref<CService> second = Create("second");
    Ref<CService> owner = Create("owner");
    ASSERT_TRUE(second && owner);

    // The second service's record: its key is "svc-" and 16 hex digits.
    ASSERT_TRUE(second->Start(0, nullptr)) << GetLastError();
    ASSERT_EQ(WaitState(*second, SERVICE_RUNNING).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    std::set<std::string> records = Records(groups);
    ASSERT_EQ(records.size(), 1u);
    std::string secondKey = *records.begin();
    EXPECT_EQ(secondKey.size(), 20u) << secondKey;
    EXPECT_EQ(secondKey.rfind("svc-", 0), 0u) << secondKey;
    ASSERT_TRUE(second->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 10000)) << GetLastError();

    ASSERT_TRUE(owner->Start(0, nullptr)) << GetLastError();
    SERVICE_STATUS_PROCESS st = WaitState(*owner, SERVICE_RUNNING);
    ASSERT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    pid_t ownerPid = static_cast<pid_t>(st.dwProcessId);
    records = Records(groups);
    records.erase(secondKey);
    ASSERT_EQ(records.size(), 1u);
    std::string ownerRecord = ::ReadFile(groups + "/" + *records.begin());
    ASSERT_NE(ownerRecord.find("name owner\n"), std::string::npos) << ownerRecord;

    // The second service's key now holds the owner's group, as a collision
    // of the two names would leave it: the second service does not start,
    // and the owner's process lives on.
    WriteFile(groups + "/" + secondKey, ownerRecord);
    EXPECT_FALSE(second->Start(0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DUPLICATE_SERVICE_NAME));
    EXPECT_EQ(WaitState(*second, SERVICE_STOPPED).dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_TRUE(WaitFor([&] {
        return ReadFile("scmd.log").find("second: refused to start: its group " + secondKey +
                                         " belongs to the service owner") != std::string::npos;
    }, 10000))
        << ReadFile("scmd.log");
    EXPECT_EQ(kill(ownerPid, 0), 0);
    EXPECT_EQ(owner->QueryStatus()->Get()->dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));

    // Deleting the refused service leaves the owner's group alone too.
    ASSERT_TRUE(manager.DeleteService(std::move(second))) << GetLastError();
    EXPECT_TRUE(WaitFor([&] { return !manager.OpenService(L"second", SERVICE_QUERY_STATUS, 0); }, 10000));
    EXPECT_EQ(kill(ownerPid, 0), 0);
    EXPECT_EQ(owner->QueryStatus()->Get()->dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    ASSERT_TRUE(owner->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 10000)) << GetLastError();
}
