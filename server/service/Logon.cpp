// Logon and logoff of the central server: a user name and password checked
// through PAM (LogonUserW), the administrator check and the account of the
// logged-on user (UserLogon, see UserLogon.h), and the remote methods that
// log on and off. Sessions themselves are in Sessions.cpp.
#include <algorithm>
#include <functional>
#include <string>
#include <thread>

#include "Framework/Debug.h"
#include "Framework/Exception.h"
#include "Framework/System/Win32/ComputerName.h"
#include "Framework/System/Win32/SecurityId.h"
#include "net/Socket.h"
#include "platform/netif.h"
#include "platform/security.h"
#include "platform/winsock.h"
#include "server/service/Accounts.h"
#include "server/service/AgentService.h"
#include "server/service/Credentials.h"
#include "server/service/KerberosAuthServer.h"
#include "server/service/UserLogon.h"

namespace {

constexpr int32_t kNotAdministrator = 8344;
// The longest user text a log line carries.
constexpr uint32_t kLoggedUserLength = 256;
// Callers' keys besides IPv4 addresses (LogonLimiter::Key): a local
// account's uid, a forwarded client's address of another kind (hashed), and
// the callers of this computer whose owner was not found (no uid is
// 0xFFFFFFFF).
constexpr LogonLimiter::Key kAccountKey = 1ull << 62;
constexpr LogonLimiter::Key kHashedKey = 2ull << 62;
constexpr LogonLimiter::Key kOwnerUnknownKey = kAccountKey | 0xFFFFFFFFull;
// What is left out of a caller's lines is summed up this often while it
// goes on, and a caller's share is a minute's.
constexpr auto kSumEvery = std::chrono::seconds(5);
constexpr auto kShareTime = std::chrono::minutes(1);

[[noreturn]] void Fault(int32_t code, const TString<wchar_t>& text) {
    throw Ref<Net::XMLRPC::Exception>(new Net::XMLRPC::Exception(code, text));
}

[[noreturn]] void SystemFault(DWORD code) { Fault(static_cast<int32_t>(code), TString<wchar_t>(code, 0)); }

// The fault of a logon whose caller closed its connection before the
// password was checked (nobody reads it; the log does).
[[noreturn]] void ConnectionGone() {
    Fault(ERROR_NETNAME_DELETED, TString<wchar_t>(ERROR_NETNAME_DELETED, 0) +
                                     L"\nThe connection ended before the password was checked.");
}

// The peer of the call's connection: its IPv4 address (network order) and
// its text. False for a call made inside the server (no connection).
bool Peer(UserLogon::Call call, uint32_t* address, TString<wchar_t>* text) {
    Ref<RemoteIO> connection = call ? call->GetRemoteIO() : Ref<RemoteIO>();
    Ref<Net::Address> peer =
        connection ? Ref<Net::Address>::CastFrom(connection->GetRemoteAddress()) : Ref<Net::Address>();
    if (!peer) {
        if (text) *text = connection ? L"unknown" : L"this server";
        return false;
    }
    if (address) *address = peer->GetRecord()->sin_addr.s_addr;
    if (text) *text = peer->ToString();
    return true;
}

// The first line of a fault's text.
TString<wchar_t> FirstLine(const TString<wchar_t>& text) {
    const wchar_t* begin = text.GetString() ? text.GetString() : L"";
    const wchar_t* end = begin;
    while (*end && *end != L'\n' && *end != L'\r') ++end;
    return UserLogon::ForLog(TString<wchar_t>(std::wstring(begin, end).c_str()));
}

// The failed logon's line; empty for a Negotiate exchange going on (no
// failure) and for no fault at all.
TString<wchar_t> FailedLine(const TString<wchar_t>& peer, int type, const TString<wchar_t>& user,
                            Ref<Net::XMLRPC::Exception> fault) {
    if (!fault || fault->GetFaultCode() == -1) return TString<wchar_t>();
    return TString<wchar_t>::Formatted(L"Logon failed: Type=%d, User='%ls', Peer=%ls, Fault=%d (%ls)", type,
                                       UserLogon::ForLog(user).GetString(), peer.GetString(),
                                       static_cast<int>(fault->GetFaultCode()),
                                       FirstLine(fault->GetFaultString()).GetString());
}

// The client a trusted proxy names last in its X-Forwarded-For lines (the
// one it appended itself); empty when there is none that is an address.
// The local account that owns the other end of the call's connection (one
// from this computer); false when it cannot be found (the other end has
// already been closed, or the connection is no socket).
bool ConnectionOwner(UserLogon::Call call, uint32_t* owner) {
    Ref<RemoteIO> connection = call ? call->GetRemoteIO() : Ref<RemoteIO>();
    Ref<Net::Socket> socket = Ref<Net::Socket>::CastFrom(connection);
    platform::PeerSocket peer;
    if (!socket || !platform::FindPeerSocket(static_cast<int>(socket->GetHandle()), &peer)) return false;
    *owner = peer.uid;
    return true;
}

// The uid of a local account named by its name or its number.
bool AccountUid(const TString<wchar_t>& name, uid_t* uid) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof sid;
    wchar_t domain[256];
    DWORD domainSize = 256;
    SID_NAME_USE use;
    if (LookupAccountNameW(nullptr, name.GetString(), sid, &sidSize, domain, &domainSize, &use) &&
        platform::UidFromSid(sid, uid))
        return true;
    const wchar_t* text = name.GetString();
    if (!text || !*text) return false;
    wchar_t* end = nullptr;
    unsigned long number = wcstoul(text, &end, 10);
    if (*end || number >= 0xFFFFFFFFul) return false;
    *uid = static_cast<uid_t>(number);
    return true;
}

