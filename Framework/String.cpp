/*
 * Holds the bodies of the TString template for char and wchar_t: comparison, search, number
 * parsing, trimming, replacing, printf-style formatting and conversion between UTF-8 and wide
 * text. Searches give an index in units of T, which for char means bytes, and -1 for no hit.
 * Editing methods write through GetBuffer or build the new text aside and pass it to Assign, while
 * Mid, the trims and the case changes return a string and leave this one as it was. Some loops
 * stop at the first NUL and others run to GetLength, so they differ on a text with a NUL inside.
 */
#include "Framework/String.h"

#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <string>

#include "platform/errors.h"
#include "platform/textconv.h"

namespace {

template <class T>
int Fold(T c);
template <>
int Fold<char>(char c) {
    // Setting bit 0x20 maps 'A' (0x41) to 'a' (0x61), but also '[' to '{'. Bytes from 0x80 up turn
    // negative and so sort before ASCII, the reverse of Compare; a sorted list must keep to one of
    // the two orders.
    return static_cast<signed char>(c | 0x20);
}
template <>
int Fold<wchar_t>(wchar_t c) {
    return static_cast<int>(static_cast<uint32_t>(c) | 0x20);
}

int FormatInto(char* buf, size_t size, const char* format, va_list args) {
    int n = vsnprintf(buf, size, format, args);
    // Needs size of at least 1. The return value may exceed size, since vsnprintf reports the
    // length the whole text would have had.
    buf[size - 1] = 0;
    return n;
}

int FormatInto(wchar_t* buf, size_t size, const wchar_t* format, va_list args) {
    int n = vswprintf(buf, size, format, args);
    if (n < 0) buf[size - 1] = 0;  // cut: keep what fitted, terminated
    return n;
}

}  // namespace

template <class T>
TString<T>::TString(DWORD errorCode, DWORD languageId)
    requires std::is_same_v<T, wchar_t>
{
    // Code 0 is answered here without asking the system.
    if (errorCode == 0) {
        Assign(L"N/A", 3, true);
        return;
    }
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system stores a pointer to its own block, hence the cast of the
    // address of text. IGNORE_INSERTS leaves marks such as %1 as they are, because no arguments
    // are passed.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, errorCode, languageId, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    if (n && text)
        Assign(text, n, true);
    else
        Assign(nullptr, 0, true);
    // The block belongs to this function and may be released only after Assign has read it.
    if (text) LocalFree(text);
}

// Reads the buffer as little-endian 16-bit units, byte by byte, so neither the width of wchar_t
// nor alignment matters. An odd last byte is dropped.
template <class T>
TString<T>::TString(const Buffer<wchar_t>& buffer, bool appendNul)
    requires std::is_same_v<T, wchar_t>
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(buffer.GetData());
    uint32_t units = buffer.GetSize() / 2;
    std::wstring text;
    text.reserve(units);
    for (uint32_t i = 0; i < units; ++i) {
        uint32_t unit = bytes[2 * i] | (static_cast<uint32_t>(bytes[2 * i + 1]) << 8);
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units) {
            uint32_t low = bytes[2 * i + 2] | (static_cast<uint32_t>(bytes[2 * i + 3]) << 8);
            if (low >= 0xDC00 && low < 0xE000) {
                // Joins a surrogate pair into one character: D83D DE00 gives 0x10000 + (0x3D <<
                // 10) + 0x200 = 0x1F600. A surrogate without its partner falls through and is kept
                // as a single unit.
                text.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
                ++i;
                continue;
            }
        }
        text.push_back(static_cast<wchar_t>(unit));
    }
    Assign(text.data(), static_cast<uint32_t>(text.size()), appendNul);
}

template <class T>
TString<wchar_t> TString<T>::ToWide() const
    requires std::is_same_v<T, char>
{
    return Utf8ToWideReplacing(GetString(), GetLength());
}

template <class T>
TString<char> TString<T>::ToUtf8() const
    requires std::is_same_v<T, wchar_t>
{
    return WideToUtf8(GetString(), GetLength());
}

