// Reading a document from outside as a conforming XML parser reads it: see
// XmlWellFormed.h.
#include "Framework/XmlWellFormed.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "Framework/XmlChars.h"
#include "platform/textconv.h"
#include "platform/threadsafety.h"

namespace {

const char kMalformed[] = "not well-formed XML: ";
const char kEntities[] = "only &amp; &lt; &gt; &quot; &apos; and numbered ones such as &#233; are";

// --- characters -------------------------------------------------------------------

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

constexpr bool IsNameStart(uint32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

constexpr bool IsNameChar(uint32_t c) {
    return IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// The name characters of ASCII, looked up (most names are ASCII alone).
constexpr auto kAsciiNameChars = [] {
    std::array<bool, 128> table{};
    for (uint32_t c = 0; c < 128; ++c) table[c] = IsNameChar(c);
    return table;
}();

// The characters a public identifier may hold (PubidChar).
bool IsPubidChar(char c) {
    return c == ' ' || c == '\n' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && strchr("-'()+,./:=?;!*#@$_%", c) != nullptr);
}

bool EqualAscii(std::string_view a, const char* b) {
    return a.size() == strlen(b) && platform::text::CompareAsciiNoCase(std::string(a).c_str(), b) == 0;
}

bool IsUtf8Name(std::string_view name) { return EqualAscii(name, "UTF-8") || EqualAscii(name, "UTF8"); }

std::string Hex(uint32_t value, int digits) {
    char text[16];
    snprintf(text, sizeof text, "%0*X", digits, static_cast<unsigned>(value));
    return text;
}

std::string Cut(std::string_view text) { return XmlCut(text); }

// The place of the character after prefix (UTF-8 of the text as written,
// with any line end): lines end at LF, CR LF or CR; a column counts
// characters. Worked out only for the fault reported: it reads the text
// from its start.
XmlFault FaultAfter(std::string_view prefix, std::string text) {
    XmlFault fault;
    fault.line = 1;
    fault.column = 1;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = prefix[i];
        if (c == '\n' || (c == '\r' && (i + 1 == prefix.size() || prefix[i + 1] != '\n'))) {
            ++fault.line;
            fault.column = 1;
        } else if (c != '\r' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++fault.column;
        }
    }
    fault.text = std::move(text);
    return fault;
}

XmlFault Refusal(XmlRefusal refusal, const XmlLimits& limits) {
    XmlFault fault;
    fault.text = XmlRefusalText(refusal, limits);
    fault.refusedByLimits = true;
    return fault;
}

// --- decoding ----------------------------------------------------------------------

// How a document's bytes are read, for the messages about them: each says
// what the document declares, or that it declares nothing.
struct Reading {
    std::string encoding = "UTF-8";  // what the bytes are read as
    std::string declared;            // the encoding the declaration names; empty: none
    bool marked = false;             // a byte order mark says how to read them
    bool characters = false;         // text already decoded (XmlTextSource::kCharacters)

    // "ISO-8859-1, the encoding the document declares" and the like.
    std::string Described() const {
        std::string declares = declared.empty() ? std::string("the document declares no encoding")
                                                : "the document declares \"" + Cut(declared) + "\"";
        if (marked) return encoding + ", the encoding of its byte order mark (" + declares + ")";
        if (!declared.empty()) return Cut(declared) + ", the encoding the document declares";
        return encoding + " (" + declares + ")";
    }
    // How to mend a byte that is not in that encoding.
    std::string Mend() const {
        if (marked) return "save it as UTF-8";
        if (!declared.empty()) return "declare the encoding it is written in, or save it as UTF-8";
        return "declare the file's encoding (such as <?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>) or save the "
               "file as UTF-8";
    }
};

// The encoding a declaration at the start of text names (read as ASCII), and
// where its value starts; empty when there is none. The declaration's own
// form is checked later, on the decoded text.
std::string_view DeclaredEncoding(std::string_view text, size_t* at) {
    if (text.substr(0, 5) != "<?xml" || text.size() < 6 || !IsSpace(text[5])) return std::string_view();
    size_t end = text.find("?>");
    std::string_view declaration = text.substr(0, end == std::string_view::npos ? text.size() : end);
    size_t key = declaration.find("encoding");
    if (key == std::string_view::npos) return std::string_view();
    size_t p = key + 8;
    while (p < declaration.size() && IsSpace(declaration[p])) ++p;
    if (p >= declaration.size() || declaration[p] != '=') return std::string_view();
    ++p;
    while (p < declaration.size() && IsSpace(declaration[p])) ++p;
    if (p >= declaration.size() || (declaration[p] != '"' && declaration[p] != '\'')) return std::string_view();
    size_t close = declaration.find(declaration[p], p + 1);
    if (close == std::string_view::npos) return std::string_view();
    *at = p + 1;
    return declaration.substr(p + 1, close - p - 1);
}

// Bytes that begin with a byte order mark of UTF-16 or UTF-32: the encoding
// and the mark's length; null when there is none.
const char* WideMark(std::string_view bytes, size_t* length) {
    static const struct {
        const char* mark;
        size_t length;
        const char* encoding;
    } kMarks[] = {{"\x00\x00\xFE\xFF", 4, "UTF-32BE"},
                  {"\xFF\xFE\x00\x00", 4, "UTF-32LE"},
                  {"\xFE\xFF", 2, "UTF-16BE"},
                  {"\xFF\xFE", 2, "UTF-16LE"}};
    for (const auto& m : kMarks) {
        if (bytes.size() >= m.length && memcmp(bytes.data(), m.mark, m.length) == 0) {
            *length = m.length;
            return m.encoding;
        }
    }
    return nullptr;
}

// Whether bytes are UTF-8 from their first to their last.
bool IsUtf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        platform::text::Decoded d = platform::text::DecodeOne(bytes.data() + i, bytes.size() - i);
        if (!d.valid) return false;
        i += d.length;
    }
    return true;
}

