// Window stations and desktops over the X display, with DACLs that stand for
// the display's access list (see platform/desktop.h).
#include <pwd.h>

#include <cstddef>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/errors.h"
#include "platform/threadsafety.h"
#include "platform/userdb.h"

namespace platform {
namespace {

// The masks are part of the bytes SetUserObjectSecurity compares, so an entry counts as another
// user's only when it comes back with its mask unchanged.
constexpr DWORD kGenericAccess = 0xF0000000u;
constexpr DWORD kWinstaAll = 0x000F037Fu;
constexpr DWORD kDesktopAll = 0x000F01FFu;

// Guards g_current and the own and granted members of every object. SetUserObjectSecurity and
// CloseUserObject hold it across the grant and revoke calls, so entries and grants change as one
// step.
PlainMutex g_mutex;

// One opened handle. Each OpenWindowStationW or OpenDesktopW call makes its own object, so two
// handles to the same station keep separate entries, and closing one revokes only the users in its
// own granted set.
class UserObject : public HandleObject {
public:
    UserObject(bool station, bool permanent) : station(station), permanent(permanent) {}
    const bool station;
    const bool permanent;  // the process's own station and the thread desktop: never deleted
    std::vector<BYTE> own GUARDED_BY(g_mutex);          // entries set through this handle, packed
    std::set<std::string> granted GUARDED_BY(g_mutex);  // users this handle holds a grant for
};

UserObject g_processStation(true, true);
UserObject g_threadDesktop(false, true);
// Does not own the object. CloseUserObject sets it back to the static station before an opened one
// is closed, so it is not left pointing at a closed handle.
UserObject* g_current GUARDED_BY(g_mutex) = &g_processStation;

UserObject* AsObject(HANDLE h) { return HandleAs<UserObject>(h); }

bool SameNoCase(const wchar_t* a, const wchar_t* b) {
    // The loop stops at the first terminator, and the last comparison holds only if both strings
    // end there: "WinSta0" matches "winsta0", "WinSta" does not.
    for (; *a && *b; ++a, ++b)
        if (towlower(static_cast<wint_t>(*a)) != towlower(static_cast<wint_t>(*b))) return false;
    return *a == *b;
}

void AppendAce(std::vector<BYTE>* out, BYTE flags, DWORD mask, PSID sid) {
    DWORD sidLength = GetLengthSid(sid);
    // An index is kept instead of a pointer because resize may move the buffer; the entry's
    // address is taken after it.
    size_t at = out->size();
    // SidStart is the first part of the SID itself, so the size is that field's offset plus the
    // SID's length. A 12-byte SID gives 8 + 12 = 20 bytes.
    size_t size = offsetof(ACCESS_ALLOWED_ACE, SidStart) + sidLength;
    out->resize(at + size);
    auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(out->data() + at);
    ace->Header.AceType = ACCESS_ALLOWED_ACE_TYPE;
    ace->Header.AceFlags = flags;
    ace->Header.AceSize = static_cast<WORD>(size);
    ace->Mask = mask;
    memcpy(out->data() + at + offsetof(ACCESS_ALLOWED_ACE, SidStart), sid, sidLength);
}

// The entries for users that others let onto the display, packed.
std::vector<BYTE> OthersEntries(bool station) {
    std::vector<BYTE> out;
    std::vector<std::string> users;
    DesktopAccessList(&users);
    for (const auto& user : users) {
        // Such users are represented by the own entries of the handles. Listed here as well, an
        // equal entry would be skipped by SetUserObjectSecurity as someone else's, and its user
        // would not get into granted.
        if (DesktopAccessGrantedHere(user.c_str())) continue;
        auto pw = platform::userdb::UserByName(user.c_str());
        if (!pw) continue;
        PSID sid = LogonSidFromUid(pw->pw_uid);
        if (!sid) continue;
        // A station gets two entries for each user: an inherit-only one for the objects below it,
        // and one for the station itself that is not passed on. A desktop needs just the one for
        // itself.
        if (station) {
            AppendAce(&out, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE, kGenericAccess, sid);
            AppendAce(&out, NO_PROPAGATE_INHERIT_ACE, kWinstaAll, sid);
        } else {
            AppendAce(&out, 0, kDesktopAll, sid);
        }
        // AppendAce has copied the SID's bytes by now, so the allocation can go.
        LocalFree(sid);
    }
    return out;
}

// Splits packed entries into their byte strings.
std::vector<std::vector<BYTE>> Entries(const BYTE* p, size_t n) {
    std::vector<std::vector<BYTE>> list;
    for (size_t at = 0; at + sizeof(ACE_HEADER) <= n;) {
        WORD size = reinterpret_cast<const ACE_HEADER*>(p + at)->AceSize;
        // A size of 0 would loop for ever and one past n would read outside the buffer, so a bad
        // size ends the walk and the entries before it are kept. With n = 50 and sizes 20 and 40,
        // the first is returned and the walk stops at 20, since 20 + 40 > 50.
        if (size < sizeof(ACE_HEADER) || at + size > n) break;
        list.emplace_back(p + at, p + at + size);
        at += size;
    }
    return list;
}

// The user an allowed entry lets in, or empty.
std::string UserOfEntry(const std::vector<BYTE>& e) {
    // The 8 bytes are the fixed start of a SID, which holds its sub-authority count. They must be
    // present before IsValidSid and GetLengthSid read them; the check further down then makes sure
    // that the whole SID lies inside the entry.
    if (e.size() < offsetof(ACCESS_ALLOWED_ACE, SidStart) + 8) return {};
    auto* ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(e.data());
    if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) return {};
    PSID sid = const_cast<BYTE*>(e.data()) + offsetof(ACCESS_ALLOWED_ACE, SidStart);
    if (!IsValidSid(sid) || offsetof(ACCESS_ALLOWED_ACE, SidStart) + GetLengthSid(sid) > e.size()) return {};
    uid_t uid;
    // A SID that maps to no user gives an empty name. SetUserObjectSecurity still stores such an
    // entry, but grants nothing for it.
    if (!UidFromSid(sid, &uid)) return {};
    auto pw = platform::userdb::UserByUid(uid);
    return pw ? pw->pw_name : "";
}

// Gives back every grant of the handle.
void DropGrants(UserObject* o) REQUIRES(g_mutex) {
    for (const auto& user : o->granted) RevokeDesktopAccess(user.c_str());
    // The entries go together with the grants, so none stays behind for access that was given
    // back.
    o->granted.clear();
    o->own.clear();
}

}  // namespace
}  // namespace platform

