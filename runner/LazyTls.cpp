// The TLS library (OpenSSL's libssl with its libcrypto) is loaded when the
// runner first makes a secure connection, not when it starts: a runner
// that reports over plain HTTP never needs it, and loading it costs every
// runner process about half a megabyte of its own memory (the libraries'
// relocated tables are written at load time).
//
// Here are the functions the network layer's secure socket calls (see
// platform/lazylibs.h). When the library cannot be loaded, the calls fail
// as a refused handshake would (no context, no connection).
#include <cstdio>

#include "platform/lazylibs.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {
// The name carries the major version, so the loader looks for the OpenSSL 3 binary interface,
// which the headers used to compile this code have to match. Each wrapper below passes this same
// name, even for the X509_, BIO_, EVP_ and ERR_ functions that libcrypto defines. That works
// because a symbol lookup through a library's handle also searches the libraries it depends on.
// Giving libcrypto a name of its own here would add a second library to keep in step with this
// one.
constexpr const char* kSsl = "libssl.so.3";  // libcrypto is loaded by it and searched through it
}  // namespace

// Each entry gives the library, the return type, the function, its parameters, the same parameters
// as call arguments, and last the result to return when the function cannot be had. That last
// value has to be one the caller reads as failure under OpenSSL's own convention, so it differs by
// function: null for objects, 0 for most setters, -1 for reads and writes. SSL_get_verify_result
// answers X509_V_ERR_UNSPECIFIED because 0 there is X509_V_OK and would pass as a verified
// certificate. SSL_get_error answers SSL_ERROR_SSL, a final error, so a loop that retries on "want
// read" or "want write" ends.
KV_LAZY(kSsl, int, OPENSSL_init_ssl, (uint64_t opts, const OPENSSL_INIT_SETTINGS* settings), (opts, settings), 0)
KV_LAZY(kSsl, const SSL_METHOD*, TLS_method, (void), (), nullptr)
KV_LAZY(kSsl, const SSL_METHOD*, TLS_server_method, (void), (), nullptr)
KV_LAZY(kSsl, SSL_CTX*, SSL_CTX_new, (const SSL_METHOD* method), (method), nullptr)
KV_LAZY_VOID(kSsl, SSL_CTX_free, (SSL_CTX * ctx), (ctx))
KV_LAZY(kSsl, long, SSL_CTX_ctrl, (SSL_CTX * ctx, int cmd, long larg, void* parg), (ctx, cmd, larg, parg), 0)
KV_LAZY(kSsl, int, SSL_CTX_check_private_key, (const SSL_CTX* ctx), (ctx), 0)
KV_LAZY(kSsl, int, SSL_CTX_load_verify_locations, (SSL_CTX * ctx, const char* file, const char* path),
        (ctx, file, path), 0)
