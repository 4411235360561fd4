// The client side of the "Negotiate" package on GSSAPI (SPNEGO over the
// Kerberos mechanism), and the user's Kerberos name.
#include "platform/sspi.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>
#include <krb5.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <cwchar>
#include <cwctype>

#include "platform/errors.h"
#include "platform/security.h"
#include "platform/textconv.h"
#include "platform/userdb.h"

namespace {

// SPNEGO, the mechanism InitializeSecurityContextW names for each context, whichever of the two
// package names the credential was taken with.
gss_OID_desc kSpnego = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};
// The name types of a target, by value (1.2.840.113554.1.2.1.4 and
// 1.2.840.113554.1.2.2.1): the library's own constants are data of the
// library, which is loaded only on the first call (lazylibs.cpp).
gss_OID_desc kHostBasedService = {10, const_cast<char*>("\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x04")};
gss_OID_desc kKerberosPrincipal = {10, const_cast<char*>("\x2a\x86\x48\x86\xf7\x12\x01\x02\x02\x01")};

// What a credential handle holds: the default credentials are taken by
// gss_init_sec_context itself, which reports a missing cache there.
struct Credential {
    // Handed as it is to gss_init_sec_context, where GSS_C_NO_CREDENTIAL stands for the default
    // credentials.
    gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
    // Set for an acceptor's credential; AcceptSecurityContext refuses a handle without it.
    bool inbound = false;
};

// One context being built, owned by the handle whose dwLower points to it until
// DeleteSecurityContext. The GSSAPI calls fill ctx on the first step and carry it on in later
// ones.
struct Context {
    gss_ctx_id_t ctx = GSS_C_NO_CONTEXT;
    // Acceptor side: the client's name once the context is complete.
    gss_name_t client = GSS_C_NO_NAME;
    // Set only by AcceptSecurityContext; a context of the client side keeps false, so
    // QuerySecurityContextToken refuses it.
    bool complete = false;
};

// Two null texts do not count as equal, so a missing package name matches nothing.
bool EqualNoCase(const wchar_t* a, const wchar_t* b) {
    if (!a || !b) return false;
    while (*a && *b) {
        if (towlower(*a) != towlower(*b)) return false;
        ++a;
        ++b;
    }
    // The loop ends at the shorter text: "Kerb" against "Kerberos" leaves NUL against 'e', so a
    // mere prefix is not equal.
    return *a == *b;
}

// The routine error of major decides first. A general failure has no case there and falls to the
// second switch, where the Kerberos code in minor tells the reason; what neither knows becomes
// SEC_E_LOGON_DENIED.
SECURITY_STATUS FromGss(OM_uint32 major, OM_uint32 minor) {
    switch (GSS_ROUTINE_ERROR(major)) {
    case GSS_S_BAD_MECH:
        return SEC_E_SECPKG_NOT_FOUND;
    case GSS_S_BAD_NAME:
    case GSS_S_BAD_NAMETYPE:
        return SEC_E_TARGET_UNKNOWN;
    case GSS_S_NO_CRED:
    case GSS_S_CREDENTIALS_EXPIRED:
        return SEC_E_NO_CREDENTIALS;
    case GSS_S_DEFECTIVE_TOKEN:
    case GSS_S_DEFECTIVE_CREDENTIAL:
    case GSS_S_BAD_SIG:
        return SEC_E_INVALID_TOKEN;
    case GSS_S_NO_CONTEXT:
        return SEC_E_INVALID_HANDLE;
    case GSS_S_CONTEXT_EXPIRED:
        return SEC_E_CONTEXT_EXPIRED;
    default:
        break;
    }
    // The Kerberos codes are negative and minor is unsigned, so it is cast back to the signed type
    // to match them.
    switch (static_cast<krb5_error_code>(minor)) {
    case KRB5_FCC_NOFILE:
    case KRB5_CC_NOTFOUND:
    case KRB5_CC_NOSUPP:
    case KRB5KRB_AP_ERR_TKT_EXPIRED:
        return SEC_E_NO_CREDENTIALS;
    case KRB5KDC_ERR_S_PRINCIPAL_UNKNOWN:
        return SEC_E_TARGET_UNKNOWN;
    case KRB5KRB_AP_ERR_SKEW:
        return SEC_E_TIME_SKEW;
    case KRB5_KDC_UNREACH:
    case KRB5_REALM_UNKNOWN:
    case KRB5_REALM_CANT_RESOLVE:
        return SEC_E_NO_AUTHENTICATING_AUTHORITY;
    case KRB5KRB_AP_ERR_BADMATCH:
    case KRB5KRB_AP_WRONG_PRINC:
        return SEC_E_WRONG_PRINCIPAL;
    default:
        return SEC_E_LOGON_DENIED;
    }
}

