// Net::ASyncSocketT<T>: a socket of the network library (T = Net::Socket, or
// Net::SecureSocket for TLS) that never blocks its thread on the network, and
// whose scan turns readiness into events:
//
// - A listening socket has a listener thread that waits (up to 50 ms at a
//   time) for connections, accepts every one that is waiting, has the
//   connection events handler make its socket object (CreateConnection) and
//   offers it to the socket's pool (server/net/ThreadPool.h). A connection
//   the limits refuse (see Admission below) gets OnDisconnect and is closed
//   at once.
// - An accepted connection is served by a pool thread (Net::ASyncSocketWorker):
//   the thread finishes a TLS handshake first (bounded by the handshake
//   time-out), raises OnConnect, then waits for the connection to become
//   readable (up to 150 ms at a time) and scans it: all bytes that have
//   arrived go to the events handler in one OnRecieve. A connection whose peer
//   has closed is closed by its scan; one that stays silent past the
//   keep-alive time-out is closed too; the next cycle raises OnDisconnect and
//   the thread is free again. A TLS record that has only partly arrived is
//   "no data yet", never the peer's close.
// - A kept-alive connection that has had nothing to do for 20 ms gives its
//   thread back and waits without one (Park), in the listening socket's set
//   of parked connections, until it is readable or its peer closes; it then
//   goes on where it stopped. Many connections that send a request now and
//   then (the runners' reports) thus hold a handful of threads instead of one
//   each. A new TLS connection waits the same way for its client's first
//   bytes before its handshake (until the handshake time-out), so silent
//   clients hold no thread either. One whose keep-alive (or handshake) time
//   runs out while it waits is ended by the listener.
// - The pool's idle threads wait on that set themselves (the listening
//   socket is their ThreadPoolSource): the one the system wakes for a
//   connection that became readable serves it at once, one wake-up for a
//   request. Only while no pool thread waits there (all busy, or all ended
//   after their idle time) does the listener watch the set too, and hand
//   what becomes readable to the pool. A new plain connection goes to a
//   waiting thread through a short queue when one waits, else to a thread of
//   its own.
// - Admission (SocketServerLimits): the listening socket keeps every
//   connection's peer address, whether it has been served (a scan's data
//   handled with the connection still open), whether it waits without a
//   thread, and (through the connection, Net::Socket::GetRequestStart)
//   whether a request is being read on it. A connection not yet served or
//   in the middle of a request, whatever came before, counts against its
//   address: past the per-address limit the address's slowest is closed
//   for the newcomer (one not yet served that waits without a thread
//   first), and while more threads are busy than one address may hold, the
//   listener closes each address's slowest requests beyond its limit. Past
//   the binding's limit, the connection idle longest of the busiest address
//   (else its slowest request) is closed for the newcomer, whichever
//   address the newcomer comes from, sparing a connection marked as a
//   runner's (Net::Socket::IsSpared); while the connections that carry
//   reports fill their share, the one of them idle longest of the address
//   holding the most of them goes first instead. With none to close the
//   newcomer is closed at once. While the
//   binding is under pressure the listener closes every connection not yet
//   served, or in the middle of a request, for longer than the pressure
//   time-out; never one whose whole request the server is answering
//   (Net::Socket::IsAnswering: the time is the server's). A new connection
//   that finds no free thread waits without one until a thread is free.
// - Reports' share (TakeReportPlace): a connection becomes one that carries
//   reports at its first report, counted until it ends; past the share
//   (SocketServerLimits::ReportConnections) a report from an address
//   holding fewer connections that carry reports than the address holding
//   the most (by two or more) takes the place of that address's
//   connection carrying reports idle longest that is not spared, so one
//   address's flood keeps no other address's runners out; a report from
//   the address holding the most is refused at once. A spared connection's
//   report always takes a place (that address's, else any that is not
//   spared). The rest of the connections stay for calls that are not
//   reports.
// - Connections refused or closed for want of room are counted, and the
//   listener writes the counts to the log at most once every few seconds.
// - Kept threads: the listening socket is its connections' ThreadKeeper. A
//   request that its connection's server does not vouch for may hold its
//   thread in a long wait only while more threads than the limits keep
//   (keptThreads) are free, so slow requests from however many addresses
//   leave threads for logged-on callers and runners.
//
// Accepted connections are non-blocking and close-on-exec; their writes wait
// for room with a deadline (Net::Socket::SetNonBlocking) and their close
// drops unread input instead of waiting for it.
//
// Ownership: a listening socket owns its pool and its connection events
// handler; an accepted connection holds a reference to its events handler;
// a pool worker holds a reference to its connection and a plain pointer to
// the listening socket, which outlives its pool (StopListener waits for it).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Framework/RecurringFailure.h"
#include "net/SecureSocket.h"
#include "server/net/SocketEvents.h"
#include "server/net/ThreadPool.h"

