// The server's side of Net::HTTP::Request: parsing a request from the bytes
// received on a connection, and the session objects of its client.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "server/net/Client.h"
#include "server/net/WebServer.h"

namespace Net {
namespace HTTP {

namespace {

using Clock = std::chrono::steady_clock;

// A body longer than this has its start shown to its handler before the
// rest is read (WebServer::CheckBodyStart).
constexpr uint32_t kBodyStartBytes = 4096;

[[noreturn]] void Refuse(int status = 400) { throw HttpError::FromStatus(status); }

enum class ReadResult { Got, Closed, TimedOut };

bool IsTokenChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c && strchr("!#$%&'*+-.^_`|~", c));
}

bool IsVersion(const TString<char>& v) {
    const char* s = v.GetString();
    return v.GetLength() == 8 && strncmp(s, "HTTP/", 5) == 0 && s[5] >= '0' && s[5] <= '9' && s[6] == '.' && s[7] >= '0' &&
           s[7] <= '9';
}

// The request target as a path: origin form as it is; the absolute form
// ("http://host/path") without its scheme and authority. Empty when it is
// neither, or holds a control byte.
TString<char> TargetPath(const TString<char>& target) {
    const char* s = target.GetString();
    for (const char* p = s; *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) return TString<char>();
    if (*s == '/') return target;
    for (const char* scheme : {"http://", "https://"}) {
        size_t n = strlen(scheme);
        if (strncasecmp(s, scheme, n) == 0) {
            const char* path = strchr(s + n, '/');
            return TString<char>(path ? path : "/");
        }
    }
    return TString<char>();
}

// "Content-Length" as a count; -1 when it is not one decimal number (or
// several fields disagree).
int64_t ContentLength(const Header& header) {
    TStrings<char> values = header.GetValues("Content-Length");
    int64_t length = 0;
    for (uint32_t i = 0; i < values.GetCount(); ++i) {
        TString<char> text = values[i].Trim();
        if (text.IsEmpty() || text.GetLength() > 12) return -1;
        int64_t n = 0;
        for (const char* p = text.GetString(); *p; ++p) {
            if (*p < '0' || *p > '9') return -1;
            n = n * 10 + (*p - '0');
        }
        if (i > 0 && n != length) return -1;
        length = n;
    }
    return length;
}

// Whether the field lines of a header block (the lines after the request
// line, up to the blank line that ends the block) each read one way only: a
// name of token characters right before its colon, no line folded onto the
// one before it (starting with a blank), no line without a colon. Only
// whole lines are looked at; the block's end must be in bytes.
bool FieldLinesAreSound(const unsigned char* bytes, uint32_t size) {
    uint32_t at = 0;
    // The request line.
    while (at < size && bytes[at] != '\n') ++at;
    ++at;
    while (at < size) {
        uint32_t end = at;
        while (end < size && bytes[end] != '\n') ++end;
        if (end >= size) return true;  // not a whole line yet
        uint32_t length = end - at;
        if (length > 0 && bytes[at + length - 1] == '\r') --length;
        if (length == 0) return true;  // the blank line ends the block
        const unsigned char* line = bytes + at;
        uint32_t name = 0;
        while (name < length && IsTokenChar(line[name])) ++name;
        if (name == 0 || name >= length || line[name] != ':') return false;
        at = end + 1;
    }
    return true;
}

// Looks through the header block as it grows, resuming where it stopped, for
// the end of a client that ends its lines with a bare LF: a line followed by
// LF LF. The parser ends a header only on three line-end bytes in a row
// after a line (CR LF CR LF, CR LF LF, LF CR LF), so that client's header
// would never end. It stops once the header has ended, so a body is never
// looked at.
class LineEndScan {
public:
    bool SawBareLfEnd(const unsigned char* bytes, uint32_t size) {
        for (; m_next < size && !m_ended; ++m_next) {
            unsigned char c = bytes[m_next];
            if (c != '\r' && c != '\n') {
                m_run = 0;
                m_carriageReturn = false;
                continue;
            }
            ++m_run;
            if (c == '\r') m_carriageReturn = true;
            if (m_run == 2 && !m_carriageReturn) return true;
            if (m_run >= 3) m_ended = true;
        }
        return false;
    }

private:
    uint32_t m_next = 0;
    uint32_t m_run = 0;
    bool m_carriageReturn = false;
    bool m_ended = false;
};

// A request being read from its connection. Marks it so (Net::Socket::
// SetRequestStart) for the object's life: the listener counts it against its
// address and, under pressure, ends it when it takes too long. Reads what
// arrives next: a request waits for its bytes where its connection may hold
// the thread (Net::Socket::MayHoldThread, asked when it first waits);
// elsewhere only for a moment (the rest of a request sent at once), and is
// then refused with 503.
class RequestReading {
public:
    explicit RequestReading(RemoteIO* connection)
        : m_connection(connection),
          m_socket(connection && connection->IsKindOf("Socket") ? static_cast<Socket*>(connection) : nullptr) {
        if (m_socket) m_socket->SetRequestStart(GetTickCount64());
    }
    ~RequestReading() {
        if (m_socket) m_socket->SetRequestStart(0);
    }
    RequestReading(const RequestReading&) = delete;
    RequestReading& operator=(const RequestReading&) = delete;

