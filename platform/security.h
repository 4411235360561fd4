// Security identifiers, account lookups, account rights and password logon.
//
// SIDs use the packed Windows layout (revision, sub-authority count, 6-byte
// authority, 32-bit sub-authorities). Mapping to Linux accounts:
//   S-1-5-18 LocalSystem is root (uid 0; S-1-22-1-0 is accepted for it too);
//   S-1-5-19 LocalService and S-1-5-20 NetworkService run as configured users
//     (KESTREVANE_LOCALSERVICE_USER, KESTREVANE_NETWORKSERVICE_USER; default
//     "nobody");
//   a Unix user is S-1-22-1-<uid>, a Unix group S-1-22-2-<gid>;
//   S-1-5-32-544 Administrators is root plus the members of the admin group
//     (KESTREVANE_ADMIN_GROUP, default "sudo").
// Account rights are records in the root-only SECURITY hive under
// "Policy\Accounts\<SID>"; they are never turned into Linux capabilities.
// LogonUserW checks a password through PAM with the service named by
// KESTREVANE_PAM_SERVICE (default "kestrevane"); the password is neither
// logged nor kept. Every call has a PAM handle of its own (calls run side by
// side), and a refused unknown user takes as long as a known user's wrong
// password.
//
// Thread safety: every function may be called from any thread. Memory
// returned by ConvertSidToStringSidW/ConvertStringSidToSidW is freed with
// LocalFree; tokens are closed with CloseHandle.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/threadsafety.h"
#include "platform/types.h"

using PSID = void*;
using PWSTR = wchar_t*;
using PVOID = void*;
using ACCESS_MASK = DWORD;
using LSA_HANDLE = PVOID;
using PLSA_HANDLE = LSA_HANDLE*;

enum SID_NAME_USE {
    SidTypeUser = 1,
    SidTypeGroup,
    SidTypeDomain,
    SidTypeAlias,
    SidTypeWellKnownGroup,
    SidTypeDeletedAccount,
    SidTypeInvalid,
    SidTypeUnknown,
    SidTypeComputer,
    SidTypeLabel,
};
using PSID_NAME_USE = SID_NAME_USE*;

#define SECURITY_MAX_SID_SIZE 68

BOOL IsValidSid(PSID sid);
BOOL EqualSid(PSID a, PSID b);
DWORD GetLengthSid(PSID sid);
BOOL CopySid(DWORD destinationLength, PSID destination, PSID source);
BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* stringSid);
BOOL ConvertStringSidToSidW(LPCWSTR stringSid, PSID* sid);

// Accepts "name", ".\name", "HOST\name" (the local computer's name) and the
// well-known names ("NT AUTHORITY\SYSTEM", "Everyone", "BUILTIN\Administrators",
// ...). A system name other than the local computer gives 1722. Size-then-fill:
// short buffers give 122 with both sizes set; 1332 when nothing matches.
BOOL LookupAccountNameW(LPCWSTR systemName, LPCWSTR accountName, PSID sid, LPDWORD sidSize,
                        LPWSTR domainName, LPDWORD domainSize, PSID_NAME_USE use);
BOOL LookupAccountSidW(LPCWSTR systemName, PSID sid, LPWSTR name, LPDWORD nameSize, LPWSTR domainName,
                       LPDWORD domainSize, PSID_NAME_USE use);

// Tokens.
#define LOGON32_LOGON_INTERACTIVE 2
#define LOGON32_LOGON_NETWORK 3
#define LOGON32_LOGON_BATCH 4
#define LOGON32_LOGON_SERVICE 5
#define LOGON32_PROVIDER_DEFAULT 0

enum TOKEN_INFORMATION_CLASS { TokenUser = 1, TokenGroups = 2, TokenPrivileges = 3 };
struct SID_AND_ATTRIBUTES {
    PSID Sid;
    DWORD Attributes;
};
struct TOKEN_USER {
    SID_AND_ATTRIBUTES User;
};
#define ANYSIZE_ARRAY 1
#define SE_GROUP_MANDATORY 0x00000001L
#define SE_GROUP_ENABLED_BY_DEFAULT 0x00000002L
#define SE_GROUP_ENABLED 0x00000004L
#define SE_GROUP_LOGON_ID 0xC0000000L
struct TOKEN_GROUPS {
    DWORD GroupCount;
    SID_AND_ATTRIBUTES Groups[ANYSIZE_ARRAY];
};

