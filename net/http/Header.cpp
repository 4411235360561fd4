#include "net/http/Header.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/http/Message.h"

namespace Net {
namespace HTTP {

namespace {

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

// The table's key of a field name: upper case, made in one copy.
TString<char> Key(const char* name) {
    TString<char> key(name);
    for (char* p = key.GetBuffer(); *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    return key;
}

}  // namespace

Header::Field::Field(const char* name, const char* value) : m_name(name) { m_values.Add(value); }

TString<char> Header::Field::Format() const {
    TString<char> out = m_name + ": ";
    if (m_values.GetCount() > 0) out += m_values[0];
    out += "\r\n";
    return out;
}

Header::Header()
    : m_fields(new HashTable<TString<char>, Ref<Field>, HashTableLocking>()),
      m_cookies(new Cookies()),
      m_setCookies(new Cookies()) {
    AddField("Date", FormatDate(nullptr).GetString());
}

Header::~Header() {
    m_authorization = Ref<Authorization>();
    m_setCookies = Ref<Cookies>();
    m_cookies = Ref<Cookies>();
    m_fields->Clear();
}

Ref<Header::Field> Header::AddField(const char* name, const char* value) {
    if (!name) return Ref<Field>();
    TString<char> key = Key(name);
    if (!value) {
        m_fields->Remove(key);
        return Ref<Field>();
    }
    Ref<Field> field = m_fields->Find(key);
    if (field) {
        field->m_values.Add(value);
        return field;
    }
    field = new Field(name, value);
    m_fields->Set(key, field);
    return field;
}

Ref<Header::Field> Header::AddField(const char* name, int32_t value) {
    return AddField(name, TString<char>::Formatted("%d", value).GetString());
}

Ref<Header::Field> Header::GetField(const char* name) const { return m_fields->Find(Key(name)); }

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
    if (!colon) return Ref<Field>(new Field());
    TString<char> name(line, static_cast<uint32_t>(colon - line));
    // The one character after the colon (normally a blank) is skipped.
    const char* value = colon[1] ? colon + 2 : colon + 1;
    return AddField(name.GetString(), value);
}

Ref<Header> Header::Parse(Ref<Data> data) {
    if (!data) return Ref<Header>();
    DataGuard guard(data);
    Ref<Header> header(new Header());
    const unsigned char* bytes = data->GetBytes();
    uint32_t size = data->GetSize();
    uint32_t blankCount = 0, lines = 0, lineStart = 0, i = 0;
    for (; i < size && bytes[i] != 0 && blankCount < 2; ++i) {
        unsigned char c = bytes[i];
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
            if (lines++ > 0) {
                TString<char> line(reinterpret_cast<const char*>(bytes + lineStart), i - lineStart);
                header->ParseField(line.GetString());
            }
        }
        lineStart = i + 1;
    }
    if (blankCount < 2) return Ref<Header>();
    uint32_t consumed = i;
    if (consumed >= 1 && consumed <= size) {
        header->m_cookies = new Cookies(header->GetCookie());
        header->m_setCookies = new Cookies(header->GetSetCookies());
        data->Remove(0, consumed);
    }
    header->m_authorization = Authorization::Parse(header->GetAuthorization());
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
    // the list in the table.
    static const std::unordered_map<std::string, size_t> order = [] {
        std::unordered_map<std::string, size_t> made;
        for (size_t i = 0; i < sizeof kWrittenFields / sizeof kWrittenFields[0]; ++i)
            made.emplace(Key(kWrittenFields[i]).GetString(), i);
        return made;
    }();
    std::vector<std::pair<size_t, Ref<Field>>> present;
    present.reserve(8);
    m_fields->ForEach([&](const TString<char>& key, Ref<Field>& field) {
        if (!field) return;
        auto it = order.find(std::string(key.GetString(), key.GetLength()));
        if (it != order.end()) present.emplace_back(it->second, field);
    });
    std::sort(present.begin(), present.end(),
              [](const std::pair<size_t, Ref<Field>>& a, const std::pair<size_t, Ref<Field>>& b) { return a.first < b.first; });
    for (const auto& entry : present) {
        const Field& field = *entry.second;
        out.append(field.m_name.GetString(), field.m_name.GetLength()).append(": ");
        if (field.m_values.GetCount() > 0) out.append(field.m_values[0].GetString(), field.m_values[0].GetLength());
        out.append("\r\n");
    }
    out.append("\r\n");
    return TString<char>(out.data(), static_cast<uint32_t>(out.size()));
}

bool AcceptsGzip(const TStrings<char>& acceptEncoding) {
    auto trim = [](std::string_view v) {
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
        return v;
    };
    auto same = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
    };
    int gzip = -1, any = -1;  // -1 not named, 0 refused, 1 taken
    for (uint32_t i = 0; i < acceptEncoding.GetCount(); ++i) {
        std::string_view list(acceptEncoding[i].GetString(), acceptEncoding[i].GetLength());
        while (!list.empty()) {
            size_t comma = list.find(',');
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
                taken = weight.find_first_not_of("0.") != std::string_view::npos;
            }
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
