// Token duplication and privileges. Privileges are a record on the token
// object: enabling one changes what the token reports, never what the Linux
// process may do.
#include <unistd.h>

#include <cwctype>
#include <cstring>
#include <cwchar>

#include "platform/security.h"

namespace {

// Windows privilege names with their LUIDs (low part; the high part is 0).
struct Privilege {
    const wchar_t* name;
    DWORD luid;
};
// Serves both the lookup by name and the set that DefaultPrivileges gives to uid 0, so an entry
// added here is also held by root's default state.
const Privilege kPrivileges[] = {
    {L"SeCreateTokenPrivilege", 2},          {L"SeAssignPrimaryTokenPrivilege", 3},
    {L"SeLockMemoryPrivilege", 4},           {L"SeIncreaseQuotaPrivilege", 5},
    {L"SeMachineAccountPrivilege", 6},       {L"SeTcbPrivilege", 7},
    {L"SeSecurityPrivilege", 8},             {L"SeTakeOwnershipPrivilege", 9},
    {L"SeLoadDriverPrivilege", 10},          {L"SeSystemProfilePrivilege", 11},
    {L"SeSystemtimePrivilege", 12},          {L"SeProfileSingleProcessPrivilege", 13},
    {L"SeIncreaseBasePriorityPrivilege", 14}, {L"SeCreatePagefilePrivilege", 15},
    {L"SeCreatePermanentPrivilege", 16},     {L"SeBackupPrivilege", 17},
    {L"SeRestorePrivilege", 18},             {L"SeShutdownPrivilege", 19},
    {L"SeDebugPrivilege", 20},               {L"SeAuditPrivilege", 21},
    {L"SeSystemEnvironmentPrivilege", 22},   {L"SeChangeNotifyPrivilege", 23},
    {L"SeRemoteShutdownPrivilege", 24},      {L"SeUndockPrivilege", 25},
    {L"SeSyncAgentPrivilege", 26},           {L"SeEnableDelegationPrivilege", 27},
    {L"SeManageVolumePrivilege", 28},        {L"SeImpersonatePrivilege", 29},
    {L"SeCreateGlobalPrivilege", 30},        {L"SeTrustedCredManAccessPrivilege", 31},
    {L"SeRelabelPrivilege", 32},             {L"SeIncreaseWorkingSetPrivilege", 33},
    {L"SeTimeZonePrivilege", 34},            {L"SeCreateSymbolicLinkPrivilege", 35},
    {L"SeDelegateSessionUserImpersonatePrivilege", 36},
};

// These repeat LUIDs from the table above and must stay in step with it.
constexpr DWORD kChangeNotify = 23, kShutdown = 19, kUndock = 25, kWorkingSet = 33, kTimeZone = 34,
                kImpersonate = 29, kCreateGlobal = 30;

bool SameNoCase(const wchar_t* a, const wchar_t* b) {
    for (; *a && *b; ++a, ++b)
        if (towlower(static_cast<wint_t>(*a)) != towlower(static_cast<wint_t>(*b))) return false;
    // True only when both strings ended together: "SeTcb" against "SeTcbPrivilege" stops at the
    // terminator and 'P', and is not equal.
    return *a == *b;
}

// Null, empty, "." and this computer's name all mean the local system. Leading backslashes are
// skipped, so the "\\name" form matches too; the emptiness test comes before that, so backslashes
// alone do not count as empty.
bool IsLocalSystem(LPCWSTR systemName) {
    if (!systemName || !*systemName) return true;
    while (*systemName == L'\\') ++systemName;
    return wcscmp(systemName, L".") == 0 || SameNoCase(systemName, platform::LocalComputerName().c_str());
}

}  // namespace

namespace platform {

// In held, a missing key means the token lacks the privilege, while a value of 0 means it has it
// but disabled. AdjustTokenPrivileges depends on that difference.
std::shared_ptr<TokenPrivilegeState> DefaultPrivileges(uid_t uid) {
    auto state = std::make_shared<TokenPrivilegeState>();
    PlainLock lock(state->mutex);  // not yet shared: never waits
    if (uid == 0) {
        for (const auto& p : kPrivileges) state->held[p.luid] = 0;
        // Runs after the loop that sets every entry to 0, and overwrites three of them as enabled.
        for (DWORD on : {kChangeNotify, kImpersonate, kCreateGlobal})
            state->held[on] = SE_PRIVILEGE_ENABLED | SE_PRIVILEGE_ENABLED_BY_DEFAULT;
    } else {
        // Other users hold just five privileges, with only kChangeNotify enabled at the start.
        for (DWORD p : {kShutdown, kUndock, kWorkingSet, kTimeZone}) state->held[p] = 0;
        state->held[kChangeNotify] = SE_PRIVILEGE_ENABLED | SE_PRIVILEGE_ENABLED_BY_DEFAULT;
    }
    return state;
}

// Every caller gets the same object, so a change made through one holder is seen by the others.
// The effective uid is read on the first call only; a later change of user does not alter the set.
std::shared_ptr<TokenPrivilegeState> ProcessPrivileges() {
    static std::shared_ptr<TokenPrivilegeState> own = DefaultPrivileges(geteuid());
    return own;
}

}  // namespace platform

