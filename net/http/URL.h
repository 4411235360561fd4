// Net::HTTP::URL: an absolute URL scheme://host[:port]/path/resource?query
// split into its parts, with the host resolved into a Net::Address and the
// query kept as a name-to-value table; and the percent encoding of URLs.
//
// The text is split at '/', '?' and '&' before anything is decoded, and a
// segment keeps an escaped '/' escaped and an escaped "." or ".." as written,
// so decoding never adds path structure or a parameter separator. A URL belongs to one request; only its
// parameter table carries a lock.
#pragma once

#include "Framework/HashTable.h"
#include "net/Address.h"

namespace Net {
namespace HTTP {

class URL : public Object {
    KV_DECLARE_CLASS(URL, Object)
public:
    URL();
    ~URL() override;

    // The parsed URL, or an empty reference when the text has fewer than three
    // '/'-separated parts.
    static Ref<URL> Parse(const TString<char>& text);
    // name=value pairs joined by '&', both percent-encoded; empty without
    // parameters.
    TString<char> GetQueryString();
    static TString<char> Encode(const TString<char>& text);
    static TString<char> EncodeBytes(const void* bytes, int32_t length);

    TString<char> m_text;          // the whole URL, decoded (for display)
    TString<char> m_query;         // after the '?', as written
    TString<char> m_scheme;        // upper case, without ':'
    TString<char> m_host;          // host[:port] as written
    Ref<Address> m_address;        // from the host part, default port 80
    TString<char> m_path;          // "/" + each decoded middle segment + "/"
    TString<char> m_relativePath;  // not set here; filled by the server's router
    TString<char> m_resource;      // the decoded last segment before '?'
    HashTable<TString<char>, TString<char>, HashTableLocking> m_parameters;
    TString<char> m_raw;           // the text as given
    TString<char> m_target;        // path and resource as written, for the request line
};

}  // namespace HTTP
}  // namespace Net

// Percent decoding: "%hh" becomes its byte (a 0 byte is dropped), any other
// '%' stays; then every '+' becomes a blank.
TString<char> UrlDecode(const TString<char>& text);
