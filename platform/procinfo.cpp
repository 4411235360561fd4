// Process figures from /proc: times, memory, the program file and the
// system's process list.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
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

// Reads a small /proc file whole into the caller's buffer, which is sized
// once for what such a file holds; the text is cut at the buffer's end.
// The length read, or -1 when the file cannot be opened.
ssize_t ReadProcFile(const char* path, char* buffer, size_t size) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t used = 0;
    while (used + 1 < size) {
        size_t wanted = size - 1 - used;
        ssize_t n = read(fd, buffer + used, wanted);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        used += static_cast<size_t>(n);
        // These files are rendered whole on open; a read that leaves room
        // has reached the end (no second read only to be told so).
        if (static_cast<size_t>(n) < wanted) break;
    }
    close(fd);
    buffer[used] = 0;
    return static_cast<ssize_t>(used);
}

// Reads a /proc file whole from an open descriptor, from its start (the
// kernel renders it anew for a read at offset 0), as ReadProcFile does.
ssize_t ReadProcDescriptor(int fd, char* buffer, size_t size) {
    size_t used = 0;
    while (used + 1 < size) {
        size_t wanted = size - 1 - used;
        ssize_t n = pread(fd, buffer + used, wanted, static_cast<off_t>(used));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;  // the process is gone (ESRCH)
        if (n == 0) break;
        used += static_cast<size_t>(n);
        if (static_cast<size_t>(n) < wanted) break;
    }
    buffer[used] = 0;
    return static_cast<ssize_t>(used);
}

// A stat line is one line of numbers after the name; status is about 1.5 kB.
constexpr size_t kStatBytes = 1024;
constexpr size_t kStatusBytes = 8192;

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

// Values in kB of /proc/<pid>/status by key.
unsigned long long StatusValue(const char* text, const char* key) {
    size_t keyLength = strlen(key);
    for (const char* line = text; line && *line;) {
        if (strncmp(line, key, keyLength) == 0 && line[keyLength] == ':')
            return strtoull(line + keyLength + 1, nullptr, 10);
        line = strchr(line, '\n');
        if (line) ++line;
    }
    return 0;
}

struct Figures {
    std::string name;
    unsigned long long create = 0, user = 0, kernel = 0;
    ULONG threads = 0, faults = 0, handles = 0;
    int nice = 0;
    pid_t ppid = 0;
    SIZE_T vm = 0, vmPeak = 0, rss = 0, rssPeak = 0, priv = 0;
};

std::string ProcPath(pid_t pid, const char* file) {
    return "/proc/" + std::to_string(pid) + (file ? file : "");
}

unsigned long long MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<unsigned long long>(now.tv_sec) * 1000000000ull + static_cast<unsigned long long>(now.tv_nsec);
}

// The descriptor kept in slot, opening path on first use; -1 when it cannot
// be opened. Two threads that open it at once keep the first one's.
int KeptDescriptor(std::atomic<int>& slot, const char* path, int flags = O_RDONLY) {
    int fd = slot.load();
    if (fd >= 0) return fd;
    int opened = open(path, flags | O_CLOEXEC);
    if (opened < 0) return -1;
    int expected = -1;
    if (slot.compare_exchange_strong(expected, opened)) return opened;
    ::close(opened);  // another thread opened it meanwhile
    return expected;
}

// Reads /proc/<pid>/stat (which 0) or status (which 1), through the
// descriptor kept in the process's state when the caller has one (opened
// here on first use; reads of an ended process fail as the open would).
ssize_t ReadFigureFile(pid_t pid, int which, char* buffer, size_t size, ProcessState* state) {
    const char* name = which == 0 ? "/stat" : "/status";
    if (!state || state->pid != pid) return ReadProcFile(ProcPath(pid, name).c_str(), buffer, size);
    // The path is made only for the first read: later ones go to the descriptor.
    int fd = state->figureFds[which].load();
    if (fd < 0) fd = KeptDescriptor(state->figureFds[which], ProcPath(pid, name).c_str());
    return fd < 0 ? -1 : ReadProcDescriptor(fd, buffer, size);
}

// Reads /proc/<pid>/stat (which 0) or status (which 1). One pass of a
// runner samples a program several times in a row (its counters, then its
// status record), each sample reading the same files within microseconds,
// while the kernel's figures move once a tick (10 ms): a thread that reads
// the same file of the same process again within a millisecond gets the
// text it read last.
ssize_t ReadPidFile(pid_t pid, int which, char* buffer, size_t size, ProcessState* state = nullptr) {
    struct Entry {
        pid_t pid = 0;
        unsigned long long at = 0;
        std::string text;
    };
    static thread_local Entry cache[2];
    Entry& entry = cache[which];
    unsigned long long now = MonotonicNs();
    if (entry.pid != pid || now - entry.at >= 1000000ull) {
        ssize_t n = ReadFigureFile(pid, which, buffer, size, state);
        if (n <= 0) {
            entry.pid = 0;
            return n;
        }
        entry.pid = pid;
        entry.at = now;
        entry.text.assign(buffer, static_cast<size_t>(n));
        return n;
    }
    size_t n = entry.text.size() < size - 1 ? entry.text.size() : size - 1;
    memcpy(buffer, entry.text.data(), n);
    buffer[n] = 0;
    return static_cast<ssize_t>(n);
}