    RemoteIO* Connection() const { return m_connection; }

    // Appends what arrives next on the connection, waiting until the
    // deadline.
    ReadResult More(Data& data, Clock::time_point deadline) {
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return ReadResult::TimedOut;
            int wait = static_cast<int>(left < 1000 ? left : 1000);
            if (!m_socket) {
                Ref<Buffer<unsigned char>> more =
                    m_connection ? m_connection->ReadBuffer(16384, wait) : Ref<Buffer<unsigned char>>();
                if (!more) return ReadResult::Closed;
                if (more->GetCount() == 0) continue;
                data.Append(more->GetData(), more->GetCount());
                return ReadResult::Got;
            }
            if (!m_asked) {
                m_asked = true;
                m_held = m_socket->MayHoldThread();
            }
            if (!m_held) {
                // Its moment is for all its waits together.
                if (m_waited >= kMomentMs) Refuse(503);
                wait = std::min(wait, kMomentMs - static_cast<int>(m_waited));
            }
            auto started = Clock::now();
            bool readable = m_socket->WaitReadable(wait);
            if (!m_held)
                m_waited += std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
            if (!readable) continue;
            unsigned char scratch[16384];
            int32_t got;
            try {
                got = m_socket->_Read(0, scratch, sizeof scratch);
            } catch (Ref<NetError>& e) {
                if (e->GetCode() == WSAEWOULDBLOCK) continue;
                throw;
            }
            if (got > 0) {
                data.Append(scratch, static_cast<uint32_t>(got));
                return ReadResult::Got;
            }
            if (got == 0) return ReadResult::Closed;
            // -1: only part of a TLS record so far.
        }
    }

private:
    // How long in all a request that may not hold its thread waits for the
    // rest of what its client sent at once.
    static constexpr int kMomentMs = 50;

    RemoteIO* m_connection;
    Socket* m_socket;
    int64_t m_waited = 0;  // ms waited for bytes while it may not hold its thread
    bool m_asked = false;  // whether it has asked to hold its thread
    bool m_held = false;   // it may
};