namespace Net {

template <class T>
class ASyncSocketWorker;

template <class T>
class ASyncSocketT : public T, public ThreadPoolSource, public ThreadKeeper {
public:
    // A listening socket: T made from the type and handle (INVALID_SOCKET: a
    // new socket; a TLS socket without a context until CreateContext), with
    // its pool sized by the handler's GetThreadCount (made by Init).
    ASyncSocketT(Ref<SocketConnectionEventsHandler> handler, int type, SOCKET handle);
    // An accepted connection on the handle, reporting to the handler.
    ASyncSocketT(Ref<SocketEventsHandler> handler, int type, SOCKET handle);
    ~ASyncSocketT() override;

    static const char* StaticClassName() { return "ASyncSocketT"; }
    const char* GetClassName() const override { return "ASyncSocketT"; }
    bool IsKindOf(const char* name) const override { return Object::NameEquals(name, "ASyncSocketT") || T::IsKindOf(name); }

    void Close() override;
    // With a connection events handler: a new pool in place of any earlier
    // one; then T's Init (a handle when there is none).
    void Init() override;
    // T's connect; a completed stream connect is reported by the next scan
    // (OnConnect), so the state is connecting until then.
    bool Connect(Ref<Address> to) override;
    // Non-blocking first (throws "Net::Socket::SetNonBlocking"), then T's
    // Listen; the result holds no connection.
    Ref<Socket> Listen(const char* host, uint16_t port, bool reuse) override;
    bool IsConnecting() { return this->m_state == Socket::Connecting; }

    // One scan of this socket (self: a reference held for the scan). Throws
    // Ref<Net::NetError> for a failed connect and for errors of the socket
    // calls it makes (accept, read).
    void ScanSocket(Ref<ASyncSocketT<T>> self);
    // The listener thread's body: waits and scans until stopped or closed.
    int ListenerLoop();

    // Starts the listener thread once (a listening socket).
    void StartListener();
    // Ends the listener thread and the pool (cancelling every connection it
    // serves) and waits for them; safe to call again. On the listener
    // thread itself, that thread is left to end by itself.
    void StopListener();

    // Waits up to ms until a scan has something to do (data, the peer's close,
    // a completed connect); false when the time ran out.
    bool WaitForEvent(int ms);
    // The bytes read by scans so far.
    uint64_t GetBytesReceived() const { return m_received; }

    // A listening socket: keeps the worker's connection (handle) until it is
    // readable or its peer closes, when a pool thread takes it, or until the
    // deadline (GetTickCount64) passes, when the listener ends it. False when
    // the listener has no set or is stopping: the worker keeps its thread.
    bool Park(Ref<ASyncSocketWorker<T>> worker, SOCKET handle, uint64_t deadline);
    // ThreadPoolSource (a listening socket's pool threads, while idle): a
    // parked connection that became readable, or a new connection handed
    // over by the listener.
    Ref<ThreadPoolWorker> TakeWork(uint32_t ms) override;
    void WakeWaiters() override;
    // A listening socket: one of its connections has ended (its worker is
    // forgotten).
    void ConnectionEnded(ASyncSocketWorker<T>* worker);
    // A listening socket: the worker's connection has been served.
    void ConnectionServed(ASyncSocketWorker<T>* worker);
    // A listening socket: whether half its connections are in use or three
    // quarters of its threads busy.
    bool IsUnderPressure();
    // ThreadKeeper (a listening socket, for its connections): whether more
    // of its pool's threads than the limits keep are free.
    bool MaySpareThread() override;
    // ThreadKeeper (a listening socket, for its connections): see the
    // header note.
    bool TakeReportPlace(Socket* connection) override;

