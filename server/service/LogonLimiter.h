// LogonLimiter: how many password checks one caller may have. A caller is
// a key the logon checks choose (UserLogon.h): a source address, the local
// account that owns a connection from this computer, or the client a
// trusted proxy names; "address" below stands for any of them.
//
// Every address has an allowance of kPerMinute checks (the setting
// "LogonChecksPerMinute" of Kestrevane.cfg changes it). A check takes one
// share of it when it starts; a check that succeeds gives its share back, a
// failed one keeps it, and the whole allowance grows back in kRefillSeconds
// (the setting "LogonChecksRefillSeconds"): one share every 60 / kPerMinute
// seconds by default. So an address may have at most kPerMinute checks
// under way and failed within about the last minute; beyond that its
// password logons are refused at once (nothing is checked, nobody waits)
// until a share has grown back. Nothing is shared between addresses: one
// address using up its allowance never refuses or delays another's logon.
//
// An address is clean while its allowance is whole, none of its checks
// failed within kFailureMemory and none was refused a place within it (the
// logon checks keep a place for clean callers: a caller that finds the
// server busy again and again is one of the crowd, however long each
// refusal kept it waiting while its allowance grew back). A clean address that logged on as an administrator within
// kSuccessMemory has succeeded lately (the logon checks keep a place of its
// own for it, and prefer it for the others): an administrator who logged on
// before goes ahead of callers never seen, which are clean too until their
// first wrong password, and of callers that know an ordinary account's
// password, whose successes are not remembered.
//
// The table of addresses is bounded: an address whose allowance is whole
// again, with no failure or refusal within kFailureMemory, is forgotten, and when
// kMaxAddresses addresses are still kept the one owing least makes room.
// The administrators' successes are kept apart, at most kMaxAddresses of
// them: one older than kSuccessMemory is forgotten, and when the table is
// full the oldest makes room.
//
// Threads: any thread; the table's lock is held for a few operations on the
// table only, never around a check.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <unordered_map>

#include "Framework/Mutex.h"

class LogonLimiter {
public:
    static constexpr uint32_t kPerMinute = 20;
    static constexpr uint32_t kRefillSeconds = 60;
    static constexpr size_t kMaxAddresses = 4096;
    static constexpr std::chrono::seconds kFailureMemory{60};
    static constexpr std::chrono::hours kSuccessMemory{1};
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // A caller: an IPv4 address (network order) as it is, or a key with
    // high bits of the chooser's own.
    using Key = uint64_t;
    // Where an address stands before a check (each better than the one
    // before it): neither of the others, clean, clean and logged on as an
    // administrator lately.
    enum class Standing { Other, Clean, SucceededLately };

    // clock: the time source (the steady clock when empty).
    explicit LogonLimiter(uint32_t perMinute = kPerMinute, Clock clock = Clock());

    // Takes a share for a check from address. False when the address has
    // none left; retryAfterSeconds (when given) then tells how long until
    // it has one again (at least 1). standing (when given) tells where the
    // address stood before: clean when its allowance was whole (no check of
    // it under way, failed or given up lately) and no check of it failed or
    // was refused a place within kFailureMemory; succeeded lately when it
    // logged on as an administrator within kSuccessMemory and was clean, or
    // only refused a place lately (an administrator the crowd kept out once
    // keeps its own place).
    bool Begin(Key address, uint32_t* retryAfterSeconds = nullptr, Standing* standing = nullptr);
    // The end of a check that Begin let through: a success gives the share
    // back, a failure keeps it. (A check given up without an End keeps it
    // too.) A success is not remembered: the account may be anybody's.
    void End(Key address, bool failed);
    // A check that Begin let through was refused a place (the server was
    // checking too many passwords): the share stays taken, and the address
    // is not clean for kFailureMemory.
    void Refused(Key address);
    // Remembers that address logged on as an administrator now.
    void AdministratorLoggedOn(Key address);

    // Sets the allowance (0 keeps the default); an address's shares
    // never exceed the new allowance.
    void SetPerMinute(uint32_t perMinute);
    // Sets the seconds in which a whole allowance grows back (0 keeps the
    // default).
    void SetRefillSeconds(uint32_t seconds);

    // Addresses in the table (tests).
    size_t GetAddressCount();
    // Addresses whose successes are remembered (tests).
    size_t GetSuccessCount();

private:
    struct Allowance {
        double shares;                                    // left, at most m_perMinute
        std::chrono::steady_clock::time_point updated;  // when shares was last grown
        std::chrono::steady_clock::time_point failed{};  // the last failure; never: the epoch
        std::chrono::steady_clock::time_point refused{};  // the last check refused a place; never: the epoch
    };
    static bool FailedLately(const Allowance& allowance, std::chrono::steady_clock::time_point now);
    static bool RefusedLately(const Allowance& allowance, std::chrono::steady_clock::time_point now);
    // Kept in the table although whole: it failed or was refused lately.
    static bool Remembered(const Allowance& allowance, std::chrono::steady_clock::time_point now);
    std::chrono::steady_clock::time_point Now() const;
    // Grows the allowance for the time since it was last grown.
    void Grow(Allowance& allowance, std::chrono::steady_clock::time_point now) const REQUIRES(m_lock);
    // Forgets whole allowances; when none was whole and the table is full,
    // the one owing least.
    void MakeRoom(std::chrono::steady_clock::time_point now) REQUIRES(m_lock);
    bool SucceededLately(Key address, std::chrono::steady_clock::time_point now) const REQUIRES(m_lock);

    double m_perMinute GUARDED_BY(m_lock);
    double m_refillSeconds GUARDED_BY(m_lock) = kRefillSeconds;
    const Clock m_clock;
    PlainMutex m_lock;
    std::unordered_map<Key, Allowance> m_addresses GUARDED_BY(m_lock);
    std::unordered_map<Key, std::chrono::steady_clock::time_point> m_successes GUARDED_BY(m_lock);
};