KV_LAZY(kSsl, int, SSL_CTX_set_default_verify_paths, (SSL_CTX * ctx), (ctx), 0)
KV_LAZY(kSsl, int, SSL_CTX_set_ciphersuites, (SSL_CTX * ctx, const char* list), (ctx, list), 0)
KV_LAZY(kSsl, uint64_t, SSL_CTX_set_options, (SSL_CTX * ctx, uint64_t options), (ctx, options), 0)
KV_LAZY_VOID(kSsl, SSL_CTX_set_default_passwd_cb, (SSL_CTX * ctx, pem_password_cb* cb), (ctx, cb))
KV_LAZY_VOID(kSsl, SSL_CTX_set_default_passwd_cb_userdata, (SSL_CTX * ctx, void* data), (ctx, data))
KV_LAZY_VOID(kSsl, SSL_CTX_set_verify, (SSL_CTX * ctx, int mode, SSL_verify_cb cb), (ctx, mode, cb))
KV_LAZY(kSsl, int, SSL_CTX_use_PrivateKey_file, (SSL_CTX * ctx, const char* file, int type), (ctx, file, type), 0)
KV_LAZY(kSsl, int, SSL_CTX_use_certificate_chain_file, (SSL_CTX * ctx, const char* file), (ctx, file), 0)
KV_LAZY(kSsl, SSL*, SSL_new, (SSL_CTX * ctx), (ctx), nullptr)
KV_LAZY_VOID(kSsl, SSL_free, (SSL * ssl), (ssl))
KV_LAZY(kSsl, long, SSL_ctrl, (SSL * ssl, int cmd, long larg, void* parg), (ssl, cmd, larg, parg), 0)
KV_LAZY(kSsl, int, SSL_accept, (SSL * ssl), (ssl), -1)
KV_LAZY(kSsl, int, SSL_connect, (SSL * ssl), (ssl), -1)
KV_LAZY(kSsl, int, SSL_shutdown, (SSL * ssl), (ssl), -1)
KV_LAZY(kSsl, int, SSL_read, (SSL * ssl, void* buf, int num), (ssl, buf, num), -1)
KV_LAZY(kSsl, int, SSL_peek, (SSL * ssl, void* buf, int num), (ssl, buf, num), -1)
KV_LAZY(kSsl, int, SSL_write, (SSL * ssl, const void* buf, int num), (ssl, buf, num), -1)
KV_LAZY(kSsl, int, SSL_pending, (const SSL* ssl), (ssl), 0)
KV_LAZY(kSsl, int, SSL_has_pending, (const SSL* ssl), (ssl), 0)
KV_LAZY(kSsl, int, SSL_free_buffers, (SSL * ssl), (ssl), 0)
KV_LAZY(kSsl, int, SSL_get_error, (const SSL* ssl, int ret), (ssl, ret), SSL_ERROR_SSL)
KV_LAZY(kSsl, long, SSL_get_verify_result, (const SSL* ssl), (ssl), X509_V_ERR_UNSPECIFIED)
KV_LAZY(kSsl, int, SSL_is_init_finished, (const SSL* ssl), (ssl), 0)
KV_LAZY(kSsl, int, SSL_set1_host, (SSL * ssl, const char* host), (ssl, host), 0)
KV_LAZY_VOID(kSsl, SSL_set_bio, (SSL * ssl, BIO* rbio, BIO* wbio), (ssl, rbio, wbio))
KV_LAZY(kSsl, X509_VERIFY_PARAM*, SSL_get0_param, (SSL * ssl), (ssl), nullptr)
KV_LAZY(kSsl, int, X509_VERIFY_PARAM_set1_ip_asc, (X509_VERIFY_PARAM * param, const char* ip), (param, ip), 0)
KV_LAZY(kSsl, const char*, X509_verify_cert_error_string, (long n), (n), "TLS library not available")
KV_LAZY(kSsl, const char*, X509_get_default_cert_file, (void), (), nullptr)
KV_LAZY(kSsl, const char*, X509_get_default_cert_file_env, (void), (), nullptr)
// The system's roots, read on first need (SecureSocket.cpp's lazy bundle).
KV_LAZY(kSsl, X509_STORE*, SSL_CTX_get_cert_store, (const SSL_CTX* ctx), (ctx), nullptr)
KV_LAZY(kSsl, X509_LOOKUP*, X509_STORE_add_lookup, (X509_STORE * store, X509_LOOKUP_METHOD* method), (store, method),
        nullptr)
KV_LAZY(kSsl, X509_LOOKUP_METHOD*, X509_LOOKUP_hash_dir, (void), (), nullptr)
KV_LAZY(kSsl, X509_LOOKUP_METHOD*, X509_LOOKUP_store, (void), (), nullptr)
KV_LAZY(kSsl, int, X509_LOOKUP_ctrl, (X509_LOOKUP * ctx, int cmd, const char* argc, long argl, char** ret),
        (ctx, cmd, argc, argl, ret), 0)
KV_LAZY(kSsl, int, X509_LOOKUP_ctrl_ex,
        (X509_LOOKUP * ctx, int cmd, const char* argc, long argl, char** ret, OSSL_LIB_CTX* libctx,
         const char* propq),
        (ctx, cmd, argc, argl, ret, libctx, propq), 0)
KV_LAZY(kSsl, X509_LOOKUP_METHOD*, X509_LOOKUP_meth_new, (const char* name), (name), nullptr)
KV_LAZY(kSsl, int, X509_LOOKUP_meth_set_get_by_subject,
        (X509_LOOKUP_METHOD * method, X509_LOOKUP_get_by_subject_fn find), (method, find), 0)
KV_LAZY(kSsl, int, X509_LOOKUP_meth_set_free, (X509_LOOKUP_METHOD * method, void (*release)(X509_LOOKUP*)),
        (method, release), 0)
