// The checked way into the XML parser: texts that end inside a UTF-8
// sequence or a tag, documents nested too deep or with too many attributes,
// and the walk that measures a text the way the parser reads it.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "Framework/Serializable.h"
#include "Framework/XmlInput.h"
#include "tests/support/TempRoot.h"

namespace {

class Root : public SerializableObject {
    KV_DECLARE_CLASS(Root, SerializableObject)
public:
    TString<wchar_t> name;
    void Save(TiXmlElement* e) override { XmlWriteString(e, "Name", name); }
    bool Load(TiXmlElement* e) override {
        name = XmlReadString(e, "Name", L"");
        return true;
    }
};

std::string Nested(size_t depth) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += "<Root>";
    for (size_t i = 0; i < depth; ++i) text += "</Root>";
    return text;
}

std::string WithAttributes(size_t count) {
    std::string text = "<Root";
    for (size_t i = 0; i < count; ++i) text += " a" + std::to_string(i) + "=\"\"";
    return text + "/>";
}

// The depth and the most attributes of one element of a parsed document,
// counted without recursion.
XmlShape TreeShape(TiXmlDocument& document) {
    XmlShape shape;
    std::vector<std::pair<TiXmlNode*, uint32_t>> stack;
    for (TiXmlNode* n = document.FirstChild(); n; n = n->NextSibling()) stack.push_back({n, 1});
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        TiXmlElement* element = node->ToElement();
        if (!element) continue;
        shape.depth = std::max(shape.depth, depth);
        uint32_t attributes = 0;
        for (TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next()) ++attributes;
        shape.attributes = std::max(shape.attributes, attributes);
        for (TiXmlNode* c = node->FirstChild(); c; c = c->NextSibling()) stack.push_back({c, depth + 1});
    }
    return shape;
}

}  // namespace

// Texts cut inside a UTF-8 sequence, an entity, an attribute, a comment or a
// CDATA section made the parser read past the end of its buffer (Valgrind
// showed it on an 18-byte definition file). Each must fail cleanly through
// every way in; the sanitizer build shows any read past the end.
TEST(XmlInput, TextsCutShortFailCleanlyThroughBuffersAndFiles) {
    const std::vector<std::string> texts = {
        "<Root><Name>ab\xC3",        "<Root><Name>ab\xE2\x82",   "<Root><Name>\xF0",
        "<Root><Name>\xF4\x8F\xBF",  "<Root a=\"\xF0",           "<Root a='x\xE0",
        "<Root><Name>&#x",           "<Root><Name>&#12",         "<Root><!-- \xF0",
        "<Root><![CDATA[\xF0",       "<?xml version=\"\xF0",     "<Root><Name>x</Name\xF0",
        "<Root\xF0",                 "<\xF0",                    "\xEF\xBB",
    };
    TempRoot root;
    for (const std::string& text : texts) {
        SCOPED_TRACE(testing::PrintToString(text));
        Ref<Root> object = new Root();
        EXPECT_FALSE(SerializableObject::LoadFromBuffer(text.data(), static_cast<uint32_t>(text.size()), object));
        EXPECT_FALSE(XmlLastWasRefused());

        std::string path = root / "cut.xml";
        std::ofstream(path, std::ios::binary) << text;
        EXPECT_FALSE(SerializableObject::LoadFromFile(path.c_str(), new Root()));
    }
}

// The text handed in is read up to its length (or its first NUL), never
// past it: here it ends right before a page that cannot be read.
TEST(XmlInput, ReadsNoByteBeyondTheGivenLength) {
    long page = sysconf(_SC_PAGESIZE);
    auto* area = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(area, MAP_FAILED);
    ASSERT_EQ(mprotect(area + page, page, PROT_NONE), 0);
    for (std::string text : {std::string("<Root><Name>x</Name></Root>"), std::string("<Root><Name>\xF0")}) {
        char* at = area + page - text.size();
        memcpy(at, text.data(), text.size());
        TiXmlDocument document;
        EXPECT_EQ(XmlParse(document, at, text.size()), text[text.size() - 1] == '>');
    }
    munmap(area, 2 * page);
}