std::string ForwardedClient(UserLogon::Call call) {
    Ref<Net::HTTP::Request> http = call ? call->GetHttpRequest() : Ref<Net::HTTP::Request>();
    Ref<Net::HTTP::Header> header = http ? http->GetHeader() : Ref<Net::HTTP::Header>();
    if (!header) return std::string();
    TStrings<char> lines = header->GetValues("X-Forwarded-For");
    if (lines.GetCount() == 0) return std::string();
    TStrings<char> entries = lines[lines.GetCount() - 1].Split(',');
    if (entries.GetCount() == 0) return std::string();
    std::string client = entries[entries.GetCount() - 1].Trim().GetString();
    unsigned char bytes[16];
    if (inet_pton(AF_INET, client.c_str(), bytes) != 1 && inet_pton(AF_INET6, client.c_str(), bytes) != 1)
        return std::string();
    return client;
}

}  // namespace

TString<wchar_t> UserLogon::ForLog(const TString<wchar_t>& text) {
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    std::wstring shown;
    uint32_t length = std::min(text.GetLength(), kLoggedUserLength);
    for (uint32_t i = 0; i < length; ++i) {
        wchar_t c = text.GetString()[i];
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
            shown += L"\\x";
            shown += kHex[(c >> 4) & 15];
            shown += kHex[c & 15];
        } else if (c == 0x2028 || c == 0x2029) {
            // Line and paragraph separators end a line for some readers.
            shown += L"\\u";
            for (int shift = 12; shift >= 0; shift -= 4) shown += kHex[(c >> shift) & 15];
        } else {
            shown += c;
        }
    }
    if (text.GetLength() > kLoggedUserLength) shown += L"...";
    return TString<wchar_t>(shown.c_str());
}

// --- who a logon counts for -----------------------------------------------------------

void UserLogon::SetTrustedProxies(const TString<wchar_t>& addresses, const TString<wchar_t>& account) {
    std::vector<uint32_t> trusted;
    std::string text = addresses.ToUtf8().GetString();
    for (char& c : text)
        if (c == ',' || c == ';' || c == '\t') c = ' ';
    size_t at = 0;
    bool local = false;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        std::string one = text.substr(at, end - at);
        in_addr parsed{};
        if (!one.empty() && inet_pton(AF_INET, one.c_str(), &parsed) == 1) {
            trusted.push_back(parsed.s_addr);
            local = local || platform::IsLocalMachineAddress(parsed.s_addr);
        }
        at = end + 1;
    }
    uid_t uid = 0;
    bool known = !account.Trim().IsEmpty() && AccountUid(account.Trim(), &uid);
    if (local && !known)
        Debug::Print(L"TrustedProxy names an address of this computer, whose forwarded clients are believed only on "
                     L"connections of the account TrustedProxyAccount names; '%ls' is none, ignoring them",
                     UserLogon::ForLog(account).GetString());
    PlainLock lock(m_trustedLock);
    m_trusted = trusted;
    m_proxyAccountKnown = known;
    m_proxyAccount = static_cast<uint32_t>(uid);
}

