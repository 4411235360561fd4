// Net::HTTP::Header: the header block of one HTTP request or response: named
// fields (matched without regard to case) with one or more values each, the
// request cookies ("Cookie"), the response cookies ("Set-Cookie") and the
// parsed Basic authorization. Only the fields of a fixed list are written,
// in the list's order.
//
// A header is filled and written by the thread that owns its message; each
// operation on the fields takes the header's lock.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/http/Cookie.h"
#include "net/http/Data.h"
#include "platform/threadsafety.h"

namespace Net {
namespace HTTP {

class Header : public Object {
    KV_DECLARE_CLASS(Header, Object)
public:
    class Field : public Object {
        KV_DECLARE_CLASS(Field, Object)
    public:
        Field() {}
        Field(const char* name, const char* value);
        Field(const TString<char>& name, const TString<char>& value);
        TStrings<char> GetValues() const { return m_values; }
        void SetValues(const TStrings<char>& values) { m_values = values; }
        const TString<char>& GetName() const { return m_name; }
        // "name: first value\r\n".
        TString<char> Format() const;

        TString<char> m_name;
        TStrings<char> m_values;
    };

    // Empty but for the field "Date" with the current time (GMT).
    Header();
    ~Header() override;

    // Appends the value to the field of that name (any case) or creates the
    // field; a null value removes the field and returns an empty reference.
    Ref<Field> AddField(const char* name, const char* value);
    Ref<Field> AddField(const char* name, int32_t value);
    Ref<Field> GetField(const char* name) const;
    TStrings<char> GetValues(const char* name) const;
    // The first value; empty when the field is absent.
    TString<char> GetValue(const char* name) const;
    TString<char> GetAuthorization() const { return GetValue("Authorization"); }
    TString<char> GetCookie() const { return GetValue("Cookie"); }
    TString<char> GetConnection() const { return GetValue("Connection"); }
    TString<char> GetTransferEncoding() const { return GetValue("Transfer-Encoding"); }
    TString<char> GetContentLength() const { return GetValue("Content-Length"); }
    TString<char> GetContentType() const { return GetValue("Content-Type"); }
    TString<char> GetHost() const { return GetValue("Host"); }
    TStrings<char> GetSetCookies() const { return GetValues("Set-Cookie"); }

    // "name: value" (the one character after the colon is skipped); a line
    // without a colon gives a new field that is not stored.
    Ref<Field> ParseField(const char* line);
    // The header at the front of data, whose bytes are then removed; an empty
    // reference (data untouched) while the block is not complete.
    static Ref<Header> Parse(Ref<Data> data);
    // Cookie line, Set-Cookie lines, the listed fields in order, blank line.
    TString<char> Format() const;

    Ref<Cookies> GetCookies() const { return m_cookies; }
    Ref<Cookies> GetSetCookieTable() const { return m_setCookies; }
    Ref<Authorization> GetParsedAuthorization() const { return m_authorization; }

    Ref<Cookies> m_cookies;
    Ref<Cookies> m_setCookies;
    Ref<Authorization> m_authorization;

private:
    struct Parsed {};
    // A header for Parse: the "Date" field, and neither cookie table yet.
    explicit Header(Parsed);
    // Appends the value to the field of that name (length bytes, any case)
    // or creates the field.
    Ref<Field> Add(const char* name, uint32_t length, const TString<char>& value) REQUIRES(m_lock);
    // The field of that name (length bytes, any case) or null.
    Field* Find(const char* name, uint32_t length) const REQUIRES(m_lock);
    void Remove(const char* name, uint32_t length) REQUIRES(m_lock);

    mutable PlainMutex m_lock;
    // The fields in the order they were first added. A header holds a few,
    // and a name is looked for among them one by one: no table, no key made
    // per lookup, one allocation per field fewer. A header with more than
    // kIndexedFrom fields (only a hostile one) is also indexed by its upper
    // case names, so that adding its thousands of fields does not cost time
    // that grows with the square of their count.
    std::vector<Ref<Field>> m_fields GUARDED_BY(m_lock);
    std::unique_ptr<std::unordered_map<std::string, Field*>> m_index GUARDED_BY(m_lock);
    static constexpr size_t kIndexedFrom = 32;
};

// Whether the values of an "Accept-Encoding" field take a body in the gzip
// format: "gzip" or "x-gzip" listed with a weight above zero, or "*" so
// listed while gzip is not named. No field, or an empty one, takes none.
bool AcceptsGzip(const TStrings<char>& acceptEncoding);

// Looks through a header that grows as its bytes arrive for where it may end,
// resuming where it stopped, so that Header::Parse runs only once the end may
// be there (parsing the whole block again after every read costs time that
// grows with the square of its length). The blank line that ends a header
// shows as three line-end bytes in a row (two at the very start); a zero
// byte ends what the parser reads, so a header holding one before its end
// never ends. The answer is never "no" where the parser would find the end.
class HeaderEndScan {
public:
    bool MayEnd(Ref<Data> data) {
        const unsigned char* bytes = data->GetBytes();
        uint32_t size = data->GetSize();
        for (; m_next < size && !m_zero; ++m_next) {
            unsigned char c = bytes[m_next];
            if (c == 0) {
                m_zero = true;
                break;
            }
            m_run = (c == '\r' || c == '\n') ? m_run + 1 : 0;
            if (m_run >= 3 || (m_run == 2 && m_next == 1)) m_found = true;
        }
        return m_found;
    }
    // Whether the bytes looked through so far hold a zero byte.
    bool SawZero() const { return m_zero; }

private:
    uint32_t m_next = 0;
    uint32_t m_run = 0;
    bool m_found = false;
    bool m_zero = false;
};

}  // namespace HTTP
}  // namespace Net
