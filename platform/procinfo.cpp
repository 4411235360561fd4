// Process figures from /proc: times, memory, the program file and the
// system's process list.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/process.h"
#include "platform/process_internal.h"
#include "platform/security.h"

namespace platform {
namespace {

constexpr unsigned long long kEpochDelta = 116444736000000000ull;  // 1601 -> 1970 in 100 ns

unsigned long long TicksTo100ns(unsigned long long ticks) {
    static long hz = sysconf(_SC_CLK_TCK);
    return ticks * (10000000ull / static_cast<unsigned long long>(hz > 0 ? hz : 100));
}

void ToFiletime(unsigned long long v, FILETIME* ft) {
    if (!ft) return;
    ft->dwLowDateTime = static_cast<DWORD>(v);
    ft->dwHighDateTime = static_cast<DWORD>(v >> 32);
}

// The fields of /proc/<pid>/stat after the command name (field 3 on).
bool ReadStat(pid_t pid, std::vector<std::string>* fields, std::string* name) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(f, line)) return false;
    size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return false;
    if (name) *name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    fields->clear();
    std::string v;
    while (rest >> v) fields->push_back(v);
    return fields->size() > 20;
}
// Index in ReadStat's fields of /proc/<pid>/stat field n (1-based).
constexpr size_t F(int n) { return static_cast<size_t>(n - 3); }

unsigned long long BootTime100ns() {
    std::ifstream f("/proc/stat");
    std::string key;
    unsigned long long v = 0;
    while (f >> key) {
        if (key == "btime") {
            f >> v;
            break;
        }
        f.ignore(1 << 20, '\n');
    }
    return v * 10000000ull + kEpochDelta;
}

// Values in kB of /proc/<pid>/status (and smaps_rollup) by key.
unsigned long long StatusValue(const std::string& text, const char* key) {
    size_t at = text.find(std::string("\n") + key + ":");
    if (at == std::string::npos) {
        if (text.compare(0, strlen(key) + 1, std::string(key) + ":") != 0) return 0;
        at = 0;
    } else {
        ++at;
    }
    return strtoull(text.c_str() + at + strlen(key) + 1, nullptr, 10);
}

std::string ReadText(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

struct Figures {
    std::string name;
    unsigned long long create = 0, user = 0, kernel = 0;
    ULONG threads = 0, faults = 0, handles = 0;
    int nice = 0;
    pid_t ppid = 0;
    SIZE_T vm = 0, vmPeak = 0, rss = 0, rssPeak = 0, priv = 0;
};

bool ReadFigures(pid_t pid, Figures* out) {
    std::vector<std::string> f;
    if (!ReadStat(pid, &f, &out->name)) return false;
    out->ppid = static_cast<pid_t>(std::stoll(f[F(4)]));
    out->faults = static_cast<ULONG>(std::stoull(f[F(10)]) + std::stoull(f[F(12)]));
    out->user = TicksTo100ns(std::stoull(f[F(14)]));
    out->kernel = TicksTo100ns(std::stoull(f[F(15)]));
    out->nice = static_cast<int>(std::stoll(f[F(19)]));
    out->threads = static_cast<ULONG>(std::stoul(f[F(20)]));
    static unsigned long long boot = BootTime100ns();
    out->create = boot + TicksTo100ns(std::stoull(f[F(22)]));
    std::string base = "/proc/" + std::to_string(pid);
    std::string status = ReadText(base + "/status");
    out->vm = StatusValue(status, "VmSize") * 1024;
    out->vmPeak = StatusValue(status, "VmPeak") * 1024;
    out->rss = StatusValue(status, "VmRSS") * 1024;
    out->rssPeak = StatusValue(status, "VmHWM") * 1024;
    std::string rollup = ReadText(base + "/smaps_rollup");
    out->priv = (StatusValue(rollup, "Private_Clean") + StatusValue(rollup, "Private_Dirty") +
                 StatusValue(rollup, "Swap")) * 1024;
    if (DIR* d = opendir((base + "/fd").c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++out->handles;
        closedir(d);
    }
    return true;
}

// Base priority of a nice value, on the scale of Windows' priority classes.
LONG BasePriorityOf(int nice) {
    switch (ClassOfNice(nice)) {
        case IDLE_PRIORITY_CLASS: return 4;
        case BELOW_NORMAL_PRIORITY_CLASS: return 6;
        case ABOVE_NORMAL_PRIORITY_CLASS: return 10;
        case HIGH_PRIORITY_CLASS: return 13;
        case REALTIME_PRIORITY_CLASS: return 24;
        default: return 8;
    }
}

}  // namespace
}  // namespace platform

