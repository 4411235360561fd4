// The HTTP client's messages: Net::HTTP::Request (and Net::HTTP::POST), what
// the client sends with its default header fields, and Net::HTTP::Response, a
// reply read from a connection (status line, header block, and a body
// delimited by "Content-Length" or by chunked transfer coding); the HTTP date
// format and the process-wide User-Agent text.
//
// Messages belong to one thread. A reply body larger than the configured
// limit (SetMaxContentLength, 256 MB by default) is refused with a
// Ref<Net::NetError> before anything is allocated for it.
#pragma once

#include <ctime>
#include <memory>

#include "Framework/IO.h"
#include "net/http/Header.h"
#include "net/http/URL.h"

namespace Net {
namespace HTTP {

// The server's side of one connection (server/net/Client.h).
class Client;

class Request : public Object {
    KV_DECLARE_CLASS(Request, Object)
public:
    // The default fields: Connection Keep-Alive, Accept */*, Accept-Language,
    // an empty Accept-Encoding and User-Agent; version "HTTP/1.1".
    Request(const char* method, const char* url);
    // The same for a URL parsed before: a sender of many requests to one
    // address parses it once. The URL is shared, not copied; nobody changes it.
    Request(const char* method, Ref<URL> url);
    ~Request() override;

    TString<char> GetMethod() const { return m_method; }
    Ref<URL> GetURL() const { return m_url; }
    Ref<Header> GetHeader() const { return m_header; }
    Ref<Data> GetData() const { return m_body; }
    Ref<Cookies> GetCookies() const { return m_header ? m_header->m_cookies : Ref<Cookies>(); }
    // The connection the request arrived on (server side); empty otherwise.
    Ref<RemoteIO> GetRemoteIO() const { return m_connection; }
    // The cookie of that name (exact case) sent with the request; empty when
    // there is none.
    Ref<Cookie> GetCookie(const TString<char>& name) const;

    // --- server side: defined with the server's network stack (server/net) --
    // Parses one request from the front of data, the bytes received on the
    // connection, reading more from it while the header or body is
    // incomplete (within the server's limits). The request line and header
    // (and the body) are removed from data, so a pipelined request that
    // follows is parsed next. Throws Ref<Net::HTTP::HttpError> 400 for a
    // malformed, incomplete or oversized request (413 for a body over the
    // limit) and the connection's Ref<Net::NetError> when a read fails.
    Request(Client* client, Ref<RemoteIO> connection, Ref<Data> data);
    // The connection's client; null in a request made by the client library.
    Client* GetClient() const { return m_client; }
    // The object kept under the name in the session of the request's client,
    // taken under the session's lock: the caller's reference keeps it alive
    // when another connection of the session replaces or drops it. Empty
    // without client or object.
    Ref<Object> GetSessionObject(const TString<char>& name) const;
    // Keeps the object under the name in the client's session, releasing one
    // kept there before; nothing without a client.
    void SetSessionObject(const TString<char>& name, Object* object);
    // Parses the text; the result (empty when it did not parse) replaces the URL.
    void SetURL(const char* url);
    void SetData(Ref<Data> body) { m_body = body; }
    // Replaces the body and sets "Content-Length" (removed for an empty Ref).
    void SetBody(Ref<Data> body);
    void SetBodyText(const char* text);

    TString<char> m_version;
    TString<char> m_method;
    Ref<URL> m_url;
    Ref<Header> m_header;
    Ref<Data> m_body;
    Ref<RemoteIO> m_connection;
    HashTable<TString<char>, TString<char>, HashTableLocking> m_parameters;
    Client* m_client = nullptr;  // the server's connection; null on the client
};

class POST : public Request {
    KV_DECLARE_CLASS(POST, Request)
public:
    // contentType and body may be null.
    POST(const char* url, const char* contentType, const char* body);
    POST(Ref<URL> url, const char* contentType, const char* body);
};

class Response : public Object {
    KV_DECLARE_CLASS(Response, Object)
public:
    // A reply of that status with "Content-Length: 0" and no body.
    explicit Response(int status);
    // A reply (status 200) with "Content-Type" and, when bytes are given,
    // "Content-Length" and the bytes (shared, not copied) as body.
    Response(const char* contentType, Ref<Buffer<unsigned char>> bytes);
    // Parses a reply from the bytes received so far, reading more from the
    // connection while needed. An incomplete reply stays incomplete. Throws
    // the connection's Ref<Net::NetError>, and one with code WSAEMSGSIZE when
    // the announced or chunked body is larger than the limit.
    Response(Ref<RemoteIO> connection, Ref<Data> data);
    ~Response() override;

    bool IsComplete() const;
    // Replaces the body (an empty reference removes it); "Content-Length" is
    // left as it is.
    void SetData(Ref<Data> body) { m_body = body; }
    // Into the header's "Set-Cookie" table (a cookie of the same name is
    // replaced).
    void AddCookie(Ref<Cookie> cookie);
    void AddCookies(Ref<Cookies> cookies);
    // The bytes on the wire: "HTTP/1.1 <code> <reason>" ("HTTP/1.0" when
    // m_version says so), the header block and the body. "Content-Length"
    // is whatever the header holds.
    Ref<Data> ToData() const;
    // The same bytes without the body: the status line and the header block.
    Ref<Data> HeadToData() const;
    Ref<Header> GetHeader() const { return m_header; }
    Ref<Data> GetData() const { return m_body; }
    // A body that stays in an open file until it is sent (a large static
    // file): the descriptor belongs to the body, which closes it. The
    // header's "Content-Length" is the size. An empty pointer removes it.
    struct FileBody {
        FileBody(int descriptor, uint64_t bytes) : fd(descriptor), size(bytes) {}
        ~FileBody();
        FileBody(const FileBody&) = delete;
        FileBody& operator=(const FileBody&) = delete;
        int fd;
        uint64_t size;
    };
    void SetFileBody(std::shared_ptr<FileBody> body) { m_fileBody = std::move(body); }
    const std::shared_ptr<FileBody>& GetFileBody() const { return m_fileBody; }
    uint32_t GetStatus() const { return m_status; }
    TString<char> GetReason() const { return m_reason; }

    uint32_t m_status;
    TString<char> m_reason;
    TString<char> m_version;
    Ref<Header> m_header;
    Ref<Data> m_body;
    bool m_complete;

private:
    std::shared_ptr<FileBody> m_fileBody;
    void ReadChunked(Ref<RemoteIO> connection, Ref<Data> data);
    // Consumes trailer lines up to and including the final blank line.
    static void DropTrailer(Ref<RemoteIO> connection, Ref<Data> data);
};

// The reason phrase of a status (RFC 2616's 40 codes); "" for other codes.
const char* GetStatusText(int code);
// The content type of a file extension (without its dot, any case) from the
// process-wide table; "text/plain" when it is not there.
TString<char> GetMimeType(const wchar_t* extension);

// "%a, %-d %b %Y %H:%M:%S GMT" of the time (null: now, UTC).
TString<char> FormatDate(const struct tm* time);
// The process-wide User-Agent, built on first use from the system's name.
TString<char> GetUserAgent();
// Replaces the process-wide User-Agent (a program that has its own).
void SetUserAgent(const char* text);
// The hexadecimal value of the bytes; all bits set for a non-digit.
int32_t ParseHex(const void* bytes, uint32_t length);

// The largest reply body accepted, in bytes.
void SetMaxContentLength(uint32_t bytes);
uint32_t GetMaxContentLength();

}  // namespace HTTP
}  // namespace Net
