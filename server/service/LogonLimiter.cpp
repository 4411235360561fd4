/*
 * Rations checks per key with a continuously refilled share count. Begin takes a share and grades
 * the caller; the outcome then comes back through End or Refused, which change the same table
 * entry. AdministratorLoggedOn fills a second table that Begin reads for the grade. Shares grow
 * only when an entry is touched, so no timer runs. Both tables and both rates sit under one lock,
 * and the public methods that need the time read it before locking.
 */
#include "server/service/LogonLimiter.h"

#include <algorithm>
#include <cmath>

// Zero becomes 1 here, which keeps the division by m_perMinute in Begin defined.
LogonLimiter::LogonLimiter(uint32_t perMinute, Clock clock)
    : m_perMinute(perMinute ? perMinute : 1), m_clock(std::move(clock)) {}

std::chrono::steady_clock::time_point LogonLimiter::Now() const {
    return m_clock ? m_clock() : std::chrono::steady_clock::now();
}

void LogonLimiter::Grow(Allowance& allowance, std::chrono::steady_clock::time_point now) const {
    // The time is read before the lock is taken, so another thread may already have stored a later
    // one; going on would subtract shares.
    if (now <= allowance.updated) return;
    double seconds = std::chrono::duration<double>(now - allowance.updated).count();
    // The cap yields exactly m_perMinute, so comparing against it is a dependable test for a whole
    // allowance.
    allowance.shares = std::min(m_perMinute, allowance.shares + seconds * m_perMinute / m_refillSeconds);
    allowance.updated = now;
}

bool LogonLimiter::FailedLately(const Allowance& allowance, std::chrono::steady_clock::time_point now) {
    return allowance.failed != std::chrono::steady_clock::time_point() && now - allowance.failed < kFailureMemory;
}

bool LogonLimiter::RefusedLately(const Allowance& allowance, std::chrono::steady_clock::time_point now) {
    return allowance.refused != std::chrono::steady_clock::time_point() && now - allowance.refused < kFailureMemory;
}

bool LogonLimiter::Remembered(const Allowance& allowance, std::chrono::steady_clock::time_point now) {
    return FailedLately(allowance, now) || RefusedLately(allowance, now);
}

void LogonLimiter::MakeRoom(std::chrono::steady_clock::time_point now) {
    // Growing each entry to the same moment also makes the shares comparable for the choice below.
    for (auto it = m_addresses.begin(); it != m_addresses.end();) {
        Grow(it->second, now);
        if (it->second.shares >= m_perMinute && !Remembered(it->second, now))
            it = m_addresses.erase(it);
        else
            ++it;
    }
    if (m_addresses.size() < kMaxAddresses) return;
    auto least = std::max_element(m_addresses.begin(), m_addresses.end(), [](const auto& a, const auto& b) {
        return a.second.shares < b.second.shares;
    });
    m_addresses.erase(least);
}

void LogonLimiter::AdministratorLoggedOn(Key address) {
    auto now = Now();
    PlainLock lock(m_lock);
    // Renewing a known address adds no entry, so only a new one needs room.
    if (m_successes.size() >= kMaxAddresses && m_successes.find(address) == m_successes.end()) {
        for (auto it = m_successes.begin(); it != m_successes.end();)
            it = now - it->second >= kSuccessMemory ? m_successes.erase(it) : std::next(it);
        if (m_successes.size() >= kMaxAddresses)
            m_successes.erase(std::min_element(m_successes.begin(), m_successes.end(), [](const auto& a, const auto& b) {
                return a.second < b.second;
            }));
    }
    m_successes[address] = now;
}

bool LogonLimiter::SucceededLately(Key address, std::chrono::steady_clock::time_point now) const {
    // Expired entries can linger until the table fills, hence the age test.
    auto it = m_successes.find(address);
    return it != m_successes.end() && now - it->second < kSuccessMemory;
}

bool LogonLimiter::Begin(Key address, uint32_t* retryAfterSeconds, Standing* standing) {
    auto now = Now();
    PlainLock lock(m_lock);
    auto it = m_addresses.find(address);
    if (it == m_addresses.end()) {
        if (m_addresses.size() >= kMaxAddresses) MakeRoom(now);
        it = m_addresses.emplace(address, Allowance{m_perMinute, now}).first;
    }
    Allowance& allowance = it->second;
    // Must precede the grading, which must itself precede taking the share: otherwise a rested
    // caller would look spoiled.
    Grow(allowance, now);
    if (standing) {
        // An administrator that the crowd kept from a place once keeps its
        // own place: only its failures and its shares spoil that.
        bool spoiled = allowance.shares < m_perMinute || FailedLately(allowance, now);
        *standing = spoiled                           ? Standing::Other
                    : SucceededLately(address, now) ? Standing::SucceededLately
                    : RefusedLately(allowance, now) ? Standing::Other
                                                    : Standing::Clean;
    }
    if (allowance.shares < 1.0) {
        if (retryAfterSeconds) {
            // With 20 shares per 60 seconds and 0.25 left, the wait is 0.75 * 60 / 20 = 2.25,
            // reported as 3.
            double wait = (1.0 - allowance.shares) * m_refillSeconds / m_perMinute;
            *retryAfterSeconds = static_cast<uint32_t>(std::max(1.0, std::ceil(wait)));
        }
        return false;
    }
    allowance.shares -= 1.0;
    return true;
}

void LogonLimiter::End(Key address, bool failed) {
    auto now = Now();
    PlainLock lock(m_lock);
    auto it = m_addresses.find(address);
    // MakeRoom may have dropped the entry while the check ran; there is then no share to return.
    if (it == m_addresses.end()) return;
    if (failed) {
        it->second.failed = now;
        return;
    }
    Grow(it->second, now);
    it->second.shares = std::min(m_perMinute, it->second.shares + 1.0);
    // Dropping a whole, unremembered entry loses nothing, as Begin would recreate it the same.
    if (it->second.shares >= m_perMinute && !Remembered(it->second, now)) m_addresses.erase(it);
}

void LogonLimiter::Refused(Key address) {
    auto now = Now();
    PlainLock lock(m_lock);
    auto it = m_addresses.find(address);
    // Only the time is noted; no share is returned.
    if (it != m_addresses.end()) it->second.refused = now;
}

void LogonLimiter::SetPerMinute(uint32_t perMinute) {
    PlainLock lock(m_lock);
    m_perMinute = perMinute ? perMinute : kPerMinute;
    // Lowering 20 to 10 cuts 15 shares to 10 but leaves 4 alone.
    for (auto& entry : m_addresses) entry.second.shares = std::min(m_perMinute, entry.second.shares);
}

void LogonLimiter::SetRefillSeconds(uint32_t seconds) {
    auto now = Now();
    PlainLock lock(m_lock);
    // What grew until now grew at the old pace.
    for (auto& entry : m_addresses) Grow(entry.second, now);
    // Falling back on zero also keeps the divisor in Grow nonzero.
    m_refillSeconds = seconds ? seconds : kRefillSeconds;
}

size_t LogonLimiter::GetAddressCount() {
    PlainLock lock(m_lock);
    // Counts entries as stored, including any that would be whole if grown now.
    return m_addresses.size();
}

size_t LogonLimiter::GetSuccessCount() {
    PlainLock lock(m_lock);
    return m_successes.size();
}
