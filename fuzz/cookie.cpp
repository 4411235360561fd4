// The cookie parsers: a "Set-Cookie" value, the pairs of a "Cookie" value,
// several "Set-Cookie" lines merged into one table, and the Basic
// "Authorization" value that arrives in the same header block; each
// formatted again.
#include <cstdint>

#include "net/http/Cookie.h"

using namespace Net::HTTP;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TString<char> text(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));
    Ref<Cookie> cookie = new Cookie(text);
    cookie->Format();

    Ref<Cookies> pairs = new Cookies(text);
    pairs->FormatCookieHeader();

    Ref<Cookies> lines = new Cookies(text.Split('\n'));
    lines->Merge(pairs);
    lines->FormatSetCookieHeaders();

    Authorization::Parse(text);
    return 0;
}