bool UserLogon::IsTrustedProxy(uint32_t address, bool local, const uint32_t* owner) {
    PlainLock lock(m_trustedLock);
    if (std::find(m_trusted.begin(), m_trusted.end(), address) == m_trusted.end()) return false;
    return !local || (m_proxyAccountKnown && owner && *owner == m_proxyAccount);
}

UserLogon::Caller UserLogon::Identify(Call call) {
    Caller caller;
    uint32_t address = 0;
    caller.known = Peer(call, &address, &caller.peer);
    if (!caller.known) return caller;
    caller.key = address;
    // From this computer: the local account that owns the other end.
    bool local = platform::IsLocalMachineAddress(address);
    uint32_t owner = 0;
    bool ownerFound = local && ConnectionOwner(call, &owner);
    if (IsTrustedProxy(address, local, ownerFound ? &owner : nullptr)) {
        std::string client = ForwardedClient(call);
        if (!client.empty()) {
            in_addr v4{};
            if (inet_pton(AF_INET, client.c_str(), &v4) == 1)
                caller.key = v4.s_addr;
            else
                caller.key = kHashedKey | (std::hash<std::string>()(client) & (kAccountKey - 1));
            caller.peer += TString<wchar_t>(L" for ") + TString<char>(client.c_str()).ToWide();
        }
        return caller;
    }
    if (ownerFound) {
        caller.key = kAccountKey | owner;
        caller.account = true;
    } else if (local) {
        // Every fresh loopback address would be a caller never seen.
        caller.key = kOwnerUnknownKey;
        caller.ownerUnknown = true;
    }
    return caller;
}

bool UserLogon::MayHoldThread(Call call) {
    Ref<RemoteIO> connection = call ? call->GetRemoteIO() : Ref<RemoteIO>();
    Ref<Net::Socket> socket = Ref<Net::Socket>::CastFrom(connection);
    return !socket || socket->MayHoldThread();
}

bool UserLogon::ConnectionEnded(Call call) {
    Ref<RemoteIO> connection = call ? call->GetRemoteIO() : Ref<RemoteIO>();
    Ref<Net::Socket> socket = Ref<Net::Socket>::CastFrom(connection);
    return socket && socket->HasPeerEnded();
}

// --- the places of the checks -----------------------------------------------------------

uint32_t UserLogon::CheckPlaces::PlacesFor(LogonLimiter::Standing standing) {
    // One place for anyone, one more for a clean caller, one more for a
    // caller that logged on as an administrator lately.
    static_assert(kChecksAtOnce == 3, "a place for each standing");
    return 1 + static_cast<uint32_t>(standing);
}

bool UserLogon::CheckPlaces::Take(LogonLimiter::Standing standing, bool mayWait) {
    PlainUniqueLock lock(m_lock);
    // No waiter may have a free place (Give hands it over), so one free for
    // this caller is nobody's turn.
    if (m_inUse < PlacesFor(standing)) {
        ++m_inUse;
        return true;
    }
    if (!mayWait) return false;
    if (m_waiting.size() >= kMostWaiting) {
        // The worst standing makes room for a better one: its waiter that
        // came last (the one it would serve last) is refused.
        auto worst = m_waiting.begin();
        for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it)
            if ((*it)->standing <= (*worst)->standing) worst = it;
        if ((*worst)->standing >= standing) return false;
        (*worst)->refused = true;
        (*worst)->ready.notify_one();
        m_waiting.erase(worst);
    }
    Waiter me;
    me.standing = standing;
    m_waiting.push_back(&me);
    me.ready.wait_for(lock.Native(), std::chrono::milliseconds(kCheckWaitMs),
                      [&]() REQUIRES(m_lock) { return me.given || me.refused; });
    if (!me.given && !me.refused) m_waiting.erase(std::find(m_waiting.begin(), m_waiting.end(), &me));
    return me.given;
}