struct LUID {
    DWORD LowPart;
    LONG HighPart;
};
using PLUID = LUID*;
struct LUID_AND_ATTRIBUTES {
    LUID Luid;
    DWORD Attributes;
};
#define SE_PRIVILEGE_ENABLED_BY_DEFAULT 0x00000001L
#define SE_PRIVILEGE_ENABLED 0x00000002L
#define SE_PRIVILEGE_REMOVED 0x00000004L
struct TOKEN_PRIVILEGES {
    DWORD PrivilegeCount;
    LUID_AND_ATTRIBUTES Privileges[ANYSIZE_ARRAY];
};
using PTOKEN_PRIVILEGES = TOKEN_PRIVILEGES*;

#define TOKEN_ASSIGN_PRIMARY 0x0001
#define TOKEN_IMPERSONATE 0x0004
#define TOKEN_ALL_ACCESS 0x000F01FFL
enum SECURITY_IMPERSONATION_LEVEL {
    SecurityAnonymous,
    SecurityIdentification,
    SecurityImpersonation,
    SecurityDelegation,
};
enum TOKEN_TYPE { TokenPrimary = 1, TokenImpersonation };

// 1326 bad name or password, 1793 account expired, 1907 password must
// change, 1909 locked out.
BOOL LogonUserW(LPCWSTR userName, LPCWSTR domain, LPCWSTR password, DWORD logonType, DWORD provider,
                HANDLE* token);
namespace platform {
// LogonUserW without its waits after a refusal (PAM's delay after a
// failure, and an unknown user's evening-out): *waitUs is what LogonUserW
// would sleep before it returns, for a caller that waits itself once it has
// let go of what the check needed (0 when there is none).
BOOL LogonUserLeavingWait(LPCWSTR userName, LPCWSTR domain, LPCWSTR password, HANDLE* token, uint64_t* waitUs);
}  // namespace platform
// TokenUser, TokenGroups and TokenPrivileges; size-then-fill (122 with the
// size). The groups of a token are the user's Unix groups (S-1-22-2-<gid>)
// and its logon SID, S-1-5-5-0-<uid>: one logon session stands for all of a
// user's sessions, as the display's access list knows users, not sessions.
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, LPVOID info, DWORD infoLength,
                         LPDWORD returnLength);
// token null: the calling process's identity.
BOOL CheckTokenMembership(HANDLE token, PSID sid, BOOL* isMember);

// A new token with the identity of the given one and a copy of its privilege
// state (later changes to either do not reach the other). Every level and
// type is accepted; the copy is usable with CreateProcessAsUserW.
BOOL DuplicateTokenEx(HANDLE token, DWORD access, SECURITY_ATTRIBUTES* attributes,
                      SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type, HANDLE* newToken);

// Privileges are recorded on the token: they grant no Linux capability. A
// root token holds every privilege; another user's token holds
// SeChangeNotifyPrivilege (enabled), SeShutdownPrivilege, SeUndockPrivilege,
// SeIncreaseWorkingSetPrivilege and SeTimeZonePrivilege. The LUID of a
// privilege is its Windows value (SeDebugPrivilege 20, ...); names compare
// without regard to case. 1313 for an unknown name, 1722 for a remote system.
BOOL LookupPrivilegeValueW(LPCWSTR systemName, LPCWSTR name, PLUID luid);
// Sets the attributes of the listed privileges that the token holds (or
// disables all). TRUE with the last error 0 when every one was held, TRUE
// with ERROR_NOT_ALL_ASSIGNED (1300) when some were not; the previous state
// of the changed ones goes to previousState (size-then-fill, 122).
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, PTOKEN_PRIVILEGES newState, DWORD bufferLength,
                           PTOKEN_PRIVILEGES previousState, LPDWORD returnLength);

