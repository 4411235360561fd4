// Arrays, tables, locks and handles.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "Framework/Array.h"
#include "Framework/Handle.h"
#include "Framework/HashTable.h"
#include "Framework/String.h"

namespace {

// Filled by the destructor of Numbered, so it holds the numbers in order of destruction. It is
// shared by the whole process: a test that reads it has to clear it first.
std::vector<int> g_order;

class Numbered : public Object {
    KV_DECLARE_CLASS(Numbered, Object)
public:
    explicit Numbered(int n) : m_n(n) {}
    ~Numbered() override { g_order.push_back(m_n); }

private:
    int m_n;
};

TEST(Array, GrowsGeometricallyWithZeroedTail) {
    ObjArray<uint32_t> a;
    for (uint32_t i = 1; i <= 8; ++i) a.Add(i);
    EXPECT_EQ(a.GetCapacity(), 8u);
    a.Add(9);
    EXPECT_EQ(a.GetCapacity(), 16u);
    for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(a[i], i + 1);
    // Reads past the count of 9 but inside the capacity of 16, so the pointer must be taken after
    // the ninth Add has grown the block.
    const uint32_t* raw = &a[0];
    for (uint32_t i = 9; i < 16; ++i) EXPECT_EQ(raw[i], 0u);  // the new part of the block is zero
    a.Insert(0, 100);
    EXPECT_EQ(a[0], 100u);
    // The insertion at 0 moved each element up by one: the 9 that stood at index 8 is now at 9.
    EXPECT_EQ(a[9], 9u);
    a.RemoveAt(0);
    EXPECT_EQ(a[0], 1u);
    EXPECT_EQ(a.GetCount(), 9u);
    // Half the capacity at a time: a long array is reallocated a few dozen
    // times, not once per eight elements.
    ObjArray<uint32_t> big;
    // Counts changes of capacity, the first allocation included. Growing by eight elements each
    // time would need 400000 / 8 = 50000 of them, far over the bound of 40.
    uint32_t growths = 0, capacity = 0;
    for (uint32_t i = 0; i < 400000; ++i) {
        big.Add(i);
        if (big.GetCapacity() != capacity) ++growths, capacity = big.GetCapacity();
    }
    EXPECT_LT(growths, 40u);
    EXPECT_EQ(big[399999], 399999u);
}

TEST(Array, RemoveAllReleasesEachReferenceOnceInOrder) {
    g_order.clear();
    {
        ObjArray<Ref<Numbered>> a;
        // A second owner outside the array: RemoveAll must drop the count from 2 to 1 and leave 99
        // alive. Declared after the array, it is destroyed before it, so 99 is recorded ahead of
        // 42.
        Ref<Numbered> kept(new Numbered(99));
        for (int i = 0; i < 10; ++i) a.Add(Ref<Numbered>(new Numbered(i)));
        a.Add(kept);
        EXPECT_EQ(kept->GetRefCount(), 2);
        a.RemoveAll();
        EXPECT_EQ(a.GetCount(), 0u);
        EXPECT_EQ(a.GetCapacity(), 0u);
        EXPECT_EQ(g_order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
        EXPECT_EQ(kept->GetRefCount(), 1);
        a.Add(Ref<Numbered>(new Numbered(42)));
    }
    // The array's destruction released the only reference of 42.
    EXPECT_NE(std::find(g_order.begin(), g_order.end(), 42), g_order.end());
    EXPECT_NE(std::find(g_order.begin(), g_order.end(), 99), g_order.end());
    // Ten from RemoveAll, then 99 and 42: an object destroyed twice or leaked would change the
    // sum.
    EXPECT_EQ(g_order.size(), 12u);
}

TEST(Array, StringsSurviveRelocation) {
    ObjArray<TString<wchar_t>> a;
    for (int i = 0; i < 40; ++i) {
        TString<wchar_t> s;
        s.Format(L"item %d", i);
        a.Add(s);
    }
    EXPECT_TRUE(a[39] == L"item 39");
    EXPECT_TRUE(a[0] == L"item 0");
}

TEST(HashTable, SlotsSetOrderAndCopies) {
    HashTable<TString<wchar_t>, TString<wchar_t>> t;
    EXPECT_TRUE(t[L"missing"].IsEmpty());
    EXPECT_EQ(t.GetCount(), 1u);  // the slot inserted an empty value
    t.Set(L"a", L"1");
    t.Set(L"B", L"2");
    t.Set(L"a", L"3");
    EXPECT_TRUE(t[L"a"] == L"3");
    EXPECT_TRUE(t.Contains(L"B"));
    EXPECT_FALSE(t.Contains(L"b"));  // keys are case-sensitive
    auto keys = t.Keys();
    // The keys are "missing", "a" and "B": setting "a" a second time replaced its value and added
    // no entry.
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_TRUE(keys[0] == L"B");  // ordinal order: 'B' before 'a'
    EXPECT_TRUE(keys[1] == L"a");
    HashTable<TString<wchar_t>, TString<wchar_t>> copy(t);
    t.Remove(L"a");
    t.Remove(L"never there");
    EXPECT_TRUE(copy.Contains(L"a"));
    EXPECT_FALSE(t.Contains(L"a"));
    HashTable<TString<wchar_t>, int> counts;
    EXPECT_EQ(counts[L"x"], 0);
}

TEST(HashTable, OperationsAreSerialised) {
    HashTable<int, int> t;
    std::vector<std::thread> threads;
    // Each thread writes its own range of keys, such as 30000 to 31999 for k = 3, so 4 * 2000
    // distinct keys must remain and a lost insertion shows in the count.
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&t, k] {
            for (int i = 0; i < 2000; ++i) t.Set(k * 10000 + i, i);
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(t.GetCount(), 8000u);
}

TEST(Mutex, GuardsItsValueAndIsReentrant) {
    Mutex<int> counter(0);
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&counter] {
            for (int i = 0; i < 10000; ++i) {
                MutexLock lock(counter);
                // A lock that its holder could not take again would hang the thread here.
                MutexLock again(counter);  // re-entrant for the holder
                ++counter.Value();
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(counter.Get(), 40000);
    MutexLock none(static_cast<MutexBase*>(nullptr));  // holds nothing, does nothing
}

TEST(Handle, ClosesOnlyWhatItHolds) {
    Handle empty;
    EXPECT_FALSE(empty.IsValid());
    EXPECT_EQ(empty.Get(), INVALID_HANDLE_VALUE);
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        Handle h(ev);
        // The inner scope ends the Handle's life while the raw value in ev stays, to be looked up
        // but not closed again.
        EXPECT_TRUE(h.IsValid());
    }
    // The event was closed with the Handle: the pointer no longer names a layer object.
    EXPECT_EQ(platform::FromHandle(ev), nullptr);
}

}  // namespace
