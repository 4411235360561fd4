// Net::HTTP::Connector: the HTTP/1.1 client for one server endpoint. It owns
// one connection (plain TCP, or TLS for "https" URLs, with the server
// checked), writes a request, polls until the final reply has arrived or the
// time-out has passed, and keeps the cookies that a server sets in a 200
// reply in a process-wide store keyed by that server (host and port), so
// they are sent with every later request to the same server.
//
// One connector is used by one thread at a time; it takes no lock of its own.
// The cookie store is shared by all connectors under its own lock.
#pragma once

#include "Framework/Array.h"
#include "net/Socket.h"
#include "net/http/HttpError.h"
#include "net/http/Message.h"

namespace Net {
namespace HTTP {

class Codec : public Object {
    KV_DECLARE_CLASS(Codec, Object)
};

class Connector : public Object {
    KV_DECLARE_CLASS(Connector, Object)
public:
    // url: the server's URL ("https://host:port/..."); proxy may be empty.
    Connector(const char* url, Ref<Address> proxy);
    ~Connector() override;

    // Called for every complete reply, after its cookies were stored.
    virtual void OnResponse(Ref<Response> response);
    // Called for every reply with a status of 400 or more.
    virtual void OnHttpError(Ref<HttpError> error);
    // Called for every reply with a status; texts are UTF-8.
    virtual void OnStatus(uint32_t status, const char* reason, const char* reference);

    // Opens the connection unless it is open; a connection the server has
    // closed is replaced by a new one. The server's part of a TLS handshake
    // is waited for up to the time-out, as a reply is. Throws
    // Ref<Net::NetError> (the connection is dropped first).
    bool Connect();
    // As Connect, with a network error returned in *error instead of thrown
    // (false then): a connection that is refused costs no exception (a
    // runner asks every second whether its server can be reached), and the
    // refused socket makes the next attempt.
    bool TryConnect(Ref<NetError>* error);
    void Disconnect();
    // Writes the request and waits for the final reply. An empty reference
    // when nothing could be written or the reply stayed incomplete. Throws
    // Ref<Net::NetError> for network failures and Ref<HttpError> (408) when
    // no reply came within the time-out. A reply with an error status is
    // returned (and recorded), not thrown. A request written on a kept-alive
    // connection that the server had closed meanwhile is sent once more on a
    // new connection.
    // A reply still to be collected (see SendWithoutWaiting) is read first
    // and dropped.
    Ref<Response> Send(Ref<Request> request);
    // Writes the request and returns without waiting for its reply, which
    // CollectResponse reads later: for a sender that needs nothing from the
    // reply before its next request and would rather not wake up for it (a
    // runner's status report, whose reply has had a second to arrive when
    // the next one is due). False when nothing could be written; throws as
    // WriteRequest. A reply still to be collected is read first and dropped.
    bool SendWithoutWaiting(Ref<Request> request);
    // True while the reply of a request sent without waiting has not been
    // collected (a dropped connection drops it too).
    bool IsAwaitingReply() const { return m_awaiting; }
    // The reply of the request sent without waiting: what has arrived is
    // read at once; only an incomplete reply is waited for, up to the
    // time-out counted from the request. Empty when none is awaited or the
    // reply stayed incomplete. Throws as Send; a request whose connection was
    // lost is not sent again (its sender's next request is the next
    // attempt).
    Ref<Response> CollectResponse();
    bool WriteRequest(Ref<Request> request);
    // One poll; true when a final reply is complete.
    bool ReadResponse(Ref<Request> request, Ref<Data>& data, Ref<Response>& response);
    Ref<Response> HandleResponse(Ref<Response> response);
    // The store key: the server's host (name or address) and port, upper case.
    TString<char> GetCookieKey() const;
    Ref<Address> GetProxy() const { return m_proxy; }
    Ref<ObjArray<Ref<HttpError>>> GetErrors();
    // The cookies the store holds for this connector's server (may be empty).
    Ref<Cookies> GetStoredCookies() const;

    void SetTimeout(uint32_t seconds) { m_timeout = seconds; }
    uint32_t GetTimeout() const { return m_timeout; }
    Ref<RemoteIO> GetConnection() const { return m_connection; }

    int32_t m_mode;  // 1 plain, 2 TLS
    Ref<Address> m_target;
    Ref<Address> m_proxy;
    Ref<RemoteIO> m_connection;
    int32_t m_requestTime;
    Ref<ObjArray<Ref<HttpError>>> m_errors;
    uint32_t m_timeout;
    Codec m_codec;

private:
    // Reads until the final reply is complete (true), waiting for the next
    // bytes at most 100 ms at a time; throws as ReadResponse.
    bool AwaitResponse(Ref<Request> request, Ref<Data>& data, Ref<Response>& response);
    // Collects a reply still awaited and drops it, errors included.
    void DropAwaitedReply();

    bool m_reused;    // the last request went out on an already open connection
    bool m_written = false;  // a request went out on the open connection
    bool m_received;  // bytes of a reply arrived since the last request
    bool m_awaiting = false;  // a reply of SendWithoutWaiting still to be collected
    // A socket (plain or TLS) whose connection was refused: it is
    // unconnected again and makes the next attempt, which saves making and
    // closing a socket every second while a runner's server is down.
    Ref<Socket> m_refused;
    // GetCookieKey's text and the target it was made for.
    mutable TString<char> m_cookieKey;
    mutable const Address* m_cookieKeyOf = nullptr;
};

}  // namespace HTTP
}  // namespace Net