// About 40,000 nested elements overflowed the stack of `sprocklet -i`, and
// 100,000 attributes took half a minute to parse: both are refused before
// the parser sees them, with the reason, through buffers and files alike.
TEST(XmlInput, DeepNestingAndManyAttributesAreRefusedWithTheReason) {
    XmlLimits limits;
    struct Case {
        std::string text;
        bool accepted;
        std::string reason;
    } cases[] = {
        {Nested(limits.maxDepth), true, ""},
        {Nested(limits.maxDepth + 1), false, "the document nests elements more than 256 deep"},
        {Nested(40000), false, "the document nests elements more than 256 deep"},
        {WithAttributes(limits.maxAttributes), true, ""},
        {WithAttributes(limits.maxAttributes + 1), false, "an element of the document has more than 128 attributes"},
        {WithAttributes(100000), false, "an element of the document has more than 128 attributes"},
    };
    TempRoot root;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40) + "... (" + std::to_string(c.text.size()) + " bytes)");
        Ref<Root> object = new Root();
        EXPECT_EQ(static_cast<bool>(SerializableObject::LoadFromBuffer(
                      c.text.data(), static_cast<uint32_t>(c.text.size()), object)),
                  c.accepted);
        EXPECT_EQ(XmlLastWasRefused(), !c.accepted);
        EXPECT_EQ(std::string(XmlLastError().GetString()), c.reason);

        std::string path = root / "doc.xml";
        std::ofstream(path, std::ios::binary) << c.text;
        EXPECT_EQ(static_cast<bool>(SerializableObject::LoadFromFile(path.c_str(), new Root())), c.accepted);
        EXPECT_EQ(std::string(XmlLastError().GetString()), c.reason);
    }
}

// A short text is not walked when it cannot hold more elements, levels or
// attributes than allowed; at each limit and one past it the verdict stays.
TEST(XmlInput, LimitsHoldForShortTextsAtTheirEdges) {
    struct Case {
        uint32_t depth, elements, attributes;
        const char* text;
        bool accepted;
    } cases[] = {
        {1, 9, 9, "<a/>", true},
        {1, 9, 9, "<a><b/></a>", false},
        {2, 9, 9, "<a><b/></a>", true},
        {9, 1, 9, "<a/>", true},
        {9, 2, 9, "<a><b/><c/></a>", false},
        {9, 9, 2, "<a x='1' y='2'/>", true},
        {9, 9, 2, "<a x='1' y='2' z='3'/>", false},
        {9, 9, 1, "<a x='=' />", true},
        {9, 9, 1, "<a x='1'><b y='2'/></a>", true},
        {9, 9, 1, "<a x='1' y='<'/>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        XmlLimits limits;
        limits.maxDepth = c.depth;
        limits.maxElements = c.elements;
        limits.maxAttributes = c.attributes;
        TiXmlDocument document;
        EXPECT_EQ(XmlParse(document, c.text, strlen(c.text), TIXML_ENCODING_UTF8, limits), c.accepted);
        EXPECT_EQ(XmlLastWasRefused(), !c.accepted);
    }
}

TEST(XmlInput, SizeIsCheckedBeforeReadingAndUpToTheFirstNul) {
    XmlLimits small;
    small.maxBytes = 64;
    std::string fits = "<Root><Name>" + std::string(64 - 26, 'x') + "</Name></Root>";
    ASSERT_EQ(fits.size(), 64u);
    std::string over = fits + " ";
    TiXmlDocument a, b, c;
    EXPECT_TRUE(XmlParse(a, fits.data(), fits.size(), TIXML_ENCODING_UTF8, small));
    EXPECT_FALSE(XmlParse(b, over.data(), over.size(), TIXML_ENCODING_UTF8, small));
    EXPECT_TRUE(XmlLastWasRefused());
    EXPECT_STREQ(XmlLastError().GetString(), "the document is larger than 64 bytes");
    // A stored text that ends in NUL bytes is the text before them, as the
    // parser reads it.
    std::string padded = fits + std::string(100, '\0');
    EXPECT_TRUE(XmlParse(c, padded.data(), padded.size(), TIXML_ENCODING_UTF8, small));

    TempRoot root;
    std::string path = root / "big.xml";
    std::ofstream(path, std::ios::binary) << over;
    TiXmlDocument d;
    EXPECT_FALSE(XmlParseFile(d, path.c_str(), small));
    EXPECT_STREQ(XmlLastError().GetString(), "the document is larger than 64 bytes");
}

// A file is read as the parser's own LoadFile read it: CR LF and CR become
// LF, and the encoding comes from a byte order mark or the declaration.
TEST(XmlInput, FilesReadAsTheParsersOwnLoadFileReadsThem) {
    const std::vector<std::string> texts = {
        "<?xml version=\"1.0\"?>\r\n<Root>\r\n<Name>a\r\nb\rc\n\r</Name></Root>\r\n",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Root><Name>caf\xE9 \xC3\xA9</Name></Root>",
        "\xEF\xBB\xBF<Root><Name>\xC3\xA9&#233;</Name></Root>",
        "<Root a='1'\r\n b='2'/>",
    };
    XmlKeepWhiteSpace();
    TempRoot root;
    std::string path = root / "doc.xml";
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        TiXmlDocument ours, theirs;
        ASSERT_TRUE(XmlParseFile(ours, path.c_str()));
        ASSERT_TRUE(theirs.LoadFile(path.c_str(), TIXML_DEFAULT_ENCODING));
        TiXmlPrinter a, b;
        ours.Accept(&a);
        theirs.Accept(&b);
        EXPECT_EQ(std::string(a.CStr()), std::string(b.CStr()));
    }
    TiXmlDocument missing;
    EXPECT_FALSE(XmlParseFile(missing, (root / "missing.xml").c_str()));
    EXPECT_STREQ(XmlLastError().GetString(), "the file cannot be opened");
}

