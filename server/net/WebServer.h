// Net::HTTP::WebServer: the HTTP layer of the central server, a socket server
// (server/net/SocketServer.h) that gives every accepted connection a
// Net::HTTP::Client (server/net/Client.h) and owns what the connections
// share: the request handlers by virtual path (server/net/Handlers.h), the
// connected clients, the sessions by id and the access log.
//
// Routing: a request goes to the handler whose virtual path is the longest
// whole-segment prefix of its URL's folder, compared without regard to case;
// empty segments count for nothing; a handler at "/" takes what no other one
// claims. A session (a table of named objects that handlers keep between the
// requests of one client) lives while a connection carrying its id is open.
//
// Access log: one file per calendar month (UTC) in the log folder, named
// "YYYYMM00000000.log"; when the first request of a new month is logged, the
// previous month's file is zipped into "YYYYMM00000000.zip" beside it. One
// line per request that was parsed: client address, "-", the Basic user (or
// "-"), "[dd/Mon/YYYY:HH:MM:SS 0000]", method path version, status, the
// "Content-Length" and "X-ProcessingTime" values; eight fields joined by tabs,
// ended by CR LF. Bytes below 0x20, 0x7F and '\' in a field are written as
// "\xHH", so no request can forge a line. The folder is made 0750 and the
// files 0640 (never world-writable). A month's file may turn over at a size
// (SetAccessLogRotation): it becomes "YYYYMM00000000.log.1", the older parts
// move up one number and the oldest kept goes. A file that cannot be moved
// aside (the rename fails) is kept and appended to, never emptied, and the
// server's log says so once; the turn-over is tried again at most once a
// second, and meanwhile lines that would take the file past twice the size
// are dropped (the server's log counts them when it turns over again). No
// file is opened through a link. Lines are written in batches: one write
// when kLogBatchBytes wait, before the file changes (a new month, a
// turn-over), kLogFlushMs after the first line waiting (the log's own
// thread, asleep while none waits) and when the server stops; a write a
// request cost a busy server a twentieth of its processor.
//
// Life: make it, AddHandler, then Start (server/net/SocketServer.h). Stop and
// the destructor end every connection; the destructor then releases the
// handlers (an app handler unloads its module). Every operation may be called
// from any thread; the members below say which lock guards each.
#pragma once

#include <time.h>

#include <atomic>
#include <condition_variable>
#include <shared_mutex>
#include <thread>
#include <string>

#include <functional>
#include <map>

#include "server/net/Client.h"
#include "server/net/Handlers.h"
#include "server/net/SocketServer.h"

namespace Net {
namespace HTTP {

class WebServer : public SocketServer {
    KV_DECLARE_CLASS(WebServer, SocketServer)
public:
    // Listens on the bindings (throws as Net::SocketServer does); logFolder:
    // the access log's folder (made when missing), empty for no access log.
    WebServer(const SocketBindings& bindings, Ref<FileSystem::Path> logFolder,
              const SocketServerLimits& limits = SocketServerLimits());
    ~WebServer() override;

    // Stores the handler under its virtual path (lower case), replacing one
    // of the same path; a handler without a path is ignored.
    void AddHandler(Ref<VirtualHandler> handler);
    // The handler for a URL folder ("/a/b/"); empty when none matches.
    Ref<VirtualHandler> FindHandler(const TString<char>& path);
    // The folder ("/services/") that a request for "/" is sent on to when
    // nothing is served at "/"; empty (the default): such a request is
    // answered 404. Set before Start.
    void SetHome(const TString<char>& folder) { m_home = folder; }
    const TString<char>& GetHome() const { return m_home; }
    // A request whose body is large, before more than its start is read:
    // the handler its path routes to may refuse it (VirtualHandler::
    // CheckBodyStart).
    void CheckBodyStart(Request& request, const unsigned char* start, uint32_t size, uint64_t length);
    // The session of the id, made when there is none.
    Ref<Session> GetSession(const TString<char>& id);
    // Whether a session of the id exists (a connection carrying it is open).
    bool HasSession(const TString<char>& id);
    uint32_t GetClientCount();
    uint32_t GetSessionCount();
    // Logs one answered request (see above); nothing without a log folder.
    // A log that cannot be written loses the line; the request is answered
    // all the same.
    void WriteAccessLog(Ref<Request> request, Ref<Response> response);
    // The clock of the access log (file names and time stamps); the system
    // clock unless set. For tests.
    void SetAccessLogClock(std::function<time_t()> clock);
    // From now on a month's file turns over before a line would take it
    // past maxBytes, keeping the kept newest older parts; 0 bytes: never
    // (the default).
    void SetAccessLogRotation(uint64_t maxBytes, uint32_t kept);
    // Writes the lines that wait for their batch now.
    void FlushAccessLog();