using namespace platform;

HWINSTA OpenWindowStationW(LPCWSTR name, BOOL, ACCESS_MASK) {
    // The name is checked before the display, so a wrong name gives ERROR_FILE_NOT_FOUND whether
    // or not the desktop can be reached.
    if (!name || !SameNoCase(name, L"winsta0")) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (!DesktopReachable()) return nullptr;
    // The handle's value is the address of the HandleObject base, the same form in which
    // GetProcessWindowStation and GetThreadDesktop hand out theirs.
    return reinterpret_cast<HWINSTA>(static_cast<HandleObject*>(new UserObject(true, false)));
}

HDESK OpenDesktopW(LPCWSTR name, DWORD, BOOL, ACCESS_MASK) {
    if (!name || !SameNoCase(name, L"default")) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (!DesktopReachable()) return nullptr;
    return reinterpret_cast<HDESK>(static_cast<HandleObject*>(new UserObject(false, false)));
}

namespace {
BOOL CloseUserObject(HANDLE h, bool station) {
    UserObject* o = AsObject(h);
    // The kind must match, so CloseDesktop refuses a station's handle and CloseWindowStation a
    // desktop's.
    if (!o || o->station != station) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Closing a static object succeeds without effect: its entries and grants stay, and it does
    // not reach CloseHandle.
    if (o->permanent) return TRUE;
    {
        PlainLock lock(g_mutex);
        // Done while the object still exists; after CloseHandle below, o must not be used.
        DropGrants(o);
        if (g_current == o) g_current = &g_processStation;
    }
    CloseHandle(h);
    return TRUE;
}
}  // namespace

