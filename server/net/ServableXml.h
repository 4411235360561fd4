// What the server serves as XML is XML 1.0 that any reader takes, whatever
// a caller stored: a control character, or a reference to one, that a
// printer wrote from a name or text kept from before the calls were checked
// (TinyXML writes ESC as "&#x1B;"), and bytes an older store kept that are
// no character at all, are replaced visibly, never dropped.
//
// Replaced, in the document and in every document carried in its strings
// (a reference written "&#x1B;", "&amp;#x1B;", "&amp;amp;#x1B;", ...,
// decimal or hexadecimal with any number of digits, and the raw bytes), by
// the text the logs escape such a character to, which any font shows:
//   - a control character U+0000-U+001F other than tab, line feed and
//     carriage return becomes "\xHH" (ESC "\x1B", BEL "\x07");
//   - any other character XML 1.0 forbids (a reference to U+FFFE, U+FFFF,
//     a surrogate or past U+10FFFF; the raw U+FFFE, U+FFFF and a surrogate
//     written in UTF-8's form, bytes ED A0 80 for U+D800) becomes "\uHHHH"
//     ("\uFFFE", "\uD800"; "\u110000" for any past U+10FFFF);
//   - a byte that is not UTF-8 (one that starts no sequence, a sequence cut
//     short, an over-long one, one past U+10FFFF) becomes "\x" and its
//     value, each byte on its own ("\xA5"; "\xC0\x80" for an over-long
//     NUL). Its value is 0x80 or more, so it is never taken for a control
//     character's form.
// A reply without any of them is left as it is: the usual case, scanned
// 32 bytes at a time (with AVX2; else 16 with SSE2, else 8) up to each
// control character, byte past ASCII, "&#" or "&a", the only bytes that can
// start a replacement.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Framework/XmlChars.h"

namespace Net {
namespace HTTP {

namespace servable_detail {

// The visible form of a character XML 1.0 forbids.
inline void AppendVisible(std::string& out, uint32_t c) {
    static const char kHex[] = "0123456789ABCDEF";
    out += c < 0x20 ? "\\x" : "\\u";
    int digits = c < 0x20 ? 2 : c > 0xFFFF ? 6 : 4;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
}

// The visible form of a byte that is not UTF-8.
inline void AppendByte(std::string& out, unsigned char b) {
    static const char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
}

// At text[at] == '&': the end (one past ';') of a character reference
// written there, behind any number of "amp;" when nested, with its code in
// *code; 0 when there is none.
inline size_t ReferenceEnd(const unsigned char* text, size_t size, size_t at, uint32_t* code, bool nested) {
    // j: the character just before where '#' would be.
    size_t j = at;
    while (nested && j + 5 <= size && memcmp(text + j + 1, "amp;", 4) == 0) j += 4;
    return XmlChars::ReadCharReference(reinterpret_cast<const char*>(text), size, j, code);
}

// At text[at] >= 0x80: the length (2 to 4) of the UTF-8 sequence that
// starts there, with its character in *code (a surrogate's too, which is
// no XML character); 0 when the byte starts none (a byte that never starts
// one, a sequence cut short, an over-long one, one past U+10FFFF).
inline size_t Utf8Sequence(const unsigned char* text, size_t size, size_t at, uint32_t* code) {
    unsigned char c = text[at];
    size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (length == 0 || size - at < length) return 0;
    uint32_t value = c & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < length; ++k) {
        unsigned char next = text[at + k];
        if ((next & 0xC0) != 0x80) return 0;
        value = value << 6 | (next & 0x3F);
    }
    if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF))) return 0;
    *code = value;
    return length;
}

// Where to look next, from at on: an offset at or before the first byte
// that may start a replacement (a control character other than tab, line
// feed and carriage return, '&' followed by '#' or 'a' (of "amp;"), a byte
// past ASCII); size when there is none. Every byte passed over starts none;
// the byte returned may start none either (the caller looks). Several
// bytes at a time: an ASCII text without any of them, an escaped document
// whose '&' start "&lt;" and the like, is passed over at about memory
// speed.
inline size_t NextToLookByWords(const unsigned char* text, size_t size, size_t at) {
    if constexpr (std::endian::native == std::endian::little) {
        // The flags of a word: none is missed, and a borrow may flag a
        // byte above one that is flagged rightly, never below.
        constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
        auto zero = [](uint64_t w) { return (w - kOnes) & ~w; };
        for (; size - at >= 9; at += 8) {
            uint64_t w, next;
            memcpy(&w, text + at, 8);
            memcpy(&next, text + at + 1, 8);
            uint64_t reference = zero(w ^ (kOnes * '&')) & (zero(next ^ (kOnes * '#')) | zero(next ^ (kOnes * 'a')));
            uint64_t found = (w | ((w - kOnes * 0x20) & ~w) | reference) & kHigh;
            if (found) return at + static_cast<size_t>(std::countr_zero(found) >> 3);
        }
    }
    for (; at < size; ++at)
        if (text[at] < 0x20 || text[at] == '&' || text[at] >= 0x80) return at;
    return size;
}

