// The one UTF-8 codec of the tree: conversions between wide text (UTF-32 in
// memory) and UTF-8 for the platform layer's files, databases and sockets and
// for the framework's strings and log, and the case folding that registry
// and account names use. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::text {

// One step of decoding UTF-8: the scalar value the bytes at the start hold
// and how many bytes that took. A byte that cannot begin a sequence, or a
// sequence cut short or broken by a byte that cannot continue it, is not
// valid with a length of 1; a complete sequence that is overlong, a surrogate
// or past U+10FFFF is not valid with its whole length.
struct Decoded {
    uint32_t value = 0;
    size_t length = 0;
    bool valid = false;
};
// length must be at least 1.
Decoded DecodeOne(const char* s, size_t length);

// Appends the UTF-8 form of one value; a value that is not a Unicode scalar
// value is written as U+FFFD.
void AppendUtf8(std::string& out, uint32_t value);

// A value that is not a Unicode scalar value becomes U+FFFD.
std::string ToUtf8(const wchar_t* s, size_t length);
inline std::string ToUtf8(const wchar_t* s) { return s ? ToUtf8(s, std::char_traits<wchar_t>::length(s)) : std::string(); }
inline std::string ToUtf8(const std::wstring& s) { return ToUtf8(s.data(), s.size()); }
// Invalid UTF-8 sequences become U+FFFD.
std::wstring FromUtf8(const std::string& s);

// Bytes in a named character encoding (iconv's names: "ISO-8859-1",
// "US-ASCII", "UTF-16LE", "windows-1252", ...) converted to UTF-8. The
// name is used only when it is made of letters, digits, '.', '_' and '-',
// so no conversion option (such as "//IGNORE") can ride on it.
struct Converted {
    enum Outcome {
        kDone,             // every byte converted
        kUnknownEncoding,  // the system has no conversion from that name
        kBadByte,          // the byte at stoppedAt is not in the encoding
        kCutShort,         // the bytes end inside a character that starts at stoppedAt
    };
    Outcome outcome = kDone;
    size_t stoppedAt = 0;  // kBadByte, kCutShort: where; utf8 then holds what came before
    std::string utf8;
};
Converted ConvertToUtf8(const char* encoding, const char* data, size_t length);

// Upper-cased copy for comparisons without regard to case (Unicode letters,
// independent of the process locale).
std::wstring Fold(const std::wstring& s);
bool EqualNoCase(const std::wstring& a, const std::wstring& b);

// Byte strings compared with ASCII letters folded (names of protocols, codings
// and classes; whatever the process locale): below, equal to or above zero
// as a's first differing byte is; the second form looks at n bytes at most.
int CompareAsciiNoCase(const char* a, const char* b);
int CompareAsciiNoCase(const char* a, const char* b, size_t n);

}  // namespace platform::text