BOOL CloseWindowStation(HWINSTA station) { return CloseUserObject(station, true); }
BOOL CloseDesktop(HDESK desktop) { return CloseUserObject(desktop, false); }

HWINSTA GetProcessWindowStation() {
    PlainLock lock(g_mutex);
    return reinterpret_cast<HWINSTA>(static_cast<HandleObject*>(g_current));
}

BOOL SetProcessWindowStation(HWINSTA station) {
    UserObject* o = AsObject(station);
    if (!o || !o->station) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    PlainLock lock(g_mutex);
    // Only the pointer changes. Entries and grants stay with the object they were set on, and the
    // caller still has to close the handle.
    g_current = o;
    return TRUE;
}

HDESK GetThreadDesktop(DWORD) {
    if (!DesktopReachable()) return nullptr;
    // The thread id is not looked at: every thread gets the same static desktop.
    return reinterpret_cast<HDESK>(static_cast<HandleObject*>(&g_threadDesktop));
}

BOOL EnumWindowStationsW(WINSTAENUMPROCW proc, LPARAM param) {
    if (!proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!DesktopReachable()) return TRUE;  // no station to list
    // The callback takes a writable string, hence a local array and not the literal. With a single
    // name to report, the callback's result is the result of the enumeration.
    wchar_t name[] = L"WinSta0";
    return proc(name, param);
}

