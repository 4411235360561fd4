// The wire form between the service manager daemon and its two kinds of
// peers: clients on scm.sock, and service processes on their inherited
// channel.
//
// A frame is a little-endian uint32 byte count followed by that many bytes
// (at most kMaxFrame). A frame's body is a sequence of fields: uint32 values
// and texts (uint32 byte count + UTF-8; wide texts may hold NULs, as
// double-NUL lists do). A request starts with its Op and the handle id it
// acts on; a reply starts with the Windows error code (0 for success).
//
// Requests on a connection are answered in the order they were sent (a
// start, a control and a wait for a change of status are answered when they
// are done: a client sends nothing more on that connection meanwhile), and
// the handles a connection opens get the ids 1, 2, 3, ... in that order
// (kFirstHandle for the first). A client may therefore send requests on a
// handle behind the request that opens it, without waiting for that reply:
// `scmd list` sends the manager's open and the enumeration together.
//
// Thread safety: a Message is used by one thread; Send/Receive on one
// descriptor must be serialised by the caller.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/scm.h"

namespace platform::scm {

inline constexpr uint32_t kMaxFrame = 1u << 20;
// The id of the first handle a connection opens.
inline constexpr uint32_t kFirstHandle = 1;

enum class Op : uint32_t {
    // Client requests on scm.sock.
    OpenManager = 1,   // access -> id, granted
    CreateService,     // mgr; name, display, access, type, start, errctl, path, group, deps, account, password
    OpenService,       // mgr; name, access -> id
    CloseHandle,       // id
    DeleteService,     // id
    QueryConfig,       // id -> config fields
    QueryConfig2,      // id; level -> level fields
    ChangeConfig,      // id; config fields with "no change" marks
    ChangeConfig2,     // id; level; level fields
    QueryStatus,       // id -> status
    Enumerate,         // mgr; type, state, hasGroup, group -> count, entries
    Start,             // id; args
    Control,           // id; control -> status
    ReportEvent,       // an event-log entry a service may not write itself
    WaitStatus,        // id; state, check point, ms -> status once either differs, or when the time has passed
    WaitStatusOf,      // mgr; name, state, check point, ms -> the same for the named service, without a handle on it
    OpenMarkedService, // mgr; name, access -> id: as OpenService, a service marked for deletion too
    // Service channel.
    Hello = 100,       // host -> daemon: pid
    StartService,      // daemon -> host: args
    Status,            // host -> daemon: SERVICE_STATUS fields
    ControlRequest,    // daemon -> host: control
    ControlDone,       // host -> daemon: control handled
    Exit,              // daemon -> host: the service has stopped, the dispatcher returns
};

class Message {
public:
    Message() = default;
    explicit Message(Op op) { PutU32(static_cast<uint32_t>(op)); }

    void PutU32(uint32_t v);
    void PutText(const std::wstring& s);
    void PutBytes(const std::string& s);
    void PutTexts(const std::vector<std::wstring>& list);

    // Readers: after a field is missing or malformed, Ok() is false and
    // every later read gives 0 / an empty text.
    uint32_t GetU32();
    std::wstring GetText();
    std::string GetBytes();
    std::vector<std::wstring> GetTexts();
    bool Ok() const { return m_ok; }
    bool AtEnd() const { return m_pos >= m_data.size(); }

    const std::string& Data() const { return m_data; }
    std::string& MutableData() { return m_data; }
    void Rewind() {
        m_pos = 0;
        m_ok = true;
    }

private:
    std::string m_data;
    size_t m_pos = 0;
    bool m_ok = true;
};

// The configuration of a service as it travels (QueryServiceConfigW and
// ChangeServiceConfigW). On a change, kNoChange in a number and an absent
// text (has* false) leave the field as it is.
struct WireConfig {
    DWORD type = 0, start = 0, errorControl = 0, tag = 0;
    bool hasPath = true, hasGroup = true, hasDeps = true, hasAccount = true, hasPassword = false, hasDisplay = true;
    std::wstring path, group, account, password, display;
    std::vector<std::wstring> deps;  // entries of the double-NUL list; groups keep their '+'
};
void PutConfig(Message& m, const WireConfig& c);
WireConfig GetConfig(Message& m);
void PutStatus(Message& m, const SERVICE_STATUS_PROCESS& s);
SERVICE_STATUS_PROCESS GetStatus(Message& m);

// Writes one frame (MSG_NOSIGNAL on sockets). False with the Windows code in
// the last error (109 when the peer has gone).
bool SendFrame(int fd, const Message& message);
// Writes several frames with one write, so that the peer finds them all at
// once; otherwise as SendFrame.
bool SendFrames(int fd, std::initializer_list<const Message*> messages);
bool SendFrames(int fd, const std::vector<const Message*>& messages);
// Reads one frame, waiting up to timeoutMs (-1: no limit). False with 109 at
// end of stream, 258 when the time passed, 13 for an oversized frame.
bool ReceiveFrame(int fd, Message* message, int timeoutMs);

// A client's read of the next reply: its error code taken off and set as the
// last error; true when it was 0. A reply that cannot be read (the daemon
// gone, the time passed) gives RPC_S_SERVER_UNAVAILABLE.
bool ReceiveReply(int fd, Message* reply, int timeoutMs);

// A client's connection to the daemon of $KESTREVANE_ROOT (its scm.sock):
// the descriptor, or -1 when the daemon cannot be reached, or its queue of
// waiting connections stays full for kConnectWaitSeconds.
constexpr long kConnectWaitSeconds = 10;
int ConnectToManager();

// How many exchanges (a request and its reply) this process's client
// functions have had with the daemon: what a caller's questions cost.
uint64_t ClientExchanges();

// Non-blocking reader for the daemon's poll loop: feed bytes, take frames.
class FrameReader {
public:
    // The largest frame this reader takes (kMaxFrame unless set lower); a
    // frame that announces more breaks the reader at once.
    void SetLimit(size_t maxFrame) { m_limit = maxFrame < kMaxFrame ? maxFrame : kMaxFrame; }
    // Reads what the descriptor has; false on end of stream or error.
    bool Fill(int fd);
    // The next whole frame, if one has arrived.
    bool Next(Message* message);
    // Whether a whole frame has arrived (Next would give it).
    bool HasFrame();
    bool Broken() const { return m_broken; }
    // Bytes held for frames not yet taken.
    size_t Buffered() const { return m_buffer.size() - m_pos; }

private:
    // Breaks the reader when the frame in front announces more than the limit.
    bool CheckHead();

    std::string m_buffer;
    size_t m_pos = 0;  // where the frames not yet taken begin
    size_t m_limit = kMaxFrame;
    bool m_broken = false;
};

}  // namespace platform::scm