KV_LAZY(kSsl, int, X509_LOOKUP_set_method_data, (X509_LOOKUP * ctx, void* data), (ctx, data), 0)
KV_LAZY(kSsl, void*, X509_LOOKUP_get_method_data, (const X509_LOOKUP* ctx), (ctx), nullptr)
KV_LAZY(kSsl, X509_STORE*, X509_LOOKUP_get_store, (const X509_LOOKUP* ctx), (ctx), nullptr)
KV_LAZY(kSsl, int, X509_load_cert_crl_file, (X509_LOOKUP * ctx, const char* file, int type), (ctx, file, type), 0)
KV_LAZY(kSsl, int, X509_STORE_lock, (X509_STORE * store), (store), 0)
KV_LAZY(kSsl, int, X509_STORE_unlock, (X509_STORE * store), (store), 0)
KV_LAZY(kSsl, STACK_OF(X509_OBJECT)*, X509_STORE_get0_objects, (const X509_STORE* store), (store), nullptr)
KV_LAZY(kSsl, X509_OBJECT*, X509_OBJECT_retrieve_by_subject,
        (STACK_OF(X509_OBJECT) * objects, X509_LOOKUP_TYPE type, const X509_NAME* name), (objects, type, name),
        nullptr)
KV_LAZY(kSsl, X509*, X509_OBJECT_get0_X509, (const X509_OBJECT* object), (object), nullptr)
KV_LAZY(kSsl, X509_CRL*, X509_OBJECT_get0_X509_CRL, (const X509_OBJECT* object), (object), nullptr)
KV_LAZY(kSsl, int, X509_OBJECT_set1_X509, (X509_OBJECT * object, X509* x), (object, x), 0)
KV_LAZY(kSsl, int, X509_OBJECT_set1_X509_CRL, (X509_OBJECT * object, X509_CRL* crl), (object, crl), 0)
KV_LAZY_VOID(kSsl, X509_CRL_free, (X509_CRL * crl), (crl))
KV_LAZY(kSsl, BIO*, BIO_new_socket, (int sock, int closeFlag), (sock, closeFlag), nullptr)
// A large write sealed into memory first (see SecureSocket::_Write).
KV_LAZY(kSsl, BIO*, SSL_get_wbio, (const SSL* ssl), (ssl), nullptr)
KV_LAZY_VOID(kSsl, SSL_set0_wbio, (SSL * ssl, BIO* wbio), (ssl, wbio))
KV_LAZY(kSsl, int, BIO_get_new_index, (void), (), -1)
KV_LAZY(kSsl, BIO_METHOD*, BIO_meth_new, (int type, const char* name), (type, name), nullptr)
KV_LAZY(kSsl, int, BIO_meth_set_write_ex, (BIO_METHOD * method, int (*write)(BIO*, const char*, size_t, size_t*)),
        (method, write), 0)
KV_LAZY(kSsl, int, BIO_meth_set_ctrl, (BIO_METHOD * method, long (*ctrl)(BIO*, int, long, void*)), (method, ctrl), 0)
KV_LAZY(kSsl, int, BIO_meth_set_create, (BIO_METHOD * method, int (*create)(BIO*)), (method, create), 0)
KV_LAZY(kSsl, BIO*, BIO_new, (const BIO_METHOD* method), (method), nullptr)
KV_LAZY(kSsl, int, BIO_up_ref, (BIO * bio), (bio), 0)
KV_LAZY(kSsl, void*, BIO_get_data, (BIO * bio), (bio), nullptr)
KV_LAZY_VOID(kSsl, BIO_set_data, (BIO * bio, void* data), (bio, data))
KV_LAZY_VOID(kSsl, BIO_set_init, (BIO * bio, int init), (bio, init))
KV_LAZY_VOID(kSsl, ERR_clear_error, (void), ())
// The certificate a refused server presented, and the check a program may
// add to the library's own (net/PeerCertificate.cpp).
KV_LAZY(kSsl, int, SSL_set_ex_data, (SSL * ssl, int idx, void* data), (ssl, idx, data), 0)
KV_LAZY(kSsl, void*, SSL_get_ex_data, (const SSL* ssl, int idx), (ssl, idx), nullptr)
KV_LAZY(kSsl, int, SSL_get_ex_data_X509_STORE_CTX_idx, (void), (), -1)
KV_LAZY(kSsl, int, CRYPTO_get_ex_new_index,
        (int classIndex, long argl, void* argp, CRYPTO_EX_new* newFunc, CRYPTO_EX_dup* dupFunc,
         CRYPTO_EX_free* freeFunc),
        (classIndex, argl, argp, newFunc, dupFunc, freeFunc), -1)