// Where the markup of a document in EBCDIC starts: bytes that read, in the
// code page every EBCDIC page shares for markup and ASCII's letters
// (IBM037), as blanks and line ends (NL 0x15 among them), then '<' (or
// "<?": the declaration "<?xml", an instruction) and a name followed by a
// blank, a line end, '>', "/>" or "?>"; npos when they do not. Bytes that
// are UTF-8 from first to last are never EBCDIC: a UTF-8 file that begins
// "L\xC3\xA9an " reads "<Cz/>" in it.
size_t EbcdicMarkup(std::string_view bytes) {
    size_t start = 0;
    auto blank = [](unsigned char c) { return c == 0x40 || c == 0x05 || c == 0x25 || c == 0x0D || c == 0x15; };
    while (start < bytes.size() && start < 1024 && blank(static_cast<unsigned char>(bytes[start]))) ++start;
    if (start >= bytes.size() || static_cast<unsigned char>(bytes[start]) != 0x4C) return std::string_view::npos;
    std::string_view head = bytes.substr(start, 256);
    platform::text::Converted read = platform::text::ConvertToUtf8("IBM037", head.data(), head.size());
    std::string_view text = read.utf8;
    // '<' or "<?" (the declaration, an instruction), then a name.
    size_t p = text.substr(0, 2) == "<?" ? 2 : 1;
    bool named = false;
    while (p < text.size()) {
        platform::text::Decoded d = platform::text::DecodeOne(text.data() + p, text.size() - p);
        if (!d.valid || !(named ? IsNameChar(d.value) : IsNameStart(d.value))) break;
        named = true;
        p += d.length;
    }
    std::string_view after = text.substr(std::min(p, text.size()), 2);
    bool markup = named && !after.empty() &&
                  (IsSpace(after[0]) || after[0] == '>' || after == "/>" || after == "?>" || after == "\xC2\x85");
    if (!markup || IsUtf8(bytes)) return std::string_view::npos;
    return start;
}

// A document without a byte order mark whose first bytes are "<" (or another
// character of ASCII) in an encoding that is not read here, as XML 1.0
// recognises them: UTF-32 and UTF-16 without the mark, in either byte
// order (XML requires the mark of UTF-16), and EBCDIC (EbcdicMarkup). The
// fault names the encoding and what the document declares in it; false
// when the bytes are none of these.
bool Unmarked(std::string_view bytes, XmlFault& fault) {
    if (bytes.size() < 4) return false;
    auto b = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    auto ascii = [](unsigned char c) { return c != 0 && c < 0x80; };
    const char* encoding = nullptr;
    const char* reader = nullptr;  // how the declaration is read, for its name
    size_t start = 0;              // where the markup starts
    if (b(0) == 0 && b(1) == 0 && b(2) == 0 && ascii(b(3)))
        encoding = reader = "UTF-32BE";
    else if (ascii(b(0)) && b(1) == 0 && b(2) == 0 && b(3) == 0)
        encoding = reader = "UTF-32LE";
    else if (b(0) == 0 && ascii(b(1)) && b(2) == 0 && ascii(b(3)))
        encoding = reader = "UTF-16BE";
    else if (ascii(b(0)) && b(1) == 0 && ascii(b(2)) && b(3) == 0)
        encoding = reader = "UTF-16LE";
    else if ((start = EbcdicMarkup(bytes)) != std::string_view::npos) {
        encoding = "EBCDIC";
        reader = "IBM037";
    }
    if (!encoding) return false;
    bool wide = encoding == std::string_view(reader);
    std::string shown;
    for (size_t i = start; i < bytes.size() && i < start + 4; ++i) shown += (i > start ? " 0x" : "0x") + Hex(b(i), 2);
    size_t head = std::min<size_t>(bytes.size() - start, 1024);
    platform::text::Converted converted = platform::text::ConvertToUtf8(reader, bytes.data() + start, head);
    size_t at = 0;
    std::string declared(DeclaredEncoding(converted.utf8, &at));
    std::string first = converted.utf8.substr(0, converted.utf8.compare(0, 5, "<?xml") == 0 ? 5 : 1);
    std::string what = "the document is written in " + std::string(encoding) +
                       (wide ? " without a byte order mark" : "") + " (its first bytes " +
                       (start ? "after blanks and line ends " : "") + shown + " are \"" + Cut(first) +
                       "\" in it; " +
                       (declared.empty() ? std::string("it declares no encoding")
                                         : "it declares \"" + Cut(declared) + "\"") +
                       "), which is not read here: save the file as UTF-8" +
                       (wide ? " (or with the byte order mark of its encoding)" : "");
    fault = FaultAfter("", what);
    return true;
}

// UTF-8 text checked character by character: sequences that are UTF-8 (a
// conversion never makes one that is not, so a byte that is not UTF-8 is
// one of a text read as UTF-8) and characters XML allows; line ends made
// LF.
bool CheckCharacters(std::string_view text, const Reading& reading, bool controlReferences, std::string& out,
                     XmlFault& fault) {
    out.clear();
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x80) {
            // A run of printable ASCII (most of any document) goes at once.
            size_t end = i + 1;
            while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x20 &&
                   static_cast<unsigned char>(text[end]) < 0x80)
                ++end;
            out.append(text.data() + i, end - i);
            i = end;
            continue;
        }
        platform::text::Decoded d = platform::text::DecodeOne(text.data() + i, text.size() - i);
        if (!d.valid) {
            std::string what = "byte 0x" + Hex(c, 2) + " is not ";
            what += reading.characters ? std::string("UTF-8") : reading.Described() + "; " + reading.Mend();
            fault = FaultAfter(text.substr(0, i), what);
            return false;
        }
        if (!XmlChars::IsXmlChar(d.value)) {
            // Where a reference to it is taken (a call), the message says so.
            bool referable = controlReferences && d.value >= 0x1 && d.value < 0x20;
            fault = FaultAfter(text.substr(0, i),
                               "the character U+" + Hex(d.value, 4) +
                                   (referable ? " is not allowed in XML as itself; write it as the reference &#x" +
                                                    Hex(d.value, 2) + "; (or remove it)"
                                              : " is not allowed in XML (not even as a reference); remove it"));
            return false;
        }
        if (c == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out.append(text.data() + i, d.length);
        }
        i += d.length;
    }
    return true;
}

// A fault of the encoding, placed at the bytes stopped at (converted: the
// text before them, as converted). A wide encoding's unit is shown whole.
XmlFault ConversionFault(const platform::text::Converted& converted, std::string_view bytes, const Reading& reading) {
    if (converted.outcome == platform::text::Converted::kCutShort)
        return FaultAfter(converted.utf8, "the document ends inside a character of " + reading.Described());
    size_t unit = reading.encoding.compare(0, 6, "UTF-32") == 0 ? 4 : reading.encoding.compare(0, 6, "UTF-16") == 0 ? 2 : 1;
    std::string shown;
    for (size_t i = converted.stoppedAt; i < bytes.size() && i < converted.stoppedAt + unit; ++i)
        shown += (shown.empty() ? "0x" : " 0x") + Hex(static_cast<unsigned char>(bytes[i]), 2);
    std::string what = unit == 1 ? "byte " + shown + " is not " : "the bytes " + shown + " are not ";
    return FaultAfter(converted.utf8, what + reading.Described() + "; " + reading.Mend());
}

XmlFault UnknownEncoding(std::string_view prefix, std::string_view encoding) {
    return FaultAfter(prefix, "the declared encoding \"" + Cut(encoding) +
                                  "\" is not one this system reads; save the file as UTF-8 and declare "
                                  "encoding=\"UTF-8\" (or no encoding)");
}