#if defined(__x86_64__) && defined(__GNUC__)
// As NextToLook, thirty-two bytes at a time, on a processor with AVX2: true
// with *found where to look; false with *found where fewer than 33 bytes
// are left (from *found on when called).
__attribute__((target("avx2"))) inline bool NextToLookAvx2(const unsigned char* text, size_t size, size_t* found) {
    size_t at = *found;
    const __m256i space = _mm256_set1_epi8(0x20), amp = _mm256_set1_epi8('&'), hash = _mm256_set1_epi8('#'),
                  a = _mm256_set1_epi8('a');
    const __m256i tab = _mm256_set1_epi8('\t'), lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r');
    for (; size - at >= 33; at += 32) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at));
        __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at + 1));
        // Signed: below 0x20, and every byte from 0x80 on.
        __m256i low = _mm256_cmpgt_epi8(space, v);
        __m256i blank =
            _mm256_or_si256(_mm256_cmpeq_epi8(v, tab), _mm256_or_si256(_mm256_cmpeq_epi8(v, lf), _mm256_cmpeq_epi8(v, cr)));
        __m256i reference = _mm256_and_si256(_mm256_cmpeq_epi8(v, amp),
                                             _mm256_or_si256(_mm256_cmpeq_epi8(next, hash), _mm256_cmpeq_epi8(next, a)));
        __m256i flagged = _mm256_or_si256(_mm256_andnot_si256(blank, low), reference);
        unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(flagged));
        if (mask) {
            *found = at + static_cast<size_t>(std::countr_zero(mask));
            return true;
        }
    }
    *found = at;
    return false;
}
#endif

inline size_t NextToLook(const unsigned char* text, size_t size, size_t at) {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && NextToLookAvx2(text, size, &at)) return at;
#endif
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20), amp = _mm_set1_epi8('&'), hash = _mm_set1_epi8('#'),
                  a = _mm_set1_epi8('a');
    const __m128i tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    for (; size - at >= 17; at += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
        __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + 1));
        // Signed: below 0x20, and every byte from 0x80 on.
        __m128i low = _mm_cmplt_epi8(v, space);
        __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
        __m128i reference =
            _mm_and_si128(_mm_cmpeq_epi8(v, amp), _mm_or_si128(_mm_cmpeq_epi8(next, hash), _mm_cmpeq_epi8(next, a)));
        __m128i found = _mm_or_si128(_mm_andnot_si128(blank, low), reference);
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(found));
        if (mask) return at + static_cast<size_t>(std::countr_zero(mask));
    }
#endif
    return NextToLookByWords(text, size, at);
}

// How MakeServableXml passes over bytes that start nothing: as this
// processor does best (NextToLook), by words (NextToLookByWords), or not
// at all, looking at every byte (what the others must serve alike).
enum class Skip { kBest, kByWords, kNone };

template <Skip kSkip>
bool Servable(const unsigned char* text, size_t size, std::string* out, bool nested) {
    auto next = [&](size_t at) {
        if constexpr (kSkip == Skip::kBest) return NextToLook(text, size, at);
        if constexpr (kSkip == Skip::kByWords) return NextToLookByWords(text, size, at);
        return at;
    };
    std::string made;
    size_t copied = 0;  // text before this is in made
    bool changed = false;
    for (size_t i = next(0); i < size; i = next(i)) {
        unsigned char c = text[i];
        size_t end = i + 1;
        uint32_t code = c;
        bool byte = false;  // a byte that is not UTF-8
        if (c == '&') {
            end = ReferenceEnd(text, size, i, &code, nested);
            if (!end) {
                ++i;
                continue;
            }
            if (XmlChars::IsXmlChar(code)) {
                i = end;
                continue;
            }
        } else if (c >= 0x80) {
            size_t length = Utf8Sequence(text, size, i, &code);
            if (length == 0) {
                byte = true;
            } else if (XmlChars::IsXmlChar(code)) {
                i += length;
                continue;
            } else {
                end = i + length;
            }
        } else if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') {
            ++i;
            continue;
        }
        if (!changed) made.reserve(size + 64);
        changed = true;
        made.append(reinterpret_cast<const char*>(text + copied), i - copied);
        if (byte)
            AppendByte(made, c);
        else
            AppendVisible(made, code);
        copied = end;
        i = end;
    }
    if (!changed) return false;
    made.append(reinterpret_cast<const char*>(text + copied), size - copied);
    out->swap(made);
    return true;
}

}  // namespace servable_detail

// True with the servable text in *out when text holds anything to replace;
// false (out untouched) when it is servable as it is. nested false: the
// strings carry no documents (a fault's text, which may name a reference to
// write, such as "&#x1B;"), so a reference behind "&amp;" is text and stays.
inline bool MakeServableXml(const unsigned char* text, size_t size, std::string* out, bool nested = true) {
    return servable_detail::Servable<servable_detail::Skip::kBest>(text, size, out, nested);
}

}  // namespace HTTP
}  // namespace Net
