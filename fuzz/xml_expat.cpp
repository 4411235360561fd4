// A second opinion on the documents the checker passes: the same bytes read
// by XmlReadDocument (as a file's bytes) and by expat, which did not come
// from here. A finding is
//   - a document the checker passes and expat refuses (a false accept);
//   - a document the checker refuses as not well-formed and expat passes (a
//     false refusal);
//   - a document both pass that TinyXML does not read from what the
//     checker gives it, or whose elements and attributes, as TinyXML builds
//     them from that, differ from expat's (names, and values with their
//     references replaced and their blanks normalised);
//   - an element holding no element whose text, as a loader reads it from
//     what TinyXML builds (its pieces of text and CDATA joined), differs
//     from expat's, unless the checker lists it as one whose blanks TinyXML
//     drops (XmlLostBlanks); or one it lists whose text does not differ;
//   - in an XML-RPC call, a string value (a parameter's, or an item of an
//     array parameter; a "string", or a "value" without a type) that the
//     server's readers of the call (the checker as the server reads a call,
//     Request::Parse, then Strict::ValueToUtf8String and
//     Strict::ValueToStrings, whose item reader the clients use too) read
//     otherwise than expat reads that element's text, none excused; an
//     array holding an item that is no string read as a list of strings.
// Outside the comparison, as documented (docs/definitions.md, "The text of
// a definition"): what the checker refuses by its limits; documents with a
// document type, which the checker refuses when it declares anything of its
// own (expat reads its entities) and which let expat pass references to
// entities it may declare elsewhere (a document type that declares nothing
// changes no meaning, so what both pass is still compared); the encodings the checker refuses (one
// that does not keep ASCII as it is, UTF-16 without a byte order mark) and
// those expat does not read (UTF-32, encodings of more than one byte a
// character other than UTF-8 and UTF-16), whose decoded text is then given
// to expat as UTF-8; names of XML 1.0's fifth edition, which expat reads by
// the older tables: a document the checker passes is given to expat once
// more with each character beyond ASCII that may stand in a name written as
// ASCII; what expat lets pass that XML does not (kExpatLeniencies); and
// the letters ª, µ and º, which expat's own table of ISO-8859-1 lets stand
// in a name though neither edition of XML does (a document that declares
// ISO-8859-1 refused by the checker is given to expat once more with them
// written as a character no name may hold).
#include <expat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Framework/Serializable.h"
#include "Framework/XmlInput.h"
#include "Framework/XmlWellFormed.h"
#include "net/xmlrpc/Encoding.h"
#include "platform/textconv.h"

namespace {

const char kMalformed[] = "not well-formed XML: ";

// What expat passes though XML 1.0 does not, and the checker refuses: the
// start of the checker's message after kMalformed.
const char* const kExpatLeniencies[] = {
    "version \"",  // a version that is not 1.x: expat takes any name ("0.0")
};

bool ExpatIsLenient(const std::string& fault) {
    for (const char* lenient : kExpatLeniencies)
        if (fault.compare(strlen(kMalformed), strlen(lenient), lenient) == 0) return true;
    return false;
}

// What expat made of a document: whether it passed, where it stopped and
// why, and each element with its attributes, in document order.
struct Opinion {
    bool passed = false;
    XML_Error error = XML_ERROR_NONE;
    unsigned long line = 0, column = 0;
    std::vector<std::string> elements;
    // Each element's own text (its character data and CDATA sections
    // joined) and whether it holds an element, in document order.
    std::vector<std::string> texts;
    std::vector<bool> parents;
    std::vector<size_t> open;  // the elements open, innermost last
};

// "name a="v" b="w"": an element as both sides are compared.
std::string Element(const char* name, const std::vector<std::pair<std::string, std::string>>& attributes) {
    std::string out = name;
    for (const auto& [key, value] : attributes) out += " " + key + "=\"" + value + "\"";
    return out;
}

void XMLCALL Started(void* data, const XML_Char* name, const XML_Char** attributes) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const XML_Char** a = attributes; a && *a; a += 2) pairs.emplace_back(a[0], a[1]);
    Opinion* opinion = static_cast<Opinion*>(data);
    if (!opinion->open.empty()) opinion->parents[opinion->open.back()] = true;
    opinion->open.push_back(opinion->elements.size());
    opinion->elements.push_back(Element(name, pairs));
    opinion->texts.emplace_back();
    opinion->parents.push_back(false);
}

