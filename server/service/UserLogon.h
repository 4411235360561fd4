// UserLogon: the logon checks of the central server. A user name and
// password are checked through PAM (LogonUserW) only over a private channel
// and only while the caller has an allowance left (LogonLimiter); a
// Negotiate (Kerberos) exchange runs over the web session of the caller's
// connection. Either way the account must be an administrator's. Making the
// session of a successful logon is not done here (the service's sessions).
//
// Who the caller is, for the allowance: a connection from this computer
// counts for the local account that owns its other end (one local user's
// wrong passwords never refuse another's logon), or, when that owner cannot
// be found (the other end already closed), for one key that stands for
// every such caller of this computer, never for its loopback address; any
// other connection counts for its source address. Behind a proxy that the
// setting TrustedProxy names, the client its "X-Forwarded-For" line names
// last; a proxy on this computer only when the connection's owner is the
// account the setting TrustedProxyAccount names (any local user could
// connect from its address). No other caller's forwarded address is
// believed.
//
// Password checks cost memory (an account's hash takes megabytes): at most
// kChecksAtOnce run at once. One place is for any caller, the second kept
// for a clean caller (its allowance whole, none of its checks failed or
// refused a place within the last minute: LogonLimiter), the third for a
// caller that logged on as an administrator within the last hour (and is
// clean, or was only refused a place lately). Others wait their
// turn (at most kMostWaiting of them, each at most kCheckWaitMs) or are
// refused (fault 1237, which keeps the share as a failure does); when every
// waiting place is taken, a newcomer of a better standing takes the place
// of the waiter of the worst standing that came last, which is refused. A
// freed place is handed to a waiter that may take it: first one that
// logged on as an administrator lately, then a clean one, then any other;
// within each, the first to come. A caller that comes while others wait
// takes a free place only where none of them may. A caller that has not
// logged on as an administrator lately waits only while its connection may
// hold its thread (the server keeps threads for callers it vouches for:
// Net::Socket::MayHoldThread), else it is refused at once. A caller whose
// connection has ended (the peer closed it) is not checked: nobody is
// there to hear the answer.
//
// The log lines of logons are written per caller, at most kLinesPerMinute
// a minute, and at most kAllLinesPerMinute for all callers together; what
// is left out is summed up in one line every few seconds while it goes on
// (for each caller, or for all of them once their total is reached). User
// texts are cut at 256 characters and their control characters escaped
// ("\xHH", "\uHHHH"), so no text starts a line of its own.
//
// Threads: any number of connection threads log on at once; nothing is held
// across PAM, whose delay after a failure holds only the failed caller's
// thread (and its check's place). The limiter, the places and the log have
// their own locks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Framework/String.h"
#include "server/service/IXmlRpcPrototypes.h"
#include "server/service/LogonLimiter.h"

class UserLogon {
public:
    using Call = IXmlRpcPrototypes::Call;

    static constexpr uint32_t kChecksAtOnce = 3;
    static constexpr uint32_t kMostWaiting = 64;
    static constexpr uint32_t kCheckWaitMs = 10000;
    static constexpr uint32_t kLinesPerMinute = 50;
    static constexpr uint32_t kAllLinesPerMinute = 600;

    // Who a call's logon counts for (see the head of this file). known is
    // false for a call made inside the server, which is never limited.
    struct Caller {
        bool known = false;
        LogonLimiter::Key key = 0;
        bool account = false;        // key is a local account's
        bool ownerUnknown = false;   // key stands for this computer's callers whose owner was not found
        TString<wchar_t> peer;       // the address as log lines show it
    };
    Caller Identify(Call call);

    // The account of a logon (type 2 password, 3 Negotiate ticket). Throws
    // Net::XMLRPC::Exception for every failure (0 no account or a type that
    // is neither, 8344 not an administrator, the logon's Windows error, 5 for
    // a password sent in the clear from another computer, 1237 while the
    // caller may not try a password or the server's checks are all taken).
    // Every fault but a Negotiate round's -1 is logged with the peer's
    // address (LogFailedLogon's line, within the caller's share of lines).
    Ref<Kestrevane::UserAccount> LogOn(Call call, int type, const TString<wchar_t>& user,
                                       const TString<wchar_t>& password);
    // The account of a successful password logon; empty when not found.
    // The password is checked only while the caller has an allowance
    // (GetLimiter); a failed check uses one up.
    Ref<Kestrevane::UserAccount> LogonWindows(Call call, const TString<wchar_t>& user,
                                              const TString<wchar_t>& password);
    // One step of a Negotiate logon (the ticket is the client's token as
    // Base64): fault -1 with the server's token while the exchange goes on;
    // the account once it is complete; empty when no exchange can start
    // (no user text or ticket, or no web session).
    Ref<Kestrevane::UserAccount> LogonNegotiate(Call call, const TString<wchar_t>& user,
                                                const TString<wchar_t>& ticket);
    // The line of a logon attempt ("Logon Type=2, User='...'"), within the
    // caller's share of lines.
    void LogAttempt(Call call, int type, const TString<wchar_t>& user);
    // Writes the log line of a failed logon (any fault but a Negotiate
    // exchange's intermediate -1) at once, whatever was written before: its
    // type, user text (cut at 256 characters, control characters escaped),
    // the peer's address and the fault's code and first line.
    static void LogFailedLogon(Call call, int type, const TString<wchar_t>& user,
                               Ref<Net::XMLRPC::Exception> fault);
    // The account of a logon token: fault 8344 when it is no administrator's;
    // empty when its account is not found.
    static Ref<Kestrevane::UserAccount> LookupTokenAccount(HANDLE token);
    // Whether a logon's fault code says the password check refused the
    // credentials (a wrong user or password, or an account that may not log
    // on now), as opposed to a logon that checked nothing or an account that
    // is no administrator's.
    static bool RefusedCredentials(int32_t faultCode);
    // True when a password may come over the call's connection: TLS, or a
    // peer on this computer. An internal call (no connection, no HTTP
    // request) is trusted.
    static bool IsPrivateChannel(Call call);
    // A user's text as a log line shows it (see the head of this file).
    static TString<wchar_t> ForLog(const TString<wchar_t>& text);

