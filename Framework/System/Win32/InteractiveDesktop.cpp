// CProcess::CInteractiveDesktop: entries for a token's logon SID on the
// interactive window station and its desktop.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "Framework/Debug.h"
#include "Framework/System/Win32/Process.h"
#include "platform/errors.h"

namespace {

// INHERIT_ONLY_ACE keeps entries with these flags from applying to the window station itself; the
// other two pass them on to objects created in it. The whole byte is compared later, so changing
// it stops entries with the old value from being recognised.
constexpr BYTE kGenericFlags = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE;  // 0x0B
constexpr DWORD kGenericAccess = 0xF0000000u;
constexpr BYTE kWinstaFlags = NO_PROPAGATE_INHERIT_ACE;  // 0x04
// The three masks differ from one another, so m_addedMasks can note entries of both the station
// and the desktop by mask alone. A new kind of entry needs a mask of its own, or removal would mix
// the two up.
constexpr DWORD kWinstaAll = 0x000F037Fu;
constexpr DWORD kDesktopAll = 0x000F01FFu;

// This file's name, for the source positions in the messages.
const char* Here() {
    const char* slash = strrchr(__FILE__, '/');
    return slash ? slash + 1 : __FILE__;
}

// Logs "<call> Failed <file> (<line>) - <error>", keeping the error.
void Fail(const wchar_t* format, int line) {
    DWORD error = GetLastError();
    Debug::Print(format, Here(), line, static_cast<int>(error));
    SetLastError(error);
}

void FailAlloc(const wchar_t* format, int line) {
    DWORD error = GetLastError();
    Debug::Print(format, Here(), line);
    SetLastError(error);
}

void LogSid(const wchar_t* format, PSID sid) {
    LPWSTR text = nullptr;
    if (ConvertSidToStringSidW(sid, &text)) {
        Debug::Print(format, text);
        LocalFree(text);
    }
}

bool Holds(const std::vector<DWORD>& list, DWORD mask) {
    return std::find(list.begin(), list.end(), mask) != list.end();
}

void Drop(std::vector<DWORD>* list, DWORD mask) {
    list->erase(std::remove(list->begin(), list->end(), mask), list->end());
}

// std::merge needs both inputs sorted: noted is sorted here, and *list stays sorted because Drop
// keeps the order of what remains. {0x000F037F, 0xF0000000} with {0x000F01FF} noted gives
// {0x000F01FF, 0x000F037F, 0xF0000000}. An empty noted leaves the list as it was.
void Merge(std::vector<DWORD>* list, std::vector<DWORD> noted) {
    std::sort(noted.begin(), noted.end());
    std::vector<DWORD> merged;
    std::merge(list->begin(), list->end(), noted.begin(), noted.end(), std::back_inserter(merged));
    *list = merged;
}

// The blocks of one add-or-remove pass, freed on every path.
struct Blocks {
    // Prepare's oldAcl points into this block, so it has to outlive the loop that copies the
    // entries.
    void* oldDescriptor = nullptr;
    void* newDescriptor = nullptr;
    // newDescriptor is absolute and refers to this ACL by address, so both must exist until
    // SetUserObjectSecurity has returned.
    PACL newAcl = nullptr;
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ~Blocks() {
        for (void* p : {oldDescriptor, newDescriptor, static_cast<void*>(newAcl), static_cast<void*>(ace)})
            if (p) HeapFree(GetProcessHeap(), 0, p);
    }
};

// Reads the object's DACL and prepares an empty new descriptor and ACL with
// room for extra bytes. False (logged) on failure.
bool Prepare(HANDLE object, DWORD extra, Blocks* b, BOOL* present, PACL* oldAcl, ACL_SIZE_INFORMATION* info) {
    SECURITY_INFORMATION si = DACL_SECURITY_INFORMATION;
    DWORD needed = 0;
    if (!GetUserObjectSecurity(object, &si, nullptr, 0, &needed) && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        Fail(L"GetUserObjectSecurity Failed %s (%d) - %d\n", __LINE__);
        return false;
    }
    b->oldDescriptor = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, needed);
    // The new descriptor is the absolute form, which may be larger than
    // the self-relative one that was read.
    DWORD newSize = std::max<DWORD>(needed, SECURITY_DESCRIPTOR_MIN_LENGTH);
    b->newDescriptor = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, newSize);
    if (!b->oldDescriptor || !b->newDescriptor) {
        FailAlloc(L"HeapAlloc Failed %s (%d)\n", __LINE__);
        return false;
    }
    if (!GetUserObjectSecurity(object, &si, b->oldDescriptor, needed, &needed)) {
        Fail(L"GetUserObjectSecurity Failed %s (%d) - %d\n", __LINE__);
        return false;
    }
    if (!InitializeSecurityDescriptor(b->newDescriptor, SECURITY_DESCRIPTOR_REVISION)) {
        Fail(L"InitializeSecurityDescriptor Failed %s (%d) - %d\n", __LINE__);
        return false;
    }
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorDacl(b->oldDescriptor, present, oldAcl, &defaulted)) {
        Fail(L"GetSecurityDescriptorDacl Failed %s (%d) - %d\n", __LINE__);
        return false;
    }
    *info = ACL_SIZE_INFORMATION{0, sizeof(ACL), 0};
    // An object without a DACL, or with a null one, keeps the defaults set above: no entries and
    // sizeof(ACL) bytes in use, so the size below still covers the header of the new ACL.
    if (*present && *oldAcl && !GetAclInformation(*oldAcl, info, sizeof *info, AclSizeInformation)) {
        Fail(L"GetAclInformation Failed %s (%d) - %d\n", __LINE__);
        return false;
    }
    // Room for every old entry plus the additions: 8 bytes in use and extra = 56 give 64. AddAce
    // fails when the space is used up, so extra has to match what the caller will append.
    DWORD aclSize = info->AclBytesInUse + extra;
    b->newAcl = static_cast<PACL>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, aclSize));
    if (!b->newAcl) {
        FailAlloc(L"HeapAlloc Failed %s (%d)\n", __LINE__);
        return false;
    }
    if (!InitializeAcl(b->newAcl, aclSize, ACL_REVISION)) {
        Fail(L"InitializeAcl Failed %s (%d) - %d\n", __LINE__);
        return false;
    }
    return true;
}

