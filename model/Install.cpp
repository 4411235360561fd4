// Service installation: a Daemon's Definition turned into a service of the
// service manager (created, configured, its definition stored and its event
// source registered), updated to a changed definition, and removed again.
//
// The service's program is the runner, started with "-r" and the service's
// name. Names are checked (Daemon::IsValidServiceName) before they reach the
// manager, the registry or a command line. The logon password goes to the
// manager only; the Daemon forgets it once the service is installed or
// updated.
#include "Framework/Debug.h"
#include "Framework/System/Win32/EventLog.h"
#include "Framework/System/Win32/Registry.h"
#include "Framework/System/Win32/Service.h"
#include "model/Definition.h"

namespace Sprocklet {

namespace {

// The event log in which every runner service is a source; its messages
// come from the runner's own program file, in three categories.
const wchar_t kEventLogName[] = L"Sprocklet";
const uint32_t kEventCategoryCount = 3;

const DWORD kServiceReadAccess = 0x2008D;  // query config and status, dependents, interrogate
const DWORD kStopTimeoutMs = 30000;

// What Install and Update hand to the service manager, taken from the
// Settings (empty texts and lists where absent).
struct ServiceValues {
    TString<wchar_t> name;
    TString<wchar_t> displayName;
    DWORD serviceType = SERVICE_WIN32_OWN_PROCESS;
    DWORD startType = SERVICE_AUTO_START;
    TString<wchar_t> loadOrderGroup;
    Ref<Buffer<wchar_t>> dependencies;
    TString<wchar_t> account;
    TString<wchar_t> password;
};

ServiceValues CollectValues(const Ref<Settings>& settings) {
    ServiceValues values;
    TStrings<wchar_t> services, groups;
    if (settings) {
        values.name = settings->GetName();
        values.displayName = settings->GetDisplayName();
        values.serviceType = settings->DesktopInteract ? (SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS)
                                                       : SERVICE_WIN32_OWN_PROCESS;
        values.startType = static_cast<DWORD>(settings->StartMode) & 0xF;
        values.loadOrderGroup = settings->GetLoadOrderGroup();
        services = settings->GetServiceDependencies();
        groups = settings->GetGroupDependencies();
        Ref<UserAccount> account = settings->GetStartAccount();
        if (account) {
            values.account = account->GetName();
            values.password = account->GetPassword();
        }
    }
    values.dependencies = Daemon::BuildDependencies(services, groups);
    return values;
}

// A program path as the first word of a command line: in double quotes when
// it holds a blank, so that the part after the blank is never taken for the
// program.
TString<wchar_t> QuotedPath(const TString<wchar_t>& path) {
    if (path.FindChar(L' ') < 0 && path.FindChar(L'\t') < 0) return path;
    return TString<wchar_t>(L"\"") + path + L"\"";
}

// Whether the service of that name is what an install of this runner that
// did not finish left behind: its program is this image path and its event
// source, registered last, is missing. Such a service is completed by the
// next install instead of refusing it.
bool IsUnfinishedInstall(const TString<wchar_t>& name, const TString<wchar_t>& imagePath) {
    TString<wchar_t> serviceKey = TString<wchar_t>(L"SYSTEM\\CurrentControlSet\\Services\\") + name;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, serviceKey.GetString(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    wchar_t path[4096] = {};
    DWORD size = sizeof path - sizeof(wchar_t);
    DWORD type = 0;
    LSTATUS e = RegQueryValueExW(key, L"ImagePath", nullptr, &type, reinterpret_cast<LPBYTE>(path), &size);
    RegCloseKey(key);
    if (e != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || imagePath != TString<wchar_t>(path))
        return false;
    TString<wchar_t> sourceKey =
        TString<wchar_t>(L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\") + kEventLogName + L"\\" + name;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, sourceKey.GetString(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        RegCloseKey(key);
        return false;
    }
    return true;
}

// The Daemon's logon password is dropped once the manager has it.
void ForgetPassword(const Ref<Settings>& settings) {
    Ref<UserAccount> account = settings ? settings->GetStartAccount() : Ref<UserAccount>();
    if (account) account->Password = TString<wchar_t>();
}

}  // namespace

Ref<Buffer<wchar_t>> Daemon::BuildDependencies(TStrings<wchar_t> services, TStrings<wchar_t> groups) {
    Ref<Buffer<wchar_t>> buffer = new Buffer<wchar_t>();
    const wchar_t zero = 0, plus = L'+';
    for (uint32_t i = 0; i < services.GetCount(); ++i) {
        buffer->Append(services[i].GetString(), services[i].GetLength());
        buffer->Append(&zero, 1);
    }
    for (uint32_t i = 0; i < groups.GetCount(); ++i) {
        buffer->Append(&plus, 1);
        buffer->Append(groups[i].GetString(), groups[i].GetLength());
        buffer->Append(&zero, 1);
    }
    buffer->Append(&zero, 1);
    return buffer;
}

bool Daemon::Install(const TString<wchar_t>& runnerPath) {
    if (runnerPath.IsEmpty()) return false;
    // The path goes between double quotes: one inside it would end them.
    if (runnerPath.FindChar(L'"') >= 0) {
        Debug::Print(L"The runner path '%ls' cannot be quoted.", runnerPath.GetString());
        return false;
    }
    Ref<CServiceManager> manager = new CServiceManager();
    if (!manager->Open(nullptr, SC_MANAGER_ALL_ACCESS)) return false;
    if (!m_definition || !IsManagedService()) return false;

    Ref<Settings> settings = GetSettings();
    ServiceValues values = CollectValues(settings);
    if (!IsValidServiceName(values.name)) {
        Debug::Print(L"The service name '%ls' is not valid.", values.name.GetString());
        return false;
    }
    TString<wchar_t> imagePath = TString<wchar_t>(L"\"") + runnerPath + L"\" -r \"" + values.name + L"\"";

    Ref<CService> service = manager->CreateService(
        values.name.GetString(), values.displayName.GetString(), SERVICE_ALL_ACCESS, values.serviceType,
        values.startType, SERVICE_ERROR_NORMAL, imagePath.GetString(), values.loadOrderGroup.GetString(), nullptr,
        values.dependencies->GetData(), values.account.GetString(), values.password.GetString());
    if (!service) {
        // An install that ended half-way (killed) is completed: its service
        // gets this definition's whole configuration.
        if (GetLastError() != ERROR_SERVICE_EXISTS || !IsUnfinishedInstall(values.name, imagePath)) return false;
        Debug::Print(L"Completing the unfinished installation of '%ls'.", values.name.GetString());
        service = manager->OpenService(values.name.GetString(), SERVICE_ALL_ACCESS, kServiceReadAccess);
        if (!service ||
            !service->ChangeConfig(values.displayName.GetString(), values.serviceType, values.startType,
                                   SERVICE_ERROR_NORMAL, imagePath.GetString(), values.loadOrderGroup.GetString(),
                                   values.dependencies->GetData(), values.account.GetString(),
                                   values.password.GetString()))
            return false;
    }

    if (!ConfigureService(service) || !SaveToRegistry() ||
        !CEventLog::InstallSource(kEventLogName, values.name.GetString(), runnerPath.GetString(),
                                  kEventCategoryCount)) {
        // The Parameters values written so far go with the service's key;
        // the caller learns why the install failed, not how the clean-up went.
        DWORD error = GetLastError();
        manager->DeleteService(service);
        SetLastError(error);
        return false;
    }
    ForgetPassword(settings);
    return true;
}

bool Daemon::Update() {
    Ref<CServiceManager> manager = new CServiceManager();
    if (!manager->Open(nullptr, SC_MANAGER_ALL_ACCESS)) return false;
    if (!m_definition) return false;

    Ref<Settings> settings = GetSettings();
    ServiceValues values = CollectValues(settings);
    if (!IsValidServiceName(values.name)) return false;
    // A bare account name is a local account.
    if (!values.account.IsEmpty() && values.account.FindChar(L'\\') < 0 && values.account.FindChar(L'@') < 0)
        values.account = TString<wchar_t>(L".\\") + values.account;

    Ref<CService> service = manager->OpenService(values.name.GetString(), SERVICE_ALL_ACCESS, kServiceReadAccess);
    if (!service) return false;
    // No image path: the one written at installation stays. An empty group
    // clears the configured one.
    if (!service->ChangeConfig(values.displayName.GetString(), values.serviceType, values.startType,
                               SERVICE_ERROR_NORMAL, nullptr, values.loadOrderGroup.GetString(),
                               values.dependencies->GetData(), values.account.GetString(),
                               values.password.GetString()))
        return false;
    if (!ConfigureService(service)) return false;
    if (!SaveToRegistry()) return false;
    ForgetPassword(settings);
    return true;
}

bool Daemon::Uninstall() {
    Ref<CServiceManager> manager = new CServiceManager();
    if (!manager->Open(nullptr, SC_MANAGER_ALL_ACCESS)) return false;
    if (!m_definition) return false;
    TString<wchar_t> name = GetName();
    if (!IsValidServiceName(name)) return false;

    Ref<CService> service = manager->OpenService(name.GetString(), SERVICE_ALL_ACCESS, kServiceReadAccess);
    if (!service) return false;
    // A service that is stopped already, or does not stop in time, is
    // deleted all the same.
    service->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, kStopTimeoutMs);
    if (!manager->DeleteService(service)) return false;
    CEventLog::UninstallSource(kEventLogName, name.GetString());
    return true;
}

bool Daemon::ConfigureService(Ref<CService> service) {
    Ref<Settings> settings = GetSettings();
    if (!service || !settings) return false;

    if (!service->SetDescription(settings->GetDescription().GetString())) return false;
    service->SetDelayedAutoStart(settings->StartMode == Settings::StartDelayed ? 1 : 0);
    service->SetHardwareProfiles(settings->GetHardwareProfiles());

    Ref<Advanced> advanced = m_definition ? m_definition->GetAdvanced() : Ref<Advanced>();
    Ref<Recovery> recovery = advanced ? advanced->GetRecovery() : Ref<Recovery>();
    DWORD resetPeriod = 0;
    TString<wchar_t> rebootMessage, command;
    if (recovery) {
        resetPeriod = static_cast<DWORD>(recovery->ResetFailCount);
        rebootMessage = recovery->GetRestartMessage();
        Ref<RecoveryProgram> program = recovery->GetProgram();
        Ref<Process> process = program ? program->GetProcess() : Ref<Process>();
        if (process) {
            command = QuotedPath(process->GetProcessPath()) + L" " + process->GetStartupParameters() + L" ";
            if (program->AppendFailCount) command += L"/fail=%1%";
        }
    }

    SC_ACTION actions[3];
    for (uint32_t i = 0; i < 3; ++i) {
        actions[i].Type = SC_ACTION_NONE;
        actions[i].Delay = 0;
        if (!recovery || i >= recovery->GetCount()) continue;
        Ref<AbstractFailureAction> action = recovery->ItemAt(i);
        if (!action) continue;
        if (Object::NameEquals(action->GetClassName(), "RestartDaemon")) {
            Ref<RestartDaemon> restart = Ref<RestartDaemon>::CastFrom(action);
            actions[i].Type = SC_ACTION_RESTART;
            actions[i].Delay = restart ? restart->RestartDelay : 0;
        } else if (Object::NameEquals(action->GetClassName(), "RestartSystem")) {
            Ref<RestartSystem> reboot = Ref<RestartSystem>::CastFrom(action);
            actions[i].Type = SC_ACTION_REBOOT;
            actions[i].Delay = reboot ? static_cast<DWORD>(reboot->RestartDelay) : 0;
        } else if (Object::NameEquals(action->GetClassName(), "RunProgram")) {
            actions[i].Type = SC_ACTION_RUN_COMMAND;
        }
    }
    // Empty texts are handed over as empty, which clears what the service
    // had: a definition without a message or command has none.
    return service->SetFailureActions(resetPeriod, rebootMessage.GetString(), command.GetString(), 3, actions);
}

}  // namespace Sprocklet
