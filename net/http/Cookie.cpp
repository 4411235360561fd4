/*
 * Turns the text of "Cookie" and "Set-Cookie" headers into cookie objects and tables and back,
 * reads Basic credentials, and converts Base64 in both directions. A table's constructor builds a
 * Cookie from each piece of text and files it by name through Add, so a later cookie replaces an
 * earlier one of the same name. Header::Format sends what the table's two format methods write.
 * Authorization::Parse runs the text after the scheme through the Base64 decoder and lets
 * BasicAuthorization split the result. The Base64 functions keep no state between calls.
 */
#include "net/http/Cookie.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace Net {
namespace HTTP {

namespace {

bool SameNoCase(const TString<char>& a, const char* b) { return a.CompareNoCase(b) == 0; }

// "Wednesday, 09-Jun-2021 10:18:14 GMT" (the day name and the zone are read
// loosely); 0 when the text does not match.
CDateTime ParseExpires(const TString<char>& text) {
    // Zeroed first, because strptime sets just the fields its pattern names.
    struct tm fields {};
    const char* end = strptime(text.GetString(), "%A, %d-%b-%Y %H:%M:%S", &fields);
    if (!end) return CDateTime(static_cast<uint64_t>(0));
    // timegm reads the fields as GMT whatever the local time zone is, where mktime would shift
    // them. A date before 1970 gives a negative time and becomes 0, the same as text that does not
    // match.
    time_t t = timegm(&fields);
    return CDateTime(static_cast<uint64_t>(t < 0 ? 0 : t));
}

// A name=value piece of ASCII text as ParseNameValue reads it (quotes
// taken out, blanks cut from both ends of each side), without making it
// wide and narrow again: a request's cookie is read on every call. False
// for text with any other byte, which goes the wide way.
bool ParseAsciiNameValue(const char* text, uint32_t length, TString<char>& name, TString<char>& value) {
    // The whole text is checked before name or value is touched, so after a false return the
    // caller can start over the wide way with both still as they were.
    for (uint32_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80 || text[i] == 0) return false;
    const char* eq = static_cast<const char*>(memchr(text, '=', length));
    // Quotes are dropped before the blanks are cut, so blanks just inside quotes go too: a side of
    // " a " in quotes ends as a. ParseNameValue keeps the same order.
    auto side = [](const char* from, const char* to, TString<char>& out) {
        std::string kept;
        kept.reserve(static_cast<size_t>(to - from));
        for (const char* p = from; p < to; ++p)
            if (*p != '"') kept.push_back(*p);
        size_t begin = kept.find_first_not_of(' ');
        // Nothing but blanks and quotes, or nothing at all, gives an empty text.
        if (begin == std::string::npos) {
            out = TString<char>();
            return;
        }
        size_t end = kept.find_last_not_of(' ');
        out = TString<char>(kept.data() + begin, static_cast<uint32_t>(end + 1 - begin));
    };
    side(text, eq ? eq : text + length, name);
    if (eq)
        side(eq + 1, text + length, value);
    else
        value = TString<char>();
    return true;
}

}  // namespace

// A single ASCII pair takes the short way. Text with attributes or with other bytes is split at
// ';' and goes through ParseNameValue piece by piece; attributes with an unknown name are ignored.
Cookie::Cookie(const TString<char>& text) {
    // A request's cookie is one name=value piece.
    if (text.FindChar(';') < 0 && ParseAsciiNameValue(text.GetString(), text.GetLength(), m_name, m_value)) return;
    TStrings<char> pieces = text.Split(';');
    for (uint32_t i = 0; i < pieces.GetCount(); ++i) {
        TString<char> name, value;
        ParseNameValue(pieces[i].ToWide(), name, value);
        // The first piece is the cookie itself whatever its name is, so a cookie called "Path" is
        // not mistaken for the attribute.
        if (i == 0) {
            m_name = name;
            m_value = value;
        } else if (SameNoCase(name, "Comment")) {
            m_comment = value;
        } else if (SameNoCase(name, "Domain")) {
            m_domain = value;
        } else if (SameNoCase(name, "Max-Age")) {
            // Text that is no number gives 0, the same as no Max-Age. A negative value makes
            // Cookies::Add remove the stored cookie of that name. m_expires is not derived from it
            // here, unlike in the other constructor.
            m_maxAge = static_cast<int32_t>(atol(value.GetString()));
        } else if (SameNoCase(name, "Path")) {
            m_path = value;
        } else if (SameNoCase(name, "Secure")) {
            // A flag has no '=', so ParseNameValue returns the whole piece as its name; a value,
            // if there is one, is ignored.
            m_secure = true;
        } else if (SameNoCase(name, "HttpOnly")) {
            m_httpOnly = true;
        } else if (SameNoCase(name, "Expires")) {
            m_expires = ParseExpires(value);
        } else if (SameNoCase(name, "Version")) {
            // It is written back as a whole number: a version no int holds
            // (or no number at all) is ignored.
            double version = atof(value.GetString());
            // The upper bound keeps the cast to int in Format within range. A NaN fails the first
            // comparison and gives 0 as well.
            m_version = version > 0 && version < 1e9 ? static_cast<float>(version) : 0;
        }
    }
}

Cookie::Cookie(const char* name, const char* value, const char* path, int32_t maxAge, const char* domain,
               const char* comment, bool secure, float version)
    : m_name(name),
      m_value(value),
      m_comment(comment),
      m_domain(domain),
      m_maxAge(maxAge),
      m_path(path),
      m_secure(secure),
      m_version(version) {
    // The cast through int64_t keeps the sign, so a negative max-age wraps in the unsigned
    // addition and works as a subtraction: -60 gives a time one minute ago.
    if (maxAge != 0) m_expires = CDateTime(CDateTime::NowGmt().GetValue() + static_cast<uint64_t>(static_cast<int64_t>(maxAge)));
}

Cookie::~Cookie() {}

void Cookie::ParseNameValue(const TString<wchar_t>& text, TString<char>& name, TString<char>& value) {
    // Only the first '=' splits, so "a=b=c" gives the name a and the value b=c. Without one the
    // whole text is the name and the value is empty.
    int eq = text.FindChar(L'=');
    TString<wchar_t> n = eq < 0 ? text : text.Mid(0, eq);
    TString<wchar_t> v = eq < 0 ? TString<wchar_t>() : text.Mid(eq + 1);
    n.Remove(L'"');
    v.Remove(L'"');
    name = n.Trim().ToUtf8();
    value = v.Trim().ToUtf8();
}

// Attributes that are unset are left out: name a, value 1, path / and the secure flag give "a=1;
// Path=/; Secure". The comment and the expiry time are not written.
TString<char> Cookie::Format() const {
    TString<char> out = m_name + "=" + m_value;
    if (!m_domain.IsEmpty()) out += TString<char>("; Domain=") + m_domain;
    if (m_maxAge > 0) out += TString<char>::Formatted("; Max-Age=%d", m_maxAge);
    if (!m_path.IsEmpty()) out += TString<char>("; Path=") + m_path;
    if (m_secure) out += "; Secure";
    if (m_httpOnly) out += "; HttpOnly";
    if (m_version > 0) out += TString<char>::Formatted("; Version=%d", static_cast<int>(m_version));
    return out;
}

Cookies::Cookies(const TStrings<char>& setCookieValues) {
    for (uint32_t i = 0; i < setCookieValues.GetCount(); ++i) Add(Ref<Cookie>(new Cookie(setCookieValues[i])));
}

Cookies::Cookies(const TString<char>& cookieValue) {
    TStrings<char> pieces = cookieValue.Split(';');
    for (uint32_t i = 0; i < pieces.GetCount(); ++i) {
        // Skips what a trailing or doubled ';' leaves behind, which would otherwise become a
        // cookie without a name.
        if (pieces[i].Trim().IsEmpty()) continue;
        Add(Ref<Cookie>(new Cookie(pieces[i])));
    }
}

void Cookies::Add(Ref<Cookie> cookie) {
    if (!cookie) return;
    // Held over the lookup and the change together, so that no other thread can add or remove the
    // name between the two.
    MutexLock lock(GetLock());
    if (Contains(cookie->m_name)) {
        if (cookie->m_maxAge < 0)
            Remove(cookie->m_name);
        else
            Set(cookie->m_name, cookie);
    } else {
        Set(cookie->m_name, cookie);
    }
}

void Cookies::Merge(Ref<Cookies> other) {
    // A table merged into itself is left as it is, since the loop would otherwise change the table
    // it is reading. Add locks per cookie, so another thread can see a merge that is half done.
    if (!other || other.Get() == this) return;
    for (const Ref<Cookie>& c : other->Values()) Add(c);
}

// An empty table still gives the line "Cookie: " without a pair, so the caller checks the count
// first, as Header::Format does.
TString<char> Cookies::FormatCookieHeader() const {
    TString<char> out = "Cookie: ";
    bool first = true;
    for (const Ref<Cookie>& c : Values()) {
        if (!first) out += "; ";
        first = false;
        out += c->m_name + "=" + c->m_value;
    }
    out += "\r\n";
    return out;
}

TString<char> Cookies::FormatSetCookieHeaders() const {
    TString<char> out;
    for (const Ref<Cookie>& c : Values()) out += TString<char>("Set-Cookie: ") + c->Format() + "\r\n";
    return out;
}

Authorization::~Authorization() {}

Ref<Authorization> Authorization::Parse(const TString<char>& value) {
    // Six is the length of the scheme with its blank. "Basic dTpw" passes "dTpw" on to the
    // decoder, which gives "u:p".
    if (value.GetLength() < 6 || value.Left(6).CompareNoCase("BASIC ") != 0) return Ref<Authorization>();
    Ref<Buffer<char>> decoded = Base64DecodeString(value.Mid(6));
    TString<char> text(decoded, true);
    return Ref<Authorization>(new BasicAuthorization(text));
}

BasicAuthorization::BasicAuthorization(const TString<char>& credentials) {
    // The first colon splits, so a password may hold colons itself: "u:p:q" is user u with
    // password p:q.
    int colon = credentials.FindChar(':');
    if (colon < 0) return;
    m_userName = credentials.Mid(0, colon);
    m_password = credentials.Mid(colon + 1);
}

}  // namespace HTTP
}  // namespace Net

