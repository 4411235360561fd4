// The computer's clock and memory figures as the code above the platform
// asks for them: the current UTC time as a FILETIME and the physical and
// virtual memory status. Callable from any thread.
#pragma once

#include "platform/types.h"

// The current time in UTC, 100 ns units since 1601-01-01.
void GetSystemTimeAsFileTime(FILETIME* time);

// The file time broken down into its UTC fields (milliseconds and the day of
// the week included). FALSE with ERROR_INVALID_PARAMETER (87) for a null
// argument or a value above 0x7FFFFFFFFFFFFFFF.
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);

struct MEMORYSTATUSEX {
    DWORD dwLength;  // must be sizeof(MEMORYSTATUSEX), 64
    DWORD dwMemoryLoad;
    ULONGLONG ullTotalPhys;
    ULONGLONG ullAvailPhys;
    ULONGLONG ullTotalPageFile;
    ULONGLONG ullAvailPageFile;
    ULONGLONG ullTotalVirtual;
    ULONGLONG ullAvailVirtual;
    ULONGLONG ullAvailExtendedVirtual;
};

// Fills the status from /proc/meminfo: MemTotal and MemAvailable as the
// physical memory, the commit limit (CommitLimit) and what it leaves
// (CommitLimit less Committed_AS, at least 0) as the page file, and this
// process's address space as the virtual figures; the load is the share of
// physical memory in use, in percent. FALSE with ERROR_INVALID_PARAMETER
// (87) when dwLength is not the size of the structure, or with the error of
// reading the file.
BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status);
static_assert(sizeof(MEMORYSTATUSEX) == 64, "the structure Windows callers size");