// The first token buffer of a description, or null.
SecBuffer* TokenBuffer(SecBufferDesc* desc) {
    // A null description or array counts as one without a token, so callers need a single null
    // test.
    if (!desc || !desc->pBuffers) return nullptr;
    for (ULONG i = 0; i < desc->cBuffers; ++i)
        if (desc->pBuffers[i].BufferType == SECBUFFER_TOKEN) return &desc->pBuffers[i];
    return nullptr;
}

// The bits are mapped one by one because the values differ for integrity: 0x10002 (mutual,
// integrity) becomes 2 | 32 = 34. Requirements without a line here are dropped without an error.
OM_uint32 ToGssFlags(ULONG req) {
    OM_uint32 flags = 0;
    if (req & ISC_REQ_DELEGATE) flags |= GSS_C_DELEG_FLAG;
    if (req & ISC_REQ_MUTUAL_AUTH) flags |= GSS_C_MUTUAL_FLAG;
    if (req & ISC_REQ_REPLAY_DETECT) flags |= GSS_C_REPLAY_FLAG;
    if (req & ISC_REQ_SEQUENCE_DETECT) flags |= GSS_C_SEQUENCE_FLAG;
    if (req & ISC_REQ_CONFIDENTIALITY) flags |= GSS_C_CONF_FLAG;
    if (req & ISC_REQ_INTEGRITY) flags |= GSS_C_INTEG_FLAG;
    return flags;
}

// The way back of ToGssFlags: 34 gives 0x10002. Flags of GSSAPI that have no ISC_RET bit here are
// left out.
ULONG FromGssFlags(OM_uint32 flags) {
    ULONG out = 0;
    if (flags & GSS_C_DELEG_FLAG) out |= ISC_RET_DELEGATE;
    if (flags & GSS_C_MUTUAL_FLAG) out |= ISC_RET_MUTUAL_AUTH;
    if (flags & GSS_C_REPLAY_FLAG) out |= ISC_RET_REPLAY_DETECT;
    if (flags & GSS_C_SEQUENCE_FLAG) out |= ISC_RET_SEQUENCE_DETECT;
    if (flags & GSS_C_CONF_FLAG) out |= ISC_RET_CONFIDENTIALITY;
    if (flags & GSS_C_INTEG_FLAG) out |= ISC_RET_INTEGRITY;
    return out;
}

// Takes a lifetime in seconds from now, as GSSAPI reports it, and stores a point in time. A null
// expiry is allowed, so callers pass their optional argument straight on.
void SetExpiry(TimeStamp* expiry, OM_uint32 seconds) {
    if (!expiry) return;
    if (seconds == GSS_C_INDEFINITE) {
        expiry->LowPart = 0xFFFFFFFFu;
        expiry->HighPart = 0x7FFFFFFF;
        return;
    }
    // 100 ns units since 1601 of now + seconds.
    uint64_t ft = (static_cast<uint64_t>(time(nullptr)) + seconds + 11644473600ull) * 10000000ull;
    expiry->LowPart = static_cast<DWORD>(ft);
    expiry->HighPart = static_cast<LONG>(ft >> 32);
}

