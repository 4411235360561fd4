// Net::WinSockStartup (keeps the socket layer started for its lifetime) and
// Net::Address (an IPv4 address with the host name it came from and a port).
//
// An Address is filled by its creator and then only read; the record that the
// system fills (GetPeerName, ReadFrom) is read through GetIP. Name lookups are
// thread-safe (getaddrinfo).
#pragma once

#include "Framework/String.h"
#include "platform/winsock.h"

namespace Net {

class WinSockStartup : public Object {
    KV_DECLARE_CLASS(WinSockStartup, Object)
public:
    WinSockStartup(uint8_t major, uint8_t minor);
    ~WinSockStartup() override;
    WinSockStartup(const WinSockStartup&) = delete;
    WinSockStartup& operator=(const WinSockStartup&) = delete;

private:
    WSADATA m_data;
};

class Address : public Object {
    KV_DECLARE_CLASS(Address, Object)
public:
    // host: UTF-8 text or null; port in host byte order.
    Address(const char* host, uint16_t port);

    // Null does nothing; a dotted IPv4 text (three dots, no letter) becomes the
    // ip text; any other text is the host name and is resolved.
    void SetHost(const char* text);
    // The first IPv4 address of host as dotted text; empty when it has none.
    static TString<char> Resolve(const char* host);
    static TString<char> GetLocalHostName();
    // "host[:port]"; the default port unless a numeric port follows the colon;
    // empty for an empty text.
    static Ref<Address> Parse(const TString<char>& text, uint16_t defaultPort);

    TString<char> GetIP();
    TString<char> GetHost() const { return m_host; }
    uint16_t GetPort() const { return m_port; }
    // The record rebuilt from the ip text (0.0.0.0 when empty) and the port.
    sockaddr_in* GetSockAddr();
    // The record as the system last filled it (for recvfrom, getpeername).
    sockaddr_in* GetRecord() { return &m_record; }
    // The dotted ip text as wide text.
    TString<wchar_t> ToString() const override;
    // The physical address the local ARP table (GetIpNetTable) holds for
    // this address's IPv4 address, "%02X-%02X-%02X-%02X-%02X-%02X" (the last
    // matching entry wins); read once and kept. Empty when the table has no
    // entry for it (it is read again on the next call then).
    TString<char> GetMAC();

private:
    sockaddr_in m_record;
    TString<char> m_ip;
    TString<char> m_host;
    uint16_t m_port;
    TString<char> m_mac;
};

}  // namespace Net
