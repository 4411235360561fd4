// See FuzzSupport.h.
#include "fuzz/FuzzSupport.h"

#include <netdb.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "Framework/Serializable.h"
#include "Framework/XmlInput.h"

// Host names never reach a resolver: a fuzzed URL or address would otherwise
// send name queries off the machine. Every name is unknown.
extern "C" int getaddrinfo(const char*, const char*, const struct addrinfo*, struct addrinfo** result) {
    if (result) *result = nullptr;
    return EAI_NONAME;
}

namespace kvfuzz {

namespace {

constexpr size_t kArea = 1u << 20;  // the largest input checked this way

// Memory whose last page cannot be read: text placed to end right before it
// faults on any read past its padding.
char* GuardedArea() {
    static char* area = [] {
        long page = sysconf(_SC_PAGESIZE);
        void* p = mmap(nullptr, kArea + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) abort();
        if (mprotect(static_cast<char*>(p) + kArea, page, PROT_NONE) != 0) abort();
        return static_cast<char*>(p);
    }();
    return area;
}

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

void CheckXmlWalk(const uint8_t* data, size_t size) {
    size_t n = strnlen(reinterpret_cast<const char*>(data), size);
    if (n + kXmlPadding > kArea) return;
    XmlKeepWhiteSpace();
    char* text = GuardedArea() + kArea - (n + kXmlPadding);
    memcpy(text, data, n);
    memset(text + n, 0, kXmlPadding);

    XmlLimits unlimited;
    unlimited.maxDepth = UINT32_MAX;
    unlimited.maxAttributes = UINT32_MAX;
    for (TiXmlEncoding encoding : {TIXML_ENCODING_UTF8, TIXML_ENCODING_UNKNOWN}) {
        XmlShape walked = XmlMeasure(text, encoding, unlimited);
        TiXmlDocument document;
        document.Parse(text, nullptr, encoding);
        XmlShape built = TreeShape(document);
        if (built.depth > walked.depth || built.attributes > walked.attributes) {
            fprintf(stderr, "the walk measured depth %u, attributes %u; the parser built depth %u, attributes %u\n",
                    walked.depth, walked.attributes, built.depth, built.attributes);
            abort();
        }
    }
}

}  // namespace kvfuzz
