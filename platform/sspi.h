// The security support provider interface (SSPI) of the "Negotiate" package
// on MIT Kerberos GSSAPI with SPNEGO, and the calling user's name for it.
//
// Client side: AcquireCredentialsHandleW with SECPKG_CRED_OUTBOUND takes the
// user's default credential cache (KRB5CCNAME, else the system default) when
// the first context step needs it; InitializeSecurityContextW runs one
// gss_init_sec_context step. Targets are "service@host" (a host-based
// service, as "HTTP@server") or a Kerberos principal "service/host[@REALM]".
// Tokens are the raw GSSAPI (SPNEGO) tokens.
//
// Handles hold layer objects: a handle is valid while dwLower is not 0.
// One handle is used by one thread at a time; different handles may be used
// on different threads at once.
#pragma once

#include <string>

#include "platform/types.h"

using SECURITY_STATUS = LONG;

struct SecHandle {
    ULONG_PTR dwLower;
    ULONG_PTR dwUpper;
};
using CredHandle = SecHandle;
using CtxtHandle = SecHandle;
using PCredHandle = CredHandle*;
using PCtxtHandle = CtxtHandle*;

// 100 ns units since 1601 (as a FILETIME); all bits but the sign for "never".
struct TimeStamp {
    DWORD LowPart;
    LONG HighPart;
};

struct SecBuffer {
    ULONG cbBuffer;    // bytes available (in) or used (out)
    ULONG BufferType;  // SECBUFFER_TOKEN
    void* pvBuffer;
};

struct SecBufferDesc {
    ULONG ulVersion;  // SECBUFFER_VERSION
    ULONG cBuffers;
    SecBuffer* pBuffers;
};

#define SECBUFFER_VERSION 0
#define SECBUFFER_EMPTY 0
#define SECBUFFER_TOKEN 2

#define SECPKG_CRED_INBOUND 0x1
#define SECPKG_CRED_OUTBOUND 0x2
#define SECURITY_NATIVE_DREP 0x10
#define SECURITY_NETWORK_DREP 0x0

// Context requirements of InitializeSecurityContextW and the attributes it
// answers (the same bits).
#define ISC_REQ_DELEGATE 0x1
#define ISC_REQ_MUTUAL_AUTH 0x2
#define ISC_REQ_REPLAY_DETECT 0x4
#define ISC_REQ_SEQUENCE_DETECT 0x8
#define ISC_REQ_CONFIDENTIALITY 0x10
#define ISC_REQ_INTEGRITY 0x10000
#define ISC_RET_DELEGATE 0x1
#define ISC_RET_MUTUAL_AUTH 0x2
#define ISC_RET_REPLAY_DETECT 0x4
#define ISC_RET_SEQUENCE_DETECT 0x8
#define ISC_RET_CONFIDENTIALITY 0x10
#define ISC_RET_INTEGRITY 0x10000

#define SEC_E_OK 0
#define SEC_I_CONTINUE_NEEDED 0x00090312
#define SEC_I_COMPLETE_NEEDED 0x00090313
#define SEC_I_COMPLETE_AND_CONTINUE 0x00090314
#define SEC_E_INSUFFICIENT_MEMORY static_cast<SECURITY_STATUS>(0x80090300)
#define SEC_E_INVALID_HANDLE static_cast<SECURITY_STATUS>(0x80090301)
#define SEC_E_UNSUPPORTED_FUNCTION static_cast<SECURITY_STATUS>(0x80090302)
#define SEC_E_TARGET_UNKNOWN static_cast<SECURITY_STATUS>(0x80090303)
#define SEC_E_INTERNAL_ERROR static_cast<SECURITY_STATUS>(0x80090304)
#define SEC_E_SECPKG_NOT_FOUND static_cast<SECURITY_STATUS>(0x80090305)
#define SEC_E_INVALID_TOKEN static_cast<SECURITY_STATUS>(0x80090308)
#define SEC_E_LOGON_DENIED static_cast<SECURITY_STATUS>(0x8009030C)
#define SEC_E_NO_CREDENTIALS static_cast<SECURITY_STATUS>(0x8009030E)
#define SEC_E_NO_AUTHENTICATING_AUTHORITY static_cast<SECURITY_STATUS>(0x80090311)
#define SEC_E_CONTEXT_EXPIRED static_cast<SECURITY_STATUS>(0x80090317)
#define SEC_E_BUFFER_TOO_SMALL static_cast<SECURITY_STATUS>(0x80090321)
#define SEC_E_WRONG_PRINCIPAL static_cast<SECURITY_STATUS>(0x80090322)
#define SEC_E_TIME_SKEW static_cast<SECURITY_STATUS>(0x80090324)

