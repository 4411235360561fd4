// What the server serves never holds a character XML 1.0 forbids: the forms
// a stored control character takes in a reply (a reference of any number of
// digits, at any depth of documents carried in strings, and the raw byte),
// a raw surrogate and a byte that is not UTF-8 are replaced by their
// visible forms ("\x1B", "\uD800", "\xA5"), and nothing else is touched.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>

#include "server/net/ServableXml.h"

namespace {

using Net::HTTP::servable_detail::Servable;
using Net::HTTP::servable_detail::Skip;

// The filter as the server runs it; by words (what a processor without SSE2
// runs) and looking at every byte, it must serve the same.
bool Served(const std::string& text, std::string* out, bool nested = true) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::string byWords = "untouched", everyByte = "untouched";
    bool changedByWords = Servable<Skip::kByWords>(bytes, text.size(), &byWords, nested);
    bool changedEveryByte = Servable<Skip::kNone>(bytes, text.size(), &everyByte, nested);
    bool changed = Net::HTTP::MakeServableXml(bytes, text.size(), out, nested);
    EXPECT_EQ(changedByWords, changed) << "by words";
    EXPECT_EQ(byWords, changed ? *out : std::string("untouched")) << "by words";
    EXPECT_EQ(changedEveryByte, changed) << "every byte";
    EXPECT_EQ(everyByte, changed ? *out : std::string("untouched")) << "every byte";
    return changed;
}