// Access control lists, in the packed Windows layout: an 8-byte ACL header,
// then the entries one after the other, each starting with its ACE_HEADER.
#define ACL_REVISION 2
#define ACCESS_ALLOWED_ACE_TYPE 0x00
#define ACCESS_DENIED_ACE_TYPE 0x01
#define OBJECT_INHERIT_ACE 0x01
#define CONTAINER_INHERIT_ACE 0x02
#define NO_PROPAGATE_INHERIT_ACE 0x04
#define INHERIT_ONLY_ACE 0x08
#define MAXDWORD 0xFFFFFFFFu
struct ACL {
    BYTE AclRevision;
    BYTE Sbz1;
    WORD AclSize;
    WORD AceCount;
    WORD Sbz2;
};
using PACL = ACL*;
struct ACE_HEADER {
    BYTE AceType;
    BYTE AceFlags;
    WORD AceSize;
};
struct ACCESS_ALLOWED_ACE {
    ACE_HEADER Header;
    ACCESS_MASK Mask;
    DWORD SidStart;  // the SID begins here
};
enum ACL_INFORMATION_CLASS { AclRevisionInformation = 1, AclSizeInformation };
struct ACL_SIZE_INFORMATION {
    DWORD AceCount;
    DWORD AclBytesInUse;
    DWORD AclBytesFree;
};
BOOL InitializeAcl(PACL acl, DWORD length, DWORD revision);
BOOL GetAclInformation(PACL acl, LPVOID info, DWORD length, ACL_INFORMATION_CLASS infoClass);
// A pointer to entry index inside the list.
BOOL GetAce(PACL acl, DWORD index, LPVOID* ace);
// Inserts entries (aceListLength bytes of whole entries) before startIndex,
// MAXDWORD: at the end. 1344 when they do not fit.
BOOL AddAce(PACL acl, DWORD revision, DWORD startIndex, LPVOID aceList, DWORD aceListLength);
BOOL AddAccessAllowedAce(PACL acl, DWORD revision, DWORD mask, PSID sid);

// Security descriptors: the absolute form (pointers) that
// InitializeSecurityDescriptor makes, or the self-relative form (offsets)
// that GetUserObjectSecurity returns. Only the DACL is used here.
#define SECURITY_DESCRIPTOR_REVISION 1
#define SECURITY_DESCRIPTOR_MIN_LENGTH 40
#define SE_DACL_PRESENT 0x0004
#define SE_DACL_DEFAULTED 0x0008
#define SE_SELF_RELATIVE 0x8000
#define OWNER_SECURITY_INFORMATION 0x00000001L
#define GROUP_SECURITY_INFORMATION 0x00000002L
#define DACL_SECURITY_INFORMATION 0x00000004L
using SECURITY_INFORMATION = DWORD;
using PSECURITY_INFORMATION = SECURITY_INFORMATION*;
using PSECURITY_DESCRIPTOR = void*;
struct SECURITY_DESCRIPTOR {
    BYTE Revision;
    BYTE Sbz1;
    WORD Control;
    PSID Owner;
    PSID Group;
    PACL Sacl;
    PACL Dacl;
};
BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision);
BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL* present, PACL* dacl, BOOL* defaulted);
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl, BOOL defaulted);

// LSA.
#define STATUS_SUCCESS static_cast<NTSTATUS>(0x00000000)
#define STATUS_INVALID_HANDLE static_cast<NTSTATUS>(0xC0000008)
#define STATUS_INVALID_PARAMETER static_cast<NTSTATUS>(0xC000000D)
#define STATUS_NO_MEMORY static_cast<NTSTATUS>(0xC0000017)
#define STATUS_ACCESS_DENIED static_cast<NTSTATUS>(0xC0000022)
#define STATUS_OBJECT_NAME_NOT_FOUND static_cast<NTSTATUS>(0xC0000034)
#define STATUS_NO_SUCH_PRIVILEGE static_cast<NTSTATUS>(0xC0000060)
#define STATUS_INTERNAL_DB_ERROR static_cast<NTSTATUS>(0xC0000158)
#define RPC_NT_SERVER_UNAVAILABLE static_cast<NTSTATUS>(0xC0020017)

#define POLICY_VIEW_LOCAL_INFORMATION 0x00000001L
#define POLICY_CREATE_ACCOUNT 0x00000010L
#define POLICY_LOOKUP_NAMES 0x00000800L
#define POLICY_ALL_ACCESS 0x000F0FFFL

