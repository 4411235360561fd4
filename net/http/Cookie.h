// HTTP cookies (Net::HTTP::Cookie, the table Net::HTTP::Cookies), the parsed
// Basic "Authorization" value (Net::HTTP::Authorization and
// Net::HTTP::BasicAuthorization) and Base64 decoding.
//
// A cookie is filled by its constructor and then read. A Cookies table may be
// shared between threads: each single operation takes the table's lock.
#pragma once

#include "Framework/HashTable.h"
#include "Framework/String.h"
#include "Framework/Time.h"

namespace Net {
namespace HTTP {

class Cookie : public Object {
    KV_DECLARE_CLASS(Cookie, Object)
public:
    // A "Set-Cookie" value, or one "name=value" pair of a "Cookie" value.
    explicit Cookie(const TString<char>& text);
    // A cookie from its attributes; with a max-age other than 0 it expires
    // that many seconds from now (GMT).
    Cookie(const char* name, const char* value, const char* path, int32_t maxAge, const char* domain,
           const char* comment, bool secure, float version);
    ~Cookie() override;

    TString<char> GetName() const { return m_name; }
    TString<char> GetValue() const { return m_value; }
    // The cookie as a "Set-Cookie" value (name=value; Domain; Max-Age; Path;
    // Secure; HttpOnly; Version).
    TString<char> Format() const;
    // Split at the first '=', quotes removed, blanks trimmed, as UTF-8.
    static void ParseNameValue(const TString<wchar_t>& text, TString<char>& name, TString<char>& value);

    TString<char> m_name;
    TString<char> m_value;
    TString<char> m_comment;
    TString<char> m_domain;
    int32_t m_maxAge = 0;
    CDateTime m_expires;
    TString<char> m_path;
    bool m_secure = false;
    float m_version = 0.0f;
    // Not readable by a page's scripts (a server's session cookies).
    bool m_httpOnly = false;
};

class Cookies : public HashTable<TString<char>, Ref<Cookie>, HashTableLocking> {
public:
    Cookies() {}
    // One cookie per "Set-Cookie" value.
    explicit Cookies(const TStrings<char>& setCookieValues);
    // The pairs of one "Cookie" value ("a=1; b=2").
    explicit Cookies(const TString<char>& cookieValue);

    // Inserts or replaces by name; a negative max-age removes a stored cookie.
    void Add(Ref<Cookie> cookie);
    void Merge(Ref<Cookies> other);
    // The cookie of exactly that name; empty when absent.
    Ref<Cookie> Get(const TString<char>& name) const { return Find(name); }
    // "Cookie: a=1; b=2\r\n".
    TString<char> FormatCookieHeader() const;
    // One "Set-Cookie: ...\r\n" line per cookie.
    TString<char> FormatSetCookieHeaders() const;
};

class Authorization : public Object {
    KV_DECLARE_CLASS(Authorization, Object)
public:
    ~Authorization() override;
    // The Basic credentials of an "Authorization" value; empty for any other
    // scheme.
    static Ref<Authorization> Parse(const TString<char>& value);
    TString<char> GetUserName() const { return m_userName; }
    TString<char> GetPassword() const { return m_password; }

    TString<char> m_userName;
    TString<char> m_password;
};

class BasicAuthorization : public Authorization {
    KV_DECLARE_CLASS(BasicAuthorization, Authorization)
public:
    // "user:password" (decoded); without a colon both stay empty.
    explicit BasicAuthorization(const TString<char>& credentials);
};

}  // namespace HTTP
}  // namespace Net

// Base64 (RFC 4648 alphabet), stopping at '=' or at the first character
// outside the alphabet. An empty reference gives an empty reference.
Ref<Buffer<char>> Base64Decode(Ref<Buffer<char>> input);
Ref<Buffer<char>> Base64DecodeString(const TString<char>& text);
// Base64 (RFC 4648 alphabet, '=' padding, no line breaks, no NUL at the end);
// an empty reference for an empty reference.
Ref<Buffer<char>> Base64Encode(Ref<Buffer<char>> input);
