// A document from outside read as an XML parser that conforms reads it:
// every well-formedness fault refused at its line and column with how to
// mend it, declared encodings converted (or refused by name), and what
// passes meaning to TinyXML exactly what the text as written means.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Framework/Serializable.h"
#include "Framework/XmlInput.h"
#include "Framework/XmlWellFormed.h"

namespace {

// Every text of the root element and its descendants as TinyXML gives them
// (entities replaced), and the root's attribute "v" after a '|'.
std::string Meaning(const std::string& utf8) {
    TiXmlDocument document;
    if (!XmlParse(document, utf8.data(), utf8.size())) return "<TinyXML: " + std::string(XmlLastError().GetString()) + ">";
    TiXmlElement* root = document.RootElement();
    std::string out;
    std::vector<TiXmlNode*> stack{root};
    while (!stack.empty()) {
        TiXmlNode* node = stack.back();
        stack.pop_back();
        if (node->ToText()) out += node->Value();
        for (TiXmlNode* child = node->LastChild(); child; child = child->PreviousSibling()) stack.push_back(child);
    }
    if (const char* v = root->Attribute("v")) out += std::string("|") + v;
    return out;
}

const char kMalformed[] = "not well-formed XML: ";

// The text in UTF-16 after its byte order mark.
std::string Utf16(const std::u16string& text, bool bigEndian) {
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t c : text) {
        char high = static_cast<char>(c >> 8), low = static_cast<char>(c & 0xFF);
        bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

// count attributes " a0=\"0\" a1=\"1\" ...", all different.
std::string ManyAttributes(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    return out;
}

}  // namespace

// Each fault TinyXML took (a bare '&' it dropped, an unknown entity it kept,
// a byte that later emptied the whole text, ...) and each other fault of
// well-formedness: refused at the first character that is wrong.
TEST(XmlWellFormed, EachFaultIsRefusedAtItsPlaceWithTheMend) {
    const std::string utf8Mend =
        " (the document declares no encoding); declare the file's encoding (such as <?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>) or save the file as "
        "UTF-8";
    struct Row {
        std::string what, text;
        int line, column;
        std::string fault;
    } rows[] = {
        {"a bare & in text", "<a>-c 'x && y'</a>", 1, 10, "a bare & in text; write &amp; for &"},
        {"a bare & in an attribute", "<a\n b=\"x & y\"/>", 2, 7, "a bare & in the value of attribute b; write &amp; for &"},
        {"a < in an attribute", "<a b=\"x<y\"/>", 1, 8,
         "a < in the value of attribute b (or its closing quote is missing); write &lt; for <"},
        {"a < that starts no tag", "<a>1 < 2</a>", 1, 6, "a < that starts no tag; write &lt; for <"},
        {"an unknown entity", "<a>&nbsp;</a>", 1, 4,
         "&nbsp; is not an entity XML knows (only &amp; &lt; &gt; &quot; &apos; and numbered ones such as &#233; "
         "are); write &amp; for &"},
        {"a reference to no character", "<a>x&#1;</a>", 1, 5, "&#1; names no character XML allows"},
        {"a reference past Unicode", "<a>&#x110000;</a>", 1, 4, "&#x110000; names no character XML allows"},
        {"a reference without digits", "<a>&#xZ;</a>", 1, 4,
         "&# in text is not a character reference such as &#233; or &#xE9;; write &amp; for &"},
        {"an end tag that does not match", "<a>\n</b>", 2, 1, "</b> does not end <a> (opened at line 1)"},
        {"the text ends inside", "<a>\n<b>", 2, 4, "the document ends before </b> (<b> opened at line 2)"},
        {"an attribute twice", "<a x=\"1\" x=\"2\"/>", 1, 10, "attribute x appears twice in <a>"},
        // Past a few attributes they are looked up in a table: the same
        // answer there, and each tag starts afresh.
        {"an attribute twice among many", "<a" + ManyAttributes(40) + " a3=\"x\"/>", 1, 344,
         "attribute a3 appears twice in <a>"},
        {"an attribute twice after a tag of many", "<a" + ManyAttributes(40) + "><b a39=\"1\" a39=\"2\"/></a>", 1, 355,
         "attribute a39 appears twice in <b>"},
        {"an attribute twice in a second tag of many", "<a" + ManyAttributes(40) + "><b" + ManyAttributes(20) + " a5=\"x\"/></a>",
         1, 507, "attribute a5 appears twice in <b>"},
        {"an attribute twice among the most a tag may have", "<a" + ManyAttributes(127) + " a126=\"x\"/>", 1, 1181,
         "attribute a126 appears twice in <a>"},
        {"a value without quotes", "<a x=1/>", 1, 6, "the value of attribute x is not in quotes; write x=\"...\""},
        {"an attribute without a value", "<a x/>", 1, 5, "attribute x of <a> has no value; write x=\"...\""},
        {"attributes without a blank", "<a x=\"1\"y=\"2\"/>", 1, 9, "a blank is missing before attribute y"},
        {"two roots", "<a/>\n<b/>", 2, 1,
         "a second root element after the end of the root element <a> (line 1): a document has one root element"},
        {"text after the root", "<a/>x", 1, 5,
         "text after the end of the root element <a> (line 1): a document has one root element"},
        {"text before the root", "x<a/>", 1, 1, "text before the root element"},
        {"a blank line before the declaration", "\n<?xml version=\"1.0\"?><a/>", 2, 1,
         "the declaration <?xml ...?> may only stand at the very start of the document (not even a blank line "
         "before it)"},
        {"a declaration without a version", "<?xml encoding=\"UTF-8\"?><a/>", 1, 7,
         "the declaration names no version; write <?xml version=\"1.0\"?>"},
        {"version 2.0", "<?xml version=\"2.0\"?><a/>", 1, 20, "version \"2.0\" is not an XML version; write version=\"1.0\""},
        {"two dashes in a comment", "<a><!-- a -- b --></a>", 1, 11,
         "two dashes (--) inside a comment: a comment may not hold them"},
        {"a comment not closed", "<a><!-- x", 1, 4, "the comment is not closed with -->"},
        {"a CDATA section not closed", "<a><![CDATA[x", 1, 4, "the CDATA section is not closed with ]]>"},
        {"]]> in text", "<a>]]></a>", 1, 4, "]]> in text; write ]]&gt;"},
        {"a lone CR ends a line", "<a>\r</b>", 2, 1, "</b> does not end <a> (opened at line 1)"},
        {"no root", " \n ", 2, 2, "the document has no root element"},
        {"a [ in a public identifier", "<!DOCTYPE a PUBLIC \"-//X//[//EN\" \"a.dtd\"><a/>", 1, 27,
         "'[' cannot stand in the public identifier of the <!DOCTYPE> (only letters, digits, blanks and "
         "-'()+,./:=?;!*#@$_% can)"},
        {"a tab in a public identifier", "<!DOCTYPE a PUBLIC '-//X//\tA' 'a.dtd'>\n<a/>", 1, 27,
         "'\t' cannot stand in the public identifier of the <!DOCTYPE> (only letters, digits, blanks and "
         "-'()+,./:=?;!*#@$_% can)"},
        {"a long name is cut in the message", "<a>\n</" + std::string(100000, 'b') + ">", 2, 1,
         "</" + std::string(40, 'b') + "...> does not end <a> (opened at line 1)"},
        {"a long version is cut in the message", "<?xml version=\"" + std::string(100000, '9') + "\"?><a/>", 1,
         100017, "version \"" + std::string(40, '9') + "...\" is not an XML version; write version=\"1.0\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string utf8 = "unchanged";
        XmlFault fault;
        EXPECT_FALSE(XmlReadDocument(row.text.data(), row.text.size(), XmlTextSource::kBytes, utf8, fault));
        EXPECT_EQ(fault.text, kMalformed + row.fault);
        EXPECT_EQ(fault.line, row.line);
        EXPECT_EQ(fault.column, row.column);
        EXPECT_FALSE(fault.refusedByLimits);
    }

    // Faults of the characters and encodings, and what is refused though it
    // is well-formed: a document type whose entities would not be replaced.
    struct Other {
        std::string what, text;
        XmlTextSource source;
        int line, column;
        std::string fault;
    } others[] = {
        {"a Latin-1 byte without a declaration", "<a>\n  caf\xE9</a>", XmlTextSource::kBytes, 2, 6,
         "byte 0xE9 is not UTF-8" + utf8Mend},
        {"a cut UTF-8 sequence", "<a>\xC3</a>", XmlTextSource::kBytes, 1, 4, "byte 0xC3 is not UTF-8" + utf8Mend},
        {"a byte that is not UTF-8 in characters", "<a>\xE9</a>", XmlTextSource::kCharacters, 1, 4,
         "byte 0xE9 is not UTF-8"},
        {"a control character", "<a>\x01</a>", XmlTextSource::kBytes, 1, 4,
         "the character U+0001 is not allowed in XML (not even as a reference); remove it"},
        {"an encoding the system does not read", "<?xml version=\"1.0\" encoding=\"KOI9-X\"?><a/>",
         XmlTextSource::kBytes, 1, 31,
         "the declared encoding \"KOI9-X\" is not one this system reads; save the file as UTF-8 and declare "
         "encoding=\"UTF-8\" (or no encoding)"},
        {"the same, in characters", "<?xml version=\"1.0\" encoding=\"KOI9-X\"?><a/>", XmlTextSource::kCharacters, 1,
         31,
         "the declared encoding \"KOI9-X\" is not one this system reads; save the file as UTF-8 and declare "
         "encoding=\"UTF-8\" (or no encoding)"},
        {"a conversion option is no encoding", "<?xml version=\"1.0\" encoding=\"UTF-8//IGNORE\"?><a>\xE9</a>",
         XmlTextSource::kBytes, 1, 31,
         "the declared encoding \"UTF-8//IGNORE\" is not one this system reads; save the file as UTF-8 and declare "
         "encoding=\"UTF-8\" (or no encoding)"},
        {"a byte not in US-ASCII", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n<a>caf\xE9</a>", XmlTextSource::kBytes,
         2, 7,
         "byte 0xE9 is not US-ASCII, the encoding the document declares; declare the encoding it is written in, or "
         "save it as UTF-8"},
        {"UTF-16 declared in 8-bit text", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>", XmlTextSource::kBytes, 1,
         31,
         "the declared encoding \"UTF-16\" does not read the declaration itself as written, so it cannot be declared "
         "there; save the file as UTF-8"},
        {"a UTF-8 mark with another encoding", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>",
         XmlTextSource::kBytes, 1, 31,
         "the document begins with the byte order mark of UTF-8 but declares the encoding \"ISO-8859-1\""},
        {"a document type with entities", "<!DOCTYPE a [<!ENTITY x \"y\">]>\n<a>&x;</a>", XmlTextSource::kBytes, 1, 1,
         "a document type with declarations of its own ([...]) is not read here: its entities would not be "
         "replaced; remove the <!DOCTYPE>"},
        {"an empty document", "", XmlTextSource::kBytes, 0, 0, std::string(kMalformed) + "the document is empty"},
        // A name that begins with ':' is XML that TinyXML skips (an element
        // up to its first '>') or fails at (an attribute).
        {"an element whose name begins with ':'", "<r>\n<:x a=\">\"/><P/></r>", XmlTextSource::kBytes, 2, 2,
         "the name :x begins with ':', which is not read here: begin it with a letter or _"},
        {"an attribute whose name begins with ':'", "<r :a=\"1\"/>", XmlTextSource::kBytes, 1, 4,
         "the name :a begins with ':', which is not read here: begin it with a letter or _"},
        // An encoding that does not read ASCII as written, or bytes of ASCII
        // that do not read as themselves: the text would mean what it does
        // not show.
        {"UTF-7, which reads +ADw- as <", "<?xml version=\"1.0\" encoding=\"UTF-7\"?><a>+ADw-b/+AD4-</a>",
         XmlTextSource::kBytes, 1, 31,
         "the declared encoding \"UTF-7\" does not read ASCII as it is written, so the document would not mean what "
         "its text shows; save the file as UTF-8 and declare encoding=\"UTF-8\" (or no encoding)"},
        {"UTF-7 in characters", "<?xml version=\"1.0\" encoding=\"utf-7\"?><a/>", XmlTextSource::kCharacters, 1, 31,
         "the declared encoding \"utf-7\" does not read ASCII as it is written, so the document would not mean what "
         "its text shows; save the file as UTF-8 and declare encoding=\"UTF-8\" (or no encoding)"},
        {"an escape of ISO-2022-JP", "<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?>\n<a>\x1B$B0!\x1B(B</a>",
         XmlTextSource::kBytes, 2, 4,
         "the bytes here do not read as the ASCII they are in ISO-2022-JP, the encoding the document declares; only "
         "an encoding that keeps ASCII as it is can be declared: save the file as UTF-8"},
        {"a CP932 character whose second byte is a backslash",
         "<?xml version=\"1.0\" encoding=\"CP932\"?>\n<a>x\x95\x5C</a>", XmlTextSource::kBytes, 2, 5,
         "the bytes here do not read as the ASCII they are in CP932, the encoding the document declares; only an "
         "encoding that keeps ASCII as it is can be declared: save the file as UTF-8"},
        // Each message names what the document declares, or that it
        // declares nothing; a long name is cut.
        {"a bad UTF-16 unit, nothing declared", Utf16(u"<a>", false) + std::string("\x00\xDC", 2) +
                                                    Utf16(u"</a>", false).substr(2),
         XmlTextSource::kBytes, 1, 4,
         "the bytes 0x00 0xDC are not UTF-16LE, the encoding of its byte order mark (the document declares no "
         "encoding); save it as UTF-8"},
        {"a bad UTF-16 unit, UTF-16 declared",
         Utf16(u"<?xml version='1.0' encoding='UTF-16'?>\n<a>", true) + std::string("\xDC\x00", 2) +
             Utf16(u"</a>", true).substr(2),
         XmlTextSource::kBytes, 2, 4,
         "the bytes 0xDC 0x00 are not UTF-16BE, the encoding of its byte order mark (the document declares "
         "\"UTF-16\"); save it as UTF-8"},
        {"UTF-16 cut inside a character", Utf16(u"<a/>", false) + "\n", XmlTextSource::kBytes, 1, 5,
         "the document ends inside a character of UTF-16LE, the encoding of its byte order mark (the document "
         "declares no encoding)"},
        {"a byte not in the UTF-8 declared", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>caf\xE9</a>",
         XmlTextSource::kBytes, 2, 7,
         "byte 0xE9 is not UTF-8, the encoding the document declares; declare the encoding it is written in, or save "
         "it as UTF-8"},
        {"a byte not in the UTF-8 of a byte order mark", "\xEF\xBB\xBF<a>caf\xE9</a>", XmlTextSource::kBytes, 1, 7,
         "byte 0xE9 is not UTF-8, the encoding of its byte order mark (the document declares no encoding); save it "
         "as UTF-8"},
        // Encodings known by their first bytes, named with what the document
        // declares in them.
        {"EBCDIC declaring IBM037",
         "\x4C\x6F\xA7\x94\x93\x40\xA5\x85\x99\xA2\x89\x96\x95\x7E\x7F\xF1\x4B\xF0\x7F\x40\x85\x95\x83\x96\x84\x89"
         "\x95\x87\x7E\x7F\xC9\xC2\xD4\xF0\xF3\xF7\x7F\x6F\x6E\x25\x4C\xE2\x85\x99\xA5\x89\x83\x85\x61\x6E",
         XmlTextSource::kBytes, 1, 1,
         "the document is written in EBCDIC (its first bytes 0x4C 0x6F 0xA7 0x94 are \"<?xml\" in it; it declares "
         "\"IBM037\"), which is not read here: save the file as UTF-8"},
        {"EBCDIC without a declaration", "\x4C\xE2\x85\x99\xA5\x89\x83\x85\x61\x6E", XmlTextSource::kBytes, 1, 1,
         "the document is written in EBCDIC (its first bytes 0x4C 0xE2 0x85 0x99 are \"<\" in it; it declares no "
         "encoding), which is not read here: save the file as UTF-8"},
        // EBCDIC is named from what its bytes show, after blanks and line
        // ends (LF 0x25, NL 0x15, a space 0x40), never from its first byte
        // alone.
        {"EBCDIC after a line end", "\x25\x4C\xE2\x85\x99\xA5\x89\x83\x85\x6E\x25\x4C\x61\xE2\x85\x99\xA5\x89\x83\x85\x6E",
         XmlTextSource::kBytes, 1, 1,
         "the document is written in EBCDIC (its first bytes after blanks and line ends 0x4C 0xE2 0x85 0x99 are \"<\" "
         "in it; it declares no encoding), which is not read here: save the file as UTF-8"},
        {"EBCDIC after blanks and NL", "\x40\x40\x15\x05\x4C\x81\x40\x85\x7E\x7F\xF1\x7F\x61\x6E",
         XmlTextSource::kBytes, 1, 1,
         "the document is written in EBCDIC (its first bytes after blanks and line ends 0x4C 0x81 0x40 0x85 are "
         "\"<\" in it; it declares no encoding), which is not read here: save the file as UTF-8"},
        {"EBCDIC declaring IBM037 after a line end",
         "\x25\x4C\x6F\xA7\x94\x93\x40\xA5\x85\x99\xA2\x89\x96\x95\x7E\x7F\xF1\x4B\xF0\x7F\x40\x85\x95\x83\x96\x84"
         "\x89\x95\x87\x7E\x7F\xC9\xC2\xD4\xF0\xF3\xF7\x7F\x6F\x6E\x25\x4C\xE2\x85\x99\xA5\x89\x83\x85\x61\x6E",
         XmlTextSource::kBytes, 1, 1,
         "the document is written in EBCDIC (its first bytes after blanks and line ends 0x4C 0x6F 0xA7 0x94 are "
         "\"<?xml\" in it; it declares \"IBM037\"), which is not read here: save the file as UTF-8"},
        // UTF-8 whose first bytes would begin "<" and a name in EBCDIC is
        // read as the UTF-8 it is.
        {"UTF-8 beginning L\xC3\xA9" "a", "L\xC3\xA9" "a <x/>", XmlTextSource::kBytes, 1, 1,
         std::string(kMalformed) + "text before the root element"},
        {"UTF-8 that reads <Cz/> in EBCDIC", "L\xC3\xA9" "an <x/>", XmlTextSource::kBytes, 1, 1,
         std::string(kMalformed) + "text before the root element"},
        {"UTF-16LE without its mark", Utf16(u"<?xml version='1.0' encoding='UTF-16'?><a/>", false).substr(2),
         XmlTextSource::kBytes, 1, 1,
         "the document is written in UTF-16LE without a byte order mark (its first bytes 0x3C 0x00 0x3F 0x00 are "
         "\"<?xml\" in it; it declares \"UTF-16\"), which is not read here: save the file as UTF-8 (or with the byte "
         "order mark of its encoding)"},
        {"UTF-16BE without its mark", Utf16(u"<Service/>", true).substr(2), XmlTextSource::kBytes, 1, 1,
         "the document is written in UTF-16BE without a byte order mark (its first bytes 0x00 0x3C 0x00 0x53 are "
         "\"<\" in it; it declares no encoding), which is not read here: save the file as UTF-8 (or with the byte "
         "order mark of its encoding)"},
        {"UTF-32BE without its mark", std::string("\0\0\0<\0\0\0a\0\0\0/\0\0\0>", 16), XmlTextSource::kBytes, 1, 1,
         "the document is written in UTF-32BE without a byte order mark (its first bytes 0x00 0x00 0x00 0x3C are "
         "\"<\" in it; it declares no encoding), which is not read here: save the file as UTF-8 (or with the byte "
         "order mark of its encoding)"},
        {"UTF-32LE without its mark", std::string("<\0\0\0a\0\0\0/\0\0\0>\0\0\0", 16), XmlTextSource::kBytes, 1, 1,
         "the document is written in UTF-32LE without a byte order mark (its first bytes 0x3C 0x00 0x00 0x00 are "
         "\"<\" in it; it declares no encoding), which is not read here: save the file as UTF-8 (or with the byte "
         "order mark of its encoding)"},
        {"a long encoding name", "<?xml version=\"1.0\" encoding=\"K" + std::string(100000, 'O') + "\"?><a/>",
         XmlTextSource::kBytes, 1, 31,
         "the declared encoding \"K" + std::string(39, 'O') +
             "...\" is not one this system reads; save the file as UTF-8 and declare encoding=\"UTF-8\" (or no "
             "encoding)"},
    };
    for (const Other& row : others) {
        SCOPED_TRACE(row.what);
        std::string utf8;
        XmlFault fault;
        EXPECT_FALSE(XmlReadDocument(row.text.data(), row.text.size(), row.source, utf8, fault));
        EXPECT_EQ(fault.text, row.fault);
        EXPECT_EQ(fault.line, row.line);
        EXPECT_EQ(fault.column, row.column);
    }

    // Past the limits: refused as the parser's limits refuse, before more is read.
    XmlLimits limits;
    limits.maxDepth = 3;
    std::string deep = "<a><a><a><a></a></a></a></a>", utf8;
    XmlFault fault;
    EXPECT_FALSE(XmlReadDocument(deep.data(), deep.size(), XmlTextSource::kBytes, utf8, fault, limits));
    EXPECT_TRUE(fault.refusedByLimits);
    EXPECT_EQ(fault.text, "the document nests elements more than 3 deep");
    // The attributes of one tag are counted past the few looked through one
    // by one: as many as the limit pass, one more is refused.
    XmlLimits attributes;
    attributes.maxAttributes = 20;
    std::string twenty = "<a" + ManyAttributes(20) + "/>", more = "<a" + ManyAttributes(21) + "/>";
    EXPECT_TRUE(XmlReadDocument(twenty.data(), twenty.size(), XmlTextSource::kBytes, utf8, fault, attributes))
        << fault.text;
    EXPECT_FALSE(XmlReadDocument(more.data(), more.size(), XmlTextSource::kBytes, utf8, fault, attributes));
    EXPECT_TRUE(fault.refusedByLimits);
    EXPECT_EQ(fault.text, XmlRefusalText(XmlRefusal::kAttributes, attributes));

    // A reference to a control character, as TinyXML's printer writes one,
    // is taken where the caller allows it (an XML-RPC call); NUL and the
    // characters themselves are not.
    XmlLimits calls;
    calls.controlReferences = true;
    struct Control {
        const char* what;
        std::string text;
        bool passes;
    } controls[] = {
        {"&#x1B; and &#1;", "<a b=\"&#x1B;\">x&#1;&#x1F;</a>", true},
        {"&#0;", "<a>&#0;</a>", false},
        {"&#x7F; and &#x85; stay as XML 1.0 has them", "<a>&#x7F;&#x85;</a>", true},
        {"the character itself", std::string("<a>x\x01</a>"), false},
    };
    for (const Control& row : controls) {
        SCOPED_TRACE(row.what);
        XmlFault unused;
        EXPECT_EQ(row.passes, XmlReadDocument(row.text.data(), row.text.size(), XmlTextSource::kBytes, utf8, unused,
                                              calls));
        if (row.passes) {
            EXPECT_EQ(utf8, row.text);
        }
    }
    // Where the reference is taken, the message of the character itself
    // says so; NUL has none.
    std::string escape = "<a>x\x1B</a>", nul = std::string("<a>\0</a>", 8);
    EXPECT_FALSE(XmlReadDocument(escape.data(), escape.size(), XmlTextSource::kBytes, utf8, fault, calls));
    EXPECT_EQ(fault.text, "the character U+001B is not allowed in XML as itself; write it as the reference &#x1B; "
                          "(or remove it)");
    EXPECT_EQ(fault.column, 5);
    EXPECT_FALSE(XmlReadDocument(nul.data(), nul.size(), XmlTextSource::kBytes, utf8, fault, calls));
    EXPECT_EQ(fault.text, "the character U+0000 is not allowed in XML (not even as a reference); remove it");
}

// A character reference of any number of digits names the character its
// value does (leading zeros are nothing), as every other reader of the
// system reads it; one past U+10FFFF names none, however long.
TEST(XmlWellFormed, AReferenceOfAnyNumberOfDigitsNamesItsCharacter) {
    XmlLimits calls;
    calls.controlReferences = true;
    const std::string zeros(40, '0');
    struct Row {
        std::string what, reference;
        std::string meaning;  // "" : refused as naming no character XML allows
        bool inCalls;         // taken where references to controls are (a call)
    } rows[] = {
        {"seventeen hexadecimal digits", "&#x0000000000000004A;", "J", true},
        {"forty zeros and a decimal", "&#" + zeros + "233;", "\xC3\xA9", true},
        {"forty zeros and an emoji", "&#x" + zeros + "1F600;", "\xF0\x9F\x98\x80", true},
        {"U+10FFFF behind zeros", "&#x" + zeros + "10FFFF;", "\xF4\x8F\xBF\xBF", true},
        {"ESC of seventeen digits", "&#x0000000000000001B;", "", true},
        {"past U+10FFFF by one", "&#x" + zeros + "110000;", "", false},
        {"past 32 bits", "&#x100000041;", "", false},
        {"forty nines", "&#" + std::string(40, '9') + ";", "", false},
        {"a surrogate behind zeros", "&#x" + zeros + "D800;", "", false},
        {"U+FFFE behind zeros", "&#" + zeros + "65534;", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string text = "<a>" + row.reference + "</a>", utf8;
        XmlFault fault;
        bool read = XmlReadDocument(text.data(), text.size(), XmlTextSource::kBytes, utf8, fault);
        EXPECT_EQ(read, !row.meaning.empty()) << fault.text;
        if (read) {
            EXPECT_EQ(Meaning(utf8), row.meaning);
        } else {
            EXPECT_EQ(fault.column, 4);
            EXPECT_EQ(fault.text, std::string(kMalformed) + XmlCut(row.reference) + " names no character XML allows");
        }
        EXPECT_EQ(row.inCalls,
                  XmlReadDocument(text.data(), text.size(), XmlTextSource::kBytes, utf8, fault, calls));
    }
}

// TinyXML drops a piece of an element's text made of blanks alone: the
// elements without elements where that loses text are listed, at the first
// such piece (a loader cannot read their text whole); blanks between
// elements, and blanks inside a CDATA section, are not lost.
TEST(XmlWellFormed, TextWhoseBlanksTinyXmlDropsIsListed) {
    struct Row {
        std::string what, text;
        std::vector<std::vector<int>> lost;  // element, line, column
        std::string meaning;                 // every text as TinyXML keeps it
    } rows[] = {
        {"one piece of text", "<r>\n  <a> x </a>\n</r>", {}, " x "},
        {"pieces of text around a comment", "<r><a>First half<!-- a note --> second half</a></r>", {},
         "First half second half"},
        {"blanks after a comment", "<r>\n<a>x<!--c--> </a></r>", {{1, 2, 13}}, "x"},
        {"blanks before a CDATA section", "<r><a>\n <![CDATA[x]]></a></r>", {{1, 1, 7}}, "x"},
        {"blanks between an instruction and a comment", "<r><a>x<?pi?>\t<!--c-->y</a></r>", {{1, 1, 14}}, "xy"},
        {"blanks alone", "<r><a> </a><b>&#32;&#x9;</b><c></c></r>", {{1, 1, 7}, {2, 1, 15}}, ""},
        {"blanks in a CDATA section are kept", "<r><a><![CDATA[ ]]></a></r>", {}, " "},
        {"a reference that is no blank", "<r><a><!--c-->&#160;</a></r>", {}, "\xC2\xA0"},
        {"blanks between elements", "<r>\n  <a/> <!--c--> <b>x</b>\n</r>", {}, "x"},
        // TinyXML skips U+FEFF as it skips blanks (found by the expat fuzz target).
        {"U+FEFF before an instruction", "<r><a>\xEF\xBB\xBF<?pi?>x</a></r>", {{1, 1, 7}}, "x"},
        {"U+FEFF before text is kept", "<r><a><!--c-->\xEF\xBB\xBFx</a></r>", {}, "\xEF\xBB\xBFx"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string utf8;
        XmlFault fault;
        std::vector<XmlLostBlanks> lost{XmlLostBlanks{99, 9, 9}};
        ASSERT_TRUE(XmlReadDocument(row.text.data(), row.text.size(), XmlTextSource::kBytes, utf8, fault, XmlLimits(),
                                    &lost))
            << fault.text;
        std::vector<std::vector<int>> found;
        for (const XmlLostBlanks& l : lost) found.push_back({static_cast<int>(l.element), l.line, l.column});
        EXPECT_EQ(found, row.lost);
        EXPECT_EQ(Meaning(utf8), row.meaning);
    }
}

// Read as a call is read (keepBlankPieces), every piece of blanks TinyXML
// would drop from an element that holds no element reaches the tree, so
// that the element's text (XmlElementText, the one reader of a text) is
// what XML reads; blanks between elements stay out of every text, and a
// fault is still placed in the text as written.
TEST(XmlWellFormed, ReadAsACallEveryPieceOfBlanksIsText) {
    struct Row {
        std::string what, text;
        std::vector<std::string> texts;  // each element's that holds none, in document order
    } rows[] = {
        {"blanks after a comment", "<r><a>web<!-- x --> </a></r>", {"web "}},
        {"blanks before a comment", "<r><a> <!-- x -->web</a></r>", {" web"}},
        {"blanks beside an instruction", "<r><a>web<?pi x?>\t</a><b>\n<?pi?>web</b></r>", {"web\t", "\nweb"}},
        {"blanks beside a CDATA section", "<r><a>web<![CDATA[x]]> </a><b> <![CDATA[ ]]> </b></r>", {"webx ", "   "}},
        {"one blank", "<r><a> </a></r>", {" "}},
        {"blanks alone", "<r><a>   </a><b>\n\t</b></r>", {"   ", "\n\t"}},
        {"blanks as references", "<r><a>&#32;&#x9;&#10;&#13;</a><b>web<!-- x -->&#32;</b></r>", {" \t\n\r", "web "}},
        {"a line end written CR LF", "<r><a>x<!--c-->\r\n</a></r>", {"x\n"}},
        {"U+FEFF alone", "<r><a>\xEF\xBB\xBF</a><b>\xEF\xBB\xBF<?pi?>x</b></r>",
         {"\xEF\xBB\xBF", "\xEF\xBB\xBFx"}},
        {"blanks around comments and instructions", "<r><a> <!-- a --> <?b c?> <!-- d --> </a></r>", {"    "}},
        {"an empty element", "<r><a></a><b/></r>", {"", ""}},
        {"blanks between elements are no text", "<r>\n  <a> </a> <!--c--> <b>x</b>\n</r>", {" ", "x"}},
        {"an element that holds one after blanks", "<r><v> <s> </s> </v></r>", {" "}},
        {"an attribute", "<r><a v=\"1\"> </a></r>", {" "}},
    };
    XmlLimits call;
    call.controlReferences = true;
    call.keepBlankPieces = true;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string utf8;
        XmlFault fault;
        ASSERT_TRUE(XmlReadDocument(row.text.data(), row.text.size(), XmlTextSource::kBytes, utf8, fault, call))
            << fault.text;
        TiXmlDocument document;
        ASSERT_TRUE(XmlParse(document, utf8.data(), utf8.size())) << XmlLastError().GetString() << "\n" << utf8;
        std::vector<std::string> texts;
        std::vector<const TiXmlElement*> stack{document.RootElement()};
        while (!stack.empty()) {
            const TiXmlElement* element = stack.back();
            stack.pop_back();
            if (!element->FirstChildElement() && element != document.RootElement())
                texts.push_back(XmlElementText(element));
            std::vector<const TiXmlElement*> children;
            for (const TiXmlElement* c = element->FirstChildElement(); c; c = c->NextSiblingElement())
                children.push_back(c);
            stack.insert(stack.end(), children.rbegin(), children.rend());
        }
        EXPECT_EQ(texts, row.texts) << utf8;
        // The root, which holds elements, holds no text of its own.
        EXPECT_EQ(XmlElementText(document.RootElement()), "") << utf8;
    }
    // A fault after kept blanks is placed in the text as written.
    const std::string bad = "<r><a> </a><b>x<!--c--> </b>&</r>";
    std::string utf8;
    XmlFault fault;
    EXPECT_FALSE(XmlReadDocument(bad.data(), bad.size(), XmlTextSource::kBytes, utf8, fault, call));
    EXPECT_EQ(fault.line, 1);
    EXPECT_EQ(fault.column, 29);
}

// What passes is UTF-8 that means to TinyXML what the text as written means:
// references replaced, declared encodings converted (text that is already
// characters is not converted twice), line ends made LF.
TEST(XmlWellFormed, WhatPassesMeansWhatItsTextSays) {
    struct Row {
        std::string what, text;
        XmlTextSource source;
        std::string meaning;
    } rows[] = {
        {"&amp;&amp;", "<a v=\"&lt;&amp;&gt;\">-c 'x &amp;&amp; y &gt;&amp;2'</a>", XmlTextSource::kBytes,
         "-c 'x && y >&2'|<&>"},
        {"character references", "<a>&#233;&#xE9;&#x1F600;&quot;&apos;</a>", XmlTextSource::kBytes,
         "\xC3\xA9\xC3\xA9\xF0\x9F\x98\x80\"'"},
        {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a v=\"\xE9\">caf\xE9</a>", XmlTextSource::kBytes,
         "caf\xC3\xA9|\xC3\xA9"},
        {"latin1 in lower case", "<?xml version='1.0' encoding='latin1'?><a>\xE9</a>", XmlTextSource::kBytes, "\xC3\xA9"},
        {"windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x80</a>", XmlTextSource::kBytes,
         "\xE2\x82\xAC"},
        {"US-ASCII", "<?xml version=\"1.0\" encoding=\"US-ASCII\" standalone=\"yes\" ?><a>plain</a>",
         XmlTextSource::kBytes, "plain"},
        {"UTF-8 with its mark", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><a>\xC3\xA9</a>",
         XmlTextSource::kBytes, "\xC3\xA9"},
        {"UTF-16LE with its mark", Utf16(u"<a>\u00E9</a>", false), XmlTextSource::kBytes, "\xC3\xA9"},
        {"UTF-16BE declared so", Utf16(u"<?xml version='1.0' encoding='UTF-16'?><a>\u00E9</a>", true),
         XmlTextSource::kBytes, "\xC3\xA9"},
        {"characters declared ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xC3\xA9</a>",
         XmlTextSource::kCharacters, "\xC3\xA9"},
        {"CR LF", "<a>x\r\ny\rz</a>", XmlTextSource::kBytes, "x\ny\nz"},
        {"comments, instructions, CDATA and a document type",
         "<!DOCTYPE a SYSTEM \"a.dtd\">\n<?pi x?><!-- c --><a><!-- d --><![CDATA[<&>]]></a><!-- e -->\n",
         XmlTextSource::kBytes, "<&>"},
        {"names beyond ASCII", "<caf\xC3\xA9 \xC3\xA9t\xC3\xA9=\"1\">x</caf\xC3\xA9>", XmlTextSource::kBytes, "x"},
        {"names with a colon inside", "<x:a y:b=\"1\" v=\"2\"><_c:/>t</x:a>", XmlTextSource::kBytes, "t|2"},
        // An attribute's value as XML reads it: a tab, a line feed or a line
        // end written there is a space; a reference to one is what it names.
        {"blanks written in an attribute are spaces", "<a v=\"x\ty\nz\r\nw\rq\">t</a>", XmlTextSource::kBytes,
         "t|x y z w q"},
        {"the same in characters", "<a v='x\ty\nz'>t</a>", XmlTextSource::kCharacters, "t|x y z"},
        {"references to blanks stay what they name", "<a v=\"&#9;&#10;&#13;&#x20;|\">t</a>", XmlTextSource::kBytes,
         "t|\t\n\r |"},
        {"a public identifier and a system literal", "<!DOCTYPE a PUBLIC \"-//A//DTD x 1.0//EN\" 'a[1].dtd'><a>x</a>",
         XmlTextSource::kBytes, "x"},
        // A '>' that XML reads as part of a processing instruction or a
        // system literal, which TinyXML took as their end, reading the rest
        // as elements (a root of its own choosing); an instruction TinyXML
        // took for the declaration and failed to read.
        {"a > in a processing instruction", "<a><?pi > <b v='1'/> ?>x</a>", XmlTextSource::kBytes, "x"},
        {"instructions whose target begins with xml",
         "<?xml-stylesheet href=\"a.xsl\"?>\n<a><?xml-data encoding ?><?xmlversion?>x</a>", XmlTextSource::kBytes,
         "x"},
        {"a > in a system literal", "<!DOCTYPE a SYSTEM \"><a v='smuggled'/><!--\"><!-- -->\n<a v=\"1\">x</a>",
         XmlTextSource::kBytes, "x|1"},
        // A letter and an accent after it are two characters, as the bytes
        // name them (the system's converter would make them one).
        {"windows-1258", "<?xml version=\"1.0\" encoding=\"windows-1258\"?><a v=\"e\xEC\">a\xEC</a>",
         XmlTextSource::kBytes, "a\xCC\x81|e\xCC\x81"},
        {"windows-1255", "<?xml version=\"1.0\" encoding=\"windows-1255\"?><a>\xE0\xC8</a>", XmlTextSource::kBytes,
         "\xD7\x90\xD6\xB8"},
        {"CP932 whose bytes keep ASCII", "<?xml version=\"1.0\" encoding=\"CP932\"?><a v=\"\x82\xA0\">x</a>",
         XmlTextSource::kBytes, "x|\xE3\x81\x82"},
        // Each tag's attributes are its own, however many the tag before had (the
        // most one may have).
        {"the names of a tag of many again in the next", "<a v=\"1\"" + ManyAttributes(127) + "><b" + ManyAttributes(20) +
         " a30=\"x\" v=\"2\"/>t</a>", XmlTextSource::kBytes, "t|1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string utf8;
        XmlFault fault;
        ASSERT_TRUE(XmlReadDocument(row.text.data(), row.text.size(), row.source, utf8, fault)) << fault.text;
        EXPECT_EQ(Meaning(utf8), row.meaning);
    }
}
