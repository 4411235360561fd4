// Net::HTTP::Client: the server side of one accepted connection. It parses
// the requests in the bytes that arrive (pipelined ones in order), gives the
// connection a session id, lets the handler of each request's path answer,
// turns every error into an HTTP status with an empty body, writes the answer,
// logs it and decides whether the connection stays open.
//
// Session ids are made by the server: the first request of a connection keeps
// the id of its "__SESSION_ID__" cookie only when the server knows a session
// of that id; otherwise the connection gets a new random id, and the answer
// carries the cookie ("__SESSION_ID__=<id>; Path=/; HttpOnly", and "Secure"
// on a TLS binding).
//
// Keep-alive: the connection stays open after an answer unless the request
// or the answer has "Connection: close", or the request is HTTP/1.0 without
// "Connection: keep-alive" (every answer to an HTTP/1.0 request read whole,
// refusals too, is HTTP/1.0; one kept alive is told
// "Connection: keep-alive"); every error answer closes it, and an answer
// after which the connection closes says so ("Connection: close"). A HEAD
// request is answered without a body.
//
// A client is used only by its connection's pool thread, but for its session
// id: the web server reads every client's id when a connection ends, from
// that connection's thread, so the id is guarded by the client's m_idLock.
#pragma once

#include <memory>

#include "Framework/Mutex.h"
#include "net/Socket.h"
#include "net/http/HttpError.h"
#include "net/http/Message.h"

namespace Net {
namespace HTTP {

class WebServer;
using Session = HashTable<TString<char>, Ref<Object>, HashTableLocking>;

class Client : public Object {
    KV_DECLARE_CLASS(Client, Object)
public:
    // owner: the web server (it outlives its clients); may be null.
    explicit Client(WebServer* owner);

    // Answers every complete request in data (see above).
    virtual void OnRecieve(Ref<Socket> connection, Ref<Buffer<unsigned char>> data);
    virtual void OnRecieveFrom(Ref<Socket>, Ref<Address>, Ref<Buffer<unsigned char>>) {}
    virtual void OnError(Ref<Socket>, int) {}
    // Routes one request to its handler: the handler of the URL's folder, or
    // the one at "/"; none: Ref<HttpError> 404. Errors of the handler other
    // than HttpError become 500. What would be 404 is sent on instead when
    // it names a handler's folder without its closing '/' (301 to the
    // folder) or is "/" and the server has a home folder (302 to it).
    virtual Ref<Response> ProcessRequest(Ref<Request> request);

    // The session of this client's id, made on first use; empty without an
    // owner or before the first request.
    Ref<Session> GetSession();
    // A copy taken under the id's lock: any thread may ask.
    TString<char> GetSessionId() const EXCLUDES(m_idLock);
    WebServer* GetOwner() const { return m_owner; }
    // The peer's address as the access log writes it, kept after the first
    // look (a connection's peer never changes); empty until a look succeeds.
    // Used by the connection's own thread only.
    const TString<char>& GetKeptPeer() const { return m_peer; }
    void KeepPeer(const TString<char>& peer) { m_peer = peer; }
    // What a handler keeps of the last request it answered on this
    // connection, to spare work when the next one repeats it (a client that
    // polls sends the same request over and over). One at a time: a handler
    // tells its own by its type. Used by the connection's own thread only.
    struct Kept {
        virtual ~Kept() = default;
    };
    Kept* GetKept() const { return m_kept.get(); }
    void Keep(std::unique_ptr<Kept> kept) { m_kept = std::move(kept); }

private:
    bool HandleOne(Ref<Socket> connection, Ref<Data> data);
    // The redirect for a URL that found nothing (see ProcessRequest); empty
    // when it belongs nowhere else.
    Ref<Response> MovedAnswer(Ref<URL> url);

    WebServer* m_owner;
    // Set once, by the first request; read by any thread.
    mutable PlainMutex m_idLock;
    TString<char> m_sessionId GUARDED_BY(m_idLock);
    TString<char> m_peer;
    std::unique_ptr<Kept> m_kept;
};

}  // namespace HTTP
}  // namespace Net
