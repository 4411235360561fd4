#include "server/net/Client.h"

#include <chrono>

#include "Framework/Debug.h"
#include "net/CaughtError.h"
#include "platform/rpc.h"
#include "server/net/DebugTrace.h"
#include "server/net/WebServer.h"

namespace Net {
namespace HTTP {

namespace {

const char kSessionCookie[] = "__SESSION_ID__";

// A new random GUID as 36 upper-case characters.
TString<char> NewSessionId() {
    UUID uuid;
    UuidCreate(&uuid);
    RPC_CSTR text = nullptr;
    if (UuidToStringA(&uuid, &text) != RPC_S_OK || !text) return TString<char>();
    TString<char> id(reinterpret_cast<const char*>(text));
    RpcStringFreeA(&text);
    return id.ToUpper();
}

bool IsClose(const TString<char>& value) { return value.CompareNoCase("close") == 0; }

// Whether a "Connection" value names the token (its comma-separated tokens,
// without regard to case).
bool HasConnectionToken(const TString<char>& value, const char* token) {
    TStrings<char> tokens = value.Split(',');
    for (uint32_t i = 0; i < tokens.GetCount(); ++i)
        if (tokens[i].Trim().CompareNoCase(token) == 0) return true;
    return false;
}

Ref<Response> ErrorResponse(int status) { return Ref<Response>(new Response(status)); }

// A call made by a page's script, which says so as scripts commonly do.
bool IsScriptCall(Ref<Request> request) {
    if (!request || !request->GetHeader()) return false;
    TStrings<char> values = request->GetHeader()->GetValues("X-Requested-With");
    for (uint32_t i = 0; i < values.GetCount(); ++i)
        if (values[i].CompareNoCase("XMLHttpRequest") == 0) return true;
    return false;
}

// An answer that sends the browser to target (a path of this server's own
// handlers, never a text of the request).
Ref<Response> Redirect(int status, const TString<wchar_t>& target) {
    Ref<Response> response = new Response(status);
    response->GetHeader()->AddField("Location", target.ToUtf8().GetString());
    return response;
}

}  // namespace

Client::Client(WebServer* owner) : m_owner(owner) {}

TString<char> Client::GetSessionId() const {
    PlainLock lock(m_idLock);
    return m_sessionId;
}

Ref<Session> Client::GetSession() {
    TString<char> id = GetSessionId();
    if (!m_owner || id.IsEmpty()) return Ref<Session>();
    return m_owner->GetSession(id);
}

void Client::OnRecieve(Ref<Socket> connection, Ref<Buffer<unsigned char>> bytes) {
    if (!connection || !bytes) return;
    // The parser takes requests from the front of this shared buffer and
    // appends what it reads from the connection itself.
    Ref<Data> data = new Data(bytes);
    while (data->GetSize() > 0) {
        uint32_t before = data->GetSize();
        if (!HandleOne(connection, data)) return;
        if (data->GetSize() == before) {
            DebugTrace("Client::OnRecieve Buffer In == Buffer out, breaking loop to prevent endless loop.\n");
            return;
        }
    }
}

// One request from the front of data; false when the connection was closed.
bool Client::HandleOne(Ref<Socket> connection, Ref<Data> data) {
    using Clock = std::chrono::steady_clock;
    bool close = true;
    bool newSession = false;
    TString<char> sessionId;  // a new one, for the cookie
    Ref<Request> request;
    Ref<Response> response;
    Clock::time_point start = Clock::now();
    try {
        request = new Request(this, Ref<RemoteIO>(connection), data);
        connection->SetAnswering(true);
        if (GetSessionId().IsEmpty()) {
            // Only an id the server knows is kept; any other gets a new one.
            Ref<Cookie> cookie = request->GetCookie(kSessionCookie);
            if (cookie && !cookie->GetValue().IsEmpty() && m_owner && m_owner->HasSession(cookie->GetValue())) {
                sessionId = cookie->GetValue();
            } else {
                sessionId = NewSessionId();
                newSession = true;
                DebugTrace("Assigned a new Session ID %s to client\n", sessionId.GetString());
            }
            {
                PlainLock lock(m_idLock);
                m_sessionId = sessionId;
            }
            if (m_owner) m_owner->GetSession(sessionId);
        }
        start = Clock::now();
        response = ProcessRequest(request);
        if (!response) response = new Response(200);
        TString<char> connectionValue = request->GetHeader()->GetConnection();
        close = IsClose(connectionValue);
        // An HTTP/1.0 client keeps its connection only when it asks to.
        if (request->m_version == "HTTP/1.0" && !HasConnectionToken(connectionValue, "keep-alive")) close = true;
    } catch (Ref<HttpError>& e) {
        response = ErrorResponse(e->GetCode());
        close = true;
        if (Object::NameEquals(e->GetClassName(), "Authenticate")) {
            // The rest of what arrived is not parsed.
            data->Remove(0, data->GetSize());
            if (Ref<Authenticate> challenge = Ref<Authenticate>::CastFrom(e)) {
                // A refusal that brings its own page (why, and how to log on)
                // is answered with it.
                Ref<Response> page = challenge->GetResponse();
                if (page && page->GetStatus() == static_cast<uint32_t>(e->GetCode())) response = page;
                // A page's script call gets no challenge: the browser would
                // ask the user for a password on the script's behalf.
                if (!IsScriptCall(request))
                    response->GetHeader()->AddField(
                        "WWW-Authenticate",
                        TString<char>::Formatted("Basic realm=\"%s\"", challenge->GetRealm().GetString()).GetString());
            }
        }
    } catch (Ref<NetError>&) {
        // A socket error has a Windows Sockets number, never an HTTP status.
        response = ErrorResponse(request ? 500 : 400);
        close = true;
    } catch (...) {
        // A failure of the server's own (a handler's is answered 500 by
        // ProcessRequest): the client hears 500, the log why.
        Debug::Print(L"A request could not be handled: %ls, ignoring: it is answered 500",
                     CaughtErrorText().GetString());
        response = ErrorResponse(500);
        close = true;
    }

    // Every answer to a request read whole, a refusal too, is in its
    // version (HTTP/1.0 for an HTTP/1.0 request).
    if (request && request->m_version == "HTTP/1.0") response->m_version = request->m_version;
    if (newSession && request) {
        Ref<Cookie> cookie = new Cookie(kSessionCookie, sessionId.GetString(), "/", 0, "", "Session Cookie",
                                        connection->IsKindOf("SecureSocket"), 0);
        cookie->m_httpOnly = true;
        response->AddCookie(cookie);
    }
    // No answer is ever read as another type than the one it names.
    response->GetHeader()->AddField("X-Content-Type-Options", "nosniff");
    if (IsClose(response->GetHeader()->GetConnection())) close = true;
    // A client that is not told would send its next request into a closed
    // connection.
    if (close && response->GetHeader()->GetConnection().IsEmpty()) response->GetHeader()->AddField("Connection", "close");
    // An HTTP/1.0 client would take a connection without word for closing.
    if (!close && request && request->m_version == "HTTP/1.0" && response->GetHeader()->GetConnection().IsEmpty())
        response->GetHeader()->AddField("Connection", "keep-alive");
    // A HEAD request gets the header of its answer, no body.
    if (request && request->GetMethod() == "HEAD") {
        response->SetData(Ref<Data>());
        response->SetFileBody(nullptr);
    }
    // The header and the body leave as one write, the body from where it is.
    Ref<Data> head = response->HeadToData();
    Ref<Data> body = response->GetData();
    // Written after the bytes were made: for the access log, not the wire.
    auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    response->GetHeader()->AddField("X-ProcessingTime", static_cast<int32_t>((elapsed + 999) / 1000));
    if (request && m_owner) m_owner->WriteAccessLog(request, response);
    try {
        if (const std::shared_ptr<Response::FileBody>& file = response->GetFileBody())
            connection->_WriteFile(head->GetBytes(), head->GetSize(), file->fd, file->size);
        else
            connection->_WriteParts(head->GetBytes(), head->GetSize(), body ? body->GetBytes() : nullptr,
                                    body ? body->GetSize() : 0);
    } catch (...) {
        // The peer went, or took nothing for too long: the connection ends.
        connection->Close();
        return false;
    }
    connection->SetAnswering(false);
    if (close) {
        connection->Close();
        return false;
    }
    return true;
}

Ref<Response> Client::MovedAnswer(Ref<URL> url) {
    if (!url->m_resource.IsEmpty()) {
        // A handler's folder named without its closing '/': the folder, in
        // which the relative links of its pages resolve.
        TString<char> folder = url->m_path + url->m_resource + "/";
        Ref<VirtualHandler> handler = m_owner->FindHandler(folder);
        if (handler && handler->GetPath().ToUtf8().CompareNoCase(folder.GetString()) == 0) return Redirect(301, handler->GetPath());
        return Ref<Response>();
    }
    if (url->m_path == "/" && !m_owner->GetHome().IsEmpty()) return Redirect(302, m_owner->GetHome().ToWide());
    return Ref<Response>();
}

Ref<Response> Client::ProcessRequest(Ref<Request> request) {
    if (!m_owner) throw HttpError::FromStatus(500);
    Ref<URL> url = request->GetURL();
    Ref<VirtualHandler> handler = m_owner->FindHandler(url->m_path);
    if (!handler) handler = m_owner->FindHandler(TString<char>("/"));
    if (!handler) {
        if (Ref<Response> moved = MovedAnswer(url)) return moved;
        throw HttpError::FromStatus(404);
    }
    uint32_t skip = handler->GetPath().ToUtf8().GetLength();
    url->m_relativePath = skip < url->m_path.GetLength() ? url->m_path.Mid(static_cast<int>(skip)) : TString<char>();
    try {
        return handler->Process(request);
    } catch (Ref<HttpError>& error) {
        // Only what nothing answers is looked for elsewhere.
        if (error->GetCode() == 404)
            if (Ref<Response> moved = MovedAnswer(url)) return moved;
        throw;
    } catch (...) {
        throw HttpError::FromStatus(500);
    }
}

}  // namespace HTTP
}  // namespace Net