// Whether an encoding reads every printable character of ASCII, the tab,
// the line feed and the carriage return as themselves. One that does not
// (UTF-7 reads "+ADw-" as '<') would make a document mean what its text
// does not show to a reader or to grep.
bool KeepsAscii(const std::string& encoding) {
    static const std::string kAscii = [] {
        std::string ascii;
        for (char c = 0x20; c < 0x7F; ++c) ascii += c;
        return ascii + "\t\n\r";
    }();
    platform::text::Converted converted = platform::text::ConvertToUtf8(encoding.c_str(), kAscii.data(), kAscii.size());
    return converted.outcome == platform::text::Converted::kDone && converted.utf8 == kAscii;
}

// A declared encoding the document may be read in: one the system knows
// that keeps ASCII as it is. False with the fault, placed at the name.
bool Acceptable(std::string_view prefix, const std::string& encoding, XmlFault& fault) {
    if (platform::text::ConvertToUtf8(encoding.c_str(), "", 0).outcome == platform::text::Converted::kUnknownEncoding) {
        fault = UnknownEncoding(prefix, encoding);
        return false;
    }
    if (!KeepsAscii(encoding)) {
        fault = FaultAfter(prefix, "the declared encoding \"" + Cut(encoding) +
                                       "\" does not read ASCII as it is written, so the document would not mean "
                                       "what its text shows; save the file as UTF-8 and declare encoding=\"UTF-8\" "
                                       "(or no encoding)");
        return false;
    }
    return true;
}

// The first byte of ASCII that does not read as itself: the bytes below 0x80
// and the characters below U+0080 of their conversion, each in order, differ
// there (a stateful encoding, ISO-2022-JP say, reads bytes of ASCII after an
// escape as other characters; CP932 takes some as the second byte of a
// character). npos when they are the same.
size_t AsciiChangedAt(std::string_view bytes, std::string_view utf8) {
    auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
    size_t i = 0, j = 0;
    for (;;) {
        while (i < bytes.size() && !ascii(bytes[i])) ++i;
        while (j < utf8.size() && !ascii(utf8[j])) ++j;
        if (i == bytes.size() && j == utf8.size()) return std::string_view::npos;
        if (i == bytes.size() || j == utf8.size() || bytes[i] != utf8[j]) return i;
        ++i;
        ++j;
    }
}

// What each byte of a single-byte encoding reads as alone (UTF-8; empty: the
// byte is not in the encoding). The system's converter reads some such
// encodings (windows-1255, windows-1258) a letter and an accent after it
// as one character; read a byte at a time, each byte is the character it
// names. single is false for an encoding in which a byte alone makes no
// character or more than one (a stateful one, one of two bytes a
// character): it is read by the converter.
struct ByteTable {
    bool single = false;
    std::string chars[256];
};

// The tables made so far, by encoding (at most 16 are kept; the table of a
// 17th starts them afresh).
struct ByteTables {
    PlainMutex lock;
    std::map<std::string, std::shared_ptr<const ByteTable>> tables GUARDED_BY(lock);
};

// The table of an encoding, made once and kept.
std::shared_ptr<const ByteTable> ByteTableOf(const std::string& encoding) {
    static ByteTables kept;
    {
        PlainLock hold(kept.lock);
        auto found = kept.tables.find(encoding);
        if (found != kept.tables.end()) return found->second;
    }
    // Made without the lock: two threads may each make it, the same table.
    auto table = std::make_shared<ByteTable>();
    table->single = true;
    for (int b = 0; b < 256 && table->single; ++b) {
        char byte = static_cast<char>(b);
        platform::text::Converted one = platform::text::ConvertToUtf8(encoding.c_str(), &byte, 1);
        if (one.outcome == platform::text::Converted::kBadByte) continue;
        platform::text::Decoded d = one.utf8.empty() ? platform::text::Decoded()
                                                     : platform::text::DecodeOne(one.utf8.data(), one.utf8.size());
        table->single = one.outcome == platform::text::Converted::kDone && d.valid && d.length == one.utf8.size();
        table->chars[b] = one.utf8;
    }
    PlainLock hold(kept.lock);
    if (kept.tables.size() >= 16) kept.tables.clear();
    kept.tables[encoding] = table;
    return table;
}

// Bytes read through a single-byte encoding's table, as ConvertToUtf8 gives
// them.
platform::text::Converted ConvertByBytes(const ByteTable& table, std::string_view bytes) {
    platform::text::Converted out;
    out.utf8.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        const std::string& c = table.chars[static_cast<unsigned char>(bytes[i])];
        if (c.empty()) {
            out.outcome = platform::text::Converted::kBadByte;
            out.stoppedAt = i;
            return out;
        }
        out.utf8 += c;
    }
    return out;
}

// Bytes in an encoding named by their declaration (not UTF-8) as UTF-8. The
// encoding must read the declaration itself as written: one that does not
// keep ASCII as it is (UTF-16 without a byte order mark, EBCDIC) cannot be
// declared in the text it applies to.
bool ConvertDeclared(std::string_view bytes, const Reading& reading, size_t encodingAt, std::string& utf8,
                     XmlFault& fault) {
    const std::string& name = reading.declared;
    size_t end = bytes.find("?>");
    std::string_view declaration = bytes.substr(0, end == std::string_view::npos ? 0 : end + 2);
    platform::text::Converted head = platform::text::ConvertToUtf8(name.c_str(), declaration.data(), declaration.size());
    if (head.outcome == platform::text::Converted::kUnknownEncoding) {
        fault = UnknownEncoding(bytes.substr(0, encodingAt), name);
        return false;
    }
    if (head.outcome != platform::text::Converted::kDone || head.utf8 != declaration) {
        fault = FaultAfter(bytes.substr(0, encodingAt),
                           "the declared encoding \"" + Cut(name) +
                               "\" does not read the declaration itself as written, so it cannot be declared "
                               "there; save the file as UTF-8");
        return false;
    }
    if (!Acceptable(bytes.substr(0, encodingAt), name, fault)) return false;
    std::shared_ptr<const ByteTable> table = ByteTableOf(name);
    platform::text::Converted all = table->single
                                        ? ConvertByBytes(*table, bytes)
                                        : platform::text::ConvertToUtf8(name.c_str(), bytes.data(), bytes.size());
    if (all.outcome != platform::text::Converted::kDone) {
        fault = ConversionFault(all, bytes, reading);
        return false;
    }
    size_t changed = AsciiChangedAt(bytes, all.utf8);
    if (changed != std::string_view::npos) {
        platform::text::Converted before = platform::text::ConvertToUtf8(name.c_str(), bytes.data(), changed);
        fault = FaultAfter(before.utf8, "the bytes here do not read as the ASCII they are in " + reading.Described() +
                                            "; only an encoding that keeps ASCII as it is can be declared: save the "
                                            "file as UTF-8");
        return false;
    }
    utf8 = std::move(all.utf8);
    return true;
}

