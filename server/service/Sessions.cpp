// The central server's user sessions: the session check of every protected
// remote method, ending a session, storing one, and the idle expiry.
//
// Keys are always made by the server when a logon succeeds; a cookie value
// that a caller sends never becomes a key, so nobody can hand a victim a key
// known in advance, and two callers never end up in one session.
#include <algorithm>
#include <cstring>
#include <vector>

#include "Framework/Debug.h"
#include "Framework/MD5.h"
#include "net/http/HttpError.h"
#include "platform/rpc.h"
#include "server/service/AgentService.h"
#include "server/service/Credentials.h"
#include "server/service/SessionTable.h"

namespace {

constexpr const char* kAuthCookie = "SP_AUTH";
constexpr const char* kCookieComment = "Authentication Cookie for Sprocklet";

// The call's "SP_AUTH" cookie; empty when it sent none.
Ref<Net::HTTP::Cookie> AuthCookie(AgentService::Call call) {
    return call ? call->GetCookie(kAuthCookie) : Ref<Net::HTTP::Cookie>();
}

bool IsSecureConnection(AgentService::Call call) {
    Ref<RemoteIO> connection = call ? call->GetRemoteIO() : Ref<RemoteIO>();
    return connection && connection->IsKindOf("SecureSocket");
}

// The session cookie of a key: HttpOnly always, Secure on a TLS connection.
Ref<Net::HTTP::Cookie> SessionCookie(AgentService::Call call, const TString<wchar_t>& key) {
    Ref<Net::HTTP::Cookie> cookie = new Net::HTTP::Cookie(kAuthCookie, key.ToUtf8().GetString(), "/", 0, "",
                                                          kCookieComment, IsSecureConnection(call), 0);
    cookie->m_httpOnly = true;
    return cookie;
}

}  // namespace

ActiveUserAccount::ActiveUserAccount() : m_logonTime(CDateTime::NowGmt()), m_lastAccess(m_logonTime) {}

ActiveUserAccount::ActiveUserAccount(Ref<Kestrevane::UserAccount> account)
    : m_logonTime(CDateTime::NowGmt()), m_account(account), m_lastAccess(m_logonTime) {}

ActiveUserAccount::~ActiveUserAccount() {}

void ActiveUserAccount::Touch() {
    CDateTime now = CDateTime::NowGmt();
    PlainLock lock(m_accessLock);
    m_lastAccess = now;
}

CDateTime ActiveUserAccount::GetLastAccess() const {
    PlainLock lock(m_accessLock);
    return m_lastAccess;
}

void ActiveUserAccount::SetLastAccess(const CDateTime& when) {
    PlainLock lock(m_accessLock);
    m_lastAccess = when;
}

void AgentService::OnSessionCreated(Ref<ActiveUserAccount> session, bool kept) {
    // A session kept for the caller opens (and on first use makes) the user's
    // preferences; one for a single Basic call only reads a file that is
    // already there and leaves nothing behind.
    TString<wchar_t> id = session->GetUserId();
    if (!kept) {
        TString<wchar_t> folder = ActiveUserAccount::UserFolder(m_programFolder, id);
        Ref<FileSystem::File> file = new FileSystem::File((folder + L"Preferences.xml").GetString());
        if (folder.IsEmpty() || id.IsEmpty() || !file->Exists()) return;
    }
    session->OpenPreferences(m_programFolder, id);
}

void AgentService::Vouch(Call call) {
    Ref<RemoteIO> connection = call ? call->GetRemoteIO() : Ref<RemoteIO>();
    if (Ref<Net::Socket> socket = Ref<Net::Socket>::CastFrom(connection)) socket->SetVouched(true);
}

