// A call of the server's remote methods as the dispatcher hands it over,
// made without a network: its HTTP request is parsed from text as the server
// parses one, on a connection whose peer is the address the test names (an
// empty text: a connection whose peer cannot be told). No bytes move; the
// connection only answers who is at the other end.
#pragma once

#include <arpa/inet.h>

#include <string>

#include "net/Address.h"
#include "net/http/Data.h"
#include "net/http/Message.h"
#include "net/xmlrpc/Message.h"

namespace server_test {

class PeerOnlyConnection : public RemoteIO {
    KV_DECLARE_CLASS(PeerOnlyConnection, RemoteIO)
public:
    explicit PeerOnlyConnection(const std::string& peer) {
        if (peer.empty()) return;
        m_peer = new Net::Address(peer.c_str(), 40000);
        m_peer->GetRecord()->sin_family = AF_INET;
        m_peer->GetRecord()->sin_addr.s_addr = inet_addr(peer.c_str());
    }
    bool Open(Ref<Object>) override { return false; }
    void Close() override {}
    uint32_t GetAvailable() override { return 0xFFFFFFFF; }
    bool IsOpen() override { return true; }
    uint32_t Read(int, void*, uint32_t) override { return 0xFFFFFFFF; }
    uint32_t Write(const void*, uint32_t) override { return 0; }
    Ref<Buffer<unsigned char>> ReadBuffer(uint32_t, int32_t) override { return Ref<Buffer<unsigned char>>(); }
    Ref<Buffer<unsigned char>> ReadFully(uint32_t, int32_t) override { return Ref<Buffer<unsigned char>>(); }
    Ref<Object> GetRemoteAddress() override { return Ref<Object>(m_peer.Get()); }

private:
    Ref<Net::Address> m_peer;
};

// The same over TLS (the server tells a TLS connection by its kind).
class PeerOnlySecureConnection : public PeerOnlyConnection {
    KV_DECLARE_CLASS(SecureSocket, PeerOnlyConnection)
public:
    using PeerOnlyConnection::PeerOnlyConnection;
};

// The call of method on the connection, with the extra header lines given.
inline Ref<Net::XMLRPC::Request> CallOn(Ref<RemoteIO> connection, const std::string& extraHeader = "",
                                        const char* method = "Logon") {
    std::string text = "POST /xmlrpc/kestrevane/ HTTP/1.1\r\nHost: server\r\nContent-Type: text/xml\r\n" +
                       extraHeader + "Content-Length: 0\r\n\r\n";
    Ref<Net::HTTP::Data> data = new Net::HTTP::Data(text.c_str());
    Ref<Net::HTTP::Request> http = new Net::HTTP::Request(nullptr, connection, data);
    Ref<Net::XMLRPC::Request> call = new Net::XMLRPC::Request(TString<char>(method), new Net::XMLRPC::Params());
    call->SetHttpRequest(http);
    return call;
}

// The call of method over a plain (or, with secure, a TLS) connection from
// peer ("" for a peer that cannot be told), with the extra header lines
// given ("Name: value\r\n"...).
inline Ref<Net::XMLRPC::Request> CallFrom(const std::string& peer, bool secure = false,
                                          const std::string& extraHeader = "", const char* method = "Logon") {
    Ref<RemoteIO> connection =
        secure ? Ref<RemoteIO>(new PeerOnlySecureConnection(peer)) : Ref<RemoteIO>(new PeerOnlyConnection(peer));
    return CallOn(connection, extraHeader, method);
}

}  // namespace server_test