// The text of a document as UTF-8 (not yet checked), by its byte order mark
// and declaration: text, which is the bytes themselves when they are read
// as UTF-8 and else what they were converted to, kept in converted; reading
// says how they were read.
bool Decode(std::string_view bytes, XmlTextSource source, std::string& converted, std::string_view& text,
            Reading& reading, XmlFault& fault) {
    reading.characters = source == XmlTextSource::kCharacters;
    size_t markLength = 0;
    const char* wide = source == XmlTextSource::kBytes ? WideMark(bytes, &markLength) : nullptr;
    if (wide) {
        reading.encoding = wide;
        reading.marked = true;
        platform::text::Converted wideText =
            platform::text::ConvertToUtf8(wide, bytes.data() + markLength, bytes.size() - markLength);
        // What the text declares (up to where it was converted, for a fault
        // of the encoding's message).
        size_t at = 0;
        reading.declared = DeclaredEncoding(wideText.utf8, &at);
        if (wideText.outcome != platform::text::Converted::kDone) {
            fault = ConversionFault(wideText, bytes.substr(markLength), reading);
            return false;
        }
        // "UTF-16" or "UTF-32", with or without an order of its own.
        if (!reading.declared.empty() &&
            !EqualAscii(std::string_view(reading.declared).substr(0, 6), std::string(wide, 6).c_str())) {
            fault = FaultAfter(std::string_view(wideText.utf8).substr(0, at),
                               "the document begins with the byte order mark of " + std::string(wide, 6) +
                                   " but declares the encoding \"" + Cut(reading.declared) + "\"");
            return false;
        }
        converted = std::move(wideText.utf8);
        text = converted;
        return true;
    }
    if (source == XmlTextSource::kBytes && Unmarked(bytes, fault)) return false;
    reading.marked = bytes.substr(0, 3) == "\xEF\xBB\xBF";
    if (reading.marked) bytes.remove_prefix(3);
    size_t at = 0;
    reading.declared = DeclaredEncoding(bytes, &at);
    if (reading.declared.empty() || IsUtf8Name(reading.declared)) {
        text = bytes;
        return true;
    }
    if (source == XmlTextSource::kCharacters) {
        // Already characters, not converted again: the name must still be
        // one the system knows that keeps ASCII as it is.
        if (!Acceptable(bytes.substr(0, at), reading.declared, fault)) return false;
        text = bytes;
        return true;
    }
    if (reading.marked) {
        fault = FaultAfter(bytes.substr(0, at), "the document begins with the byte order mark of UTF-8 but "
                                                "declares the encoding \"" + Cut(reading.declared) + "\"");
        return false;
    }
    reading.encoding = reading.declared;
    if (!ConvertDeclared(bytes, reading, at, converted, fault)) return false;
    text = converted;
    return true;
}

// --- well-formedness ------------------------------------------------------------------

// One pass over a decoded document (UTF-8 of legal characters, line ends
// LF) by the grammar of XML 1.0, elements without recursion. Its time is
// linear in the text: a place (line and column) is worked out only for the
// one fault reported.
class Scanner {
public:
    Scanner(std::string& text, const XmlLimits& limits, std::vector<XmlLostBlanks>* lost)
        : m_text(text), m_limits(limits), m_lost(lost), m_keep(limits.keepBlankPieces) {}

    // False with the fault. True with the text made what TinyXML is to be
    // given (m_spaces: a tab or line feed written in an attribute's value is
    // a space, as XML reads the value; a reference such as &#9; stays what
    // it names).
    bool Run(XmlFault& fault);

private:
    struct Open {
        std::string_view name;  // in m_text, which does not change while it is walked
        size_t at;
        uint32_t index = 0;                        // in document order
        bool parent = false;                       // holds an element
        size_t blanks = std::string::npos;         // where its first piece of blanks alone starts
    };

    bool Malformed(size_t at, const std::string& text) { return Fail(at, kMalformed + text); }
    bool Fail(size_t at, std::string text) {
        m_fault = FaultAfter(std::string_view(m_text).substr(0, at), std::move(text));
        return false;
    }
    // A name that begins with ':' is XML, but TinyXML takes no such name: it
    // skips such an element up to its first '>' (and fails at such an
    // attribute), so it is refused here, as namespaces in XML refuse it.
    bool ColonFirst(size_t at, std::string_view name) {
        return Fail(at, "the name " + Cut(name) + " begins with ':', which is not read here: begin it with a letter "
                        "or _");
    }
    bool Refuse(XmlRefusal refusal) {
        m_fault = Refusal(refusal, m_limits);
        return false;
    }
    int LineOf(size_t at) const { return FaultAfter(std::string_view(m_text).substr(0, at), "").line; }

    template <size_t N>
    bool At(const char (&literal)[N]) const {
        return m_p <= m_text.size() && m_text.size() - m_p >= N - 1 && memcmp(m_text.data() + m_p, literal, N - 1) == 0;
    }
    bool More() const { return m_p < m_text.size(); }
    bool SkipSpace() {
        size_t before = m_p;
        while (More() && IsSpace(m_text[m_p])) ++m_p;
        return m_p > before;
    }
    uint32_t CharAt(size_t at, size_t* length) const {
        unsigned char first = static_cast<unsigned char>(m_text[at]);
        if (first < 0x80) {
            *length = 1;
            return first;
        }
        platform::text::Decoded d = platform::text::DecodeOne(m_text.data() + at, m_text.size() - at);
        *length = d.length;
        return d.value;
    }
    // The character at a place, as written, for a message.
    std::string Shown(size_t at) const {
        size_t length = 0;
        if (at >= m_text.size()) return "the end";
        CharAt(at, &length);
        return "'" + m_text.substr(at, length) + "'";
    }
    bool NameStartsAt(size_t at) const {
        size_t length = 0;
        return at < m_text.size() && IsNameStart(CharAt(at, &length));
    }
    // Each '>' of the text from from up to to, into m_spaces.
    void SpaceEachCloseIn(size_t from, size_t to) {
        for (size_t at = m_text.find('>', from); at < to; at = m_text.find('>', at + 1)) m_spaces.push_back(at);
    }
    // Names are views of m_text (no copy for each tag and attribute).
    bool Name(std::string_view* name);
    bool Quoted(std::string* value, const char* what);
    bool Equals(std::string_view attribute, std::string_view element);