Ref<ActiveUserAccount> AgentService::Authenticate(Call call, bool required) {
    Ref<Net::HTTP::Cookie> cookie = AuthCookie(call);
    if (cookie && !cookie->GetValue().IsEmpty()) {
        // One locked lookup: a session that expires meanwhile is simply
        // absent, and a missing key leaves no entry behind. A session idle
        // for longer than the time-out has ended, whether or not the
        // periodic expiry has come round to it yet.
        Ref<ActiveUserAccount> session = GetSessions()->FindActive(cookie->GetValue().ToWide(), SessionTimeout());
        if (session) {
            Vouch(call);
            return session;
        }
    }

    Ref<Net::HTTP::Request> http = call ? call->GetHttpRequest() : Ref<Net::HTTP::Request>();
    Ref<Net::HTTP::Header> header = http ? http->GetHeader() : Ref<Net::HTTP::Header>();
    Ref<Net::HTTP::Authorization> basic;
    if (header && !header->GetAuthorization().IsEmpty()) basic = header->GetParsedAuthorization();
    if (basic) {
        // A name or password that is not UTF-8 is left empty, which no
        // logon takes: two passwords that differ in such bytes must never
        // read as the same one.
        TString<wchar_t> user, password;
        const TString<char>& name = basic->GetUserName();
        const TString<char>& secret = basic->GetPassword();
        if (!Utf8ToWide(name.GetString(), name.GetLength(), user) ||
            !Utf8ToWide(secret.GetString(), secret.GetLength(), password)) {
            user = TString<wchar_t>();
            password = TString<wchar_t>();
        }
        // The decoded password stays in the request no longer than needed.
        Credentials::Wipe(basic->m_password);
        // A caller with a cookie keeps the session this logon makes, under a
        // new key that its reply carries; one without gets a session for
        // this call only.
        bool keep = static_cast<bool>(cookie);
        Ref<Net::XMLRPC::Response> reply = new Net::XMLRPC::Response();
        Ref<ActiveUserAccount> session;
        try {
            LogonUser(call, reply, Kestrevane::LogonUserPassword, user, password, keep, keep, &session);
        } catch (Ref<Net::XMLRPC::Exception>& fault) {
            // Credentials the check refused are answered as none are: the
            // challenge, which asks for others. A fault that says something
            // else (not an administrator, not checked now) goes on as it is.
            if (fault && UserLogon::RefusedCredentials(fault->GetFaultCode()))
                throw Ref<Net::HTTP::HttpError>(new Net::HTTP::Authenticate(kRealm));
            throw;
        }
        if (keep) {
            Ref<Net::HTTP::Cookie> issued = reply->GetCookies()->Get(kAuthCookie);
            Ref<Net::HTTP::Cookies> replyCookies = call->GetReplyCookies();
            if (issued && replyCookies) replyCookies->Add(issued);
        }
        return session;
    }

    if (required) throw Ref<Net::HTTP::HttpError>(new Net::HTTP::Authenticate(kRealm));
    return Ref<ActiveUserAccount>();
}

void AgentService::Admit(Call call) {
    Ref<Net::HTTP::Request> http = call ? call->GetHttpRequest() : Ref<Net::HTTP::Request>();
    Ref<Net::HTTP::Header> header = http ? http->GetHeader() : Ref<Net::HTTP::Header>();
    if (header && !header->GetAuthorization().IsEmpty()) return;
    Authenticate(call, true);
}

void AgentService::EndSession(Call call, Reply reply, bool keepCookie) {
    Ref<Net::HTTP::Cookie> cookie = AuthCookie(call);
    // The session is removed without a logon first: Basic credentials sent
    // along would only make a session that nobody learns the key of.
    if (cookie && !cookie->GetValue().IsEmpty()) GetSessions()->Remove(cookie->GetValue().ToWide());
    if (reply && !keepCookie) {
        Ref<Net::HTTP::Cookie> emptied =
            new Net::HTTP::Cookie(kAuthCookie, "", "/", -1, "", kCookieComment, IsSecureConnection(call), 0);
        emptied->m_httpOnly = true;
        reply->GetCookies()->Add(emptied);
    }
}

Ref<ActiveUserAccount> AgentService::CreateSession(Ref<Kestrevane::UserAccount> account, Call call, Reply reply,
                                                   bool store) {
    Ref<ActiveUserAccount> session = new ActiveUserAccount(account);
    OnSessionCreated(session, store);
    if (!store) return session;
    TString<wchar_t> key = SessionTable::NewKey(account->Id);
    if (key.IsEmpty()) DaemonInstance::ThrowFault(ERROR_GEN_FAILURE);
    GetSessions()->Store(key, session);
    if (reply) reply->GetCookies()->Set(TString<char>(kAuthCookie), SessionCookie(call, key));
    return session;
}

uint64_t AgentService::SessionTimeout() {
    Ref<Kestrevane::Config> config = GetConfiguration();
    return config ? config->AccountTimeout : 21600;
}

