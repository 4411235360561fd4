// One walk over an XML text's tags without building anything: what the
// server counts in a document before it lets the parser at it (the parts of
// an XML-RPC call, the report inside a runner's call), so a document that
// holds too much is refused at the cost of reading it once.
//
// The walk sees every start tag outside comments, CDATA sections,
// processing instructions and declarations, with its name, its parent's
// name and how many elements are open with it; end tags close the last one
// opened. It does not check that the text is well formed: the parser does
// that afterwards.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Framework/XmlChars.h"
#include "platform/textconv.h"

namespace Net {
namespace HTTP {

inline bool IsXmlBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One start tag as the walk met it: the element's name, its parent's (empty
// at the root), the elements open with it (1 for the root), whether it closes
// itself ("<a/>"), and where its '>' is (the text's size when it has none).
struct StartTag {
    std::string_view name;
    std::string_view parent;
    uint32_t depth;
    bool empty;
    uint32_t end;
};

// From text[from] on, inside a tag: where its closing '>' stands, outside
// quoted attribute values; size when it has none.
inline uint32_t TagClose(const unsigned char* text, uint32_t size, uint32_t from) {
    unsigned char quote = 0;
    for (uint32_t j = from; j < size; ++j) {
        unsigned char c = text[j];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return j;
        }
    }
    return size;
}

// Calls visit(const StartTag&) for each start tag in order; visit returns 0
// to go on, anything else to stop the walk, which then returns it. Returns
// 0 when the walk reached the end. maxDepth bounds what the walk keeps: an
// element opened deeper stops it with tooDeep.
template <class Visit>
int WalkTags(const unsigned char* text, uint32_t size, uint32_t maxDepth, int tooDeep, Visit visit) {
    std::vector<std::string_view> open;
    for (uint32_t i = 0; i < size; ++i) {
        if (text[i] != '<') continue;
        const char* p = reinterpret_cast<const char*>(text + i);
        uint32_t left = size - i;
        auto skipTo = [&](const char* end) {
            const void* found = memmem(p, left, end, strlen(end));
            i = found ? static_cast<uint32_t>(static_cast<const unsigned char*>(found) - text) +
                            static_cast<uint32_t>(strlen(end)) - 1
                      : size;
        };
        if (left >= 4 && memcmp(p, "<!--", 4) == 0) {
            skipTo("-->");
            continue;
        }
        if (left >= 9 && memcmp(p, "<![CDATA[", 9) == 0) {
            skipTo("]]>");
            continue;
        }
        if (left >= 2 && (p[1] == '?' || p[1] == '!')) {
            skipTo(">");
            continue;
        }
        if (left >= 2 && p[1] == '/') {
            if (!open.empty()) open.pop_back();
            skipTo(">");
            continue;
        }
        // A start tag: its name, then up to its '>' outside quoted values.
        uint32_t j = i + 1;
        while (j < size && IsXmlBlank(text[j])) ++j;
        uint32_t nameStart = j;
        while (j < size && !IsXmlBlank(text[j]) && text[j] != '/' && text[j] != '>') ++j;
        std::string_view name(reinterpret_cast<const char*>(text + nameStart), j - nameStart);
        j = TagClose(text, size, j);
        StartTag tag{name, open.empty() ? std::string_view() : open.back(),
                     static_cast<uint32_t>(open.size()) + 1, j < size && text[j - 1] == '/', j};
        if (int stop = visit(tag)) return stop;
        if (!tag.empty) {
            open.push_back(name);
            if (open.size() > maxDepth) return tooDeep;
        }
        i = j < size ? j : size;
    }
    return 0;
}

// Where the tag that starts at text[at] == '<' ends: one past its '>',
// outside quoted attribute values; size when it has none.
inline uint32_t TagEnd(const unsigned char* text, uint32_t size, uint32_t at) {
    uint32_t close = TagClose(text, size, at + 1);
    return close < size ? close + 1 : size;
}

// One past the end of what text[at] starts when it is markup that is no
// text (a comment, a processing instruction): 0 when it is none, size when
// it does not end.
inline uint32_t SkippedMarkupEnd(const unsigned char* text, uint32_t size, uint32_t at) {
    auto past = [&](const char* end, uint32_t from) -> uint32_t {
        size_t n = strlen(end);
        if (from > size) return size;
        const void* found = memmem(text + from, size - from, end, n);
        return found ? static_cast<uint32_t>(static_cast<const unsigned char*>(found) - text + n) : size;
    };
    if (size - at >= 4 && memcmp(text + at, "<!--", 4) == 0) return past("-->", at + 4);
    if (size - at >= 2 && text[at + 1] == '?') return past("?>", at + 2);
    return 0;
}

// The text of the element whose content starts at text[from] (one past its
// start tag's '>') as XML reads it, as XmlElementText reads it from the
// parsed document: its pieces of text and CDATA sections joined in order,
// references decoded, line ends "\n"; comments and processing instructions
// are no text, and the text of an element inside it is not its own. 1 when
// it holds more than cap bytes (read no further: one byte past cap), 0 with
// the text in out, -1 when it is not read here (a reference that is none,
// an element that does not end: the parser says why).
inline int ReadElementText(const unsigned char* text, uint32_t size, uint32_t from, size_t cap, std::string& out) {
    // Appends text[begin, end) with its line ends made "\n", up to one byte
    // past cap; false once past it.
    auto append = [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end && out.size() <= cap;) {
            if (text[i] == '\r') {
                out += '\n';
                i += i + 1 < end && text[i + 1] == '\n' ? 2 : 1;
                continue;
            }
            const void* cr = memchr(text + i, '\r', end - i);
            uint32_t stop = cr ? static_cast<uint32_t>(static_cast<const unsigned char*>(cr) - text) : end;
            size_t room = cap + 1 - out.size();
            if (stop - i > room) stop = i + static_cast<uint32_t>(room);
            out.append(reinterpret_cast<const char*>(text + i), stop - i);
            i = stop;
        }
        return out.size() <= cap;
    };
    uint32_t nested = 0;  // elements open inside the element
    for (uint32_t i = from; i < size;) {
        unsigned char c = text[i];
        if (c == '<') {
            if (uint32_t skipped = SkippedMarkupEnd(text, size, i)) {
                if (skipped >= size) return -1;
                i = skipped;
            } else if (size - i >= 9 && memcmp(text + i, "<![CDATA[", 9) == 0) {
                const void* end = memmem(text + i + 9, size - i - 9, "]]>", 3);
                if (!end) return -1;
                uint32_t stop = static_cast<uint32_t>(static_cast<const unsigned char*>(end) - text);
                if (nested == 0 && !append(i + 9, stop)) return 1;
                i = stop + 3;
            } else if (size - i >= 2 && text[i + 1] == '/') {
                if (nested == 0) return 0;  // the element's end
                --nested;
                i = TagEnd(text, size, i);
            } else if (size - i >= 2 && text[i + 1] == '!') {
                return -1;  // no markup of an element's content
            } else {
                // An element inside it: its text is its own.
                uint32_t end = TagEnd(text, size, i);
                if (end >= size && text[size - 1] != '>') return -1;
                if (text[end - 2] != '/') ++nested;
                i = end;
            }
        } else if (c == '&') {
            static const struct {
                const char* name;
                char c;
            } kEntities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
            uint32_t code = 0;
            if (size_t end = XmlChars::ReadCharReference(reinterpret_cast<const char*>(text), size, i, &code)) {
                if (code == 0 || code >= XmlChars::kBeyondUnicode || (code >= 0xD800 && code <= 0xDFFF)) return -1;
                if (nested == 0) platform::text::AppendUtf8(out, code);
                i = static_cast<uint32_t>(end);
            } else {
                bool known = false;
                for (const auto& entity : kEntities) {
                    size_t n = strlen(entity.name);
                    if (size - i < n || memcmp(text + i, entity.name, n) != 0) continue;
                    if (nested == 0) out += entity.c;
                    i += static_cast<uint32_t>(n);
                    known = true;
                    break;
                }
                if (!known) return -1;
            }
            if (out.size() > cap) return 1;
        } else {
            uint32_t run = i + 1;
            while (run < size && text[run] != '<' && text[run] != '&') ++run;
            if (nested == 0 && !append(i, run)) return 1;
            i = run;
        }
    }
    return -1;  // the element does not end
}

}  // namespace HTTP
}  // namespace Net