void XMLCALL Ended(void* data, const XML_Char*) { static_cast<Opinion*>(data)->open.pop_back(); }

void XMLCALL Characters(void* data, const XML_Char* text, int length) {
    Opinion* opinion = static_cast<Opinion*>(data);
    if (!opinion->open.empty()) opinion->texts[opinion->open.back()].append(text, static_cast<size_t>(length));
}

// An encoding expat does not know itself, read through iconv when it has
// one byte a character; otherwise expat refuses the document as one of an
// unknown encoding.
int XMLCALL UnknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
    for (int b = 0; b < 256; ++b) {
        char byte = static_cast<char>(b);
        platform::text::Converted converted = platform::text::ConvertToUtf8(name, &byte, 1);
        if (converted.outcome == platform::text::Converted::kBadByte) {
            info->map[b] = -1;
            continue;
        }
        if (converted.outcome != platform::text::Converted::kDone || converted.utf8.empty()) return XML_STATUS_ERROR;
        platform::text::Decoded d = platform::text::DecodeOne(converted.utf8.data(), converted.utf8.size());
        if (!d.valid || d.length != converted.utf8.size()) return XML_STATUS_ERROR;
        info->map[b] = static_cast<int>(d.value);
    }
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

Opinion Expat(const std::string& bytes, const char* encoding) {
    Opinion opinion;
    XML_Parser parser = XML_ParserCreate(encoding);
    if (!parser) abort();
    XML_SetUserData(parser, &opinion);
    XML_SetElementHandler(parser, Started, Ended);
    XML_SetCharacterDataHandler(parser, Characters);
    XML_SetUnknownEncodingHandler(parser, UnknownEncoding, nullptr);
    opinion.passed = XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), 1) == XML_STATUS_OK;
    if (!opinion.passed) {
        opinion.error = XML_GetErrorCode(parser);
        opinion.line = XML_GetCurrentLineNumber(parser);
        opinion.column = XML_GetCurrentColumnNumber(parser);
    }
    XML_ParserFree(parser);
    return opinion;
}

// The elements TinyXML builds from the checker's text, as Element writes
// them, with each one's text as a loader reads it (its pieces of text and
// CDATA joined) and whether it holds an element; false when it builds none.
bool Built(const std::string& utf8, std::vector<std::string>& elements, std::vector<std::string>& texts,
           std::vector<bool>& parents) {
    TiXmlDocument document;
    if (!XmlParse(document, utf8.data(), utf8.size(), TIXML_ENCODING_UTF8) || !document.RootElement()) return false;
    std::vector<const TiXmlElement*> stack{document.RootElement()};
    while (!stack.empty()) {
        const TiXmlElement* element = stack.back();
        stack.pop_back();
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next())
            pairs.emplace_back(a->Name(), a->Value());
        elements.push_back(Element(element->Value(), pairs));
        texts.push_back(XmlElementText(element));
        parents.push_back(element->FirstChildElement() != nullptr);
        std::vector<const TiXmlElement*> children;
        for (const TiXmlElement* c = element->FirstChildElement(); c; c = c->NextSiblingElement()) children.push_back(c);
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return true;
}

