// The one UTF-8 codec as its three users see it: the platform's replacing
// decoder (a broken sequence becomes one U+FFFD), the framework strings'
// strict decoder (anything broken gives no text), and the encoder both use.
#include <gtest/gtest.h>

#include "Framework/String.h"
#include "platform/textconv.h"

TEST(Utf8Codec, DecodingRulesAsEachUserSeesThem) {
    struct Row {
        const char* name;
        std::string bytes;
        uint32_t firstLength;
        bool firstValid;
        std::wstring replaced;  // what FromUtf8 gives
    } rows[] = {
        {"ascii", "ab", 1, true, L"ab"},
        {"two bytes", "\xc3\xa9", 2, true, L"\u00e9"},
        {"three bytes", "\xe4\xb8\xad", 3, true, L"\u4e2d"},
        {"four bytes", "\xf0\x9f\x98\x80", 4, true, L"\U0001F600"},
        {"no lead byte", "\xff" "a", 1, false, L"\uFFFDa"},
        {"a lone continuation", "\x80" "a", 1, false, L"\uFFFDa"},
        {"cut short", "\xc3", 1, false, L"\uFFFD"},
        {"broken by a plain byte", "\xe4\xb8" "a", 1, false, L"\uFFFD\uFFFDa"},
        {"overlong: one mark for the whole", "\xc0\xaf" "a", 2, false, L"\uFFFDa"},
        {"surrogate", "\xed\xa0\x80", 3, false, L"\uFFFD"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", 4, false, L"\uFFFD"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        platform::text::Decoded first = platform::text::DecodeOne(row.bytes.data(), row.bytes.size());
        EXPECT_EQ(first.length, row.firstLength);
        EXPECT_EQ(first.valid, row.firstValid);
        EXPECT_EQ(platform::text::FromUtf8(row.bytes), row.replaced);
        TString<wchar_t> strict;
        bool valid = row.replaced.find(L'\uFFFD') == std::wstring::npos;
        EXPECT_EQ(Utf8ToWide(row.bytes.data(), row.bytes.size(), strict), valid);
        if (valid) {
            EXPECT_EQ(std::wstring(strict.GetString(), strict.GetLength()), row.replaced);
            // Both encoders give back the bytes.
            EXPECT_EQ(platform::text::ToUtf8(row.replaced), row.bytes);
            TString<char> back = WideToUtf8(row.replaced.data(), row.replaced.size());
            EXPECT_EQ(std::string(back.GetString(), back.GetLength()), row.bytes);
        }
    }
}

// Names of protocols, codings and classes compare with ASCII letters folded
// and nothing else: whatever the process locale (a desktop program runs in
// the user's), a byte past ASCII is compared as it is.
TEST(Utf8Codec, AsciiComparisonsFoldOnlyAsciiLetters) {
    struct Row {
        const char* a;
        const char* b;
        size_t n;  // 0: the whole strings
        int sign;
    } rows[] = {
        {"gzip", "GZIP", 0, 0},          {"x-Gzip", "X-GZIP", 0, 0},       {"EmailAccount", "emailaccount", 0, 0},
        {"a", "b", 0, -1},               {"B", "a", 0, 1},                 {"abc", "ab", 0, 1},
        {"", "", 0, 0},                  {"Basic dXNlcg==", "BASIC ", 6, 0}, {"Bearer x", "BASIC ", 6, 1},
        {"ab", "ab\0cd", 5, 0},          {"\xc3\xa9", "\xc3\x89", 0, 1},   {"[", "{", 0, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.a) + " ~ " + r.b);
        int got = r.n ? platform::text::CompareAsciiNoCase(r.a, r.b, r.n) : platform::text::CompareAsciiNoCase(r.a, r.b);
        EXPECT_EQ(r.sign, (got > 0) - (got < 0));
    }
}
