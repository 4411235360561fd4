/*
 * Turns host text into an IPv4 address and converts it between dotted text, the binary record that
 * socket calls take, and the hardware address listed in the ARP table. Construction goes through
 * SetHost, which may block in a name lookup. The ip text is the leading form: GetSockAddr rebuilds
 * the record from it, while GetIP and ToString read the record only when that text is empty.
 */
#include "net/Address.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/errors.h"
#include "platform/iphlpapi.h"

namespace Net {

WinSockStartup::WinSockStartup(uint8_t major, uint8_t minor) {
    // WSAStartup wants the major version in the low byte: 2 and 2 give 2 * 256 + 2 = 514, or
    // 0x0202.
    WSAStartup(static_cast<WORD>(minor * 256 + major), &m_data);
}

// Winsock counts startups per process, so a cleanup undoes one startup and leaves the others in
// force.
WinSockStartup::~WinSockStartup() { WSACleanup(); }

Address::Address(const char* host, uint16_t port) : m_port(port) {
    memset(&m_record, 0, sizeof(m_record));
    SetHost(host);
}

void Address::SetHost(const char* text) {
    if (!text) return;
    int dots = 0;
    bool letter = false;
    for (const char* p = text; *p; ++p) {
        if (*p == '.') ++dots;
        if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')) letter = true;
    }
    if (dots == 3 && !letter) {
        m_ip = text;
    } else {
        m_host = text;
        m_ip = Resolve(text);
    }
}

TString<char> Address::Resolve(const char* host) {
    if (!host || !*host) return TString<char>();
    WinSockStartup startup(2, 2);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return TString<char>();
    TString<char> result;
    for (addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        auto* in = reinterpret_cast<sockaddr_in*>(a->ai_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text))) {
            result = text;
            break;
        }
    }
    freeaddrinfo(found);
    return result;
}

TString<char> Address::GetLocalHostName() {
    WinSockStartup startup(2, 2);
    char name[1025] = {};
    if (gethostname(name, sizeof(name) - 1) != 0) return TString<char>();
    return TString<char>(name);
}

Ref<Address> Address::Parse(const TString<char>& text, uint16_t defaultPort) {
    TStrings<char> parts = text.Split(':');
    if (parts.GetCount() == 0) return Ref<Address>();
    uint16_t port = defaultPort;
    if (parts.GetCount() > 1) {
        const TString<char>& p = parts[1];
        bool digits = !p.IsEmpty();
        // host:8080 gives 8080, while host:80a or an empty port part keeps the default.
        for (uint32_t i = 0; i < p.GetLength(); ++i)
            if (p.GetString()[i] < '0' || p.GetString()[i] > '9') digits = false;
        if (digits) port = static_cast<uint16_t>(atoi(p.GetString()));
    }
    return Ref<Address>(new Address(parts[0].GetString(), port));
}

TString<char> Address::GetIP() {
    // An unresolved host with an untouched record yields 0.0.0.0. The result is kept, so later
    // changes to the record no longer show.
    if (m_ip.IsEmpty()) {
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &m_record.sin_addr, text, sizeof(text))) m_ip = text;
    }
    return m_ip;
}

TString<char> Address::GetMAC() {
    if (!m_mac.IsEmpty()) return m_mac;
    TString<char> ip = GetIP();
    if (ip.IsEmpty()) return m_mac;
    in_addr wanted{};
    if (inet_pton(AF_INET, ip.GetString(), &wanted) != 1) return m_mac;
    std::vector<unsigned char> block;
    ULONG size = 0;
    // Without a buffer this call only reports the size that the table needs.
    DWORD rc = GetIpNetTable(nullptr, &size, TRUE);
    // The table may grow between the two calls: ask again while it does.
    for (int attempt = 0; rc == ERROR_INSUFFICIENT_BUFFER && attempt < 4; ++attempt) {
        block.assign(size, 0);
        rc = GetIpNetTable(reinterpret_cast<MIB_IPNETTABLE*>(block.data()), &size, TRUE);
    }
    if (rc != NO_ERROR) return m_mac;
    const auto* table = reinterpret_cast<const MIB_IPNETTABLE*>(block.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_IPNETROW& row = table->table[i];
        // Both addresses are in network byte order and compare directly; six hardware bytes are
        // needed for the text below.
        if (row.dwAddr != wanted.s_addr || row.dwPhysAddrLen < 6) continue;
        m_mac = TString<char>::Formatted("%02X-%02X-%02X-%02X-%02X-%02X", row.bPhysAddr[0], row.bPhysAddr[1],
                                         row.bPhysAddr[2], row.bPhysAddr[3], row.bPhysAddr[4], row.bPhysAddr[5]);
    }
    return m_mac;
}

sockaddr_in* Address::GetSockAddr() {
    // This discards whatever a system call had written into the record.
    memset(&m_record, 0, sizeof(m_record));
    if (!m_ip.IsEmpty()) inet_pton(AF_INET, m_ip.GetString(), &m_record.sin_addr);
    m_record.sin_family = AF_INET;
    m_record.sin_port = htons(m_port);
    return &m_record;
}

TString<wchar_t> Address::ToString() const {
    TString<char> ip = m_ip;
    if (ip.IsEmpty()) {
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &m_record.sin_addr, text, sizeof(text))) ip = text;
    }
    return ip.ToWide();
}

}  // namespace Net