// The characters beyond ASCII that XML 1.0's fifth edition lets a name hold
// (NameStartChar and NameChar).
bool FifthEditionNameChar(uint32_t c) {
    static const uint32_t kRanges[][2] = {
        {0xB7, 0xB7},       {0xC0, 0xD6},       {0xD8, 0xF6},     {0xF8, 0x37D},    {0x37F, 0x1FFF},
        {0x200C, 0x200D},   {0x203F, 0x2040},   {0x2070, 0x218F}, {0x2C00, 0x2FEF}, {0x3001, 0xD7FF},
        {0xF900, 0xFDCF},   {0xFDF0, 0xFFFD},   {0x10000, 0xEFFFF}};
    for (const auto& r : kRanges)
        if (c >= r[0] && c <= r[1]) return true;
    return false;
}

// The checker's text with each character that may stand in a name of the
// fifth edition written as ASCII ("x" and its number in hex, a name's
// characters in either edition); every other character as it is.
std::string NamesAsAscii(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        platform::text::Decoded d = platform::text::DecodeOne(utf8.data() + i, utf8.size() - i);
        if (d.valid && d.value >= 0x80 && FifthEditionNameChar(d.value)) {
            char hex[16];
            snprintf(hex, sizeof hex, "x%X", static_cast<unsigned>(d.value));
            out += hex;
        } else {
            out.append(utf8, i, d.length);
        }
        i += d.length;
    }
    return out;
}

// The bytes of a document that declares ISO-8859-1 with ª, µ and º made
// ×, which no name may hold; empty for any other document.
std::string Latin1LettersMadeTimes(const std::string& bytes) {
    // The XML declaration, however many blanks it holds.
    std::string head = bytes.substr(0, std::min(bytes.find("?>"), bytes.size()));
    for (char& c : head) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (head.find("8859-1\"") == std::string::npos && head.find("8859-1'") == std::string::npos &&
        head.find("latin1") == std::string::npos)
        return std::string();
    std::string out = bytes;
    bool changed = false;
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u == 0xAA || u == 0xB5 || u == 0xBA) {
            c = static_cast<char>(0xD7);
            changed = true;
        }
    }
    return changed ? out : std::string();
}