namespace {
// The 6-bit value of a Base64 digit, or -1 for '=' and other characters, which ends decoding.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

Ref<Buffer<char>> Base64Decode(Ref<Buffer<char>> input) {
    if (!input) return Ref<Buffer<char>>();
    uint32_t n = input->GetCount();
    Ref<Buffer<char>> out(new Buffer<char>());
    // Decoded data is shorter than its text, so n is room enough; the Resize at the end cuts it to
    // what was written.
    out->Resize(n);
    uint32_t written = 0, bits = 0, count = 0;
    for (uint32_t i = 0; i < n; ++i) {
        int v = Base64Value((*input)[i]);
        if (v < 0) break;  // '=' and every other character end the data
        // Each digit adds six bits, and four digits make 24 bits or three bytes: "TWFu" is 19, 22,
        // 5, 46 and gives "Man".
        bits = (bits << 6) | static_cast<uint32_t>(v);
        if (++count == 4) {
            (*out)[written++] = static_cast<char>((bits >> 16) & 0xFF);
            (*out)[written++] = static_cast<char>((bits >> 8) & 0xFF);
            (*out)[written++] = static_cast<char>(bits & 0xFF);
            bits = 0;
            count = 0;
        }
    }
    // Two digits left over hold 12 bits, one byte and four spare bits; three hold 18, two bytes
    // and two spare bits. "TWE=" gives "Ma". A single digit is less than a byte and is dropped.
    if (count == 2) {
        (*out)[written++] = static_cast<char>((bits >> 4) & 0xFF);
    } else if (count == 3) {
        (*out)[written++] = static_cast<char>((bits >> 10) & 0xFF);
        (*out)[written++] = static_cast<char>((bits >> 2) & 0xFF);
    }
    out->Resize(written);
    return out;
}

Ref<Buffer<char>> Base64DecodeString(const TString<char>& text) {
    Ref<Buffer<char>> in(new Buffer<char>(text.GetString(), text.GetLength()));
    return Base64Decode(in);
}

Ref<Buffer<char>> Base64Encode(Ref<Buffer<char>> input) {
    if (!input) return Ref<Buffer<char>>();
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Read as unsigned, so that a byte from 0x80 up does not spread its sign into the other bits.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(input->GetData());
    uint32_t n = input->GetCount();
    Ref<Buffer<char>> out(new Buffer<char>());
    // Four characters for every started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out->Resize((n + 2) / 3 * 4);
    uint32_t w = 0;
    for (uint32_t i = 0; i < n; i += 3) {
        // Bytes past the end count as zero bits, and '=' stands for the digits that hold none of
        // the input: the single byte "M" gives "TQ==".
        uint32_t bits = static_cast<uint32_t>(p[i]) << 16;
        if (i + 1 < n) bits |= static_cast<uint32_t>(p[i + 1]) << 8;
        if (i + 2 < n) bits |= p[i + 2];
        (*out)[w++] = kAlphabet[(bits >> 18) & 63];
        (*out)[w++] = kAlphabet[(bits >> 12) & 63];
        (*out)[w++] = i + 1 < n ? kAlphabet[(bits >> 6) & 63] : '=';
        (*out)[w++] = i + 2 < n ? kAlphabet[bits & 63] : '=';
    }
    return out;
}