    Ref<ThreadPool> GetPool() const { return m_pool; }
    Ref<SocketConnectionEventsHandler> GetConnectionEventsHandler() const { return m_connectionHandler; }
    Ref<SocketEventsHandler> GetEventsHandler() const { return m_eventsHandler; }

private:
    void ScanListening(Ref<ASyncSocketT<T>> self, bool readable);
    void ScanConnecting(short revents);
    // Closes a connection that has ended or failed; code 0 takes the
    // socket's pending error, and a failure is handed to the events handler.
    void CloseAtEnd(Ref<ASyncSocketT<T>> self, int code);
    // Appends to buffer what waits, n bytes first (as counted), then as
    // counted again, up to the scan limit; a failure other than "nothing
    // more" is kept for after the buffer has been handed on.
    void ReadWaiting(Ref<Buffer<unsigned char>>& buffer, uint32_t n, Ref<NetError>& failure);
    void ScanConnected(bool readable);
    // A plain stream connection's turn of ScanConnected: what waits is read
    // at once, without first asking how much it is.
    void ScanStream();

    // The parked connection on fd, taken out of the parked set's map (its
    // registration stays, disabled until it parks again); empty when none
    // waits there.
    Ref<ASyncSocketWorker<T>> TakeParked(int fd);
    // Listener thread: ends the parked connections whose deadline has passed.
    void EndExpired(uint64_t now);
    // Listener thread: watches the parked set while no pool thread does, and
    // takes what is ready there.
    void WatchParked(bool ready);
    // Listener thread: every taken connection offered to a waiting thread or
    // the pool; those neither takes wait for the next turn.
    void OfferUnparked();
    // A new connection for a pool thread that waits on the parked set; false
    // when none is free for it.
    bool HandOver(Ref<ASyncSocketWorker<T>> worker);
    // Wakes the listener for a turn now.
    void CallListener();

    struct Parked {
        Ref<ASyncSocketWorker<T>> worker;
        uint64_t deadline;
    };
    // Every admitted connection of a listening socket, by its worker.
    struct Tracked {
        Ref<ASyncSocketWorker<T>> worker;
        std::string address;
        uint64_t accepted;   // GetTickCount64
        uint64_t idleSince;  // the order of its last data or accept (ActivityOrder): smaller waited longer
        int parkedFd;        // its key in m_parked while it waits there, else -1
        bool served;
        bool report = false;  // it carries reports (counted in m_reports)
    };
    struct AddressCount {
        uint32_t total = 0;
        uint32_t unserved = 0;
        uint32_t reports = 0;  // of total, those that carry reports
    };

