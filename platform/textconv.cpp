/*
 * Converts text between UTF-8, wide strings and named encodings, and compares text without regard
 * to case. FromUtf8 moves through its input by the length each DecodeOne call reports, and ToUtf8
 * builds its output one value at a time with AppendUtf8; both put U+FFFD where a value cannot be
 * represented. ConvertToUtf8 goes through iconv instead and stops at the first error, keeping what
 * was converted before it. The locale behind Fold is made on first use and then kept for all
 * threads.
 */
#include "platform/textconv.h"

#include <iconv.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cwctype>
#include <locale.h>

namespace platform::text {

// The high bits of the first byte tell how many continuation bytes follow, and each of those adds
// six bits. E2 82 AC starts with 2, becomes 0x82 and then 0x20AC, with a length of 3.
Decoded DecodeOne(const char* s, size_t length) {
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    uint32_t c = p[0];
    size_t extra;
    if (c < 0x80) {
        return {c, 1, true};
    } else if ((c & 0xE0) == 0xC0) {
        c &= 0x1F;
        extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
        c &= 0x0F;
        extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
        c &= 0x07;
        extra = 3;
    } else {
        return {0, 1, false};
    }
    for (size_t k = 1; k <= extra; ++k) {
        // The length is tested first, so no byte past the end is read. Reporting length 1 lets the
        // caller look at the byte that broke the sequence as a possible start of its own.
        if (k >= length || (p[k] & 0xC0) != 0x80) return {0, 1, false};
        c = (c << 6) | (p[k] & 0x3F);
    }
    // The smallest value that needs each number of extra bytes. C0 80 decodes to 0, below 0x80,
    // and is refused as overlong.
    static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    bool scalar = c >= kMin[extra] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    return {c, extra + 1, scalar};
}

void AppendUtf8(std::string& out, uint32_t c) {
    // Replaced before the size is chosen, so a bad value takes the three-byte branch and comes out
    // as EF BF BD.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // U+1F600 is split into 0, 1F, 18 and 0, and written as F0 9F 98 80.
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string ToUtf8(const wchar_t* s, size_t length) {
    std::string out;
    out.reserve(length);
    // A negative wchar_t turns into a huge unsigned value here and so ends up as U+FFFD.
    for (size_t i = 0; i < length; ++i) AppendUtf8(out, static_cast<uint32_t>(s[i]));
    return out;
}

std::wstring FromUtf8(const std::string& s) {
    std::wstring out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        Decoded d = DecodeOne(s.data() + i, s.size() - i);
        out += d.valid ? static_cast<wchar_t>(d.value) : L'\xFFFD';
        // The length is at least 1 even for invalid input, so the loop always moves on.
        i += d.length;
    }
    return out;
}

Converted ConvertToUtf8(const char* encoding, const char* data, size_t length) {
    Converted result;
    bool plain = encoding && *encoding;
    for (const char* p = encoding; plain && *p; ++p)
        plain = (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '.' ||
                *p == '_' || *p == '-';
    // A refused, null or empty name shares the path of a failed iconv_open; no descriptor is open
    // on that path.
    iconv_t cd = plain ? iconv_open("UTF-8", encoding) : reinterpret_cast<iconv_t>(-1);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        result.outcome = Converted::kUnknownEncoding;
        return result;
    }
    char* in = const_cast<char*>(data);
    size_t left = length;
    char chunk[4096];
    // iconv itself advances in and left, so each round carries on where the last one stopped.
    while (left > 0) {
        char* out = chunk;
        size_t room = sizeof chunk;
        size_t done = iconv(cd, &in, &left, &out, &room);
        // Saved at once, because the append may allocate and change errno.
        int error = errno;
        result.utf8.append(chunk, static_cast<size_t>(out - chunk));
        // E2BIG only means that chunk is full; its contents are already appended, and the next
        // round starts with an empty one.
        if (done != static_cast<size_t>(-1) || error == E2BIG) continue;
        result.outcome = error == EINVAL ? Converted::kCutShort : Converted::kBadByte;
        // iconv leaves in at the start of the sequence it could not convert.
        result.stoppedAt = static_cast<size_t>(in - data);
        break;
    }
    // A converter may hold back the last character it read (windows-1258
    // waits for an accent to join to a letter): what it holds is written
    // at the end.
    if (result.outcome == Converted::kDone) {
        char* out = chunk;
        size_t room = sizeof chunk;
        if (iconv(cd, nullptr, nullptr, &out, &room) != static_cast<size_t>(-1))
            result.utf8.append(chunk, static_cast<size_t>(out - chunk));
    }
    iconv_close(cd);
    return result;
}

namespace {
locale_t FoldLocale() {
    // Initialised once even when threads race. If the locale cannot be made, the null result is
    // kept too, and Fold then folds only a to z.
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l;
    }();
    return loc;
}
}  // namespace

std::wstring Fold(const std::wstring& s) {
    std::wstring out(s);
    locale_t loc = FoldLocale();
    for (auto& ch : out) {
        if (loc)
            ch = static_cast<wchar_t>(towupper_l(static_cast<wint_t>(ch), loc));
        else if (ch >= L'a' && ch <= L'z')
            ch = static_cast<wchar_t>(ch - 32);
    }
    return out;
}

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
    // Fold maps character by character and keeps the length, so strings of different sizes can be
    // ruled out without folding.
    return a.size() == b.size() && Fold(a) == Fold(b);
}

// Bytes are compared unsigned, so those from 0x80 up sort after ASCII. Letters fold to lower case,
// which puts '_' (0x5F) before 'A' (compared as 0x61). A zero byte in both strings ends the
// comparison before n.
int CompareAsciiNoCase(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
    return 0;
}

// With the largest size_t as the limit, only a difference or the terminator stops the loop, so
// both strings must be zero-terminated.
int CompareAsciiNoCase(const char* a, const char* b) { return CompareAsciiNoCase(a, b, static_cast<size_t>(-1)); }

}  // namespace platform::text
