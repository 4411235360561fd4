// GetIpNetTable over /proc/net/arp.
#include "platform/iphlpapi.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/errors.h"

namespace {

// Turns the kernel's ARP text into rows and copies them into a buffer the caller owns.
// GetIpNetTable reads the file afresh on each call and hands the text to ParseArpTable, which
// drops lines it can't use and has ParsePhysical fill in the hardware address. Sorting and the
// size check come after parsing, so the size asked for counts only the rows kept. No state is
// shared between calls.
constexpr unsigned kComplete = 0x2;   // ATF_COM: the physical address is known
constexpr unsigned kPermanent = 0x4;  // ATF_PERM: a static entry

// "00:1a:2b:3c:4d:5e" into bytes; false for any other shape.
bool ParsePhysical(const std::string& text, MIB_IPNETROW& row) {
    row.dwPhysAddrLen = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        if (row.dwPhysAddrLen == MAXLEN_PHYSADDR) return false;
        size_t end = text.find(':', pos);
        std::string part = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // strtoul alone would accept a sign, leading spaces or an 0x prefix, so the digits are
        // checked first; two at most keep the value within a byte.
        if (part.empty() || part.size() > 2 || part.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return false;
        row.bPhysAddr[row.dwPhysAddrLen++] = static_cast<BYTE>(strtoul(part.c_str(), nullptr, 16));
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return row.dwPhysAddrLen > 0;
}

}  // namespace

namespace platform {

std::vector<MIB_IPNETROW> ParseArpTable(const std::string& text) {
    std::vector<MIB_IPNETROW> rows;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string ip, hwType, flags, hw, mask, device;
        if (!(fields >> ip >> hwType >> flags >> hw >> mask >> device)) continue;
        // Base 16 accepts the 0x prefix: "0x6" has both bits set, so the row is kept and marked
        // static.
        unsigned long f = strtoul(flags.c_str(), nullptr, 16);
        if (!(f & kComplete)) continue;
        MIB_IPNETROW row{};
        in_addr addr{};
        if (inet_pton(AF_INET, ip.c_str(), &addr) != 1) continue;
        if (!ParsePhysical(hw, row)) continue;
        row.dwAddr = addr.s_addr;
        // 0 when no interface has that name any more; the row is still kept.
        row.dwIndex = if_nametoindex(device.c_str());
        row.dwType = (f & kPermanent) ? MIB_IPNET_TYPE_STATIC : MIB_IPNET_TYPE_DYNAMIC;
        rows.push_back(row);
    }
    return rows;
}

}  // namespace platform

DWORD GetIpNetTable(MIB_IPNETTABLE* table, ULONG* size, BOOL order) {
    if (!size) return ERROR_INVALID_PARAMETER;
    std::ifstream file("/proc/net/arp");
    if (!file) return ERROR_NOT_SUPPORTED;
    std::stringstream text;
    text << file.rdbuf();
    std::vector<MIB_IPNETROW> rows = platform::ParseArpTable(text.str());
    if (order) {
        std::stable_sort(rows.begin(), rows.end(), [](const MIB_IPNETROW& a, const MIB_IPNETROW& b) {
            uint32_t x = ntohl(a.dwAddr), y = ntohl(b.dwAddr);
            return x != y ? x < y : a.dwIndex < b.dwIndex;
        });
    }
    if (rows.empty()) {
        if (table && *size >= sizeof(DWORD)) table->dwNumEntries = 0;
        return ERROR_NO_DATA;
    }
    // Counted from the array's offset because the struct already holds one row: with a 4-byte
    // DWORD, two rows need 4 + 2 * 24 = 52 bytes.
    size_t needed = offsetof(MIB_IPNETTABLE, table) + sizeof(MIB_IPNETROW) * rows.size();
    // The table may have grown since the call that gave the size, so a caller must be ready to get
    // this answer again.
    if (!table || *size < needed) {
        *size = static_cast<ULONG>(needed);
        return ERROR_INSUFFICIENT_BUFFER;
    }
    table->dwNumEntries = static_cast<DWORD>(rows.size());
    memcpy(table->table, rows.data(), sizeof(MIB_IPNETROW) * rows.size());
    return NO_ERROR;
}
