/*
 * Builds the paths of the platform's stored state by putting fixed names behind the root folder,
 * which is asked for on every call, so nothing is kept here.
 */
#include "platform/stateroot.h"

#include "platform/handles.h"
#include "platform/textconv.h"

namespace platform::state {

std::string Root() { return StateRoot(); }

std::string HivePath(bool machine) { return Root() + (machine ? "/registry/HKLM.db" : "/registry/SECURITY.db"); }

std::string ManagerSocket() { return Root() + "/scm.sock"; }

std::string ManagerLock() { return Root() + "/scmd.lock"; }

std::string EventLogFolder() { return Root() + "/eventlog"; }

std::string ServiceLogFolder() { return Root() + "/services"; }

// For a service "web" this is "/services/web.log" below the root.
std::string ServiceLog(const std::wstring& service) { return ServiceLogFolder() + "/" + text::ToUtf8(service) + ".log"; }

std::string SecretsFolder() { return Root() + "/secrets"; }

std::string ServiceSecret(const std::wstring& service) { return SecretsFolder() + "/service-" + text::ToUtf8(service); }

}  // namespace platform::state