// Puts the new ACL on the object and returns its entry count (-1 on failure).
int Write(HANDLE object, Blocks* b, const wchar_t* what) {
    if (!SetSecurityDescriptorDacl(b->newDescriptor, TRUE, b->newAcl, FALSE)) {
        Fail(L"SetSecurityDescriptorDacl Failed %s (%d) - %d\n", __LINE__);
        return -1;
    }
    Debug::Print(L"Modifying the security descriptors for the %ls\n", what);
    SECURITY_INFORMATION si = DACL_SECURITY_INFORMATION;
    // si names just the DACL, so the owner, group and audit entries of the object are left alone.
    // The call needs WRITE_DAC on the handle, which Open asks for on both objects.
    if (!SetUserObjectSecurity(object, &si, b->newDescriptor)) {
        Fail(L"SetUserObjectSecurity Failed %s (%d) - %d\n", __LINE__);
        return -1;
    }
    ACL_SIZE_INFORMATION info{};
    if (!GetAclInformation(b->newAcl, &info, sizeof info, AclSizeInformation)) {
        Fail(L"GetAclInformation Failed %s (%d) - %d\n", __LINE__);
        return -1;
    }
    return static_cast<int>(info.AceCount);
}

// MAXDWORD appends at the end, so entries copied in a loop keep their order, which matters because
// Windows evaluates a DACL from the top. AceSize carries the length, so entries of other types
// pass through unchanged.
bool Copy(PACL acl, ACE_HEADER* ace) {
    if (AddAce(acl, ACL_REVISION, MAXDWORD, ace, ace->AceSize)) return true;
    Fail(L"AddAce Failed %s (%d) - %d\n", __LINE__);
    return false;
}

PSID SidOf(void* ace) { return &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart; }

}  // namespace

CProcess::CInteractiveDesktop::CInteractiveDesktop()
    : m_windowStation(nullptr), m_desktop(nullptr), m_savedWindowStation(nullptr), m_logonSid(nullptr) {}

// Close consults m_addedMasks to tell its own entries from foreign ones, so the list may be
// cleared only afterwards.
CProcess::CInteractiveDesktop::~CInteractiveDesktop() {
    Close();
    m_addedMasks.clear();
}

