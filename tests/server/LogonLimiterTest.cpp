// The allowance of password checks per source address, on a clock the test
// moves: failures use it up and it grows back, successes cost nothing, checks
// under way count, addresses are apart, and the table stays bounded.
#include <gtest/gtest.h>

#include <chrono>

#include "server/service/LogonLimiter.h"

namespace {

using namespace std::chrono_literals;

class LogonLimiterTest : public ::testing::Test {
protected:
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point() + 1000h;
    LogonLimiter limiter{20, [this] { return now; }};
    const uint32_t a = 0x0100007F, b = 0x0200007F;  // 127.0.0.1, 127.0.0.2

    // n checks from address that end as told; the number let through.
    int Checks(uint32_t address, int n, bool fail) {
        int passed = 0;
        for (int i = 0; i < n; ++i) {
            if (!limiter.Begin(address)) continue;
            ++passed;
            limiter.End(address, fail);
        }
        return passed;
    }
};

TEST_F(LogonLimiterTest, FailuresUseUpTheAllowanceWhichGrowsBack) {
    EXPECT_EQ(Checks(a, 25, true), 20);
    uint32_t retry = 0;
    EXPECT_FALSE(limiter.Begin(a, &retry));
    EXPECT_EQ(retry, 3u);  // one share every 60 / 20 s
    // Another address is not touched by it.
    EXPECT_EQ(Checks(b, 5, true), 5);

    now += 2500ms;
    EXPECT_FALSE(limiter.Begin(a, &retry));
    EXPECT_EQ(retry, 1u);
    now += 1s;
    EXPECT_EQ(Checks(a, 3, true), 1);
    // A minute gives the whole allowance back, never more.
    now += 10min;
    EXPECT_EQ(Checks(a, 30, true), 20);
}

// A smaller allowance set later holds addresses already in the table to it
// (their shares are cut to it); 0 keeps the default.
TEST_F(LogonLimiterTest, TheAllowanceCanBeSetAgain) {
    EXPECT_EQ(Checks(a, 2, true), 2);
    limiter.SetPerMinute(5);
    EXPECT_EQ(Checks(a, 10, true), 5);
    EXPECT_EQ(Checks(b, 10, true), 5);
    now += 12s;  // one share every 60 / 5 s
    EXPECT_EQ(Checks(a, 10, true), 1);
    limiter.SetPerMinute(0);
    now += 10min;
    EXPECT_EQ(Checks(b, 30, true), static_cast<int>(LogonLimiter::kPerMinute));
}

// The time in which a whole allowance grows back is a setting too: what grew
// before the change grew at the old pace; 0 keeps the default.
TEST_F(LogonLimiterTest, TheTimeAnAllowanceTakesToGrowBackCanBeSet) {
    EXPECT_EQ(Checks(a, 20, true), 20);
    now += 6s;  // two shares at the default pace
    limiter.SetRefillSeconds(86400);
    now += 1h;  // less than a share at a day's pace
    uint32_t retry = 0;
    EXPECT_EQ(Checks(a, 5, true), 2);
    EXPECT_FALSE(limiter.Begin(a, &retry));
    EXPECT_NEAR(retry, 720u, 1u);  // a share takes 4,320 s; 5/6 of one grew in the hour
    limiter.SetRefillSeconds(0);
    now += 1min;
    EXPECT_EQ(Checks(a, 30, true), 20);
}

TEST_F(LogonLimiterTest, SuccessesCostNothingAndChecksUnderWayCount) {
    EXPECT_EQ(Checks(a, 200, false), 200);
    EXPECT_EQ(limiter.GetAddressCount(), 0u);  // a whole allowance is forgotten

    // 20 checks under way at once: the 21st waits for none of them, it is
    // refused; one that succeeds makes room again.
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(limiter.Begin(a));
    EXPECT_FALSE(limiter.Begin(a));
    limiter.End(a, false);
    EXPECT_TRUE(limiter.Begin(a));
    // A success does not undo earlier failures.
    for (int i = 0; i < 20; ++i) limiter.End(a, true);
    EXPECT_FALSE(limiter.Begin(a));
}

TEST_F(LogonLimiterTest, TheTableOfAddressesStaysBounded) {
    for (uint32_t i = 0; i < LogonLimiter::kMaxAddresses + 500; ++i) {
        EXPECT_TRUE(limiter.Begin(0x0A000000 + i));
        limiter.End(0x0A000000 + i, true);
    }
    EXPECT_LE(limiter.GetAddressCount(), LogonLimiter::kMaxAddresses);
    // Once their allowances are whole again, they are forgotten as room is
    // needed.
    now += 5min;
    EXPECT_TRUE(limiter.Begin(a));
    EXPECT_LE(limiter.GetAddressCount(), 2u);
}

// With the table full of addresses that all still owe shares, a newcomer
// makes room by forgetting the address that owes the least: the one that
// guessed most stays refused, and the forgotten one starts afresh.
TEST_F(LogonLimiterTest, AFullTableForgetsTheAddressThatOwesTheLeast) {
    const uint32_t guesser = 0x0B000000, least = 0x0B000001;
    EXPECT_EQ(Checks(guesser, 20, true), 20);
    EXPECT_EQ(Checks(least, 1, true), 1);
    for (uint32_t i = 2; i < LogonLimiter::kMaxAddresses; ++i) EXPECT_EQ(Checks(0x0B000000 + i, 3, true), 3);
    ASSERT_EQ(limiter.GetAddressCount(), LogonLimiter::kMaxAddresses);

    EXPECT_TRUE(limiter.Begin(a));
    limiter.End(a, true);
    EXPECT_EQ(limiter.GetAddressCount(), LogonLimiter::kMaxAddresses);
    EXPECT_FALSE(limiter.Begin(guesser));
    // Forgotten, it has its whole allowance again (kept, it had 19 left).
    EXPECT_EQ(Checks(least, 25, true), 20);
    // The other addresses were kept, each with what it had left.
    EXPECT_EQ(Checks(0x0B000002, 25, true), 17);
}

// Where an address stands before a check: an administrator's logon within
// the last hour (and clean) ranks above clean, which a failure or a check
// under way spoils; a success of any other account is not remembered. The
// successes kept are bounded, the oldest making room.
TEST_F(LogonLimiterTest, AnAddressThatSucceededLatelyStandsAboveACleanOne) {
    using Standing = LogonLimiter::Standing;
    auto standing = [&](uint32_t address) {
        Standing s = Standing::Other;
        EXPECT_TRUE(limiter.Begin(address, nullptr, &s));
        return s;
    };
    EXPECT_EQ(standing(a), Standing::Clean);  // never seen
    EXPECT_EQ(standing(a), Standing::Other);  // its first check is under way
    limiter.End(a, false);
    limiter.End(a, false);
    // A right password alone (the account may be anybody's) is not enough.
    EXPECT_EQ(standing(a), Standing::Clean);
    limiter.End(a, false);
    limiter.AdministratorLoggedOn(a);
    EXPECT_EQ(standing(a), Standing::SucceededLately);
    limiter.End(a, true);
    EXPECT_EQ(standing(a), Standing::Other);  // failed within the minute
    limiter.End(a, false);
    now += 2min;
    EXPECT_EQ(standing(a), Standing::SucceededLately);
    limiter.End(a, false);
    now += LogonLimiter::kSuccessMemory;
    EXPECT_EQ(standing(a), Standing::Clean);
    limiter.End(a, false);

    // Refused a place: whatever its pace, a caller that finds the server
    // busy again and again is not clean (its allowance grows back faster
    // than refusals that each kept it waiting 10 s use it); an
    // administrator that logged on lately keeps its own place.
    for (auto pace : {10s, 3s, 1s}) {
        SCOPED_TRACE(pace.count());
        now += LogonLimiter::kFailureMemory;
        uint32_t guesser = b + static_cast<uint32_t>(pace.count());
        EXPECT_EQ(standing(guesser), Standing::Clean);
        for (int i = 0; i < 10; ++i) {
            limiter.Refused(guesser);
            now += pace;
            Standing s = Standing::Clean;
            limiter.Begin(guesser, nullptr, &s);
            EXPECT_EQ(s, Standing::Other) << i;
        }
        limiter.Refused(guesser);
        now += LogonLimiter::kFailureMemory;
        EXPECT_EQ(standing(guesser), Standing::Clean);
        limiter.End(guesser, false);
    }
    limiter.AdministratorLoggedOn(a);
    EXPECT_EQ(standing(a), Standing::SucceededLately);
    limiter.Refused(a);
    now += 10s;
    EXPECT_EQ(standing(a), Standing::SucceededLately);
    limiter.End(a, false);

    // Successes of more addresses than the table keeps: the oldest go.
    for (uint32_t i = 0; i < LogonLimiter::kMaxAddresses + 10; ++i) {
        now += 1ms;
        ASSERT_TRUE(limiter.Begin(0x0A000000 + i));
        limiter.End(0x0A000000 + i, false);
        limiter.AdministratorLoggedOn(0x0A000000 + i);
    }
    EXPECT_EQ(limiter.GetSuccessCount(), LogonLimiter::kMaxAddresses);
    EXPECT_EQ(standing(0x0A000000), Standing::Clean);
    EXPECT_EQ(standing(0x0A000000 + LogonLimiter::kMaxAddresses + 9), Standing::SucceededLately);
}

}  // namespace
