// What a TLS client learns of a server's certificate that the check refused,
// and the one way a program may still accept it: a certificate that the
// user trusted for that server before (pinned by its SHA-256 fingerprint).
//
// A client program that keeps such a list installs a pinned check; the TLS
// client asks it only when the ordinary check (trusted roots, the name that
// was dialled) fails, and accepts the server when the check answers true.
// Without a check installed, a refused certificate is refused.
//
// Thread safety: the check is called on the thread that opens a connection
// (any thread); it is installed and replaced under a lock.
#pragma once

#include <functional>
#include <string>

#include "net/NetError.h"

namespace Net {

// The facts of a certificate that a person is shown.
struct CertificateFacts {
    TString<char> subject;   // "CN=host,O=..." (RFC 2253 order)
    TString<char> issuer;
    TString<char> notBefore;  // "2026-01-31 12:00:00 UTC"
    TString<char> notAfter;
    TString<char> sha256;     // "AB:CD:..." (32 upper-case hex pairs)
};

// Reads a certificate (DER); false when the bytes are not one.
bool DescribeCertificate(const std::string& der, CertificateFacts* facts);

// The error thrown when a server's certificate fails the check: a
// Net::NetError (where "Net::SecureSocket::Open", the TLS check's result as
// code, "Cannot verify the server's certificate: ..." as name) that also
// carries the certificate the server presented (DER; empty when none came).
class CertificateError : public NetError {
    KV_DECLARE_CLASS(CertificateError, NetError)
public:
    CertificateError(const wchar_t* where, int32_t code, const wchar_t* name, std::string certificate);
    ~CertificateError() override;
    const std::string& GetCertificate() const { return m_certificate; }

private:
    std::string m_certificate;
};

// host: the name or address that was dialled, as dialled; port: its port;
// sha256: the presented certificate's fingerprint as CertificateFacts has it.
using PinnedCheck = std::function<bool(const TString<char>& host, uint16_t port, const TString<char>& sha256)>;

// Installs the process's pinned check (empty: none).
void SetPinnedCheck(PinnedCheck check);
// Whether the installed check accepts the certificate; false without one.
bool IsPinned(const TString<char>& host, uint16_t port, const TString<char>& sha256);

}  // namespace Net