// The figures of /proc/<pid>/stat: name, parent, faults, times, nice,
// threads and the creation time.
bool ReadStatFigures(pid_t pid, Figures* out, ProcessState* state = nullptr) {
    char line[kStatBytes];
    if (ReadPidFile(pid, 0, line, sizeof line, state) <= 0) return false;
    char* open = strchr(line, '(');
    char* close = strrchr(line, ')');
    if (!open || !close || close < open || close[1] != ' ') return false;
    out->name.assign(open + 1, static_cast<size_t>(close - open - 1));
    // Fields 3 on, by their number in proc(5); field 3 is the state letter.
    // Those after the start time (22) are not used.
    long long field[23] = {};
    int n = 3;
    for (char* at = close + 2; *at && n <= 22; ++n) {
        char* end = strchr(at, ' ');
        if (n > 3) field[n] = strtoll(at, nullptr, 10);
        if (!end) {
            ++n;
            break;
        }
        at = end + 1;
    }
    if (n <= 22) return false;
    out->ppid = static_cast<pid_t>(field[4]);
    out->faults = static_cast<ULONG>(field[10] + field[12]);
    out->user = TicksTo100ns(static_cast<unsigned long long>(field[14]));
    out->kernel = TicksTo100ns(static_cast<unsigned long long>(field[15]));
    out->nice = static_cast<int>(field[19]);
    out->threads = static_cast<ULONG>(field[20]);
    static unsigned long long boot = BootTime100ns();
    out->create = boot + TicksTo100ns(static_cast<unsigned long long>(field[22]));
    return true;
}

// The memory figures of /proc/<pid>/status. The private bytes are the
// anonymous resident pages and the swapped ones: status keeps them counted,
// where a page-table walk (smaps) would cost far more on every sample.
bool ReadStatusFigures(pid_t pid, Figures* out, ProcessState* state = nullptr) {
    char text[kStatusBytes];
    if (ReadPidFile(pid, 1, text, sizeof text, state) <= 0) return false;
    out->vm = StatusValue(text, "VmSize") * 1024;
    out->vmPeak = StatusValue(text, "VmPeak") * 1024;
    out->rss = StatusValue(text, "VmRSS") * 1024;
    out->rssPeak = StatusValue(text, "VmHWM") * 1024;
    out->priv = (StatusValue(text, "RssAnon") + StatusValue(text, "VmSwap")) * 1024;
    return true;
}

// Open descriptors: the size of /proc/<pid>/fd counts them on newer
// kernels; older ones give 0 and the folder is listed. With the process's
// state, the folder is looked up once and asked through its descriptor.
ULONG CountHandles(pid_t pid, ProcessState* state = nullptr) {
    std::string path = ProcPath(pid, "/fd");
    struct stat st {};
    if (state && state->pid == pid) {
        int fd = KeptDescriptor(state->figureFds[2], path.c_str(), O_PATH | O_DIRECTORY);
        if (fd >= 0 && fstat(fd, &st) == 0 && st.st_size > 0) return static_cast<ULONG>(st.st_size);
    }
    if (stat(path.c_str(), &st) == 0 && st.st_size > 0) return static_cast<ULONG>(st.st_size);
    ULONG count = 0;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++count;
        closedir(d);
    }
    return count;
}

