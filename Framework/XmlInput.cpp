// Checked parsing of texts from outside: see XmlInput.h.
#include "Framework/XmlInput.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"

namespace {

thread_local std::string t_lastError;
thread_local bool t_lastRefused = false;
thread_local XmlRefusal t_lastRefusal = XmlRefusal::kNone;

bool Fail(const std::string& reason, bool refused) {
    t_lastError = reason;
    t_lastRefused = refused;
    return false;
}

bool Refuse(XmlRefusal refusal, const XmlLimits& limits) {
    t_lastRefusal = refusal;
    return Fail(XmlRefusalText(refusal, limits), true);
}

// The parser's own reading steps, so that the walk below reads a text
// exactly as the parser does (never instantiated).
struct Reader : TiXmlBase {
    using TiXmlBase::IsAlpha;
    using TiXmlBase::ReadName;
    using TiXmlBase::SkipWhiteSpace;
    using TiXmlBase::StringEqual;
};

// A walk over a text that follows TinyXML 2.6's parser step by step
// (TiXmlDocument::Parse, TiXmlNode::Identify, TiXmlElement::Parse and
// ReadValue), with a stack of end tags in place of its recursion. Nodes
// other than elements never nest, so they are parsed by their own classes,
// which only read. The walk ends where the parser would end: at the end of
// the text or at the first error (every error of the parser ends the whole
// parse). It counts an attribute the parser would refuse as a duplicate,
// which can only make the figures larger.
class Walk {
public:
    Walk(TiXmlEncoding encoding, const XmlLimits& limits) : m_encoding(encoding), m_limits(limits) {}

    XmlShape Run(const char* p) {
        if (!p || !*p) return m_shape;
        if (m_encoding == TIXML_ENCODING_UNKNOWN) {
            const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
            if (u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) m_encoding = TIXML_ENCODING_UTF8;
        }
        p = Skip(p);
        while (p && *p && !m_shape.overLimit) {
            Kind kind = Identify(p);
            if (kind == kNone) break;
            if (kind == kElement) {
                p = Element(p);
            } else if (kind == kDeclaration) {
                TiXmlDeclaration declaration;
                p = declaration.Parse(p, nullptr, m_encoding);
                if (m_encoding == TIXML_ENCODING_UNKNOWN) m_encoding = EncodingOf(declaration.Encoding());
            } else {
                p = Other(kind, p);
            }
            p = Skip(p);
        }
        return m_shape;
    }

private:
    enum Kind { kNone, kDeclaration, kComment, kCData, kUnknown, kElement };

    const char* Skip(const char* p) const { return Reader::SkipWhiteSpace(p, m_encoding); }

    // TiXmlDocument::Parse's reading of a declaration's encoding.
    static TiXmlEncoding EncodingOf(const char* name) {
        if (!name || !*name) return TIXML_ENCODING_UTF8;
        if (Reader::StringEqual(name, "UTF-8", true, TIXML_ENCODING_UNKNOWN)) return TIXML_ENCODING_UTF8;
        if (Reader::StringEqual(name, "UTF8", true, TIXML_ENCODING_UNKNOWN)) return TIXML_ENCODING_UTF8;
        return TIXML_ENCODING_LEGACY;
    }

    // TiXmlNode::Identify.
    Kind Identify(const char* p) const {
        p = Skip(p);
        if (!p || !*p || *p != '<') return kNone;
        if (Reader::StringEqual(p, "<?xml", true, m_encoding)) return kDeclaration;
        if (Reader::StringEqual(p, "<!--", false, m_encoding)) return kComment;
        if (Reader::StringEqual(p, "<![CDATA[", false, m_encoding)) return kCData;
        if (Reader::StringEqual(p, "<!", false, m_encoding)) return kUnknown;
        if (Reader::IsAlpha(static_cast<unsigned char>(p[1]), m_encoding) || p[1] == '_') return kElement;
        return kUnknown;
    }

