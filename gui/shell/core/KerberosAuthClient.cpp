/*
 * Runs the client side of a Negotiate logon through SSPI, with tokens in Base64 as HTTP headers
 * carry them. The constructor obtains the credential; Step is then called first with empty input
 * and afterwards with each server token, and returns the token to send. The security context kept
 * between calls links the rounds, so one object serves one logon.
 */
#include "gui/shell/core/KerberosAuthClient.h"

#include <vector>

#include "net/http/Cookie.h"

namespace {

[[noreturn]] void ThrowStatus(SECURITY_STATUS status) {
    // The system text ends with a line break, which has no place in a box.
    TString<wchar_t> text(static_cast<DWORD>(status), 0);
    int n = static_cast<int>(text.GetLength());
    while (n > 0 && (text.GetString()[n - 1] == L'\r' || text.GetString()[n - 1] == L'\n')) --n;
    Exception::Throw(status, text.Left(n));
}

}  // namespace

// No user name or password is passed, so SSPI uses the current user's logon. The handles start at
// zero so that the destructor can tell whether they were ever obtained.
KerberosAuthClient::KerberosAuthClient()
    : m_credential{0, 0}, m_credentialExpiry{0, 0}, m_context{0, 0}, m_contextExpiry{0, 0}, m_attributes(0),
      m_started(false), m_complete(false) {
    // A failure here shows at the first step, which then has no credential.
    AcquireCredentialsHandleW(nullptr, const_cast<LPWSTR>(L"Negotiate"), SECPKG_CRED_OUTBOUND, nullptr, nullptr,
                              nullptr, nullptr, &m_credential, &m_credentialExpiry);
}

KerberosAuthClient::~KerberosAuthClient() {
    // The context was built from the credential and is therefore deleted first.
    if (m_context.dwLower) DeleteSecurityContext(&m_context);
    if (m_credential.dwLower) FreeCredentialsHandle(&m_credential);
}

TString<char> KerberosAuthClient::Step(const TString<char>& input, const TString<wchar_t>& target) {
    std::vector<unsigned char> in(kTokenBytes), out(kTokenBytes);
    SecBuffer inBuffer{0, SECBUFFER_TOKEN, in.data()};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 1, &inBuffer};
    if (!input.IsEmpty()) {
        Ref<Buffer<char>> decoded = Base64DecodeString(input);
        uint32_t n = decoded ? decoded->GetCount() : 0;
        // Checked before the copy, since the input buffer has exactly kTokenBytes bytes.
        if (n > kTokenBytes) ThrowStatus(SEC_E_INVALID_TOKEN);
        if (n) memcpy(in.data(), decoded->GetData(), n);
        inBuffer.cbBuffer = n;
    }
    SecBuffer outBuffer{kTokenBytes, SECBUFFER_TOKEN, out.data()};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &outBuffer};
    TString<wchar_t> name = target;
    // The first call must pass no existing context; later calls pass the one made before, and the
    // result goes into the same member. The target is copied above because the API takes a
    // writable string.
    SECURITY_STATUS status = InitializeSecurityContextW(
        &m_credential, m_started ? &m_context : nullptr, name.GetBuffer(), kRequirements, 0, SECURITY_NATIVE_DREP,
        input.IsEmpty() ? nullptr : &inDesc, 0, &m_context, &outDesc, &m_attributes, &m_contextExpiry);
    if (m_context.dwLower) m_started = true;
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED && status != SEC_I_COMPLETE_NEEDED &&
        status != SEC_I_COMPLETE_AND_CONTINUE)
        ThrowStatus(status);
    // Completion can come together with a last token, so the returned text must still be sent if
    // it is not empty.
    m_complete = status == SEC_E_OK || status == SEC_I_COMPLETE_NEEDED;
    // The call has replaced the buffer's capacity with the number of bytes written; 0 means there
    // is nothing to send.
    if (outBuffer.cbBuffer == 0) return TString<char>();
    Ref<Buffer<char>> bytes = new Buffer<char>(reinterpret_cast<const char*>(out.data()), outBuffer.cbBuffer);
    return TString<char>(Base64Encode(bytes), true);
}

// Builds a service@host name: "server1" becomes "HTTP@server1". Nothing is stripped, so the
// address must come without scheme or port.
TString<wchar_t> KerberosAuthClient::TargetFor(const TString<wchar_t>& address) {
    return TString<wchar_t>(L"HTTP@") + address;
}
