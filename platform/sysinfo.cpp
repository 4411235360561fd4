// Clock and memory figures from clock_gettime and sysinfo(2).
#include "platform/sysinfo.h"

#include <sys/sysinfo.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "platform/errors.h"

namespace {

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr uint64_t kEpochDifference = 116444736000000000ull;

// A process's user address space on x86-64 Linux (47 bits).
constexpr uint64_t kUserAddressSpace = uint64_t(1) << 47;

uint64_t OwnVirtualBytes() {
    unsigned long long pages = 0;
    FILE* f = fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (fscanf(f, "%llu", &pages) != 1) pages = 0;
    fclose(f);
    long pageSize = sysconf(_SC_PAGESIZE);
    return pages * static_cast<uint64_t>(pageSize > 0 ? pageSize : 4096);
}

}  // namespace

void GetSystemTimeAsFileTime(FILETIME* time) {
    if (!time) return;
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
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
    time_t t = static_cast<time_t>(seconds);
    struct tm fields;
    if (!gmtime_r(&t, &fields)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    systemTime->wYear = static_cast<WORD>(fields.tm_year + 1900);
    systemTime->wMonth = static_cast<WORD>(fields.tm_mon + 1);
    systemTime->wDayOfWeek = static_cast<WORD>(fields.tm_wday);
    systemTime->wDay = static_cast<WORD>(fields.tm_mday);
    systemTime->wHour = static_cast<WORD>(fields.tm_hour);
    systemTime->wMinute = static_cast<WORD>(fields.tm_min);
    systemTime->wSecond = static_cast<WORD>(fields.tm_sec);
    systemTime->wMilliseconds = static_cast<WORD>((ticks % 10000000ull) / 10000ull);
    return TRUE;
}

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status) {
    if (!status || status->dwLength != sizeof(MEMORYSTATUSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct sysinfo info = {};
    if (sysinfo(&info) != 0) {
        platform::SetLastErrorFromErrno();
        return FALSE;
    }
    uint64_t unit = info.mem_unit ? info.mem_unit : 1;
    status->ullTotalPhys = static_cast<uint64_t>(info.totalram) * unit;
    status->ullAvailPhys = (static_cast<uint64_t>(info.freeram) + info.bufferram) * unit;
    status->ullTotalPageFile = status->ullTotalPhys + static_cast<uint64_t>(info.totalswap) * unit;
    status->ullAvailPageFile = status->ullAvailPhys + static_cast<uint64_t>(info.freeswap) * unit;
    status->ullTotalVirtual = kUserAddressSpace;
    uint64_t used = OwnVirtualBytes();
    status->ullAvailVirtual = used < kUserAddressSpace ? kUserAddressSpace - used : 0;
    status->ullAvailExtendedVirtual = 0;
    status->dwMemoryLoad =
        status->ullTotalPhys
            ? static_cast<DWORD>((status->ullTotalPhys - status->ullAvailPhys) * 100 / status->ullTotalPhys)
            : 0;
    return TRUE;
}
