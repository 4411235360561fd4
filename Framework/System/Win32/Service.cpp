/*
 * Wraps the service control manager: a manager object holds the connection and hands out service
 * objects, each of which reads its configuration and status into buffers once, when constructed.
 * The plain getters answer from those buffers and do not see later changes, while waiting, finding
 * the process and testing accepted controls ask for a fresh status. When an account is given,
 * creating or reconfiguring a service first runs PrepareServiceAccount, so the account's rights
 * are granted before the manager is asked. Errors are passed on in the thread's last error, which
 * is therefore set again after logging and kept while handles close.
 */
#include "Framework/System/Win32/Service.h"

#include <cwchar>

#include "Framework/Debug.h"
#include "Framework/Exception.h"
#include "Framework/System/Win32/HardwareProfile.h"
#include "Framework/System/Win32/Process.h"
#include "Framework/System/Win32/SecurityId.h"

namespace {

// The longest a control waits for a service that keeps reporting progress.
constexpr DWORD kLongestProgressWaitMs = 10 * 60 * 1000;

// Fills a snapshot buffer by the size-then-fill pattern; the buffer stays
// empty unless the size query reports ERROR_INSUFFICIENT_BUFFER.
template <class T, class Query>
bool Fill(PtrBuffer<T>& buffer, Query query) {
    DWORD needed = 0;
    // A query that succeeds without a buffer has nothing to deliver, so it counts as a failure
    // too.
    if (query(nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
    // The size is in bytes, not elements: the strings a configuration structure points to lie
    // behind it in the same buffer.
    buffer.Resize(needed);
    query(buffer.GetData(), needed, &needed);
    return true;
}

bool SidIs(const CSecurityId& id, const wchar_t* text) {
    PSID sid = nullptr;
    // A text that cannot be converted counts as no match.
    if (!ConvertStringSidToSidW(text, &sid)) return false;
    bool equal = id.Equals(sid);
    LocalFree(sid);
    return equal;
}

// The manager's calls take null as "not given": ChangeServiceConfigW then keeps the setting and
// CreateServiceW uses its default. An empty text would be taken as a value.
const wchar_t* NullIfEmpty(const wchar_t* s) { return s && *s ? s : nullptr; }

// The system's text without its line end.
TString<wchar_t> ErrorText(DWORD code) {
    TString<wchar_t> text(code, 1024);
    // For a text of 17 characters followed by "\r\n", n goes from 19 to 17. A text made of line
    // ends alone comes down to 0.
    uint32_t n = text.GetLength();
    while (n > 0 && (text.GetString()[n - 1] == L'\n' || text.GetString()[n - 1] == L'\r')) --n;
    return text.Left(static_cast<int>(n));
}

}  // namespace

ServiceHandle::~ServiceHandle() {
    // Handles are released on failure paths too: the caller's error stays.
    DWORD error = GetLastError();
    if (m_handle) CloseServiceHandle(m_handle);
    SetLastError(error);
}

// Works in stages: the LocalSystem name is settled without a lookup, the other built-in accounts
// are recognised by SID, and what remains is an ordinary account that gets its rights through the
// policy. Comparing SIDs rather than names also catches a built-in account written in another
// form.
bool PrepareServiceAccount(TString<wchar_t>& account, TString<wchar_t>& password, bool interactive) {
    // The length is tested first so that both characters exist; ".\bob" becomes "bob".
    if (account.GetLength() >= 2 && account.GetString()[0] == L'.' && account.GetString()[1] == L'\\')
        account = account.Mid(2);
    if (account.CompareNoCase(L"localsystem") == 0) {
        account = L"LocalSystem";
        password = L"";
        return true;
    }
    CSecurityId id(account.GetString(), nullptr);  // throws when the account is unknown
    // An account that proves to be LocalSystem by its SID gets the standard name here, but the
    // function still returns false below, so the callers drop the interactive flag.
    if (SidIs(id, L"S-1-5-18"))
        account = L"LocalSystem";
    else if (SidIs(id, L"S-1-5-19"))
        account = L"NT Authority\\LocalService";
    else if (SidIs(id, L"S-1-5-20"))
        account = L"NT Authority\\NetworkService";
    // Covers the whole well-known list, not just the three accounts renamed above. They get no
    // rights here and need no password.
    if (id.IsWellKnown()) {
        password = L"";
        return false;
    }
    // Closed by its destructor, also when one of the throws below leaves the function.
    CSecurityPolicy policy;
    NTSTATUS status = policy.OpenLocal(account.GetString(), POLICY_CREATE_ACCOUNT | POLICY_LOOKUP_NAMES);
    if (status != STATUS_SUCCESS) throw SecurityPolicyException{status, L"Cannot Open Security Policy"};
    static const wchar_t* const kAlways[] = {L"SeServiceLogonRight", L"SeTcbPrivilege"};
    static const wchar_t* const kInteractive[] = {L"SeCreateTokenPrivilege", L"SeAssignPrimaryTokenPrivilege",
                                                  L"SeIncreaseQuotaPrivilege", L"SeDebugPrivilege"};
    // The first refusal ends the whole preparation; rights added before it stay granted.
    auto add = [&](const wchar_t* right) {
        NTSTATUS s = policy.AddRight(right);
        if (s != STATUS_SUCCESS)
            throw SecurityPolicyException{s, TString<wchar_t>(L"Cannot Adjust Privilege ") + right};
    };
    for (auto* r : kAlways) add(r);
    if (interactive)
        for (auto* r : kInteractive) add(r);
    return false;
}

// ---- CService ------------------------------------------------------------

CService::CService(const wchar_t* name, SC_HANDLE handle) : m_handle(new ServiceHandle(handle)), m_name(name) {
    // The handle already has its owner, so returning early does not leak it. Without a
    // configuration or status the remaining buffers stay empty, and their getters give 0, empty
    // text or null.
    if (!Fill(m_config, [&](BYTE* b, DWORD n, DWORD* need) {
            return QueryServiceConfigW(handle, reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(b), n, need);
        }))
        return;
    if (!Fill(m_status, [&](BYTE* b, DWORD n, DWORD* need) {
            return QueryServiceStatusEx(handle, SC_STATUS_PROCESS_INFO, b, n, need);
        }))
        return;
    // The seven levels asked at once; each one's size question and fill
    // below take its answer.
    const DWORD levels[] = {SERVICE_CONFIG_DELAYED_AUTO_START_INFO, SERVICE_CONFIG_DESCRIPTION,
                            SERVICE_CONFIG_FAILURE_ACTIONS,         SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO,
                            SERVICE_CONFIG_PRESHUTDOWN_INFO,        SERVICE_CONFIG_FAILURE_ACTIONS_FLAG,
                            SERVICE_CONFIG_SERVICE_SID_INFO};
    platform::AskServiceConfigAhead(handle, levels, sizeof levels / sizeof levels[0]);
    // A level that cannot be read leaves its own buffer empty and does not stop the others.
    auto level = [&](auto& buffer, DWORD lvl) {
        Fill(buffer, [&](BYTE* b, DWORD n, DWORD* need) { return QueryServiceConfig2W(handle, lvl, b, n, need); });
    };
    level(m_delayedAutoStart, SERVICE_CONFIG_DELAYED_AUTO_START_INFO);
    level(m_description, SERVICE_CONFIG_DESCRIPTION);
    level(m_failureActions, SERVICE_CONFIG_FAILURE_ACTIONS);
    level(m_requiredPrivileges, SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO);
    level(m_preshutdown, SERVICE_CONFIG_PRESHUTDOWN_INFO);
    level(m_failureActionsFlag, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG);
    level(m_serviceSid, SERVICE_CONFIG_SERVICE_SID_INFO);
}

CService::~CService() {
    if (m_restartThread) m_restartThread->Stop(INFINITE, false);
}

BOOL CService::ChangeConfig(const wchar_t* displayName, DWORD serviceType, DWORD startType, DWORD errorControl,
                            const wchar_t* imagePath, const wchar_t* loadOrderGroup, const wchar_t* dependencies,
                            const wchar_t* account, const wchar_t* password) {
    // Copies, because PrepareServiceAccount rewrites both texts in place.
    TString<wchar_t> user(account), secret(password);
    if (!user.IsEmpty()) {
        try {
            // SERVICE_NO_CHANGE has all bits set: clearing the interactive bit (0x100) would turn
            // 0xFFFFFFFF into 0xFFFFFEFF, which the manager would read as a type to set.
            if (!PrepareServiceAccount(user, secret, (serviceType & SERVICE_INTERACTIVE_PROCESS) != 0) &&
                serviceType != SERVICE_NO_CHANGE)
                serviceType &= ~static_cast<DWORD>(SERVICE_INTERACTIVE_PROCESS);
        } catch (const SecurityPolicyException& e) {
            // The exception carries an NTSTATUS, while callers expect a Win32 code in
            // GetLastError.
            SetLastError(LsaNtStatusToWinError(e.code));
            return FALSE;
        } catch (const BaseRef&) {
            return FALSE;
        }
    }
    // The group and dependencies go through unchanged, so an empty text can clear them. The
    // password emptied for a built-in account becomes null, the same as none given.
    return ChangeServiceConfigW(GetHandle(), serviceType, startType, errorControl, imagePath,
                                loadOrderGroup, nullptr, dependencies, NullIfEmpty(user.GetString()),
                                NullIfEmpty(secret.GetString()), displayName);
}

BOOL CService::SetDescription(const wchar_t* description) {
    // The structure's text field is not const, so it gets a writable copy that lives until the
    // call returns.
    TString<wchar_t> text(description);
    SERVICE_DESCRIPTIONW d = {text.GetBuffer()};
    return ChangeServiceConfig2W(GetHandle(), SERVICE_CONFIG_DESCRIPTION, &d);
}

BOOL CService::SetDelayedAutoStart(uint32_t flag) {
    SERVICE_DELAYED_AUTO_START_INFO d = {static_cast<BOOL>(flag)};
    return ChangeServiceConfig2W(GetHandle(), SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &d);
}

BOOL CService::SetFailureActions(DWORD resetPeriod, const wchar_t* rebootMessage, const wchar_t* command,
                                 DWORD count, SC_ACTION* actions) {
    TString<wchar_t> reboot(rebootMessage), cmd(command);
    // Null must stay null here, since an empty text has a meaning of its own: it clears the
    // setting.
    SERVICE_FAILURE_ACTIONSW f = {resetPeriod, rebootMessage ? reboot.GetBuffer() : nullptr,
                                  command ? cmd.GetBuffer() : nullptr, count, actions};
    return ChangeServiceConfig2W(GetHandle(), SERVICE_CONFIG_FAILURE_ACTIONS, &f);
}

void CService::SetHardwareProfiles(Ref<TStrings<wchar_t>> profiles) {
    // Goes by the service's name; the open handle plays no part.
    HardwareProfile::SetServiceProfiles(m_name.GetString(), profiles);
}

Ref<PtrBuffer<SERVICE_STATUS_PROCESS>> CService::QueryStatus() {
    // The structure has a fixed size: one question to the manager.
    Ref<PtrBuffer<SERVICE_STATUS_PROCESS>> status = new PtrBuffer<SERVICE_STATUS_PROCESS>(sizeof(SERVICE_STATUS_PROCESS));
    DWORD needed = 0;
    if (!QueryServiceStatusEx(GetHandle(), SC_STATUS_PROCESS_INFO, status->GetData(), status->GetSize(), &needed))
        return Ref<PtrBuffer<SERVICE_STATUS_PROCESS>>();
    return status;
}

BOOL CService::Control(DWORD control, DWORD targetState, DWORD timeoutMs) {
    SERVICE_STATUS status = {};
    BOOL sent = ControlService(GetHandle(), control, &status);
    // 0 is not a service state (SERVICE_STOPPED, the lowest, is 1), so it can stand for "do not
    // wait".
    if (!sent || targetState == 0) return sent;
    DWORD start = GetTickCount();
    Ref<PtrBuffer<SERVICE_STATUS_PROCESS>> first = QueryStatus();
    // From here on FALSE does not mean that the control was not delivered, just that its outcome
    // could not be confirmed.
    if (!first) return FALSE;
    SERVICE_STATUS_PROCESS seen = *first->Get();
    // A service that reports its progress (its check point advancing, as a
    // runner does before stopping each of its programs) is still at work:
    // the time-out counts from its last step, though never past a bound of
    // its own for the whole wait.
    DWORD firstStart = start;
    // Each look waits for the manager to tell of the service's next change
    // (or the time-out), so the control returns as soon as the service is
    // where it was sent; a manager that cannot tell is asked again after the
    // wait hint (at least 100 ms, never past the time-out).
    bool managerWaits = true;
    while (seen.dwCurrentState != targetState) {
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x100
        // gives 0x200, or 512 ms. The next line stops at 0 instead of going below it.
        DWORD elapsed = GetTickCount() - start;
        DWORD left = elapsed < timeoutMs ? timeoutMs - elapsed : 0;
        SERVICE_STATUS_PROCESS now = {};
        if (managerWaits && !platform::WaitServiceStatus(GetHandle(), seen, left, &now)) {
            // This one error means that the manager cannot wait, and the loop polls from then on.
            // Any other ends the wait with its code left for the caller.
            if (GetLastError() != ERROR_INVALID_FUNCTION) return FALSE;
            managerWaits = false;
        }
        if (!managerWaits) {
            // A hint of 0 gives a sleep of 100 ms, and with 40 ms left the sleep is 40.
            DWORD hint = seen.dwWaitHint < 100 ? 100 : seen.dwWaitHint;
            Sleep(hint < left ? hint : left);
            Ref<PtrBuffer<SERVICE_STATUS_PROCESS>> looked = QueryStatus();
            if (!looked) return FALSE;
            now = *looked->Get();
        }
        // Tested before the time-out, so a state reached at the last moment still counts as
        // success.
        if (now.dwCurrentState == targetState) return TRUE;
        // With a time-out of 30 s and a check point that moves at 25 s, the limit shifts from 30 s
        // to 55 s. Once the longest wait has passed, steps no longer shift it. A stopped service
        // is left out because it has ended, so its changed check point is not progress.
        if (now.dwCheckPoint != seen.dwCheckPoint && now.dwCurrentState != SERVICE_STOPPED &&
            GetTickCount() - firstStart < kLongestProgressWaitMs) {
            seen = now;
            start = GetTickCount();
            continue;
        }
        // The next wait must look for a change from this status, not from the older one.
        seen = now;
        if (GetTickCount() - start >= timeoutMs) {
            SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
            return FALSE;
        }
    }
    return TRUE;
}

// Returns once the start is accepted, without waiting for the running state.
BOOL CService::Start(DWORD argc, const wchar_t** argv) { return StartServiceW(GetHandle(), argc, argv); }

Ref<CProcess> CService::GetProcess() {
    Ref<PtrBuffer<SERVICE_STATUS_PROCESS>> status = QueryStatus();
    // A process id of 0 means that the service has no process running.
    if (!status || status->Get()->dwProcessId == 0) return Ref<CProcess>();
    DWORD pid = status->Get()->dwProcessId;
    HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid);
    if (!process) return Ref<CProcess>();
    return Ref<CProcess>(new CProcess(process, pid, nullptr, 0, false));
}

DWORD CService::GetServiceType() const { return m_config.GetSize() ? m_config.Get()->dwServiceType : 0; }
// 0 is also the value of SERVICE_BOOT_START, so it does not by itself tell that the configuration
// is missing.
DWORD CService::GetStartType() const { return m_config.GetSize() ? m_config.Get()->dwStartType : 0; }
// The structure's pointers lead into m_config, so the text is copied out for the caller.
TString<wchar_t> CService::GetBinaryPathName() const {
    return m_config.GetSize() ? TString<wchar_t>(m_config.Get()->lpBinaryPathName) : TString<wchar_t>();
}
TString<wchar_t> CService::GetLoadOrderGroup() const {
    return m_config.GetSize() ? TString<wchar_t>(m_config.Get()->lpLoadOrderGroup) : TString<wchar_t>();
}
TString<wchar_t> CService::GetServiceStartName() const {
    return m_config.GetSize() ? TString<wchar_t>(m_config.Get()->lpServiceStartName) : TString<wchar_t>();
}
TString<wchar_t> CService::GetDisplayName() const {
    return m_config.GetSize() ? TString<wchar_t>(m_config.Get()->lpDisplayName) : TString<wchar_t>();
}
TString<wchar_t> CService::GetDescription() const {
    return m_description.GetSize() ? TString<wchar_t>(m_description.Get()->lpDescription) : TString<wchar_t>();
}
bool CService::IsDelayedAutoStart() const {
    return m_delayedAutoStart.GetSize() && m_delayedAutoStart.Get()->fDelayedAutostart;
}
// Points into this object's buffer, so it must not be used after the service object is gone.
const SERVICE_FAILURE_ACTIONSW* CService::GetFailureActions() const {
    return m_failureActions.GetSize() ? m_failureActions.Get() : nullptr;
}

// Asked afresh because a service changes the controls it accepts as it moves between states.
DWORD CService::AcceptedControls() {
    Ref<PtrBuffer<SERVICE_STATUS_PROCESS>> now = QueryStatus();
    if (now) return now->Get()->dwControlsAccepted;
    return m_status.GetSize() ? m_status.Get()->dwControlsAccepted : 0;
}
bool CService::AcceptsPauseContinue() { return (AcceptedControls() & SERVICE_ACCEPT_PAUSE_CONTINUE) != 0; }
bool CService::AcceptsStop() { return (AcceptedControls() & SERVICE_ACCEPT_STOP) != 0; }

TStrings<wchar_t> CService::GetServiceDependencies() const {
    TStrings<wchar_t> out;
    if (!m_config.GetSize() || !m_config.Get()->lpDependencies) return out;
    // The list is a run of NUL-terminated names closed by an empty one. From "RpcSs\0+Network\0\0"
    // this gives "RpcSs"; the "+" marks a load-order group.
    for (const wchar_t* p = m_config.Get()->lpDependencies; *p; p += wcslen(p) + 1)
        if (!wcschr(p, L'+')) out.Add(p);
    return out;
}

TStrings<wchar_t> CService::GetGroupDependencies() const {
    TStrings<wchar_t> out;
    if (!m_config.GetSize() || !m_config.Get()->lpDependencies) return out;
    // The same list gives "Network" here, with the marker removed.
    for (const wchar_t* p = m_config.Get()->lpDependencies; *p; p += wcslen(p) + 1)
        if (p[0] == L'+') out.Add(p + 1);
    return out;
}

// ---- CServiceManager -------------------------------------------------------

CServiceManager::~CServiceManager() {}

bool CServiceManager::Open(const wchar_t* machineName, DWORD access) {
    // A new holder is made even when opening fails, so the earlier connection is dropped either
    // way. Copies of this manager that share the earlier holder keep it open.
    m_handle = new ServiceHandle(OpenSCManagerW(machineName, SERVICES_ACTIVE_DATABASEW, access));
    return m_handle->Get() != nullptr;
}

Ref<CService> CServiceManager::CreateService(const wchar_t* name, const wchar_t* displayName, DWORD access,
                                             DWORD serviceType, DWORD startType, DWORD errorControl,
                                             const wchar_t* imagePath, const wchar_t* loadOrderGroup, DWORD* tagId,
                                             const wchar_t* dependencies, const wchar_t* account,
                                             const wchar_t* password) {
    // A name of 256 characters passes and one of 257 is refused, before any rights are granted to
    // the account.
    if (!name || !*name || wcslen(name) > 256 || wcschr(name, L'\\') || wcschr(name, L'/')) {
        SetLastError(ERROR_INVALID_NAME);
        return Ref<CService>();
    }
    TString<wchar_t> user(account), secret(password);
    if (!user.IsEmpty()) {
        // The log names what the account preparation reported, not an
        // unrelated last error.
        try {
            if (!PrepareServiceAccount(user, secret, (serviceType & SERVICE_INTERACTIVE_PROCESS) != 0))
                serviceType &= ~static_cast<DWORD>(SERVICE_INTERACTIVE_PROCESS);
        } catch (const SecurityPolicyException& e) {
            Debug::Print(L"Unable to create the service '%ls' due to the error '%ls' (%d)", name,
                         e.message.GetString(), e.code);
            SetLastError(LsaNtStatusToWinError(e.code));
            return Ref<CService>();
        } catch (const Ref<Exception>& e) {
            Debug::Print(L"Unable to create the service '%ls' due to the error '%ls' (%d)", name,
                         e->GetMessage().GetString(), e->GetCode());
            // The lookup's code is already a Win32 error, so unlike the policy's status it needs
            // no conversion. It is set after the log line, which could change the last error.
            SetLastError(static_cast<DWORD>(e->GetCode()));
            return Ref<CService>();
        }
    }
    // The mask keeps the low four bits of the start type, enough for the values 0 to 4: 0x102
    // would be sent as 2, SERVICE_AUTO_START.
    SC_HANDLE h = CreateServiceW(GetHandle(), name, displayName, access, serviceType, startType & 0xF, errorControl,
                                 imagePath, NullIfEmpty(loadOrderGroup), tagId, NullIfEmpty(dependencies),
                                 NullIfEmpty(user.GetString()), NullIfEmpty(secret.GetString()));
    if (!h) {
        // Saved at once, since formatting and logging the text could replace it.
        DWORD e = GetLastError();
        Debug::Print(L"Unable to create the service '%ls' due to the error '%ls' (%d)", name,
                     ErrorText(e).GetString(), static_cast<int>(e));
        SetLastError(e);
        return Ref<CService>();
    }
    return Ref<CService>(new CService(name, h));
}

Ref<CService> CServiceManager::OpenService(const wchar_t* name, DWORD access, DWORD fallbackAccess) {
    DWORD use = access;
    // A denied first attempt is not logged, as the fallback access may succeed. Errors other than
    // those that end the loop below are tried a second time with the access in use.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SC_HANDLE h = OpenServiceW(GetHandle(), name, use);
        if (h) return Ref<CService>(new CService(name, h));
        DWORD e = GetLastError();
        if (e == ERROR_ACCESS_DENIED && attempt == 0) {
            use = fallbackAccess;
            continue;
        }
        Debug::Print(L"Unable to open the service '%ls' due to the error '%ls' (%d)", name, ErrorText(e).GetString(),
                     static_cast<int>(e));
        SetLastError(e);
        // Missing, or marked for deletion (which gives no new handle at
        // all): asking again would give the same.
        if (e == ERROR_SERVICE_DOES_NOT_EXIST || e == ERROR_SERVICE_MARKED_FOR_DELETE) break;
    }
    return Ref<CService>();
}

