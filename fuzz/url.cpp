// The URL parser and the percent coding: a URL as given to the client (its
// host never looked up: see FuzzSupport.cpp), its query, and the coding of
// its text both ways.
#include <cstdint>

#include "net/http/URL.h"

using Net::HTTP::URL;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TString<char> text(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));
    if (Ref<URL> url = URL::Parse(text)) {
        url->GetQueryString();
        URL::Parse(url->m_raw);
    }
    TString<char> decoded = UrlDecode(text);
    URL::Encode(decoded);
    URL::EncodeBytes(data, static_cast<int32_t>(size));
    return 0;
}
