// HashTable<K,V,L>: an ordered key-to-value table (keys unique, ascending;
// string keys in ordinal, case-sensitive order) whose every operation holds
// the table's own critical section.
//
// A value slot returned by operator[] is used after the lock is released:
// callers that share a table between threads replace values with Set, or hold
// the table's lock (GetLock) across the access.
#pragma once

#include <atomic>
#include <map>
#include <vector>

#include "Framework/Mutex.h"

class HashTableLocking : public MutexBase {
    KV_DECLARE_CLASS(HashTableLocking, MutexBase)
};

template <class K, class V, class L = HashTableLocking>
class HashTable : public Object {
    KV_DECLARE_CLASS(HashTable, Object)
public:
    HashTable() : m_lock(new L()) {}
    HashTable(const HashTable& other) : Object(), m_lock(new L()) {
        MutexLock own(*m_lock);
        MutexLock theirs(*other.m_lock);
        m_entries = other.m_entries;
    }
    HashTable& operator=(const HashTable& other) {
        if (this == &other) return *this;
        MutexLock own(*m_lock);
        MutexLock theirs(*other.m_lock);
        m_entries = other.m_entries;
        Changed();
        return *this;
    }
    ~HashTable() override {
        {
            MutexLock lock(*m_lock);
            m_entries.clear();
        }
        delete m_lock;
    }

    // The value of the key, inserting a default value when it is missing.
    V& operator[](K key) {
        MutexLock lock(*m_lock);
        Changed();
        return m_entries[key];
    }
    void Set(K key, V value) {
        MutexLock lock(*m_lock);
        m_entries.erase(key);
        m_entries.emplace(std::move(key), std::move(value));
        Changed();
    }
    bool Contains(const K& key) const {
        MutexLock lock(*m_lock);
        return m_entries.find(key) != m_entries.end();
    }
    // Copies the value into out when the key is present.
    bool Lookup(const K& key, V& out) const {
        MutexLock lock(*m_lock);
        auto it = m_entries.find(key);
        if (it == m_entries.end()) return false;
        out = it->second;
        return true;
    }
    // The value, or a default value when missing (nothing is inserted).
    V Find(const K& key) const {
        MutexLock lock(*m_lock);
        auto it = m_entries.find(key);
        return it == m_entries.end() ? V() : it->second;
    }
    void Remove(const K& key) {
        MutexLock lock(*m_lock);
        if (m_entries.erase(key) != 0) Changed();
    }
    void Clear() {
        MutexLock lock(*m_lock);
        m_entries.clear();
        Changed();
    }
    uint32_t GetCount() const {
        MutexLock lock(*m_lock);
        return static_cast<uint32_t>(m_entries.size());
    }
    std::vector<K> Keys() const {
        MutexLock lock(*m_lock);
        std::vector<K> keys;
        for (auto& e : m_entries) keys.push_back(e.first);
        return keys;
    }
    std::vector<V> Values() const {
        MutexLock lock(*m_lock);
        std::vector<V> values;
        for (auto& e : m_entries) values.push_back(e.second);
        return values;
    }
    // Calls fn(key, value) for each entry in key order, under the lock.
    template <class F>
    void ForEach(F fn) {
        MutexLock lock(*m_lock);
        for (auto& e : m_entries) fn(e.first, e.second);
    }

    L& GetLock() const { return *m_lock; }

    // A count that grows with every change of the entries (Set, a Remove
    // that removed, Clear, assignment; operator[] counts when it is called,
    // so a value changed later through the reference it gives is not
    // counted). Read before looking at the entries, an unchanged count
    // says they are still what was seen.
    uint64_t GetChangeCount() const { return m_changes.load(std::memory_order_acquire); }

private:
    // Under the lock, after the change.
    void Changed() { m_changes.fetch_add(1, std::memory_order_release); }

    L* m_lock;
    std::map<K, V> m_entries;
    std::atomic<uint64_t> m_changes{0};
};
