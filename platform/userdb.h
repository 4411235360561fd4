// Look-ups in the user and group databases that any thread may make at once.
// getpwuid, getpwnam, getgrnam and getgrgid answer in one static buffer per
// process, so two threads looking up two accounts could each read the
// other's; these use the reentrant forms with a buffer of their own.
//
//   platform::userdb::UserByUid(uid)    platform::userdb::UserByName(name)
//   platform::userdb::GroupByGid(gid)   platform::userdb::GroupByName(name)
//   platform::userdb::WalkUsers(visit)  every user, in the database's order
//
// Each returns an entry that owns the buffer its strings point into: test it
// like a pointer (`if (auto u = UserByName("x")) use(u->pw_uid)`), keep it as
// long as its strings are used. An entry moves but does not copy. The buffer
// starts at the size sysconf advises (16 KB when it advises none) and doubles
// while the database answers ERANGE, up to 1 MB.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <vector>

namespace platform::userdb {

template <typename T>
class Entry {
public:
    Entry() = default;
    Entry(Entry&&) noexcept = default;
    Entry& operator=(Entry&&) noexcept = default;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    explicit operator bool() const { return found_; }
    const T* operator->() const { return &entry_; }
    const T& operator*() const { return entry_; }

    // Fills the entry by `lookup(&entry, buffer, size, &result)`, a call of
    // the getpwuid_r family; `sizeHint` is the sysconf name of its size.
    template <typename Lookup>
    static Entry Find(int sizeHint, Lookup lookup) {
        constexpr size_t kFallback = 16384, kMost = size_t{1} << 20;
        long advised = sysconf(sizeHint);
        Entry e;
        e.buffer_.resize(advised > 0 ? static_cast<size_t>(advised) : kFallback);
        for (;;) {
            T* result = nullptr;
            int rc = lookup(&e.entry_, e.buffer_.data(), e.buffer_.size(), &result);
            if (rc == ERANGE && e.buffer_.size() < kMost) {
                e.buffer_.resize(e.buffer_.size() * 2);
                continue;
            }
            e.found_ = rc == 0 && result != nullptr;
            return e;
        }
    }

private:
    T entry_{};
    std::vector<char> buffer_;  // the strings of entry_ point in here; a move keeps its block
    bool found_ = false;
};

using User = Entry<struct passwd>;
using Group = Entry<struct group>;

inline User UserByUid(uid_t uid) {
    return User::Find(_SC_GETPW_R_SIZE_MAX, [uid](struct passwd* pw, char* buf, size_t n, struct passwd** out) {
        return getpwuid_r(uid, pw, buf, n, out);
    });
}

inline User UserByName(const char* name) {
    if (!name) return User();
    return User::Find(_SC_GETPW_R_SIZE_MAX, [name](struct passwd* pw, char* buf, size_t n, struct passwd** out) {
        return getpwnam_r(name, pw, buf, n, out);
    });
}

inline Group GroupByGid(gid_t gid) {
    return Group::Find(_SC_GETGR_R_SIZE_MAX, [gid](struct group* gr, char* buf, size_t n, struct group** out) {
        return getgrgid_r(gid, gr, buf, n, out);
    });
}

inline Group GroupByName(const char* name) {
    if (!name) return Group();
    return Group::Find(_SC_GETGR_R_SIZE_MAX, [name](struct group* gr, char* buf, size_t n, struct group** out) {
        return getgrnam_r(name, gr, buf, n, out);
    });
}

// Hands each entry of the user database, in its order (as `getent passwd`
// lists them), to visit(const passwd&) until it returns false or the
// database ends. The database keeps one position for the whole process: the
// caller holds a lock of its own around a walk.
template <typename Visit>
void WalkUsers(Visit visit) {
    long advised = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(advised > 0 ? static_cast<size_t>(advised) : 16384);
    struct passwd entry, *found = nullptr;
    setpwent();
    for (;;) {
        int rc = getpwent_r(&entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !found || !visit(static_cast<const struct passwd&>(*found))) break;
    }
    endpwent();
}

}  // namespace platform::userdb
