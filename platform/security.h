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
// logged nor kept.
//
// Thread safety: every function may be called from any thread. Memory
// returned by ConvertSidToStringSidW/ConvertStringSidToSidW is freed with
// LocalFree; tokens are closed with CloseHandle.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/errors.h"
#include "platform/handles.h"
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

enum TOKEN_INFORMATION_CLASS { TokenUser = 1, TokenGroups = 2 };
struct SID_AND_ATTRIBUTES {
    PSID Sid;
    DWORD Attributes;
};
struct TOKEN_USER {
    SID_AND_ATTRIBUTES User;
};

// 1326 bad name or password, 1793 account expired, 1907 password must
// change, 1909 locked out.
BOOL LogonUserW(LPCWSTR userName, LPCWSTR domain, LPCWSTR password, DWORD logonType, DWORD provider,
                HANDLE* token);
// TokenUser only; size-then-fill (122 with the size).
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, LPVOID info, DWORD infoLength,
                         LPDWORD returnLength);
// token null: the calling process's identity.
BOOL CheckTokenMembership(HANDLE token, PSID sid, BOOL* isMember);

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
class TokenObject : public HandleObject {
public:
    TokenObject(uid_t uid, gid_t gid) : uid(uid), gid(gid) {}
    HandleObject* Duplicate() override { return new TokenObject(uid, gid); }
    uid_t uid;
    gid_t gid;
};
// A new token for a Unix user (its primary group from the password database);
// nullptr with 1332 when the uid has no account.
HANDLE CreateTokenForUid(uid_t uid);

// The SID of a Unix user (S-1-5-18 for root), in a block freed with LocalFree.
PSID SidFromUid(uid_t uid);
// The Unix user a user SID runs as (LocalSystem root, LocalService and
// NetworkService their configured users). False when the SID is no user.
bool UidFromSid(PSID sid, uid_t* uid);
// The computer's name as accounts are qualified with it: the host name,
// upper-case, at most 15 characters.
std::wstring LocalComputerName();

}  // namespace platform