// "service@host" is a host-based service; a text with '/' a Kerberos principal.
bool ImportTarget(const wchar_t* target, gss_name_t* name) {
    std::string text = platform::text::ToUtf8(target);
    // The buffer only points into text, which therefore has to live until the import has returned.
    gss_buffer_desc buffer{text.size(), const_cast<char*>(text.data())};
    gss_OID type = text.find('/') != std::string::npos ? &kKerberosPrincipal : &kHostBasedService;
    OM_uint32 minor = 0;
    return gss_import_name(&minor, &buffer, type, name) == GSS_S_COMPLETE;
}

}  // namespace

SECURITY_STATUS AcquireCredentialsHandleW(LPWSTR principal, LPWSTR package, ULONG credentialUse, void*, void*,
                                          void*, void*, PCredHandle credential, TimeStamp* expiry) {
    if (!credential) return SEC_E_INVALID_HANDLE;
    // Cleared before the checks, so after a failed call the handle is one that
    // FreeCredentialsHandle refuses.
    credential->dwLower = credential->dwUpper = 0;
    if (!EqualNoCase(package, L"Negotiate") && !EqualNoCase(package, L"Kerberos")) return SEC_E_SECPKG_NOT_FOUND;
    if (credentialUse == SECPKG_CRED_INBOUND) {
        // The acceptor always uses the keys of the keytab (KRB5_KTNAME); a
        // principal named by the caller is never taken.
        auto* cred = new Credential();
        cred->inbound = true;
        credential->dwLower = reinterpret_cast<ULONG_PTR>(cred);
        SetExpiry(expiry, GSS_C_INDEFINITE);
        return SEC_E_OK;
    }
    // The use is compared as a whole value: inbound and outbound together (3) is refused too. A
    // named principal is an error here, not ignored as for the acceptor, since the client is
    // whoever owns the default cache.
    if (credentialUse != SECPKG_CRED_OUTBOUND || principal) return SEC_E_UNSUPPORTED_FUNCTION;
    credential->dwLower = reinterpret_cast<ULONG_PTR>(new Credential());
    // No ticket has been looked at yet, so there is no lifetime to report; the real one comes from
    // the context step.
    SetExpiry(expiry, GSS_C_INDEFINITE);
    return SEC_E_OK;
}

SECURITY_STATUS FreeCredentialsHandle(PCredHandle credential) {
    if (!credential || !credential->dwLower) return SEC_E_INVALID_HANDLE;
    auto* cred = reinterpret_cast<Credential*>(credential->dwLower);
    OM_uint32 minor = 0;
    if (cred->cred != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &cred->cred);
    delete cred;
    // A second call with the same handle now gets SEC_E_INVALID_HANDLE. Other copies of the handle
    // are not cleared and must not be used any more.
    credential->dwLower = credential->dwUpper = 0;
    return SEC_E_OK;
}

