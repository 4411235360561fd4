// The session table on its own: the age check when a session is looked up
// (one idle for longer than the time-out is refused and removed, one idle
// for less is refreshed), the periodic expiry, the bound on its size, the
// keys it makes, and all of it from many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Framework/Debug.h"
#include "server/service/SessionTable.h"
#include "tests/support/TempRoot.h"

namespace {

TString<wchar_t> Key(const std::string& text) { return TString<char>(text.c_str()).ToWide(); }

// A session last used idle seconds ago (negative: in the future, as after
// the clock was set back).
Ref<ActiveUserAccount> IdleFor(int64_t idle) {
    Ref<ActiveUserAccount> session = new ActiveUserAccount();
    session->SetLastAccess(CDateTime(static_cast<uint64_t>(CDateTime::NowGmt().GetValue() - idle)));
    return session;
}

TEST(SessionTable, ALookupRefusesAndRemovesASessionIdleLongerThanTheTimeout) {
    struct Row {
        const char* what;
        int64_t idle;
        uint64_t timeout;
        bool active;
    } rows[] = {
        {"just used", 0, 100, true},
        {"idle for less", 70, 100, true},
        {"idle for the time-out exactly", 100, 100, true},
        {"idle for longer", 102, 100, false},
        {"idle for hours", 50000, 100, false},
        {"last used in the future", -50, 100, true},
        {"no time-out at all", 5, 0, false},
    };
    SessionTable table;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Ref<ActiveUserAccount> session = IdleFor(row.idle);
        table.Store(Key(row.what), session);
        uint64_t before = CDateTime::NowGmt().GetValue();
        Ref<ActiveUserAccount> found = table.FindActive(Key(row.what), row.timeout);
        EXPECT_EQ(found.Get(), row.active ? session.Get() : nullptr);
        // Refused means gone; found means refreshed.
        EXPECT_EQ(table.Contains(Key(row.what)), row.active);
        if (row.active) {
            EXPECT_GE(session->GetLastAccess().GetValue(), before);
        }
    }
    // Unknown and empty keys find nothing and leave nothing behind.
    uint32_t count = table.GetCount();
    EXPECT_FALSE(table.FindActive(Key("unknown"), 100));
    EXPECT_FALSE(table.FindActive(TString<wchar_t>(), 100));
    EXPECT_EQ(table.GetCount(), count);
}

TEST(SessionTable, TheExpiryRemovesOnlyIdleSessions) {
    SessionTable table;
    table.Store(Key("stale"), IdleFor(102));
    table.Store(Key("older"), IdleFor(5000));
    table.Store(Key("fresh"), IdleFor(70));
    table.Store(Key("now"), IdleFor(0));
    table.ExpireIdle(100);
    std::vector<TString<wchar_t>> keys = table.Keys();
    EXPECT_EQ(keys, (std::vector<TString<wchar_t>>{Key("fresh"), Key("now")}));
}

TEST(SessionTable, AFullTableEndsTheSessionIdleLongest) {
    SessionTable table;
    // Idle from kMaxSessions + 9 seconds down to 10; "k0" is idle longest.
    for (uint32_t i = 0; i < SessionTable::kMaxSessions; ++i)
        table.Store(Key("k" + std::to_string(i)), IdleFor(SessionTable::kMaxSessions + 9 - i));
    ASSERT_EQ(table.GetCount(), SessionTable::kMaxSessions);

    // Storing again under a key that is there replaces it and ends nothing.
    Ref<ActiveUserAccount> again = IdleFor(0);
    table.Store(Key("k5"), again);
    EXPECT_EQ(table.GetCount(), SessionTable::kMaxSessions);
    EXPECT_EQ(table.Find(Key("k5")).Get(), again.Get());
    EXPECT_TRUE(table.Contains(Key("k0")));

    // A new key ends the one idle longest, and only it.
    table.Store(Key("new"), IdleFor(0));
    EXPECT_EQ(table.GetCount(), SessionTable::kMaxSessions);
    EXPECT_FALSE(table.Contains(Key("k0")));
    EXPECT_TRUE(table.Contains(Key("k1")));
    EXPECT_TRUE(table.Contains(Key("new")));

    // An empty key or session stores nothing.
    table.Store(TString<wchar_t>(), IdleFor(0));
    table.Store(Key("nobody"), Ref<ActiveUserAccount>());
    EXPECT_FALSE(table.Contains(Key("nobody")));
    EXPECT_TRUE(table.Contains(Key("k1")));
}

TEST(SessionTable, KeysAreLowerCaseHexAndNeverRepeat) {
    std::set<std::wstring> seen;
    for (int i = 0; i < 200; ++i) {
        TString<wchar_t> key = SessionTable::NewKey(i % 2 ? L"S-1-22-1-1000" : L"");
        ASSERT_EQ(key.GetLength(), 32u);
        for (uint32_t c = 0; c < key.GetLength(); ++c) {
            wchar_t ch = key.GetString()[c];
            EXPECT_TRUE((ch >= L'0' && ch <= L'9') || (ch >= L'a' && ch <= L'f')) << key.ToUtf8().GetString();
        }
        EXPECT_TRUE(seen.insert(key.GetString()).second);
    }
}

// Logons, look-ups and the expiry at once: the bound holds, every session
// found is one stored under that key, and idle ones are never handed out.
TEST(SessionTable, ManyThreadsAtOnceKeepTheRules) {
    // Thousands of expiries are logged: into a file of the test's.
    TempRoot root;
    Debug::Open((root / "server.log").c_str(), false);
    SessionTable table;
    std::atomic<bool> wrong{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 400; ++i) {
                std::string name = std::to_string(t) + "-" + std::to_string(i);
                Ref<ActiveUserAccount> active = IdleFor(0), idle = IdleFor(500);
                table.Store(Key("a" + name), active);
                table.Store(Key("i" + name), idle);
                Ref<ActiveUserAccount> found = table.FindActive(Key("a" + name), 100);
                // Another thread's logon may have ended it to make room, but
                // never handed out another session under its key.
                if (found && found.Get() != active.Get()) wrong = true;
                if (table.FindActive(Key("i" + name), 100)) wrong = true;
                if (table.GetCount() > SessionTable::kMaxSessions) wrong = true;
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) table.ExpireIdle(100);
    });
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(wrong.load());
    EXPECT_LE(table.GetCount(), SessionTable::kMaxSessions);
    table.ExpireIdle(100);
    for (const TString<wchar_t>& key : table.Keys()) EXPECT_EQ(key.GetString()[0], L'a');
    Debug::Close();
}

}  // namespace
