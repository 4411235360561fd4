// Reading a document from outside as an XML parser that conforms must read
// it, before TinyXML sees it. TinyXML takes much that is not XML and
// changes it without a word: a bare '&' is dropped, an unknown entity is
// kept as written, a byte that is not UTF-8 later empties the whole text it
// is in, and a declared encoding is not converted. XmlReadDocument
//   - decodes the bytes: a byte order mark (UTF-8, UTF-16, UTF-32) or the
//     declaration's encoding says how to read them (any encoding the
//     system's iconv converts that keeps ASCII as it is: ISO-8859-1,
//     US-ASCII, windows-1252, ...), UTF-8 without either; a byte that is
//     not in the encoding, or an encoding the system cannot read, refuses
//     the document. An encoding keeps ASCII as it is when every printable
//     character of ASCII, the tab, the line feed and the carriage return
//     read as themselves through it (UTF-7 does not), and the document's
//     own bytes of ASCII each read as themselves (an escape of ISO-2022-JP
//     does not). An encoding of one byte a character is read a byte at a
//     time (the converter joins a letter and an accent after it in
//     windows-1255 and windows-1258). A document in UTF-16 or UTF-32
//     without a byte order mark, or in EBCDIC, is known by its first bytes
//     and refused naming that encoding;
//   - makes every line end a line feed, as XML does (CR LF and a lone CR);
//   - checks every rule of well-formedness of XML 1.0 (fifth edition):
//     legal characters, tags that nest and match, quoted and unique
//     attributes, entity references to the five entities of XML and to
//     characters only, comments, CDATA sections, processing instructions,
//     the declaration, the document type's identifiers and one root. A
//     document type with declarations of its own is refused as well: its
//     entities would not be expanded;
//   - makes a tab or a line feed written in an attribute's value a space,
//     as XML reads the value (a reference such as &#9; is left to name its
//     character); and, in the text handed on, a '>' in a document type's
//     system literal and a processing instruction's data spaces, and its
//     target's letters of ASCII '_': TinyXML would end them at a '>' and
//     read what follows as elements, and read an instruction whose target
//     begins with "xml" as the declaration. No loader reads either, and
//     the text stays XML.
// The document that passes is UTF-8 and means what the text as written
// means, so TinyXML, which is then given it, stores it as written. Places
// are lines and columns of the text as written (a column counts
// characters); a name or value quoted in a message is cut after 40
// characters. The time taken is linear in the length of the text.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Framework/XmlInput.h"

// Where a document's text comes from, which decides how its bytes are read.
enum class XmlTextSource {
    // A file's bytes: a byte order mark or the declared encoding says how
    // they are read; neither, UTF-8.
    kBytes,
    // Text already decoded into characters, held as UTF-8 (the definition an
    // XML-RPC string carries, a document made by the program itself): the
    // declared encoding is not applied, but must be one the system knows.
    kCharacters,
};

// Why a document is refused.
struct XmlFault {
    int line = 0;    // 1-based; 0 for the document as a whole
    int column = 0;  // 1-based, in characters; 0 with line 0
    // What is wrong and how to mend it, one English sentence without a
    // final stop and without the place.
    std::string text;
    // Refused by the limits (XmlInput.h) rather than for what it is.
    bool refusedByLimits = false;
};

// An element whose text TinyXML does not keep whole. TinyXML keeps each
// piece of an element's text (the characters between two pieces of markup,
// or a CDATA section) as a node of its own, and drops a piece of
// characters made of blanks alone (space, tab, line feed, carriage return,
// written as such or as references): <a>x<!--c--> </a> holds "x" for it,
// <a> </a> nothing. Such a piece is lost only where the text counts, in an
// element that holds no element; that is what is listed.
struct XmlLostBlanks {
    uint32_t element = 0;  // 0-based, in document order (the order of the start tags)
    int line = 0;          // where the first such piece starts, as XmlFault places it
    int column = 0;
};

// Reads length bytes from source. True with the document as UTF-8 in utf8
// (line ends made "\n", no byte order mark); false with why in fault. lost,
// when given, is set to the elements of a document that passes whose text
// TinyXML does not keep whole.
bool XmlReadDocument(const void* data, size_t length, XmlTextSource source, std::string& utf8, XmlFault& fault,
                     const XmlLimits& limits = XmlLimits(), std::vector<XmlLostBlanks>* lost = nullptr);

// A text of a document quoted in a message (a name, an encoding, a
// version): at most 40 characters, then "..."; a byte that is not UTF-8 and
// a control character are shown as '?'. A document may be large; a message
// about it stays short.
std::string XmlCut(std::string_view text);
