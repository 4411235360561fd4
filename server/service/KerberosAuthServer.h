// KerberosAuthServer: the server's side of one Negotiate (SPNEGO/Kerberos)
// logon exchange, kept in the web session of the client's connection
// between the "Logon" calls of type 3 that carry it.
//
// The acceptor's keys are always the keytab's (KRB5_KTNAME); the principal a
// client names is not used. Client tokens longer than kMaxToken bytes are
// refused, and so is an exchange that goes on for more than kMaxTurns steps.
// Calls on one object are serialised by its own lock.
#pragma once

#include "Framework/Mutex.h"
#include "Framework/Object.h"
#include "Framework/String.h"
#include "platform/sspi.h"

class KerberosAuthServer : public Object {
    KV_DECLARE_CLASS(KerberosAuthServer, Object)
public:
    static constexpr size_t kMaxToken = 8000;
    static constexpr int kMaxTurns = 8;

    KerberosAuthServer();
    ~KerberosAuthServer() override;

    // One step on the client's token (Base64, UTF-8); the server's reply
    // token as Base64, empty when there is none. Throws Ref<Exception> with
    // the security status and its text when the step fails, the token is
    // too long or the exchange has gone on too long.
    TString<char> AcceptTicket(const TString<char>& ticket);
    // The token of the authenticated client's local account (closed by the
    // caller). Throws Ref<Exception> unless the context is complete and the
    // client has a local account.
    HANDLE GetUserToken();

private:
    PlainMutex m_lock;
    CredHandle m_credential{0, 0};
    CtxtHandle m_context GUARDED_BY(m_lock){0, 0};
    bool m_started GUARDED_BY(m_lock) = false;
    int m_turns GUARDED_BY(m_lock) = 0;
};