// Moves the process to winsta0, opens its default desktop and grants the token's logon SID access
// to both. A failing step returns at once and leaves what was opened in the members; the next
// Open, Close or the destructor releases it.
BOOL CProcess::CInteractiveDesktop::Open(HANDLE token) {
    Close();
    m_windowStation = OpenWindowStationW(L"winsta0", FALSE, READ_CONTROL | WRITE_DAC);
    if (!m_windowStation) {
        Debug::Print(L"OpenWindowStation Failed %d\n", static_cast<int>(GetLastError()));
        return FALSE;
    }
    m_savedWindowStation = GetProcessWindowStation();
    if (!SetProcessWindowStation(m_windowStation)) {
        Debug::Print(L"SetProcessWindowStation Failed %d\n", static_cast<int>(GetLastError()));
        return FALSE;
    }
    // OpenDesktopW looks the name up in the process's current window station, so the switch has to
    // come first.
    m_desktop = OpenDesktopW(L"default", 0, FALSE,
                             READ_CONTROL | WRITE_DAC | DESKTOP_WRITEOBJECTS | DESKTOP_READOBJECTS);
    if (!m_desktop) {
        Debug::Print(L"OpenDesktop Failed %d\n", static_cast<int>(GetLastError()));
        return FALSE;
    }
    // From here a non-null m_logonSid tells Close that there may be entries to take away. It is
    // set before either list is touched, so entries added to the station are removed even when the
    // desktop step fails.
    if (!m_logonSid && !ObtainSid(token, &m_logonSid)) {
        Debug::Print(L"ObtainSid Failed %d\n", static_cast<int>(GetLastError()));
        return FALSE;
    }
    if (!AddRemoveTheAceWindowStation(m_windowStation, m_logonSid, false)) {
        Debug::Print(L"AddRemoveTheAceWindowStation Failed %d\n", static_cast<int>(GetLastError()));
        return FALSE;
    }
    if (!AddRemoveTheAceDesktop(m_desktop, m_logonSid, false)) {
        Debug::Print(L"AddRemoveTheAceDesktop Failed %d\n", static_cast<int>(GetLastError()));
        return FALSE;
    }
    return TRUE;
}

// The entries go first, while both handles and the SID still exist; then the station is switched
// back and the handles are closed. The members are nulled, so a second call, or one on an object
// never opened, does nothing.
void CProcess::CInteractiveDesktop::Close() {
    if (m_logonSid) {
        if (!AddRemoveTheAceWindowStation(m_windowStation, m_logonSid, true))
            Debug::Print(L"AddRemoveTheAceWindowStation Failed %d\n", static_cast<int>(GetLastError()));
        if (!AddRemoveTheAceDesktop(m_desktop, m_logonSid, true))
            Debug::Print(L"AddRemoveTheAceDesktop Failed %d\n", static_cast<int>(GetLastError()));
        HeapFree(GetProcessHeap(), 0, m_logonSid);
        m_logonSid = nullptr;
    }
    // The station saved at Open may belong to another program's desktop
    // that has been closed since, and another desktop may have made its own
    // station current after this one: give the saved station back only while
    // this one is current (a closed saved station is refused as a handle).
    if (m_savedWindowStation && m_windowStation && GetProcessWindowStation() == m_windowStation)
        SetProcessWindowStation(m_savedWindowStation);
    // Forgotten but not closed: GetProcessWindowStation gives a handle that the caller does not
    // own.
    m_savedWindowStation = nullptr;
    if (m_desktop) CloseDesktop(m_desktop);
    m_desktop = nullptr;
    // Comes after the switch back, because CloseWindowStation fails for the station the process is
    // assigned to.
    if (m_windowStation) CloseWindowStation(m_windowStation);
    m_windowStation = nullptr;
}

// Copies the SID of the first group marked as the logon SID, which identifies one logon session
// rather than a user. On success the caller owns the copy and frees it with HeapFree, as Close
// does; on failure *sid is left untouched.
BOOL CProcess::CInteractiveDesktop::ObtainSid(HANDLE token, PSID* sid) {
    DWORD needed = 0;
    if (!sid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!GetTokenInformation(token, TokenGroups, nullptr, 0, &needed) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        Fail(L"GetTokenInformation Failed %s (%d) - %d\n\n", __LINE__);
        return FALSE;
    }
    auto* groups = static_cast<TOKEN_GROUPS*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, needed));
    if (!groups) {
        FailAlloc(L"HeapAlloc Failed %s (%d)\n\n", __LINE__);
        return FALSE;
    }
    BOOL ok = FALSE;
    if (!GetTokenInformation(token, TokenGroups, groups, needed, &needed)) {
        Fail(L"GetTokenInformation Failed %s (%d) - %d\n\n", __LINE__);
    } else {
        for (DWORD i = 0; i < groups->GroupCount; ++i) {
            // SE_GROUP_LOGON_ID consists of two bits, so the masked value is compared with the
            // whole constant; a test for non-zero would also accept a group with one of them.
            if ((groups->Groups[i].Attributes & SE_GROUP_LOGON_ID) != SE_GROUP_LOGON_ID) continue;
            DWORD length = GetLengthSid(groups->Groups[i].Sid);
            PSID copy = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, length);
            if (!copy) {
                FailAlloc(L"HeapAlloc Failed %s (%d)\n\n", __LINE__);
                break;
            }
            if (!CopySid(length, copy, groups->Groups[i].Sid)) {
                Fail(L"CopySid Failed %s (%d) - %d\n\n", __LINE__);
                HeapFree(GetProcessHeap(), 0, copy);
                break;
            }
            *sid = copy;
            ok = TRUE;
            break;
        }
        if (!ok && GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_NO_SUCH_LOGON_SESSION);
    }
    HeapFree(GetProcessHeap(), 0, groups);
    return ok;
}