bool CServiceManager::DeleteService(Ref<CService> service) {
    if (!service) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // The "::" is needed: the member of the same name hides the system function. After success the
    // service object has a null handle, but its snapshots can still be read.
    if (::DeleteService(service->GetHandle())) {
        // The handle closes now, so the manager can remove the service.
        service->m_handle = Ref<ServiceHandle>();
        return true;
    }
    DWORD e = GetLastError();
    Debug::Print(L"Unable to delete the service '%ls' due to the error '%ls' (%d)", service->GetServiceName().GetString(),
                 ErrorText(e).GetString(), static_cast<int>(e));
    SetLastError(e);
    return false;
}

TStrings<wchar_t> CServiceManager::EnumServices(const wchar_t* groupName, DWORD serviceType, DWORD serviceState) {
    TStrings<wchar_t> names;
    DWORD needed = 0, count = 0, resume = 0;
    // Success without a buffer means that no service matches, so the list is empty, as it is on
    // failure.
    if (EnumServicesStatusExW(GetHandle(), SC_ENUM_PROCESS_INFO, serviceType, serviceState, nullptr, 0, &needed,
                              &count, &resume, groupName) ||
        GetLastError() != ERROR_MORE_DATA)
        return names;
    PtrBuffer<ENUM_SERVICE_STATUS_PROCESSW> buffer(needed);
    // The size query may have moved the resume position; the listing has to begin again at the
    // first service.
    resume = 0;
    if (!EnumServicesStatusExW(GetHandle(), SC_ENUM_PROCESS_INFO, serviceType, serviceState, buffer.GetData(), needed,
                               &needed, &count, &resume, groupName))
        return names;
    // The names point into the buffer, which ends with this function, so the list takes them now.
    for (DWORD i = 0; i < count; ++i) names.Add(buffer.Get()[i].lpServiceName);
    return names;
}

