#include "server/net/WebServer.h"

#include <fcntl.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>

#include "Framework/Debug.h"
#include "server/net/Client.h"
#include "server/net/DebugTrace.h"

namespace Net {
namespace HTTP {

WebServer::WebServer(const SocketBindings& bindings, Ref<FileSystem::Path> logFolder, const SocketServerLimits& limits)
    : SocketServer(bindings, limits), m_logFolder(logFolder) {
    if (m_logFolder) {
        // The folder of a log of every caller is nobody else's to write.
        TString<char> folder = m_logFolder->GetFullPath().ToUtf8();
        mode_t old = umask(0027);
        m_logFolder->Create();
        umask(old);
        chmod(folder.GetString(), 0750);
    }
}

WebServer::~WebServer() {
    Stop();
    {
        LogWriter lock(m_logLock);
        WritePendingNow();
        if (m_logFd >= 0) close(m_logFd);
        m_logFd = -1;
    }
    {
        PlainLock lock(m_sessionLock);
        m_sessions.clear();
    }
    {
        PlainLock lock(m_clientLock);
        m_clients.clear();
    }
    // Releasing an app handler unloads its module.
    m_handlers.Clear();
}

void WebServer::AddHandler(Ref<VirtualHandler> handler) {
    if (!handler || handler->GetPath().IsEmpty()) return;
    m_handlers.Set(handler->GetPath().ToLower(), handler);
}

Ref<VirtualHandler> WebServer::FindHandler(const TString<char>& path) {
    TStrings<char> parts = path.Split('/');
    uint32_t n = parts.GetCount();
    for (uint32_t i = 0; i < n; ++i) {
        TString<char> candidate = "/";
        for (uint32_t k = 0; k < n - i; ++k) {
            if (parts[k].IsEmpty()) continue;
            candidate += parts[k];
            candidate += '/';
        }
        Ref<VirtualHandler> handler;
        if (m_handlers.Lookup(candidate.ToLower().ToWide(), handler)) return handler;
    }
    return Ref<VirtualHandler>();
}

void WebServer::CheckBodyStart(Request& request, const unsigned char* start, uint32_t size, uint64_t length) {
    Ref<URL> url = request.GetURL();
    if (!url) return;
    Ref<VirtualHandler> handler = FindHandler(url->m_path);
    if (!handler) handler = FindHandler(TString<char>("/"));
    if (handler) handler->CheckBodyStart(request, start, size, length);
}

Ref<Session> WebServer::GetSession(const TString<char>& id) {
    PlainLock lock(m_sessionLock);
    Ref<Session>& session = m_sessions[id];
    if (!session) session = new Session();
    return session;
}

bool WebServer::HasSession(const TString<char>& id) {
    PlainLock lock(m_sessionLock);
    return m_sessions.count(id) > 0;
}

uint32_t WebServer::GetClientCount() {
    PlainLock lock(m_clientLock);
    return static_cast<uint32_t>(m_clients.size());
}

uint32_t WebServer::GetSessionCount() {
    PlainLock lock(m_sessionLock);
    return static_cast<uint32_t>(m_sessions.size());
}

void WebServer::Stop() {
    SocketServer::Stop();
    // The connections are closed: the lines of their last requests are
    // written now.
    StopFlushing();
    FlushAccessLog();
}

void WebServer::OnConnect(Ref<Socket> connection) {
    Ref<Client> client = new Client(this);
    PlainLock lock(m_clientLock);
    m_clients[connection.Get()] = client;
}

void WebServer::OnRecieve(Ref<Socket> connection, Ref<Buffer<unsigned char>> data) {
    Ref<Client> client;
    {
        PlainLock lock(m_clientLock);
        auto it = m_clients.find(connection.Get());
        if (it == m_clients.end()) return;
        client = it->second;
    }
    // Without the table's lock: a long request holds up its own connection only.
    client->OnRecieve(connection, data);
}

void WebServer::OnDisconnect(Ref<Socket> connection) {
    Ref<Client> gone;
    bool empty;
    {
        PlainLock lock(m_clientLock);
        auto it = m_clients.find(connection.Get());
        if (it != m_clients.end()) {
            gone = it->second;
            m_clients.erase(it);
        }
        // The session ends with the last connection that carries its id.
        bool shared = false;
        if (gone)
            for (auto& entry : m_clients)
                if (entry.second->GetSessionId() == gone->GetSessionId()) shared = true;
        if (gone && !shared && !gone->GetSessionId().IsEmpty()) {
            PlainLock sessions(m_sessionLock);
            m_sessions.erase(gone->GetSessionId());
        }
        empty = m_clients.empty();
    }
    if (empty) {
        PlainLock sessions(m_sessionLock);
        m_sessions.clear();
    }
}

// ---- access log ----

namespace {

// A field as the log writes it, appended to the line: bytes below 0x20, 0x7F
// and '\' as "\xHH", so no field can hold a tab or a line end of its own.
// The field ends at its first zero byte.
void AppendEscaped(std::string& out, const char* text) {
    static const char kHex[] = "0123456789ABCDEF";
    for (const char* p = text; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F || c == '\\') {
            const char escaped[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
            out.append(escaped, 4);
        } else {
            out.push_back(*p);
        }
    }
}

// The IP address of the connection's peer; empty when the peer went before
// it was asked.
TString<char> PeerAddressOf(RemoteIO& io) {
    try {
        Ref<Address> address = Ref<Address>::CastFrom(io.GetRemoteAddress());
        return address ? address->GetIP() : TString<char>();
    } catch (Ref<NetError>&) {
        return TString<char>();
    }
}

// The finished month's file into a zip archive of the same name beside it.
bool ZipMonth(const TString<wchar_t>& logFile) {
    TString<char> source = logFile.ToUtf8();
    int dot = source.ReverseFind('.');
    int slash = source.ReverseFind('/');
    if (dot < 0) return false;
    TString<char> archive = source.Left(dot) + ".zip";
    TString<char> entry = source.Mid(slash + 1);
    int in = open(source.GetString(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    zipFile zip = zipOpen64(archive.GetString(), APPEND_STATUS_CREATE);
    bool ok = zip != nullptr;
    if (ok) {
        zip_fileinfo info{};
        ok = zipOpenNewFileInZip64(zip, entry.GetString(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                   Z_DEFAULT_COMPRESSION, 1) == ZIP_OK;
        char chunk[65536];
        ssize_t n;
        while (ok && (n = read(in, chunk, sizeof chunk)) > 0)
            ok = zipWriteInFileInZip(zip, chunk, static_cast<unsigned>(n)) == ZIP_OK;
        if (zipCloseFileInZip(zip) != ZIP_OK) ok = false;
        if (zipClose(zip, nullptr) != ZIP_OK) ok = false;
        chmod(archive.GetString(), 0640);
    }
    close(in);
    return ok;
}

}  // namespace

void WebServer::SetAccessLogClock(std::function<time_t()> clock) {
    LogWriter lock(m_logLock);
    m_clock = std::move(clock);
}

void WebServer::SetAccessLogRotation(uint64_t maxBytes, uint32_t kept) {
    LogWriter lock(m_logLock);
    m_rotateBytes = maxBytes;
    m_rotateKept = kept;
}

void WebServer::FlushAccessLog() {
    SharedLogWriter shared(m_logLock);
    WritePendingNow();
}

void WebServer::WritePendingNow() {
    PlainLock pending(m_pendingLock);
    WritePending();
}

void WebServer::WritePending() {
    // One write of every waiting line: the file is open to append, so they
    // go to its end whatever the offset says; pwrite leaves out the file
    // position's lock.
    const char* p = m_pending.data();
    size_t left = m_pending.size();
    while (m_logFd >= 0 && left > 0) {
        ssize_t n = pwrite(m_logFd, p, left, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    // Lines that could not be written are lost, as each one alone was.
    m_pending.clear();
}

void WebServer::FlushLoop() {
    for (;;) {
        {
            PlainUniqueLock lock(m_flusherLock);
            // Asleep while no line waits (an idle server is woken once a
            // minute), then the batch's time from the first line. While
            // lines keep coming each round only sleeps the batch's time.
            if (!m_flusherDue) {
                m_flusherIdle = true;
                bool due = m_flusherWake.wait_for(lock.Native(), std::chrono::seconds(60), [this]() REQUIRES(m_flusherLock) {
                    return m_flusherDue || m_flusherStop;
                });
                m_flusherIdle = false;
                if (!due) continue;
            }
            m_flusherWake.wait_for(lock.Native(), std::chrono::milliseconds(kLogFlushMs),
                                   [this]() REQUIRES(m_flusherLock) { return m_flusherStop; });
            // Stop writes what is left.
            if (m_flusherStop) return;
            // Cleared before the lines are written: a line put after this
            // is written now or wakes the next round.
            m_flusherDue = false;
        }
        FlushAccessLog();
    }
}

void WebServer::StopFlushing() {
    std::thread flusher;
    {
        PlainLock lock(m_flusherLock);
        m_flusherStop = true;
        flusher = std::move(m_flusher);
        // A line after the stop is written at once.
        m_flusherStarted.store(false, std::memory_order_release);
    }
    m_flusherWake.notify_all();
    if (flusher.joinable()) flusher.join();
}

void WebServer::OpenLogFile() {
    m_logFd = open(m_logFile.ToUtf8().GetString(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
    struct stat st;
    m_logBytes = m_logFd >= 0 && fstat(m_logFd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

void WebServer::RotateLogFile() {
    // The waiting lines belong to the file that turns over.
    WritePendingNow();
    if (m_logFd >= 0) close(m_logFd);
    m_logFd = -1;
    std::string path = m_logFile.ToUtf8().GetString();
    auto numbered = [&](uint32_t n) { return path + "." + std::to_string(n); };
    bool moved = false;
    if (m_rotateKept == 0) {
        moved = unlink(path.c_str()) == 0 || errno == ENOENT;
    } else {
        for (uint32_t n = m_rotateKept; n > 1; --n) rename(numbered(n - 1).c_str(), numbered(n).c_str());
        moved = rename(path.c_str(), numbered(1).c_str()) == 0;
    }
    int error = errno;
    m_turnOverTried = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count();
    OpenLogFile();
    if (!moved) {
        if (!m_turnOverFailed)
            Debug::PrintA("Cannot turn the access log %s over: %s failed (%s); it is appended to, up to %llu bytes, "
                          "and lines past that are dropped until it turns over",
                          path.c_str(), m_rotateKept == 0 ? "removing it" : ("renaming it to " + numbered(1)).c_str(),
                          strerror(error), static_cast<unsigned long long>(2 * m_rotateBytes));
        m_turnOverFailed = true;
        return;
    }
    if (m_droppedLines)
        Debug::PrintA("The access log %s turned over again; %llu lines were dropped while it could not",
                      path.c_str(), static_cast<unsigned long long>(m_droppedLines));
    m_turnOverFailed = false;
    m_droppedLines = 0;
}

bool WebServer::MakeLogRoom(uint64_t length) {
    uint64_t size = m_logBytes.load();
    if (m_rotateBytes == 0 || size == 0 || size + length <= m_rotateBytes) return true;
    int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch()).count();
    if (!m_turnOverFailed || now - m_turnOverTried >= 1000) RotateLogFile();
    if (!m_turnOverFailed || m_logBytes.load() + length <= 2 * m_rotateBytes) return true;
    ++m_droppedLines;
    return false;
}

void WebServer::WriteAccessLog(Ref<Request> request, Ref<Response> response) {
    if (!m_logFolder || !request || !response) return;
    // The caller's fields are put together before the log's lock is taken:
    // only the time, the file and the write are the log's own. The line is
    // built in one block, each field escaped as it is appended.
    Client* owner = request->GetClient();
    TString<char> client = owner ? owner->GetKeptPeer() : TString<char>();
    if (client.IsEmpty()) {
        // A peer gone before its line is written: the line stands without
        // its address, and none is kept.
        if (Ref<RemoteIO> io = request->GetRemoteIO()) client = PeerAddressOf(*io);
        if (owner && !client.IsEmpty()) owner->KeepPeer(client);
    }
    if (client.IsEmpty()) client = "-";
    Ref<Authorization> auth = request->GetHeader() ? request->GetHeader()->GetParsedAuthorization() : Ref<Authorization>();
    std::string before;
    before.reserve(64);
    AppendEscaped(before, client.GetString());
    before.append("\t-\t");
    if (auth)
        AppendEscaped(before, auth->GetUserName().GetString());
    else
        before.push_back('-');
    before.push_back('\t');
    std::string rest;
    rest.reserve(160);
    rest.push_back('\t');
    AppendEscaped(rest, request->GetMethod().GetString());
    rest.push_back(' ');
    if (Ref<URL> url = request->GetURL()) {
        AppendEscaped(rest, url->m_path.GetString());
        AppendEscaped(rest, url->m_resource.GetString());
    }
    rest.push_back(' ');
    AppendEscaped(rest, request->m_version.GetString());
    char status[16];
    snprintf(status, sizeof status, "\t%d\t", static_cast<int>(response->GetStatus()));
    rest.append(status);
    Ref<Header> answer = response->GetHeader();
    AppendEscaped(rest, answer->GetValue("Content-Length").GetString());
    rest.push_back('\t');
    AppendEscaped(rest, answer->GetValue("X-ProcessingTime").GetString());
    rest.append("\r\n");

    // The line's length: its fields and the time stamp.
    uint64_t length = before.size() + rest.size() + 32;
    {
        // The common case: the second of the last line, its file open and
        // with room for the line.
        SharedLogWriter shared(m_logLock);
        time_t now = m_clock ? m_clock() : time(nullptr);
        if (m_stampValid && now == m_stampTime && m_stampName == m_logFile &&
            (m_rotateBytes == 0 || m_logBytes.load() + length <= m_rotateBytes)) {
            WriteLogLine(before, rest);
            return;
        }
    }
    LogWriter lock(m_logLock);
    time_t now = m_clock ? m_clock() : time(nullptr);
    if (!m_stampValid || now != m_stampTime) {
        // The file's name and the time stamp change at most once a second.
        CDateTime stamp(static_cast<uint64_t>(now));
        m_stampName = m_logFolder->GetFullPath() + stamp.Format(L"%Y%m00000000.log");
        m_stampText = stamp.FormatUtf8("[%d/%b/%Y:%H:%M:%S 0000]");
        m_stampTime = now;
        m_stampValid = true;
    }
    if (m_stampName != m_logFile) {
        WritePendingNow();
        if (m_logFd >= 0) close(m_logFd);
        m_logFd = -1;
        // The first line of a month closes the last one into its archive; a
        // failure there loses nothing (the file stays) and is stepped past.
        if (!m_logFile.IsEmpty() && !ZipMonth(m_logFile)) DebugTrace("Cannot archive %ls, ignoring\n", m_logFile.GetString());
        m_logFile = m_stampName;
        OpenLogFile();
    }
    if (MakeLogRoom(length)) WriteLogLine(before, rest);
}

void WebServer::WriteLogLine(std::string& line, const std::string& rest) {
    line.append(m_stampText.GetString(), m_stampText.GetLength()).append(rest);
    DebugTrace("%s", line.c_str());
    if (m_logFd < 0) return;
    if (!m_flusherStarted.load(std::memory_order_acquire)) {
        PlainLock lock(m_flusherLock);
        if (!m_flusherStarted.load() && !m_flusherStop) {
            try {
                m_flusher = std::thread([this] { FlushLoop(); });
                m_flusherStarted.store(true, std::memory_order_release);
            } catch (const std::system_error& error) {
                // No thread to write the batches: every line is written at
                // once, as it comes (tried once, said once).
                m_flusherStop = true;
                Debug::PrintA("Cannot start the access log's writing thread (%s): each line is written as it comes, "
                              "ignoring",
                              error.what());
            }
        }
    }
    bool batched = m_flusherStarted.load(std::memory_order_acquire);
    // The whole line at once: lines never interleave.
    m_logBytes += line.size();
    bool first;
    {
        PlainLock pending(m_pendingLock);
        first = m_pending.empty();
        m_pending.append(line);
        if (!batched || m_pending.size() >= kLogBatchBytes) WritePending();
    }
    // The first line waiting starts the batch's time.
    if (batched && first) {
        bool wake;
        {
            PlainLock lock(m_flusherLock);
            m_flusherDue = true;
            wake = m_flusherIdle;
        }
        if (wake) m_flusherWake.notify_one();
    }
}

}  // namespace HTTP
}  // namespace Net