using namespace platform;

BOOL GetProcessTimes(HANDLE process, FILETIME* creation, FILETIME* exitTime, FILETIME* kernel, FILETIME* user) {
    auto s = ProcessOf(process);
    if (!s) return FALSE;
    Figures fig;
    std::lock_guard<std::mutex> lock(s->mutex);
    bool ended = s->PollLocked();
    if (!ended && ReadFigures(s->pid, &fig)) {
        ToFiletime(fig.create, creation);
        ToFiletime(0, exitTime);
        ToFiletime(fig.kernel, kernel);
        ToFiletime(fig.user, user);
        return TRUE;
    }
    if (ended) {  // what the end left (children only)
        ToFiletime(0, creation);
        ToFiletime(0, exitTime);
        ToFiletime(s->lastKernel, kernel);
        ToFiletime(s->lastUser, user);
        return TRUE;
    }
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

BOOL GetProcessMemoryInfo(HANDLE process, PROCESS_MEMORY_COUNTERS* counters, DWORD cb) {
    auto s = ProcessOf(process);
    if (!s) return FALSE;
    if (!counters || cb < sizeof(PROCESS_MEMORY_COUNTERS)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    Figures fig;
    if (!ReadFigures(s->pid, &fig)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    memset(counters, 0, cb < sizeof(PROCESS_MEMORY_COUNTERS_EX) ? cb : sizeof(PROCESS_MEMORY_COUNTERS_EX));
    counters->cb = cb;
    counters->PageFaultCount = fig.faults;
    counters->PeakWorkingSetSize = fig.rssPeak;
    counters->WorkingSetSize = fig.rss;
    counters->PagefileUsage = fig.priv;
    counters->PeakPagefileUsage = fig.vmPeak;
    if (cb >= sizeof(PROCESS_MEMORY_COUNTERS_EX))
        reinterpret_cast<PROCESS_MEMORY_COUNTERS_EX*>(counters)->PrivateUsage = fig.priv;
    return TRUE;
}

BOOL GetSystemTimes(FILETIME* idle, FILETIME* kernel, FILETIME* user) {
    std::ifstream f("/proc/stat");
    std::string cpu;
    unsigned long long v[10] = {};
    if (!(f >> cpu) || cpu != "cpu") {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    for (auto& x : v) f >> x;
    // user nice system idle iowait irq softirq steal guest guest_nice
    unsigned long long idleT = v[3] + v[4];
    ToFiletime(TicksTo100ns(idleT), idle);
    ToFiletime(TicksTo100ns(v[2] + v[5] + v[6] + idleT), kernel);
    ToFiletime(TicksTo100ns(v[0] + v[1]), user);
    return TRUE;
}

DWORD GetModuleFileNameExW(HANDLE process, HMODULE module, LPWSTR buffer, DWORD size) {
    pid_t pid = PidOf(process);
    if (pid <= 0) return 0;
    if (module || !buffer || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    char path[PATH_MAX];
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), path, sizeof path - 1);
    if (n < 0) {
        SetLastErrorFromErrno();
        return 0;
    }
    std::wstring w = Utf8ToWide(path, static_cast<size_t>(n));
    if (w.size() + 1 > size) {
        wmemcpy(buffer, w.c_str(), size - 1);
        buffer[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    wmemcpy(buffer, w.c_str(), w.size() + 1);
    return static_cast<DWORD>(w.size());
}

NTSTATUS NtQuerySystemInformation(ULONG infoClass, LPVOID info, ULONG length, ULONG* returnLength) {
    if (infoClass != SystemProcessInformation) return static_cast<NTSTATUS>(0xC0000003u);  // invalid info class
    // Build the whole list, then copy it out when it fits.
    std::vector<unsigned char> block;
    size_t previous = SIZE_MAX;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
            pid_t pid = static_cast<pid_t>(atoi(e->d_name));
            Figures fig;
            if (!ReadFigures(pid, &fig)) continue;
            std::wstring name = Utf8ToWide(fig.name);
            size_t nameBytes = (name.size() + 1) * sizeof(wchar_t);
            size_t entryBytes = (sizeof(SYSTEM_PROCESS_INFORMATION) + nameBytes + 7) & ~size_t(7);
            size_t at = block.size();
            block.resize(at + entryBytes);
            auto* p = reinterpret_cast<SYSTEM_PROCESS_INFORMATION*>(block.data() + at);
            p->NumberOfThreads = fig.threads;
            p->CreateTime.QuadPart = static_cast<LONGLONG>(fig.create);
            p->UserTime.QuadPart = static_cast<LONGLONG>(fig.user);
            p->KernelTime.QuadPart = static_cast<LONGLONG>(fig.kernel);
            p->ImageName.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
            p->ImageName.MaximumLength = static_cast<USHORT>(nameBytes);
            p->BasePriority = BasePriorityOf(fig.nice);
            p->UniqueProcessId = reinterpret_cast<HANDLE>(static_cast<intptr_t>(pid));
            p->InheritedFromUniqueProcessId = reinterpret_cast<HANDLE>(static_cast<intptr_t>(fig.ppid));
            p->HandleCount = fig.handles;
            p->PeakVirtualSize = fig.vmPeak;
            p->VirtualSize = fig.vm;
            p->PageFaultCount = fig.faults;
            p->PeakWorkingSetSize = fig.rssPeak;
            p->WorkingSetSize = fig.rss;
            p->PagefileUsage = fig.priv;
            p->PeakPagefileUsage = fig.vmPeak;
            p->PrivatePageCount = fig.priv;
            p->WorkingSetPrivateSize.QuadPart = static_cast<LONGLONG>(fig.priv);
            memcpy(block.data() + at + sizeof(SYSTEM_PROCESS_INFORMATION), name.c_str(), nameBytes);
            if (previous != SIZE_MAX)
                reinterpret_cast<SYSTEM_PROCESS_INFORMATION*>(block.data() + previous)->NextEntryOffset =
                    static_cast<ULONG>(at - previous);
            previous = at;
        }
        closedir(d);
    }
    if (returnLength) *returnLength = static_cast<ULONG>(block.size());
    if (!info || length < block.size()) return STATUS_INFO_LENGTH_MISMATCH;
    memcpy(info, block.data(), block.size());
    // The names point into the caller's block.
    for (size_t at = 0; at < block.size();) {
        auto* p = reinterpret_cast<SYSTEM_PROCESS_INFORMATION*>(static_cast<unsigned char*>(info) + at);
        p->ImageName.Buffer = reinterpret_cast<wchar_t*>(p + 1);
        if (!p->NextEntryOffset) break;
        at += p->NextEntryOffset;
    }
    return STATUS_SUCCESS;
}

BOOL OpenProcessToken(HANDLE process, DWORD, HANDLE* token) {
    auto s = ProcessOf(process);
    if (!s) return FALSE;
    pid_t pid = s->pid;
    if (!token) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    bool reaped = false;
    if (s->child) {
        std::lock_guard<std::mutex> lock(s->mutex);
        reaped = s->PollLocked();
    }
    uid_t uid;
    if (reaped) {
        // An ended child is reaped at once and its pid may already name
        // another process: its token is the user it was started as.
        uid = s->startUid;
    } else {
        std::string status = ReadText("/proc/" + std::to_string(pid) + "/status");
        size_t at = status.find("\nUid:");
        if (at == std::string::npos) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // Real, then effective uid: the effective one decides what it may do.
        char* end = nullptr;
        strtoul(status.c_str() + at + 5, &end, 10);
        uid = static_cast<uid_t>(strtoul(end, nullptr, 10));
    }
    HANDLE t = CreateTokenForUid(uid);
    if (!t) return FALSE;
    // The calling process has one token: what is enabled through one of its
    // handles holds for all of them.
    if (pid == getpid()) HandleAs<TokenObject>(t)->privileges = ProcessPrivileges();
    *token = t;
    return TRUE;
}