// Rebuilds the station's DACL in a new ACL: the loop carries the old entries over, then the
// missing ones are appended (remove false), or those noted in m_addedMasks are left out (remove
// true). Entries found in place during an add are not noted, so removal leaves them there.
BOOL CProcess::CInteractiveDesktop::AddRemoveTheAceWindowStation(HWINSTA station, PSID sid, bool remove) {
    if (!station) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Blocks b;
    BOOL present = FALSE;
    PACL oldAcl = nullptr;
    ACL_SIZE_INFORMATION info{};
    DWORD sidLength = GetLengthSid(sid);
    // Each added entry takes 8 bytes for header and mask plus the SID, and there may be two. For a
    // 20-byte SID this is 2 * 20 + 16 = 56 bytes.
    if (!Prepare(station, 2 * sidLength + 16, &b, &present, &oldAcl, &info)) return FALSE;

    bool genericNeeded = true, winstaNeeded = true;
    LogSid(L"SID of this CProcess = %ls\n", sid);
    bool hasDacl = present && oldAcl;
    if (hasDacl) {
        Debug::Print(L"There are %d active ACEs on the window station\n", static_cast<int>(info.AceCount));
        for (DWORD i = 0; i < info.AceCount; ++i) {
            void* ace = nullptr;
            if (!GetAce(oldAcl, i, &ace)) {
                Fail(L"GetAce Failed %s (%d) - %d\n", __LINE__);
                return FALSE;
            }
            auto* a = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            bool copy = true;
            if (a->Header.AceType == ACCESS_ALLOWED_ACE_TYPE) {
                LogSid(L"Current ACE SID = %ls\n", SidOf(a));
                if (EqualSid(SidOf(a), sid)) {
                    // Flags and mask must both be equal; an entry with wider rights does not
                    // count, and ours is added beside it.
                    if (a->Header.AceFlags == kGenericFlags && a->Mask == kGenericAccess) {
                        genericNeeded = false;
                        if (remove && Holds(m_addedMasks, kGenericAccess)) {
                            Debug::Print(L"Found GENERIC_ACCESS ACE on the Window Station I created, removing it.\n");
                            Drop(&m_addedMasks, kGenericAccess);
                            copy = false;
                        }
                    } else if (a->Header.AceFlags == kWinstaFlags && a->Mask == kWinstaAll) {
                        winstaNeeded = false;
                        if (remove && Holds(m_addedMasks, kWinstaAll)) {
                            Debug::Print(L"Found WINSTA_ALL ACE on the Window Station I created, removing it.\n");
                            Drop(&m_addedMasks, kWinstaAll);
                            copy = false;
                        }
                    }
                }
            }
            if (copy && !Copy(b.newAcl, &a->Header)) return FALSE;
        }
    }
    // Collected apart from m_addedMasks and merged in after Write has succeeded, so entries that
    // did not reach the object are not remembered as ours.
    std::vector<DWORD> noted;
    if (!remove) {
        if (!genericNeeded && !winstaNeeded) {
            Debug::Print(L"Both the GENERIC_ACCESS and the WINSTA_ALL ACEs already exist on the Window Station\n");
            return TRUE;
        }
        // SidStart is the first DWORD of the SID, so its offset is used rather than sizeof the
        // structure, which would count 4 bytes twice: 8 + 20 = 28 for a 20-byte SID.
        DWORD aceSize = static_cast<DWORD>(offsetof(ACCESS_ALLOWED_ACE, SidStart)) + sidLength;
        b.ace = static_cast<ACCESS_ALLOWED_ACE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, aceSize));
        if (!b.ace) {
            FailAlloc(L"HeapAlloc Failed %s (%d)\n", __LINE__);
            return FALSE;
        }
        b.ace->Header.AceType = ACCESS_ALLOWED_ACE_TYPE;
        b.ace->Header.AceFlags = kGenericFlags;
        b.ace->Header.AceSize = static_cast<WORD>(aceSize);
        b.ace->Mask = kGenericAccess;
        if (!CopySid(sidLength, SidOf(b.ace), sid)) {
            Fail(L"CopySid Failed %s (%d) - %d\n", __LINE__);
            return FALSE;
        }
        if (genericNeeded) {
            Debug::Print(L"Adding GENERIC_ACCESS ACE to the Window Station\n");
            if (!Copy(b.newAcl, &b.ace->Header)) return FALSE;
            noted.push_back(kGenericAccess);
        } else {
            Debug::Print(L"The GENERIC_ACCESS ACE already exists on the Window Station\n");
        }
        // AddAce copies what it is given, so the same block, with its type, size and SID, serves
        // for the second entry.
        b.ace->Header.AceFlags = kWinstaFlags;
        b.ace->Mask = kWinstaAll;
        if (winstaNeeded) {
            Debug::Print(L"Adding WINSTA_ALL ACE to the Window Station\n");
            if (!Copy(b.newAcl, &b.ace->Header)) return FALSE;
            noted.push_back(kWinstaAll);
        } else {
            Debug::Print(L"The WINSTA_ALL ACE already exists on the Window Station\n");
        }
    } else {
        Debug::Print(L"Cleaning up any created ACEs on the Window Station\n");
        // Without a DACL there was nothing to take out, and writing the new empty ACL would deny
        // everyone, as an empty DACL grants nothing.
        if (!hasDacl) return TRUE;
    }
    int count = Write(station, &b, L"window station");
    if (count < 0) return FALSE;
    Debug::Print(L"There are now %d active ACEs on the window station\n", count);
    Merge(&m_addedMasks, noted);
    return TRUE;
}

