#include "server/net/ASyncSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <type_traits>

#include "Framework/Debug.h"
#include "net/CaughtError.h"
#include "platform/errors.h"
#include "platform/handles.h"
#include "server/net/DebugTrace.h"

namespace Net {

namespace {

// What one scan takes from a connection at most; the rest waits for the next.
constexpr uint32_t kScanLimit = 1024 * 1024;

// The longest wait of a connection's cycle, and of the listener's.
constexpr int kCycleMs = 150;
constexpr int kListenerWaitMs = 50;
// How long a kept-alive connection keeps its thread with nothing to do before
// it waits without one: a client's next request usually follows at once.
constexpr int kIdleBeforeParkMs = 20;
// A request that comes after its connection waited without a thread this long
// is from a client that paces its requests: with nothing more there once it
// is answered, the connection waits without a thread again at once (the short
// wait above would only end in the time-out's wake-up).
constexpr uint64_t kPacedRequestMs = 100;

// The epoll keys of the listening socket itself and of the parked set in the
// listener's set, and of the stop and hand-over events in the parked set; a
// parked connection's key is its fd.
constexpr uint64_t kListeningKey = ~0ull;
constexpr uint64_t kParkedSetKey = ~0ull - 1;
constexpr uint64_t kStopKey = ~0ull - 2;
constexpr uint64_t kHandOverKey = ~0ull - 3;
constexpr uint64_t kAttentionKey = ~0ull - 4;
// The listener's longest wait while nothing needs its turns sooner (a
// deadline, pressure, connections only it can hand on).
constexpr int kListenerIdleWaitMs = 1000;
// The shortest time between two lines of the log about connections refused
// or closed for want of room (each line gives the counts since the last).
constexpr uint64_t kRoomLogMs = 5000;

// The peer address of an accepted handle as the admission counts it.
std::string PeerKey(SOCKET handle) {
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    char text[INET6_ADDRSTRLEN] = "";
    if (getpeername(static_cast<int>(handle), reinterpret_cast<sockaddr*>(&peer), &length) != 0) return std::string();
    if (peer.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
    else if (peer.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr, text, sizeof text);
    return text;
}

template <class T>
const wchar_t* ScanWhere() {
    if constexpr (std::is_same_v<T, SecureSocket>)
        return L"Net::ASyncSocketT<class Net::SecureSocket>::ScanSocket";
    else
        return L"Net::ASyncSocketT<class Net::Socket>::ScanSocket";
}

}  // namespace

template <class T>
ASyncSocketT<T>::ASyncSocketT(Ref<SocketConnectionEventsHandler> handler, int type, SOCKET handle)
    : T(static_cast<uint32_t>(type), handle), m_connectionHandler(handler) {
    Init();
}

template <class T>
ASyncSocketT<T>::ASyncSocketT(Ref<SocketEventsHandler> handler, int type, SOCKET handle)
    : T(static_cast<uint32_t>(type), handle), m_eventsHandler(handler) {
    Init();
    if (this->m_type == SOCK_STREAM && handle != INVALID_SOCKET) {
        // A close never waits for the peer to take what is still unsent.
        linger off{0, 0};
        this->SetSockOpt(SO_LINGER, &off, sizeof(off));
    }
}

template <class T>
ASyncSocketT<T>::~ASyncSocketT() {
    StopListener();
    m_eventsHandler = Ref<SocketEventsHandler>();
    m_connectionHandler = Ref<SocketConnectionEventsHandler>();
    m_pool = Ref<ThreadPool>();
}

template <class T>
void ASyncSocketT<T>::Close() {
    T::Close();
}

template <class T>
void ASyncSocketT<T>::Init() {
    if (m_connectionHandler) {
        const SocketServerLimits& limits = m_connectionHandler->GetLimits();
        m_pool = new ThreadPool(m_connectionHandler->GetThreadCount(), limits.idleThreadTimeoutMs);
    }
    T::Init();
}

template <class T>
bool ASyncSocketT<T>::Connect(Ref<Address> to) {
    bool ok = T::Connect(to);
    if (ok && this->m_type == SOCK_STREAM && this->m_state == Socket::Connected) this->m_state = Socket::Connecting;
    return ok;
}

template <class T>
Ref<Socket> ASyncSocketT<T>::Listen(const char* host, uint16_t port, bool reuse) {
    this->SetNonBlocking();
    return T::Listen(host, port, reuse);
}

template <class T>
bool ASyncSocketT<T>::WaitForEvent(int ms) {
    switch (this->m_state) {
        case Socket::Listening:
            return this->WaitFor(POLLIN, ms);
        case Socket::Connecting:
            return this->WaitFor(POLLOUT, ms);
        case Socket::Connected:
            // The TLS form counts decrypted bytes that wait in the library.
            return T::WaitReadable(ms);
        default:
            return true;
    }
}

template <class T>
void ASyncSocketT<T>::ScanSocket(Ref<ASyncSocketT<T>> self) {
    // What is waiting on a connection is asked for directly; with nothing
    // waiting, ScanConnected's own look tells a closed peer from a quiet one
    // (a poll first would be one more system call for every request). The
    // state is read under the handle's lock, which Close holds to change it.
    bool connected = false;
    {
        MutexLock lock(this->m_handle);
        if (this->m_state == Socket::Connected) {
            if (this->m_handle.Value() == INVALID_SOCKET) return;
            connected = true;
        }
    }
    if (connected) {
        ScanConnected(true);
        return;
    }
    pollfd p{};
    int result;
    {
        MutexLock lock(this->m_handle);
        if (this->m_handle.Value() == INVALID_SOCKET) return;
        p.fd = static_cast<int>(this->m_handle.Value());
        p.events = this->m_state == Socket::Connecting ? static_cast<short>(POLLOUT) : static_cast<short>(POLLIN);
        result = poll(&p, 1, 0);
    }
    if (result < 0) {
        if (m_eventsHandler) m_eventsHandler->OnError(self, WSAGetLastError());
        return;
    }
    bool readable = (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    switch (this->m_state) {
        case Socket::Connecting:
            ScanConnecting(p.revents);
            break;
        case Socket::Listening:
            ScanListening(self, readable);
            break;
        case Socket::Connected:
            ScanConnected(readable);
            break;
        default:
            break;
    }
}

template <class T>
void ASyncSocketT<T>::ScanConnecting(short revents) {
    if (!(revents & (POLLOUT | POLLERR | POLLHUP))) return;
    Ref<ASyncSocketT<T>> self(this);
    int code = 0;
    try {
        this->GetLastSocketError();
    } catch (Ref<NetError>& e) {
        code = e->GetCode();
    }
    if (code == 0 && (revents & POLLERR)) code = WSAECONNREFUSED;
    if (code != 0) {
        this->m_state = Socket::Closed;
        if (m_connectionHandler) m_connectionHandler->OnConnectFailed(self, code);
        Close();
        throw NetError::Create(ScanWhere<T>(), code, GetErrorText(code).GetString(), L"");
    }
    this->m_state = Socket::Connected;
    if (m_connectionHandler) m_connectionHandler->OnConnect(self);
}

template <class T>
void ASyncSocketT<T>::ScanListening(Ref<ASyncSocketT<T>> self, bool readable) {
    if (!readable) return;
    if (this->m_type != SOCK_STREAM) {
        uint32_t n = this->GetAvailable();
        if (n == 0 || n == 0xFFFFFFFFu) return;
        Ref<Address> from = new Address(nullptr, 0);
        Ref<Buffer<unsigned char>> buffer = new Buffer<unsigned char>(n, false);
        int32_t got = this->ReadFrom(from, buffer);
        buffer->Resize(got > 0 ? static_cast<uint32_t>(got) : 0);
        if (m_eventsHandler) m_eventsHandler->OnRecieveFrom(self, from, buffer);
        return;
    }
    if (!m_connectionHandler) return;
    // Every connection that waits is taken, a burst at a time.
    for (int i = 0; i < 64; ++i) {
        SOCKET handle = this->_Accept();
        if (handle == INVALID_SOCKET) break;
        Ref<Socket> connection;
        try {
            connection = m_connectionHandler->CreateConnection(self, static_cast<int>(this->m_type), handle);
            m_connectionFailure.Passed();
        } catch (Ref<NetError>&) {
            // That connection alone is lost.
            m_connectionFailure.Ignore(L"A new connection could not be set up", CaughtErrorText());
            continue;
        }
        Ref<ASyncSocketT<T>> async = Ref<ASyncSocketT<T>>::CastFrom(connection);
        if (!async) continue;
        async->SetThreadKeeper(this);
        Ref<ASyncSocketWorker<T>> worker = new ASyncSocketWorker<T>(this, async);
        async->m_worker = worker.Get();
        uint64_t now = GetTickCount64();
        worker->SetPeer(PeerKey(handle), now);
        // Connections waiting without a thread count against the limits too.
        std::vector<Evicted> evicted;
        bool admitted = m_pool && Admit(worker, evicted);
        EndEvicted(evicted);
        // A TLS connection waits for its client's first bytes without a
        // thread (a client that connects and sends nothing costs none); so
        // does any connection that finds no free thread, until it sends or
        // its first deadline passes.
        const SocketServerLimits& limits = m_connectionHandler->GetLimits();
        constexpr bool tls = std::is_same_v<T, SecureSocket>;
        uint64_t first = now + (tls ? limits.handshakeTimeoutMs : limits.keepAliveTimeoutMs);
        if (admitted && !(tls && Park(worker, handle, first)) && !HandOver(worker) &&
            !m_pool->Add(Ref<ThreadPoolWorker>(worker)) && !Park(worker, handle, first)) {
            ConnectionEnded(worker.Get());
            admitted = false;
        }
        if (!admitted) {
            ++m_refusedNew;
            // Rejected, and closed at once.
            m_connectionHandler->OnDisconnect(connection);
            connection->Close();
        }
    }
}

template <class T>
uint64_t ASyncSocketT<T>::BusySince(const Tracked& tracked) {
    // One whose whole request the server is answering waits on the server,
    // not on its client.
    if (tracked.worker->m_connection->IsAnswering()) return 0;
    if (!tracked.served) return tracked.accepted ? tracked.accepted : 1;
    // A connection waiting without a thread is between requests.
    if (tracked.parkedFd >= 0) return 0;
    return tracked.worker->m_connection->GetRequestStart();
}

template <class T>
ASyncSocketWorker<T>* ASyncSocketT<T>::SlowestOf(const std::string& address) {
    // A connection not yet served that waits without a thread first, else
    // the request that began first.
    ASyncSocketWorker<T>* victim = nullptr;
    bool victimIdle = false;
    uint64_t victimTime = 0;
    for (auto& entry : m_tracked) {
        const Tracked& t = entry.second;
        if (t.address != address) continue;
        uint64_t since = BusySince(t);
        if (since == 0) continue;
        bool idle = !t.served && t.parkedFd >= 0;
        uint64_t time = idle ? t.idleSince : since;
        if (!victim || (idle && !victimIdle) || (idle == victimIdle && time < victimTime)) {
            victim = entry.first;
            victimIdle = idle;
            victimTime = time;
        }
    }
    return victim;
}

template <class T>
uint32_t ASyncSocketT<T>::BusyOf(const std::string& address) {
    uint32_t busy = 0;
    for (auto& entry : m_tracked)
        if (entry.second.address == address && BusySince(entry.second) != 0) ++busy;
    return busy;
}

template <class T>
bool ASyncSocketT<T>::Admit(Ref<ASyncSocketWorker<T>> worker, std::vector<Evicted>& evicted) {
    const SocketServerLimits& limits = m_connectionHandler->GetLimits();
    const std::string& address = worker->GetPeer();
    PlainLock lock(m_parkLock);
    if (m_parkingClosed) return false;
    AddressCount own = m_addresses.count(address) ? m_addresses[address] : AddressCount();
    // Connections in the middle of a request (the first, or any later one
    // that is still arriving) count against their address: past the limit
    // the address's slowest goes for the newcomer. Only an address with as
    // many connections can be there.
    if (own.total >= limits.maxConnectionsPerAddress && BusyOf(address) >= limits.maxConnectionsPerAddress) {
        ASyncSocketWorker<T>* victim = SlowestOf(address);
        if (!victim) return false;
        EvictLocked(victim, evicted);
        own = m_addresses.count(address) ? m_addresses[address] : AddressCount();
    }
    if (static_cast<uint32_t>(m_connections.load()) >= limits.maxConnections) {
        // While the connections that carry reports fill their share, the
        // newcomer takes the place of one of them (none that is spared) of
        // the address holding the most: what is kept for other calls stays
        // theirs, and one address's flood closes its own.
        ASyncSocketWorker<T>* victim = nullptr;
        if (m_reports >= limits.ReportConnections()) {
            const std::string busiest = BusiestReportsLocked().first;
            victim = IdlestReportLocked(&busiest);
        }
        if (!victim) {
            // Otherwise the address with the most connections gives up the
            // one idle longest (else its slowest request), whichever address
            // the newcomer comes from: idle connections never shut an
            // address's newcomers out. A runner's connection is spared.
            std::string busiest;
            uint32_t most = 0;
            for (auto& entry : m_addresses)
                if (entry.second.total > most) {
                    most = entry.second.total;
                    busiest = entry.first;
                }
            uint64_t victimTime = 0;
            for (auto& entry : m_tracked) {
                const Tracked& t = entry.second;
                if (t.parkedFd < 0 || t.address != busiest || t.worker->m_connection->IsSpared()) continue;
                if (!victim || t.idleSince < victimTime) {
                    victim = entry.first;
                    victimTime = t.idleSince;
                }
            }
            if (!victim) victim = SlowestOf(busiest);
        }
        if (!victim) return false;
        EvictLocked(victim, evicted);
        ++m_closedForRoom;
    }
    m_tracked[worker.Get()] = Tracked{worker, address, worker->GetAccepted(), worker->GetActivityOrder(), -1, false};
    AddressCount& count = m_addresses[address];
    ++count.total;
    ++count.unserved;
    ++m_unserved;
    ++m_connections;
    return true;
}

template <class T>
void ASyncSocketT<T>::EvictBeyondLimits(uint64_t now, bool pressure, std::vector<Evicted>& evicted) {
    const SocketServerLimits& limits = m_connectionHandler->GetLimits();
    PlainLock lock(m_parkLock);
    std::vector<ASyncSocketWorker<T>*> gone;
    std::unordered_map<std::string, std::vector<std::pair<uint64_t, ASyncSocketWorker<T>*>>> busy;
    for (auto& entry : m_tracked) {
        uint64_t since = BusySince(entry.second);
        if (since == 0) continue;
        // Under pressure a request (or a connection not yet served) gets
        // the short deadline. (A request may have begun on its thread since
        // this turn's now was read.)
        if (pressure && since <= now && now - since >= limits.pressureTimeoutMs) {
            gone.push_back(entry.first);
            continue;
        }
        busy[entry.second.address].emplace_back(since, entry.first);
    }
    // Requests that began while their address was at its limit: its
    // slowest go.
    for (auto& [address, list] : busy) {
        if (list.size() <= limits.maxConnectionsPerAddress) continue;
        std::sort(list.begin(), list.end());
        for (size_t i = 0; i < list.size() - limits.maxConnectionsPerAddress; ++i) gone.push_back(list[i].second);
    }
    for (ASyncSocketWorker<T>* key : gone) EvictLocked(key, evicted);
}

template <class T>
void ASyncSocketT<T>::ForgetLocked(typename std::unordered_map<ASyncSocketWorker<T>*, Tracked>::iterator it) {
    auto count = m_addresses.find(it->second.address);
    if (count != m_addresses.end()) {
        --count->second.total;
        if (!it->second.served) --count->second.unserved;
        if (it->second.report) --count->second.reports;
        if (count->second.total == 0) m_addresses.erase(count);
    }
    if (!it->second.served) --m_unserved;
    if (it->second.report) --m_reports;
    --m_connections;
    m_tracked.erase(it);
}

template <class T>
std::pair<std::string, uint32_t> ASyncSocketT<T>::BusiestReportsLocked() {
    std::pair<std::string, uint32_t> busiest{std::string(), 0};
    for (auto& entry : m_addresses)
        if (entry.second.reports > busiest.second) busiest = {entry.first, entry.second.reports};
    return busiest;
}

template <class T>
ASyncSocketWorker<T>* ASyncSocketT<T>::IdlestReportLocked(const std::string* address) {
    ASyncSocketWorker<T>* victim = nullptr;
    bool victimParked = false;
    uint64_t victimTime = 0;
    for (auto& entry : m_tracked) {
        const Tracked& t = entry.second;
        if (!t.report || t.worker->m_connection->IsSpared() || (address && t.address != *address)) continue;
        // One that waits without a thread first (idle longest), else the
        // one whose request began first; never one whose request the
        // server is answering.
        bool parked = t.parkedFd >= 0;
        uint64_t time = parked ? t.idleSince : BusySince(t);
        if (!parked && time == 0) continue;
        if (!victim || (parked && !victimParked) || (parked == victimParked && time < victimTime)) {
            victim = entry.first;
            victimParked = parked;
            victimTime = time;
        }
    }
    return victim;
}

template <class T>
bool ASyncSocketT<T>::TakeReportPlace(Socket* connection) {
    auto* async = dynamic_cast<ASyncSocketT<T>*>(connection);
    if (!async || !m_connectionHandler) return true;
    const SocketServerLimits& limits = m_connectionHandler->GetLimits();
    std::vector<Evicted> evicted;
    bool taken = false;
    {
        PlainLock lock(m_parkLock);
        auto it = m_tracked.find(async->m_worker);
        // A connection no longer counted is being closed (for room, or at
        // the listener's stop).
        if (it == m_tracked.end() || it->second.worker->m_connection.Get() != async) return false;
        if (it->second.report) return true;
        if (m_reports < limits.ReportConnections()) {
            taken = true;
        } else {
            // The share is full. A runner's connection takes the place of
            // one carrying reports that is not spared (the busiest address's
            // first); so does a report from an address holding fewer of
            // them than the busiest, whose flood then makes room for
            // others' reports. The busiest address's own report is
            // refused: a flood only takes its own places.
            const auto [busiest, most] = BusiestReportsLocked();
            auto own = m_addresses.find(it->second.address);
            uint32_t mine = own != m_addresses.end() ? own->second.reports : 0;
            ASyncSocketWorker<T>* victim = nullptr;
            if (connection->IsSpared()) {
                victim = IdlestReportLocked(&busiest);
                if (!victim) victim = IdlestReportLocked();
            } else if (mine + 1 < most) {
                victim = IdlestReportLocked(&busiest);
            }
            if (victim) {
                EvictLocked(victim, evicted);
                ++m_closedForRoom;
                taken = true;
            }
        }
        if (taken) {
            it->second.report = true;
            ++m_reports;
            ++m_addresses[it->second.address].reports;
        }
    }
    EndEvicted(evicted);
    if (!taken) ++m_refusedReports;
    return taken;
}

template <class T>
void ASyncSocketT<T>::LogRoom(uint64_t now) {
    if (now - m_roomLoggedAt < kRoomLogMs) return;
    uint64_t refused = m_refusedNew.load(), closed = m_closedForRoom.load(), reports = m_refusedReports.load();
    if (refused == 0 && closed == 0 && reports == 0) return;
    m_refusedNew -= refused;
    m_closedForRoom -= closed;
    m_refusedReports -= reports;
    const SocketServerLimits& limits = m_connectionHandler->GetLimits();
    uint32_t open, carrying;
    {
        PlainLock lock(m_parkLock);
        open = static_cast<uint32_t>(m_connections.load());
        carrying = m_reports;
    }
    uint64_t since = m_roomLoggedAt == 0 ? 0 : (now - m_roomLoggedAt) / 1000;
    Debug::PrintA("For want of room on port %u%s: %llu new connections refused, %llu connections closed for others, "
                  "%llu reports on connections past the reports' share refused; %u connections open of %u, %u of "
                  "them carrying reports (their share %u, %u kept for other calls)",
                  static_cast<unsigned>(this->GetLocalPort()),
                  since ? (" since " + std::to_string(since) + " s ago").c_str() : "",
                  static_cast<unsigned long long>(refused), static_cast<unsigned long long>(closed),
                  static_cast<unsigned long long>(reports), open, limits.maxConnections, carrying,
                  limits.ReportConnections(), limits.maxConnections - limits.ReportConnections());
    m_roomLoggedAt = now;
}

template <class T>
void ASyncSocketT<T>::EvictLocked(ASyncSocketWorker<T>* key, std::vector<Evicted>& evicted) {
    auto it = m_tracked.find(key);
    if (it == m_tracked.end()) return;
    bool parked = false;
    int fd = it->second.parkedFd;
    if (fd >= 0) {
        auto waiting = m_parked.find(fd);
        if (waiting != m_parked.end()) {
            epoll_ctl(m_parkSet, EPOLL_CTL_DEL, fd, nullptr);
            waiting->second.worker->m_inParkedSet = false;
            m_parked.erase(waiting);
            parked = true;
        }
    }
    evicted.push_back(Evicted{it->second.worker, parked});
    ForgetLocked(it);
}

template <class T>
void ASyncSocketT<T>::EndEvicted(std::vector<Evicted>& evicted) {
    for (Evicted& e : evicted) {
        if (e.parked)
            e.worker->EndNow();
        else
            e.worker->Cancel();
    }
    evicted.clear();
}

template <class T>
void ASyncSocketT<T>::ConnectionEnded(ASyncSocketWorker<T>* worker) {
    PlainLock lock(m_parkLock);
    auto it = m_tracked.find(worker);
    if (it != m_tracked.end()) ForgetLocked(it);
}

template <class T>
void ASyncSocketT<T>::ConnectionServed(ASyncSocketWorker<T>* worker) {
    PlainLock lock(m_parkLock);
    auto it = m_tracked.find(worker);
    if (it == m_tracked.end() || it->second.served) return;
    it->second.served = true;
    --m_unserved;
    auto count = m_addresses.find(it->second.address);
    if (count != m_addresses.end()) --count->second.unserved;
}

template <class T>
bool ASyncSocketT<T>::IsUnderPressure() {
    if (!m_connectionHandler || !m_pool) return false;
    const SocketServerLimits& limits = m_connectionHandler->GetLimits();
    if (static_cast<uint64_t>(m_connections.load()) * 2 >= limits.maxConnections) return true;
    return static_cast<uint64_t>(m_pool->GetBusyCount()) * 4 >= static_cast<uint64_t>(m_pool->GetCount()) * 3;
}

template <class T>
bool ASyncSocketT<T>::MaySpareThread() {
    if (!m_connectionHandler || !m_pool) return true;
    const SocketServerLimits& limits = m_connectionHandler->GetLimits();
    uint32_t count = static_cast<uint32_t>(m_pool->GetCount());
    // A small pool keeps an eighth of its threads at most.
    uint32_t kept = limits.keptThreads < count / 8 ? limits.keptThreads : count / 8;
    // The asking thread is among the busy ones.
    return m_pool->GetBusyCount() + kept <= count;
}

template <class T>
void ASyncSocketT<T>::ScanStream() {
    Ref<ASyncSocketT<T>> self(this);
    // Read straight into a scratch block: one system call for a request that
    // fits, where asking for the count before and after the read took three.
    unsigned char scratch[16384];
    ssize_t got;
    int code = 0;
    for (;;) {
        {
            MutexLock lock(this->m_handle);
            if (this->m_handle.Value() == INVALID_SOCKET) return;
            got = recv(static_cast<int>(this->m_handle.Value()), scratch, sizeof scratch, MSG_DONTWAIT);
            if (got < 0) code = errno;
        }
        if (got >= 0 || code != EINTR) break;
    }
    if (got > 0) {
        Ref<Buffer<unsigned char>> buffer = new Buffer<unsigned char>();
        buffer->Resize(static_cast<uint32_t>(got));
        memcpy(buffer->GetData(), scratch, static_cast<size_t>(got));
        // The scratch filled up: more may be waiting, and is read as before,
        // straight into the buffer in blocks of what waits.
        Ref<NetError> failure;
        if (static_cast<size_t>(got) == sizeof scratch) ReadWaiting(buffer, this->GetAvailable(), failure);
        // What came before an end is answered first; the end is seen again
        // at the next turn.
        m_received += buffer->GetCount();
        if (m_eventsHandler) m_eventsHandler->OnRecieve(self, buffer);
        if (failure) throw failure;
        return;
    }
    // Nothing waiting is no error; an end or a failure is.
    if (got < 0 && (code == EAGAIN || code == EWOULDBLOCK)) return;
    CloseAtEnd(self, got < 0 ? static_cast<int>(platform::ErrnoToWsa(code)) : 0);
}

template <class T>
void ASyncSocketT<T>::CloseAtEnd(Ref<ASyncSocketT<T>> self, int code) {
    if (code == 0) {
        try {
            this->GetLastSocketError();
        } catch (Ref<NetError>& e) {
            code = e->GetCode();
        }
    }
    Close();
    if (code != 0 && m_eventsHandler) m_eventsHandler->OnError(self, code);
}

template <class T>
void ASyncSocketT<T>::ReadWaiting(Ref<Buffer<unsigned char>>& buffer, uint32_t n, Ref<NetError>& failure) {
    while (n != 0 && n != 0xFFFFFFFFu && buffer->GetCount() < kScanLimit) {
        uint32_t offset = buffer->GetCount();
        if (n > kScanLimit - offset) n = kScanLimit - offset;
        buffer->Resize(offset + n);
        int32_t got = -1;
        try {
            got = this->_Read(0, buffer->GetData() + offset, n);
        } catch (Ref<NetError>& e) {
            if (e->GetCode() != WSAEWOULDBLOCK) failure = e;
        }
        if (got <= 0) {
            buffer->Resize(offset);
            break;
        }
        buffer->Resize(offset + static_cast<uint32_t>(got));
        n = this->GetAvailable();
    }
}

template <class T>
void ASyncSocketT<T>::ScanConnected(bool readable) {
    if constexpr (!std::is_same_v<T, SecureSocket>) {
        if (this->m_type == SOCK_STREAM) {
            ScanStream();
            return;
        }
    }
    Ref<ASyncSocketT<T>> self(this);
    if constexpr (std::is_same_v<T, SecureSocket>) {
        // Read at once, record after record, until nothing whole is left:
        // asking first how much waits (and peeking to tell) cost two system
        // calls more per request.
        unsigned char scratch[16384];
        Ref<Buffer<unsigned char>> buffer;
        Ref<NetError> failure;
        bool ended = false;
        uint32_t total = 0;
        while (total < kScanLimit) {
            uint32_t want = kScanLimit - total < sizeof scratch ? kScanLimit - total : sizeof scratch;
            int32_t got = -1;
            try {
                got = this->_Read(0, scratch, want);
            } catch (Ref<NetError>& e) {
                if (e->GetCode() != WSAEWOULDBLOCK) failure = e;
            }
            if (got <= 0) {
                // -1: no whole record yet; 0: the peer closed or the
                // connection failed.
                ended = got == 0 && !failure;
                break;
            }
            if (!buffer) buffer = new Buffer<unsigned char>();
            buffer->Resize(total + static_cast<uint32_t>(got));
            memcpy(buffer->GetData() + total, scratch, static_cast<size_t>(got));
            total += static_cast<uint32_t>(got);
            // A record shorter than asked for with nothing taken behind it:
            // the one read of the system took all that had arrived (a
            // server's connections read ahead), and asking again would only
            // be told so; what comes next wakes the connection again.
            if (static_cast<uint32_t>(got) < want && !this->HoldsTakenBytes()) break;
        }
        if (buffer) {
            // Everything that has arrived goes in one buffer (bursts are
            // merged); an end after it is seen again at the next turn.
            m_received += buffer->GetCount();
            if (m_eventsHandler) m_eventsHandler->OnRecieve(self, buffer);
        } else if (ended) {
            CloseAtEnd(self, 0);
        }
        if (failure) throw failure;
        return;
    }
    uint32_t n = this->GetAvailable();
    if (n == 0 || n == 0xFFFFFFFFu) {
        // Readable with nothing to read: the peer has closed.
        if (!readable || !this->HasPeerClosed()) return;
        CloseAtEnd(self, 0);
        return;
    }
    // Everything that has arrived goes in one buffer (bursts are merged).
    Ref<Buffer<unsigned char>> buffer = new Buffer<unsigned char>();
    Ref<NetError> failure;
    ReadWaiting(buffer, n, failure);
    if (buffer->GetCount() > 0) {
        m_received += buffer->GetCount();
        if (m_eventsHandler) m_eventsHandler->OnRecieve(self, buffer);
    }
    if (failure) throw failure;
}

template <class T>
int ASyncSocketT<T>::ListenerLoop() {
    int wait = kListenerWaitMs;
    for (;;) {
        if (m_stopListener) break;
        {
            MutexLock lock(this->m_handle);
            if (this->m_handle.Value() == INVALID_SOCKET) break;
        }
        bool ready = false;
        if (m_epoll >= 0) {
            epoll_event events[4];
            int n = epoll_wait(m_epoll, events, 4, wait);
            if (m_stopListener) break;
            bool parkedReady = false;
            for (int i = 0; i < n; ++i) {
                if (events[i].data.u64 == kListeningKey) {
                    ready = true;
                } else if (events[i].data.u64 == kParkedSetKey) {
                    parkedReady = true;
                } else if (events[i].data.u64 == kAttentionKey) {
                    eventfd_t count;
                    eventfd_read(m_attentionEvent, &count);
                }
            }
            uint64_t now = GetTickCount64();
            EndExpired(now);
            bool pressure = IsUnderPressure();
            // Requests that trickle in count against their address's limit
            // and, under pressure, have a short deadline. Only when more
            // threads are busy than one address may hold can an address be
            // past its limit.
            const SocketServerLimits& limits = m_connectionHandler->GetLimits();
            bool crowded = m_pool && m_pool->GetBusyCount() > limits.maxConnectionsPerAddress;
            if (pressure || crowded) {
                std::vector<Evicted> evicted;
                EvictBeyondLimits(now, pressure, evicted);
                EndEvicted(evicted);
            }
            WatchParked(parkedReady);
            OfferUnparked();
            LogRoom(now);
            // Short turns while the limits need watching (pressure, or new
            // connections not yet served) or connections wait for the pool
            // to take them; otherwise it sleeps until the next deadline (or
            // its longest wait), woken by new connections, by the parked set
            // while no pool thread waits on it, and by CallListener.
            wait = pressure || crowded || !m_unparked.empty() ? kListenerWaitMs : kListenerIdleWaitMs;
            {
                PlainLock lock(m_parkLock);
                if (m_unserved > 0) wait = kListenerWaitMs;
                if (m_nextDeadline != ~0ull) {
                    uint64_t due = m_nextDeadline > now ? m_nextDeadline - now : 0;
                    if (due < static_cast<uint64_t>(wait)) wait = static_cast<int>(due) + 1;
                }
            }
        } else {
            ready = this->WaitFor(POLLIN, kListenerWaitMs);
        }
        if (m_stopListener) break;
        if (!ready) continue;
        try {
            ScanSocket(Ref<ASyncSocketT<T>>(this));
            m_acceptFailure.Passed();
        } catch (...) {
            // A failed accept or handshake loses that connection only; a short
            // pause keeps a lasting failure (no descriptors left) from spinning.
            m_acceptFailure.Ignore(L"Taking a new connection failed", CaughtErrorText());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return 0;
}

template <class T>
void ASyncSocketT<T>::StartListener() {
    if (m_listener.joinable() || m_stopListener || this->m_state != Socket::Listening) return;
    if (m_epoll < 0 && m_pool) {
        // Without the set the listener waits on its socket alone and no
        // connection is parked.
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = kListeningKey;
        MutexLock lock(this->m_handle);
        if (m_epoll >= 0 && (this->m_handle.Value() == INVALID_SOCKET ||
                             epoll_ctl(m_epoll, EPOLL_CTL_ADD, static_cast<int>(this->m_handle.Value()), &ev) != 0)) {
            close(m_epoll);
            m_epoll = -1;
        }
        // The parked set, which the pool's idle threads wait on; without it
        // nothing parks.
        int set = m_epoll >= 0 ? epoll_create1(EPOLL_CLOEXEC) : -1;
        int stop = set >= 0 ? eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
        int handOver = stop >= 0 ? eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE) : -1;
        int attention = handOver >= 0 ? eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
        bool ok = attention >= 0;
        if (ok) {
            // The stop event stays readable once set, so it wakes every
            // waiter; the hand-over event counts the queued connections; the
            // attention event wakes the listener.
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.u64 = kStopKey;
            ok = epoll_ctl(set, EPOLL_CTL_ADD, stop, &e) == 0;
            e.data.u64 = kHandOverKey;
            ok = ok && epoll_ctl(set, EPOLL_CTL_ADD, handOver, &e) == 0;
            e.data.u64 = kAttentionKey;
            ok = ok && epoll_ctl(m_epoll, EPOLL_CTL_ADD, attention, &e) == 0;
        }
        if (!ok) {
            for (int fd : {set, stop, handOver, attention})
                if (fd >= 0) close(fd);
            if (m_epoll >= 0) close(m_epoll);
            m_epoll = -1;
        } else {
            m_stopEvent = stop;
            m_handOverEvent = handOver;
            m_attentionEvent = attention;
            m_parkSet = set;
            m_pool->SetSource(this);
        }
    }
    // The thread keeps its socket alive while it runs.
    Ref<ASyncSocketT<T>> self(this);
    m_listener = std::thread([self] { self->ListenerLoop(); });
}

template <class T>
void ASyncSocketT<T>::StopListener() {
    m_stopListener = true;
    CallListener();
    if (m_listener.joinable()) {
        if (m_listener.get_id() == std::this_thread::get_id())
            m_listener.detach();
        else
            m_listener.join();
    }
    if (m_pool) m_pool->Stop();
    // No pool thread is left, so nothing parks any more; the parked
    // connections end here, each with its OnDisconnect.
    std::vector<Ref<ASyncSocketWorker<T>>> left;
    {
        PlainLock lock(m_parkLock);
        m_parkingClosed = true;
        for (auto& parked : m_parked) left.push_back(parked.second.worker);
        m_parked.clear();
        left.insert(left.end(), m_handOver.begin(), m_handOver.end());
        m_handOver.clear();
        for (int fd : {m_epoll, m_parkSet.load(), m_stopEvent, m_handOverEvent, m_attentionEvent.load()})
            if (fd >= 0) close(fd);
        m_epoll = -1;
        m_attentionEvent = -1;
        m_parkSet = -1;
        m_stopEvent = -1;
        m_handOverEvent = -1;
    }
    left.insert(left.end(), m_unparked.begin(), m_unparked.end());
    m_unparked.clear();
    for (Ref<ASyncSocketWorker<T>>& worker : left) worker->EndNow();
}

template <class T>
bool ASyncSocketT<T>::Park(Ref<ASyncSocketWorker<T>> worker, SOCKET handle, uint64_t deadline) {
    if (!worker || handle == INVALID_SOCKET) return false;
    PlainLock lock(m_parkLock);
    if (m_parkingClosed || m_stopListener || m_parkSet < 0) return false;
    int fd = static_cast<int>(handle);
    epoll_event ev{};
    // One event, for the one thread that takes the connection; the
    // registration then stays, disabled, and the next park re-arms it. The
    // system looks at the connection as it arms it, so bytes that came
    // meanwhile wake a thread at once.
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    ev.data.u64 = static_cast<uint64_t>(fd);
    bool armed = worker->m_inParkedSet && epoll_ctl(m_parkSet, EPOLL_CTL_MOD, fd, &ev) == 0;
    // A closed handle's number may have been given to a new connection.
    if (!armed && epoll_ctl(m_parkSet, EPOLL_CTL_ADD, fd, &ev) != 0) return false;
    worker->m_inParkedSet = true;
    m_parked[fd] = Parked{worker, deadline};
    if (deadline < m_nextDeadline) m_nextDeadline = deadline;
    auto tracked = m_tracked.find(worker.Get());
    if (tracked != m_tracked.end()) {
        tracked->second.parkedFd = fd;
        tracked->second.idleSince = worker->GetActivityOrder();
    }
    return true;
}

template <class T>
Ref<ASyncSocketWorker<T>> ASyncSocketT<T>::TakeParked(int fd) {
    PlainLock lock(m_parkLock);
    auto it = m_parked.find(fd);
    if (it == m_parked.end()) return Ref<ASyncSocketWorker<T>>();
    Ref<ASyncSocketWorker<T>> worker = it->second.worker;
    auto tracked = m_tracked.find(worker.Get());
    if (tracked != m_tracked.end()) tracked->second.parkedFd = -1;
    m_parked.erase(it);
    worker->MarkReadable();
    return worker;
}

template <class T>
Ref<ThreadPoolWorker> ASyncSocketT<T>::TakeWork(uint32_t ms) {
    int set = m_parkSet;
    if (set < 0) return Ref<ThreadPoolWorker>();
    epoll_event ev{};
    ++m_setWaiters;
    int n = epoll_wait(set, &ev, 1, ms > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(ms));
    int left = --m_setWaiters;
    // The last waiting thread may end now: the listener watches the set.
    if (n == 0 && left == 0) CallListener();
    if (n != 1 || ev.data.u64 == kStopKey) return Ref<ThreadPoolWorker>();
    Ref<ASyncSocketWorker<T>> worker;
    if (ev.data.u64 == kHandOverKey) {
        PlainLock lock(m_parkLock);
        eventfd_t one;
        if (m_handOver.empty() || eventfd_read(m_handOverEvent, &one) != 0) return Ref<ThreadPoolWorker>();
        worker = m_handOver.front();
        m_handOver.erase(m_handOver.begin());
    } else {
        worker = TakeParked(static_cast<int>(ev.data.u64));
    }
    // The last waiting thread took work: another waits in its place (as long
    // as the pool has room), so the next connection that becomes readable
    // still costs one wake-up.
    if (worker && left == 0 && m_pool) m_pool->AddWaitingThread();
    return Ref<ThreadPoolWorker>(worker);
}

template <class T>
void ASyncSocketT<T>::CallListener() {
    int fd = m_attentionEvent;
    if (fd >= 0) eventfd_write(fd, 1);
}

template <class T>
void ASyncSocketT<T>::WakeWaiters() {
    if (m_stopEvent >= 0) eventfd_write(m_stopEvent, 1);
}

template <class T>
bool ASyncSocketT<T>::HandOver(Ref<ASyncSocketWorker<T>> worker) {
    PlainLock lock(m_parkLock);
    if (m_parkingClosed || m_handOverEvent < 0) return false;
    // One queued connection per waiting thread at most.
    if (static_cast<int>(m_handOver.size()) >= m_setWaiters.load()) return false;
    if (eventfd_write(m_handOverEvent, 1) != 0) return false;
    m_handOver.push_back(worker);
    return true;
}

template <class T>
void ASyncSocketT<T>::EndExpired(uint64_t now) {
    std::vector<Ref<ASyncSocketWorker<T>>> expired;
    {
        PlainLock lock(m_parkLock);
        // Called at every turn of the listener: the parked connections are
        // gone through only once one of them may be due.
        if (now < m_nextDeadline) return;
        m_nextDeadline = ~0ull;
        for (auto it = m_parked.begin(); it != m_parked.end();) {
            if (it->second.deadline > now) {
                if (it->second.deadline < m_nextDeadline) m_nextDeadline = it->second.deadline;
                ++it;
                continue;
            }
            epoll_ctl(m_parkSet, EPOLL_CTL_DEL, it->first, nullptr);
            it->second.worker->m_inParkedSet = false;
            auto tracked = m_tracked.find(it->second.worker.Get());
            if (tracked != m_tracked.end()) tracked->second.parkedFd = -1;
            expired.push_back(it->second.worker);
            it = m_parked.erase(it);
        }
    }
    // Closed with its OnDisconnect, as its own thread would have at its next
    // cycle (a TLS connection that never finished its handshake has none).
    for (Ref<ASyncSocketWorker<T>>& worker : expired) worker->EndNow();
}

template <class T>
void ASyncSocketT<T>::WatchParked(bool ready) {
    bool alone = m_setWaiters.load() == 0;
    if (alone) {
        // New connections queued for threads that have since found other
        // work go to the pool instead.
        PlainLock lock(m_parkLock);
        while (!m_handOver.empty()) {
            eventfd_t one;
            if (eventfd_read(m_handOverEvent, &one) != 0) break;
            m_unparked.push_back(m_handOver.front());
            m_handOver.erase(m_handOver.begin());
        }
    }
    if (alone != m_watchingParked) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = kParkedSetKey;
        if (epoll_ctl(m_epoll, alone ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, m_parkSet, alone ? &ev : nullptr) == 0 || !alone)
            m_watchingParked = alone;
        ready = alone;
    }
    if (!alone || !m_watchingParked || !ready) return;
    epoll_event events[64];
    int n = epoll_wait(m_parkSet, events, 64, 0);
    for (int i = 0; i < n; ++i) {
        uint64_t key = events[i].data.u64;
        if (key == kStopKey || key == kHandOverKey) continue;
        if (Ref<ASyncSocketWorker<T>> worker = TakeParked(static_cast<int>(key))) m_unparked.push_back(worker);
    }
}

template <class T>
void ASyncSocketT<T>::OfferUnparked() {
    // A worker the pool cannot take now (its last thread has not let go of it
    // yet, or every thread is busy) waits for the next turn of the listener.
    for (size_t i = 0; i < m_unparked.size();) {
        if (HandOver(m_unparked[i]) || (m_pool && m_pool->Add(Ref<ThreadPoolWorker>(m_unparked[i]))))
            m_unparked.erase(m_unparked.begin() + static_cast<long>(i));
        else
            ++i;
    }
}

// ---- worker ----

template <class T>
ASyncSocketWorker<T>::ASyncSocketWorker(Connection* listening, Ref<Connection> connection)
    : m_listening(listening), m_connection(connection) {}

template <class T>
ASyncSocketWorker<T>::~ASyncSocketWorker() {
    m_listening = nullptr;
    m_connection = Ref<Connection>();
}

template <class T>
bool ASyncSocketWorker<T>::Begin() {
    const SocketServerLimits& limits = m_listening->GetConnectionEventsHandler()->GetLimits();
    m_connection->SetIoTimeout(static_cast<int32_t>(limits.writeTimeoutMs));
    if constexpr (std::is_same_v<T, SecureSocket>) {
        Ref<SecureSocket::Context> context = m_listening->GetContext();
        if (!context) return false;
        // The handshake ends within its time-out from the accept, however
        // long the connection waited without a thread before it.
        uint64_t deadline = m_accepted + limits.handshakeTimeoutMs;
        uint64_t now = GetTickCount64();
        int32_t left = deadline > now ? static_cast<int32_t>(deadline - now) : 1;
        try {
            m_connection->Accept(context, left);
        } catch (Ref<NetError>& e) {
            DebugTrace("FAILED (%d)\n", e->GetCode());
            return false;
        }
    }
    if (m_connection->GetState() != Socket::Connected || m_connection->GetHandle() == INVALID_SOCKET) return false;
    m_connected = true;
    m_listening->GetConnectionEventsHandler()->OnConnect(Ref<Socket>(m_connection));
    m_lastReceived = m_connection->GetBytesReceived();
    m_lastActivity = GetTickCount64();
    m_activityOrder = NextActivityOrder();
    return true;
}

template <class T>
void ASyncSocketWorker<T>::Ended() {
    if (m_ended) return;
    m_ended = true;
    m_listening->ConnectionEnded(this);
}

template <class T>
uint64_t ASyncSocketWorker<T>::NextActivityOrder() {
    static std::atomic<uint64_t> order{0};
    return ++order;
}

template <class T>
bool ASyncSocketWorker<T>::TryPark() {
    const SocketServerLimits& limits = m_listening->GetConnectionEventsHandler()->GetLimits();
    uint64_t deadline = m_lastActivity + limits.keepAliveTimeoutMs;
    // A connection whose keep-alive time is over is closed by this cycle.
    uint64_t now = GetTickCount64();
    if (now >= deadline) return false;
    // A connection waiting without a thread holds no record buffers either.
    m_connection->ReleaseBuffers();
    // Set before: once parked, the worker may already run on another thread.
    m_parkedSince = now;
    if (m_listening->Park(Ref<ASyncSocketWorker<T>>(this), m_connection->GetHandle(), deadline)) return true;
    m_parkedSince = 0;
    return false;
}

template <class T>
void ASyncSocketWorker<T>::EndNow() {
    m_connection->Close();
    while (Work()) {
    }
}

template <class T>
bool ASyncSocketWorker<T>::Work() {
    if (!m_begun) {
        if constexpr (std::is_same_v<T, SecureSocket>) {
            // A client that has sent nothing yet waits for its first bytes
            // without a thread, until the handshake's deadline.
            const SocketServerLimits& limits = m_listening->GetConnectionEventsHandler()->GetLimits();
            uint64_t deadline = m_accepted + limits.handshakeTimeoutMs;
            if (m_accepted != 0 && GetTickCount64() >= deadline) {
                m_connection->Close();
                Ended();
                return false;
            }
            bool readable = m_readable;
            m_readable = false;
            if (m_accepted != 0 && !m_helloParkRefused && m_connection->GetState() == Socket::Connected &&
                !readable && !m_connection->WaitForEvent(kIdleBeforeParkMs)) {
                if (m_listening->Park(Ref<ASyncSocketWorker<T>>(this), m_connection->GetHandle(), deadline)) return false;
                m_helloParkRefused = true;
            }
        }
        m_begun = true;
        // A connection whose handshake failed ends without any event.
        if (!Begin()) {
            m_connection->Close();
            Ended();
            return false;
        }
    }
    uint32_t state = m_connection->GetState();
    if (state == Socket::Connected || state == Socket::Connecting) {
        // Nothing to do for a moment: the connection waits without a thread.
        // Parking is the last thing this cycle does: from then on the
        // listener may hand the worker to another thread.
        // Taken from the parked set for being readable: no wait first.
        bool readable = m_readable;
        m_readable = false;
        if (!readable && !m_connection->WaitForEvent(m_parkRefused ? kCycleMs : kIdleBeforeParkMs) &&
            state == Socket::Connected) {
            if (TryPark()) return false;
            m_parkRefused = true;
        }
        // Taken before the data is answered, so a peer that hears the answer
        // and then talks on another connection always comes later.
        uint64_t order = NextActivityOrder();
        try {
            m_connection->ScanSocket(m_connection);
        } catch (Ref<NetError>& e) {
            // A failure of the connection's socket (the connection may still
            // be open: one that is over ends at its next scan) goes to its
            // events handler, as one found without an exception does.
            if (Ref<SocketEventsHandler> handler = m_connection->GetEventsHandler())
                handler->OnError(Ref<Socket>(m_connection), e->GetCode());
        } catch (...) {
            // An events handler that fails in another way ends its connection
            // rather than the thread.
            Debug::Print(L"A connection's events handler failed: %ls, ignoring: the connection is closed",
                         CaughtErrorText().GetString());
            m_connection->Close();
        }
        uint64_t now = GetTickCount64();
        uint64_t received = m_connection->GetBytesReceived();
        if (received != m_lastReceived) {
            m_lastReceived = received;
            m_lastActivity = now;
            m_activityOrder = order;
            bool paced = m_parkedSince != 0 && now - m_parkedSince >= kPacedRequestMs;
            m_parkedSince = 0;
            // Its data handled and still open: the connection has been
            // served (an HTTP client's first request answered).
            if (!m_served && m_connection->GetState() == Socket::Connected) {
                m_served = true;
                m_listening->ConnectionServed(this);
            }
            // Only bytes already taken from the system (decrypted and not yet
            // read) are looked for: the park itself has the system look at
            // the connection, and a thread is woken at once for what waits.
            if (paced && !m_parkRefused && m_connection->GetState() == Socket::Connected &&
                !m_connection->HasBufferedInput()) {
                if (TryPark()) return false;
                m_parkRefused = true;
            }
        } else if (m_connection->GetState() == Socket::Connected) {
            const SocketServerLimits& limits = m_listening->GetConnectionEventsHandler()->GetLimits();
            if (now - m_lastActivity >= limits.keepAliveTimeoutMs) m_connection->Close();
        }
        return true;
    }
    if (m_connected) {
        m_connected = false;
        m_listening->GetConnectionEventsHandler()->OnDisconnect(Ref<Socket>(m_connection));
    }
    Ended();
    return false;
}

template <class T>
void ASyncSocketWorker<T>::Cancel() {
    m_connection->Shutdown();
}

template class ASyncSocketT<Socket>;
template class ASyncSocketT<SecureSocket>;
template class ASyncSocketWorker<Socket>;
template class ASyncSocketWorker<SecureSocket>;

}  // namespace Net
