// Shared strings, buffers and their conversions.
#include <gtest/gtest.h>

#include "Framework/String.h"
#include "platform/errors.h"

namespace {

// Insert takes the data, the position and the element count. Putting "bc" at 1 moves the "d" up,
// giving "abcd", and the capacity grows to exactly the 4 needed.
TEST(Buffer, InsertKeepsExactSizeAndOrder) {
    Buffer<char> b;
    EXPECT_EQ(b.GetCapacity(), 0u);
    EXPECT_EQ(b.GetData(), nullptr);
    b.Insert("ad", 0, 2);
    b.Insert("bc", 1, 2);
    EXPECT_EQ(b.GetSize(), 4u);
    EXPECT_EQ(b.GetCapacity(), 4u);
    EXPECT_EQ(std::string(b.GetData(), 4), "abcd");
    b.Insert("x", 0, 0);  // nothing
    EXPECT_EQ(b.GetSize(), 4u);

    Buffer<wchar_t> w(L"wide", 4);
    // GetSize counts bytes and GetCount counts elements: with a four-byte wchar_t that is 16
    // against 4.
    EXPECT_EQ(w.GetSize(), 4 * sizeof(wchar_t));
    EXPECT_EQ(w.GetCount(), 4u);
}

// Shrink takes the number of elements to drop from the end, not the new size. 40 - 8 = 32 leaves 8
// spare and keeps the block; 32 - 1 = 31 would leave 9 spare, so the block is cut to 31.
TEST(Buffer, ShrinkRuleKeepsSmallSlackAndFreesWhenEmpty) {
    Buffer<unsigned char> b;
    unsigned char bytes[40] = {};
    b.Insert(bytes, 0, 40);
    b.Shrink(8);  // 8 spare bytes: the block stays
    EXPECT_EQ(b.GetSize(), 32u);
    EXPECT_EQ(b.GetCapacity(), 40u);
    b.Shrink(1);  // 9 spare: cut to the size
    EXPECT_EQ(b.GetCapacity(), 31u);
    b.Remove(0, 31);
    EXPECT_EQ(b.GetSize(), 0u);
    EXPECT_EQ(b.GetCapacity(), 0u);
    EXPECT_EQ(b.GetData(), nullptr);
}

TEST(TString, EmptyTextIsANulNotANullPointer) {
    TString<char> a;
    // A null pointer is accepted as empty text, both here and in the comparison below.
    TString<wchar_t> w(static_cast<const wchar_t*>(nullptr));
    EXPECT_EQ(a.GetLength(), 0u);
    EXPECT_TRUE(a.IsEmpty());
    ASSERT_NE(a.GetString(), nullptr);
    EXPECT_EQ(a.GetString()[0], 0);
    ASSERT_NE(w.GetString(), nullptr);
    EXPECT_TRUE(w == static_cast<const wchar_t*>(nullptr));
    EXPECT_TRUE(w == L"");

    // Every way of making it empty holds no buffer (an empty text costs no
    // heap), reads as "", and a write to one of its copies gets a buffer of
    // its own and leaves the others empty.
    const char bytes[] = "xyz";
    for (TString<char> empty : {TString<char>(), TString<char>(""), TString<char>(bytes, 0),
                                TString<char>(Buffer<char>(), false), TString<char>("abc").Mid(1, 0),
                                TString<char>("  ").Trim()}) {
        EXPECT_FALSE(empty.GetCharacters());
        EXPECT_STREQ(empty.GetString(), "");
        // Positions outside the text, even negative ones, read as 0.
        EXPECT_EQ(empty.GetAt(0), 0);
        EXPECT_EQ(empty.GetAt(-1), 0);
        TString<char> copy = empty, written = empty, appended = empty;
        // The write happens through the pointer GetBuffer returns, so GetBuffer itself must supply
        // private storage first, even for an empty text.
        written.GetBuffer()[0] = 0;
        EXPECT_TRUE(written.GetCharacters());
        appended += "q";
        EXPECT_STREQ(appended.GetString(), "q");
        EXPECT_STREQ(copy.GetString(), "");
        EXPECT_STREQ(empty.GetString(), "");
        EXPECT_TRUE(empty.Trim().IsEmpty());
    }
}

// Copying shares the buffer, so equal pointers are expected until a write. Both += and GetBuffer
// must first give the changed string its own buffer, or the edit would show up in a as well.
TEST(TString, CopiesShareUntilOneChanges) {
    TString<wchar_t> a(L"abc");
    TString<wchar_t> b(a);
    EXPECT_EQ(a.GetString(), b.GetString());  // one buffer
    b += L"def";
    EXPECT_TRUE(a == L"abc");
    EXPECT_TRUE(b == L"abcdef");
    TString<wchar_t> c = a;
    c.GetBuffer()[0] = L'X';
    EXPECT_TRUE(a == L"abc");
    EXPECT_TRUE(c == L"Xbc");
    c.Append(L'\0');  // appending the NUL appends nothing
    EXPECT_EQ(c.GetLength(), 3u);
}

TEST(TString, RemoveThenAppendKeepsTerminator) {
    TString<wchar_t> s(L"a-b-c");
    // Remove returns how many characters it took out. The text shrinks from 5 to 3, so the append
    // must start at the new end, and the NUL must land at index 5.
    EXPECT_EQ(s.Remove(L'-'), 2);
    EXPECT_TRUE(s == L"abc");
    s += L"de";
    EXPECT_TRUE(s == L"abcde");
    EXPECT_EQ(s.GetString()[5], 0);
    EXPECT_EQ(s.Remove(L'z'), 0);
}

TEST(TString, SubstringsAndTrimming) {
    TString<char> s("abcdef");
    // The arguments are start and count; a count of -1 means up to the end.
    EXPECT_TRUE(s.Mid(2, -1) == "cdef");
    EXPECT_TRUE(s.Mid(2, 2) == "cd");
    EXPECT_TRUE(s.Left(0).IsEmpty());
    TString<char> t("  a b ");
    EXPECT_TRUE(t.TrimLeft() == "a b ");
    EXPECT_TRUE(t.Trim() == "a b");
    EXPECT_TRUE(TString<char>("\ta\t").Trim() == "\ta\t");  // only blanks are trimmed
    EXPECT_EQ(s.FindChar('c', 0), 2);
    // A start past the end finds nothing instead of reading beyond the text.
    EXPECT_EQ(s.FindChar('c', 10), -1);
    EXPECT_EQ(s.FindChar('a', 1), -1);
    TString<wchar_t> w(L"a/b/c");
    // The third argument picks the occurrence, counted from 1: the slashes are at 1 and 3, so the
    // second is at 3 and a third does not exist.
    EXPECT_EQ(w.FindChar(L'/', 0, 2), 3);
    EXPECT_EQ(w.FindChar(L'/', 0, 3), -1);
    EXPECT_EQ(w.ReverseFind(L'/'), 3);
    EXPECT_EQ(TString<wchar_t>().ReverseFind(L'/'), -1);
    EXPECT_EQ(TString<char>("Hello World").FindNoCase("WORLD"), 6);
    // Texts shorter than, as long as and longer than what is looked for.
    EXPECT_EQ(TString<char>().FindNoCase("chunked"), -1);
    EXPECT_EQ(TString<char>("chunk").FindNoCase("CHUNKED"), -1);
    EXPECT_EQ(TString<char>("Chunked").FindNoCase("chunked"), 0);
    EXPECT_EQ(TString<char>("gzip, CHUNKED").FindNoCase("chunked"), 6);
    // An empty search text is found at 0, even in an empty string.
    EXPECT_EQ(TString<char>().FindNoCase(""), 0);
    EXPECT_EQ(TString<char>("ab").FindNoCase(""), 0);
    EXPECT_EQ(TString<wchar_t>(L"x").FindNoCase(L"XY"), -1);
    EXPECT_EQ(TString<wchar_t>(L"aXy").FindNoCase(L"xY"), 1);
    EXPECT_EQ(s.Find("cd"), 2);
    EXPECT_EQ(s.Find("x"), -1);
}

// Results are exactly -1, 0 or 1. When one text is a prefix of the other, the shorter sorts first,
// as "true" before "true ". Each row runs narrow and wide, so both versions must agree.
TEST(TString, Comparisons) {
    struct Row {
        const char* own;
        const char* other;
        int compareNoCase;
    } rows[] = {
        {"true", "TRUE", 0}, {"true", "true ", -1}, {"", "", 0}, {"a", "", 1},
        {"", "a", -1},       {"abc", "ABD", -1},    {"b", "A", 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.own) + " vs " + r.other);
        EXPECT_EQ(TString<char>(r.own).CompareNoCase(r.other), r.compareNoCase);
        EXPECT_EQ(TString<wchar_t>(TString<char>(r.own).ToWide()).CompareNoCase(TString<char>(r.other).ToWide().GetString()),
                  r.compareNoCase);
    }
    EXPECT_EQ(TString<char>("a").CompareNoCase(nullptr), 1);
    EXPECT_EQ(TString<char>("B").Compare("a"), -1);  // ordinal: 'B' sorts before 'a'
    // 0xC3 is 195 unsigned and sorts after 'z' (122); as a signed char it would be -61 and sort
    // before it.
    EXPECT_EQ(TString<char>("\xc3\xa9").Compare("z"), 1);  // bytes compare unsigned
}