    // A node that is not an element, parsed by its own class.
    const char* Other(Kind kind, const char* p) const {
        switch (kind) {
            case kDeclaration: {
                TiXmlDeclaration node;
                return node.Parse(p, nullptr, m_encoding);
            }
            case kComment: {
                TiXmlComment node;
                return node.Parse(p, nullptr, m_encoding);
            }
            case kCData: {
                TiXmlText node("");
                node.SetCDATA(true);
                return node.Parse(p, nullptr, m_encoding);
            }
            default: {
                TiXmlUnknown node;
                return node.Parse(p, nullptr, m_encoding);
            }
        }
    }

    // An element and everything in it, from p where the parser starts it;
    // where the parser goes on after it, or null where the parse ends.
    const char* Element(const char* p) {
        std::vector<std::string> open;  // "</name" of the elements being read
        for (;;) {
            // TiXmlElement::Parse: the start tag and its attributes.
            uint32_t depth = static_cast<uint32_t>(open.size()) + 1;
            if (depth > m_shape.depth) m_shape.depth = depth;
            if (depth > m_limits.maxDepth) return Over();
            p = Skip(p);
            if (!p || !*p || *p != '<') return nullptr;
            p = Skip(p + 1);
            std::string name;
            p = Reader::ReadName(p, &name, m_encoding);
            if (!p || !*p) return nullptr;
            if (++m_shape.elements > m_limits.maxElements) return Over();
            uint32_t attributes = 0;
            bool opened = false;
            while (!opened) {
                p = Skip(p);
                if (!p || !*p) return nullptr;
                if (*p == '/') {
                    ++p;
                    if (*p != '>') return nullptr;
                    ++p;
                    break;
                }
                if (*p == '>') {
                    ++p;
                    open.push_back("</" + name);
                    opened = true;
                    break;
                }
                TiXmlAttribute attribute;
                p = attribute.Parse(p, nullptr, m_encoding);
                if (!p || !*p) return nullptr;
                if (++attributes > m_shape.attributes) m_shape.attributes = attributes;
                if (attributes > m_limits.maxAttributes) return Over();
            }

            // TiXmlElement::ReadValue of the innermost open element, entered
            // after its start tag or after a child element ended; an element
            // that ends returns to its parent's content.
            bool child = false;
            const char* withWhiteSpace = p;
            if (!opened && open.empty()) return p;
            p = Skip(p);
            while (!child) {
                if (!p || !*p) return nullptr;
                if (*p != '<') {
                    TiXmlText text("");
                    p = text.Parse(TiXmlBase::IsWhiteSpaceCondensed() ? p : withWhiteSpace, nullptr, m_encoding);
                } else if (Reader::StringEqual(p, "</", false, m_encoding)) {
                    // The end tag of the innermost element: "</name", white
                    // space, ">".
                    if (!Reader::StringEqual(p, open.back().c_str(), false, m_encoding)) return nullptr;
                    p = Skip(p + open.back().size());
                    if (!p || *p != '>') return nullptr;
                    ++p;
                    open.pop_back();
                    if (open.empty()) return p;
                } else {
                    Kind kind = Identify(p);
                    if (kind == kNone) return nullptr;
                    if (kind == kElement) {
                        child = true;
                        break;
                    }
                    p = Other(kind, p);
                }
                withWhiteSpace = p;
                p = Skip(p);
            }
        }
    }

    const char* Over() {
        m_shape.overLimit = true;
        return nullptr;
    }

    TiXmlEncoding m_encoding;
    const XmlLimits& m_limits;
    XmlShape m_shape;
};

}  // namespace

XmlShape XmlMeasure(const char* text, TiXmlEncoding encoding, const XmlLimits& limits) {
    return Walk(encoding, limits).Run(text);
}