// Reads until the request line and the header block are whole (waited for
// together, until the header's deadline), parses the header into the
// request, and returns the request line.
TString<char> ReadHeader(Request& request, RequestReading& reading, const Ref<Data>& data,
                         const SocketServerLimits& limits) {
    auto headerDeadline = Clock::now() + std::chrono::milliseconds(limits.headerTimeoutMs);
    // Each read's bytes are looked through once: for the request line's end,
    // a zero byte and where the header may end. The header is parsed only
    // when its end may be there, not again after every read (a header that
    // trickles in would cost time that grows with the square of its length).
    TString<char> requestLine;
    uint32_t searched = 0;
    HeaderEndScan scan;
    LineEndScan lineEnds;
    for (;;) {
        const unsigned char* bytes = data->GetBytes();
        uint32_t size = data->GetSize();
        // A header whose lines end in a bare LF is refused at once: its end
        // would never be found, and the client would wait for the header's
        // deadline.
        if (lineEnds.SawBareLfEnd(bytes, size)) Refuse();
        if (requestLine.IsEmpty()) {
            int32_t lf = data->Find('\n', searched);
            searched = size;
            if (lf >= 0) {
                uint32_t end = static_cast<uint32_t>(lf);
                if (end > 0 && bytes[end - 1] == '\r') --end;
                requestLine = TString<char>(reinterpret_cast<const char*>(bytes), end);
                if (requestLine.IsEmpty()) Refuse();
            }
        }
        bool mayEnd = scan.MayEnd(data);
        if (!requestLine.IsEmpty() && mayEnd) {
            // A field that a proxy in front could read another way than
            // the parser below (white space before the colon, a folded
            // line) is refused: the body might be framed two ways.
            if (!FieldLinesAreSound(bytes, size)) Refuse();
            request.m_header = Header::Parse(data);
            if (request.m_header) {
                if (size - data->GetSize() > limits.maxHeaderBytes) Refuse();
                return requestLine;
            }
        }
        // The header parser stops at a NUL, which never belongs to a request
        // line or a header: had the header ended before it, it would be done.
        if (scan.SawZero() || size >= limits.maxHeaderBytes) Refuse();
        if (reading.More(*data, headerDeadline) != ReadResult::Got) Refuse();
    }
}

// The request line's method, target and version into the request (the path
// from the target alone; the Host field is kept as text and never resolved
// or parsed into the path).
void TakeRequestLine(Request& request, const TString<char>& requestLine, const Ref<RemoteIO>& connection) {
    TStrings<char> words = requestLine.Split(' ');
    if (words.GetCount() != 3) Refuse();
    for (const char* p = words[0].GetString(); *p; ++p)
        if (!IsTokenChar(static_cast<unsigned char>(*p))) Refuse();
    if (words[0].IsEmpty() || !IsVersion(words[2])) Refuse();
    TString<char> target = TargetPath(words[1]);
    if (target.IsEmpty()) Refuse();

    bool secure = connection && connection->IsKindOf("SecureSocket");
    request.m_url = URL::Parse(TString<char>(secure ? "HTTPS://" : "HTTP://") + target);
    if (!request.m_url) Refuse();
    request.m_url->m_host = request.m_header->GetHost();
    request.m_url->m_text = UrlDecode(TString<char>(secure ? "HTTPS://" : "HTTP://") + request.m_url->m_host + target);
    request.m_method = words[0].ToUpper();
    request.m_version = words[2];
    request.m_connection = connection;
}

// A large body's start first: the handler its path routes to may refuse it
// from there (a report larger than any real one), and then the rest is never
// read nor room made for it.
void OfferBodyStart(Request& request, WebServer& owner, RequestReading& reading, Data& data,
                    const SocketServerLimits& limits, int64_t length, Clock::time_point bodyDeadline) {
    uint32_t n = static_cast<uint32_t>(length);
    while (data.GetSize() < kBodyStartBytes) {
        auto idle = Clock::now() + std::chrono::milliseconds(limits.bodyIdleMs);
        if (reading.More(data, idle < bodyDeadline ? idle : bodyDeadline) != ReadResult::Got) Refuse();
    }
    try {
        owner.CheckBodyStart(request, data.GetBytes(), kBodyStartBytes, length);
    } catch (Ref<HttpError>&) {
        // The client hears the refusal only once it has sent the
        // body: the rest goes by as it comes on the wire, neither
        // kept nor (on TLS) even decrypted; the connection closes
        // after the refusal.
        uint32_t taken = data.GetSize() < n ? data.GetSize() : n;
        data.Remove(0, data.GetSize());
        RemoteIO* connection = reading.Connection();
        if (connection && connection->IsKindOf("Socket"))
            static_cast<Socket*>(connection)->DropInput(n - taken, static_cast<int>(limits.bodyIdleMs));
        throw;
    }
}

