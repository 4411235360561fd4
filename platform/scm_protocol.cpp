/*
 * Turns typed fields into length-prefixed frames on a descriptor and back again. The Put calls
 * append to a Message and the Get calls read from it in the same order by moving a position; the
 * first failed read clears a flag that stays cleared, so a caller can read a whole record and test
 * Ok() once. SendFrames puts the byte count before each body, ReceiveFrame waits for one whole
 * frame, and ReceiveReply takes the error code off its front. FrameReader does the receiving for a
 * poll loop: Fill collects bytes in a buffer and Next takes whole frames out of it.
 */
#include "platform/scm_protocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/textconv.h"

namespace platform::scm {

namespace {
constexpr int kSendPatienceMs = 5000;
}  // namespace

void Message::PutU32(uint32_t v) {
    // Shifting fixes the byte order whatever the host's own is: 0x01020304 goes out as 04 03 02
    // 01.
    char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                 static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
    m_data.append(b, 4);
}

void Message::PutBytes(const std::string& s) {
    PutU32(static_cast<uint32_t>(s.size()));
    m_data.append(s);
}

void Message::PutText(const std::wstring& s) { PutBytes(text::ToUtf8(s.data(), s.size())); }

void Message::PutTexts(const std::vector<std::wstring>& list) {
    PutU32(static_cast<uint32_t>(list.size()));
    for (const auto& s : list) PutText(s);
}

uint32_t Message::GetU32() {
    // The subtraction cannot wrap, because m_pos moves only past bytes already checked to exist.
    // Whoever replaces the data through MutableData must call Rewind for this to hold.
    if (!m_ok || m_data.size() - m_pos < 4) {
        m_ok = false;
        return 0;
    }
    auto* p = reinterpret_cast<const unsigned char*>(m_data.data() + m_pos);
    m_pos += 4;
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

std::string Message::GetBytes() {
    uint32_t n = GetU32();
    // The announced count is checked against what is left before anything is copied, so a false
    // count costs no memory. A failed GetU32 gives 0, which is why m_ok is tested as well.
    if (!m_ok || m_data.size() - m_pos < n) {
        m_ok = false;
        return std::string();
    }
    std::string s = m_data.substr(m_pos, n);
    m_pos += n;
    return s;
}

std::wstring Message::GetText() { return text::FromUtf8(GetBytes()); }

std::vector<std::wstring> Message::GetTexts() {
    uint32_t n = GetU32();
    std::vector<std::wstring> list;
    // The count is not used to reserve room. Each text takes at least its 4 count bytes, so a
    // message of 20 bytes that announces a million texts ends the loop after a few turns.
    for (uint32_t i = 0; i < n && m_ok; ++i) list.push_back(GetText());
    if (!m_ok) list.clear();
    return list;
}

// No field names travel, so GetConfig must read in exactly this order. A text is written even when
// its has* flag is false, which keeps the positions of the later fields the same.
void PutConfig(Message& m, const WireConfig& c) {
    for (DWORD v : {c.type, c.start, c.errorControl, c.tag}) m.PutU32(v);
    m.PutU32(c.hasPath);
    m.PutText(c.path);
    m.PutU32(c.hasGroup);
    m.PutText(c.group);
    m.PutU32(c.hasDeps);
    m.PutTexts(c.deps);
    m.PutU32(c.hasAccount);
    m.PutText(c.account);
    m.PutU32(c.hasPassword);
    m.PutText(c.password);
    m.PutU32(c.hasDisplay);
    m.PutText(c.display);
}

// On a short message the missing fields come out as 0, false or empty, not as the defaults of
// WireConfig; the caller has to ask m.Ok() before using the result.
WireConfig GetConfig(Message& m) {
    WireConfig c;
    c.type = m.GetU32();
    c.start = m.GetU32();
    c.errorControl = m.GetU32();
    c.tag = m.GetU32();
    c.hasPath = m.GetU32() != 0;
    c.path = m.GetText();
    c.hasGroup = m.GetU32() != 0;
    c.group = m.GetText();
    c.hasDeps = m.GetU32() != 0;
    c.deps = m.GetTexts();
    c.hasAccount = m.GetU32() != 0;
    c.account = m.GetText();
    c.hasPassword = m.GetU32() != 0;
    c.password = m.GetText();
    c.hasDisplay = m.GetU32() != 0;
    c.display = m.GetText();
    return c;
}

void PutStatus(Message& m, const SERVICE_STATUS_PROCESS& s) {
    for (DWORD v : {s.dwServiceType, s.dwCurrentState, s.dwControlsAccepted, s.dwWin32ExitCode,
                    s.dwServiceSpecificExitCode, s.dwCheckPoint, s.dwWaitHint, s.dwProcessId, s.dwServiceFlags})
        m.PutU32(v);
}

// Nine values, 36 bytes, in the order PutStatus writes them.
SERVICE_STATUS_PROCESS GetStatus(Message& m) {
    SERVICE_STATUS_PROCESS s;
    s.dwServiceType = m.GetU32();
    s.dwCurrentState = m.GetU32();
    s.dwControlsAccepted = m.GetU32();
    s.dwWin32ExitCode = m.GetU32();
    s.dwServiceSpecificExitCode = m.GetU32();
    s.dwCheckPoint = m.GetU32();
    s.dwWaitHint = m.GetU32();
    s.dwProcessId = m.GetU32();
    s.dwServiceFlags = m.GetU32();
    return s;
}

namespace {

// A hang-up or an error on the descriptor also counts as readable; the read that follows then
// reports it. A signal starts the wait again with the full time.
bool WaitReadable(int fd, int timeoutMs) {
    struct pollfd p = {fd, POLLIN, 0};
    for (;;) {
        int r = poll(&p, 1, timeoutMs);
        if (r > 0) return true;
        if (r == 0) {
            SetLastError(WAIT_TIMEOUT);
            return false;
        }
        if (errno != EINTR) {
            SetLastErrorFromErrno();
            return false;
        }
    }
}

// timeoutMs limits each wait for more bytes, not the read as a whole. End of stream and read
// errors both become ERROR_BROKEN_PIPE.
bool ReadAll(int fd, char* p, size_t n, int timeoutMs) {
    while (n > 0) {
        if (!WaitReadable(fd, timeoutMs)) return false;
        ssize_t r = ::read(fd, p, n);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (r <= 0) {
            SetLastError(ERROR_BROKEN_PIPE);
            return false;
        }
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

bool SendFrame(int fd, const Message& message) { return SendFrames(fd, {&message}); }

bool SendFrames(int fd, std::initializer_list<const Message*> messages) {
    return SendFrames(fd, std::vector<const Message*>(messages));
}

bool SendFrames(int fd, const std::vector<const Message*>& messages) {
    std::string all;
    for (const Message* message : messages) {
        const std::string& body = message->Data();
        // Sizes are checked while the frames are still being gathered, so one body over the limit
        // means that nothing of the others is sent either.
        if (body.size() > kMaxFrame) {
            SetLastError(ERROR_INVALID_DATA);
            return false;
        }
        Message frame;
        frame.PutU32(static_cast<uint32_t>(body.size()));
        all += frame.Data();
        all += body;
    }
    const char* p = all.data();
    size_t n = all.size();
    // A peer that stops reading gets kSendPatienceMs in all, then the frame
    // fails: the daemon never blocks for long on one client.
    int waitedMs = 0;
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        // send() works on sockets only; for a pipe or another descriptor the same bytes go through
        // write().
        if (w < 0 && errno == ENOTSOCK) w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) {
            if (waitedMs >= kSendPatienceMs) {
                // Part of a frame may have gone out by now, so the peer would take the start of a
                // later frame for the rest of this one: after a failure the descriptor is no use
                // for more frames.
                SetLastError(ERROR_TIMEOUT);
                return false;
            }
            struct pollfd pf = {fd, POLLOUT, 0};
            poll(&pf, 1, 100);
            waitedMs += 100;
            continue;
        }
        if (w <= 0) {
            SetLastError(ERROR_BROKEN_PIPE);
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool ReceiveFrame(int fd, Message* message, int timeoutMs) {
    char head[4];
    if (!ReadAll(fd, head, 4, timeoutMs)) return false;
    Message h;
    h.MutableData().assign(head, 4);
    uint32_t n = h.GetU32();
    // Checked before the body is allocated, as the count comes from the peer.
    if (n > kMaxFrame) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    std::string body(n, '\0');
    // Once a frame has begun, its rest follows promptly.
    if (n > 0 && !ReadAll(fd, body.data(), n, timeoutMs < 0 ? 30000 : timeoutMs + 30000)) return false;
    message->MutableData() = std::move(body);
    message->Rewind();
    return true;
}

bool ReceiveReply(int fd, Message* reply, int timeoutMs) {
    if (!ReceiveFrame(fd, reply, timeoutMs)) {
        // Replaces the more exact code ReceiveFrame has set, so callers see a single error for a
        // lost daemon.
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return false;
    }
    DWORD error = reply->GetU32();
    if (!reply->Ok()) error = RPC_S_SERVER_UNAVAILABLE;
    SetLastError(error);
    return error == 0;
}

// True with fewer than 4 bytes held means only that the size is not known yet. Nothing resets
// m_broken, so a broken reader gives no more frames.
bool FrameReader::CheckHead() {
    if (Buffered() < 4) return true;
    Message h;
    h.MutableData().assign(m_buffer.data() + m_pos, 4);
    if (h.GetU32() > m_limit) m_broken = true;
    return !m_broken;
}

// The descriptor must be non-blocking: a read that fills buf exactly is followed by another, which
// would otherwise wait for data.
bool FrameReader::Fill(int fd) {
    // The frames taken so far leave the buffer in one move here, not one
    // move of everything behind them per frame taken.
    if (m_pos > 0) {
        m_buffer.erase(0, m_pos);
        m_pos = 0;
    }
    char buf[65536];
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r > 0) {
            m_buffer.append(buf, static_cast<size_t>(r));
            if (!CheckHead() || m_buffer.size() > m_limit + 4 + sizeof buf) {
                m_broken = true;
                return false;
            }
            if (static_cast<size_t>(r) < sizeof buf) return true;
            // Whole frames are taken before more is read, so that what is
            // held stays within one frame and one read.
            if (m_buffer.size() >= 4 + m_limit) return true;
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno == EAGAIN) return true;
        m_broken = true;
        return false;
    }
}

bool FrameReader::HasFrame() {
    if (Buffered() < 4 || !CheckHead()) return false;
    Message h;
    h.MutableData().assign(m_buffer.data() + m_pos, 4);
    return Buffered() >= 4 + static_cast<size_t>(h.GetU32());
}

bool FrameReader::Next(Message* message) {
    if (!HasFrame()) return false;
    Message h;
    h.MutableData().assign(m_buffer.data() + m_pos, 4);
    uint32_t n = h.GetU32();
    message->MutableData().assign(m_buffer, m_pos + 4, n);
    message->Rewind();
    // Only the position moves here; the bytes themselves go at the next Fill, or below once
    // nothing is left.
    m_pos += 4 + static_cast<size_t>(n);
    if (m_pos == m_buffer.size()) {
        m_buffer.clear();
        m_pos = 0;
        // A large frame's room goes back once it has been taken.
        if (m_buffer.capacity() > sizeof(uint32_t) * 16384) std::string().swap(m_buffer);
    }
    return true;
}

}  // namespace platform::scm