    static constexpr size_t kLogBatchBytes = 32768;
    static constexpr uint32_t kLogFlushMs = 250;

    void Stop() override;
    void OnConnect(Ref<Socket> connection) override;
    void OnRecieve(Ref<Socket> connection, Ref<Buffer<unsigned char>> data) override;
    void OnDisconnect(Ref<Socket> connection) override;

private:
    // The table guards itself (its own lock, taken by every operation).
    HashTable<TString<wchar_t>, Ref<VirtualHandler>, HashTableLocking> m_handlers;

    // Lock order: m_clientLock, then m_sessionLock (a connection's end
    // looks at every client's session id and may end its session), then a
    // client's own id lock (taken by Client::GetSessionId).
    PlainMutex m_clientLock ACQUIRED_BEFORE(m_sessionLock);
    std::map<RemoteIO*, Ref<Client>> m_clients GUARDED_BY(m_clientLock);

    PlainMutex m_sessionLock;
    std::map<TString<char>, Ref<Session>> m_sessions GUARDED_BY(m_sessionLock);

    Ref<FileSystem::Path> m_logFolder;  // set once
    TString<char> m_home;               // set before Start
    // The access log's lock: lines of the same second are put with the
    // waiting ones under it shared, side by side (whole, under the lock of
    // the waiting lines, so lines never interleave); a new second or month
    // takes it alone, after every line of the last one is put.
    using LogLock = SharedMutex;
    using LogWriter = WriterLock;
    using SharedLogWriter = ReaderLock;
    // Puts the line's three parts with the lines waiting for the log's
    // file, written when they make a batch.
    void WriteLogLine(std::string& line, const std::string& rest) REQUIRES_SHARED(m_logLock);
    // Writes the waiting lines to the open file.
    void WritePending() REQUIRES_SHARED(m_logLock) REQUIRES(m_pendingLock);
    // The same, taking the lock of the waiting lines.
    void WritePendingNow() REQUIRES_SHARED(m_logLock);
    // The log's thread: writes the waiting lines kLogFlushMs after the
    // first of them, until the server stops.
    void FlushLoop();
    // Ends the log's thread; a line after it is written as it comes.
    void StopFlushing();
    // Opens the file m_logFile names, knowing its size.
    void OpenLogFile() REQUIRES(m_logLock);
    // Turns the open file over (see the head of this file).
    void RotateLogFile() REQUIRES(m_logLock);
    // Whether a line of length bytes goes to the file, which is turned over
    // first when due (see the head of this file).
    bool MakeLogRoom(uint64_t length) REQUIRES(m_logLock);
    LogLock m_logLock;
    TString<wchar_t> m_logFile GUARDED_BY(m_logLock);  // the file open now
    int m_logFd GUARDED_BY(m_logLock) = -1;
    // The open file's size with the lines waiting for it (lines are put
    // side by side under the shared lock, so it is counted atomically).
    std::atomic<uint64_t> m_logBytes{0};
    uint64_t m_rotateBytes GUARDED_BY(m_logLock) = 0;
    uint32_t m_rotateKept GUARDED_BY(m_logLock) = 0;
    // A turn-over that failed: when it was tried last (the steady clock's
    // ms), and the lines dropped since the file reached twice its size.
    bool m_turnOverFailed GUARDED_BY(m_logLock) = false;
    int64_t m_turnOverTried GUARDED_BY(m_logLock) = 0;
    uint64_t m_droppedLines GUARDED_BY(m_logLock) = 0;
    std::function<time_t()> m_clock GUARDED_BY(m_logLock);
    // The file name and time stamp of the second m_stampTime.
    bool m_stampValid GUARDED_BY(m_logLock) = false;
    time_t m_stampTime GUARDED_BY(m_logLock) = 0;
    TString<wchar_t> m_stampName GUARDED_BY(m_logLock);
    TString<char> m_stampText GUARDED_BY(m_logLock);
    // The lines not yet written, at most a batch (and a line).
    PlainMutex m_pendingLock ACQUIRED_AFTER(m_logLock);
    std::string m_pending GUARDED_BY(m_pendingLock);
    // The log's thread, started with the first line.
    PlainMutex m_flusherLock;
    std::condition_variable m_flusherWake;
    bool m_flusherStop GUARDED_BY(m_flusherLock) = false;
    bool m_flusherDue GUARDED_BY(m_flusherLock) = false;   // a line waits
    bool m_flusherIdle GUARDED_BY(m_flusherLock) = false;  // asleep until one does
    std::atomic<bool> m_flusherStarted{false};  // set under m_flusherLock
    std::thread m_flusher GUARDED_BY(m_flusherLock);
};

}  // namespace HTTP
}  // namespace Net
