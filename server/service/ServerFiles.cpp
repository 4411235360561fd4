// The central server's own files: see ServerFiles.h.
#include "server/service/ServerFiles.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <tinyxml.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "Framework/Buffer.h"
#include "Framework/XmlInput.h"
#include "net/Address.h"
#include "platform/files.h"

namespace ServerFiles {

namespace {

// Days of validity counted from the moment of making, about ten years. The start is set an hour
// earlier, so the whole span is an hour longer.
constexpr int kCertificateDays = 3650;

std::filesystem::path FsPath(const TString<wchar_t>& path) { return std::filesystem::path(path.ToUtf8().GetString()); }

// A file that is missing or cannot be read gives an empty string, just as an empty file does;
// ExportCertificate takes all of these as failure.
std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool WriteReplacing(const TString<wchar_t>& path, const std::string& bytes) {
    return platform::WriteFileReplacing(path.GetString(), bytes.data(), bytes.size()) != FALSE;
}

// The three deleters let unique_ptr release the OpenSSL objects on every early return below.
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

// Copies the text out, because BIO_get_mem_data only points into the BIO's own buffer, which goes
// when the BIO is freed and has no terminating zero.
std::string BioText(BIO* bio) {
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    return length > 0 && data ? std::string(data, static_cast<size_t>(length)) : std::string();
}

// Issuer and subject in the context are the same certificate, as it signs itself. The "hash" value
// is computed from the subject's public key, so the key must be set before this is called.
// X509_add_ext stores a copy, hence the extension is freed here whether or not adding it worked.
bool AddExtension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension) return false;
    bool ok = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return ok;
}

// The host name as the system gives it (lower case, at most 63 characters
// of letters, digits, '-' and '.'), or empty.
std::string HostName() {
    std::string text = Net::Address::GetLocalHostName().GetString();
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // The name goes into the comma-separated list of alternative names, where a ',' or ':' would
    // be read as syntax; one odd character therefore drops the whole name.
    for (char c : text)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')) return std::string();
    // A common name in X.509 holds at most 64 characters, so a longer host name is dropped rather
    // than cut.
    return text.size() <= 63 ? text : std::string();
}

}  // namespace

// Sets exactly 0600, removing whatever else was granted. Errors are ignored, so callers do not
// learn of a missing file or a refused change.
void MakePrivate(const TString<wchar_t>& path) {
    std::error_code ignored;
    std::filesystem::permissions(FsPath(path), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, ignored);
}

bool WritePrivateFile(const TString<wchar_t>& path, const TString<char>& text) {
    std::filesystem::path target = FsPath(path);
    std::error_code error;
    if (!std::filesystem::exists(target, error)) {
        // An empty file first, narrowed before anything is written: the
        // replacement keeps its permissions.
        std::ofstream(target, std::ios::app).close();
    }
    MakePrivate(path);
    return WriteReplacing(path, std::string(text.GetString(), text.GetLength()));
}

bool CreateSelfSignedCertificate(const TString<wchar_t>& path, TString<wchar_t>* error) {
    // Also empties the thread's OpenSSL error queue: entries left there could be taken for the
    // failure of a later TLS call on the same thread.
    auto fail = [&](const wchar_t* what) {
        if (error) *error = what;
        ERR_clear_error();
        return false;
    };
    std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
    if (!key) return fail(L"Cannot make a key");
    std::unique_ptr<X509, CertificateFree> certificate(X509_new());
    if (!certificate) return fail(L"Cannot make a certificate");
    X509* cert = certificate.get();
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) return fail(L"Cannot make a serial number");
    // With the top bit clear the number is encoded in at most 16 bytes: a first byte of 0xFF
    // becomes 0x7F and needs no zero byte in front to stay positive.
    serial[0] &= 0x7F;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert));
    BN_free(number);
    // Starting an hour back lets clients whose clocks run a little slow accept the certificate at
    // once.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_time_adj_ex(X509_getm_notAfter(cert), kCertificateDays, 0, nullptr);
    X509_set_pubkey(cert, key.get());

    std::string host = HostName();
    std::string commonName = host.empty() ? std::string("localhost") : host;
    // This points at the certificate's own subject, so the entries change it in place and it must
    // not be freed. The issuer is copied from it once both entries are in.
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Kestrevane"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    X509_set_issuer_name(cert, name);

    std::string names = "DNS:localhost,IP:127.0.0.1,IP:::1";
    if (!host.empty() && host != "localhost") names += ",DNS:" + host;
    if (!AddExtension(cert, NID_basic_constraints, "critical,CA:FALSE") ||
        !AddExtension(cert, NID_key_usage, "critical,digitalSignature,keyAgreement") ||
        !AddExtension(cert, NID_ext_key_usage, "serverAuth") ||
        !AddExtension(cert, NID_subject_key_identifier, "hash") ||
        !AddExtension(cert, NID_subject_alt_name, names.c_str()))
        return fail(L"Cannot describe the certificate");
    // The signature covers everything set above, so nothing in the certificate may change after
    // it. Success returns the signature's size, not 1.
    if (X509_sign(cert, key.get(), EVP_sha256()) <= 0) return fail(L"Cannot sign the certificate");

    // Certificate and key share one PEM text. The key is written without a passphrase, so only the
    // file's permissions protect it, which is why WritePrivateFile stores it.
    std::unique_ptr<BIO, BioFree> pem(BIO_new(BIO_s_mem()));
    if (!pem || PEM_write_bio_X509(pem.get(), cert) != 1 ||
        PEM_write_bio_PrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return fail(L"Cannot write the certificate");
    std::string text = BioText(pem.get());
    if (!WritePrivateFile(path, TString<char>(text.c_str()))) return fail(L"Cannot store the certificate");
    return true;
}