// Each call checks the handles, imports the target, runs one GSSAPI step and copies its token out.
// The target is needed on every step, not just the first, because it is imported anew each time
// and released after the step.
SECURITY_STATUS InitializeSecurityContextW(PCredHandle credential, PCtxtHandle context, LPWSTR targetName,
                                           ULONG contextRequirements, ULONG, ULONG, SecBufferDesc* input, ULONG,
                                           PCtxtHandle newContext, SecBufferDesc* output, ULONG* contextAttributes,
                                           TimeStamp* expiry) {
    if (!credential || !credential->dwLower) return SEC_E_INVALID_HANDLE;
    SecBuffer* out = TokenBuffer(output);
    if (!out) return SEC_E_INVALID_TOKEN;
    // The room is remembered and the length set to 0 first, so each failure from here on reports
    // an empty token. A buffer without memory has no room, whatever length it claims.
    out->cbBuffer = out->pvBuffer ? out->cbBuffer : 0;
    ULONG capacity = out->cbBuffer;
    out->cbBuffer = 0;
    Context* ctx = nullptr;
    if (context) {
        if (!context->dwLower) return SEC_E_INVALID_HANDLE;
        ctx = reinterpret_cast<Context*>(context->dwLower);
    } else {
        if (!newContext) return SEC_E_INVALID_HANDLE;
        ctx = new Context();
        // The handle is given out before the target is checked, so the caller has a context to
        // delete even when this first call fails.
        newContext->dwLower = reinterpret_cast<ULONG_PTR>(ctx);
        newContext->dwUpper = 0;
    }
    if (!targetName || !*targetName) return SEC_E_TARGET_UNKNOWN;
    gss_name_t target = GSS_C_NO_NAME;
    if (!ImportTarget(targetName, &target)) return SEC_E_TARGET_UNKNOWN;

    SecBuffer* in = TokenBuffer(input);
    // Without a token from the server the buffer stays empty, which is what the first step passes.
    gss_buffer_desc inToken{0, nullptr};
    if (in && in->pvBuffer && in->cbBuffer > 0) {
        inToken.length = in->cbBuffer;
        inToken.value = in->pvBuffer;
    }
    gss_buffer_desc outToken{0, nullptr};
    OM_uint32 minor = 0, retFlags = 0, timeRec = 0;
    auto* cred = reinterpret_cast<Credential*>(credential->dwLower);
    OM_uint32 major = gss_init_sec_context(&minor, cred->cred, &ctx->ctx, target, &kSpnego,
                                           ToGssFlags(contextRequirements), GSS_C_INDEFINITE,
                                           GSS_C_NO_CHANNEL_BINDINGS, &inToken, nullptr, &outToken, &retFlags,
                                           &timeRec);
    // The release calls write their own minor status; a separate variable keeps the one FromGss
    // still has to read.
    OM_uint32 ignored = 0;
    gss_release_name(&ignored, &target);
    SECURITY_STATUS status;
    if (GSS_ERROR(major)) {
        status = FromGss(major, minor);
    } else if (outToken.length > capacity) {
        status = SEC_E_BUFFER_TOO_SMALL;
    } else {
        if (outToken.length) memcpy(out->pvBuffer, outToken.value, outToken.length);
        out->cbBuffer = static_cast<ULONG>(outToken.length);
        status = (major & GSS_S_CONTINUE_NEEDED) ? SEC_I_CONTINUE_NEEDED : SEC_E_OK;
        // Mutual authentication is a wish to GSSAPI, which may complete without it. The flags are
        // therefore compared with the request once the context is complete, and a server that has
        // not proved itself is turned into a failure.
        if (status == SEC_E_OK && (contextRequirements & ISC_REQ_MUTUAL_AUTH) && !(retFlags & GSS_C_MUTUAL_FLAG))
            status = SEC_E_LOGON_DENIED;
        if (contextAttributes) *contextAttributes = FromGssFlags(retFlags);
        SetExpiry(expiry, timeRec);
    }
    // The library allocated the token, so it is released on every path, including those that did
    // not copy it.
    gss_release_buffer(&ignored, &outToken);
    return status;
}