bool CServiceManager::EnumServicesStatus(DWORD serviceType, std::vector<ServiceStatusEntry>* entries) {
    entries->clear();
    // Each call is one round trip with the whole list; a short buffer costs
    // a second one with the size it asked for.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Another thread may change the hint meanwhile, so it is read once and the same size
        // serves the buffer, the call and the sum below.
        DWORD size = m_enumBytes.load(std::memory_order_relaxed);
        PtrBuffer<ENUM_SERVICE_STATUS_PROCESSW> buffer(size);
        DWORD needed = 0, count = 0, resume = 0;
        if (EnumServicesStatusExW(GetHandle(), SC_ENUM_PROCESS_INFO, serviceType, SERVICE_STATE_ALL, buffer.GetData(),
                                  size, &needed, &count, &resume, nullptr)) {
            entries->reserve(count);
            for (DWORD i = 0; i < count; ++i)
                entries->push_back({buffer.Get()[i].lpServiceName, buffer.Get()[i].ServiceStatusProcess});
            return true;
        }
        // needed counts the bytes still missing, not the total. With a size of 16384 and 8000
        // missing, the next buffer is 16384 + 8000 + 2000 + 1024 = 27408 bytes.
        if (GetLastError() != ERROR_MORE_DATA) return false;
        // The rest and what came in this time, with room to grow.
        m_enumBytes.store(size + needed + needed / 4 + 1024, std::memory_order_relaxed);
    }
    // The list outgrew the buffer three times. The entries are empty, but the larger hint stays
    // for the next call.
    return false;
}