    bool Declaration();
    bool Prolog(bool* doctype, bool root, const std::string& rootName, size_t rootEnd);
    bool Comment();
    bool Instruction();
    bool CData();
    bool DocumentType();
    bool Elements(std::string* rootName);
    bool Content(std::vector<Open>& open, bool* child);
    bool StartTag(std::vector<Open>& open);
    bool EndTag(std::vector<Open>& open);
    bool AttributeValue(std::string_view attribute);
    // A reference in text (attribute empty) or in that attribute's value;
    // the words of a fault are made only for a fault.
    bool Reference(std::string_view attribute, uint32_t* named = nullptr);
    // Whether the attribute is already on the tag being read (m_tagAttributes).
    bool Repeated(std::string_view attribute);
    // The piece of characters going on (m_piece, npos: none) ends at markup:
    // one of blanks alone is noted for the innermost open element.
    // With keepBlankPieces, the piece is kept (m_blankPieces) while its
    // element holds no element.
    void EndPiece(std::vector<Open>& open) {
        if (m_piece != std::string::npos && m_pieceBlank && !open.empty()) {
            Open& innermost = open.back();
            if (innermost.blanks == std::string::npos) innermost.blanks = m_piece;
            if (m_keep && !innermost.parent) KeepPiece();
        }
        m_piece = std::string::npos;
    }
    // Notes the piece going on as the innermost element's own (kept out of
    // line: the scan of every other text does not carry it).
    [[gnu::noinline]] void KeepPiece() {
        m_blankPieces.emplace_back(m_piece, m_p);
        ++m_ownPieces;
    }
    // An element starts inside parent: the pieces the parent kept as its
    // own are no text (they stand between elements), and the new one has
    // none yet.
    [[gnu::noinline]] void NewChild(const Open& parent) {
        if (!parent.parent) m_blankPieces.resize(m_blankPieces.size() - m_ownPieces);
        m_ownPieces = 0;
    }
    // The text with each piece of m_blankPieces written as a CDATA section
    // of the characters it stands for (a reference in it replaced by its
    // blank).
    void KeepBlankPieces();

    std::string& m_text;
    const XmlLimits& m_limits;
    std::vector<XmlLostBlanks>* m_lost;
    const bool m_keep;  // keepBlankPieces
    // How many of m_blankPieces are the innermost open element's own.
    size_t m_ownPieces = 0;
    size_t m_p = 0;
    uint32_t m_elements = 0;
    size_t m_piece = std::string::npos;  // where the piece of characters going on starts
    bool m_pieceBlank = false;           // it holds blanks alone so far
    // The elements without elements whose text holds a piece of blanks
    // alone, with its start (places worked out once the document passes).
    std::vector<std::pair<uint32_t, size_t>> m_lostAt;
    // With keepBlankPieces: the pieces of blanks alone (start, end) of the
    // elements that hold no element, in the order of the text. An
    // element's own are dropped when it turns out to hold one.
    std::vector<std::pair<size_t, size_t>> m_blankPieces;
    // What becomes a space in the text handed on, once the whole document
    // passes (before, every place still counts its lines as written):
    //   - a tab or line feed in an attribute's value, as XML reads the value;
    //   - a '>' in a document type's system literal, where TinyXML would
    //     end the document type and read what follows as content;
    //   - each character of ASCII but the line feed in the data of a
    //     processing instruction, and each one of its target made '_'
    //     (m_instructions): TinyXML ends an instruction at its first '>' and
    //     reads what follows as content ("<?pi > <b/> ?>" would give it an
    //     element b), and takes one whose target begins with "xml" for the
    //     declaration, whose version, encoding and standalone it then reads.
    // A loader reads nothing of a document type or an instruction; the text
    // stays XML, and its lines and characters stay where they were.
    std::vector<size_t> m_spaces;
    struct InstructionAt {
        size_t target, data, end;  // where its target, its data and its "?>" start
    };
    std::vector<InstructionAt> m_instructions;
    // The attributes of the tag being read, in order; looked through one by
    // one while a tag has a few, in a table once it has more (a runner's
    // report has some forty on each process). The table is open addressing
    // over their positions (position + 1; 0 is a free slot), kept at most
    // half full, its storage reused from tag to tag: an attribute costs no
    // allocation, and a tag with thousands still costs time in step with
    // their count. It is in use while the tag has more than
    // kAttributesLookedThrough.
    std::vector<std::string_view> m_tagAttributes;
    std::vector<uint32_t> m_tagAttributeSlots;
    static constexpr size_t kAttributesLookedThrough = 16;
    // The table's slot that holds the attribute, or the free slot where it
    // goes.
    size_t AttributeSlot(std::string_view attribute) const;
    // Sizes the table for the attributes so far and puts them all in.
    void RetableAttributes();
    XmlFault m_fault;
};

bool Scanner::Name(std::string_view* name) {
    size_t start = m_p, length = 0;
    if (!NameStartsAt(m_p)) return false;
    for (; More(); m_p += length) {
        unsigned char c = static_cast<unsigned char>(m_text[m_p]);
        if (c < 0x80) {
            if (!kAsciiNameChars[c]) break;
            length = 1;
        } else if (!IsNameChar(CharAt(m_p, &length))) {
            break;
        }
    }
    *name = std::string_view(m_text).substr(start, m_p - start);
    return true;
}

size_t Scanner::AttributeSlot(std::string_view attribute) const {
    size_t mask = m_tagAttributeSlots.size() - 1;
    size_t slot = std::hash<std::string_view>()(attribute) & mask;
    while (m_tagAttributeSlots[slot] != 0 && m_tagAttributes[m_tagAttributeSlots[slot] - 1] != attribute)
        slot = (slot + 1) & mask;
    return slot;
}

void Scanner::RetableAttributes() {
    // Sized for this tag's attributes (a tag with thousands before it does
    // not make every later table as large); the storage is kept.
    size_t size = 64;
    while (size < m_tagAttributes.size() * 2) size *= 2;
    m_tagAttributeSlots.assign(size, 0);
    for (uint32_t i = 0; i < m_tagAttributes.size(); ++i)
        m_tagAttributeSlots[AttributeSlot(m_tagAttributes[i])] = i + 1;
}

bool Scanner::Repeated(std::string_view attribute) {
    if (m_tagAttributes.size() <= kAttributesLookedThrough) {
        if (std::find(m_tagAttributes.begin(), m_tagAttributes.end(), attribute) != m_tagAttributes.end()) return true;
        m_tagAttributes.push_back(attribute);
        if (m_tagAttributes.size() > kAttributesLookedThrough) RetableAttributes();
        return false;
    }
    size_t slot = AttributeSlot(attribute);
    if (m_tagAttributeSlots[slot] != 0) return true;
    m_tagAttributes.push_back(attribute);
    if (m_tagAttributes.size() * 2 > m_tagAttributeSlots.size())
        RetableAttributes();
    else
        m_tagAttributeSlots[slot] = static_cast<uint32_t>(m_tagAttributes.size());
    return false;
}

