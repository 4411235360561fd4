// Access control lists and security descriptors in the packed Windows layout.
#include <cstddef>
#include <cstring>

#include "platform/security.h"

namespace {

// The self-relative form: offsets from the start instead of pointers.
struct RelativeDescriptor {
    // Revision and Control lie where SECURITY_DESCRIPTOR has them, so the form can be told from
    // Control before either layout is chosen. The header is 20 bytes.
    BYTE Revision;
    BYTE Sbz1;
    WORD Control;
    DWORD Owner;
    DWORD Group;
    DWORD Sacl;
    // An offset of 0 stands for a null list.
    DWORD Dacl;
};

// Checks the list's header alone; the entries are checked by EndOfEntries.
bool ValidAcl(PACL acl) {
    return acl && (acl->AclRevision == 2 || acl->AclRevision == 4) && acl->AclSize >= sizeof(ACL);
}

// The first byte past the entries in use, or null when the list is damaged.
BYTE* EndOfEntries(PACL acl) {
    BYTE* p = reinterpret_cast<BYTE*>(acl) + sizeof(ACL);
    BYTE* end = reinterpret_cast<BYTE*>(acl) + acl->AclSize;
    for (WORD i = 0; i < acl->AceCount; ++i) {
        // The header must fit before its AceSize may be read.
        if (p + sizeof(ACE_HEADER) > end) return nullptr;
        WORD size = reinterpret_cast<ACE_HEADER*>(p)->AceSize;
        // A size below the header's would stall the walk (0) or land inside the same entry.
        if (size < sizeof(ACE_HEADER) || p + size > end) return nullptr;
        p += size;
    }
    return p;
}

}  // namespace