void UserLogon::CheckPlaces::Give() {
    PlainLock lock(m_lock);
    // The best standing first, the first to come within it; a waiter takes
    // only a place its standing may have.
    auto next = m_waiting.end();
    for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it)
        if (m_inUse - 1 < PlacesFor((*it)->standing) && (next == m_waiting.end() || (*it)->standing > (*next)->standing))
            next = it;
    if (next == m_waiting.end()) {
        --m_inUse;
        return;
    }
    Waiter* waiter = *next;
    m_waiting.erase(next);
    waiter->given = true;
    // Under the lock: the waiter may leave (and its condition with it) as
    // soon as the lock is free.
    waiter->ready.notify_one();
}

// --- the log lines ----------------------------------------------------------------------------

bool UserLogon::Lines::TakeLine(Time now) {
    if (now - m_allSince >= kShareTime) {
        m_allSince = now;
        m_allWritten = 0;
    }
    if (m_allWritten >= kAllLinesPerMinute) return false;
    ++m_allWritten;
    return true;
}

void UserLogon::Lines::SumAll(Time now) {
    if (m_allLeft == 0 || now - m_allSummed < kSumEvery) return;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - m_allSummed).count();
    Debug::Print(L"Not logged one by one: %llu more logon messages from %u callers in the last %u s",
                 static_cast<unsigned long long>(m_allLeft), static_cast<unsigned>(m_allLeftBy.size()),
                 static_cast<unsigned>(seconds > 0 ? seconds : 1));
    m_allLeft = 0;
    m_allLeftBy.clear();
    m_allSummed = now;
}

void UserLogon::Lines::Sum(LogonLimiter::Key key, Share& share, Time now) {
    if (share.left == 0) return;
    if (TakeLine(now)) {
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - share.summed).count();
        Debug::Print(L"Not logged one by one: %u more logon messages from Peer=%ls in the last %u s",
                     static_cast<unsigned>(share.left), share.peer.GetString(),
                     static_cast<unsigned>(seconds > 0 ? seconds : 1));
    } else {
        m_allLeft += share.left;
        if (m_allLeftBy.size() < kMostCallers) m_allLeftBy.insert(key);
    }
    share.left = 0;
    share.summed = now;
}

void UserLogon::Lines::Write(const Caller& caller, const TString<wchar_t>& line) {
    if (line.IsEmpty()) return;
    if (!caller.known) {
        Debug::Print(L"%ls", line.GetString());
        return;
    }
    Time now = std::chrono::steady_clock::now();
    PlainLock lock(m_lock);
    auto it = m_shares.find(caller.key);
    if (it == m_shares.end()) {
        if (m_shares.size() >= kMostCallers) {
            // Room for the newcomer: the caller whose minute began first
            // goes, its summary written.
            auto oldest = std::min_element(m_shares.begin(), m_shares.end(), [](const auto& a, const auto& b) {
                return a.second.since < b.second.since;
            });
            Sum(oldest->first, oldest->second, now);
            m_shares.erase(oldest);
        }
        Share share;
        share.since = share.summed = now;
        share.peer = caller.peer;
        it = m_shares.emplace(caller.key, share).first;
    }
    Share& share = it->second;
    if (now - share.since >= kShareTime) {
        Sum(caller.key, share, now);
        share.since = now;
        share.written = 0;
    }
    if (share.written < kLinesPerMinute) {
        ++share.written;
        if (TakeLine(now)) {
            Debug::Print(L"%ls", line.GetString());
        } else {
            ++m_allLeft;
            if (m_allLeftBy.size() < kMostCallers) m_allLeftBy.insert(caller.key);
            SumAll(now);
        }
        return;
    }
    ++share.left;
    if (now - share.summed >= kSumEvery) Sum(caller.key, share, now);
    SumAll(now);
}