    // A connection to close for another: one that waited without a thread
    // is ended by the listener, one on a thread is shut down for its thread
    // to end.
    struct Evicted {
        Ref<ASyncSocketWorker<T>> worker;
        bool parked;
    };
    // Listener thread: admits the worker's new connection (tracked and
    // counted from then on), making room as the limits say; false when it
    // is refused.
    bool Admit(Ref<ASyncSocketWorker<T>> worker, std::vector<Evicted>& evicted);
    // Forgets the tracked connection (taking it out of the epoll set when it
    // waits there) and adds it to evicted.
    void EvictLocked(ASyncSocketWorker<T>* key, std::vector<Evicted>& evicted) REQUIRES(m_parkLock);
    // Forgets the tracked connection's counts.
    void ForgetLocked(typename std::unordered_map<ASyncSocketWorker<T>*, Tracked>::iterator it) REQUIRES(m_parkLock);
    // Listener thread: under pressure, the connections not yet served or in
    // the middle of a request for longer than the pressure time-out; and
    // the slowest requests of an address with more under way than its
    // limit.
    void EvictBeyondLimits(uint64_t now, bool pressure, std::vector<Evicted>& evicted);
    // When a tracked connection's request (or, not yet served, the
    // connection itself) began; 0 when it is between requests or the server
    // is answering its whole request.
    static uint64_t BusySince(const Tracked& tracked);
    // The address's connections in the middle of a request (or not yet
    // served), and the one of them to close first: one not yet served that
    // waits without a thread, else the request that began first; null when
    // none.
    uint32_t BusyOf(const std::string& address) REQUIRES(m_parkLock);
    ASyncSocketWorker<T>* SlowestOf(const std::string& address) REQUIRES(m_parkLock);
    // Closes evicted connections (outside every lock).
    static void EndEvicted(std::vector<Evicted>& evicted);
    // The address holding the most connections that carry reports, and how
    // many it holds (0 when none does).
    std::pair<std::string, uint32_t> BusiestReportsLocked() REQUIRES(m_parkLock);
    // Of the connections carrying reports (only the address's when one is
    // given), the one that waited longest without a thread and is not
    // spared, else the one whose request began first; null when none.
    ASyncSocketWorker<T>* IdlestReportLocked(const std::string* address = nullptr) REQUIRES(m_parkLock);
    // Listener thread: the counts of connections refused or closed for want
    // of room since the last line, into the log once kRoomLogMs has passed
    // since then.
    void LogRoom(uint64_t now);

    std::thread m_listener;
    std::atomic<bool> m_stopListener{false};
    // A failure that comes back at every connection (no descriptors left, a
    // connection object that cannot be made) takes one line of the log while
    // it lasts; listener thread only.
    RecurringFailure m_acceptFailure, m_connectionFailure;
    // The listener's set (the listening socket, and the parked set while no
    // pool thread waits on it); -1 without.
    int m_epoll = -1;
    // The parked connections' set (one-shot registrations keyed by fd), with
    // an event that wakes every waiter at stop and a counting one for the
    // hand-over queue; -1 without.
    std::atomic<int> m_parkSet{-1};
    int m_stopEvent = -1;
    int m_handOverEvent = -1;
    // Wakes the listener (in its own set); -1 without.
    std::atomic<int> m_attentionEvent{-1};
    bool m_watchingParked = false;  // listener thread only
    // Pool threads now waiting on the parked set.
    std::atomic<int> m_setWaiters{0};
    PlainMutex m_parkLock;
    // New connections handed to waiting threads, not yet taken; as many as
    // the hand-over event counts.
    std::vector<Ref<ASyncSocketWorker<T>>> m_handOver GUARDED_BY(m_parkLock);
    std::unordered_map<int, Parked> m_parked GUARDED_BY(m_parkLock);
    // No parked connection's deadline comes before this (it may be earlier
    // than the earliest one left): the listener's turns look no further.
    uint64_t m_nextDeadline GUARDED_BY(m_parkLock) = ~0ull;
    bool m_parkingClosed GUARDED_BY(m_parkLock) = false;
    // Woken but not yet taken by the pool (listener thread only).
    std::vector<Ref<ASyncSocketWorker<T>>> m_unparked;
    std::atomic<int> m_connections{0};
    std::unordered_map<ASyncSocketWorker<T>*, Tracked> m_tracked GUARDED_BY(m_parkLock);
    std::unordered_map<std::string, AddressCount> m_addresses GUARDED_BY(m_parkLock);
    uint32_t m_unserved GUARDED_BY(m_parkLock) = 0;
    // Connections that carry reports.
    uint32_t m_reports GUARDED_BY(m_parkLock) = 0;
    // For want of room since the last line of the log: newcomers refused;
    // connections closed for others (for a newcomer, or, carrying reports,
    // for another connection's report); reports refused past the reports'
    // share (on pool threads).
    std::atomic<uint64_t> m_refusedNew{0}, m_closedForRoom{0}, m_refusedReports{0};
    uint64_t m_roomLoggedAt = 0;  // listener thread only
    // An accepted connection: its worker, the key of its listening socket's
    // record (set before the connection is offered, never dereferenced).
    ASyncSocketWorker<T>* m_worker = nullptr;
    Ref<ThreadPool> m_pool;
    Ref<SocketConnectionEventsHandler> m_connectionHandler;
    Ref<SocketEventsHandler> m_eventsHandler;
    std::atomic<uint64_t> m_received{0};
};

// One connection's work on its pool thread (see above).
template <class T>
class ASyncSocketWorker : public ThreadPoolWorker {
public:
    using Connection = ASyncSocketT<T>;
    ASyncSocketWorker(Connection* listening, Ref<Connection> connection);
    ~ASyncSocketWorker() override;

