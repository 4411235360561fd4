// Clock and memory figures from clock_gettime and /proc/meminfo.
#include "platform/sysinfo.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/errors.h"

namespace {

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr uint64_t kEpochDifference = 116444736000000000ull;

// A process's user address space on x86-64 Linux (47 bits).
constexpr uint64_t kUserAddressSpace = uint64_t(1) << 47;

// The first number in statm is the size of the whole address space in pages, so 2500 pages of 4096
// bytes come to 10240000. An unreadable file counts as 0, and GlobalMemoryStatusEx then reports
// the full address space as available.
uint64_t OwnVirtualBytes() {
    unsigned long long pages = 0;
    FILE* f = fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (fscanf(f, "%llu", &pages) != 1) pages = 0;
    fclose(f);
    long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf returns -1 on failure, which must not be multiplied as if it were a size.
    return pages * static_cast<uint64_t>(pageSize > 0 ? pageSize : 4096);
}

// The figures of /proc/meminfo that the memory status needs, in bytes.
struct MemInfo {
    // Zero stands for a line that was not found; ReadMemInfo relies on this for total.
    uint64_t total = 0;
    uint64_t available = 0;
    uint64_t commitLimit = 0;
    uint64_t committed = 0;
};

// False with the last error when the file cannot be read or lacks MemTotal.
bool ReadMemInfo(MemInfo* info) {
    // The "e" opens the file close-on-exec, so a program started meanwhile by another thread does
    // not inherit the descriptor.
    FILE* f = fopen("/proc/meminfo", "re");
    if (!f) {
        platform::SetLastErrorFromErrno();
        return false;
    }
    // A flag of its own, because a MemAvailable of 0 is a real figure and must not set off the
    // fallback below.
    bool haveAvailable = false;
    uint64_t memFree = 0, buffers = 0, cached = 0;
    char line[256];
    while (fgets(line, sizeof line, f)) {
        char name[64];
        unsigned long long kb = 0;
        // The width 63 leaves room for the terminator in name. "MemTotal: 16384 kB" gives 16384,
        // stored as 16777216 bytes; a line without a name, colon and number is passed over.
        if (sscanf(line, "%63[^:]: %llu", name, &kb) != 2) continue;
        uint64_t bytes = static_cast<uint64_t>(kb) * 1024;
        if (strcmp(name, "MemTotal") == 0) info->total = bytes;
        else if (strcmp(name, "MemAvailable") == 0) info->available = bytes, haveAvailable = true;
        else if (strcmp(name, "MemFree") == 0) memFree = bytes;
        else if (strcmp(name, "Buffers") == 0) buffers = bytes;
        else if (strcmp(name, "Cached") == 0) cached = bytes;
        else if (strcmp(name, "CommitLimit") == 0) info->commitLimit = bytes;
        else if (strcmp(name, "Committed_AS") == 0) info->committed = bytes;
    }
    fclose(f);
    if (info->total == 0) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    // Kernels before 3.14 have no MemAvailable.
    if (!haveAvailable) info->available = memFree + buffers + cached;
    return true;
}

}  // namespace

void GetSystemTimeAsFileTime(FILETIME* time) {
    if (!time) return;
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    // One second and 500 ns after 1970 gives the epoch difference + 10000000 + 5; what is left
    // below 100 ns is dropped.
    uint64_t value = kEpochDifference + static_cast<uint64_t>(now.tv_sec) * 10000000ull +
                     static_cast<uint64_t>(now.tv_nsec) / 100u;
    time->dwLowDateTime = static_cast<DWORD>(value);
    time->dwHighDateTime = static_cast<DWORD>(value >> 32);
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) {
    if (!fileTime || !systemTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    uint64_t ticks = (static_cast<uint64_t>(fileTime->dwHighDateTime) << 32) | fileTime->dwLowDateTime;
    if (ticks > 0x7FFFFFFFFFFFFFFFull) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Whole seconds since 1601, split at 1970 so that gmtime handles the rest.
    int64_t seconds = static_cast<int64_t>(ticks / 10000000ull) - static_cast<int64_t>(kEpochDifference / 10000000ull);
    // Times before 1970 are negative here: 0 ticks becomes -11644473600 seconds, which gmtime_r
    // turns into 1601-01-01.
    time_t t = static_cast<time_t>(seconds);
    struct tm fields;
    if (!gmtime_r(&t, &fields)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // struct tm counts years from 1900 and months from 0, hence the two offsets; both structures
    // number the weekdays from Sunday as 0.
    systemTime->wYear = static_cast<WORD>(fields.tm_year + 1900);
    systemTime->wMonth = static_cast<WORD>(fields.tm_mon + 1);
    systemTime->wDayOfWeek = static_cast<WORD>(fields.tm_wday);
    systemTime->wDay = static_cast<WORD>(fields.tm_mday);
    systemTime->wHour = static_cast<WORD>(fields.tm_hour);
    systemTime->wMinute = static_cast<WORD>(fields.tm_min);
    systemTime->wSecond = static_cast<WORD>(fields.tm_sec);
    // The part below a second, cut and not rounded: 1234567 ticks give 123 ms.
    systemTime->wMilliseconds = static_cast<WORD>((ticks % 10000000ull) / 10000ull);
    return TRUE;
}

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status) {
    // The caller must set dwLength before the call; nothing is written to the structure when it
    // does not match.
    if (!status || status->dwLength != sizeof(MEMORYSTATUSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    MemInfo info;
    if (!ReadMemInfo(&info)) return FALSE;
    status->ullTotalPhys = info.total;
    // Capped at the total, so that the unsigned subtraction for the load below cannot wrap.
    status->ullAvailPhys = info.available < info.total ? info.available : info.total;
    status->ullTotalPageFile = info.commitLimit;
    // Linux may commit more than the limit when overcommit is allowed; the difference would then
    // wrap, so it is reported as 0.
    status->ullAvailPageFile = info.committed < info.commitLimit ? info.commitLimit - info.committed : 0;
    status->ullTotalVirtual = kUserAddressSpace;
    uint64_t used = OwnVirtualBytes();
    status->ullAvailVirtual = used < kUserAddressSpace ? kUserAddressSpace - used : 0;
    status->ullAvailExtendedVirtual = 0;
    // Multiplied before dividing, since the share alone would round down to 0: 16 GiB in total
    // with 4 GiB available gives 12 * 100 / 16 = 75.
    status->dwMemoryLoad =
        status->ullTotalPhys
            ? static_cast<DWORD>((status->ullTotalPhys - status->ullAvailPhys) * 100 / status->ullTotalPhys)
            : 0;
    return TRUE;
}
