// UserLogon: the logon checks of the central server. A user name and
// password are checked through PAM (LogonUserW) only over a private channel
// and only while the caller's address has an allowance left (LogonLimiter);
// a Negotiate (Kerberos) exchange runs over the web session of the caller's
// connection. Either way the account must be an administrator's. Making the
// session of a successful logon is not done here (the service's sessions).
//
// Threads: any number of connection threads log on at once; nothing is held
// across PAM, whose delay after a failure holds only the failed caller's
// thread. The limiter has its own lock.
#pragma once

#include "Framework/String.h"
#include "server/service/IXmlRpcPrototypes.h"
#include "server/service/LogonLimiter.h"

class UserLogon {
public:
    using Call = IXmlRpcPrototypes::Call;

    // The account of a logon (type 2 password, 3 Negotiate ticket). Throws
    // Net::XMLRPC::Exception for every failure (0 no account or a type that
    // is neither, 8344 not an administrator, the logon's Windows error, 5 for
    // a password sent in the clear from another computer, 1237 while the
    // caller's address may not try a password). Every fault but a Negotiate
    // round's -1 is logged with the peer's address (LogFailedLogon).
    Ref<Kestrevane::UserAccount> LogOn(Call call, int type, const TString<wchar_t>& user,
                                       const TString<wchar_t>& password);
    // The account of a successful password logon; empty when not found.
    // The password is checked only while the peer's address has an
    // allowance (GetLimiter); a failed check uses one up.
    Ref<Kestrevane::UserAccount> LogonWindows(Call call, const TString<wchar_t>& user,
                                              const TString<wchar_t>& password);
    // One step of a Negotiate logon (the ticket is the client's token as
    // Base64): fault -1 with the server's token while the exchange goes on;
    // the account once it is complete; empty when no exchange can start
    // (no user text or ticket, or no web session).
    Ref<Kestrevane::UserAccount> LogonNegotiate(Call call, const TString<wchar_t>& user,
                                                const TString<wchar_t>& ticket);
    // Writes the log line of a failed logon (any fault but a Negotiate
    // exchange's intermediate -1): its type, user text (control characters
    // as '?', cut at 256 characters), the peer's address and the fault's
    // code and first line.
    static void LogFailedLogon(Call call, int type, const TString<wchar_t>& user,
                               Ref<Net::XMLRPC::Exception> fault);
    // The account of a logon token: fault 8344 when it is no administrator's;
    // empty when its account is not found.
    static Ref<Kestrevane::UserAccount> LookupTokenAccount(HANDLE token);
    // True when a password may come over the call's connection: TLS, or a
    // peer on this computer. An internal call (no connection, no HTTP
    // request) is trusted.
    static bool IsPrivateChannel(Call call);

    // Failed password logons, limited per source address.
    LogonLimiter& GetLimiter() { return m_limiter; }

private:
    LogonLimiter m_limiter;
};