// Null compares as an empty text. Units are compared unsigned, so bytes from 0x80 up sort after
// ASCII.
template <class T>
int TString<T>::Compare(const T* s) const {
    const T* a = GetString();
    static const T empty[1] = {0};
    if (!s) s = empty;
    for (;; ++a, ++s) {
        using U = std::make_unsigned_t<T>;
        U ca = static_cast<U>(*a), cb = static_cast<U>(*s);
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
}

template <class T>
int TString<T>::CompareNoCase(const T* s) const {
    // Unlike in Compare, null is not equal to an empty text here: this string always counts as
    // greater.
    if (!s) return 1;
    const T* a = GetString();
    if (!*s) return *a ? 1 : 0;
    if (!*a) return -1;
    for (; *a && *s; ++a, ++s) {
        int fa = Fold<T>(*a), fb = Fold<T>(*s);
        if (fa != fb) return fa < fb ? -1 : 1;
    }
    // One text is a prefix of the other by now, and the shorter sorts first: "abc" against "ab"
    // gives 1.
    if (!*s) return *a ? 1 : 0;
    return -1;
}

template <class T>
int TString<T>::Find(const T* s) const {
    if (!s) return -1;
    const T* base = GetString();
    const T* hit;
    if constexpr (std::is_same_v<T, char>)
        hit = strstr(base, s);
    else
        hit = wcsstr(base, s);
    return hit ? static_cast<int>(hit - base) : -1;
}

template <class T>
int TString<T>::FindNoCase(const T* s) const {
    if (!s) return -1;
    // A text shorter than what is looked for cannot hold it: no copies are
    // made (a reply's absent "Transfer-Encoding" is asked for "chunked").
    size_t wanted = std::char_traits<T>::length(s);
    if (wanted > GetLength()) return -1;
    // ToUpper keeps the length, so the index found in the copies also holds for this text.
    return ToUpper().Find(TString(s).ToUpper().GetString());
}

template <class T>
int TString<T>::FindChar(T ch, int start) const {
    int n = static_cast<int>(GetLength());
    if (start < 0 || start >= n) return -1;
    const T* p = GetString();
    for (int i = start; i < n; ++i)
        if (p[i] == ch) return i;
    return -1;
}

// Finds the nth hit, counted from 1: in "a/b/c" from 0, the second '/' is found by searching from
// 0 (hit at 1), then from 2 (hit at 3). An nth below 1 gives -1.
template <class T>
int TString<T>::FindChar(T ch, int start, int nth) const {
    int pos = start - 1;
    for (int k = 0; k < nth; ++k) {
        pos = FindChar(ch, pos + 1);
        if (pos < 0) return -1;
    }
    return nth > 0 ? pos : -1;
}

template <class T>
int TString<T>::ReverseFind(T ch) const {
    const T* p = GetString();
    for (int i = static_cast<int>(GetLength()) - 1; i >= 0; --i)
        if (p[i] == ch) return i;
    return -1;
}

// True for an empty text, as the loop finds nothing to reject; a sign or a blank makes it false.
template <class T>
bool TString<T>::IsNumber() const {
    for (const T* p = GetString(); *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

template <class T>
int32_t TString<T>::ToLong() const {
    // atol semantics: blanks, a sign, digits up to the first other character.
    const T* p = GetString();
    while (*p == ' ' || (*p >= 9 && *p <= 13)) ++p;
    bool neg = false;
    if (*p == '-' || *p == '+') neg = *p++ == '-';
    // Unsigned, so that too many digits wrap modulo 2^32 instead of overflowing a signed type:
    // "4294967297" gives 1. It also lets "-2147483648" come out exactly.
    uint32_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) v = v * 10 + static_cast<uint32_t>(*p - '0');
    return static_cast<int32_t>(neg ? 0u - v : v);
}

template <class T>
uint32_t TString<T>::ToULong() const {
    if constexpr (std::is_same_v<T, char>)
        return static_cast<uint32_t>(strtoul(GetString(), nullptr, 10));
    else
        return static_cast<uint32_t>(wcstoul(GetString(), nullptr, 10));
}

// A value too large gives the highest uint64_t, where ToLong wraps.
template <class T>
uint64_t TString<T>::ToUInt64() const {
    if constexpr (std::is_same_v<T, char>)
        return strtoull(GetString(), nullptr, 10);
    else
        return wcstoull(GetString(), nullptr, 10);
}

template <class T>
float TString<T>::ToFloat() const {
    // Parsed in the C locale whatever the process's locale is.
    TString<char> narrow;
    if constexpr (std::is_same_v<T, char>)
        narrow = *this;
    else
        narrow = ToUtf8();
    // Created on the first call and kept for the life of the process. Under a locale with a
    // decimal comma, plain strtod would read "1.5" as 1.
    static locale_t c = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    return static_cast<float>(strtod_l(narrow.GetString(), nullptr, c));
}

template <class T>
TString<T> TString<T>::Mid(int start, int count) const {
    int n = static_cast<int>(GetLength());
    if (start < 0) start = 0;
    if (start > n) start = n;
    // A negative count means up to the end, and one that is too long is cut: Mid(4, 10) of
    // "abcdef" gives "ef".
    if (count < 0 || start + count > n) count = n - start;
    return TString(GetString() + start, static_cast<uint32_t>(count));
}

template <class T>
TString<T> TString<T>::TrimLeft() const {
    const T* p = GetString();
    int i = 0;
    while (p[i] == ' ') ++i;
    return Mid(i);
}

template <class T>
TString<T> TString<T>::TrimRight() const {
    const T* p = GetString();
    int n = static_cast<int>(GetLength());
    while (n > 0 && p[n - 1] == ' ') --n;
    return Left(n);
}

// Cuts spaces only; tabs and line breaks stay.
template <class T>
TString<T> TString<T>::Trim() const {
    const T* p = GetString();
    int n = static_cast<int>(GetLength());
    int i = 0;
    while (i < n && p[i] == ' ') ++i;
    while (n > i && p[n - 1] == ' ') --n;
    // Nothing to cut from a text that ends in its NUL: the same characters,
    // shared as any copy is.
    if (!m_chars || (i == 0 && static_cast<uint32_t>(n) + 1 == m_chars->GetCount())) return *this;
    return Mid(i, n - i);
}

template <class T>
int TString<T>::Remove(T ch) {
    int n = static_cast<int>(GetLength());
    if (FindChar(ch, 0) < 0) return 0;
    T* p = GetBuffer();
    int w = 0, removed = 0;
    for (int r = 0; r < n; ++r) {
        if (p[r] == ch)
            ++removed;
        else
            p[w++] = p[r];
    }
    // The kept characters were moved to the front: "a-b-c" without '-' leaves w at 3. The source
    // is this string's own buffer, so Assign must cope with reading from the storage it replaces.
    Assign(p, static_cast<uint32_t>(w), true);
    return removed;
}

template <class T>
int TString<T>::ReplaceChar(T a, T b) {
    if (FindChar(a, 0) < 0) return 0;
    T* p = GetBuffer();
    int count = 0;
    for (; *p; ++p)
        if (*p == a) {
            *p = b;
            ++count;
        }
    return count;
}

template <class T>
int TString<T>::Replace(const T* s, const T* r) {
    // An empty s would match at every position without moving from forward, and the loop would not
    // end.
    if (!s || !*s) return 0;
    size_t slen = kv_detail::Length(s);
    // Put together in a growing string and copied once: each Append of a
    // text copies it whole, which made a text of many hits (an environment
    // value that refers to itself) take quadratic time.
    std::basic_string<T> result;
    int count = 0;
    const T* from = GetString();
    for (;;) {
        const T* hit;
        if constexpr (std::is_same_v<T, char>)
            hit = strstr(from, s);
        else
            hit = wcsstr(from, s);
        if (!hit) break;
        result.append(from, static_cast<size_t>(hit - from));
        if (r) result.append(r);
        // The search goes on behind the hit in the old text, so inserted text is never searched
        // again: "aaa" with "aa" replaced by "a" gives "aa" and a count of 1. A null r deletes the
        // hits.
        from = hit + slen;
        ++count;
    }
    if (count == 0) return 0;
    result.append(from);
    Assign(result.data(), static_cast<uint32_t>(result.size()), true);
    return count;
}

// Changes ASCII letters only; UTF-8 bytes from 0x80 up pass unchanged. The work is done on a fresh
// copy, and the length stays the same.
template <class T>
TString<T> TString<T>::ToUpper() const {
    TString out(GetString(), GetLength());
    for (T* p = out.GetBuffer(); *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<T>(*p - 'a' + 'A');
    return out;
}

template <class T>
TString<T> TString<T>::ToLower() const {
    TString out(GetString(), GetLength());
    for (T* p = out.GetBuffer(); *p; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<T>(*p - 'A' + 'a');
    return out;
}

// Texts are cut to 8191 units plus the NUL. The result is put together in buf before this string
// is replaced, so an argument may point into this string's own text.
template <class T>
void TString<T>::FormatArgs(const T* format, va_list args) {
    T buf[8192];
    buf[0] = 0;
    FormatInto(buf, 8192, format, args);
    *this = TString(buf);
}

template <class T>
void TString<T>::Format(const T* format, ...) {
    va_list args;
    va_start(args, format);
    FormatArgs(format, args);
    va_end(args);
}

template <class T>
TString<T> TString<T>::Formatted(const T* format, ...) {
    TString out;
    va_list args;
    va_start(args, format);
    out.FormatArgs(format, args);
    va_end(args);
    return out;
}

// Strict: the first invalid sequence gives false and leaves out untouched, as it is assigned only
// after the whole input has been decoded.
bool Utf8ToWide(const char* data, size_t length, TString<wchar_t>& out) {
    std::wstring chars;
    chars.reserve(length);
    for (size_t i = 0; i < length;) {
        platform::text::Decoded d = platform::text::DecodeOne(data + i, length - i);
        if (!d.valid) return false;
        chars += static_cast<wchar_t>(d.value);
        i += d.length;
    }
    out.Assign(chars.data(), static_cast<uint32_t>(chars.size()), true);
    return true;
}

// Tries the strict decoder first; only malformed input is decoded again, by FromUtf8, so the
// caller gets no failure to handle.
TString<wchar_t> Utf8ToWideReplacing(const char* data, size_t length) {
    TString<wchar_t> out;
    if (Utf8ToWide(data, length, out)) return out;
    std::wstring chars = platform::text::FromUtf8(std::string(data, length));
    out.Assign(chars.data(), static_cast<uint32_t>(chars.size()), true);
    return out;
}

TString<char> WideToUtf8(const wchar_t* data, size_t length) {
    std::string bytes = platform::text::ToUtf8(data, length);
    TString<char> out;
    out.Assign(bytes.data(), static_cast<uint32_t>(bytes.size()), true);
    return out;
}

// The template bodies are visible only here, so these two instantiations are what other sources
// link against. Members with a requires clause are left out for the type that does not meet it.
template class TString<char>;
template class TString<wchar_t>;