void UserLogon::Lines::Flush() {
    Time now = std::chrono::steady_clock::now();
    PlainLock lock(m_lock);
    for (auto it = m_shares.begin(); it != m_shares.end();) {
        Share& share = it->second;
        if (now - share.summed >= kSumEvery) Sum(it->first, share, now);
        // A caller whose minute is over and who left nothing out is
        // forgotten.
        if (now - share.since >= kShareTime && share.left == 0)
            it = m_shares.erase(it);
        else
            ++it;
    }
    SumAll(now);
}

void UserLogon::FlushLog() { m_lines.Flush(); }

void UserLogon::LogAttempt(Call call, int type, const TString<wchar_t>& user) {
    m_lines.Write(Identify(call),
                  TString<wchar_t>::Formatted(L"Logon Type=%d, User='%ls'", type, ForLog(user).GetString()));
}

void UserLogon::LogFailedLogon(Call call, int type, const TString<wchar_t>& user,
                                  Ref<Net::XMLRPC::Exception> fault) {
    TString<wchar_t> peer;
    Peer(call, nullptr, &peer);
    TString<wchar_t> line = FailedLine(peer, type, user, fault);
    if (!line.IsEmpty()) Debug::Print(L"%ls", line.GetString());
}

Ref<Kestrevane::UserAccount> AgentService::Logon(Call call, Reply reply, Kestrevane::LogonTypes type,
                                                 TString<wchar_t> user, TString<wchar_t> password) {
    return LogonUser(call, reply, type, user, password, false);
}

void AgentService::Logoff(Call call, Reply reply) { EndSession(call, reply, false); }

Ref<Kestrevane::UserAccount> AgentService::LogonUser(Call call, Reply reply, int type, TString<wchar_t> user,
                                                     TString<wchar_t> password, bool keepCookie, bool store,
                                                     Ref<ActiveUserAccount>* session) {
    // The password shares its buffer with the decoded call; both are wiped.
    Credentials::WipeOnExit<wchar_t> wipe(password);
    m_logon.LogAttempt(call, type, user);
    EndSession(call, reply, keepCookie);

    Ref<Kestrevane::UserAccount> account = m_logon.LogOn(call, type, user, password);
    Ref<ActiveUserAccount> made = CreateSession(account, call, reply, store);
    Vouch(call);
    if (session) *session = made;
    return account;
}

Ref<Kestrevane::UserAccount> UserLogon::LogOn(Call call, int type, const TString<wchar_t>& user,
                                              const TString<wchar_t>& password) {
    Caller caller = Identify(call);
    Ref<Kestrevane::UserAccount> account;
    try {
        if (type == Kestrevane::LogonUserPassword) account = LogonWindows(call, caller, user, password);
        if (type == Kestrevane::LogonNegotiate) account = LogonNegotiate(call, caller, user, password);
        if (!account)
            Fault(0, L"Unable to find the account on the domain or machine.\n"
                     L"If a local machine, try using .\\<user> for the username instead.");
        // Only an administrator's logon is remembered (a right password of
        // any other account ends in fault 8344 before this).
        if (caller.known && !caller.ownerUnknown) m_limiter.AdministratorLoggedOn(caller.key);
    } catch (Ref<Net::XMLRPC::Exception>& fault) {
        m_lines.Write(caller, FailedLine(caller.peer, type, user, fault));
        throw;
    } catch (Ref<Exception>& error) {
        Ref<Net::XMLRPC::Exception> fault = new Net::XMLRPC::Exception(error->GetCode(), error->GetMessage());
        m_lines.Write(caller, FailedLine(caller.peer, type, user, fault));
        throw fault;
    }
    return account;
}

bool UserLogon::RefusedCredentials(int32_t faultCode) {
    switch (faultCode) {
        case ERROR_LOGON_FAILURE:
        case ERROR_ACCOUNT_DISABLED:
        case ERROR_ACCOUNT_EXPIRED:
        case ERROR_PASSWORD_MUST_CHANGE:
        case ERROR_ACCOUNT_LOCKED_OUT:
            return true;
        default:
            return false;
    }
}