// Parsing skips leading blanks, takes a sign and stops at the first other character, so "12abc"
// gives 12 and "abc" gives 0. "0123" is read as decimal, not octal. IsNumber is stricter: a sign
// or a blank makes it false, yet empty text passes.
TEST(TString, NumbersParseLikeTheCRuntime) {
    struct Row {
        const char* text;
        int32_t asLong;
        bool isNumber;
    } rows[] = {
        {"12abc", 12, false}, {"abc", 0, false}, {"  -42", -42, false}, {"+7", 7, false},
        {"", 0, true},        {"0123", 123, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(TString<char>(r.text).ToLong(), r.asLong);
        EXPECT_EQ(TString<char>(r.text).ToWide().ToLong(), r.asLong);
        EXPECT_EQ(TString<char>(r.text).IsNumber(), r.isNumber);
    }
    // The largest unsigned 32-bit and 64-bit values; going through a signed type of the same width
    // would not hold them.
    EXPECT_EQ(TString<wchar_t>(L"4294967295").ToULong(), 4294967295u);
    EXPECT_EQ(TString<wchar_t>(L"18446744073709551615").ToUInt64(), 18446744073709551615ull);
    EXPECT_FLOAT_EQ(TString<wchar_t>(L"2.5x").ToFloat(), 2.5f);
}

TEST(TString, ReplaceSplitJoinUpper) {
    TString<char> a("aaa");
    // Matches are taken from the left and do not overlap: the first "aa" becomes "b", the
    // remaining "a" stays, and the count is 1.
    EXPECT_EQ(a.Replace("aa", "b"), 1);
    EXPECT_TRUE(a == "ba");
    TString<wchar_t> w(L"x.y.z");
    // A null replacement deletes each match.
    EXPECT_EQ(w.Replace(L".", nullptr), 2);
    EXPECT_TRUE(w == L"xyz");
    EXPECT_EQ(w.Replace(L"q", L"r"), 0);
    EXPECT_EQ(TString<char>("a.b").ReplaceChar('.', '/'), 1);

    // Empty text splits into no parts at all; otherwise there is one part more than there are
    // separators, and empty parts are kept, so "a,,b" gives three.
    struct Row {
        const wchar_t* text;
        std::vector<std::wstring> parts;
    } rows[] = {
        {L"", {}}, {L",a", {L"", L"a"}}, {L"a,", {L"a", L""}}, {L"a", {L"a"}}, {L"a,,b", {L"a", L"", L"b"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "split '" << TString<wchar_t>(r.text).ToUtf8().GetString() << "'");
        TStrings<wchar_t> parts = TString<wchar_t>(r.text).Split(L',');
        ASSERT_EQ(parts.GetCount(), r.parts.size());
        for (uint32_t i = 0; i < parts.GetCount(); ++i) EXPECT_EQ(std::wstring(parts[i].GetString()), r.parts[i]);
    }
    TStrings<wchar_t> items;
    items.Add(L"");
    items.Add(L"a");
    items.Add(L"b");
    // The empty first item leaves no leading separator, so Join does not undo Split: ",a" would
    // not come back.
    EXPECT_TRUE(items.Join(L',') == L"a,b");
    // Only ASCII letters change; the accented letter stays as it is.
    EXPECT_TRUE(TString<wchar_t>(L"abc-Z\u00e9").ToUpper() == L"ABC-Z\u00e9");
}

// Unlike TString, a list copy does not separate on a write: an Add through b is seen by a. Clear
// detaches only the list it is called on.
TEST(TStrings, CopiesShareTheListUntilCleared) {
    TStrings<wchar_t> a(L"first");
    TStrings<wchar_t> b(a);
    b.Add(L"second");
    EXPECT_EQ(a.GetCount(), 2u);
    b.Clear();
    EXPECT_EQ(b.GetCount(), 0u);
    EXPECT_EQ(a.GetCount(), 2u);
}

TEST(TString, Utf8Conversions) {
    TString<wchar_t> cjk(L"\u4e2d\u6587");
    TString<char> utf8 = cjk.ToUtf8();
    // Each of these two characters takes three bytes in UTF-8; the one beyond U+FFFF below takes
    // four.
    EXPECT_EQ(utf8.GetLength(), 6u);
    EXPECT_TRUE(utf8.ToWide() == cjk.GetString());
    TString<wchar_t> astral(L"\U0001F600");
    EXPECT_EQ(astral.ToUtf8().GetLength(), 4u);
    EXPECT_TRUE(astral.ToUtf8().ToWide() == astral.GetString());

    // Bytes that are not UTF-8 become U+FFFD and the rest of the text stays
    // (one bad byte used to empty the whole text); Utf8ToWide refuses them.
    struct {
        // One replacement stands for a whole malformed sequence: the overlong pair c0 af, the
        // encoded surrogate ed a0 80 and the value above U+10FFFF each give a single U+FFFD. Two
        // lead bytes in a row give two, and the valid character after a broken sequence is not
        // swallowed.
        const char* bytes;
        const wchar_t* wide;
    } invalid[] = {{"\xff", L"\xFFFD"},
                   {"a\xc3", L"a\xFFFD"},
                   {"caf\xe9 au lait", L"caf\xFFFD au lait"},
                   {"\xc0\xafx", L"\xFFFDx"},
                   {"\xed\xa0\x80", L"\xFFFD"},
                   {"-c 'a \xe9\xe9 b'", L"-c 'a \xFFFD\xFFFD b'"},
                   {"\xf4\x90\x80\x80", L"\xFFFD"}};
    for (const auto& row : invalid) {
        SCOPED_TRACE(testing::PrintToString(std::string(row.bytes)));
        EXPECT_EQ(std::wstring(TString<char>(row.bytes).ToWide().GetString()), row.wide);
        EXPECT_EQ(std::wstring(FromUtf8(row.bytes).GetString()), row.wide);
        // Filled beforehand so that a refused conversion that still touched its output would be
        // noticed.
        TString<wchar_t> strict(L"unchanged");
        EXPECT_FALSE(Utf8ToWide(row.bytes, strlen(row.bytes), strict));
        EXPECT_TRUE(strict == L"unchanged");
    }
    // A wide value that is not a character becomes U+FFFD.
    wchar_t bad[] = {L'a', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000), 0};
    // The lone surrogate and the value above U+10FFFF each become ef bf bd, which is U+FFFD in
    // UTF-8.
    EXPECT_TRUE(TString<wchar_t>(bad).ToUtf8() == "a\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(TString, FormattingIsBoundedAndTruncates) {
    TString<wchar_t> w;
    w.Format(L"%ls=%d", L"x", 5);
    EXPECT_TRUE(w == L"x=5");
    std::wstring longText(20000, L'w');
    w.Format(L"%ls", longText.c_str());
    // Longer output is cut to 8191 characters, not refused. In the narrow case below the cut also
    // loses the final "!".
    EXPECT_EQ(w.GetLength(), 8191u);
    std::string longNarrow(20000, 'n');
    TString<char> n;
    n.Format("%s!", longNarrow.c_str());
    EXPECT_EQ(n.GetLength(), 8191u);
}

TEST(TString, WindowsErrorText) {
    // Code 0 gives "N/A" instead of a system message. Real messages keep their trailing line
    // break, and a code without a message gives empty text.
    EXPECT_TRUE(TString<wchar_t>(static_cast<DWORD>(0), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT)) == L"N/A");
    TString<wchar_t> denied(static_cast<DWORD>(5), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT));
    EXPECT_TRUE(denied == L"Access is denied.\r\n");
    EXPECT_TRUE(TString<wchar_t>(static_cast<DWORD>(0x7fff0001), 0).IsEmpty());
}

}  // namespace
