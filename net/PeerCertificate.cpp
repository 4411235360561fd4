/*
 * Extracts the readable facts and the SHA-256 fingerprint from a DER certificate, and holds the
 * process-wide check that may accept a certificate by that fingerprint. DescribeCertificate and
 * IsPinned meet in the fingerprint text, whose form must stay the same for stored values to match.
 */
#include "net/PeerCertificate.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>
#include <mutex>

#include "platform/threadsafety.h"

namespace Net {

namespace {

PlainMutex g_checkLock;
// The function object is created on first use and never deleted, so it stays usable while static
// objects are destroyed at exit. The returned reference may be used only while the lock is held.
PinnedCheck& Check() REQUIRES(g_checkLock) {
    static PinnedCheck* check = new PinnedCheck();
    return *check;
}

TString<char> NameText(const X509_NAME* name) {
    // Clearing the MSB flag keeps non-ASCII letters readable instead of escaping their bytes.
    std::unique_ptr<BIO, int (*)(BIO*)> out(BIO_new(BIO_s_mem()), &BIO_free);
    if (!out || X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0)
        return TString<char>();
    char* data = nullptr;
    long size = BIO_get_mem_data(out.get(), &data);
    // The memory BIO owns the bytes and does not end them with a zero, so they are copied by size
    // before it is freed.
    return TString<char>(std::string(data ? data : "", size > 0 ? static_cast<size_t>(size) : 0).c_str());
}

TString<char> TimeText(const ASN1_TIME* time) {
    struct tm parts {};
    // OpenSSL converts a null time to the current time, so a missing date is caught first.
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1) return TString<char>();
    char text[40];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return TString<char>(text);
}

}  // namespace

bool DescribeCertificate(const std::string& der, CertificateFacts* facts) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<X509, void (*)(X509*)> certificate(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())),
                                                       &X509_free);
    if (!certificate) return false;
    facts->subject = NameText(X509_get_subject_name(certificate.get()));
    facts->issuer = NameText(X509_get_issuer_name(certificate.get()));
    facts->notBefore = TimeText(X509_get0_notBefore(certificate.get()));
    facts->notAfter = TimeText(X509_get0_notAfter(certificate.get()));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // d2i_X509 has moved the bytes pointer forward, so the digest starts again from der. A failure
    // here returns false with the other facts already filled in.
    if (EVP_Digest(der.data(), der.size(), digest, &length, EVP_sha256(), nullptr) != 1) return false;
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        char pair[4];
        // Bytes 0xAB and 0xCD become AB:CD; a full digest gives 64 digits and 31 colons, 95
        // characters.
        snprintf(pair, sizeof pair, i ? ":%02X" : "%02X", digest[i]);
        hex += pair;
    }
    facts->sha256 = TString<char>(hex.c_str());
    return true;
}

CertificateError::CertificateError(const wchar_t* where, int32_t code, const wchar_t* name, std::string certificate)
    : NetError(where, code, name, L""), m_certificate(std::move(certificate)) {}

CertificateError::~CertificateError() = default;

void SetPinnedCheck(PinnedCheck check) {
    PlainLock lock(g_checkLock);
    Check() = std::move(check);
}

bool IsPinned(const TString<char>& host, uint16_t port, const TString<char>& sha256) {
    PinnedCheck check;
    {
        PlainLock lock(g_checkLock);
        // Calling a copy after the lock is released lets a slow check run without blocking others,
        // and lets it call SetPinnedCheck without deadlock.
        check = Check();
    }
    return check && check(host, port, sha256);
}

}  // namespace Net
