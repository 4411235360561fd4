// The server's side of a Negotiate logon: see KerberosAuthServer.h.
#include "server/service/KerberosAuthServer.h"

#include <cstring>
#include <vector>

#include "Framework/Exception.h"
#include "net/http/Cookie.h"

namespace {

// Throws the status as the exception's code, with the system's text for it; the fallback is used
// only when the system has no text.
[[noreturn]] void Fail(SECURITY_STATUS status, const wchar_t* fallback) {
    TString<wchar_t> text(static_cast<DWORD>(status), 0);
    if (text.IsEmpty()) text = fallback;
    throw Ref<Exception>(new Exception(static_cast<int32_t>(status), text));
}

}  // namespace

KerberosAuthServer::KerberosAuthServer() {
    wchar_t package[] = L"Negotiate";
    // Inbound credentials never take a principal: the keytab's keys only.
    AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_INBOUND, nullptr, nullptr, nullptr, nullptr,
                              &m_credential, nullptr);
}

KerberosAuthServer::~KerberosAuthServer() {
    // Both handles start as {0, 0}, so a non-zero dwLower marks one that was really obtained. The
    // context goes before the credential it was made with.
    if (m_context.dwLower) DeleteSecurityContext(&m_context);
    if (m_credential.dwLower) FreeCredentialsHandle(&m_credential);
}

TString<char> KerberosAuthServer::AcceptTicket(const TString<char>& ticket) {
    PlainLock lock(m_lock);
    // Counted before the token is looked at, so malformed and empty tokens use up turns too: with
    // kMaxTurns at 8, the ninth call throws.
    if (++m_turns > kMaxTurns) Fail(SEC_E_INVALID_TOKEN, L"The logon exchange took too many steps.");
    Ref<Buffer<char>> decoded = Base64DecodeString(ticket);
    size_t length = decoded ? decoded->GetCount() : 0;
    // Must stay ahead of the memcpy, since the input buffer holds exactly kMaxToken bytes.
    if (length > kMaxToken) Fail(SEC_E_INVALID_TOKEN, L"The token supplied to the function is invalid.");
    std::vector<char> input(kMaxToken), output(kMaxToken);
    if (length) memcpy(input.data(), decoded->GetData(), length);
    SecBuffer inBuffer{static_cast<ULONG>(length), SECBUFFER_TOKEN, input.data()};
    SecBuffer outBuffer{static_cast<ULONG>(output.size()), SECBUFFER_TOKEN, output.data()};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 1, &inBuffer}, outDesc{SECBUFFER_VERSION, 1, &outBuffer};
    ULONG attributes = 0;
    TimeStamp expiry{};
    // The first step passes no context and has m_context filled in; later steps pass it back to
    // continue the same exchange.
    SECURITY_STATUS status =
        AcceptSecurityContext(&m_credential, m_started ? &m_context : nullptr, &inDesc, 29, SECURITY_NATIVE_DREP,
                              &m_context, &outDesc, &attributes, &expiry);
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED && status != SEC_I_COMPLETE_NEEDED &&
        status != SEC_I_COMPLETE_AND_CONTINUE)
        Fail(status, L"The logon attempt failed.");
    if (status == SEC_I_CONTINUE_NEEDED) m_started = true;
    // cbBuffer went in as the buffer's capacity and comes back as the bytes written. An empty
    // reply lets LogonNegotiate go straight on to GetUserToken; any other is sent to the client as
    // fault -1.
    if (outBuffer.cbBuffer == 0) return TString<char>();
    Ref<Buffer<char>> bytes = new Buffer<char>();
    bytes->Insert(output.data(), 0, outBuffer.cbBuffer);
    Ref<Buffer<char>> encoded = Base64Encode(bytes);
    TString<char> reply;
    if (encoded) reply.Assign(encoded->GetData(), encoded->GetCount(), true);
    return reply;
}

HANDLE KerberosAuthServer::GetUserToken() {
    PlainLock lock(m_lock);
    HANDLE token = nullptr;
    // LogonNegotiate also comes here for an empty ticket, without a further step, so this status
    // is what refuses an unfinished exchange.
    SECURITY_STATUS status = QuerySecurityContextToken(&m_context, &token);
    if (status != SEC_E_OK) Fail(status, L"The logon attempt failed.");
    return token;
}
