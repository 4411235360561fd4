/*
 * Builds requests and replies and reads a reply from a connection. The reading constructor takes
 * the status line, then the header, then a body that is either chunked or measured by
 * Content-Length, all through one Data buffer that holds the bytes received but not yet used. A
 * read that fails or runs short does not throw; it leaves the reply incomplete, so IsComplete has
 * to be asked afterwards. Only a body above the size limit throws here. That limit and the user
 * agent text are shared by the whole process, the first as an atomic and the second under a lock.
 */
#include "net/http/Message.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Framework/Version.h"
#include "net/NetError.h"
#include "net/http/MimeTypes.h"
#include "platform/handles.h"
#include "platform/threadsafety.h"
#include "platform/winsock.h"

namespace Net {
namespace HTTP {

namespace {

PlainMutex g_agentLock;
// Created by whichever of GetUserAgent and SetUserAgent runs first, and not deleted here, so no
// static destructor can take it from a thread still running at exit.
TString<char>* g_userAgent GUARDED_BY(g_agentLock) = nullptr;
// 268,435,456 bytes at the start. It bounds the body of a reply and also the bytes collected while
// waiting for a status line or header to end.
std::atomic<uint32_t> g_maxContentLength{256u * 1024u * 1024u};

// The size has 64 bits because the chunked reader passes a sum that may not fit in 32.
[[noreturn]] void ThrowTooLarge(uint64_t size) {
    TString<wchar_t> name = TString<wchar_t>::Formatted(
        L"The reply's body of %llu bytes is larger than the allowed %u bytes",
        static_cast<unsigned long long>(size), GetMaxContentLength());
    throw NetError::Create(L"Net::HTTP::Response", WSAEMSGSIZE, name.GetString(), L"");
}

}  // namespace

void SetMaxContentLength(uint32_t bytes) { g_maxContentLength.store(bytes); }
uint32_t GetMaxContentLength() { return g_maxContentLength.load(); }

const char* GetStatusText(int code) {
    switch (code) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Time-out";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Request Entity Too Large";
        case 414: return "Request-URI Too Large";
        case 415: return "Unsupported Media Type";
        case 416: return "Requested range not satisfiable";
        case 417: return "Expectation Failed";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Time-out";
        case 505: return "HTTP Version not supported";
        default: return "";
    }
}

TString<char> GetMimeType(const wchar_t* extension) {
    // The extension is looked up in lower case, so "HTML" and "html" give the same type. An empty
    // or unlisted one falls back to plain text.
    TString<wchar_t> key = TString<wchar_t>(extension).ToLower();
    TString<wchar_t> type;
    if (!key.IsEmpty() && MimeTypes.Lookup(key, type)) return type.ToUtf8();
    return TString<char>("text/plain");
}

namespace {

// "%a, %-d %b %Y %H:%M:%S GMT" of a broken-down time, written by hand:
// strftime looks at the time zone settings on every call, and a client
// makes the text of a new second for nearly every request it sends (a
// runner's report once a second). The same bytes as strftime's in the C
// locale; false (nothing written) for fields outside the usual ranges,
// which are left to strftime.
bool PrintDate(const struct tm& time, char* out, size_t size) {
    // Three letters per name, found at three times the index: tm_wday 2 starts at 6, "Tue". The
    // order must stay that of struct tm, with Sunday and January as 0.
    static const char kDays[] = "SunMonTueWedThuFriSat";
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    int year = time.tm_year + 1900;
    // The longest text, such as "Sun, 31 Dec 2023 23:59:59 GMT", takes 29 characters and a zero,
    // so 32 bytes are enough. The range checks keep the table offsets inside the arrays and each
    // number within its digits; second 60 is allowed for a leap second.
    if (size < 32 || time.tm_wday < 0 || time.tm_wday > 6 || time.tm_mon < 0 || time.tm_mon > 11 ||
        time.tm_mday < 1 || time.tm_mday > 31 || year < 1000 || year > 9999 || time.tm_hour < 0 ||
        time.tm_hour > 23 || time.tm_min < 0 || time.tm_min > 59 || time.tm_sec < 0 || time.tm_sec > 60)
        return false;
    char* p = out;
    // Writes exactly two digits, so v must be 0 to 99: 7 becomes "07".
    auto two = [&p](int v) {
        *p++ = static_cast<char>('0' + v / 10);
        *p++ = static_cast<char>('0' + v % 10);
    };
    memcpy(p, kDays + 3 * time.tm_wday, 3);
    p += 3;
    *p++ = ',';
    *p++ = ' ';
    // The tens digit is left out below 10, as "%-d" does: day 7 gives "7", day 17 gives "17".
    if (time.tm_mday >= 10) *p++ = static_cast<char>('0' + time.tm_mday / 10);
    *p++ = static_cast<char>('0' + time.tm_mday % 10);
    *p++ = ' ';
    memcpy(p, kMonths + 3 * time.tm_mon, 3);
    p += 3;
    *p++ = ' ';
    // The year goes out in two halves, 2024 as 20 and 24, which is why it must have four digits.
    two(year / 100);
    two(year % 100);
    *p++ = ' ';
    two(time.tm_hour);
    *p++ = ':';
    two(time.tm_min);
    *p++ = ':';
    two(time.tm_sec);
    // Five bytes: the four characters and the zero that ends the text.
    memcpy(p, " GMT", 5);
    return true;
}

}  // namespace

// A null time means the current moment and uses the text kept per thread; a given time is
// formatted afresh.
TString<char> FormatDate(const struct tm* time) {
    struct tm now {};
    if (!time) {
        // Every header made gets the date: the text of the current second is
        // kept per thread and made again when the second changes.
        thread_local time_t keptSecond = -1;
        // Being per thread, the text and its second need no lock.
        thread_local char kept[64];
        time_t t = ::time(nullptr);
        if (t == keptSecond) return TString<char>(kept);
        gmtime_r(&t, &now);
        if (!PrintDate(now, kept, sizeof kept) &&
            strftime(kept, sizeof kept, "%a, %-d %b %Y %H:%M:%S GMT", &now) == 0) {
            // When strftime returns 0 the buffer's contents are unspecified, so the kept second is
            // reset to stop a later call from returning them.
            keptSecond = -1;
            return TString<char>();
        }
        // Set only once the text is ready, so that the second and the text always belong together.
        keptSecond = t;
        return TString<char>(kept);
    }
    // strftime runs in the C locale here (English names); "%-d" has no
    // leading zero.
    char text[256] = {};
    if (!PrintDate(*time, text, sizeof text)) strftime(text, sizeof(text), "%a, %-d %b %Y %H:%M:%S GMT", time);
    return TString<char>(text);
}

TString<char> GetUserAgent() {
    PlainLock lock(g_agentLock);
    if (!g_userAgent) g_userAgent = new TString<char>();
    // Empty text counts as not set, so SetUserAgent with null or "" brings the default back at the
    // next call.
    if (g_userAgent->IsEmpty())
        *g_userAgent = TString<char>::Formatted("Mozilla/4.0 (compatible;64 Bit;%s)", GetWindowsNameUtf8().GetString());
    // Makes a string from the characters while the lock is held, instead of handing out the shared
    // object that SetUserAgent may overwrite.
    return TString<char>(g_userAgent->GetString());
}

// Affects requests constructed afterwards: the Request constructor puts the text into its header
// once.
void SetUserAgent(const char* text) {
    PlainLock lock(g_agentLock);
    if (!g_userAgent) g_userAgent = new TString<char>();
    *g_userAgent = text ? text : "";
}

// Each digit shifts the value by four bits: "1A" gives 1 * 16 + 10 = 26. A byte that is no hex
// digit sets all bits, so "1g" gives -1. A length of 0 gives 0.
int32_t ParseHex(const void* bytes, uint32_t length) {
    static const char kDigits[] = "0123456789abcdef";
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    uint32_t value = 0;
    for (uint32_t i = 0; i < length; ++i) {
        unsigned char c = p[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        // strchr also finds the terminating zero of kDigits, so a zero byte is kept away from it;
        // it would otherwise count as digit 16.
        const char* hit = c ? strchr(kDigits, c) : nullptr;
        uint32_t d = hit ? static_cast<uint32_t>(hit - kDigits) : 0xFFFFFFFFu;
        value = (value << 4) | d;
    }
    return static_cast<int32_t>(value);
}

Request::Request(const char* method, const char* url) : Request(method, URL::Parse(TString<char>(url))) {}

// Fills in the default fields. Their order here does not decide the order sent, which
// Header::Format takes from its own list. There is no Content-Length until SetBody is called.
Request::Request(const char* method, Ref<URL> url) : m_url(url), m_header(new Header()) {
    m_method = method;
    m_header->AddField("Connection", "Keep-Alive");
    m_header->AddField("Accept", "*/*");
    m_header->AddField("Accept-Language", "ISO-8859-1");
    m_header->AddField("Accept-Encoding", "");
    m_header->AddField("User-Agent", GetUserAgent().GetString());
    m_version = "HTTP/1.1";
    m_body = new Data();
}

Request::~Request() {}

void Request::SetURL(const char* url) { m_url = URL::Parse(TString<char>(url)); }

// AddField appends to an existing field, so the old Content-Length is removed first with a null
// value; a second call would otherwise leave two lengths, and GetValue would return the old one.
// The length is taken now: bytes added to the body later are not counted. A null body removes the
// field altogether.
void Request::SetBody(Ref<Data> body) {
    m_body = body;
    if (body)
        m_header->AddField("Content-Length", nullptr), m_header->AddField("Content-Length", static_cast<int32_t>(body->GetSize()));
    else
        m_header->AddField("Content-Length", nullptr);
}

void Request::SetBodyText(const char* text) { SetBody(Ref<Data>(new Data(text))); }

// A null content type or body is left out, and without a body no Content-Length is set. The body
// goes through SetBodyText so that its length is announced.
POST::POST(const char* url, const char* contentType, const char* body) : Request("POST", url) {
    if (contentType) m_header->AddField("Content-Type", contentType);
    if (body) SetBodyText(body);
}

POST::POST(Ref<URL> url, const char* contentType, const char* body) : Request("POST", url) {
    if (contentType) m_header->AddField("Content-Type", contentType);
    if (body) SetBodyText(body);
}

// Announces an empty body. Code that gives this reply a body must remove the "0" with a null value
// before adding the real length, because AddField appends.
Response::Response(int status) : m_status(static_cast<uint32_t>(status)), m_header(new Header()), m_complete(false) {
    m_header->AddField("Content-Length", "0");
}

Response::Response(const char* contentType, Ref<Buffer<unsigned char>> bytes)
    : m_status(200), m_header(new Header()), m_complete(true) {
    // To AddField a null value means "remove the field", so a null type is turned into an empty
    // one.
    m_header->AddField("Content-Type", contentType ? contentType : "");
    if (bytes) {
        m_header->AddField("Content-Length", static_cast<int32_t>(bytes->GetCount()));
        m_body = new Data(bytes);
    }
}

void Response::AddCookie(Ref<Cookie> cookie) {
    // A header made by Header::Parse starts without cookie tables, so the table is created when
    // the first cookie needs it.
    if (!m_header->m_setCookies) m_header->m_setCookies = new Cookies();
    m_header->m_setCookies->Add(cookie);
}

void Response::AddCookies(Ref<Cookies> cookies) {
    if (!m_header->m_setCookies) m_header->m_setCookies = new Cookies();
    m_header->m_setCookies->Merge(cookies);
}

// Gives the status line and header without the body, so the two can be sent apart.
Ref<Data> Response::HeadToData() const {
    Ref<Data> out = new Data();
    // An answer to an HTTP/1.0 request says so; every other is HTTP/1.1.
    const char* version = m_version == "HTTP/1.0" ? "HTTP/1.0" : "HTTP/1.1";
    // The phrase comes from the status, not from m_reason, so a received reply with wording of its
    // own is written out with the table's.
    out->AppendText(TString<char>::Formatted("%s %d %s\r\n", version, static_cast<int>(m_status),
                                             GetStatusText(static_cast<int>(m_status)))
                        .GetString());
    out->AppendText(m_header->Format().GetString());
    return out;
}

Ref<Data> Response::ToData() const {
    Ref<Data> out = HeadToData();
    if (m_body && m_body->GetSize() > 0) out->Append(m_body->GetBytes(), m_body->GetSize());
    return out;
}

Ref<Cookie> Request::GetCookie(const TString<char>& name) const {
    Ref<Cookies> cookies = GetCookies();
    return cookies ? cookies->Get(name) : Ref<Cookie>();
}

Response::~Response() {}

// The object owns its descriptor, and a negative one means there is none. A copy would close the
// same descriptor twice.
Response::FileBody::~FileBody() {
    if (fd >= 0) close(fd);
}

// A status code that could not be read is 0 and counts as incomplete, even when the body arrived
// in full.
bool Response::IsComplete() const { return m_version.Find("HTTP/") >= 0 && m_status != 0 && m_complete; }


// data may already hold bytes of the reply and is used up in place. After an early return the
// fields not yet reached stay unset, the header among them, so test IsComplete before using them.
Response::Response(Ref<RemoteIO> connection, Ref<Data> data) : m_status(0), m_complete(false) {
    if (!data || !connection) return;
    // A status line that has only partly arrived is read on (while bytes keep
    // coming): the caller starts again with new bytes, so the part read here
    // would be lost.
    int32_t cr;
    uint32_t searched = 0;
    while ((cr = data->Find('\r', searched)) < 0) {
        // Noted before the append, so the next search begins at the first new byte: after 512
        // bytes without a carriage return it starts at offset 512.
        searched = data->GetSize();
        if (data->GetSize() > GetMaxContentLength()) return;
        Ref<Buffer<unsigned char>> more = connection->ReadBuffer(512, 3000);
        if (!more || more->GetCount() == 0) return;
        data->Append(more->GetData(), more->GetCount());
    }
    // Copied out now because Header::Parse removes the bytes of the whole block, this line
    // included.
    TString<char> statusLine(reinterpret_cast<const char*>(data->GetBytes()), static_cast<uint32_t>(cr));
    if (statusLine.Split(' ').GetCount() < 2) return;

    // Counts all empty reads of this header, not just those in a row. The 50th gives up, after 49
    // pauses of 100 ms. A null buffer ends the reading at once.
    int emptyReads = 0;
    HeaderEndScan scan;
    for (;;) {
        // The header is parsed once its end may have arrived, not again after
        // every read: a header that arrives in small pieces would otherwise
        // cost time that grows with the square of its length.
        if (scan.MayEnd(data)) {
            // Parse may still find the block incomplete. MayEnd keeps answering true once it has
            // seen a possible end, so Parse is then tried again on each round.
            m_header = Header::Parse(data);
            if (m_header) break;
        }
        // A header that never ends is not collected without limit.
        if (data->GetSize() > GetMaxContentLength()) return;
        Ref<Buffer<unsigned char>> more = connection->ReadBuffer(512, 3000);
        if (!more) return;
        if (more->GetCount() == 0) {
            if (++emptyReads >= 50) return;
            Sleep(100);
            continue;
        }
        data->Append(more->GetData(), more->GetCount());
    }

    // The parts sit at fixed offsets: in "HTTP/1.1 200 OK" the version is 0 to 7, the code 9 to 11
    // and the reason starts at 13. The length checks keep a shorter line from being read past its
    // end.
    uint32_t length = statusLine.GetLength();
    m_version = statusLine.Left(length < 8 ? static_cast<int>(length) : 8);
    if (length > 9) {
        TString<char> code = statusLine.Mid(9, length - 9 < 3 ? static_cast<int>(length - 9) : 3);
        m_status = static_cast<uint32_t>(atoi(code.GetString()));
    }
    if (length > 13) m_reason = statusLine.Mid(13);

    // Tested before Content-Length, so chunked framing wins when a reply carries both.
    if (m_header->GetTransferEncoding().FindNoCase("chunked") >= 0) {
        ReadChunked(connection, data);
        return;
    }
    // Kept in 64 bits until the limit is checked, since narrowing first could make a huge length
    // look small. A missing field gives 0, and nothing more is read.
    int64_t announced = atol(m_header->GetContentLength().GetString());
    if (announced > static_cast<int64_t>(GetMaxContentLength())) ThrowTooLarge(static_cast<uint64_t>(announced));
    int32_t n = static_cast<int32_t>(announced);
    // Parse has removed the header, so data holds only what followed it: with 1000 announced and
    // 300 here, 700 are still to be read.
    int32_t missing = n - static_cast<int32_t>(data->GetSize());
    if (missing > 0) {
        Ref<Buffer<unsigned char>> rest = connection->ReadFully(static_cast<uint32_t>(missing), 3000);
        if (rest) data->Append(rest->GetData(), rest->GetCount());
    }
    if (n - static_cast<int32_t>(data->GetSize()) < 1) {
        // The body is the caller's own buffer, not a copy, so the caller must not go on using data
        // for something else. If bytes are missing, neither the body nor the complete mark is set.
        m_body = data;
        m_complete = true;
    }
}

// Removes line after line up to the blank one. For "X: 1\r\n\r\n" the first pass drops 6 bytes,
// the second finds the carriage return at 0, drops 2 and returns. Giving up early is not reported,
// as ReadChunked already has the whole body by then.
void Response::DropTrailer(Ref<RemoteIO> connection, Ref<Data> data) {
    // Only reads count towards the 64, not lines, so many lines arriving at once do not use up the
    // limit.
    for (int reads = 0; reads < 64;) {
        int32_t cr = data->Find('\r', 0);
        // The line feed must be there too; otherwise it would stay behind after the line is
        // removed.
        if (cr >= 0 && static_cast<uint32_t>(cr) + 1 < data->GetSize()) {
            data->Remove(0, static_cast<uint32_t>(cr) + 2);
            if (cr == 0) return;  // the blank line that ends the message
            continue;
        }
        Ref<Buffer<unsigned char>> more = connection->ReadBuffer(1024, 3000);
        if (!more || more->GetCount() == 0) return;
        data->Append(more->GetData(), more->GetCount());
        ++reads;
    }
}

// data holds the bytes as received and body the joined chunks. In "5\r\nhello\r\n0\r\n\r\n" the
// first round reads size 5 and takes "hello", the next drops the line end after it, and the third
// reads size 0 and finishes. A return before that leaves the reply without body and complete mark.
void Response::ReadChunked(Ref<RemoteIO> connection, Ref<Data> data) {
    Ref<Data> body(new Data());
    for (;;) {
        if (data->GetSize() == 0) {
            Ref<Buffer<unsigned char>> more = connection->ReadBuffer(0xFFFFFFFFu, 3000);
            if (!more) return;
            if (more->GetCount() == 0) return;  // the line stayed idle or closed
            data->Append(more->GetData(), more->GetCount());
        }
        int32_t c = data->Find('\r', 0);
        if (c < 0 || static_cast<uint32_t>(c) + 1 >= data->GetSize()) {
            // The size line (or its line feed) has not fully arrived yet.
            if (data->GetSize() > 1024) return;  // no size line is that long
            Ref<Buffer<unsigned char>> more = connection->ReadBuffer(0xFFFFFFFFu, 3000);
            if (!more || more->GetCount() == 0) return;
            data->Append(more->GetData(), more->GetCount());
            continue;
        }
        // The line end that follows a chunk's bytes is dropped here, before the next size line.
        if (c == 0) {
            data->Remove(0, 2);
            continue;
        }
        // Anything after a semicolon in the size line is ignored: "1a;x=y" is read as "1a", 26
        // bytes. A semicolon beyond the carriage return belongs to later bytes and does not count.
        int32_t semicolon = data->Find(';', 0);
        uint32_t digits = static_cast<uint32_t>(semicolon >= 0 && semicolon < c ? semicolon : c);
        int32_t size = ParseHex(data->GetBytes(), digits);
        if (size < 1) {
            // The trailer and the final line end are read and dropped, so the
            // next reply on this connection starts clean.
            data->Remove(0, static_cast<uint32_t>(c) + 2);
            DropTrailer(connection, data);
            // Replaces what is left in data with the joined body, so the caller's buffer ends up
            // holding the plain body, as it does with Content-Length.
            data->Remove(0, data->GetSize());
            data->AppendData(body);
            m_body = body;
            m_complete = true;
            return;
        }
        // Checked before the chunk is read, so an oversized one is not collected first. The sum is
        // made in 64 bits so it cannot wrap below the limit.
        if (static_cast<uint64_t>(body->GetSize()) + static_cast<uint32_t>(size) > GetMaxContentLength())
            ThrowTooLarge(static_cast<uint64_t>(body->GetSize()) + static_cast<uint32_t>(size));
        data->Remove(0, static_cast<uint32_t>(c) + 2);
        if (static_cast<uint32_t>(size) > data->GetSize()) {
            // Asks only for the shortfall: for a chunk of 100 with 30 bytes here, 70. The line end
            // after the chunk is left for a later round.
            Ref<Buffer<unsigned char>> rest =
                connection->ReadFully(static_cast<uint32_t>(size) - data->GetSize(), 3000);
            if (rest) data->Append(rest->GetData(), rest->GetCount());
        }
        if (data->GetSize() < static_cast<uint32_t>(size)) return;
        body->Append(data->GetBytes(), static_cast<uint32_t>(size));
        // Bytes beyond this chunk stay in data, where the next round looks for the following size
        // line.
        data->Remove(0, static_cast<uint32_t>(size));
    }
}

}  // namespace HTTP
}  // namespace Net