// Works like the window station's version with a single entry, and shares m_addedMasks with it.
// One entry needs sidLength + 8 bytes, 28 for a 20-byte SID.
BOOL CProcess::CInteractiveDesktop::AddRemoveTheAceDesktop(HDESK desktop, PSID sid, bool remove) {
    if (!desktop) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Blocks b;
    BOOL present = FALSE;
    PACL oldAcl = nullptr;
    ACL_SIZE_INFORMATION info{};
    DWORD sidLength = GetLengthSid(sid);
    if (!Prepare(desktop, sidLength + 8, &b, &present, &oldAcl, &info)) return FALSE;

    bool desktopNeeded = true;
    bool hasDacl = present && oldAcl;
    if (hasDacl) {
        Debug::Print(L"There are %d active ACEs on the desktop\n", static_cast<int>(info.AceCount));
        for (DWORD i = 0; i < info.AceCount; ++i) {
            void* ace = nullptr;
            if (!GetAce(oldAcl, i, &ace)) {
                Fail(L"GetAce Failed %s (%d) - %d\n", __LINE__);
                return FALSE;
            }
            auto* a = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            bool copy = true;
            // AceType is tested first because SidOf relies on it. Unlike on the station the flags
            // are not compared, so an inherited entry with the same SID and mask also counts as
            // present.
            if (a->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && EqualSid(SidOf(a), sid) && a->Mask == kDesktopAll) {
                desktopNeeded = false;
                if (remove && Holds(m_addedMasks, kDesktopAll)) {
                    Debug::Print(L"Found DESKTOP_ALL ACE on the Desktop I created, removing it.\n");
                    Drop(&m_addedMasks, kDesktopAll);
                    copy = false;
                }
            }
            if (copy && !Copy(b.newAcl, &a->Header)) return FALSE;
        }
    }
    std::vector<DWORD> noted;
    if (!remove) {
        if (!desktopNeeded) {
            Debug::Print(L"The DESKTOP_ALL ACE already exists on the Desktop\n");
            return TRUE;
        }
        Debug::Print(L"Adding DESKTOP_ALL ACE to the Desktop\n");
        if (!AddAccessAllowedAce(b.newAcl, ACL_REVISION, kDesktopAll, sid)) {
            Fail(L"AddAccessAllowedAce Failed %s (%d) - %d\n", __LINE__);
            return FALSE;
        }
        noted.push_back(kDesktopAll);
    } else {
        Debug::Print(L"Cleaning up any created ACEs on the Desktop\n");
        if (!hasDacl) return TRUE;
    }
    int count = Write(desktop, &b, L"desktop");
    if (count < 0) return FALSE;
    Debug::Print(L"There are now %d active ACEs on the desktop\n", count);
    Merge(&m_addedMasks, noted);
    return TRUE;
}