// The body of n bytes: what data holds of it, then the rest as it arrives
// (it may pause, but not for long, and must end by the deadline).
Ref<Data> ReadBody(RequestReading& reading, Data& data, const SocketServerLimits& limits, uint32_t n,
                   Clock::time_point bodyDeadline) {
    // The body goes into one block of its length, made once: a body of
    // megabytes that grew with every read would be copied again and
    // again. What arrives after it stays for the next request.
    Ref<Buffer<unsigned char>> body = new Buffer<unsigned char>(n, false);
    uint32_t have = data.GetSize() < n ? data.GetSize() : n;
    // A header that came alone leaves no bytes (and no block) behind it.
    if (have > 0) {
        memcpy(body->GetData(), data.GetBytes(), have);
        data.Remove(0, have);
    }
    Ref<Data> more = new Data();
    while (have < n) {
        auto idle = Clock::now() + std::chrono::milliseconds(limits.bodyIdleMs);
        more->Remove(0, more->GetSize());
        if (reading.More(*more, idle < bodyDeadline ? idle : bodyDeadline) != ReadResult::Got) Refuse();
        uint32_t take = more->GetSize() < n - have ? more->GetSize() : n - have;
        if (take > 0) memcpy(body->GetData() + have, more->GetBytes(), take);
        have += take;
        if (more->GetSize() > take) data.Append(more->GetBytes() + take, more->GetSize() - take);
    }
    return new Data(body);
}

// A form's fields ("a=1&b=2") into the request's parameters.
void TakeFormParameters(Request& request, uint32_t n) {
    TStrings<char> pairs = TString<char>(reinterpret_cast<const char*>(request.m_body->GetBytes()), n).Split('&');
    for (uint32_t i = 0; i < pairs.GetCount(); ++i) {
        if (pairs[i].IsEmpty()) continue;
        int eq = pairs[i].FindChar('=');
        if (eq < 0)
            request.m_parameters.Set(UrlDecode(pairs[i]), TString<char>());
        else
            request.m_parameters.Set(UrlDecode(pairs[i].Left(eq)), UrlDecode(pairs[i].Mid(eq + 1)));
    }
}

}  // namespace

Request::Request(Client* client, Ref<RemoteIO> connection, Ref<Data> data) : m_client(client) {
    WebServer* owner = client ? client->GetOwner() : nullptr;
    SocketServerLimits defaults;
    const SocketServerLimits& limits = owner ? owner->GetLimits() : defaults;
    if (!data || data->GetSize() == 0) Refuse();
    RequestReading reading(connection.Get());

    TString<char> requestLine = ReadHeader(*this, reading, data, limits);
    TakeRequestLine(*this, requestLine, connection);

    // A body by a transfer coding is not supported; its bytes must not be
    // taken for the next request.
    if (!m_header->GetTransferEncoding().IsEmpty()) Refuse(501);
    int64_t length = ContentLength(*m_header);
    if (length < 0) Refuse();
    if (length > static_cast<int64_t>(limits.maxBodyBytes)) Refuse(413);
    if (length == 0) return;
    auto bodyDeadline = Clock::now() + std::chrono::milliseconds(limits.bodyTimeoutMs);
    uint32_t n = static_cast<uint32_t>(length);
    if (owner && n > kBodyStartBytes)
        OfferBodyStart(*this, *owner, reading, *data, limits, length, bodyDeadline);
    m_body = ReadBody(reading, *data, limits, n, bodyDeadline);
    if (m_method == "POST" && m_header->GetContentType() == "application/x-www-form-urlencoded")
        TakeFormParameters(*this, n);
}

Ref<Object> Request::GetSessionObject(const TString<char>& name) const {
    if (!m_client) return Ref<Object>();
    Ref<Session> session = m_client->GetSession();
    if (!session) return Ref<Object>();
    return session->Find(name);
}

void Request::SetSessionObject(const TString<char>& name, Object* object) {
    if (!m_client) return;
    Ref<Session> session = m_client->GetSession();
    if (session) session->Set(name, Ref<Object>(object));
}

}  // namespace HTTP
}  // namespace Net
