/*
 * Parses the header block of an HTTP message into fields, cookie tables and credentials, and
 * writes such a block back as text. Parse first looks for the end of the block and takes nothing
 * from the data until it has fully arrived. Fields sit in a list in order of arrival, with an
 * index by upper-case name once there are many. The private Find, Add and Remove work on both
 * without locking, so their callers hold m_lock. Format writes the cookies from their tables and
 * then the fields found in a fixed list of names.
 */
#include "net/http/Header.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/http/Message.h"
#include "platform/textconv.h"

namespace Net {
namespace HTTP {

namespace {

// The order here is the order in which Format writes. A field with another name can be stored and
// looked up but is not written. Cookie and Set-Cookie are absent because Format writes them from
// the cookie tables.
const char* const kWrittenFields[] = {
    "Cache-Control", "Connection", "Date", "Pragma", "Trailer", "Transfer-Encoding", "Upgrade", "Via", "Warning",
    "Allow", "Content-Encoding", "Content-Language", "Content-Length", "Content-Location", "Content-MD5",
    "Content-Range", "Content-Type", "Expires", "Last-Modified", "Accept", "Accept-Charset", "Accept-Encoding",
    "Accept-Language", "Authorization", "Expect", "From", "Host", "If-Match", "If-Modified-Since", "If-None-Match",
    "If-Range", "If-Unmodified-Since", "Max-Forwards", "Proxy-Authorization", "Range", "Referer", "TE",
    "User-Agent", "Accept-Ranges", "Age", "ETag", "Location", "Proxy-Authenticate", "Retry-After", "Server",
    "Vary", "WWW-Authenticate", "X-ProcessTime",
    // What a browser is told about framing and sniffing.
    "X-Frame-Options", "Content-Security-Policy", "X-Content-Type-Options"};

// Names are matched without regard to the case of ASCII letters (only).
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameText(const char* a, const char* b, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (a[i] != b[i] && Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

bool SameName(const TString<char>& name, const char* other, uint32_t length) {
    return name.GetLength() == length && SameText(name.GetString(), other, length);
}

// The index key of a field name: upper case.
std::string Key(const char* name, uint32_t length) {
    std::string key(name, length);
    for (char& c : key) c = Upper(c);
    return key;
}

// Where a field of that name goes among the written ones; -1 for a field
// that is not written.
int WrittenPosition(const TString<char>& name) {
    // The hash folds case exactly as the comparison does; otherwise two spellings of one name
    // could land in different buckets and not be found equal.
    struct NoCaseHash {
        size_t operator()(std::string_view s) const {
            size_t h = 14695981039346656037ull;
            for (char c : s) h = (h ^ static_cast<unsigned char>(Upper(c))) * 1099511628211ull;
            return h;
        }
    };
    struct NoCaseEqual {
        bool operator()(std::string_view a, std::string_view b) const {
            return a.size() == b.size() && SameText(a.data(), b.data(), a.size());
        }
    };
    // Built once, on the first call, which C++ guards against other threads. The string_view keys
    // can stay because they point at string literals.
    static const std::unordered_map<std::string_view, int, NoCaseHash, NoCaseEqual> positions = [] {
        std::unordered_map<std::string_view, int, NoCaseHash, NoCaseEqual> made;
        for (size_t i = 0; i < sizeof kWrittenFields / sizeof kWrittenFields[0]; ++i)
            made.emplace(kWrittenFields[i], static_cast<int>(i));
        return made;
    }();
    auto it = positions.find(std::string_view(name.GetString(), name.GetLength()));
    return it == positions.end() ? -1 : it->second;
}

}  // namespace

Header::Field::Field(const char* name, const char* value) : m_name(name) { m_values.Add(value); }

Header::Field::Field(const TString<char>& name, const TString<char>& value) : m_name(name) { m_values.Add(value); }

// Only the first value is written, however many the field has collected.
TString<char> Header::Field::Format() const {
    TString<char> out = m_name + ": ";
    if (m_values.GetCount() > 0) out += m_values[0];
    out += "\r\n";
    return out;
}

// Leaves the cookie tables unset, so that Parse can build them from the fields it reads instead of
// making empty ones first. The public constructor adds the empty tables.
Header::Header(Parsed) {
    PlainLock lock(m_lock);
    m_fields.reserve(12);
    Add("Date", 4, FormatDate(nullptr));
}

Header::Header() : Header(Parsed()) {
    m_cookies = new Cookies();
    m_setCookies = new Cookies();
}

Header::~Header() {
    m_authorization = Ref<Authorization>();
    m_setCookies = Ref<Cookies>();
    m_cookies = Ref<Cookies>();
    PlainLock lock(m_lock);
    // The index holds plain pointers to the fields, so it goes before the list that owns them.
    m_index.reset();
    m_fields.clear();
}

// The caller holds m_lock. The result is a plain pointer that is good while the field stays in the
// list. Without an index the few fields are compared one by one.
Header::Field* Header::Find(const char* name, uint32_t length) const {
    if (m_index) {
        auto it = m_index->find(Key(name, length));
        return it == m_index->end() ? nullptr : it->second;
    }
    for (const Ref<Field>& field : m_fields)
        if (SameName(field->m_name, name, length)) return field.Get();
    return nullptr;
}

// The caller holds m_lock. A name that is already present gets a further value and keeps its first
// spelling, so a name occurs once in the list.
Ref<Header::Field> Header::Add(const char* name, uint32_t length, const TString<char>& value) {
    if (Field* field = Find(name, length)) {
        field->m_values.Add(value);
        return Ref<Field>(field);
    }
    Ref<Field> field = new Field(TString<char>(name, length), value);
    m_fields.push_back(field);
    // The index is made when the list grows past kIndexedFrom and is kept from then on, even if
    // fields are removed later. Its pointers survive a growing list, because the list moves
    // references and not the fields.
    if (m_index) {
        m_index->emplace(Key(name, length), field.Get());
    } else if (m_fields.size() > kIndexedFrom) {
        m_index = std::make_unique<std::unordered_map<std::string, Field*>>();
        for (const Ref<Field>& each : m_fields)
            m_index->emplace(Key(each->m_name.GetString(), each->m_name.GetLength()), each.Get());
    }
    return field;
}

void Header::Remove(const char* name, uint32_t length) {
    for (auto it = m_fields.begin(); it != m_fields.end(); ++it) {
        if (!SameName((*it)->m_name, name, length)) continue;
        // Index and list have to change together, or Find would return a pointer to a field that
        // may be gone. The search can stop here, since a name occurs once.
        if (m_index) m_index->erase(Key(name, length));
        m_fields.erase(it);
        return;
    }
}

// A null value removes the field. A second call with the same name adds a value behind the first,
// and Format writes the first one; to replace a value, remove the field before adding it.
Ref<Header::Field> Header::AddField(const char* name, const char* value) {
    if (!name) return Ref<Field>();
    uint32_t length = static_cast<uint32_t>(strlen(name));
    PlainLock lock(m_lock);
    if (!value) {
        Remove(name, length);
        return Ref<Field>();
    }
    return Add(name, length, TString<char>(value));
}

Ref<Header::Field> Header::AddField(const char* name, int32_t value) {
    return AddField(name, TString<char>::Formatted("%d", value).GetString());
}

Ref<Header::Field> Header::GetField(const char* name) const {
    if (!name) name = "";
    PlainLock lock(m_lock);
    // The reference keeps the field alive for the caller after the lock is released, even if
    // another thread removes it from the header.
    return Ref<Field>(Find(name, static_cast<uint32_t>(strlen(name))));
}

TStrings<char> Header::GetValues(const char* name) const {
    Ref<Field> field = GetField(name);
    return field ? field->m_values : TStrings<char>();
}

TString<char> Header::GetValue(const char* name) const {
    Ref<Field> field = GetField(name);
    if (!field || field->m_values.GetCount() == 0) return TString<char>();
    return field->m_values[0];
}

Ref<Header::Field> Header::ParseField(const char* line) {
    const char* colon = strchr(line, ':');
    // A line without a colon gives an empty field that does not belong to the header, so the
    // caller gets no empty reference.
    if (!colon) return Ref<Field>(new Field());
    // The one character after the colon (normally a blank) is skipped.
    const char* value = colon[1] ? colon + 2 : colon + 1;
    PlainLock lock(m_lock);
    return Add(line, static_cast<uint32_t>(colon - line), TString<char>(value));
}

// Returns an empty reference while the block is incomplete and leaves the data as it is, so the
// caller can append more bytes and call again. On success the block is cut from the data and what
// follows it stays.
Ref<Header> Header::Parse(Ref<Data> data) {
    if (!data) return Ref<Header>();
    DataGuard guard(data);
    const char* bytes = reinterpret_cast<const char*>(data->GetBytes());
    uint32_t size = data->GetSize();
    // Where the block ends, first: a block that has not fully arrived costs
    // no header.
    uint32_t blankCount = 0, lineStart = 0, i = 0;
    // Every '\r' or '\n' ends a line, so the '\n' of a "\r\n" counts as one empty line and text
    // sets the count back. In "a\r\n\r\n" the count is 1 at index 2 and 2 at index 3; the last
    // '\n' is stepped over and consumed is 5. A zero byte stops the scan.
    for (; i < size && bytes[i] != 0 && blankCount < 2; ++i) {
        char c = bytes[i];
        if (c != '\r' && c != '\n') continue;
        if (i == lineStart) {
            if (++blankCount == 2) {
                // The line end of the blank line belongs to the header: wait
                // for it when it has not arrived yet.
                if (c == '\r' && i + 1 >= size) return Ref<Header>();
                if (i + 1 < size) ++i;
            }
        } else {
            blankCount = 0;
        }
        lineStart = i + 1;
    }
    if (blankCount < 2) return Ref<Header>();
    uint32_t consumed = i;

    // The fields: every line with text after the first (the request or
    // status line), taken straight from the bytes.
    Ref<Header> header(new Header(Parsed()));
    {
        // Add expects the lock. The block ends before the GetField calls below, which take the
        // same lock themselves.
        PlainLock lock(header->m_lock);
        uint32_t lines = 0;
        lineStart = 0;
        for (uint32_t at = 0; at < consumed; ++at) {
            char c = bytes[at];
            if (c != '\r' && c != '\n') continue;
            // Thanks to the short circuit, lines counts only lines with text. The first one finds
            // 0 and is skipped, and so are the empty pieces between '\r' and '\n'.
            if (at != lineStart && lines++ > 0) {
                const char* line = bytes + lineStart;
                uint32_t length = at - lineStart;
                const char* colon = static_cast<const char*>(memchr(line, ':', length));
                // A line without a colon is no field.
                if (colon) {
                    // For "Host: a" the name length is 4, the length 7 and the value starts at 6.
                    // For "Host:" the value starts at 5, the end of the line, and is empty;
                    // without the test it would start past the end.
                    uint32_t nameLength = static_cast<uint32_t>(colon - line);
                    // The one character after the colon (normally a blank)
                    // is skipped.
                    uint32_t valueStart = nameLength + 1 < length ? nameLength + 2 : nameLength + 1;
                    header->Add(line, nameLength, TString<char>(line + valueStart, length - valueStart));
                }
            }
            lineStart = at + 1;
        }
    }
    // The pairs come from the first Cookie value alone, while every Set-Cookie value makes a
    // cookie of its own.
    Ref<Field> cookie = header->GetField("Cookie");
    header->m_cookies = cookie && cookie->m_values.GetCount() > 0 ? new Cookies(cookie->m_values[0]) : new Cookies();
    Ref<Field> setCookies = header->GetField("Set-Cookie");
    header->m_setCookies = setCookies ? new Cookies(setCookies->m_values) : new Cookies();
    // bytes points into this data, so the removal has to wait until the loops above are done with
    // it.
    if (consumed >= 1 && consumed <= size) data->Remove(0, consumed);
    if (Ref<Field> authorization = header->GetField("Authorization"))
        if (authorization->m_values.GetCount() > 0)
            header->m_authorization = Authorization::Parse(authorization->m_values[0]);
    return header;
}

TString<char> Header::Format() const {
    std::string out;
    if (m_cookies && m_cookies->GetCount() > 0) {
        TString<char> cookies = m_cookies->FormatCookieHeader();
        out.append(cookies.GetString(), cookies.GetLength());
    }
    if (m_setCookies && m_setCookies->GetCount() > 0) {
        TString<char> cookies = m_setCookies->FormatSetCookieHeaders();
        out.append(cookies.GetString(), cookies.GetLength());
    }
    // The written fields in the list's order: the fields present are put in
    // that order (a header holds a few), instead of looking up every name of
    // the list among them.
    std::vector<std::pair<int, Ref<Field>>> present;
    {
        // The lock covers only the collecting; the references keep the fields alive while they are
        // sorted and written without it.
        PlainLock lock(m_lock);
        present.reserve(m_fields.size());
        for (const Ref<Field>& field : m_fields) {
            int position = WrittenPosition(field->m_name);
            if (position >= 0) present.emplace_back(position, field);
        }
    }
    // Names are unique without regard to case, so no two entries share a position and the sort
    // need not be stable.
    std::sort(present.begin(), present.end(),
              [](const std::pair<int, Ref<Field>>& a, const std::pair<int, Ref<Field>>& b) { return a.first < b.first; });
    for (const auto& entry : present) {
        const Field& field = *entry.second;
        out.append(field.m_name.GetString(), field.m_name.GetLength()).append(": ");
        if (field.m_values.GetCount() > 0) out.append(field.m_values[0].GetString(), field.m_values[0].GetLength());
        out.append("\r\n");
    }
    // The empty line that ends the block, written even when there is no field.
    out.append("\r\n");
    return TString<char>(out.data(), static_cast<uint32_t>(out.size()));
}

// Decides whether a reply may be sent with gzip. An entry that names gzip outweighs "*":
// "gzip;q=0, *" gives false, "*;q=0.5" gives true, and a list that names neither gives false.
bool AcceptsGzip(const TStrings<char>& acceptEncoding) {
    auto trim = [](std::string_view v) {
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
        return v;
    };
    auto same = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() && platform::text::CompareAsciiNoCase(a.data(), b.data(), a.size()) == 0;
    };
    int gzip = -1, any = -1;  // -1 not named, 0 refused, 1 taken
    for (uint32_t i = 0; i < acceptEncoding.GetCount(); ++i) {
        std::string_view list(acceptEncoding[i].GetString(), acceptEncoding[i].GetLength());
        while (!list.empty()) {
            size_t comma = list.find(',');
            // Without a comma the position is npos, and substr then takes all that is left.
            std::string_view item = list.substr(0, comma);
            list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
            size_t semicolon = item.find(';');
            std::string_view coding = trim(item.substr(0, semicolon));
            bool taken = true;
            // A weight of zero ("q=0", "q=0.0", "q=0.000") refuses the coding.
            for (std::string_view rest = semicolon == std::string_view::npos ? std::string_view() : item.substr(semicolon + 1);
                 !rest.empty();) {
                size_t next = rest.find(';');
                std::string_view parameter = trim(rest.substr(0, next));
                rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
                if (parameter.size() < 2 || (parameter[0] != 'q' && parameter[0] != 'Q') || parameter[1] != '=') continue;
                std::string_view weight = trim(parameter.substr(2));
                // The weight is not converted to a number; one character other than '0' and '.' is
                // enough to take the coding. "0.5" is taken for its 5, while "0.000" and an empty
                // weight refuse.
                taken = weight.find_first_not_of("0.") != std::string_view::npos;
            }
            // With max, one accepting entry wins over a refusing one when the coding is named more
            // than once, for example as gzip and as x-gzip.
            if (same(coding, "gzip") || same(coding, "x-gzip"))
                gzip = std::max(gzip, taken ? 1 : 0);
            else if (coding == "*")
                any = std::max(any, taken ? 1 : 0);
        }
    }
    return gzip >= 0 ? gzip == 1 : any == 1;
}

}  // namespace HTTP
}  // namespace Net