struct LSA_UNICODE_STRING {
    USHORT Length;         // bytes, without a terminator
    USHORT MaximumLength;  // bytes
    PWSTR Buffer;
};
using PLSA_UNICODE_STRING = LSA_UNICODE_STRING*;
struct LSA_OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    PLSA_UNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
};
using PLSA_OBJECT_ATTRIBUTES = LSA_OBJECT_ATTRIBUTES*;

// The caller must be able to use the SECURITY hive (root), else
// STATUS_ACCESS_DENIED. A remote system gives RPC_NT_SERVER_UNAVAILABLE.
NTSTATUS LsaOpenPolicy(PLSA_UNICODE_STRING systemName, PLSA_OBJECT_ATTRIBUTES attributes, ACCESS_MASK access,
                       PLSA_HANDLE policy);
// Right names are "Se...Right" or "Se...Privilege"; others give
// STATUS_NO_SUCH_PRIVILEGE. Adding a right already held succeeds.
NTSTATUS LsaAddAccountRights(LSA_HANDLE policy, PSID sid, PLSA_UNICODE_STRING rights, ULONG count);
// The rights of the account in one block freed with LsaFreeMemory;
// STATUS_OBJECT_NAME_NOT_FOUND when it holds none.
NTSTATUS LsaEnumerateAccountRights(LSA_HANDLE policy, PSID sid, PLSA_UNICODE_STRING* rights, ULONG* count);
NTSTATUS LsaFreeMemory(PVOID buffer);
NTSTATUS LsaClose(LSA_HANDLE policy);
ULONG LsaNtStatusToWinError(NTSTATUS status);

namespace platform {

// A token: the identity of a logged-on user or of a process, as
// CreateProcessAsUserW and the checks above use it.
// The privilege state of a token: attributes by privilege LUID (low part),
// one entry per privilege held.
struct TokenPrivilegeState {
    PlainMutex mutex;
    std::map<DWORD, DWORD> held GUARDED_BY(mutex);
};
// The privileges a token of this uid starts with (see LookupPrivilegeValueW).
std::shared_ptr<TokenPrivilegeState> DefaultPrivileges(uid_t uid);

// Handles duplicated with DuplicateHandle share the token (and its privilege
// state); DuplicateTokenEx makes a new one.
class TokenObject : public HandleObject {
public:
    TokenObject(uid_t uid, gid_t gid) : uid(uid), gid(gid), privileges(DefaultPrivileges(uid)) {}
    TokenObject(uid_t uid, gid_t gid, std::shared_ptr<TokenPrivilegeState> p)
        : uid(uid), gid(gid), privileges(std::move(p)) {}
    HandleObject* Duplicate() override { return new TokenObject(uid, gid, privileges); }
    uid_t uid;
    gid_t gid;
    std::shared_ptr<TokenPrivilegeState> privileges;
};
// The privilege state of the calling process's own token: every token that
// OpenProcessToken gives for this process shares it, so a privilege enabled
// through one is enabled for the process.
std::shared_ptr<TokenPrivilegeState> ProcessPrivileges();
// A self-relative security descriptor holding only a copy of the DACL.
std::vector<BYTE> MakeSelfRelative(PACL dacl);
// The logon SID of a user's tokens (S-1-5-5-0-<uid>), freed with LocalFree.
PSID LogonSidFromUid(uid_t uid);
// A new token for a Unix user (its primary group from the password database);
// nullptr with 1332 when the uid has no account.
HANDLE CreateTokenForUid(uid_t uid);

// The SID of a Unix user (S-1-5-18 for root), in a block freed with LocalFree.
PSID SidFromUid(uid_t uid);
// The Unix user a user SID runs as (LocalSystem root, LocalService and
// NetworkService their configured users; a logon SID its user). False when
// the SID is no user.
bool UidFromSid(PSID sid, uid_t* uid);
// The Unix user a service of that account runs as, the account written as a
// service's configuration names it: empty, "LocalSystem" or "NT
// AUTHORITY\SYSTEM" root; ".\user", "user", "NT AUTHORITY\LOCAL SERVICE"
// ("NT Authority\LocalService"), ... as LookupAccountNameW finds them. False
// when the account names nobody.
bool UidOfServiceAccount(const std::wstring& account, uid_t* uid);
// The computer's name as accounts are qualified with it: the host name,
// upper-case, at most 15 characters.
std::wstring LocalComputerName();

}  // namespace platform
