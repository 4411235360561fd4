// Logon and logoff of the central server: a user name and password checked
// through PAM (LogonUserW), the administrator check and the account of the
// logged-on user (UserLogon, see UserLogon.h), and the remote methods that
// log on and off. Sessions themselves are in Sessions.cpp.
#include <algorithm>
#include <string>

#include "Framework/Debug.h"
#include "Framework/Exception.h"
#include "Framework/System/Win32/ComputerName.h"
#include "Framework/System/Win32/SecurityId.h"
#include "platform/netif.h"
#include "platform/security.h"
#include "server/service/Accounts.h"
#include "server/service/AgentService.h"
#include "server/service/Credentials.h"
#include "server/service/KerberosAuthServer.h"
#include "server/service/UserLogon.h"

namespace {

constexpr int32_t kNotAdministrator = 8344;
// The longest user text a log line carries.
constexpr uint32_t kLoggedUserLength = 256;

[[noreturn]] void Fault(int32_t code, const TString<wchar_t>& text) {
    throw Ref<Net::XMLRPC::Exception>(new Net::XMLRPC::Exception(code, text));
}

[[noreturn]] void SystemFault(DWORD code) { Fault(static_cast<int32_t>(code), TString<wchar_t>(code, 0)); }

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

// A caller's text for one log line: control characters become '?' (no
// text ends a line or starts a forged one), and it is cut at
// kLoggedUserLength characters.
TString<wchar_t> ForLog(const TString<wchar_t>& text) {
    TString<wchar_t> shown;
    uint32_t length = std::min(text.GetLength(), kLoggedUserLength);
    for (uint32_t i = 0; i < length; ++i) {
        wchar_t c = text.GetString()[i];
        shown += (c < 0x20 || c == 0x7F) ? L'?' : c;
    }
    if (text.GetLength() > kLoggedUserLength) shown += L"...";
    return shown;
}

// The first line of a fault's text.
TString<wchar_t> FirstLine(const TString<wchar_t>& text) {
    const wchar_t* begin = text.GetString() ? text.GetString() : L"";
    const wchar_t* end = begin;
    while (*end && *end != L'\n' && *end != L'\r') ++end;
    return ForLog(TString<wchar_t>(std::wstring(begin, end).c_str()));
}

}  // namespace

void UserLogon::LogFailedLogon(Call call, int type, const TString<wchar_t>& user,
                                  Ref<Net::XMLRPC::Exception> fault) {
    // An intermediate round of a Negotiate exchange is no failure.
    if (!fault || fault->GetFaultCode() == -1) return;
    TString<wchar_t> peer;
    Peer(call, nullptr, &peer);
    Debug::Print(L"Logon failed: Type=%d, User='%ls', Peer=%ls, Fault=%d (%ls)", type, ForLog(user).GetString(),
                 peer.GetString(), static_cast<int>(fault->GetFaultCode()),
                 FirstLine(fault->GetFaultString()).GetString());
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
    Debug::Print(L"Logon Type=%d, User='%ls'", type, user.GetString());
    EndSession(call, reply, keepCookie);

    Ref<Kestrevane::UserAccount> account = m_logon.LogOn(call, type, user, password);
    Ref<ActiveUserAccount> made = CreateSession(account, call, reply, store);
    if (session) *session = made;
    return account;
}

Ref<Kestrevane::UserAccount> UserLogon::LogOn(Call call, int type, const TString<wchar_t>& user,
                                              const TString<wchar_t>& password) {
    Ref<Kestrevane::UserAccount> account;
    try {
        if (type == Kestrevane::LogonUserPassword) account = LogonWindows(call, user, password);
        if (type == Kestrevane::LogonNegotiate) account = LogonNegotiate(call, user, password);
        if (!account)
            Fault(0, L"Unable to find the account on the domain or machine.\n"
                     L"If a local machine, try using .\\<user> for the username instead.");
    } catch (Ref<Net::XMLRPC::Exception>& fault) {
        LogFailedLogon(call, type, user, fault);
        throw;
    } catch (Ref<Exception>& error) {
        Ref<Net::XMLRPC::Exception> fault = new Net::XMLRPC::Exception(error->GetCode(), error->GetMessage());
        LogFailedLogon(call, type, user, fault);
        throw fault;
    }
    return account;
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

    // Failed checks are limited per source address (LogonLimiter.h); an
    // address that has used up its allowance is refused before PAM is
    // asked. Checks run side by side: nothing is held across PAM, whose
    // delay after a failure holds only the failed caller's thread.
    uint32_t address = 0;
    bool limited = Peer(call, &address, nullptr);
    uint32_t retryAfter = 0;
    if (limited && !m_limiter.Begin(address, &retryAfter))
        Fault(ERROR_RETRY, TString<wchar_t>(ERROR_RETRY, 0) +
                               TString<wchar_t>::Formatted(L"\nToo many failed logons from this address: "
                                                           L"try again in %u seconds.",
                                                           static_cast<unsigned>(retryAfter)));
    HANDLE token = nullptr;
    BOOL ok = LogonUserW(name.GetString(), domain.GetString(), password.IsEmpty() ? nullptr : password.GetString(),
                         LOGON32_LOGON_NETWORK, LOGON32_PROVIDER_DEFAULT, &token);
    DWORD error = ok ? 0 : GetLastError();
    if (limited) m_limiter.End(address, !ok);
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
    static const char* const kObjectName = "KerberosAuthServer";
    Ref<Net::HTTP::Request> http = call ? call->GetHttpRequest() : Ref<Net::HTTP::Request>();
    if (!http) return Ref<Kestrevane::UserAccount>();
    Ref<KerberosAuthServer> server = Ref<KerberosAuthServer>::CastFrom(http->GetSessionObject(kObjectName));
    if (!server) {
        if (ticket.IsEmpty() || user.IsEmpty()) return Ref<Kestrevane::UserAccount>();
        Debug::Print(L"Kerberos Logon Requested");
        server = new KerberosAuthServer();
        http->SetSessionObject(kObjectName, server.Get());
    }
    if (!ticket.IsEmpty()) {
        Debug::Print(L"Kerberos Negotiation, User='%ls', Ticket length = '%d'", user.GetString(),
                     static_cast<int>(ticket.GetLength()));
        TString<char> reply;
        try {
            reply = server->AcceptTicket(ticket.ToUtf8());
        } catch (...) {
            // A failed exchange is over: the next one starts afresh.
            http->SetSessionObject(kObjectName, nullptr);
            throw;
        }
        if (!reply.IsEmpty()) {
            Debug::Print(L"Kerberos Negotiation Returning, Ticket length = '%d'", static_cast<int>(reply.GetLength()));
            Fault(-1, reply.ToWide());
        }
    }
    http->SetSessionObject(kObjectName, nullptr);
    Debug::Print(L"Kerberos Negotiation Complete, time to get the handle");
    HANDLE token = server->GetUserToken();
    Debug::Print(L"Got The Handle, time to look up the account on the machine or domain");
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