// Mirrors the client's step, with two differences: an input token is required, and the step that
// completes the context keeps the client's name for QuerySecurityContextToken.
SECURITY_STATUS AcceptSecurityContext(PCredHandle credential, PCtxtHandle context, SecBufferDesc* input,
                                      ULONG /*contextRequirements*/, ULONG /*targetDataRep*/, PCtxtHandle newContext,
                                      SecBufferDesc* output, ULONG* contextAttributes, TimeStamp* expiry) {
    if (!credential || !credential->dwLower) return SEC_E_INVALID_HANDLE;
    auto* cred = reinterpret_cast<Credential*>(credential->dwLower);
    if (!cred->inbound) return SEC_E_INVALID_HANDLE;
    SecBuffer* out = TokenBuffer(output);
    if (!out) return SEC_E_INVALID_TOKEN;
    ULONG capacity = out->pvBuffer ? out->cbBuffer : 0;
    out->cbBuffer = 0;
    Context* ctx = nullptr;
    if (context) {
        if (!context->dwLower) return SEC_E_INVALID_HANDLE;
        ctx = reinterpret_cast<Context*>(context->dwLower);
        if (ctx->complete) return SEC_E_INVALID_HANDLE;
    } else {
        if (!newContext) return SEC_E_INVALID_HANDLE;
        // newContext is read before it is written, so its dwLower must be 0 or a live context on a
        // first call. A context left by a call that failed before GSSAPI began is used again; one
        // already begun must come in through context.
        if (newContext->dwLower) {
            ctx = reinterpret_cast<Context*>(newContext->dwLower);
            if (ctx->complete || ctx->ctx != GSS_C_NO_CONTEXT) return SEC_E_INVALID_HANDLE;
        } else {
            ctx = new Context();
            newContext->dwLower = reinterpret_cast<ULONG_PTR>(ctx);
            newContext->dwUpper = 0;
        }
    }
    SecBuffer* in = TokenBuffer(input);
    if (!in || !in->pvBuffer || in->cbBuffer == 0) return SEC_E_INVALID_TOKEN;
    gss_buffer_desc inToken{in->cbBuffer, in->pvBuffer};
    gss_buffer_desc outToken{0, nullptr};
    OM_uint32 minor = 0, retFlags = 0, timeRec = 0, ignored = 0;
    gss_name_t client = GSS_C_NO_NAME;
    // The credential object only proves the inbound use; GSS_C_NO_CREDENTIAL makes GSSAPI take the
    // default acceptor keys.
    OM_uint32 major = gss_accept_sec_context(&minor, &ctx->ctx, GSS_C_NO_CREDENTIAL, &inToken,
                                             GSS_C_NO_CHANNEL_BINDINGS, &client, nullptr, &outToken, &retFlags,
                                             &timeRec, nullptr);
    SECURITY_STATUS status;
    if (GSS_ERROR(major)) {
        status = FromGss(major, minor);
    } else if (outToken.length > capacity) {
        status = SEC_E_BUFFER_TOO_SMALL;
    } else {
        if (outToken.length) memcpy(out->pvBuffer, outToken.value, outToken.length);
        out->cbBuffer = static_cast<ULONG>(outToken.length);
        status = (major & GSS_S_CONTINUE_NEEDED) ? SEC_I_CONTINUE_NEEDED : SEC_E_OK;
        if (status == SEC_E_OK) {
            ctx->complete = true;
            if (ctx->client != GSS_C_NO_NAME) gss_release_name(&ignored, &ctx->client);
            // The name moves into the context, and clearing the local variable keeps the release
            // below from freeing it. A name from an unfinished or failed step stays local and is
            // released there.
            ctx->client = client;
            client = GSS_C_NO_NAME;
        }
        if (contextAttributes) *contextAttributes = FromGssFlags(retFlags);
        SetExpiry(expiry, timeRec);
    }
    if (client != GSS_C_NO_NAME) gss_release_name(&ignored, &client);
    gss_release_buffer(&ignored, &outToken);
    return status;
}

