/*
 * Splits a URL into parts and converts text to and from percent encoding. Parse cuts the text at
 * '/', decodes the folders and the last segment one by one, and builds two parallel forms: decoded
 * path and resource, and the target as written. What follows a '?' in the last segment is cut into
 * pairs for the parameter table, from which GetQueryString later builds a query again. The global
 * UrlDecode does the decoding for both segments and parameters.
 */
#include "net/http/URL.h"

#include <cstring>
#include <string>

namespace Net {
namespace HTTP {

namespace {
const char kUnreserved[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_.!~*'()";

// One path segment decoded without giving it structure: an escaped '/' or
// '\\' stays escaped, and a segment that would decode to "." or ".." stays as
// written.
TString<char> DecodeSegment(const TString<char>& segment) {
    // Escaping the '%' itself makes the single decoding pass give back the original escape: "%2F"
    // becomes "%252F", which decodes to "%2F" and not to '/'.
    TString<char> guarded = segment;
    guarded.Replace("%2F", "%252F");
    guarded.Replace("%2f", "%252f");
    guarded.Replace("%5C", "%255C");
    guarded.Replace("%5c", "%255c");
    TString<char> decoded = UrlDecode(guarded);
    // Compared after decoding, so that "%2e%2e" is caught, and also ".%00.", whose zero byte is
    // dropped by UrlDecode.
    if (decoded == "." || decoded == "..") return segment;
    return decoded;
}
}  // namespace

URL::URL() {}
URL::~URL() {}

Ref<URL> URL::Parse(const TString<char>& text) {
    TStrings<char> parts = text.Split('/');
    if (parts.GetCount() < 3) return Ref<URL>();
    Ref<URL> url(new URL());
    url->m_raw = text;
    url->m_text = UrlDecode(text);
    TString<char> scheme = parts[0].ToUpper();
    scheme.Remove(':');
    url->m_scheme = scheme;
    url->m_host = parts[2];
    if (!url->m_host.IsEmpty()) url->m_address = Address::Parse(url->m_host, 80);
    url->m_path = "/";
    url->m_target = "/";
    uint32_t n = parts.GetCount();
    // Without a slash after the host, path and target stay "/" and the resource stays empty.
    if (n == 3) return url;
    // The folders are gathered whole, then made texts once: appending to a
    // text copies it each time (a path of many short segments was
    // quadratic).
    std::string path = "/", target = "/";
    for (uint32_t i = 3; i + 1 < n; ++i) {
        TString<char> segment = DecodeSegment(parts[i]);
        path.append(segment.GetString(), segment.GetLength()).push_back('/');
        target.append(parts[i].GetString(), parts[i].GetLength()).push_back('/');
    }
    url->m_path = TString<char>(path.data(), static_cast<uint32_t>(path.size()));
    url->m_target = TString<char>(target.data(), static_cast<uint32_t>(target.size()));
    const TString<char>& last = parts[n - 1];
    int q = last.FindChar('?');
    if (q < 0) {
        url->m_resource = DecodeSegment(last);
        url->m_target += last;
        return url;
    }
    url->m_resource = DecodeSegment(last.Mid(0, q));
    url->m_target += last.Mid(0, q);
    url->m_query = last.Mid(q + 1);
    TStrings<char> pieces = url->m_query.Split('&');
    for (uint32_t i = 0; i < pieces.GetCount(); ++i) {
        if (pieces[i].IsEmpty()) continue;
        TString<char> piece = pieces[i].ToWide().ToUtf8();
        // Only the first '=' separates, so "a=b=c" gives the name "a" and the value "b=c". A piece
        // without '=' is a name with an empty value.
        int eq = piece.FindChar('=');
        TString<char> name = eq < 0 ? piece : piece.Mid(0, eq);
        TString<char> value = eq < 0 ? TString<char>() : piece.Mid(eq + 1);
        // Decoded only after the cuts, so a "%26" or "%3D" inside a value cannot split it.
        url->m_parameters.Set(UrlDecode(name), UrlDecode(value));
    }
    return url;
}

// Built from the parameter table, not from m_query, so it shows changes made to the table after
// parsing. Pairs come in the order of Keys(), and a parameter written as plain "a" comes out as
// "a=".
TString<char> URL::GetQueryString() {
    TString<char> out;
    bool first = true;
    for (const TString<char>& name : m_parameters.Keys()) {
        if (!first) out += "&";
        first = false;
        out += Encode(name) + "=" + Encode(m_parameters.Find(name));
    }
    return out;
}

TString<char> URL::Encode(const TString<char>& text) { return EncodeBytes(text.GetString(), static_cast<int32_t>(text.GetLength())); }

TString<char> URL::EncodeBytes(const void* bytes, int32_t length) {
    if (length < 1 || !bytes) return TString<char>();
    // Built whole, then made a text once: appending to a text measures it
    // each time.
    std::string out;
    out.reserve(static_cast<size_t>(length) * 3);
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    for (int32_t i = 0; i < length; ++i) {
        // strchr also finds the terminating zero of the list, so without the first test a 0 byte
        // would be copied unescaped.
        if (p[i] != 0 && strchr(kUnreserved, p[i])) {
            out += static_cast<char>(p[i]);
        } else {
            char escape[4];
            // The four characters hold '%', two lower-case digits and the terminator: a blank
            // gives "%20".
            snprintf(escape, sizeof(escape), "%%%02x", p[i]);
            out += escape;
        }
    }
    return TString<char>(out.data(), static_cast<uint32_t>(out.size()));
}

}  // namespace HTTP
}  // namespace Net

namespace {
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

TString<char> UrlDecode(const TString<char>& text) {
    const char* s = text.GetString();
    uint32_t n = text.GetLength();
    TString<char> out;
    std::string bytes;
    bytes.reserve(n);
    uint32_t i = 0;
    bool stopped = false;
    while (i < n) {
        if (s[i] == '%' && !stopped) {
            // Fewer than three characters left: decoding stops here.
            if (n - i < 3) {
                // The index stays where it is; the flag makes the next pass copy this '%' as plain
                // text. Without it the loop would never end on input such as "ab%2".
                stopped = true;
                continue;
            }
            int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                char byte = static_cast<char>(hi * 16 + lo);
                if (byte != 0) bytes.push_back(byte);
                i += 3;
                continue;
            }
        }
        // After a malformed escape only the '%' is copied, and scanning resumes at the next
        // character: "%%41" gives "%A".
        bytes.push_back(s[i]);
        ++i;
    }
    for (char& c : bytes)
        if (c == '+') c = ' ';
    out.Assign(bytes.data(), static_cast<uint32_t>(bytes.size()), true);
    return out;
}
