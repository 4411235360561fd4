// What the server serves never holds a character XML 1.0 forbids: the forms
// a stored control character takes in a reply (a reference, at any depth of
// documents carried in strings, and the raw byte) are replaced by their
// visible forms ("\x1B", as the logs write it), and nothing else is touched.
#include <gtest/gtest.h>

#include <string>

#include "server/net/ServableXml.h"

namespace {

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
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string out = "untouched";
        bool changed = Net::HTTP::MakeServableXml(reinterpret_cast<const unsigned char*>(row.text.data()),
                                                  row.text.size(), &out);
        EXPECT_EQ(changed, !row.served.empty());
        EXPECT_EQ(out, row.served.empty() ? std::string("untouched") : row.served);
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
        bool changed = Net::HTTP::MakeServableXml(reinterpret_cast<const unsigned char*>(row.text.data()),
                                                  row.text.size(), &out, false);
        EXPECT_EQ(changed, !row.served.empty());
        EXPECT_EQ(out, row.served.empty() ? std::string("untouched") : row.served);
    }
}

}  // namespace
