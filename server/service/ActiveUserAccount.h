// ActiveUserAccount: one logged-on user's session of the central server,
// kept in the service object's session table under its session key. The
// session check of every protected remote method (AgentService::Authenticate)
// hands it out; a logon makes it (AgentService::LogonUser).
//
// The logon time and the account are set once in the constructor. The last
// access is written by concurrent calls of the same session and read by the
// update thread's expiry, so it has a lock of its own.
#pragma once

#include <mutex>

#include "Framework/Object.h"
#include "Framework/Time.h"
#include "remote/SystemTypes.h"

class ActiveUserAccount : public Object {
    KV_DECLARE_CLASS(ActiveUserAccount, Object)
public:
    // A session of nobody in particular (tests that let every call in).
    ActiveUserAccount();
    // The session of the account that just logged on; logon time and last
    // access are now (UTC).
    explicit ActiveUserAccount(Ref<Kestrevane::UserAccount> account);
    ~ActiveUserAccount() override;

    // Last access = now (UTC); the cookie check calls it.
    void Touch();
    CDateTime GetLastAccess() const;
    // REQUIRES: only the owner of the session table calls it (tests and
    // expiry checks set an old time).
    void SetLastAccess(const CDateTime& when);
    CDateTime GetLogonTime() const { return m_logonTime; }
    // The logged-on account; empty for a session of nobody.
    Ref<Kestrevane::UserAccount> GetAccount() const { return m_account; }
    // The account's security identifier ("S-1-22-1-<uid>", or the
    // well-known identifier); empty for a session of nobody. Checked before
    // it names anything (a folder, a file).
    TString<wchar_t> GetUserId() const { return m_account ? m_account->Id : TString<wchar_t>(); }

private:
    const CDateTime m_logonTime;                 // set once in the constructor
    const Ref<Kestrevane::UserAccount> m_account;  // set once in the constructor
    mutable std::mutex m_accessLock;
    CDateTime m_lastAccess;  // guarded by m_accessLock
};