bool Scanner::Quoted(std::string* value, const char* what) {
    if (!More() || (m_text[m_p] != '"' && m_text[m_p] != '\''))
        return Malformed(m_p, std::string(what) + " is not in quotes");
    size_t close = m_text.find(m_text[m_p], m_p + 1);
    if (close == std::string::npos) return Malformed(m_p, std::string(what) + " is not closed with its quote");
    *value = m_text.substr(m_p + 1, close - m_p - 1);
    m_p = close + 1;
    return true;
}

// The '=' after an attribute's name, with blanks around it.
bool Scanner::Equals(std::string_view attribute, std::string_view element) {
    SkipSpace();
    if (!More() || m_text[m_p] != '=')
        return Malformed(m_p, "attribute " + Cut(attribute) + " of <" + Cut(element) + "> has no value; write " +
                                  Cut(attribute) + "=\"...\"");
    ++m_p;
    SkipSpace();
    return true;
}

// <?xml version="1.x" encoding="..." standalone="..."?> at the very start.
bool Scanner::Declaration() {
    m_p = 5;
    SkipSpace();
    std::string value;
    if (!At("version")) return Malformed(m_p, "the declaration names no version; write <?xml version=\"1.0\"?>");
    m_p += 7;
    if (!Equals("version", "?xml") || !Quoted(&value, "the version")) return false;
    bool one = value.size() > 2 && value.compare(0, 2, "1.") == 0 &&
               value.find_first_not_of("0123456789", 2) == std::string::npos;
    if (!one) return Malformed(m_p, "version \"" + Cut(value) + "\" is not an XML version; write version=\"1.0\"");
    bool spaced = SkipSpace();
    if (spaced && At("encoding")) {
        m_p += 8;
        size_t at = m_p;
        if (!Equals("encoding", "?xml") || !Quoted(&value, "the encoding")) return false;
        bool name = !value.empty() && ((value[0] >= 'A' && value[0] <= 'Z') || (value[0] >= 'a' && value[0] <= 'z'));
        for (char c : value)
            name = name && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                            c == '_' || c == '-');
        if (!name) return Malformed(at, "\"" + Cut(value) + "\" is not the name of an encoding");
        spaced = SkipSpace();
    }
    if (spaced && At("standalone")) {
        m_p += 10;
        if (!Equals("standalone", "?xml") || !Quoted(&value, "standalone")) return false;
        if (value != "yes" && value != "no")
            return Malformed(m_p, "standalone \"" + Cut(value) + "\" is neither \"yes\" nor \"no\"");
        SkipSpace();
    }
    if (!At("?>"))
        return Malformed(m_p, "the declaration holds " + Shown(m_p) +
                                  " where it ends or names its version, encoding or standalone; end it with ?>");
    m_p += 2;
    return true;
}

bool Scanner::Comment() {
    size_t at = m_p;
    size_t dashes = m_text.find("--", m_p + 4);
    if (dashes == std::string::npos) return Malformed(at, "the comment is not closed with -->");
    if (dashes + 2 >= m_text.size() || m_text[dashes + 2] != '>')
        return Malformed(dashes, "two dashes (--) inside a comment: a comment may not hold them");
    m_p = dashes + 3;
    return true;
}

bool Scanner::Instruction() {
    size_t at = m_p;
    m_p += 2;
    std::string_view target;
    if (!Name(&target)) return Malformed(m_p, "a processing instruction has no name after <?");
    if (EqualAscii(target, "xml")) {
        if (at == 0) return Malformed(m_p, "the declaration names no version; write <?xml version=\"1.0\"?>");
        return Malformed(at, "the declaration <?xml ...?> may only stand at the very start of the document (not "
                             "even a blank line before it)");
    }
    if (!At("?>") && !SkipSpace()) return Malformed(m_p, Shown(m_p) + " after the name <?" + Cut(target));
    size_t end = m_text.find("?>", m_p);
    if (end == std::string::npos)
        return Malformed(at, "the processing instruction <?" + Cut(target) + " is not closed with ?>");
    m_instructions.push_back({at + 2, at + 2 + target.size(), end});
    m_p = end + 2;
    return true;
}

bool Scanner::CData() {
    size_t end = m_text.find("]]>", m_p + 9);
    if (end == std::string::npos) return Malformed(m_p, "the CDATA section is not closed with ]]>");
    m_p = end + 3;
    return true;
}

// <!DOCTYPE name (SYSTEM "..." | PUBLIC "..." "...")?>; one with
// declarations of its own ([ ... ]) is refused. A public identifier holds
// only letters, digits, blanks and -'()+,./:=?;!*#@$_%.
bool Scanner::DocumentType() {
    size_t at = m_p;
    m_p += 9;
    std::string_view name;
    std::string literal;
    if (!SkipSpace() || !Name(&name)) return Malformed(m_p, "<!DOCTYPE names no root element");
    bool spaced = SkipSpace();
    int literals = spaced && At("SYSTEM") ? 1 : spaced && At("PUBLIC") ? 2 : 0;
    if (literals) m_p += 6;
    for (int i = 0; i < literals; ++i) {
        if (!SkipSpace()) return Malformed(m_p, "a blank is missing in the <!DOCTYPE>");
        size_t start = m_p + 1;
        if (!Quoted(&literal, "an identifier of the <!DOCTYPE>")) return false;
        SpaceEachCloseIn(start, start + literal.size());
        if (literals == 2 && i == 0) {
            auto bad = std::find_if_not(literal.begin(), literal.end(), IsPubidChar);
            if (bad != literal.end()) {
                size_t place = start + static_cast<size_t>(bad - literal.begin());
                return Malformed(place, Shown(place) + " cannot stand in the public identifier of the <!DOCTYPE> "
                                                       "(only letters, digits, blanks and -'()+,./:=?;!*#@$_% can)");
            }
        }
    }
    SkipSpace();
    if (More() && m_text[m_p] == '[')
        return Fail(at, "a document type with declarations of its own ([...]) is not read here: its entities would "
                        "not be replaced; remove the <!DOCTYPE>");
    if (!More() || m_text[m_p] != '>') return Malformed(m_p, "the <!DOCTYPE> is not closed with >");
    ++m_p;
    return true;
}