BOOL InitializeAcl(PACL acl, DWORD length, DWORD revision) {
    // AclSize is a WORD, hence the upper bound of 0xFFFF.
    if (!acl || length < sizeof(ACL) || length > 0xFFFF || (revision != 2 && revision != 4)) {
        SetLastError(acl && length < sizeof(ACL) ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    acl->AclRevision = static_cast<BYTE>(revision);
    acl->Sbz1 = 0;
    // A length of 30 becomes 28. The bytes after the header are left as they are, since AceCount 0
    // marks them as free.
    acl->AclSize = static_cast<WORD>(length & ~3u);  // whole double words
    acl->AceCount = 0;
    acl->Sbz2 = 0;
    return TRUE;
}

BOOL GetAclInformation(PACL acl, LPVOID info, DWORD length, ACL_INFORMATION_CLASS infoClass) {
    if (!ValidAcl(acl) || !info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (infoClass != AclSizeInformation || length < sizeof(ACL_SIZE_INFORMATION)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    BYTE* end = EndOfEntries(acl);
    if (!end) {
        SetLastError(ERROR_INVALID_ACL);
        return FALSE;
    }
    auto* out = static_cast<ACL_SIZE_INFORMATION*>(info);
    out->AceCount = acl->AceCount;
    // The 8-byte header counts as used: a 64-byte list with one 20-byte entry has 28 bytes in use
    // and 36 free.
    out->AclBytesInUse = static_cast<DWORD>(end - reinterpret_cast<BYTE*>(acl));
    out->AclBytesFree = acl->AclSize - out->AclBytesInUse;
    return TRUE;
}

BOOL GetAce(PACL acl, DWORD index, LPVOID* ace) {
    // EndOfEntries has checked each entry's size, so the walk below needs no bounds of its own.
    if (!ValidAcl(acl) || !ace || index >= acl->AceCount || !EndOfEntries(acl)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The result points into the list and is no copy, so it goes stale when the list is freed or
    // entries are inserted before it.
    BYTE* p = reinterpret_cast<BYTE*>(acl) + sizeof(ACL);
    for (DWORD i = 0; i < index; ++i) p += reinterpret_cast<ACE_HEADER*>(p)->AceSize;
    *ace = p;
    return TRUE;
}

BOOL AddAce(PACL acl, DWORD, DWORD startIndex, LPVOID aceList, DWORD aceListLength) {
    if (!ValidAcl(acl) || (!aceList && aceListLength)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    BYTE* end = EndOfEntries(acl);
    if (!end) {
        SetLastError(ERROR_INVALID_ACL);
        return FALSE;
    }
    // Count and check the entries given.
    WORD added = 0;
    // All checks come before the first write, so a failed call leaves the list unchanged.
    for (DWORD at = 0; at < aceListLength;) {
        auto* h = reinterpret_cast<ACE_HEADER*>(static_cast<BYTE*>(aceList) + at);
        // The remaining length is tested first, so AceSize is read only when a whole header is
        // there. Comparing with what remains also avoids a sum that could wrap.
        if (aceListLength - at < sizeof(ACE_HEADER) || h->AceSize < sizeof(ACE_HEADER) || h->AceSize > aceListLength - at) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        at += h->AceSize;
        ++added;
    }
    BYTE* limit = reinterpret_cast<BYTE*>(acl) + acl->AclSize;
    if (static_cast<size_t>(limit - end) < aceListLength) {
        SetLastError(ERROR_ALLOTTED_SPACE_EXCEEDED);
        return FALSE;
    }
    BYTE* at = end;
    // An index at or past the count, such as MAXDWORD, appends at the end.
    if (startIndex < acl->AceCount) {
        at = reinterpret_cast<BYTE*>(acl) + sizeof(ACL);
        for (DWORD i = 0; i < startIndex; ++i) at += reinterpret_cast<ACE_HEADER*>(at)->AceSize;
    }
    // The ranges may overlap, hence memmove. Inserting 20 bytes at index 1 behind a 24-byte entry
    // moves the tail from offset 32 to 52; when appending, nothing moves.
    memmove(at + aceListLength, at, static_cast<size_t>(end - at));
    memcpy(at, aceList, aceListLength);
    // The count cannot overflow: entries take at least 4 bytes and the room check keeps them
    // within AclSize, so there are at most 16381.
    acl->AceCount = static_cast<WORD>(acl->AceCount + added);
    return TRUE;
}

BOOL AddAccessAllowedAce(PACL acl, DWORD revision, DWORD mask, PSID sid) {
    if (!IsValidSid(sid)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    DWORD sidLength = GetLengthSid(sid);
    // SidStart is the first double word of the SID itself, so the size counts from its offset (8),
    // not from the struct's size: a 12-byte SID makes a 20-byte entry.
    DWORD size = static_cast<DWORD>(offsetof(ACCESS_ALLOWED_ACE, SidStart)) + sidLength;
    // Large enough for the longest valid SID, which is why IsValidSid must come before the copy.
    BYTE ace[offsetof(ACCESS_ALLOWED_ACE, SidStart) + SECURITY_MAX_SID_SIZE] = {};
    auto* a = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
    a->Header.AceType = ACCESS_ALLOWED_ACE_TYPE;
    a->Header.AceFlags = 0;
    a->Header.AceSize = static_cast<WORD>(size);
    a->Mask = mask;
    memcpy(&a->SidStart, sid, sidLength);
    // The list itself is checked there; MAXDWORD puts the entry last.
    return AddAce(acl, revision, MAXDWORD, ace, size);
}

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision) {
    if (!descriptor || revision != SECURITY_DESCRIPTOR_REVISION) {
        SetLastError(descriptor ? ERROR_UNKNOWN_REVISION : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Zeroed control bits mean the absolute form with no list present.
    memset(descriptor, 0, sizeof(SECURITY_DESCRIPTOR));
    static_cast<SECURITY_DESCRIPTOR*>(descriptor)->Revision = SECURITY_DESCRIPTOR_REVISION;
    return TRUE;
}

BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL* present, PACL* dacl, BOOL* defaulted) {
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
    if (!sd || !present || !dacl || !defaulted || sd->Revision != SECURITY_DESCRIPTOR_REVISION) {
        SetLastError(sd && sd->Revision != SECURITY_DESCRIPTOR_REVISION ? ERROR_INVALID_SECURITY_DESCR
                                                                        : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *present = (sd->Control & SE_DACL_PRESENT) ? TRUE : FALSE;
    *defaulted = (sd->Control & SE_DACL_DEFAULTED) ? TRUE : FALSE;
    *dacl = nullptr;
    // Absent is a success with a null list. A list that is present but null also gives null, so
    // callers must look at present to tell the two apart.
    if (!*present) return TRUE;
    if (sd->Control & SE_SELF_RELATIVE) {
        // The offset counts from the descriptor's start; in both forms the caller gets a pointer
        // to the list in place, not a copy.
        auto* rel = static_cast<RelativeDescriptor*>(descriptor);
        *dacl = rel->Dacl ? reinterpret_cast<PACL>(static_cast<BYTE*>(descriptor) + rel->Dacl) : nullptr;
    } else {
        *dacl = sd->Dacl;
    }
    return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl, BOOL defaulted) {
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
    // The self-relative form is refused because it holds a 32-bit offset where this function
    // stores a pointer.
    if (!sd || sd->Revision != SECURITY_DESCRIPTOR_REVISION || (sd->Control & SE_SELF_RELATIVE)) {
        SetLastError(sd ? ERROR_INVALID_SECURITY_DESCR : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Both bits are cleared first, so nothing of an earlier call remains when present is false.
    sd->Control = static_cast<WORD>(sd->Control & ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
    sd->Dacl = nullptr;
    if (present) {
        sd->Control |= SE_DACL_PRESENT;
        // Only the pointer is stored, so the list must outlive the descriptor. Null is accepted
        // and still counts as present.
        sd->Dacl = dacl;
        if (defaulted) sd->Control |= SE_DACL_DEFAULTED;
    }
    return TRUE;
}

namespace platform {

std::vector<BYTE> MakeSelfRelative(PACL dacl) {
    // AclSize is taken as it stands, free space included, so the caller must pass an initialized
    // list.
    size_t aclSize = dacl ? dacl->AclSize : 0;
    // The vector starts zeroed, which leaves owner, group and system list absent. A 28-byte list
    // gives 48 bytes with Dacl at 20.
    std::vector<BYTE> out(sizeof(RelativeDescriptor) + aclSize);
    auto* rel = reinterpret_cast<RelativeDescriptor*>(out.data());
    rel->Revision = SECURITY_DESCRIPTOR_REVISION;
    // Set for a null list too: Dacl then stays 0, which GetSecurityDescriptorDacl reads back as
    // present and null.
    rel->Control = SE_SELF_RELATIVE | SE_DACL_PRESENT;
    if (dacl) {
        rel->Dacl = sizeof(RelativeDescriptor);
        memcpy(out.data() + sizeof(RelativeDescriptor), dacl, aclSize);
    }
    return out;
}

}  // namespace platform