// The access mask, security attributes, impersonation level and token type are ignored: the new
// token takes over the uid, the gid and the current privileges.
BOOL DuplicateTokenEx(HANDLE token, DWORD, SECURITY_ATTRIBUTES*, SECURITY_IMPERSONATION_LEVEL, TOKEN_TYPE,
                      HANDLE* newToken) {
    auto* t = platform::HandleAs<platform::TokenObject>(token);
    if (!t) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!newToken) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto copy = std::make_shared<platform::TokenPrivilegeState>();
    {
        PlainLock lock(t->privileges->mutex);
        PlainLock fresh(copy->mutex);  // no other thread has the copy yet
        // The map is copied rather than the pointer shared, so that adjusting one token later
        // leaves the other as it is.
        copy->held = t->privileges->held;
    }
    *newToken = static_cast<platform::HandleObject*>(new platform::TokenObject(t->uid, t->gid, copy));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Names match without regard to case: "sedebugprivilege" gives LowPart 20 and HighPart 0. On
// failure the LUID is left untouched.
BOOL LookupPrivilegeValueW(LPCWSTR systemName, LPCWSTR name, PLUID luid) {
    if (!name || !luid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!IsLocalSystem(systemName)) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return FALSE;
    }
    for (const auto& p : kPrivileges) {
        if (SameNoCase(p.name, name)) {
            luid->LowPart = p.luid;
            luid->HighPart = 0;
            return TRUE;
        }
    }
    SetLastError(ERROR_NO_SUCH_PRIVILEGE);
    return FALSE;
}

// Works in three steps under one lock: collect the changes, report the old attributes, then apply.
// Since nothing is applied before the buffer check, a call that fails with
// ERROR_INSUFFICIENT_BUFFER leaves the token unchanged and can be repeated with a larger buffer.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, PTOKEN_PRIVILEGES newState, DWORD bufferLength,
                           PTOKEN_PRIVILEGES previousState, LPDWORD returnLength) {
    auto* t = platform::HandleAs<platform::TokenObject>(token);
    if (!t) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // newState may be null when disableAll is set, as it is not read then.
    if (!disableAll && !newState) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto& state = *t->privileges;
    PlainLock lock(state.mutex);
    // What changes: privilege LUID -> new attributes.
    std::map<DWORD, DWORD> changes;
    bool allHeld = true;
    if (disableAll) {
        // Privileges that are already disabled are left out, so previousState lists just those
        // that change. Only the enabled bit is cleared; the enabled-by-default bit stays.
        for (auto& [luid, attributes] : state.held)
            if (attributes & SE_PRIVILEGE_ENABLED) changes[luid] = attributes & ~static_cast<DWORD>(SE_PRIVILEGE_ENABLED);
    } else {
        for (DWORD i = 0; i < newState->PrivilegeCount; ++i) {
            const LUID_AND_ATTRIBUTES& p = newState->Privileges[i];
            // Every known LUID has a high part of 0, so any other value counts as not held.
            auto it = p.Luid.HighPart == 0 ? state.held.find(p.Luid.LowPart) : state.held.end();
            if (it == state.held.end()) {
                // A privilege the token lacks does not stop the rest. The call still returns TRUE,
                // and only the last error, ERROR_NOT_ALL_ASSIGNED, tells the caller.
                allHeld = false;
                continue;
            }
            DWORD keep = it->second & SE_PRIVILEGE_ENABLED_BY_DEFAULT;
            // A LUID listed twice has one entry in changes, and the later listing wins. Attributes
            // of 0 disable the privilege.
            changes[it->first] = keep | (p.Attributes & SE_PRIVILEGE_ENABLED);
            // Removal wins over enabling. The value is stored alone as a marker, which the
            // equality test in the last loop relies on.
            if (p.Attributes & SE_PRIVILEGE_REMOVED) changes[it->first] = SE_PRIVILEGE_REMOVED;
        }
    }
    if (previousState) {
        // Counted from the offset of the array, so that no changes need only the header. In the
        // Windows layout, with a 4-byte count and 12-byte entries, two changes need 28 bytes.
        DWORD need = static_cast<DWORD>(offsetof(TOKEN_PRIVILEGES, Privileges) +
                                        changes.size() * sizeof(LUID_AND_ATTRIBUTES));
        if (returnLength) *returnLength = need;
        if (bufferLength < need) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        // Must come before the changes are applied, while held still has the old attributes. Each
        // key in changes was found in held, so the indexing adds no entry. The caller can pass the
        // result back as newState to restore these attributes, except for removed privileges.
        previousState->PrivilegeCount = 0;
        for (auto& [luid, attributes] : changes) {
            (void)attributes;
            previousState->Privileges[previousState->PrivilegeCount++] =
                LUID_AND_ATTRIBUTES{LUID{luid, 0}, state.held[luid]};
        }
    }
    // A removed privilege is gone from held, so a later call cannot enable it again and reports it
    // as not assigned.
    for (auto& [luid, attributes] : changes) {
        if (attributes == SE_PRIVILEGE_REMOVED)
            state.held.erase(luid);
        else
            state.held[luid] = attributes;
    }
    SetLastError(allHeld ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
    return TRUE;
}
