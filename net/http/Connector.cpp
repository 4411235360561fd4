#include "net/http/Connector.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <utility>

#include "Framework/Debug.h"
#include "net/CaughtError.h"
#include "net/SecureSocket.h"
#include "platform/handles.h"
#include "platform/threadsafety.h"

namespace Net {
namespace HTTP {

namespace {

using CookieStore = HashTable<TString<char>, Ref<Cookies>, HashTableLocking>;

// The process-wide cookie store: its critical section guards the reference to
// the table; lock order is store section, store table, cookie table.
Mutex<Ref<CookieStore>, 1>& Store() {
    static Mutex<Ref<CookieStore>, 1>* store = new Mutex<Ref<CookieStore>, 1>();
    return *store;
}

// Runs use on the store's cookies of the server key (an empty set made for
// a server that has none), under the store's lock.
template <class F>
void WithStoredCookies(const TString<char>& key, F use) {
    MutexLock lock(Store());
    Ref<Cookies> stored = Store().Value()->Find(key);
    if (!stored) {
        stored = new Cookies();
        Store().Value()->Set(key, stored);
    }
    use(stored);
}

// A request target as sent: every byte that cannot stand in a request line
// (controls, blanks, bytes above 127) is percent-encoded.
TString<char> WireSafe(const TString<char>& text) {
    TString<char> out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.GetString());
    for (uint32_t i = 0; i < text.GetLength(); ++i) {
        if (p[i] <= 0x20 || p[i] >= 0x7F) {
            char escape[4];
            snprintf(escape, sizeof(escape), "%%%02X", p[i]);
            out.Append(escape);
        } else {
            out.Append(static_cast<char>(p[i]));
        }
    }
    return out;
}

// The reason phrase and reference of a status the table names, as the
// status hook gets them (UTF-8), made once per status for the process.
const std::pair<TString<char>, TString<char>>& StatusTexts(int status) {
    static PlainMutex lock;
    static std::map<int, std::pair<TString<char>, TString<char>>>* kept PT_GUARDED_BY(lock) =
        new std::map<int, std::pair<TString<char>, TString<char>>>();
    PlainLock guard(lock);
    auto found = kept->find(status);
    if (found != kept->end()) return found->second;
    Ref<HttpError> e = HttpError::FromStatus(status);
    return kept->emplace(status, std::make_pair(e->m_name.ToUtf8(), e->m_text.ToUtf8())).first->second;
}

bool IsConnectionLost(int32_t code) {
    return code == WSAECONNRESET || code == WSAECONNABORTED || code == WSAENOTCONN || code == WSAESHUTDOWN;
}

}  // namespace

Connector::Connector(const char* url, Ref<Address> proxy)
    : m_mode(1), m_requestTime(0), m_timeout(30), m_reused(false), m_received(false) {
    MutexLock lock(Store());
    if (!Store().Value()) Store().Value() = new CookieStore();
    Ref<URL> parsed = URL::Parse(TString<char>(url));
    if (parsed) {
        m_mode = parsed->m_scheme == "HTTPS" ? 2 : 1;
        m_target = parsed->m_address;
    }
    m_proxy = proxy;
}

Connector::~Connector() { Disconnect(); }

void Connector::OnResponse(Ref<Response>) {}
void Connector::OnHttpError(Ref<HttpError>) {}
void Connector::OnStatus(uint32_t, const char*, const char*) {}

TString<char> Connector::GetCookieKey() const {
    if (!m_target) return TString<char>();
    // Made once per target: every request and every reply asks for it.
    if (m_cookieKeyOf != m_target.Get()) {
        TString<char> host = m_target->GetHost();
        if (host.IsEmpty()) host = m_target->GetIP();
        m_cookieKey = (host + TString<char>::Formatted(":%u", static_cast<unsigned>(m_target->GetPort()))).ToUpper();
        m_cookieKeyOf = m_target.Get();
    }
    return m_cookieKey;
}

Ref<Cookies> Connector::GetStoredCookies() const {
    MutexLock lock(Store());
    return Store().Value()->Find(GetCookieKey());
}

bool Connector::Connect() {
    Ref<NetError> error;
    if (TryConnect(&error)) return true;
    throw error;
}

bool Connector::TryConnect(Ref<NetError>* error) {
    *error = Ref<NetError>();
    try {
        if (!m_target)
            throw NetError::Create(L"Net::HTTP::Connector::Connect", WSAEDESTADDRREQ, L"The URL names no server", L"");
        if (m_connection && m_connection->IsOpen()) {
            // A connection opened ahead of its first request is still a new
            // one: only one that carried a request before is reused.
            m_reused = m_written;
            return true;
        }
        // A closed connection (also one the server closed) is replaced by a
        // new object: a closed TLS connection cannot be opened again.
        if (m_connection) m_connection->Close();
        m_connection = Ref<RemoteIO>();
        m_reused = false;
        m_written = false;
        Ref<Socket> socket;
        Ref<SecureSocket> secure;
        if (m_mode == 2) {
            // A refused socket made with the current context makes the next
            // attempt; after a change of the trust it is made anew.
            Ref<SecureSocket::Context> context = SecureSocket::ClientContext();
            secure = Ref<SecureSocket>::CastFrom(m_refused);
            if (!secure || secure->GetContext() != context)
                secure = new SecureSocket(context, SOCK_STREAM, INVALID_SOCKET);
            socket = secure;
        } else {
            socket = m_refused ? m_refused : Ref<Socket>(new Socket(SOCK_STREAM, INVALID_SOCKET));
        }
        m_refused = Ref<Socket>();
        Ref<Address> to = m_proxy ? m_proxy : m_target;
        int32_t code = socket->TryConnect(to);
        if (code != 0) {
            // Only a refusal leaves the socket as it was before its connect;
            // after any other failure (a time-out, an interrupted attempt)
            // it is closed.
            if (code == WSAECONNREFUSED)
                m_refused = socket;
            else
                socket->Close();
            // The system's text of the code, made once per code in a row: a
            // runner whose server is down meets the same refusal every second.
            static thread_local int32_t textCode = 0;
            static thread_local TString<wchar_t> text;
            if (code != textCode || text.IsEmpty()) {
                text = GetErrorText(code);
                textCode = code;
            }
            *error = NetError::Create(L"Net::Socket::Connect", code, text.GetString(), L"");
            return false;
        }
        m_connection = socket;
        // The server's part of the handshake is waited for as long as a reply.
        if (secure)
            secure->Handshake(Ref<Object>(to),
                              static_cast<int32_t>(std::min<uint64_t>(uint64_t{m_timeout} * 1000, INT32_MAX)));
        return true;
    } catch (Ref<NetError>& thrown) {
        if (m_connection) m_connection->Close();
        m_connection = Ref<RemoteIO>();
        *error = thrown;
        return false;
    }
}

void Connector::Disconnect() {
    m_refused = Ref<Socket>();
    bool awaiting = m_awaiting;
    m_awaiting = false;
    if (!m_connection) return;
    // What has arrived of a reply nobody will collect now is read and
    // dropped: the close would otherwise wait for somebody to read it.
    if (awaiting) {
        try {
            m_connection->ReadAvailable();
        } catch (...) {
            Debug::Print(L"The rest of a reply nobody collects could not be read before the close: %ls, ignoring",
                         CaughtErrorText().GetString());
        }
    }
    m_connection->Close();
    m_connection = Ref<RemoteIO>();
}

bool Connector::WriteRequest(Ref<Request> request) {
    if (!request || !request->m_url)
        throw NetError::Create(L"Net::HTTP::Connector::WriteRequest", WSAEINVAL, L"The request has no valid URL", L"");
    if (!Connect()) return false;
    Ref<URL> url = request->m_url;
    Ref<Header> header = request->m_header;
    if (!header->GetField("Host")) header->AddField("Host", url->m_host.GetString());
    // A header has its date from when it was made; only the first value of
    // a field is written, so a second one would go nowhere.
    if (!header->GetField("Date")) header->AddField("Date", FormatDate(nullptr).GetString());
    WithStoredCookies(GetCookieKey(), [&](const Ref<Cookies>& stored) { header->m_cookies->Merge(stored); });
    TString<char> target;
    if (m_proxy) {
        target = WireSafe(url->m_raw);
    } else {
        target = WireSafe(url->m_target);
        if (url->m_parameters.GetCount() > 0) target += TString<char>("?") + url->GetQueryString();
    }
    Ref<Data> message(new Data());
    message->AppendText((request->m_method + " " + target + " HTTP/1.1\r\n").GetString());
    message->AppendText(header->Format().GetString());
    message->AppendData(request->m_body);
    m_received = false;
    // All bytes go out: a short write is continued, a failure thrown.
    const unsigned char* bytes = message->GetBytes();
    uint32_t size = message->GetSize(), sent = 0;
    while (sent < size) {
        uint32_t n = m_connection->Write(bytes + sent, size - sent);
        if (n == 0 || n == 0xFFFFFFFFu)
            NetError::ThrowCode(L"Net::HTTP::Connector::WriteRequest", WSAECONNRESET);
        sent += n;
    }
    m_requestTime = static_cast<int32_t>(time(nullptr));
    m_written = true;
    return true;
}

bool Connector::ReadResponse(Ref<Request>, Ref<Data>& data, Ref<Response>& response) {
    try {
        if (!m_connection)
            NetError::ThrowCode(L"Net::HTTP::Connector::ReadResponse", WSAENOTCONN);
        Ref<Buffer<unsigned char>> waiting = m_connection->ReadAvailable();
        data = new Data(waiting ? waiting : Ref<Buffer<unsigned char>>(new Buffer<unsigned char>()));
        // Line ends left over between two replies are not part of the next.
        uint32_t skip = 0;
        while (skip < data->GetSize() && (data->GetBytes()[skip] == '\r' || data->GetBytes()[skip] == '\n')) ++skip;
        data->Remove(0, skip);
        if (data->GetSize() > 0) {
            m_received = true;
            response = HandleResponse(Ref<Response>(new Response(m_connection, data)));
            // An interim reply has no body: bytes read behind it are the start
            // of the next reply, which would be lost with it.
            while (response->IsComplete() && response->m_status < 200 && response->m_body &&
                   response->m_body->GetSize() > 0)
                response = HandleResponse(Ref<Response>(new Response(m_connection, response->m_body)));
        } else if (!m_connection->IsOpen() && !(response && response->IsComplete())) {
            // The server closed without (the rest of) a reply: waiting on
            // cannot bring one.
            NetError::ThrowCode(L"Net::HTTP::Connector::ReadResponse", WSAECONNRESET);
        }
        if (response && response->IsComplete()) {
            if (response->m_status == 200)
                WithStoredCookies(GetCookieKey(),
                                  [&](const Ref<Cookies>& stored) { stored->Merge(response->m_header->m_setCookies); });
            OnResponse(response);
            // An interim reply ends no wait: the time-out below still counts.
            if (response->m_status >= 200) return true;
        }
        if (static_cast<int32_t>(time(nullptr)) - m_requestTime < static_cast<int32_t>(m_timeout)) return false;
        Disconnect();
        throw HttpError::FromStatus(408);
    } catch (Ref<NetError>&) {
        Disconnect();
        throw;
    }
}

Ref<Response> Connector::HandleResponse(Ref<Response> response) {
    uint32_t status = response->m_status;
    if (status != 0 && response->m_header && response->m_header->GetConnection() == "close" && m_connection)
        m_connection->Close();
    if (status == 0) return response;
    // A success or another status the table names needs no error record:
    // the hook gets the same texts, kept per status.
    if (status < 400 && HttpError::IsKnownStatus(static_cast<int>(status))) {
        const std::pair<TString<char>, TString<char>>& texts = StatusTexts(static_cast<int>(status));
        OnStatus(status, texts.first.GetString(), texts.second.GetString());
        return response;
    }
    Ref<HttpError> e = HttpError::FromResponse(response);
    if (status >= 400) {
        GetErrors()->Add(e);
        OnHttpError(e);
    }
    OnStatus(status, e->m_name.ToUtf8().GetString(), e->m_text.ToUtf8().GetString());
    return response;
}

Ref<ObjArray<Ref<HttpError>>> Connector::GetErrors() {
    if (!m_errors) m_errors = new ObjArray<Ref<HttpError>>();
    return m_errors;
}

bool Connector::AwaitResponse(Ref<Request> request, Ref<Data>& data, Ref<Response>& response) {
    while (!ReadResponse(request, data, response)) {
        // Waits for the next bytes, at most 100 ms.
        Ref<Socket> socket = Ref<Socket>::CastFrom(m_connection);
        if (socket)
            socket->WaitReadable(100);
        else
            Sleep(100);
    }
    return true;
}

void Connector::DropAwaitedReply() {
    if (!m_awaiting) return;
    // The failure of that reply belongs to the earlier request, whose sender
    // chose not to hear it; the connection it broke is dropped already.
    try {
        CollectResponse();
    } catch (Ref<NetError>&) {
        Debug::Print(L"The reply to a request sent without waiting failed: %ls, ignoring", CaughtErrorText().GetString());
    } catch (Ref<HttpError>&) {
        Debug::Print(L"The reply to a request sent without waiting failed: %ls, ignoring", CaughtErrorText().GetString());
    }
}

bool Connector::SendWithoutWaiting(Ref<Request> request) {
    DropAwaitedReply();
    if (!WriteRequest(request)) return false;
    m_awaiting = true;
    return true;
}

Ref<Response> Connector::CollectResponse() {
    if (!m_awaiting) return Ref<Response>();
    m_awaiting = false;
    Ref<Response> response;
    Ref<Data> data(new Data());
    AwaitResponse(Ref<Request>(), data, response);
    return response && response->IsComplete() ? response : Ref<Response>();
}

Ref<Response> Connector::Send(Ref<Request> request) {
    DropAwaitedReply();
    for (int attempt = 0;; ++attempt) {
        Ref<Response> response;
        Ref<Data> data(new Data());
        try {
            if (!WriteRequest(request)) return Ref<Response>();
            AwaitResponse(request, data, response);
        } catch (Ref<NetError>& e) {
            // A kept-alive connection the server closed before it read the
            // request: once more on a new connection.
            if (attempt == 0 && m_reused && !m_received && IsConnectionLost(e->GetCode())) {
                Disconnect();
                continue;
            }
            throw;
        }
        return response && response->IsComplete() ? response : Ref<Response>();
    }
}

}  // namespace HTTP
}  // namespace Net
