// Event log entries as JSON lines, with a syslog copy.
#include "platform/eventlog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/handles.h"
#include "platform/registry.h"
#include "platform/scm.h"
#include "platform/stateroot.h"
#include "platform/textconv.h"

namespace {

std::atomic<platform::EventMessageLookup> g_lookup{nullptr};

class EventSourceObject : public platform::HandleObject {
public:
    EventSourceObject(std::wstring source, std::wstring log, uint64_t maxSize)
        : source(std::move(source)), log(std::move(log)), maxSize(maxSize) {}
    std::wstring source;
    std::wstring log;
    uint64_t maxSize;  // bytes a log file may hold before it is rotated
};

// A log file is rotated by size: before an entry would take it past its
// limit (HKLM ...\EventLog\<log> "MaxSize", bytes, 10 MB by default) it
// becomes "<log>.jsonl.1" (older ones move along) and this many files are
// kept, the current one included.
constexpr uint64_t kDefaultMaxSize = 10ull * 1024 * 1024;
constexpr unsigned kKeptFiles = 5;

uint64_t MaxSizeOfLog(const std::wstring& log) {
    HKEY key = nullptr;
    std::wstring path = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\" + log;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return kDefaultMaxSize;
    DWORD value = 0, type = 0, size = sizeof value;
    LONG r = RegQueryValueExW(key, L"MaxSize", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return r == ERROR_SUCCESS && type == REG_DWORD && value != 0 ? value : kDefaultMaxSize;
}

// A log name becomes a file name: no separators, no dot names, no controls.
bool IsSafeLogName(const std::wstring& name) {
    if (name.empty() || name == L"." || name == L".." || name.size() > 200) return false;
    for (wchar_t c : name)
        if (c == L'/' || c == L'\\' || c < 0x20 || c == 0x7F) return false;
    return true;
}

// The log under which the source is registered, "Application" by default.
std::wstring LogOfSource(const std::wstring& source) {
    HKEY logs = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\EventLog", 0, KEY_READ, &logs) !=
        ERROR_SUCCESS)
        return L"Application";
    std::wstring found = L"Application";
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(logs, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        std::wstring path = std::wstring(name) + L"\\" + source;
        HKEY key = nullptr;
        if (RegOpenKeyExW(logs, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
            RegCloseKey(key);
            found = name;
            break;
        }
    }
    RegCloseKey(logs);
    return IsSafeLogName(found) ? found : L"Application";
}

void JsonString(std::string& out, const std::string& s) {
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[8];
                    snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

std::string NowIso() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    gmtime_r(&ts.tv_sec, &tm);
    char buf[40];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    char out[64];
    snprintf(out, sizeof out, "%s.%03ldZ", buf, ts.tv_nsec / 1000000);
    return out;
}

// The entry's text: the message table's text with its inserts, else the
// inserts joined with blanks.
std::wstring FormatText(DWORD id, const std::vector<std::wstring>& inserts) {
    platform::EventMessageLookup lookup = g_lookup.load();
    const wchar_t* format = lookup ? lookup(id) : nullptr;
    std::wstring out;
    if (!format) {
        for (auto& s : inserts) {
            if (!out.empty()) out += L' ';
            out += s;
        }
        return out;
    }
    for (const wchar_t* p = format; *p; ++p) {
        if (*p == L'%' && p[1] >= L'1' && p[1] <= L'9') {
            int n = p[1] - L'0';
            ++p;
            if (p[1] >= L'0' && p[1] <= L'9') {
                n = n * 10 + (p[1] - L'0');
                ++p;
            }
            if (n >= 1 && static_cast<size_t>(n) <= inserts.size()) out += inserts[n - 1];
        } else {
            out += *p;
        }
    }
    return out;
}

int Severity(WORD type) {
    switch (type) {
        case EVENTLOG_ERROR_TYPE:
        case EVENTLOG_AUDIT_FAILURE: return 3;
        case EVENTLOG_WARNING_TYPE: return 4;
        case EVENTLOG_AUDIT_SUCCESS: return 5;
        default: return 6;
    }
}

// Sends one datagram to the syslog socket; a missing socket means no copy.
void SyslogCopy(WORD type, const std::wstring& source, const std::wstring& text) {
    const char* path = getenv("KESTREVANE_SYSLOG_SOCKET");
    if (!path || !*path) path = "/dev/log";
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof addr.sun_path) return;
    strcpy(addr.sun_path, path);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    // Facility daemon (3).
    char head[64];
    snprintf(head, sizeof head, "<%d>", 3 * 8 + Severity(type));
    std::string msg = head + platform::text::ToUtf8(source) + "[" + std::to_string(getpid()) +
                      "]: " + platform::text::ToUtf8(text);
    sendto(fd, msg.data(), msg.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    close(fd);
}

bool MakeDir(const std::string& dir) { return mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST; }

// How long a writer waits for another writer of the log folder.
constexpr int kWriterLockWaitMs = 2000;

// The writers' lock of the log folder: a file only its owner may open. The
// logs themselves are readable by every user, so a lock on them could be
// held by anybody; this one only by another writer, and even then the wait
// ends at its deadline. -1 when there is no lock to take (the entry is
// still written, in one write, which the kernel keeps whole against other
// appenders).
int TakeWriterLock(const std::string& dir) {
    std::string path = dir + "/.writers.lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077)) {
        close(fd);
        return -1;
    }
    for (int waited = 0;; waited += 5) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= kWriterLockWaitMs) break;
        usleep(5000);
    }
    close(fd);
    return -1;
}

