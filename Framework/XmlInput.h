// The one way a text from outside (a definition file, a stored definition, an
// XML-RPC body or reply, a configuration file) reaches the XML parser.
//
// TinyXML 2.6 trusts what it is given: it reads past the end of a text that
// stops inside a UTF-8 sequence, an entity or an end tag; it recurses once
// per nested element (some 40,000 levels overflow the stack); and it checks
// each attribute against every earlier one of its element (100,000
// attributes take half a minute). XmlParse therefore
//   - refuses a text longer than XmlLimits::maxBytes;
//   - walks the text the way the parser will, without building anything,
//     and refuses it when elements nest deeper than maxDepth or one element
//     has more than maxAttributes attributes (a text with too few '<' and
//     '=' to go past any limit is not walked);
//   - hands the parser a copy that ends in enough NUL bytes for every
//     overrun the parser makes past the end of its text.
// A text is read up to its first NUL byte, as the parser reads it.
//
// Thread safety: every function may be called from any thread; the parser's
// white-space setting (XmlKeepWhiteSpace) is read, never changed, here.
#pragma once

#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "Framework/String.h"

struct XmlLimits {
    size_t maxBytes = 32u << 20;    // the text itself, up to its first NUL
    uint32_t maxDepth = 256;        // elements open at once
    uint32_t maxAttributes = 128;   // on one element
    uint32_t maxElements = UINT32_MAX;  // in the whole document
    // XmlReadDocument takes a character reference to a control character
    // other than NUL (&#x1; to &#x1F;, as XML 1.1 reads them): TinyXML's
    // printer writes such a character so, and our own peers' calls are
    // printed by it. The characters themselves stay refused.
    bool controlReferences = false;
    // XmlReadDocument hands each piece of blanks TinyXML would drop from the
    // text of an element that holds no element (blanks alone, or beside a
    // comment, a processing instruction or a CDATA section: XmlLostBlanks)
    // on as a CDATA section of the characters it stands for, so that the
    // text read from the tree is the text as written (<string> </string> is
    // one blank). The text handed on stays XML of the same meaning; a place
    // in a fault still counts the text as written.
    bool keepBlankPieces = false;
};

// What a walk over a text found, up to where the parser would stop.
struct XmlShape {
    uint32_t depth = 0;       // the most elements open at once
    uint32_t attributes = 0;  // the most attributes on one element
    uint32_t elements = 0;    // elements started
    bool overLimit = false;   // the walk stopped at the first limit exceeded
};

// Walks text (ending in at least kXmlPadding NUL bytes) as TinyXML parses it
// with this encoding, and stops early once limits is exceeded.
XmlShape XmlMeasure(const char* text, TiXmlEncoding encoding, const XmlLimits& limits);

// NUL bytes after every text handed to the parser.
constexpr size_t kXmlPadding = 16;

// Parses length bytes into document (which should be empty). False when the
// text is refused or does not parse; XmlLastError says why.
bool XmlParse(TiXmlDocument& document, const void* data, size_t length,
              TiXmlEncoding encoding = TIXML_ENCODING_UTF8, const XmlLimits& limits = XmlLimits());

// Reads a whole file (8-bit path) and parses it as TinyXML's own LoadFile
// does: line ends made "\n", the encoding taken from a byte order mark or
// the declaration. False when the file cannot be read, is refused or does
// not parse; XmlLastError says why.
bool XmlParseFile(TiXmlDocument& document, const char* path, const XmlLimits& limits = XmlLimits());

// Why the last XmlParse or XmlParseFile on this thread failed, one English
// sentence without a final stop ("" after a success).
TString<char> XmlLastError();
// Whether that failure was a refusal by the limits (the text never reached
// the parser).
bool XmlLastWasRefused();
// Which limit refused it (kNone after a success or any other failure).
enum class XmlRefusal { kNone, kBytes, kDepth, kAttributes, kElements };
XmlRefusal XmlLastRefusal();
// The reason given for a refusal by that limit ("the document nests
// elements more than 256 deep").
std::string XmlRefusalText(XmlRefusal refusal, const XmlLimits& limits);