void AgentService::ExpireSessions() { GetSessions()->ExpireIdle(SessionTimeout()); }

// --- the session table ---------------------------------------------------------------

TString<wchar_t> SessionTable::NewKey(const TString<wchar_t>& id) {
    UUID uuid;
    RPC_CSTR text = nullptr;
    TString<char> guid;
    if (UuidCreate(&uuid) == RPC_S_OK && UuidToStringA(&uuid, &text) == RPC_S_OK && text) {
        guid = reinterpret_cast<const char*>(text);
        RpcStringFreeA(&text);
    }
    // Without a random part the key could be guessed: none then.
    if (guid.IsEmpty()) return TString<wchar_t>();
    guid = guid.ToUpper();
    TString<wchar_t> seed = id + L"-" + guid.ToWide();
    // The digest of the UTF-16LE code units, without terminator.
    std::vector<unsigned char> units;
    units.reserve(seed.GetLength() * 2);
    for (uint32_t i = 0; i < seed.GetLength(); ++i) {
        uint32_t c = static_cast<uint32_t>(seed.GetString()[i]);
        auto put = [&](uint32_t unit) {
            units.push_back(static_cast<unsigned char>(unit & 0xFF));
            units.push_back(static_cast<unsigned char>((unit >> 8) & 0xFF));
        };
        if (c >= 0x10000) {
            c -= 0x10000;
            put(0xD800 + (c >> 10));
            put(0xDC00 + (c & 0x3FF));
        } else {
            put(c);
        }
    }
    return MD5::HexDigestWide(units.data(), units.size());
}

Ref<ActiveUserAccount> SessionTable::FindActive(const TString<wchar_t>& key, uint64_t timeout) {
    Ref<ActiveUserAccount> session;
    if (!key.IsEmpty() && Lookup(key, session) && session) {
        if (!HasExpired(session, CDateTime::NowGmt().GetValue(), timeout)) {
            session->Touch();
            return session;
        }
        // Removed unless it was touched or replaced meanwhile.
        MutexLock lock(GetLock());
        bool same = Find(key).Get() == session.Get();
        if (same && HasExpired(session, CDateTime::NowGmt().GetValue(), timeout)) {
            Ref<Kestrevane::UserAccount> account = session->GetAccount();
            Debug::Print(L"Session of '%ls' expired", account ? account->Name.GetString() : L"");
            Remove(key);
        }
    }
    return Ref<ActiveUserAccount>();
}

void SessionTable::Store(const TString<wchar_t>& key, Ref<ActiveUserAccount> session) {
    if (key.IsEmpty() || !session) return;
    MutexLock lock(GetLock());
    Remove(key);
    // Every logon of an administrator adds a session; the table stays
    // bounded by dropping those idle longest.
    while (GetCount() >= kMaxSessions) {
        TString<wchar_t> oldestKey;
        CDateTime oldest = CDateTime::MaxValue();
        for (const TString<wchar_t>& candidate : Keys()) {
            Ref<ActiveUserAccount> entry = Find(candidate);
            CDateTime last = entry ? entry->GetLastAccess() : CDateTime::MinValue();
            if (oldestKey.IsEmpty() || last < oldest) {
                oldest = last;
                oldestKey = candidate;
            }
        }
        if (oldestKey.IsEmpty()) break;
        Remove(oldestKey);
    }
    Set(key, session);
}

bool SessionTable::HasExpired(Ref<ActiveUserAccount> session, uint64_t now, uint64_t timeout) {
    uint64_t last = session ? session->GetLastAccess().GetValue() : now;
    return now > last && now - last > timeout;
}

void SessionTable::ExpireIdle(uint64_t timeout) {
    std::vector<TString<wchar_t>> keys = Keys();
    std::sort(keys.begin(), keys.end());
    uint64_t now = CDateTime::NowGmt().GetValue();
    for (const TString<wchar_t>& key : keys) {
        MutexLock lock(GetLock());
        Ref<ActiveUserAccount> session = Find(key);
        if (!session) continue;
        if (HasExpired(session, now, timeout)) {
            Debug::Print(L"Session of '%ls' expired", session->GetAccount() ? session->GetAccount()->Name.GetString()
                                                                            : L"");
            Remove(key);
        }
    }
}
