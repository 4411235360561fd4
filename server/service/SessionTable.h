// SessionTable: the central server's logged-on sessions by session key, with
// the rules that keep it honest: a session idle for longer than the account
// time-out is refused when it is looked up (and removed then), the periodic
// expiry removes the others, and the table never holds more than
// kMaxSessions (a new one ends the session idle longest).
//
// Keys are made by the server alone (NewKey) when a logon succeeds; a cookie
// value a caller sends is only ever looked up, never stored.
//
// Threads: any number of connection threads look up and store at once with
// the update thread's expiry. Every entry is guarded by the table's own lock
// (GetLock); a look-up that finds an expired session removes it under that
// lock, and only when the entry is still the same idle session.
#pragma once

#include <cstdint>

#include "Framework/HashTable.h"
#include "Framework/String.h"
#include "server/service/ActiveUserAccount.h"

class SessionTable : public HashTable<TString<wchar_t>, Ref<ActiveUserAccount>, HashTableLocking> {
    using Table = HashTable<TString<wchar_t>, Ref<ActiveUserAccount>, HashTableLocking>;
    KV_DECLARE_CLASS(SessionTable, Table)
public:
    // The most sessions kept at once.
    static constexpr uint32_t kMaxSessions = 1024;

    // The session under key with its last access refreshed; empty for an
    // empty or unknown key. A session idle for longer than timeout seconds
    // has ended: it is removed (unless it was touched or replaced meanwhile)
    // and counts as none.
    Ref<ActiveUserAccount> FindActive(const TString<wchar_t>& key, uint64_t timeout);
    // Stores the session under key, ending the sessions idle longest while
    // the table is full. An empty key or session stores nothing.
    void Store(const TString<wchar_t>& key, Ref<ActiveUserAccount> session);
    // Removes the sessions idle for longer than timeout seconds.
    void ExpireIdle(uint64_t timeout);

    // True when the session has been idle at now (seconds, UTC) for longer
    // than timeout seconds.
    static bool HasExpired(Ref<ActiveUserAccount> session, uint64_t now, uint64_t timeout);
    // A new session key for an account identifier: 32 lower-case hexadecimal
    // digits from a random UUID and the identifier; empty when no random
    // part can be had (a key that could be guessed is never made).
    static TString<wchar_t> NewKey(const TString<wchar_t>& id);
};