bool IsOwnCertificate(const TString<wchar_t>& folder, const TString<char>& path) {
    if (path.IsEmpty()) return false;
    std::error_code error;
    auto normal = [&error](const std::filesystem::path& p) { return std::filesystem::absolute(p, error).lexically_normal(); };
    std::filesystem::path own = normal(FsPath(folder + kCertificateFile));
    std::filesystem::path named = normal(std::filesystem::path(path.GetString()));
    if (error) return false;
    if (named == own) return true;
    // Covers a link whose file does not exist yet, which the comparison by file below cannot
    // match. One link is followed, and a relative target is taken from the link's folder.
    if (std::filesystem::is_symlink(own, error)) {
        std::filesystem::path target = std::filesystem::read_symlink(own, error);
        if (!error && normal(own.parent_path() / target) == named && !error) return true;
    }
    error.clear();
    // Compares the files themselves, so hard links and longer chains of links match too; a missing
    // file gives an error and thus false.
    return std::filesystem::equivalent(own, named, error) && !error;
}

bool ExportCertificate(const TString<wchar_t>& certificatePath, const TString<wchar_t>& trustPath) {
    std::string source = ReadBytes(FsPath(certificatePath));
    if (source.empty()) return false;
    // The BIO reads source in place without copying, so source must outlive it.
    std::unique_ptr<BIO, BioFree> in(BIO_new_mem_buf(source.data(), static_cast<int>(source.size())));
    std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
    if (!in || !out) return false;
    int count = 0;
    // The reader skips PEM blocks of other kinds, which keeps the private key out of the copy. The
    // loop ends on the error for "no more certificates", cleared afterwards.
    while (X509* certificate = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)) {
        PEM_write_bio_X509(out.get(), certificate);
        X509_free(certificate);
        ++count;
    }
    ERR_clear_error();
    if (count == 0) return false;
    std::string text = BioText(out.get());
    std::filesystem::path target = FsPath(trustPath);
    std::error_code ignored;
    // An unchanged copy is left alone, its permissions included.
    if (std::filesystem::exists(target, ignored) && ReadBytes(target) == text) return true;
    if (!WriteReplacing(trustPath, text)) return false;
    std::filesystem::permissions(target,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_read | std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::replace, ignored);
    return true;
}

TString<wchar_t> RunnerTrustFile(const TString<wchar_t>& folder) {
    TString<wchar_t> fallback = folder + kDefaultTrustFile;
    TiXmlDocument document;
    std::string config =
        (FsPath(folder) / std::filesystem::path(TString<wchar_t>(kRunnerConfigFile).ToUtf8().GetString())).string();
    if (!XmlParseFile(document, config.c_str())) return fallback;
    TiXmlElement* root = document.RootElement();
    if (!root || strcasecmp(root->Value(), "Config") != 0) return fallback;
    std::string setting;
    // The child element wins over the attribute: an empty one gives the default file even when the
    // attribute is set.
    if (TiXmlElement* child = root->FirstChildElement("TrustFile"))
        setting = child->GetText() ? child->GetText() : "";
    else if (const char* attribute = root->Attribute("TrustFile"))
        setting = attribute;
    if (setting.empty()) return fallback;
    // A path that is not UTF-8 gives the default, never a file of another
    // name (with U+FFFD in place of its bytes).
    TString<wchar_t> wide;
    if (!Utf8ToWide(setting.data(), setting.size(), wide) || wide.IsEmpty()) return fallback;
    // With folder "/srv/k/", the setting "certs/a.crt" gives "/srv/k/certs/a.crt", while
    // "/etc/a.crt" stays as it is.
    return wide.GetString()[0] == L'/' ? wide : folder + wide;
}

bool IsInAppsFolder(const TString<wchar_t>& folder, const TString<wchar_t>& path) {
    if (path.IsEmpty()) return false;
    std::error_code error;
    std::filesystem::path apps = std::filesystem::weakly_canonical(FsPath(folder) / "apps", error);
    if (error) return false;
    std::filesystem::path module = std::filesystem::weakly_canonical(FsPath(path), error);
    if (error || !module.is_absolute()) return false;
    // Compared name by name, not as text: "/srv/apps2/x.app" begins with the letters of
    // "/srv/apps" but differs at "apps2".
    auto a = apps.begin(), m = module.begin();
    for (; a != apps.end(); ++a, ++m) {
        if (a->empty()) break;  // a trailing separator
        if (m == module.end() || *a != *m) return false;
    }
    // Something must follow the folder's own names, so "apps" itself, with or without a trailing
    // separator, is not inside. Whether the file exists is not checked.
    return m != module.end() && !m->empty();
}

}  // namespace ServerFiles