bool HasNonAscii(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

// Each string of an XML-RPC call (a document whose root is methodCall) as
// the server reads it: the bytes read by the checker as the server reads a
// call (references to control characters taken, every piece of blanks of a
// text kept), parsed by Request::Parse, each string taken by
// Strict::ValueToUtf8String and Strict::ValueToStrings (whose item reader
// the clients use too); with the index in document order of the element
// whose text it is: a parameter's "string", or its "value" when that holds
// no element (a value without a type is a string), and the same for each
// item of an array parameter. A value whose string holds an element is
// checked to be refused, and an array with an item that is no string to be
// read as no list of strings; both are left out.
std::vector<std::pair<size_t, std::string>> CallStrings(const std::string& bytes) {
    std::vector<std::pair<size_t, std::string>> strings;
    XmlLimits limits;
    limits.controlReferences = true;
    limits.keepBlankPieces = true;
    std::string utf8;
    XmlFault fault;
    if (!XmlReadDocument(bytes.data(), bytes.size(), XmlTextSource::kBytes, utf8, fault, limits)) {
        fprintf(stderr, "the checker refuses as a call what it passes as a document: %s\n", fault.text.c_str());
        abort();
    }
    TiXmlDocument document;
    if (!XmlParse(document, utf8.data(), utf8.size(), TIXML_ENCODING_UTF8) || !document.RootElement() ||
        strcmp(document.RootElement()->Value(), "methodCall") != 0)
        return strings;
    // Every element's index in document order.
    std::vector<const TiXmlElement*> order;
    std::vector<const TiXmlElement*> stack{document.RootElement()};
    while (!stack.empty()) {
        const TiXmlElement* element = stack.back();
        stack.pop_back();
        order.push_back(element);
        std::vector<const TiXmlElement*> children;
        for (const TiXmlElement* c = element->FirstChildElement(); c; c = c->NextSiblingElement()) children.push_back(c);
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    auto indexOf = [&](const TiXmlElement* element) {
        return static_cast<size_t>(std::find(order.begin(), order.end(), element) - order.begin());
    };
    Ref<Buffer<unsigned char>> body =
        new Buffer<unsigned char>(reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<uint32_t>(utf8.size()));
    Ref<Net::XMLRPC::Request> call = Net::XMLRPC::Request::Parse(Ref<Net::HTTP::Request>(), body, limits);
    Ref<Net::XMLRPC::Params> params = call->GetParams();
    // The parameters as the call's reader takes them: each "param" of the
    // first "params", its first "value", the first element in that.
    const TiXmlElement* list = document.RootElement()->FirstChildElement("params");
    uint32_t index = 0;
    for (const TiXmlElement* param = list ? list->FirstChildElement("param") : nullptr; param;
         param = param->NextSiblingElement("param"), ++index) {
        const TiXmlElement* value = param->FirstChildElement("value");
        Ref<Net::XMLRPC::Param> read = params ? params->GetParam(index) : Ref<Net::XMLRPC::Param>();
        if (!value || !read) continue;
        const TiXmlElement* first = value->FirstChildElement();
        if (!first) {
            Ref<TString<char>> text = Net::XMLRPC::Strict::ValueToUtf8String(read->GetValue());
            strings.emplace_back(indexOf(value), text ? std::string(text->GetString(), text->GetLength()) : "(none)");
            continue;
        }
        // A string holds text alone: a value with a string that holds an
        // element is refused whole (its blanks around the element are lost
        // to the parser), never read in part.
        bool holds = false;
        std::vector<const TiXmlElement*> open{first};
        while (!open.empty() && !holds) {
            const TiXmlElement* at = open.back();
            open.pop_back();
            holds = at->FirstChildElement() && strcmp(at->Value(), "string") == 0;
            for (const TiXmlElement* c = at->FirstChildElement(); c; c = c->NextSiblingElement()) open.push_back(c);
        }
        if (holds) {
            if (Net::XMLRPC::Strict::ValueToUtf8String(read->GetValue()) ||
                Net::XMLRPC::Strict::ValueToStrings(read->GetValue())) {
                fprintf(stderr, "a value whose string holds an element (element %zu, %s) is read\n", indexOf(first),
                        first->Value());
                abort();
            }
            continue;
        }
        if (strcmp(first->Value(), "string") == 0) {
            Ref<TString<char>> text = Net::XMLRPC::Strict::ValueToUtf8String(read->GetValue());
            strings.emplace_back(indexOf(first), text ? std::string(text->GetString(), text->GetLength()) : "(none)");
        } else if (strcmp(first->Value(), "array") == 0) {
            Ref<TStrings<wchar_t>> items = Net::XMLRPC::Strict::ValueToStrings(read->GetValue());
            const TiXmlElement* data = first->FirstChildElement("data");
            std::vector<std::pair<size_t, std::string>> found;
            bool strict = true;
            uint32_t k = 0;
            for (const TiXmlElement* item = data ? data->FirstChildElement("value") : nullptr; item;
                 item = item->NextSiblingElement("value"), ++k) {
                const TiXmlElement* inner = item->FirstChildElement();
                if (inner && strcmp(inner->Value(), "string") != 0) {
                    strict = false;
                    continue;
                }
                std::string text = items && k < items->GetCount() ? (*items)[k].ToUtf8().GetString() : "(none)";
                found.emplace_back(indexOf(inner ? inner : item), text);
            }
            // An item that is no string: no list of strings at all.
            if (!strict) {
                if (items) {
                    fprintf(stderr, "an array with an item that is no string (element %zu) is read as strings\n",
                            indexOf(first));
                    abort();
                }
                continue;
            }
            strings.insert(strings.end(), found.begin(), found.end());
        }
    }
    return strings;
}

[[noreturn]] void Finding(const char* what, const XmlFault& fault, const Opinion& expat) {
    fprintf(stderr, "%s\n  the checker: %s (line %d, column %d)\n  expat: %s (line %lu, column %lu)\n", what,
            fault.text.empty() ? "passes" : fault.text.c_str(), fault.line, fault.column,
            expat.passed ? "passes" : XML_ErrorString(expat.error), expat.line, expat.column);
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    XmlKeepWhiteSpace();
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string utf8;
    XmlFault fault;
    std::vector<XmlLostBlanks> lost;
    bool passed = XmlReadDocument(bytes.data(), bytes.size(), XmlTextSource::kBytes, utf8, fault, XmlLimits(), &lost);
    Opinion expat = Expat(bytes, nullptr);
    bool doctype = bytes.find("DOCTYPE") != std::string::npos || utf8.find("DOCTYPE") != std::string::npos;

    if (passed && !expat.passed) {
        // An encoding expat does not read, or a name of the fifth edition:
        // the checker's text, as UTF-8, once more.
        bool encoding = expat.error == XML_ERROR_UNKNOWN_ENCODING || expat.error == XML_ERROR_INCORRECT_ENCODING;
        if (!encoding && !HasNonAscii(utf8)) Finding("the checker passes what expat refuses", fault, expat);
        Opinion again = Expat(NamesAsAscii(utf8), "UTF-8");
        if (!again.passed) Finding("the checker passes what expat refuses (read from the checker's text)", fault, again);
        return 0;
    }
    if (!passed && expat.passed && !fault.refusedByLimits && !doctype &&
        fault.text.compare(0, strlen(kMalformed), kMalformed) == 0 && !ExpatIsLenient(fault.text)) {
        std::string letters = Latin1LettersMadeTimes(bytes);
        if (letters.empty() || Expat(letters, nullptr).passed)
            Finding("the checker refuses as not well-formed what expat passes", fault, expat);
    }

    // A document type the checker passes declares nothing of its own (no
    // default of an attribute, no entity), so both read the same meaning.
    if (passed && expat.passed) {
        std::vector<std::string> built, texts;
        std::vector<bool> parents;
        if (!Built(utf8, built, texts, parents)) {
            fprintf(stderr, "TinyXML does not read what the checker passes: %s\n", XmlLastError().GetString());
            abort();
        }
        if (built == expat.elements) {
            // The text of each element that holds none: as expat reads it,
            // or listed as one whose blanks TinyXML drops (and then not).
            size_t next = 0;
            for (size_t i = 0; i < texts.size() && i < expat.texts.size(); ++i) {
                bool listed = next < lost.size() && lost[next].element == i;
                if (listed) ++next;
                if (parents[i] || expat.parents[i]) continue;
                if (listed == (texts[i] != expat.texts[i])) continue;
                fprintf(stderr, "the text of element %zu (%s) %s:\n  TinyXML from the checker's text: \"%s\"\n"
                        "  expat: \"%s\"\n", i, built[i].c_str(),
                        listed ? "is listed as losing blanks but does not" : "differs and is not listed",
                        texts[i].c_str(), expat.texts[i].c_str());
                abort();
            }
            // A call's strings, as the server reads them: expat's text of
            // their element, whatever blanks, comments, instructions and
            // CDATA sections it is written with.
            for (const auto& [i, text] : CallStrings(bytes)) {
                if (i >= expat.texts.size() || text == expat.texts[i]) continue;
                fprintf(stderr, "the string of element %zu (%s) as the call's reader reads it differs:\n"
                        "  the reader: \"%s\"\n  expat: \"%s\"\n", i, built[i].c_str(), text.c_str(),
                        expat.texts[i].c_str());
                abort();
            }
            return 0;
        }
        for (size_t i = 0; i < built.size() || i < expat.elements.size(); ++i) {
            const char* ours = i < built.size() ? built[i].c_str() : "(none)";
            const char* theirs = i < expat.elements.size() ? expat.elements[i].c_str() : "(none)";
            if (strcmp(ours, theirs) != 0) {
                fprintf(stderr, "element %zu differs:\n  TinyXML from the checker's text: %s\n  expat: %s\n", i, ours,
                        theirs);
                break;
            }
        }
        abort();
    }
    return 0;
}