    // Failed password logons, limited per caller.
    LogonLimiter& GetLimiter() { return m_limiter; }
    // The proxies whose forwarded clients are believed: IPv4 addresses
    // separated by blanks or commas (others are left out); one on this
    // computer only on connections that account owns (a local user's name
    // or uid; none: no proxy on this computer is believed). A proxy on this
    // computer without a known account is logged, ignoring it.
    void SetTrustedProxies(const TString<wchar_t>& addresses, const TString<wchar_t>& account = TString<wchar_t>());
    // Sums up the log lines left out, where that is due (once a second
    // from the update thread).
    void FlushLog();

private:
    // The places of the password checks under way (see the head of this
    // file).
    class CheckPlaces {
    public:
        // Waits for a place (see the head of this file) up to kCheckWaitMs;
        // false when none came in time, too many of no worse standing wait
        // already, or a better newcomer took its waiting place. Without
        // mayWait it takes only a place that is free now.
        bool Take(LogonLimiter::Standing standing, bool mayWait);
        // Hands the place to the waiter first in line for it, or frees it.
        void Give();

    private:
        struct Waiter {
            LogonLimiter::Standing standing = LogonLimiter::Standing::Other;
            bool given = false;    // the place is its (under m_lock)
            bool refused = false;  // a better newcomer took its waiting place (under m_lock)
            std::condition_variable ready;
        };
        // How many places a caller of that standing may have in use.
        static uint32_t PlacesFor(LogonLimiter::Standing standing);
        PlainMutex m_lock;
        uint32_t m_inUse GUARDED_BY(m_lock) = 0;
        std::vector<Waiter*> m_waiting GUARDED_BY(m_lock);  // in order of arrival
    };
    // The log lines of logons, each caller's within its share.
    class Lines {
    public:
        static constexpr size_t kMostCallers = 4096;
        // Writes the line, or counts it as left out once the caller wrote
        // its share this minute (a caller that is not known always writes).
        void Write(const Caller& caller, const TString<wchar_t>& line);
        void Flush();

    private:
        using Time = std::chrono::steady_clock::time_point;
        struct Share {
            Time since;          // the minute's start
            Time summed;         // the last summary
            uint32_t written = 0;
            uint32_t left = 0;   // not written since the last summary
            TString<wchar_t> peer;
        };
        // Writes the summary of what the caller left out, when any (or,
        // past the total, adds it to what all callers left out).
        void Sum(LogonLimiter::Key key, Share& share, Time now) REQUIRES(m_lock);
        // Whether the total lets one more line be written now (it is then
        // counted).
        bool TakeLine(Time now) REQUIRES(m_lock);
        // Writes the summary of what all callers left out past the total,
        // when it is due.
        void SumAll(Time now) REQUIRES(m_lock);
        PlainMutex m_lock;
        std::unordered_map<LogonLimiter::Key, Share> m_shares GUARDED_BY(m_lock);
        Time m_allSince GUARDED_BY(m_lock);
        Time m_allSummed GUARDED_BY(m_lock);
        uint32_t m_allWritten GUARDED_BY(m_lock) = 0;
        uint64_t m_allLeft GUARDED_BY(m_lock) = 0;
        std::unordered_set<LogonLimiter::Key> m_allLeftBy GUARDED_BY(m_lock);
    };

    Ref<Kestrevane::UserAccount> LogonWindows(Call call, const Caller& caller, const TString<wchar_t>& user,
                                              const TString<wchar_t>& password);
    Ref<Kestrevane::UserAccount> LogonNegotiate(Call call, const Caller& caller, const TString<wchar_t>& user,
                                                const TString<wchar_t>& ticket);
    // Whether the call's connection comes from a proxy whose forwarded
    // clients are believed: its address is named, and on this computer
    // the connection is owned by the proxy's account (owner: the owner
    // found, null when none was).
    bool IsTrustedProxy(uint32_t address, bool local, const uint32_t* owner);
    // Whether the peer has ended the call's connection (closed it, or
    // shut its side down): nobody waits for the answer.
    static bool ConnectionEnded(Call call);
    // Whether the call may hold its thread waiting for a place
    // (Net::Socket::MayHoldThread; a call without a socket may).
    static bool MayHoldThread(Call call);

    LogonLimiter m_limiter;
    CheckPlaces m_places;
    Lines m_lines;
    PlainMutex m_trustedLock;
    std::vector<uint32_t> m_trusted GUARDED_BY(m_trustedLock);
    bool m_proxyAccountKnown GUARDED_BY(m_trustedLock) = false;
    uint32_t m_proxyAccount GUARDED_BY(m_trustedLock) = 0;
};