bool XmlParse(TiXmlDocument& document, const void* data, size_t length, TiXmlEncoding encoding,
              const XmlLimits& limits) {
    t_lastError.clear();
    t_lastRefused = false;
    t_lastRefusal = XmlRefusal::kNone;
    const char* bytes = static_cast<const char*>(data);
    if (!bytes && length) return Fail("there is no text", false);
    size_t n = bytes ? strnlen(bytes, length) : 0;
    if (n > limits.maxBytes) return Refuse(XmlRefusal::kBytes, limits);

    // No text is anywhere near a quarter of the address space; said so, the
    // copy below has a bound (GCC's sanitizer build saw none, and took the
    // copy for one that might overlap its own target).
    if (n > (SIZE_MAX >> 2)) {
        t_lastRefusal = XmlRefusal::kBytes;
        return Fail("the document is too large", true);
    }
    std::unique_ptr<char[]> copy(new char[n + kXmlPadding]());
    if (n) memcpy(copy.get(), bytes, n);
    // Every element the parser reads starts at a '<' of its own, and every
    // attribute it reads takes a '=' of its own: a text with no more '<'
    // than the fewest elements or levels allowed, and no more '=' than the
    // attributes allowed on one element, is within the limits whatever the
    // walk would find (a short call or report), and is not walked.
    size_t opens = 0, equals = 0;
    for (size_t i = 0; i < n; ++i) {
        opens += copy[i] == '<';
        equals += copy[i] == '=';
    }
    size_t fewest = limits.maxDepth < limits.maxElements ? limits.maxDepth : limits.maxElements;
    XmlShape shape;
    if (opens > fewest || equals > limits.maxAttributes) shape = XmlMeasure(copy.get(), encoding, limits);
    if (shape.depth > limits.maxDepth) return Refuse(XmlRefusal::kDepth, limits);
    if (shape.attributes > limits.maxAttributes) return Refuse(XmlRefusal::kAttributes, limits);
    if (shape.elements > limits.maxElements) return Refuse(XmlRefusal::kElements, limits);

    document.Parse(copy.get(), nullptr, encoding);
    if (document.Error()) {
        std::string reason = document.ErrorDesc() ? document.ErrorDesc() : "the document does not parse";
        if (document.ErrorRow() > 0)
            reason += " at line " + std::to_string(document.ErrorRow()) + ", column " +
                      std::to_string(document.ErrorCol());
        return Fail(reason, false);
    }
    return true;
}

bool XmlParseFile(TiXmlDocument& document, const char* path, const XmlLimits& limits) {
    t_lastError.clear();
    t_lastRefused = false;
    t_lastRefusal = XmlRefusal::kNone;
    if (!path) return Fail("there is no file name", false);
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path, "rb"), &fclose);
    if (!file) return Fail("the file cannot be opened", false);
    platform::OpenFileStatus status;
    if (!platform::StatusOfOpenFile(file.get(), &status) || status.kind != platform::OpenFileStatus::Regular)
        return Fail("the file cannot be read", false);
    if (status.size > limits.maxBytes) return Refuse(XmlRefusal::kBytes, limits);

    std::string text(static_cast<size_t>(status.size), '\0');
    if (!text.empty() && fread(text.data(), 1, text.size(), file.get()) != text.size())
        return Fail("the file cannot be read", false);
    // As the parser's own LoadFile: CR LF and a lone CR become LF, up to the
    // first NUL.
    size_t out = 0;
    for (size_t in = 0; in < text.size() && text[in]; ++in) {
        if (text[in] == '\r') {
            text[out++] = '\n';
            if (in + 1 < text.size() && text[in + 1] == '\n') ++in;
        } else {
            text[out++] = text[in];
        }
    }
    document.SetValue(path);
    return XmlParse(document, text.data(), out, TIXML_DEFAULT_ENCODING, limits);
}

std::string XmlRefusalText(XmlRefusal refusal, const XmlLimits& limits) {
    switch (refusal) {
        case XmlRefusal::kBytes: return "the document is larger than " + std::to_string(limits.maxBytes) + " bytes";
        case XmlRefusal::kDepth:
            return "the document nests elements more than " + std::to_string(limits.maxDepth) + " deep";
        case XmlRefusal::kAttributes:
            return "an element of the document has more than " + std::to_string(limits.maxAttributes) + " attributes";
        case XmlRefusal::kElements:
            return "the document has more than " + std::to_string(limits.maxElements) + " elements";
        case XmlRefusal::kNone: break;
    }
    return std::string();
}

TString<char> XmlLastError() { return TString<char>(t_lastError.c_str()); }

bool XmlLastWasRefused() { return t_lastRefused; }

XmlRefusal XmlLastRefusal() { return t_lastRefusal; }
