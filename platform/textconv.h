// Conversions between wide text (UTF-32 in memory) and UTF-8 for the platform
// layer's files, databases and sockets, and the case folding that registry
// and account names use. Pure functions; any thread.
#pragma once

#include <string>

namespace platform::text {

// A value that is not a Unicode scalar value becomes U+FFFD.
std::string ToUtf8(const wchar_t* s, size_t length);
inline std::string ToUtf8(const wchar_t* s) { return s ? ToUtf8(s, std::char_traits<wchar_t>::length(s)) : std::string(); }
inline std::string ToUtf8(const std::wstring& s) { return ToUtf8(s.data(), s.size()); }
// Invalid UTF-8 sequences become U+FFFD.
std::wstring FromUtf8(const std::string& s);

// Upper-cased copy for comparisons without regard to case (Unicode letters,
// independent of the process locale).
std::wstring Fold(const std::wstring& s);
bool EqualNoCase(const std::wstring& a, const std::wstring& b);

}  // namespace platform::text