// Goes from the client's Kerberos name to a local account name, from that to a uid, and from that
// to a token. *token is null unless the result is SEC_E_OK.
SECURITY_STATUS QuerySecurityContextToken(PCtxtHandle context, HANDLE* token) {
    if (!token) return SEC_E_INVALID_HANDLE;
    *token = nullptr;
    if (!context || !context->dwLower) return SEC_E_INVALID_HANDLE;
    auto* ctx = reinterpret_cast<Context*>(context->dwLower);
    // Only a complete context names a user.
    if (!ctx->complete || ctx->client == GSS_C_NO_NAME) return SEC_E_INVALID_HANDLE;
    OM_uint32 minor = 0, ignored = 0;
    gss_buffer_desc local{0, nullptr};
    if (gss_localname(&minor, ctx->client, GSS_C_NO_OID, &local) != GSS_S_COMPLETE) return SEC_E_LOGON_DENIED;
    // A GSSAPI buffer has a length and need not end in NUL, so the name is copied by length.
    std::string name(static_cast<const char*>(local.value), local.length);
    gss_release_buffer(&ignored, &local);
    // The lookup takes a C string: "anna", NUL, "x" would be looked up as "anna", another name
    // than the one mapped. Such a name is refused.
    if (name.empty() || name.find('\0') != std::string::npos) return SEC_E_LOGON_DENIED;
    auto pw = platform::userdb::UserByName(name.c_str());
    if (!pw) return SEC_E_LOGON_DENIED;
    *token = platform::CreateTokenForUid(pw->pw_uid);
    return *token ? SEC_E_OK : SEC_E_LOGON_DENIED;
}

// Also takes a context that failed or was never completed, releasing only the parts it has.
SECURITY_STATUS DeleteSecurityContext(PCtxtHandle context) {
    if (!context || !context->dwLower) return SEC_E_INVALID_HANDLE;
    auto* ctx = reinterpret_cast<Context*>(context->dwLower);
    OM_uint32 minor = 0;
    if (ctx->client != GSS_C_NO_NAME) gss_release_name(&minor, &ctx->client);
    if (ctx->ctx != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &ctx->ctx, GSS_C_NO_BUFFER);
    delete ctx;
    context->dwLower = context->dwUpper = 0;
    return SEC_E_OK;
}

namespace platform {

// Each step runs only if the one before succeeded, and what was opened is closed in reverse order.
// A failure anywhere just leaves name empty, which leads to the login name. Only the cache's
// principal is read; no ticket is checked.
std::string KerberosUserName() {
    std::string name;
    krb5_context kctx = nullptr;
    if (krb5_init_context(&kctx) == 0) {
        krb5_ccache cache = nullptr;
        if (krb5_cc_default(kctx, &cache) == 0) {
            krb5_principal principal = nullptr;
            if (krb5_cc_get_principal(kctx, cache, &principal) == 0) {
                char* text = nullptr;
                if (krb5_unparse_name(kctx, principal, &text) == 0) {
                    name = text;
                    krb5_free_unparsed_name(kctx, text);
                }
                krb5_free_principal(kctx, principal);
            }
            krb5_cc_close(kctx, cache);
        }
        krb5_free_context(kctx);
    }
    if (!name.empty()) return name;
    if (auto pw = platform::userdb::UserByUid(geteuid())) return pw->pw_name;
    // With neither a cache nor an account the result is empty, which GetUserNameExW reports as
    // ERROR_NONE_MAPPED.
    return {};
}

}  // namespace platform

BOOL GetUserNameExW(EXTENDED_NAME_FORMAT format, LPWSTR buffer, ULONG* size) {
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Both accepted formats get the same text; the format is not looked at again.
    if (format != NameSamCompatible && format != NameUserPrincipal) {
        SetLastError(ERROR_NONE_MAPPED);
        return FALSE;
    }
    std::wstring name = platform::text::FromUtf8(platform::KerberosUserName());
    if (name.empty()) {
        SetLastError(ERROR_NONE_MAPPED);
        return FALSE;
    }
    // Sizes count wide characters, not bytes. "a@B" needs 4: with *size 3 the call fails and sets
    // 4, and the next call with 4 succeeds and sets 3.
    if (!buffer || *size < name.size() + 1) {
        *size = static_cast<ULONG>(name.size() + 1);
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    wmemcpy(buffer, name.c_str(), name.size() + 1);
    *size = static_cast<ULONG>(name.size());
    return TRUE;
}
