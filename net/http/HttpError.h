// Net::HTTP::HttpError: a network error for an HTTP status (where "HTTP",
// code the status, name the reason phrase, text the reference to the status's
// definition), optionally carrying the reply. Net::HTTP::Authenticate is the
// 401 refusal with a Basic realm. Both are thrown as Ref<Net::HTTP::HttpError>.
//
// Filled once, then only read; shared between threads through references.
#pragma once

#include "net/NetError.h"
#include "net/http/Message.h"

namespace Net {
namespace HTTP {

class HttpError : public NetError {
    KV_DECLARE_CLASS(HttpError, NetError)
public:
    // The status with its reason phrase and a reply of that status.
    explicit HttpError(int code);
    // The status with the given reason and reply (may be empty).
    HttpError(int code, const wchar_t* reason, Ref<Response> response);
    ~HttpError() override;

    // An error for every status: the table's phrase, or for a status the
    // table does not name the phrase of its class ("Client Error", ...).
    static Ref<HttpError> FromStatus(int status);
    // FromStatus of the reply's status, holding the reply; a status outside
    // the table takes the reply's own reason phrase when it has one.
    static Ref<HttpError> FromResponse(Ref<Response> response);
    // True when the table names the status.
    static bool IsKnownStatus(int status);

    Ref<Response> GetResponse() const { return m_response; }

    Ref<Response> m_response;

private:
    HttpError(int code, const wchar_t* reason, const wchar_t* text, Ref<Response> response);
};

class Authenticate : public HttpError {
    KV_DECLARE_CLASS(Authenticate, HttpError)
public:
    // 401 "Unauthorized" without a reply; realm is UTF-8.
    explicit Authenticate(const char* realm);
    TString<char> GetRealm() const { return m_realm; }

    TString<char> m_realm;
};

}  // namespace HTTP
}  // namespace Net