    static const char* StaticClassName() { return "ASyncSocketWorker"; }
    const char* GetClassName() const override { return "ASyncSocketWorker"; }
    bool IsKindOf(const char* name) const override {
        return Object::NameEquals(name, "ASyncSocketWorker") || ThreadPoolWorker::IsKindOf(name);
    }

    // One cycle: the start (handshake, OnConnect) on the first call; then a
    // wait of up to 150 ms and a scan while the connection lasts; OnDisconnect
    // and false once it has ended. A connection with nothing to do for 20 ms
    // is parked (see the header note) and the cycle returns false too: the
    // thread is free, and the listener offers the worker to the pool again.
    // A request that came after a long enough wait without a thread (a
    // client that paces its requests, like a runner's report each second)
    // is followed by a park at once when nothing more has arrived.
    bool Work() override;
    // Set by whoever took the worker from the parked set for its readable
    // connection: its next cycle reads without first waiting to be readable.
    void MarkReadable() { m_readable = true; }
    // Shuts the connection down, so the cycles that follow end it.
    void Cancel() override;
    // A parked connection when its listener stops, or one the listener
    // evicts while it waits without a thread: closed, OnDisconnect.
    void EndNow();
    // The peer's address as the admission counts it, and when it was
    // accepted (set by the listener before the worker is offered).
    void SetPeer(const std::string& address, uint64_t accepted) {
        m_address = address;
        m_accepted = accepted;
        m_activityOrder = NextActivityOrder();
    }
    const std::string& GetPeer() const { return m_address; }
    uint64_t GetAccepted() const { return m_accepted; }
    // Where its last data (or its accept) stands among all connections'; the
    // clock's milliseconds cannot order connections served within one tick,
    // nor does the time a worker parks follow the order they went quiet.
    uint64_t GetActivityOrder() const { return m_activityOrder; }
    static uint64_t NextActivityOrder();

private:
    bool Begin();
    bool TryPark();
    // The last cycle: the listening socket counts one connection less.
    void Ended();

    Connection* m_listening;
    Ref<Connection> m_connection;
    bool m_begun = false;
    bool m_connected = false;
    bool m_ended = false;
    bool m_parkRefused = false;  // then it waits its whole cycle each time
    bool m_served = false;
    bool m_helloParkRefused = false;
    bool m_readable = false;
    // Whether its connection is registered in the parked set (a park then
    // re-arms the registration instead of adding it); under the listening
    // socket's park lock.
    friend class ASyncSocketT<T>;
    bool m_inParkedSet = false;
    std::string m_address;
    uint64_t m_accepted = 0;
    uint64_t m_lastReceived = 0;
    uint64_t m_lastActivity = 0;  // GetTickCount64 of the last data
    uint64_t m_activityOrder = 0;
    // GetTickCount64 when it last waited without a thread between requests,
    // until its next request is answered; else 0.
    uint64_t m_parkedSince = 0;
};

using ASyncSocket = ASyncSocketT<Socket>;
using ASyncSecureSocket = ASyncSocketT<SecureSocket>;

extern template class ASyncSocketT<Socket>;
extern template class ASyncSocketT<SecureSocket>;
extern template class ASyncSocketWorker<Socket>;
extern template class ASyncSocketWorker<SecureSocket>;

}  // namespace Net