bool UserLogon::IsPrivateChannel(Call call) {
    Ref<RemoteIO> connection = call ? call->GetRemoteIO() : Ref<RemoteIO>();
    if (!connection) return !call || !call->GetHttpRequest();
    if (connection->IsKindOf("SecureSocket")) return true;
    Ref<Net::Address> address = Ref<Net::Address>::CastFrom(connection->GetRemoteAddress());
    return address && platform::IsLocalMachineAddress(address->GetRecord()->sin_addr.s_addr);
}

Ref<Kestrevane::UserAccount> UserLogon::LogonWindows(Call call, const TString<wchar_t>& user,
                                                     const TString<wchar_t>& password) {
    return LogonWindows(call, Identify(call), user, password);
}

Ref<Kestrevane::UserAccount> UserLogon::LogonWindows(Call call, const Caller& caller, const TString<wchar_t>& user,
                                                     const TString<wchar_t>& password) {
    // A password crosses the network only inside TLS.
    if (!IsPrivateChannel(call))
        Fault(ERROR_ACCESS_DENIED, L"Access is denied.\nPasswords are accepted only over TLS or from this computer.");

    TString<wchar_t> name = user, domain = L".";
    TStrings<wchar_t> parts = user.Split(L'\\');
    if (parts.GetCount() == 2) {
        name = parts[1];
        domain = parts[0].CompareNoCase(GetLocalComputerName().GetString()) == 0 ? TString<wchar_t>(L".") : parts[0];
    } else {
        TStrings<wchar_t> at = user.Split(L'@');
        if (at.GetCount() == 2) {
            name = at[0];
            domain = at[1];
        }
    }

    // Failed checks are limited per caller (LogonLimiter.h); a caller that
    // has used up its allowance is refused before PAM is asked. Checks run
    // side by side, a few at a time: nothing is held across PAM but the
    // check's place, and PAM's delay after a failure holds only the failed
    // caller's thread and place.
    // A caller that has already gone is not checked (it would take a place
    // for nobody).
    if (ConnectionEnded(call)) ConnectionGone();
    uint32_t retryAfter = 0;
    LogonLimiter::Standing standing = LogonLimiter::Standing::Clean;
    if (caller.known && !m_limiter.Begin(caller.key, &retryAfter, &standing))
        Fault(ERROR_RETRY, TString<wchar_t>(ERROR_RETRY, 0) +
                               TString<wchar_t>::Formatted(L"\nToo many failed logons from this %ls: "
                                                           L"try again in %u seconds.",
                                                           caller.account ? L"account"
                                                           : caller.ownerUnknown ? L"computer"
                                                                                 : L"address",
                                                           static_cast<unsigned>(retryAfter)));
    // One place is kept for a clean caller: its allowance whole, and none
    // of its checks failed within the last minute (a flood of callers that
    // each try now and then never is); one more for a caller that logged on
    // as an administrator lately, which goes first (callers never seen are
    // clean as well).
    bool mayWait = standing == LogonLimiter::Standing::SucceededLately || MayHoldThread(call);
    if (!m_places.Take(standing, mayWait)) {
        // The share stays taken, as a failed check's would, and the caller
        // is not clean for a while: callers that find the server busy again
        // and again are not, however long each refusal kept them waiting.
        if (caller.known) m_limiter.Refused(caller.key);
        Fault(ERROR_RETRY, TString<wchar_t>(ERROR_RETRY, 0) +
                               L"\nThe server is checking many passwords at once: try again in a few seconds.");
    }
    if (ConnectionEnded(call)) {
        // Gone while it waited: the place goes on, the share stays taken.
        m_places.Give();
        ConnectionGone();
    }
    HANDLE token = nullptr;
    uint64_t waitUs = 0;
    BOOL ok = platform::LogonUserLeavingWait(name.GetString(), domain.GetString(),
                                             password.IsEmpty() ? nullptr : password.GetString(), &token, &waitUs);
    DWORD error = ok ? 0 : GetLastError();
    // The place is for the check itself: a refused caller waits PAM's delay
    // (and an unknown user's evening-out) after it has let go of it.
    m_places.Give();
    if (waitUs) std::this_thread::sleep_for(std::chrono::microseconds(waitUs));
    if (caller.known) m_limiter.End(caller.key, !ok);
    if (!ok) SystemFault(error);
    Ref<Kestrevane::UserAccount> account;
    try {
        account = LookupTokenAccount(token);
    } catch (...) {
        CloseHandle(token);
        throw;
    }
    CloseHandle(token);
    return account;
}