// The walk must never count fewer levels or attributes than the parser
// builds, also where a simple count of "<" and "/>" goes wrong.
TEST(XmlInput, TheWalkMeasuresWhatTheParserBuilds) {
    const std::vector<std::string> texts = {
        "<a><b><c/></b></a>",
        "<a x=\"/>\"><b y='</b>'><c/></b></a>",
        "<a><![CDATA[</a><b>]]><b><c></c></b></a>",
        "<a><!-- <b><c> --><b/></a>",
        "<a>\xE0<b><c></c></a>",                   // the lead byte takes "<b" into the text
        "<a>&#60;b><b>&lt;c><c/></b></a>",
        "<?xml version='1.0'?><!DOCTYPE a><a><?pi <b> ?><b><c/></b></a>",
        "<a><b></a></b>",
        "<a b=c d=e><f g=h/></a>",
        "<a a=\"1\" a=\"2\"><b/></a>",
        "<a><b>text<c>more</c>tail</b><d/></a><e><f/></e>",
        "  <a >< b ></ b></a>",
        "<a><b/><b/><b><c x='1' y='2' z='3'/></b></a>",
        "<_a><_b/></_a>",
        "<a>\xEF\xBB\xBF<b/></a>",
        "<r></r ><e E=\x01 ",                      // an end tag may hold white space
        "<a><b></b\n ><c x='1'/></a  >",
        "<a><b><i>7</i\f></b><c/></a>",           // any white space the parser skips
    };
    XmlKeepWhiteSpace();
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        std::string copy = text + std::string(kXmlPadding, '\0');
        XmlShape walked = XmlMeasure(copy.c_str(), TIXML_ENCODING_UTF8, XmlLimits());
        TiXmlDocument document;
        document.Parse(copy.c_str(), nullptr, TIXML_ENCODING_UTF8);
        XmlShape built = TreeShape(document);
        EXPECT_GE(walked.depth, built.depth);
        EXPECT_GE(walked.attributes, built.attributes);
        // Exact for these: the walk counts one extra only for a refused duplicate.
        if (!document.Error()) {
            EXPECT_EQ(walked.depth, built.depth);
        }
    }
}