// A reference after '&', in text or in the value of attribute (when given).
bool Scanner::Reference(std::string_view attribute, uint32_t* named) {
    auto where = [attribute] {
        return attribute.empty() ? std::string("in text") : "in the value of attribute " + Cut(attribute);
    };
    size_t at = m_p++;
    if (named) *named = 0;
    if (More() && m_text[m_p] == '#') {
        uint32_t value = 0;
        size_t end = XmlChars::ReadCharReference(m_text.data(), m_text.size(), at, &value);
        if (end == 0)
            return Malformed(at, "&# " + where() + " is not a character reference such as &#233; or &#xE9;; write "
                                 "&amp; for &");
        m_p = end;
        if (!XmlChars::IsXmlChar(value) && !(m_limits.controlReferences && value >= 0x1 && value < 0x20))
            return Malformed(at, Cut(std::string_view(m_text).substr(at, m_p - at)) + " names no character XML allows");
        if (named) *named = value;
        return true;
    }
    std::string_view name;
    if (!Name(&name) || !More() || m_text[m_p] != ';') return Malformed(at, "a bare & " + where() + "; write &amp; for &");
    ++m_p;
    for (const char* known : {"amp", "lt", "gt", "quot", "apos"})
        if (name == known) return true;
    return Malformed(at, "&" + Cut(name) + "; is not an entity XML knows (" + kEntities + "); write &amp; for &");
}

bool Scanner::AttributeValue(std::string_view attribute) {
    char quote = m_text[m_p];
    size_t open = m_p++;
    for (;;) {
        if (!More())
            return Malformed(open, "the value of attribute " + Cut(attribute) + " is not closed with its quote");
        char c = m_text[m_p];
        if (c == quote) {
            ++m_p;
            return true;
        }
        if (c == '<')
            return Malformed(m_p, "a < in the value of attribute " + Cut(attribute) +
                                      " (or its closing quote is missing); write &lt; for <");
        if (c == '&') {
            if (!Reference(attribute)) return false;
            continue;
        }
        if (c == '\t' || c == '\n') m_spaces.push_back(m_p);
        ++m_p;
    }
}

// A start tag at '<' and a name; an element that is not empty is opened.
bool Scanner::StartTag(std::vector<Open>& open) {
    size_t at = m_p++;
    std::string_view name;
    Name(&name);
    if (name[0] == ':') return ColonFirst(at + 1, name);
    if (open.size() + 1 > m_limits.maxDepth) return Refuse(XmlRefusal::kDepth);
    if (++m_elements > m_limits.maxElements) return Refuse(XmlRefusal::kElements);
    uint32_t index = m_elements - 1;
    if (!open.empty()) {
        if (m_keep) NewChild(open.back());
        open.back().parent = true;
    }
    m_tagAttributes.clear();
    for (;;) {
        bool spaced = SkipSpace();
        if (!More()) return Malformed(at, "the tag <" + Cut(name) + " is not closed with >");
        if (m_text[m_p] == '>') {
            ++m_p;
            open.push_back(Open{name, at, index});
            return true;
        }
        if (At("/>")) {
            m_p += 2;
            return true;
        }
        std::string_view attribute;
        size_t attributeAt = m_p;
        if (!Name(&attribute))
            return Malformed(m_p, Shown(m_p) + " cannot stand in the tag <" + Cut(name) +
                                      ">: an attribute, > or /> was expected");
        if (!spaced) return Malformed(attributeAt, "a blank is missing before attribute " + Cut(attribute));
        if (attribute[0] == ':') return ColonFirst(attributeAt, attribute);
        if (!Equals(attribute, name)) return false;
        if (!More() || (m_text[m_p] != '"' && m_text[m_p] != '\''))
            return Malformed(m_p, "the value of attribute " + Cut(attribute) + " is not in quotes; write " + Cut(attribute) +
                                      "=\"...\"");
        if (!AttributeValue(attribute)) return false;
        if (m_tagAttributes.size() + 1 > m_limits.maxAttributes) return Refuse(XmlRefusal::kAttributes);
        if (Repeated(attribute))
            return Malformed(attributeAt, "attribute " + Cut(attribute) + " appears twice in <" + Cut(name) + ">");
    }
}

bool Scanner::EndTag(std::vector<Open>& open) {
    size_t at = m_p;
    m_p += 2;
    std::string_view name;
    const Open& innermost = open.back();
    // Only for a fault: the line of the start tag is worked out from the
    // start of the text.
    auto opened = [&] {
        return "<" + Cut(innermost.name) + "> (opened at line " + std::to_string(LineOf(innermost.at)) + ")";
    };
    if (!Name(&name))
        return Malformed(m_p, "an end tag has no name after </; " + opened() + " ends with </" + Cut(innermost.name) +
                                  ">");
    if (name != innermost.name) return Malformed(at, "</" + Cut(name) + "> does not end " + opened());
    SkipSpace();
    if (!More() || m_text[m_p] != '>') return Malformed(m_p, "the end tag </" + Cut(name) + " is not closed with >");
    ++m_p;
    if (m_lost && !innermost.parent && innermost.blanks != std::string::npos)
        m_lostAt.emplace_back(innermost.index, innermost.blanks);
    open.pop_back();
    return true;
}

// The content of the innermost open element, up to its end tag (child
// false) or to the start of a child element (child true).
bool Scanner::Content(std::vector<Open>& open, bool* child) {
    *child = false;
    while (!open.empty()) {
        if (!More()) {
            const Open& innermost = open.back();
            return Malformed(m_p, "the document ends before </" + Cut(innermost.name) + "> (<" + Cut(innermost.name) +
                                      "> opened at line " + std::to_string(LineOf(innermost.at)) + ")");
        }
        char c = m_text[m_p];
        bool ok = true;
        if (c != '<') {
            if (m_piece == std::string::npos) {
                m_piece = m_p;
                m_pieceBlank = true;
            }
            if (c == '&') {
                // As TinyXML reads it: a reference to a blank is a blank.
                uint32_t named = 0;
                ok = Reference(std::string_view(), &named);
                m_pieceBlank = m_pieceBlank && (named == ' ' || (named >= '\t' && named <= '\r'));
            } else if (c == ']' && At("]]>")) {
                return Malformed(m_p, "]]> in text; write ]]&gt;");
            } else if (c == '\xEF' && At("\xEF\xBB\xBF")) {
                // TinyXML skips a U+FEFF written as itself as it skips
                // blanks: a piece of blanks and U+FEFF alone is lost.
                m_p += 3;
                continue;
            } else {
                // The run of characters up to the next that may matter.
                size_t end = m_p + 1;
                while (end < m_text.size() && m_text[end] != '<' && m_text[end] != '&' && m_text[end] != ']' &&
                       m_text[end] != '\xEF')
                    ++end;
                for (size_t at = m_p; m_pieceBlank && at < end; ++at) m_pieceBlank = IsSpace(m_text[at]);
                m_p = end;
            }
        } else {
            EndPiece(open);
            if (At("</")) {
                ok = EndTag(open);
            } else if (At("<!--")) {
                ok = Comment();
            } else if (At("<![CDATA[")) {
                ok = CData();
            } else if (At("<?")) {
                ok = Instruction();
            } else if (NameStartsAt(m_p + 1)) {
                *child = true;
                return true;
            } else {
                return Malformed(m_p, "a < that starts no tag; write &lt; for <");
            }
        }
        if (!ok) return false;
    }
    return true;
}