TEST(ServableXmlTest, ReplacesEveryFormOfAForbiddenCharacterAndNothingElse) {
    struct Row {
        const char* what;
        std::string text;
        std::string served;  // "" : served as it is
    } rows[] = {
        {"plain text and escapes", "<a>x &lt;b&gt; &amp; &quot;</a>", ""},
        {"allowed references", "&#x9;&#10;&#xD;&#x41;&amp;#x263A;&#xFFFD;&#x10000;", ""},
        {"a reference without its semicolon", "&#x1B &amp;#27", ""},
        {"ESC as a reference", "a&#x1B;]0;T&#x7;b", "a\\x1B]0;T\\x07b"},
        {"decimal and upper-case hexadecimal", "&#27;&#X1B;&#x1b;", "\\x1B&#X1B;\\x1B"},
        {"in a document inside a string", "&lt;Name&gt;a&amp;#x1B;[31m&lt;/Name&gt;", "&lt;Name&gt;a\\x1B[31m&lt;/Name&gt;"},
        {"two documents deep", "&amp;amp;#x01;", "\\x01"},
        {"the raw control bytes", std::string("a\x1B" "b\x01" "c\t\n\r"), "a\\x1Bb\\x01c\t\n\r"},
        {"NUL", std::string("&#0;") + std::string(1, '\0'), "\\x00\\x00"},
        {"other characters XML forbids", "&#xFFFE;&#xD800;&#x110000;&#99999999999;\xEF\xBF\xBE\xEF\xBF\xBF",
         "\\uFFFE\\uD800\\u110000\\u110000\\uFFFE\\uFFFF"},
        {"U+FFFD itself stays", "\xEF\xBF\xBD", ""},
        // Any number of digits: leading zeros name the same character.
        {"a reference of seventeen digits", "a&#x0000000000000001B;b", "a\\x1Bb"},
        {"a decimal reference of thirty digits", "&#000000000000000000000000000027;", "\\x1B"},
        {"many digits two documents deep", "&amp;amp;#x00000000000000000000000000001;", "\\x01"},
        {"many digits past U+10FFFF", "&#x100000000000000000000000000;&#999999999999999999999999;",
         "\\u110000\\u110000"},
        {"an allowed character of many digits stays", "&#x000000000000000000041;&amp;#00000000000000000000233;", ""},
        // What an older store may hold that is no character at all.
        {"a raw lone surrogate", "a\xED\xA0\x80" "b\xED\xBF\xBF", "a\\uD800b\\uDFFF"},
        {"bytes that are not UTF-8", "caf\xE9 \xA5 \xFF\xFE", "caf\\xE9 \\xA5 \\xFF\\xFE"},
        {"over-long forms", "\xC0\x80|\xC1\xBF|\xE0\x80\xBC|\xF0\x80\x80\xBC",
         "\\xC0\\x80|\\xC1\\xBF|\\xE0\\x80\\xBC|\\xF0\\x80\\x80\\xBC"},
        {"past U+10FFFF in UTF-8's form", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"a sequence cut short", "a\xE2\x82" "b\xF0\x9F\x98", "a\\xE2\\x82b\\xF0\\x9F\\x98"},
        {"a continuation byte alone", "\x80<x>\xBF</x>", "\\x80<x>\\xBF</x>"},
        {"every length of UTF-8 stays, C1 controls too", "L\xC3\xA9" "a \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\x85\xEF\xBF\xBD",
         ""},
        // The escaped documents of a listing are full of '&' that starts
        // no reference.
        {"escapes of escapes", "&lt;a&gt;&amp;lt;&amp;amp;&amp;amp;amp;&amp;#&amp;#x;&amp;#1&amp;", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string out = "untouched";
        bool changed = Served(row.text, &out);
        EXPECT_EQ(changed, !row.served.empty());
        EXPECT_EQ(out, row.served.empty() ? std::string("untouched") : row.served);
    }
}

// The scan passes over several bytes at a time: each form is found at
// every place within and across those blocks, in a text long enough to be
// scanned by blocks, and what is around it is kept.
TEST(ServableXmlTest, EachFormIsFoundWhereverItStands) {
    struct Form {
        std::string text, served;
    } forms[] = {
        {"\x1B", "\\x1B"},
        {"&#x1B;", "\\x1B"},
        {"&amp;amp;#27;", "\\x1B"},
        {"\xED\xA0\x80", "\\uD800"},
        {"\xEF\xBF\xBF", "\\uFFFF"},
        {"\xA5", "\\xA5"},
        {"\xF0\x9F\x98", "\\xF0\\x9F\\x98"},
    };
    const std::string filler = "&lt;Name&gt;\xC3\xA9\tx\n&amp;lt;&amp;&#233;&apos;\r";
    for (const Form& form : forms) {
        for (size_t before = 0; before <= 40; ++before) {
            SCOPED_TRACE("\"" + form.served + "\" after " + std::to_string(before) + " bytes");
            std::string head(before, 'x'), tail = filler + filler;
            std::string text = head + form.text + tail;
            std::string out;
            ASSERT_TRUE(Served(text, &out));
            EXPECT_EQ(out, head + form.served + tail);
            // Without the form, the same text is served as it is.
            std::string clean = head + tail + head;
            EXPECT_FALSE(Served(clean, &out));
        }
    }
}

// Texts made at random of the pieces a replacement starts with or is taken
// for, long enough to be passed over by blocks: the scan that passes over
// bytes serves what looking at every byte serves (Served).
TEST(ServableXmlTest, PassingOverBytesMissesNothing) {
    const std::string pieces[] = {"x",      "&",    "&#",      "&a",      "amp;",     "#x1B;", "#27;", ";",
                                  "\x1B",   "\n",   "\t",      "\xC3\xA9", "\xED\xA0\x80", "\xA5", "\xEF\xBF", "\xBE",
                                  "&lt;",   "1",    "\xF0\x9F", "\x98\x80", "abcdefgh"};
    std::mt19937 random(90);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        size_t count = random() % 60;
        for (size_t i = 0; i < count; ++i) text += pieces[random() % std::size(pieces)];
        SCOPED_TRACE("round " + std::to_string(round));
        std::string out;
        Served(text, &out);
        Served(text, &out, false);
    }
}

// A fault's text carries no document: a reference it names for the caller
// to write ("write it as the reference &#x1B;") stays as written; the forms
// that are characters themselves are still replaced.
TEST(ServableXmlTest, AFaultsTextKeepsTheReferenceItNames) {
    struct Row {
        const char* what;
        std::string text;
        std::string served;  // "" : served as it is
    } rows[] = {
        {"a reference named in the text", "write it as the reference &amp;#x1B; (or remove it)", ""},
        {"ESC as a reference", "a&#x1B;b", "a\\x1Bb"},
        {"the raw byte", std::string("a\x1B" "b"), "a\\x1Bb"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string out = "untouched";
        bool changed = Served(row.text, &out, false);
        EXPECT_EQ(changed, !row.served.empty());
        EXPECT_EQ(out, row.served.empty() ? std::string("untouched") : row.served);
    }
}

}  // namespace