// Before an entry of entryBytes is appended: a file that it would take past
// maxSize moves along the numbered files, so the next write begins a new
// one. REQUIRES: the writers' lock held.
void RotateWhenFull(const std::string& path, size_t entryBytes, uint64_t maxSize) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return;
    if (static_cast<uint64_t>(st.st_size) + entryBytes <= maxSize) return;
    auto numbered = [&](unsigned i) { return i == 0 ? path : path + "." + std::to_string(i); };
    unlink(numbered(kKeptFiles - 1).c_str());
    for (unsigned i = kKeptFiles - 1; i > 0; --i) rename(numbered(i - 1).c_str(), numbered(i).c_str());
}

}  // namespace

namespace platform {
void SetEventMessageLookup(EventMessageLookup lookup) { g_lookup.store(lookup); }
std::wstring EventLogOfSource(LPCWSTR source) { return LogOfSource(source ? source : L""); }
}  // namespace platform

HANDLE RegisterEventSourceW(LPCWSTR serverName, LPCWSTR sourceName) {
    if (!sourceName || !*sourceName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (serverName && *serverName) {
        std::wstring s = serverName;
        while (!s.empty() && s[0] == L'\\') s.erase(0, 1);
        if (s != L"." && !platform::text::EqualNoCase(s, platform::LocalComputerName())) {
            SetLastError(RPC_S_SERVER_UNAVAILABLE);
            return nullptr;
        }
    }
    std::wstring log = LogOfSource(sourceName);
    uint64_t maxSize = MaxSizeOfLog(log);
    return static_cast<platform::HandleObject*>(new EventSourceObject(sourceName, log, maxSize));
}

BOOL DeregisterEventSource(HANDLE eventLog) {
    auto* source = platform::HandleAs<EventSourceObject>(eventLog);
    if (!source) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete source;
    return TRUE;
}

BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid, WORD numStrings,
                  DWORD dataSize, LPCWSTR* strings, LPVOID rawData) {
    auto* source = platform::HandleAs<EventSourceObject>(eventLog);
    if (!source) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if ((numStrings && !strings) || (dataSize && !rawData) || (userSid && !IsValidSid(userSid))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::wstring> inserts;
    for (WORD i = 0; i < numStrings; ++i) inserts.emplace_back(strings[i] ? strings[i] : L"");

    std::string line = "{\"time\":";
    JsonString(line, NowIso());
    line += ",\"log\":";
    JsonString(line, platform::text::ToUtf8(source->log));
    line += ",\"source\":";
    JsonString(line, platform::text::ToUtf8(source->source));
    line += ",\"type\":" + std::to_string(type) + ",\"category\":" + std::to_string(category) +
            ",\"id\":" + std::to_string(eventId) + ",\"user\":";
    LPWSTR sidText = nullptr;
    if (userSid && ConvertSidToStringSidW(userSid, &sidText)) {
        JsonString(line, platform::text::ToUtf8(sidText));
        LocalFree(sidText);
    } else {
        line += "null";
    }
    line += ",\"inserts\":[";
    for (size_t i = 0; i < inserts.size(); ++i) {
        if (i) line += ',';
        JsonString(line, platform::text::ToUtf8(inserts[i]));
    }
    // The entry's text as its message table gives it, so the file reads
    // without the table.
    std::wstring text = FormatText(eventId, inserts);
    line += "],\"message\":";
    JsonString(line, platform::text::ToUtf8(text));
    line += ",\"data\":\"";
    static const char kHex[] = "0123456789abcdef";
    for (DWORD i = 0; i < dataSize; ++i) {
        BYTE b = static_cast<const BYTE*>(rawData)[i];
        line += kHex[b >> 4];
        line += kHex[b & 15];
    }
    line += "\"}\n";

    std::string dir = platform::state::EventLogFolder();
    if (!MakeDir(platform::state::Root()) || !MakeDir(dir)) {
        platform::SetLastErrorFromErrno();
        return FALSE;
    }
    std::string path = dir + "/" + platform::text::ToUtf8(source->log) + ".jsonl";
    // The writers' lock first: the file is rotated under it.
    int writers = TakeWriterLock(dir);
    if (writers >= 0) RotateWhenFull(path, line.size(), source->maxSize);
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        int err = errno;
        if (writers >= 0) close(writers);
        // A writer that may not write the log (a service under another
        // account) hands the entry to the service manager, as Windows
        // programs hand theirs to the event-log service.
        if (err == EACCES) {
            if (platform::HandEventToServiceManager(source->source.c_str(), type, category, eventId, numStrings,
                                                    strings, dataSize, rawData))
                return TRUE;
            // A manager that answered says why it refused (a log the caller
            // may not write, a quota); one that did not leave the access error.
            DWORD refused = GetLastError();
            if (refused != RPC_S_SERVER_UNAVAILABLE && refused != 0) return FALSE;
        }
        SetLastError(platform::ErrnoToWin32(err));
        return FALSE;
    }
    bool ok = true;
    size_t done = 0;
    while (ok && done < line.size()) {
        ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<size_t>(n);
    }
    DWORD error = ok ? 0 : platform::ErrnoToWin32(errno);
    close(fd);
    if (writers >= 0) close(writers);  // releases the lock
    if (!ok) {
        SetLastError(error ? error : ERROR_WRITE_FAULT);
        return FALSE;
    }
    SyslogCopy(type, source->source, text);
    return TRUE;
}