BOOL EnumDesktopsW(HWINSTA station, DESKTOPENUMPROCW proc, LPARAM param) {
    UserObject* o = station ? AsObject(station) : &g_processStation;
    if (!o || !o->station || !proc) {
        // The handle is judged first: a valid station with a null callback gives
        // ERROR_INVALID_PARAMETER, anything that is not a station ERROR_INVALID_HANDLE.
        SetLastError(o && o->station ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!DesktopReachable()) return FALSE;
    wchar_t name[] = L"Default";
    return proc(name, param);
}

BOOL GetUserObjectInformationW(HANDLE object, int index, PVOID info, DWORD length, LPDWORD lengthNeeded) {
    UserObject* o = AsObject(object);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::vector<BYTE> answer;
    if (index == UOI_FLAGS) {
        USEROBJECTFLAGS flags{FALSE, FALSE, 0};
        if (o->station && DesktopReachable()) flags.dwFlags = WSF_VISIBLE;
        answer.assign(reinterpret_cast<BYTE*>(&flags), reinterpret_cast<BYTE*>(&flags) + sizeof flags);
    } else if (index == UOI_NAME) {
        const wchar_t* name = o->station ? L"WinSta0" : L"Default";
        // The terminator is counted, so "Default" takes 8 wide characters: 32 bytes where wchar_t
        // has 4.
        answer.assign(reinterpret_cast<const BYTE*>(name),
                      reinterpret_cast<const BYTE*>(name + wcslen(name) + 1));
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Set before the size check, so that a call without a buffer fails but still tells the caller
    // how much to allocate.
    if (lengthNeeded) *lengthNeeded = static_cast<DWORD>(answer.size());
    if (!info || length < answer.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memcpy(info, answer.data(), answer.size());
    return TRUE;
}

BOOL GetUserObjectSecurity(HANDLE object, PSECURITY_INFORMATION requested, PSECURITY_DESCRIPTOR descriptor,
                           DWORD length, LPDWORD lengthNeeded) {
    UserObject* o = AsObject(object);
    if (!o || !requested || !lengthNeeded) {
        SetLastError(o ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The display's list and the account lookups run before the lock is taken; the lock covers
    // only the copy of own.
    std::vector<BYTE> entries = OthersEntries(o->station);
    {
        PlainLock lock(g_mutex);
        entries.insert(entries.end(), o->own.begin(), o->own.end());
    }
    std::vector<BYTE> acl(sizeof(ACL) + entries.size());
    auto* header = reinterpret_cast<ACL*>(acl.data());
    InitializeAcl(header, static_cast<DWORD>(acl.size()), ACL_REVISION);
    // All packed entries go in with one call, MAXDWORD meaning at the end. With none, the ACL
    // stays empty, which lets nobody in; that differs from a null DACL, which lets everyone in.
    if (!entries.empty() && !AddAce(header, ACL_REVISION, MAXDWORD, entries.data(), static_cast<DWORD>(entries.size())))
        return FALSE;
    std::vector<BYTE> sd = MakeSelfRelative((*requested & DACL_SECURITY_INFORMATION) ? header : nullptr);
    // Without a request for the DACL the control bits are reduced to the layout flag, so the
    // result does not claim a DACL that is present but null.
    if (!(*requested & DACL_SECURITY_INFORMATION)) reinterpret_cast<SECURITY_DESCRIPTOR*>(sd.data())->Control = SE_SELF_RELATIVE;
    *lengthNeeded = static_cast<DWORD>(sd.size());
    if (!descriptor || length < sd.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memcpy(descriptor, sd.data(), sd.size());
    return TRUE;
}

BOOL SetUserObjectSecurity(HANDLE object, PSECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor) {
    UserObject* o = AsObject(object);
    if (!o || !information || !descriptor) {
        SetLastError(o ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!(*information & DACL_SECURITY_INFORMATION)) return TRUE;  // only the DACL means something here
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) return FALSE;
    // A missing or null DACL means access for everyone, which cannot be turned into a list of
    // users to grant.
    if (!present || !dacl) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    ACL_SIZE_INFORMATION size{};
    if (!GetAclInformation(dacl, &size, sizeof size, AclSizeInformation)) return FALSE;
    // Others' entries are kept as they are; what remains is this handle's.
    std::vector<BYTE> packed = OthersEntries(o->station);
    std::vector<std::vector<BYTE>> others = Entries(packed.data(), packed.size());
    std::vector<BYTE> own;
    std::set<std::string> users;
    // The walk starts behind the ACL header and covers only the bytes in use, not free space at
    // the end of the ACL.
    for (auto& e : Entries(reinterpret_cast<BYTE*>(dacl) + sizeof(ACL), size.AclBytesInUse - sizeof(ACL))) {
        bool isOthers = false;
        // The comparison is byte for byte. An entry with another user's SID but a different mask
        // or flags therefore counts as this handle's, and that user is granted access through it.
        for (auto& x : others) isOthers = isOthers || x == e;
        if (isOthers) continue;
        own.insert(own.end(), e.begin(), e.end());
        std::string user = UserOfEntry(e);
        // A set, so a user named by both entries of a station is granted once.
        if (!user.empty()) users.insert(user);
    }
    PlainLock lock(g_mutex);
    std::vector<std::string> added;
    // New users are granted before any old one is revoked, so a failure is undone by revoking just
    // those added, with granted and own still untouched. If granted holds a and b and the new DACL
    // names b and c, c is granted first, then a is revoked, and b is left alone.
    for (const auto& user : users) {
        if (o->granted.count(user)) continue;
        if (!GrantDesktopAccess(user.c_str())) {
            // Kept aside because the revoking calls may overwrite the last error.
            DWORD error = GetLastError();
            for (const auto& a : added) RevokeDesktopAccess(a.c_str());
            SetLastError(error);
            return FALSE;
        }
        added.push_back(user);
    }
    for (const auto& user : o->granted)
        if (!users.count(user)) RevokeDesktopAccess(user.c_str());
    o->granted = users;
    o->own = own;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
