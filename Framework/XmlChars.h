// What XML 1.0 calls a character, and the one reader of a character
// reference ("&#233;", "&#xE9;") that every reader of XML text in the
// system uses: the definitions' checker, the XML-RPC call and report checks
// and the reply filter all read a reference the same way, so what one of
// them takes or refuses the others take or refuse alike.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace XmlChars {

// Past U+10FFFF: what a reference to a larger number (however many digits
// it has) reads as.
constexpr uint32_t kBeyondUnicode = 0x110000;

// True for a character XML 1.0 allows in a document: tab, line feed,
// carriage return, U+0020-U+D7FF, U+E000-U+FFFD, U+10000-U+10FFFF.
constexpr bool IsXmlChar(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// At text[at] == '&': when a character reference is written there ("&#"
// then decimal digits, or "&#x" then hexadecimal ones, at least one, then
// ';'), the offset one past its ';', with the number in *code (any number
// of digits: a value past U+10FFFF reads as kBeyondUnicode). 0 when what
// follows '&' is not a character reference (an entity such as "&amp;", a
// bare '&', no digit, no ';'); *code is then left as it was. text[at]
// itself is not looked at: the reply filter passes the ';' of the last
// "amp;" of "&amp;amp;#x1B;", a reference in a document carried in a string.
// Reads nothing past text[size - 1].
inline size_t ReadCharReference(const char* text, size_t size, size_t at, uint32_t* code) {
    size_t j = at + 1;
    if (j >= size || text[j] != '#') return 0;
    ++j;
    bool hex = j < size && text[j] == 'x';
    if (hex) ++j;
    uint32_t value = 0;
    size_t digits = 0;
    for (; j < size; ++j, ++digits) {
        unsigned char c = static_cast<unsigned char>(text[j]);
        int digit = c >= '0' && c <= '9' ? c - '0'
                    : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                   : -1;
        if (digit < 0) break;
        // Once past U+10FFFF it stays there: leading zeros cost nothing and
        // no number of digits overflows.
        value = value >= kBeyondUnicode ? kBeyondUnicode : value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
        if (value > kBeyondUnicode) value = kBeyondUnicode;
    }
    if (digits == 0 || j >= size || text[j] != ';') return 0;
    *code = value;
    return j + 1;
}

}  // namespace XmlChars