// package: "Negotiate" or "Kerberos" (else SEC_E_SECPKG_NOT_FOUND). Only
// SECPKG_CRED_OUTBOUND is offered here (else SEC_E_UNSUPPORTED_FUNCTION);
// principal must be null: the client is the owner of the default credential
// cache. The cache is read at the first context step, which reports a
// missing or expired ticket (SEC_E_NO_CREDENTIALS). The rest of the
// arguments are not used.
SECURITY_STATUS AcquireCredentialsHandleW(LPWSTR principal, LPWSTR package, ULONG credentialUse, void* logonId,
                                          void* authData, void* getKeyFunction, void* getKeyArgument,
                                          PCredHandle credential, TimeStamp* expiry);
SECURITY_STATUS FreeCredentialsHandle(PCredHandle credential);

// One client step. context is null on the first call (the new context goes
// to newContext), afterwards the handle of the context being built. input:
// the server's token (SECBUFFER_TOKEN), or null on the first call. output:
// one SECBUFFER_TOKEN buffer of cbBuffer bytes, set to the token's length
// (0 when there is none); a token that does not fit gives
// SEC_E_BUFFER_TOO_SMALL. SEC_I_CONTINUE_NEEDED while the server must answer,
// SEC_E_OK when the context is complete; any other status is a failure
// (the context handle stays valid for DeleteSecurityContext). A context that
// asked for ISC_REQ_MUTUAL_AUTH completes only once the server has proved
// its identity.
SECURITY_STATUS InitializeSecurityContextW(PCredHandle credential, PCtxtHandle context, LPWSTR targetName,
                                           ULONG contextRequirements, ULONG reserved1, ULONG targetDataRep,
                                           SecBufferDesc* input, ULONG reserved2, PCtxtHandle newContext,
                                           SecBufferDesc* output, ULONG* contextAttributes, TimeStamp* expiry);
// Server side. AcquireCredentialsHandleW with SECPKG_CRED_INBOUND gives the
// acceptor's credential: the keys of the keytab named by KRB5_KTNAME (the
// system's default keytab without it); the principal argument is ignored,
// so a name sent by a client never chooses the keys. AcceptSecurityContext
// runs one gss_accept_sec_context step on the client's token (input,
// required); context is null on the first call (the new context goes to
// newContext). SEC_I_CONTINUE_NEEDED while the client must answer,
// SEC_E_OK when the context is complete (output may still hold a token for
// the client); a complete context takes no further step.
SECURITY_STATUS AcceptSecurityContext(PCredHandle credential, PCtxtHandle context, SecBufferDesc* input,
                                      ULONG contextRequirements, ULONG targetDataRep, PCtxtHandle newContext,
                                      SecBufferDesc* output, ULONG* contextAttributes, TimeStamp* expiry);
// A token (CloseHandle) of the local user that the complete context's
// client maps to (gss_localname); SEC_E_INVALID_HANDLE for a context that is
// not complete, SEC_E_LOGON_DENIED when the client has no local account.
SECURITY_STATUS QuerySecurityContextToken(PCtxtHandle context, HANDLE* token);
SECURITY_STATUS DeleteSecurityContext(PCtxtHandle context);

enum EXTENDED_NAME_FORMAT {
    NameUnknown = 0,
    NameFullyQualifiedDN = 1,
    NameSamCompatible = 2,
    NameDisplay = 3,
    NameUserPrincipal = 8,
};

// NameSamCompatible and NameUserPrincipal: the principal of the user's
// default Kerberos credential cache ("user@REALM"); without one, the login
// name of the effective user. Size-then-fill: a null or short buffer gives
// FALSE, ERROR_MORE_DATA (234) and the size needed, with its NUL, in *size;
// on success *size is the length without the NUL. Other formats:
// ERROR_NONE_MAPPED (1332).
BOOL GetUserNameExW(EXTENDED_NAME_FORMAT format, LPWSTR buffer, ULONG* size);

namespace platform {
// The name GetUserNameExW answers, in UTF-8.
std::string KerberosUserName();
}  // namespace platform
