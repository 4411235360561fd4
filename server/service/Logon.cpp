// Logon and logoff of the central server: a user name and password checked
// through PAM (LogonUserW), the administrator check and the account of the
// logged-on user. Sessions themselves are in Sessions.cpp.
#include <chrono>

#include "Framework/Debug.h"
#include "Framework/Exception.h"
#include "Framework/System/Win32/ComputerName.h"
#include "Framework/System/Win32/SecurityId.h"
#include "platform/security.h"
#include "server/service/Accounts.h"
#include "server/service/AgentService.h"
#include "server/service/Credentials.h"
#include "server/service/KerberosAuthServer.h"

namespace {

constexpr int32_t kNotAdministrator = 8344;
// A logon waits this long for the one before it (PAM takes its time on a
// wrong password) before it gives up.
constexpr auto kLogonWait = std::chrono::seconds(30);

[[noreturn]] void Fault(int32_t code, const TString<wchar_t>& text) {
    throw Ref<Net::XMLRPC::Exception>(new Net::XMLRPC::Exception(code, text));
}

[[noreturn]] void SystemFault(DWORD code) { Fault(static_cast<int32_t>(code), TString<wchar_t>(code, 0)); }

}  // namespace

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

    Ref<Kestrevane::UserAccount> account;
    try {
        if (type == Kestrevane::LogonUserPassword) account = LogonWindows(call, user, password);
        if (type == Kestrevane::LogonNegotiate) account = LogonNegotiate(call, user, password);
        if (!account)
            Fault(0, L"Unable to find the account on the domain or machine.\n"
                     L"If a local machine, try using .\\<user> for the username instead.");
    } catch (Ref<Net::XMLRPC::Exception>&) {
        throw;
    } catch (Ref<Exception>& error) {
        Fault(error->GetCode(), error->GetMessage());
    }
    Ref<ActiveUserAccount> made = CreateSession(account, call, reply, store);
    if (session) *session = made;
    return account;
}

Ref<Kestrevane::UserAccount> AgentService::LogonWindows(Call call, const TString<wchar_t>& user,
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

    HANDLE token = nullptr;
    BOOL ok;
    {
        std::unique_lock<std::timed_mutex> lock(m_logonLock, kLogonWait);
        if (!lock.owns_lock()) SystemFault(ERROR_TIMEOUT);
        ok = LogonUserW(name.GetString(), domain.GetString(), password.IsEmpty() ? nullptr : password.GetString(),
                        LOGON32_LOGON_NETWORK, LOGON32_PROVIDER_DEFAULT, &token);
    }
    if (!ok) SystemFault(GetLastError());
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

Ref<Kestrevane::UserAccount> AgentService::LookupTokenAccount(HANDLE token) {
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

Ref<Kestrevane::UserAccount> AgentService::LogonNegotiate(Call call, const TString<wchar_t>& user,
                                                          const TString<wchar_t>& ticket) {
    static const char* const kObjectName = "KerberosAuthServer";
    Ref<Net::HTTP::Request> http = call ? call->GetHttpRequest() : Ref<Net::HTTP::Request>();
    if (!http) return Ref<Kestrevane::UserAccount>();
    Ref<KerberosAuthServer> server = Ref<KerberosAuthServer>::CastFrom(Ref<Object>(http->GetSessionObject(kObjectName)));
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
