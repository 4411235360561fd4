// The IPv4-to-physical address table (GetIpNetTable) from the kernel's ARP
// table, /proc/net/arp. Only complete entries (flag 0x2) are listed: an
// entry still being resolved has no physical address yet. Callable from any
// thread.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

#define MAXLEN_PHYSADDR 8
#define MIB_IPNET_TYPE_OTHER 1
#define MIB_IPNET_TYPE_INVALID 2
#define MIB_IPNET_TYPE_DYNAMIC 3
#define MIB_IPNET_TYPE_STATIC 4

struct MIB_IPNETROW {
    DWORD dwIndex;        // interface index
    DWORD dwPhysAddrLen;  // bytes of bPhysAddr in use
    BYTE bPhysAddr[MAXLEN_PHYSADDR];
    DWORD dwAddr;  // IPv4 address, network byte order (as inet_addr gives it)
    DWORD dwType;  // MIB_IPNET_TYPE_STATIC for permanent entries, else DYNAMIC
};

struct MIB_IPNETTABLE {
    DWORD dwNumEntries;
    MIB_IPNETROW table[1];
};

// Size-then-fill: with a null table or *size too small, ERROR_INSUFFICIENT_BUFFER
// (122) and the size needed in *size. NO_ERROR when filled; ERROR_NO_DATA (232)
// when the table is empty (with dwNumEntries 0 when a table was given); ERROR_INVALID_PARAMETER (87) for a null size;
// ERROR_NOT_SUPPORTED (50) when /proc/net/arp cannot be read. With order the
// rows are sorted by address (in host byte order), then interface index.
DWORD GetIpNetTable(MIB_IPNETTABLE* table, ULONG* size, BOOL order);

namespace platform {
// The rows of an ARP table text in the layout of /proc/net/arp (a header
// line, then "IP HWtype Flags HWaddress Mask Device" per entry), complete
// entries only, in the order of the text. Pure; GetIpNetTable uses it.
std::vector<MIB_IPNETROW> ParseArpTable(const std::string& text);
}  // namespace platform