bool ReadFigures(pid_t pid, Figures* out, ProcessState* state = nullptr) {
    if (!ReadStatFigures(pid, out, state)) return false;
    ReadStatusFigures(pid, out, state);  // a kernel thread has no memory lines
    out->handles = CountHandles(pid, state);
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
    if (s->self) {
        // This process's times come from the kernel's accounting directly
        // (a runner samples itself every second); its start never changes.
        static const unsigned long long created = ReadStatFigures(s->pid, &fig) ? fig.create : 0ull;
        rusage usage{};
        if (getrusage(RUSAGE_SELF, &usage) == 0) {
            auto to100ns = [](const timeval& t) {
                return static_cast<unsigned long long>(t.tv_sec) * 10000000ull +
                       static_cast<unsigned long long>(t.tv_usec) * 10ull;
            };
            ToFiletime(created, creation);
            ToFiletime(0, exitTime);
            ToFiletime(to100ns(usage.ru_stime), kernel);
            ToFiletime(to100ns(usage.ru_utime), user);
            return TRUE;
        }
    }
    PlainLock lock(s->mutex);
    bool ended = s->PollLocked(true);
    if (!ended && ReadStatFigures(s->pid, &fig, s.get())) {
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
    if (!ReadStatFigures(s->pid, &fig, s.get()) || !ReadStatusFigures(s->pid, &fig, s.get())) {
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
    // The first line of /proc/stat: user nice system idle iowait irq
    // softirq steal guest guest_nice, in clock ticks. The kernel renders the
    // whole file (every processor and interrupt) for each read, and its
    // figures move only once a tick (10 ms): a thread that asks again within
    // a millisecond, as the samples of several programs taken one after the
    // other do, gets the figures it read last.
    struct Cached {
        unsigned long long at = 0;  // CLOCK_MONOTONIC, ns; 0: nothing read yet
        unsigned long long v[10] = {};
    };
    static thread_local Cached cached;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    unsigned long long ns = static_cast<unsigned long long>(now.tv_sec) * 1000000000ull +
                            static_cast<unsigned long long>(now.tv_nsec);
    if (cached.at == 0 || ns - cached.at >= 1000000ull) {
        // One descriptor for the process, read in place: the file is asked
        // for twice a second by every runner thread that samples.
        static std::atomic<int> kept{-1};
        int fd = KeptDescriptor(kept, "/proc/stat");
        char text[1024];
        if (fd < 0 || ReadProcDescriptor(fd, text, sizeof text) <= 0 || strncmp(text, "cpu ", 4) != 0) {
            SetLastError(ERROR_GEN_FAILURE);
            return FALSE;
        }
        char* at = text + 4;
        for (auto& x : cached.v) x = strtoull(at, &at, 10);
        cached.at = ns;
    }
    const unsigned long long* v = cached.v;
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

namespace platform {
namespace {

// Appends the entry of one process to a block of entries (8-byte aligned,
// the name's characters after the entry) and returns where it starts.
size_t AppendEntry(std::vector<unsigned char>* block, pid_t pid, const Figures& fig) {
    std::wstring name = Utf8ToWide(fig.name);
    size_t nameBytes = (name.size() + 1) * sizeof(wchar_t);
    size_t entryBytes = (sizeof(SYSTEM_PROCESS_INFORMATION) + nameBytes + 7) & ~size_t(7);
    size_t at = block->size();
    block->resize(at + entryBytes);
    auto* p = reinterpret_cast<SYSTEM_PROCESS_INFORMATION*>(block->data() + at);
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
    memcpy(block->data() + at + sizeof(SYSTEM_PROCESS_INFORMATION), name.c_str(), nameBytes);
    return at;
}

// Copies a block of entries out when it fits; the names then point into
// the caller's block.
NTSTATUS CopyEntries(const std::vector<unsigned char>& block, LPVOID info, ULONG length, ULONG* returnLength) {
    if (returnLength) *returnLength = static_cast<ULONG>(block.size());
    if (!info || length < block.size()) return STATUS_INFO_LENGTH_MISMATCH;
    memcpy(info, block.data(), block.size());
    for (size_t at = 0; at < block.size();) {
        auto* p = reinterpret_cast<SYSTEM_PROCESS_INFORMATION*>(static_cast<unsigned char*>(info) + at);
        p->ImageName.Buffer = reinterpret_cast<wchar_t*>(p + 1);
        if (!p->NextEntryOffset) break;
        at += p->NextEntryOffset;
    }
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS QuerySystemProcessEntry(DWORD processId, LPVOID info, ULONG length, ULONG* returnLength,
                                 HANDLE process) {
    Figures fig;
    std::shared_ptr<ProcessState> state;
    if (process) {
        DWORD error = GetLastError();
        state = ProcessOf(process);
        SetLastError(error);  // a handle that names no process only goes unused
    }
    if (processId == 0 || processId > static_cast<DWORD>(INT_MAX) ||
        !ReadFigures(static_cast<pid_t>(processId), &fig, state.get())) {
        if (returnLength) *returnLength = 0;
        return STATUS_INVALID_CID;
    }
    std::vector<unsigned char> block;
    block.reserve(kProcessEntryBytes);
    AppendEntry(&block, static_cast<pid_t>(processId), fig);
    return CopyEntries(block, info, length, returnLength);
}

}  // namespace platform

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
            size_t at = AppendEntry(&block, pid, fig);
            if (previous != SIZE_MAX)
                reinterpret_cast<SYSTEM_PROCESS_INFORMATION*>(block.data() + previous)->NextEntryOffset =
                    static_cast<ULONG>(at - previous);
            previous = at;
        }
        closedir(d);
    }
    return CopyEntries(block, info, length, returnLength);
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
        PlainLock lock(s->mutex);
        reaped = s->PollLocked();
    }
    uid_t uid;
    if (reaped) {
        // An ended child is reaped at once and its pid may already name
        // another process: its token is the user it was started as.
        uid = s->startUid;
    } else {
        char status[kStatusBytes];
        const char* at = ReadProcFile(ProcPath(pid, "/status").c_str(), status, sizeof status) > 0
                             ? strstr(status, "\nUid:")
                             : nullptr;
        if (!at) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // Real, then effective uid: the effective one decides what it may do.
        char* end = nullptr;
        strtoul(at + 5, &end, 10);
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