KV_LAZY_VOID(kSsl, SSL_set_verify, (SSL * ssl, int mode, SSL_verify_cb cb), (ssl, mode, cb))
KV_LAZY(kSsl, X509*, X509_STORE_CTX_get0_cert, (const X509_STORE_CTX* ctx), (ctx), nullptr)
KV_LAZY(kSsl, void*, X509_STORE_CTX_get_ex_data, (const X509_STORE_CTX* ctx, int idx), (ctx, idx), nullptr)
KV_LAZY(kSsl, int, i2d_X509, (const X509* x, unsigned char** out), (x, out), -1)
KV_LAZY(kSsl, X509*, d2i_X509, (X509 * *x, const unsigned char** in, long len), (x, in, len), nullptr)
KV_LAZY_VOID(kSsl, X509_free, (X509 * x), (x))
KV_LAZY(kSsl, X509_NAME*, X509_get_subject_name, (const X509* x), (x), nullptr)
KV_LAZY(kSsl, X509_NAME*, X509_get_issuer_name, (const X509* x), (x), nullptr)
KV_LAZY(kSsl, const ASN1_TIME*, X509_get0_notBefore, (const X509* x), (x), nullptr)
KV_LAZY(kSsl, const ASN1_TIME*, X509_get0_notAfter, (const X509* x), (x), nullptr)
KV_LAZY(kSsl, int, ASN1_TIME_to_tm, (const ASN1_TIME* time, struct tm* parts), (time, parts), 0)
KV_LAZY(kSsl, int, X509_NAME_print_ex, (BIO * out, const X509_NAME* name, int indent, unsigned long flags),
        (out, name, indent, flags), -1)
KV_LAZY(kSsl, const BIO_METHOD*, BIO_s_mem, (void), (), nullptr)
KV_LAZY(kSsl, long, BIO_ctrl, (BIO * bio, int cmd, long larg, void* parg), (bio, cmd, larg, parg), 0)
KV_LAZY(kSsl, int, BIO_free, (BIO * bio), (bio), 0)
KV_LAZY(kSsl, const EVP_MD*, EVP_sha256, (void), (), nullptr)
KV_LAZY(kSsl, int, EVP_Digest,
        (const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type, ENGINE* impl),
        (data, count, md, size, type, impl), 0)

extern "C" char* ERR_error_string(unsigned long e, char* buf) {
    // This function is written out because its fallback depends on buf and may have to fill it,
    // which a single fallback value cannot express. The static local is initialized once, on the
    // first call, and C++ makes other threads wait until that is done. A null result is kept too,
    // so after one failed lookup this function goes on giving the substitute text for the life of
    // the process. The pointer type has to agree with the OpenSSL declaration, since nothing
    // checks it when the symbol is found by name.
    static const auto fn = platform::LazyResolve<char* (*)(unsigned long, char*)>(kSsl, "ERR_error_string");
    // With the library present both arguments pass through unchanged, a null buf included: OpenSSL
    // then formats into a static buffer of its own and returns that, so a later call may overwrite
    // the text.
    if (fn) return fn(e, buf);
    // The array is writable because the function returns char*, to which a string literal does not
    // convert in C++. It is static so that the pointer returned below stays valid after the call.
    // The wording is the same as the fallback of X509_verify_cert_error_string, so a log shows one
    // message whichever of the two was asked.
    static char missing[] = "TLS library not available";
    // Without a buffer the caller gets the shared array itself. It must neither free nor change
    // it, as a change would show in the text of every later fallback. The code in e plays no part
    // in either fallback path, since only the library could translate it.
    if (!buf) return missing;
    // The function is not told the buffer's size, so the bound rests on OpenSSL's rule for this
    // call. The text has 25 characters and takes 26 bytes with its terminator, so it is never cut
    // short, and snprintf writes no more than those 26 bytes.
    std::snprintf(buf, 256, "%s", missing);  // the caller's buffer holds at least 256 bytes
    // Returning the caller's own pointer matches what OpenSSL does with a non-null buf, so code
    // that uses the return value and code that reads its buffer afterwards see the same text.
    return buf;
}
