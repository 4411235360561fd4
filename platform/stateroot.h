// Where the platform layer keeps its state: below the state root,
// $KESTREVANE_ROOT (/var/lib/kestrevane when unset or empty), one function
// per path, so that each path is spelled in one place.
#pragma once

#include <string>

namespace platform::state {

std::string Root();
// The machine hive (registry/HKLM.db) or the security hive
// (registry/SECURITY.db).
std::string HivePath(bool machine);
// The service manager's socket (scm.sock) and instance lock (scmd.lock).
std::string ManagerSocket();
std::string ManagerLock();
// The event logs' folder (eventlog).
std::string EventLogFolder();
// The folder of the services' output logs (services) and one service's log
// (services/<name>.log).
std::string ServiceLogFolder();
std::string ServiceLog(const std::wstring& service);
// The folder of stored service passwords (secrets) and one service's
// (secrets/service-<name>).
std::string SecretsFolder();
std::string ServiceSecret(const std::wstring& service);

}  // namespace platform::state