Ref<Kestrevane::UserAccount> UserLogon::LookupTokenAccount(HANDLE token) {
    PSID administrators = nullptr;
    BOOL member = FALSE;
    bool checked = ConvertStringSidToSidW(L"S-1-5-32-544", &administrators) &&
                   CheckTokenMembership(token, administrators, &member);
    if (administrators) LocalFree(administrators);
    if (!checked || !member)
        Fault(kNotAdministrator,
              L"You are not an Administrator on this machine.\n\n"
              L"Please contact your local Administrators and get added to the Local Administration Group");

    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size ? size : 1);
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return Ref<Kestrevane::UserAccount>();
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    // A user of this computer is looked up directly by its uid.
    uid_t uid;
    if (platform::UidFromSid(sid, &uid)) return Accounts::FindByUid(uid);
    Ref<CSecurityId> id = new CSecurityId(sid);
    TString<wchar_t> domain = id->GetDomain() ? id->GetDomain() : L"";
    if (domain.CompareNoCase(GetLocalComputerName().GetString()) == 0) domain = TString<wchar_t>();
    if (domain.IsEmpty() || domain == L".") return Accounts::FindByName(id->GetAccountName() ? id->GetAccountName() : L"");
    return Ref<Kestrevane::UserAccount>();
}

Ref<Kestrevane::UserAccount> UserLogon::LogonNegotiate(Call call, const TString<wchar_t>& user,
                                                       const TString<wchar_t>& ticket) {
    return LogonNegotiate(call, Identify(call), user, ticket);
}

Ref<Kestrevane::UserAccount> UserLogon::LogonNegotiate(Call call, const Caller& caller, const TString<wchar_t>& user,
                                                       const TString<wchar_t>& ticket) {
    static const char* const kObjectName = "KerberosAuthServer";
    Ref<Net::HTTP::Request> http = call ? call->GetHttpRequest() : Ref<Net::HTTP::Request>();
    if (!http) return Ref<Kestrevane::UserAccount>();
    Ref<KerberosAuthServer> server = Ref<KerberosAuthServer>::CastFrom(http->GetSessionObject(kObjectName));
    if (!server) {
        if (ticket.IsEmpty() || user.IsEmpty()) return Ref<Kestrevane::UserAccount>();
        m_lines.Write(caller, L"Kerberos Logon Requested");
        server = new KerberosAuthServer();
        http->SetSessionObject(kObjectName, server.Get());
    }
    if (!ticket.IsEmpty()) {
        m_lines.Write(caller, TString<wchar_t>::Formatted(L"Kerberos Negotiation, User='%ls', Ticket length = '%d'",
                                                         ForLog(user).GetString(),
                                                         static_cast<int>(ticket.GetLength())));
        TString<char> reply;
        try {
            reply = server->AcceptTicket(ticket.ToUtf8());
        } catch (...) {
            // A failed exchange is over: the next one starts afresh.
            http->SetSessionObject(kObjectName, nullptr);
            throw;
        }
        if (!reply.IsEmpty()) {
            m_lines.Write(caller, TString<wchar_t>::Formatted(L"Kerberos Negotiation Returning, Ticket length = '%d'",
                                                             static_cast<int>(reply.GetLength())));
            Fault(-1, reply.ToWide());
        }
    }
    http->SetSessionObject(kObjectName, nullptr);
    m_lines.Write(caller, L"Kerberos Negotiation Complete, time to get the handle");
    HANDLE token = server->GetUserToken();
    m_lines.Write(caller, L"Got The Handle, time to look up the account on the machine or domain");
    Ref<Kestrevane::UserAccount> account;
    try {
        account = LookupTokenAccount(token);
    } catch (...) {
        CloseHandle(token);
        throw;
    }
    if (account) Debug::Print(L"Kerberos Logon Completed, '%ls' is authenticated.", account->Name.GetString());
    CloseHandle(token);
    return account;
}
