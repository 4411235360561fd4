// What the server serves as XML is XML 1.0 that any reader takes, whatever
// a caller stored: a control character, or a reference to one, that a
// printer wrote from a name or text kept from before the calls were checked
// (TinyXML writes ESC as "&#x1B;") is replaced visibly, never dropped.
//
// Replaced, in the document and in every document carried in its strings
// (a reference written "&#x1B;", "&amp;#x1B;", "&amp;amp;#x1B;", ...,
// decimal or hexadecimal, and the raw byte), by the text the logs escape
// such a character to, which any font shows:
//   - a control character U+0000-U+001F other than tab, line feed and
//     carriage return becomes "\xHH" (ESC "\x1B", BEL "\x07");
//   - any other character XML 1.0 forbids (a reference to U+FFFE, U+FFFF,
//     a surrogate or past U+10FFFF, and the raw U+FFFE and U+FFFF) becomes
//     "\uHHHH" ("\uFFFE", "\uD800"; "\u110000" for any past U+10FFFF).
// A reply without any of them is left as it is (the usual case, one pass
// over its bytes).
//
// Thread safety: pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Net {
namespace HTTP {

namespace servable_detail {

inline bool IsXmlChar(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// The visible form of a character XML 1.0 forbids.
inline void AppendVisible(std::string& out, uint32_t c) {
    static const char kHex[] = "0123456789ABCDEF";
    out += c < 0x20 ? "\\x" : "\\u";
    int digits = c < 0x20 ? 2 : c > 0xFFFF ? 6 : 4;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
}

// At text[at] == '&': the end (one past ';') of a character reference
// written there, behind any number of "amp;", with its code in *code; 0
// when there is none.
inline size_t ReferenceEnd(const unsigned char* text, size_t size, size_t at, uint32_t* code, bool nested) {
    size_t j = at + 1;
    while (nested && j + 4 <= size && text[j] == 'a' && text[j + 1] == 'm' && text[j + 2] == 'p' && text[j + 3] == ';') j += 4;
    if (j >= size || text[j] != '#') return 0;
    ++j;
    bool hex = j < size && text[j] == 'x';
    if (hex) ++j;
    uint64_t value = 0;
    size_t digits = 0;
    for (; j < size && text[j] != ';'; ++j, ++digits) {
        unsigned char c = text[j];
        int digit = c >= '0' && c <= '9' ? c - '0'
                    : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                   : -1;
        if (digit < 0 || digits >= 16) return 0;
        value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    }
    if (j >= size || digits == 0) return 0;
    *code = value > 0x110000 ? 0x110000 : static_cast<uint32_t>(value);
    return j + 1;
}

}  // namespace servable_detail

// True with the servable text in *out when text holds anything to replace;
// false (out untouched) when it is servable as it is. nested false: the
// strings carry no documents (a fault's text, which may name a reference to
// write, such as "&#x1B;"), so a reference behind "&amp;" is text and stays.
inline bool MakeServableXml(const unsigned char* text, size_t size, std::string* out, bool nested = true) {
    using namespace servable_detail;
    std::string made;
    size_t copied = 0;  // text before this is in made
    bool changed = false;
    for (size_t i = 0; i < size; ++i) {
        unsigned char c = text[i];
        size_t end = 0;
        uint32_t code = 0;
        if (c < 0x20) {
            if (c == '\t' || c == '\n' || c == '\r') continue;
            end = i + 1;
            code = c;
        } else if (c == 0xEF) {
            if (i + 2 >= size || text[i + 1] != 0xBF || (text[i + 2] != 0xBE && text[i + 2] != 0xBF)) continue;
            end = i + 3;
            code = text[i + 2] == 0xBE ? 0xFFFE : 0xFFFF;
        } else if (c == '&') {
            end = ReferenceEnd(text, size, i, &code, nested);
            if (!end || IsXmlChar(code)) continue;
        } else {
            continue;
        }
        if (!changed) made.reserve(size + 64);
        changed = true;
        made.append(reinterpret_cast<const char*>(text + copied), i - copied);
        AppendVisible(made, code);
        copied = end;
        i = end - 1;
    }
    if (!changed) return false;
    made.append(reinterpret_cast<const char*>(text + copied), size - copied);
    out->swap(made);
    return true;
}

}  // namespace HTTP
}  // namespace Net