// The root element and everything in it, from its '<'.
bool Scanner::Elements(std::string* rootName) {
    std::vector<Open> open;
    size_t at = m_p;
    for (bool child = true; child;) {
        if (!StartTag(open) || !Content(open, &child)) return false;
    }
    if (rootName) {
        size_t length = 0;
        size_t end = at + 1;
        while (end < m_text.size() && IsNameChar(CharAt(end, &length))) end += length;
        *rootName = m_text.substr(at + 1, end - at - 1);
    }
    return true;
}

// What may stand before and after the root: blanks, comments, processing
// instructions and one document type before it. False at the end of the
// document or at a fault (m_fault.text set).
bool Scanner::Prolog(bool* doctype, bool root, const std::string& rootName, size_t rootEnd) {
    for (;;) {
        SkipSpace();
        if (!More()) return false;
        bool ok;
        if (At("<!--")) {
            ok = Comment();
        } else if (At("<?")) {
            ok = Instruction();
        } else if (At("<!DOCTYPE")) {
            if (root) return Malformed(m_p, "a <!DOCTYPE> after the root element");
            if (*doctype) return Malformed(m_p, "a second <!DOCTYPE>");
            *doctype = true;
            ok = DocumentType();
        } else if (root) {
            std::string what = m_text[m_p] == '<' && NameStartsAt(m_p + 1) ? "a second root element" : "text";
            return Malformed(m_p, what + " after the end of the root element <" + Cut(rootName) + "> (line " +
                                       std::to_string(LineOf(rootEnd)) + "): a document has one root element");
        } else if (m_text[m_p] == '<' && NameStartsAt(m_p + 1)) {
            return true;
        } else if (m_text[m_p] == '<') {
            return Malformed(m_p, "a < that starts no tag; write &lt; for <");
        } else {
            return Malformed(m_p, "text before the root element");
        }
        if (!ok) return false;
    }
}

bool Scanner::Run(XmlFault& fault) {
    bool doctype = false;
    std::string rootName;
    bool declared = m_text.compare(0, 5, "<?xml") == 0 && m_text.size() > 5 && IsSpace(m_text[5]);
    bool ok = !declared || Declaration();
    if (ok && !Prolog(&doctype, false, rootName, 0)) {
        if (m_fault.text.empty()) Malformed(m_p, "the document has no root element");
        ok = false;
    }
    ok = ok && Elements(&rootName);
    // After the root, Prolog ends only at the end of the text or a fault.
    if (ok && (Prolog(&doctype, true, rootName, m_p) || !m_fault.text.empty())) ok = false;
    if (!ok) {
        fault = m_fault;
        return false;
    }
    if (m_lost) {
        // Places of the pieces lost, in one pass (they are in the order of
        // their elements' ends, not of the text).
        std::sort(m_lostAt.begin(), m_lostAt.end(),
                  [](const auto& a, const auto& b) { return a.second < b.second; });
        XmlFault place;
        size_t from = 0;
        place.line = 1;
        place.column = 1;
        for (const auto& [element, at] : m_lostAt) {
            XmlFault step = FaultAfter(std::string_view(m_text).substr(from, at - from), "");
            place.column = step.line > 1 ? step.column : place.column + step.column - 1;
            place.line += step.line - 1;
            from = at;
            m_lost->push_back(XmlLostBlanks{element, place.line, place.column});
        }
        std::sort(m_lost->begin(), m_lost->end(),
                  [](const XmlLostBlanks& a, const XmlLostBlanks& b) { return a.element < b.element; });
    }
    for (size_t at : m_spaces) m_text[at] = ' ';
    auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
    for (const InstructionAt& instruction : m_instructions) {
        for (size_t at = instruction.target; at < instruction.data; ++at)
            if (ascii(m_text[at])) m_text[at] = '_';
        for (size_t at = instruction.data; at < instruction.end; ++at)
            if (ascii(m_text[at]) && m_text[at] != '\n') m_text[at] = ' ';
    }
    if (!m_blankPieces.empty()) KeepBlankPieces();
    return true;
}

void Scanner::KeepBlankPieces() {
    static constexpr char kOpen[] = "<![CDATA[", kClose[] = "]]>";
    std::string kept;
    kept.reserve(m_text.size() + m_blankPieces.size() * (sizeof kOpen + sizeof kClose - 2));
    size_t from = 0;
    for (const auto& [start, end] : m_blankPieces) {
        kept.append(m_text, from, start - from);
        kept += kOpen;
        for (size_t at = start; at < end;) {
            if (m_text[at] != '&') {
                kept += m_text[at++];
                continue;
            }
            // A reference in a piece of blanks names a blank (the scan read it).
            uint32_t value = 0;
            size_t next = XmlChars::ReadCharReference(m_text.data(), end, at, &value);
            if (next == 0) {
                kept += m_text[at++];
                continue;
            }
            kept += static_cast<char>(value);
            at = next;
        }
        kept += kClose;
        from = end;
    }
    kept.append(m_text, from, std::string::npos);
    m_text.swap(kept);
}

}  // namespace

bool XmlReadDocument(const void* data, size_t length, XmlTextSource source, std::string& utf8, XmlFault& fault,
                     const XmlLimits& limits, std::vector<XmlLostBlanks>* lost) {
    utf8.clear();
    if (lost) lost->clear();
    fault = XmlFault();
    if (length > limits.maxBytes) {
        fault = Refusal(XmlRefusal::kBytes, limits);
        return false;
    }
    std::string_view bytes(static_cast<const char*>(data), data ? length : 0);
    if (bytes.empty()) {
        fault.text = std::string(kMalformed) + "the document is empty";
        return false;
    }
    std::string converted;
    std::string_view decoded;
    Reading reading;
    if (!Decode(bytes, source, converted, decoded, reading, fault)) return false;
    if (decoded.size() > limits.maxBytes) {
        fault = Refusal(XmlRefusal::kBytes, limits);
        return false;
    }
    if (CheckCharacters(decoded, reading, limits.controlReferences, utf8, fault) &&
        Scanner(utf8, limits, lost).Run(fault))
        return true;
    utf8.clear();
    return false;
}

std::string XmlCut(std::string_view text) {
    constexpr size_t kMost = 40;
    std::string out;
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++characters) {
        if (characters == kMost) return out + "...";
        platform::text::Decoded d = platform::text::DecodeOne(text.data() + i, text.size() - i);
        if (!d.valid || d.value < 0x20 || d.value == 0x7F)
            out += '?';
        else
            out.append(text.data() + i, d.length);
        i += d.length;
    }
    return out;
}
