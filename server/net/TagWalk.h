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
#include <string_view>
#include <vector>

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
        unsigned char quote = 0;
        for (; j < size; ++j) {
            unsigned char c = text[j];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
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

}  // namespace HTTP
}  // namespace Net
