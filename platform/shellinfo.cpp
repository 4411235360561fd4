// File type names from the shared MIME database.
#include "platform/shellinfo.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/textconv.h"
#include "platform/threadsafety.h"

namespace {

// In order of precedence.
const char* const kMimeFolders[] = {"/usr/local/share/mime", "/usr/share/mime"};

// One usable line of a globs2 file. TypeOfName ranks these by weight and then by pattern length;
// caseSensitive keeps a pattern out of its second, lowercase pass.
struct Glob {
    unsigned weight;
    std::string type;
    std::string pattern;
    bool caseSensitive;
};

// The globs are complete before TheDatabase first returns and are not changed afterwards, so they
// are read without the lock. The descriptions are filled in on demand and need it.
struct Database {
    std::vector<Glob> globs;
    PlainMutex lock;
    std::map<std::string, std::string> descriptions GUARDED_BY(lock);  // by type
};

Database& TheDatabase() {
    // The initializer of a local static runs once even when several threads arrive together; the
    // others wait for it. The object is never deleted, so references to it stay valid until the
    // process ends.
    static Database* db = [] {
        auto* d = new Database();
        for (const char* folder : kMimeFolders) {
            // A file that cannot be opened simply yields no lines, and the other folder still
            // counts.
            std::ifstream in(std::string(folder) + "/globs2");
            std::string line;
            while (std::getline(in, line)) {
                if (line.empty() || line[0] == '#') continue;
                // weight:type:glob[:flags]
                size_t a = line.find(':');
                // For "50:text/plain:*.txt:cs", a is 2, b is 13 and c is 19, which gives the type
                // text/plain and the pattern *.txt. A line without a second colon is skipped.
                size_t b = a == std::string::npos ? a : line.find(':', a + 1);
                if (b == std::string::npos) continue;
                size_t c = line.find(':', b + 1);
                Glob g;
                g.weight = static_cast<unsigned>(strtoul(line.substr(0, a).c_str(), nullptr, 10));
                g.type = line.substr(a + 1, b - a - 1);
                g.pattern = line.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1);
                // The added commas let one search find "cs" as a whole entry at any place in the
                // list, without matching a longer flag that contains it.
                std::string flags = c == std::string::npos ? std::string() : "," + line.substr(c + 1) + ",";
                g.caseSensitive = flags.find(",cs,") != std::string::npos;
                if (g.type.empty() || g.pattern.empty() || g.pattern == "__NOGLOBS__") continue;
                d->globs.push_back(std::move(g));
            }
        }
        return d;
    }();
    return *db;
}

// The best glob among those that match the name; empty when none does.
std::string TypeOfName(const std::vector<Glob>& globs, const std::string& name, bool lowered) {
    const Glob* best = nullptr;
    for (const Glob& g : globs) {
        if (lowered && g.caseSensitive) continue;
        // With no flags set, a wildcard also matches a leading dot, so "*.txt" accepts the name
        // ".txt".
        if (fnmatch(g.pattern.c_str(), name.c_str(), 0) != 0) continue;
        // At equal weight "*.tar.gz" (8 characters) beats "*.gz" (4). On a full tie the earlier
        // glob stays, so the folder listed first in kMimeFolders wins.
        if (!best || g.weight > best->weight || (g.weight == best->weight && g.pattern.size() > best->pattern.size()))
            best = &g;
    }
    return best ? best->type : std::string();
}

// Works in a single pass and never looks at its own output again: "&amp;lt;" becomes "&lt;", not
// "<". Entities outside the table are copied unchanged.
std::string Unescaped(const std::string& text) {
    static const std::pair<const char*, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& e : kEntities) {
                size_t n = strlen(e.first);
                if (text.compare(i, n, e.first) == 0) {
                    out += e.second;
                    i += n;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

// The untranslated <comment> of the type's XML file; empty when none.
std::string ReadDescription(const std::string& type) {
    // The type becomes part of a file path, so it must have the form "text/plain", with exactly
    // one slash and no "..".
    if (type.find("..") != std::string::npos || std::count(type.begin(), type.end(), '/') != 1) return std::string();
    for (const char* folder : kMimeFolders) {
        std::ifstream in(std::string(folder) + "/" + type + ".xml");
        if (!in) continue;
        std::stringstream all;
        all << in.rdbuf();
        std::string xml = all.str();
        // Translated comments carry a language attribute in their tag, so this exact text passes
        // over them.
        size_t start = xml.find("<comment>");
        if (start == std::string::npos) continue;
        start += strlen("<comment>");
        size_t end = xml.find("</comment>", start);
        if (end == std::string::npos) continue;
        return Unescaped(xml.substr(start, end - start));
    }
    return std::string();
}

// Returns the cached description or reads it now. Empty results are stored as well, so a type
// without a description is not searched for again. The lock is held during the file read, so a
// type is read once and other callers wait meanwhile.
std::string Description(const std::string& type) {
    Database& db = TheDatabase();
    PlainLock hold(db.lock);
    auto found = db.descriptions.find(type);
    if (found != db.descriptions.end()) return found->second;
    std::string text = ReadDescription(type);
    db.descriptions[type] = text;
    return text;
}

}  // namespace

DWORD_PTR SHGetFileInfoW(LPCWSTR path, DWORD fileAttributes, SHFILEINFOW* info, UINT infoSize, UINT flags) {
    if (!path || !*path || !info || infoSize != sizeof(SHFILEINFOW)) return 0;
    std::string full = platform::text::ToUtf8(path);
    bool folder;
    if (flags & SHGFI_USEFILEATTRIBUTES) {
        folder = (fileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    } else {
        struct stat st;
        // stat follows symbolic links: a link to a folder counts as a folder, and a dangling link
        // fails.
        if (stat(full.c_str(), &st) != 0) return 0;
        folder = S_ISDIR(st.st_mode);
    }
    // Without SHGFI_TYPENAME the call is only an existence check, and info is left untouched.
    if (!(flags & SHGFI_TYPENAME)) return 1;

    std::string type;
    if (folder) {
        type = "inode/directory";
    } else {
        while (full.size() > 1 && full.back() == '/') full.pop_back();
        std::string name = full.substr(full.rfind('/') == std::string::npos ? 0 : full.rfind('/') + 1);
        const std::vector<Glob>& globs = TheDatabase().globs;
        type = TypeOfName(globs, name, false);
        // The name is tried as it stands first, which is the only pass where case-sensitive globs
        // can match. "A.TXT" misses "*.txt" here and matches it as "a.txt" below.
        if (type.empty()) {
            std::string lower = name;
            // Only ASCII letters change, so the bytes of multi-byte UTF-8 characters stay intact.
            for (char& c : lower)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            type = TypeOfName(globs, lower, true);
        }
    }
    std::wstring text = type.empty() ? std::wstring() : platform::text::FromUtf8(Description(type));
    // The array holds 80 characters, so n is at most 79 and the terminator written at index n
    // always fits.
    size_t n = std::min(text.size(), sizeof info->szTypeName / sizeof(WCHAR) - 1);
    wmemcpy(info->szTypeName, text.data(), n);
    info->szTypeName[n] = L'\0';
    return 1;
}
