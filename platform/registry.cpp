// Registry hives in SQLite. One connection per hive file and process, shared
// by every open key of that hive and guarded by the hive's mutex.
#include "platform/registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <dirent.h>
#include <sys/file.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/handles.h"
#include "platform/security.h"
#include "platform/stateroot.h"
#include "platform/textconv.h"
#include "platform/threadsafety.h"
#include "platform/userdb.h"

namespace platform {
namespace {

constexpr int64_t kRootId = 1;
constexpr DWORD kWriteAccess = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

enum class HiveKind { Machine, User, Security };

LSTATUS SqliteToWin32(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_OK:
        case SQLITE_DONE:
        case SQLITE_ROW: return ERROR_SUCCESS;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH: return ERROR_ACCESS_DENIED;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB: return ERROR_REGISTRY_CORRUPT;
        case SQLITE_NOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case SQLITE_FULL: return ERROR_DISK_FULL;
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return ERROR_BUSY;
        default: return ERROR_REGISTRY_IO_FAILED;
    }
}

// The statements a hive's connection runs again and again (a key's child by
// name, a value, the change stamp), each made once: a kept statement is
// handed to one Stmt at a time (one asked for while its own is in use is
// made anew) and reset when given back, so that none holds a read open
// between calls. Keyed by the statement's text as the code holds it (one
// entry for each text of this file); finalized before its connection is
// closed (Clear). Used under the hive's lock only.
class StatementCache {
public:
    StatementCache() = default;
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;
    sqlite3_stmt* Take(const char* sql) {
        auto kept = m_kept.find(sql);
        if (kept == m_kept.end() || !kept->second) return nullptr;
        sqlite3_stmt* statement = kept->second;
        kept->second = nullptr;
        return statement;
    }
    void Give(const char* sql, sqlite3_stmt* statement) {
        if (!statement) return;
        sqlite3_reset(statement);
        sqlite3_stmt*& slot = m_kept[sql];
        if (slot)
            sqlite3_finalize(statement);
        else
            slot = statement;
    }
    void Clear() {
        for (auto& kept : m_kept) sqlite3_finalize(kept.second);
        m_kept.clear();
    }

private:
    std::unordered_map<const char*, sqlite3_stmt*> m_kept;
};

// A prepared statement that finalizes itself, or goes back to its cache
// (when made through one).
class Stmt {
public:
    Stmt(sqlite3* db, const char* sql, StatementCache* cache = nullptr) : m_sql(sql), m_cache(cache) {
        m_s = cache ? cache->Take(sql) : nullptr;
        m_rc = m_s ? SQLITE_OK : sqlite3_prepare_v2(db, sql, -1, &m_s, nullptr);
    }
    ~Stmt() {
        if (m_cache && m_rc == SQLITE_OK)
            m_cache->Give(m_sql, m_s);
        else
            sqlite3_finalize(m_s);
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    bool Ok() const { return m_rc == SQLITE_OK; }
    int PrepareResult() const { return m_rc; }
    Stmt& Bind(int i, int64_t v) {
        sqlite3_bind_int64(m_s, i, v);
        return *this;
    }
    Stmt& Bind(int i, const std::string& v) {
        sqlite3_bind_text(m_s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& BindBlob(int i, const void* p, size_t n) {
        sqlite3_bind_blob(m_s, i, n ? p : "", static_cast<int>(n), SQLITE_TRANSIENT);
        return *this;
    }
    int Step() { return sqlite3_step(m_s); }
    int64_t Int(int col) { return sqlite3_column_int64(m_s, col); }
    std::string Text(int col) {
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_s, col));
        return p ? std::string(p, sqlite3_column_bytes(m_s, col)) : std::string();
    }
    std::vector<BYTE> Blob(int col) {
        auto* p = static_cast<const BYTE*>(sqlite3_column_blob(m_s, col));
        int n = sqlite3_column_bytes(m_s, col);
        return p ? std::vector<BYTE>(p, p + n) : std::vector<BYTE>();
    }

private:
    sqlite3_stmt* m_s = nullptr;
    int m_rc;
    const char* m_sql;
    StatementCache* m_cache;
};

std::string FoldKey(const std::wstring& name) { return text::ToUtf8(text::Fold(name)); }

// Splits a key path at backslashes; empty parts are skipped.
std::vector<std::wstring> SplitPath(LPCWSTR path) {
    std::vector<std::wstring> parts;
    if (!path) return parts;
    std::wstring cur;
    for (const wchar_t* p = path; *p; ++p) {
        if (*p == L'\\') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

void PutMultiSz(std::vector<BYTE>& out, std::initializer_list<const wchar_t*> items) {
    std::wstring all;
    for (auto* s : items) {
        all += s;
        all += L'\0';
    }
    all += L'\0';
    out.assign(reinterpret_cast<const BYTE*>(all.data()),
               reinterpret_cast<const BYTE*>(all.data() + all.size()));
}

}  // namespace

// One hive database opened by this process.
//
// The machine hive's files are for its writers (root) alone: a lock that a
// reader took on them could stall every write. Writers publish a copy for
// the other users after each change (PublishedPath), replaced by rename;
// those readers open it read-only as an unchanging file, so they take no
// locks at all, and look for a newer copy before each call. The public copy
// leaves out what the services' programs are started with (kPrivateValues);
// each account a service runs under gets a copy of its own that keeps its
// services' values, and its readers open that one.
class Hive {
public:
    Hive(std::string path, sqlite3* db, bool writable) : m_path(std::move(path)), m_db(db), m_writable(writable), m_pid(getpid()) {}
    ~Hive() {
        // A connection inherited through fork belongs to the parent.
        if (getpid() != m_pid) return;
        m_statements.Clear();
        sqlite3_close(m_db);
        if (m_watch >= 0) close(m_watch);
    }
    sqlite3* Db() const REQUIRES(m_lock) { return m_db; }
    // The connection's kept statements (see StatementCache).
    StatementCache* Statements() REQUIRES(m_lock) { return &m_statements; }
    bool Writable() const { return m_writable; }
    pid_t Pid() const { return m_pid; }
    PlainMutex& Lock() RETURN_CAPABILITY(m_lock) { return m_lock; }

    // A writer that publishes its changes to publishedPath.
    void PublishTo(std::string publishedPath) REQUIRES(m_lock) { m_published = std::move(publishedPath); }
    // A reader of a published copy: m_path is that copy, (dev, ino) the file
    // it read.
    void ReadPublished(std::string publicPath, dev_t dev, ino_t ino) EXCLUDES(m_lock) {
        PlainLock lock(m_lock);
        m_reader = true;
        m_public = std::move(publicPath);
        m_dev = dev;
        m_ino = ino;
    }
    // A reader of a published copy moves to a newer one if there is one;
    // the copy it has stays when none can be opened.
    void Refresh() REQUIRES(m_lock);
    // A transaction just committed. Publishes the hive for its readers;
    // false when that failed (the next change publishes again).
    bool Committed() REQUIRES(m_lock) {
        // Before the caller's call returns: a stamp looked at after it
        // holds this change.
        WithdrawQuick();
        ++m_changes;
        return m_published.empty() || Publish();
    }
    bool Publish() REQUIRES(m_lock);
    // See platform::QueryHiveChangeStamp.
    ULONGLONG ChangeStamp() REQUIRES(m_lock) {
        Refresh();
        if (m_reader) return m_changes;
        // data_version moves with every commit of another connection (of
        // any process); this connection's own commits are counted here.
        int64_t version = m_version;
        if (!QuietSinceVersionRead()) {
            Stmt s(m_db, "PRAGMA data_version", &m_statements);
            version = s.Step() == SQLITE_ROW ? s.Int(0) : -1;
            m_version = version;
            m_versionRead = std::chrono::steady_clock::now();
        }
        ULONGLONG stamp = (static_cast<ULONGLONG>(version) << 32) ^ (m_changes & 0xFFFFFFFFu);
        if (m_watch >= 0 && version >= 0) PublishQuick(stamp);
        return stamp;
    }
    // See HiveChangeWatch::Quick; no lock.
    bool QuickStamp(ULONGLONG* stamp) const;
    // See platform::WatchHiveChanges.
    void WatchChanges() REQUIRES(m_lock) { m_watchWanted = !m_published.empty(); }

    bool KeyExists(int64_t id) REQUIRES(m_lock) {
        if (id == kRootId) return true;
        Stmt s(m_db, "SELECT 1 FROM keys WHERE id=?", &m_statements);
        s.Bind(1, id);
        return s.Step() == SQLITE_ROW;
    }
    // The child's id, 0 when missing, -1 on a database error.
    int64_t FindChild(int64_t parent, const std::wstring& name) REQUIRES(m_lock) {
        Stmt s(m_db, "SELECT id FROM keys WHERE parent=? AND fold=?", &m_statements);
        s.Bind(1, parent).Bind(2, FoldKey(name));
        int rc = s.Step();
        if (rc == SQLITE_ROW) return s.Int(0);
        return rc == SQLITE_DONE ? 0 : -1;
    }
    // Runs inside the caller's write transaction. A key id is never given
    // out twice: a handle to a deleted key must not reach a key created
    // later, so the highest id ever used is kept in meta.
    int64_t AddChild(int64_t parent, const std::wstring& name) REQUIRES(m_lock) {
        Stmt s(m_db,
               "INSERT INTO keys(id,parent,name,fold) VALUES(max(coalesce((SELECT max(id) FROM keys),1),"
               " coalesce((SELECT CAST(v AS INTEGER) FROM meta WHERE k='lastkey'),0))+1,?,?,?)");
        s.Bind(1, parent).Bind(2, text::ToUtf8(name)).Bind(3, FoldKey(name));
        if (s.Step() != SQLITE_DONE) return -1;
        int64_t id = sqlite3_last_insert_rowid(m_db);
        Stmt mark(m_db, "INSERT OR REPLACE INTO meta(k,v) VALUES('lastkey',?)", &m_statements);
        mark.Bind(1, std::to_string(id));
        if (mark.Step() != SQLITE_DONE) return -1;
        return id;
    }
    // The keys of parts below parent, each made where missing (in the
    // caller's transaction): the last one's id, or -1 on a database error.
    // *created tells whether any was made.
    int64_t MakePath(int64_t parent, const std::vector<std::wstring>& parts, bool* created) REQUIRES(m_lock) {
        int64_t id = parent;
        for (const auto& part : parts) {
            int64_t child = FindChild(id, part);
            if (child == 0) {
                child = AddChild(id, part);
                *created = true;
            }
            if (child < 0) return -1;
            id = child;
        }
        return id;
    }
    int SetValue(int64_t key, const std::wstring& name, DWORD type, const BYTE* data, DWORD size) REQUIRES(m_lock) {
        Stmt s(m_db, "INSERT OR REPLACE INTO vals(key,name,fold,type,data) VALUES(?,?,?,?,?)", &m_statements);
        s.Bind(1, key).Bind(2, text::ToUtf8(name)).Bind(3, FoldKey(name)).Bind(4, type).BindBlob(5, data, size);
        return s.Step();
    }
    int Exec(const char* sql) REQUIRES(m_lock) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }

    // Creates the tables and, for a new machine hive, the keys Windows has.
    int Initialise(HiveKind kind) REQUIRES(m_lock);

private:
    void SeedMachine() REQUIRES(m_lock);
    int64_t CreatePath(const wchar_t* path) REQUIRES(m_lock) {
        int64_t id = kRootId;
        for (auto& part : SplitPath(path)) {
            int64_t child = FindChild(id, part);
            if (child == 0) child = AddChild(id, part);
            if (child < 0) return -1;
            id = child;
        }
        return id;
    }

    PlainMutex m_lock;
    std::string m_path GUARDED_BY(m_lock);
    sqlite3* m_db GUARDED_BY(m_lock);
    StatementCache m_statements GUARDED_BY(m_lock);
    bool m_writable;
    pid_t m_pid;
    std::string m_published GUARDED_BY(m_lock);  // writers of the machine hive: its published copy
    bool m_reader GUARDED_BY(m_lock) = false;    // a reader of the published copy
    std::string m_public GUARDED_BY(m_lock);     // a reader's public copy (m_path may be its account's)
    dev_t m_dev GUARDED_BY(m_lock) = 0;
    ino_t m_ino GUARDED_BY(m_lock) = 0;
    // Commits on this connection, or (a reader) newer copies moved to.
    ULONGLONG m_changes GUARDED_BY(m_lock) = 0;

    // Whether the hive's folder has been quiet since data_version was last
    // read (see WatchHiveChanges), so that the version read then still
    // holds. Every commit of a writer of the machine hive ends with its
    // publication, a file renamed into the folder once the commit can be
    // read, so a commit seen by no event was already in that read.
    bool QuietSinceVersionRead() REQUIRES(m_lock);
    // A commit whose publication failed is seen by a read at least this
    // often all the same.
    static constexpr auto kVersionReadAgain = std::chrono::seconds(1);
    bool m_watchWanted GUARDED_BY(m_lock) = false;
    int m_watch GUARDED_BY(m_lock) = -1;  // inotify on the hive's folder
    int64_t m_version GUARDED_BY(m_lock) = -1;
    std::chrono::steady_clock::time_point m_versionRead GUARDED_BY(m_lock);

    // The last stamp, the watch that keeps it and until when it holds, for
    // QuickStamp to read without the lock: written under the lock only,
    // between the two steps of m_quickSequence (odd while they change), so
    // a reader that finds the same even number before and after its read
    // read them together. A watch is closed only after the look is
    // withdrawn, so a reader whose number did not move across its poll
    // polled the watch it read, not another file given its number.
    void PublishQuick(ULONGLONG stamp) REQUIRES(m_lock);
    void WithdrawQuick() REQUIRES(m_lock);
    // Closes the watch, the look withdrawn first.
    void DropWatch() REQUIRES(m_lock);
    std::atomic<uint64_t> m_quickSequence{0};
    std::atomic<int> m_quickWatch{-1};
    std::atomic<ULONGLONG> m_quickStamp{0};
    std::atomic<int64_t> m_quickUntil{0};  // steady clock, ns; 0 none (always past)
};

namespace {

const char kAccountCopyPrefix[] = "HKLM.account-";

std::string Dir(const std::string& path) { return path.substr(0, path.rfind('/')); }

std::string AccountCopyPath(const std::string& published, uid_t uid) {
    return Dir(published) + "/" + kAccountCopyPrefix + std::to_string(uid) + ".db";
}

// The copy a reader opens: its account's own when there is one, else the
// public one.
std::string ReaderCopy(const std::string& published) {
    std::string own = AccountCopyPath(published, geteuid());
    struct stat st;
    if (lstat(own.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) return own;
    return published;
}

// How long a writer waits for another writer's publication.
constexpr int kPublishLockWaitMs = 10000;

// An SQLite URI that opens path read-only as a file that does not change.
std::string ImmutableUri(const std::string& path) {
    std::string uri = "file:";
    for (unsigned char c : path) {
        if (c == '%' || c == '?' || c == '#' || c < 0x20 || c >= 0x7F) {
            char buf[4];
            snprintf(buf, sizeof buf, "%%%02X", c);
            uri += buf;
        } else {
            uri += static_cast<char>(c);
        }
    }
    return uri + "?immutable=1";
}

sqlite3* OpenPublished(const std::string& path, struct stat* st) {
    // The file is named before it is opened: when a newer copy replaces it
    // in between, what is read is that newer copy and the next refresh only
    // opens it again. Named after opening, an older copy read could be taken
    // for the newer one and never be replaced.
    if (stat(path.c_str(), st) != 0) memset(st, 0, sizeof *st);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(ImmutableUri(path).c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK ||
        sqlite3_exec(db, "SELECT count(*) FROM keys", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

}  // namespace

void Hive::Refresh() {
    if (!m_reader) return;
    std::string path = ReaderCopy(m_public);
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || (st.st_dev == m_dev && st.st_ino == m_ino)) return;
    struct stat opened;
    sqlite3* db = OpenPublished(path, &opened);
    if (!db) return;
    m_statements.Clear();
    sqlite3_close(m_db);
    m_db = db;
    m_path = path;
    m_dev = opened.st_dev;
    m_ino = opened.st_ino;
    ++m_changes;
}

bool Hive::QuietSinceVersionRead() {
    if (!m_watchWanted) return false;
    if (m_watch < 0) {
        // Watched from before the read that follows, which it then covers.
        m_watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_watch >= 0 &&
            inotify_add_watch(m_watch, Dir(m_path).c_str(),
                              IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                  IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
            close(m_watch);
            m_watch = -1;
            // No watch to be had (the system's limit of them, say): every
            // stamp reads the hive, as without one.
            m_watchWanted = false;
        }
        return false;
    }
    // Withdrawn before the events are taken, not after: between the two a
    // quick look would find the watch empty and give the stamp of before
    // them.
    WithdrawQuick();
    bool events = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        ssize_t n = read(m_watch, buffer, sizeof buffer);
        if (n > 0) {
            events = true;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // The folder itself went: a new watch is set at the next stamp.
                if (event->mask & IN_IGNORED) {
                    DropWatch();
                    return false;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;
        DropWatch();
        return false;
    }
    return !events && m_version >= 0 && std::chrono::steady_clock::now() - m_versionRead < kVersionReadAgain;
}

void Hive::PublishQuick(ULONGLONG stamp) {
    // As long as the version read holds without a read (QuietSinceVersionRead).
    int64_t until = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        (m_versionRead + kVersionReadAgain).time_since_epoch())
                        .count();
    uint64_t sequence = m_quickSequence.load(std::memory_order_relaxed);
    m_quickSequence.store(sequence + 1);
    m_quickWatch.store(m_watch);
    m_quickStamp.store(stamp);
    m_quickUntil.store(until);
    m_quickSequence.store(sequence + 2);
}

void Hive::WithdrawQuick() {
    if (m_quickUntil.load(std::memory_order_relaxed) == 0) return;
    uint64_t sequence = m_quickSequence.load(std::memory_order_relaxed);
    m_quickSequence.store(sequence + 1);
    m_quickUntil.store(0);
    m_quickWatch.store(-1);
    m_quickSequence.store(sequence + 2);
}

void Hive::DropWatch() {
    WithdrawQuick();
    close(m_watch);
    m_watch = -1;
}

bool Hive::QuickStamp(ULONGLONG* stamp) const {
    uint64_t sequence = m_quickSequence.load();
    if (sequence & 1) return false;
    int watch = m_quickWatch.load();
    ULONGLONG quick = m_quickStamp.load();
    int64_t until = m_quickUntil.load();
    if (m_quickSequence.load() != sequence || watch < 0) return false;
    int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    if (now >= until) return false;
    // An event waiting (or the watch failing) sends the caller to the hive,
    // which takes the events and reads its version again.
    pollfd ready{watch, POLLIN, 0};
    if (poll(&ready, 1, 0) != 0) return false;
    // Withdrawn meanwhile: the watch polled may have been closed.
    if (m_quickSequence.load() != sequence) return false;
    *stamp = quick;
    return true;
}

namespace {

// The values of a service's "Parameters" key that carry what its program is
// started with (the runner's document, with its environment variables and
// parameters, and another program's start parameters). The public copy leaves
// them out; the copy of an account holds those of its own services.
const wchar_t* const kPrivateValues[] = {L"Configuration", L"SvcStartupParameters"};
// The uid a service's account name stands for; 0 (root) for the local
// system account, an empty name or one that names nobody.
uid_t AccountUid(const std::wstring& account) {
    uid_t uid = 0;
    return UidOfServiceAccount(account, &uid) ? uid : 0;
}

// Copies db page by page to path, opened for changes in *copy. The machine
// hive zeroes what it frees (see OpenHive), so no old value rides along in
// a free page. The copy is the owner's alone (0600, its journal too) from
// the moment it exists: it holds every private value until they are taken
// out of it.
int CopyHive(sqlite3* db, const std::string& path, sqlite3** copy) {
    unlink(path.c_str());
    int made = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (made < 0) return SQLITE_CANTOPEN;
    // Whatever the umask took from it, the owner reads and writes it.
    fchmod(made, 0600);
    close(made);
    int rc = sqlite3_open_v2(path.c_str(), copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    // A copy is made again after a crash: it needs no syncing of its own.
    if (rc == SQLITE_OK) rc = sqlite3_exec(*copy, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_backup* backup = sqlite3_backup_init(*copy, "main", db, "main");
        if (!backup) {
            rc = sqlite3_errcode(*copy);
        } else {
            rc = sqlite3_backup_step(backup, -1);
            int finished = sqlite3_backup_finish(backup);
            rc = rc == SQLITE_DONE ? finished : (rc == SQLITE_OK ? SQLITE_ERROR : rc);
        }
    }
    // What is deleted from the copy is overwritten, not left in free pages.
    if (rc == SQLITE_OK) rc = sqlite3_exec(*copy, "PRAGMA secure_delete=ON", nullptr, nullptr, nullptr);
    return rc;
}

// Deletes the private values of every "Parameters" key in keys (ids) from
// copy, and leaves it a plain database file, readable without a journal.
int StripPrivate(sqlite3* copy, const std::vector<int64_t>& keys) {
    // Its header is a rollback database's from here on; the changes need no
    // journal (a copy cut short is never published).
    int rc = sqlite3_exec(copy, "PRAGMA journal_mode=DELETE; PRAGMA journal_mode=OFF; BEGIN", nullptr, nullptr,
                          nullptr);
    for (int64_t key : keys) {
        if (rc != SQLITE_OK) break;
        Stmt del(copy, "DELETE FROM vals WHERE key=? AND fold IN (?,?)");
        del.Bind(1, key).Bind(2, FoldKey(kPrivateValues[0])).Bind(3, FoldKey(kPrivateValues[1]));
        rc = del.Ok() ? del.Step() : del.PrepareResult();
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    rc = sqlite3_exec(copy, rc == SQLITE_OK ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK ? rc
                                                                                                            : SQLITE_ERROR;
    return rc;
}

// Copies the file from to a new file to; false on any failure.
bool CopyFile(const std::string& from, const std::string& to) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    unlink(to.c_str());
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool ok = out >= 0;
    struct stat st;
    ok = ok && fstat(in, &st) == 0;
    for (off_t left = ok ? st.st_size : 0; ok && left > 0;) {
        ssize_t n = copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(left), 0);
        ok = n > 0;
        left -= n;
    }
    close(in);
    if (out >= 0) close(out);
    if (!ok) unlink(to.c_str());
    return ok;
}

}  // namespace

bool Hive::Publish() {
    // Publications follow one another in the order of the changes they
    // carry: each copies the hive as it is when it holds the writers' lock.
    std::string lockPath = m_published + ".lock";
    int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) return false;
    bool locked = false;
    for (int waited = 0; !locked && waited < kPublishLockWaitMs; waited += 5) {
        locked = flock(lock, LOCK_EX | LOCK_NB) == 0;
        if (!locked) usleep(5000);
    }
    if (!locked) {
        close(lock);
        return false;
    }
    // The services' "Parameters" keys that hold private values, by the uid
    // their service runs under.
    std::map<uid_t, std::vector<int64_t>> byAccount;
    std::vector<int64_t> all;  // sorted
    int64_t services = kRootId;
    for (const wchar_t* part : {L"SYSTEM", L"CurrentControlSet", L"Services"})
        services = services > 0 ? FindChild(services, part) : services;
    if (services > 0) {
        Stmt s(m_db,
               "SELECT p.id, (SELECT data FROM vals WHERE key=svc.id AND fold=?) FROM keys svc JOIN keys p"
               " ON p.parent=svc.id AND p.fold=? WHERE svc.parent=? AND EXISTS(SELECT 1 FROM vals"
               " WHERE key=p.id AND fold IN (?,?))");
        s.Bind(1, FoldKey(L"ObjectName")).Bind(2, FoldKey(L"Parameters")).Bind(3, services);
        s.Bind(4, FoldKey(kPrivateValues[0])).Bind(5, FoldKey(kPrivateValues[1]));
        std::map<std::wstring, uid_t> uids;
        while (s.Step() == SQLITE_ROW) {
            std::vector<BYTE> data = s.Blob(1);
            std::wstring account(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
            account.resize(wcsnlen(account.c_str(), account.size()));
            auto found = uids.find(account);
            if (found == uids.end()) found = uids.emplace(account, AccountUid(account)).first;
            all.push_back(s.Int(0));
            if (found->second != 0) byAccount[found->second].push_back(s.Int(0));
        }
        std::sort(all.begin(), all.end());
        for (auto& [uid, own] : byAccount) std::sort(own.begin(), own.end());
    }
    // The public copy first: the hive without any private value.
    std::string tmp = m_published + ".new-" + std::to_string(getpid());
    sqlite3* copy = nullptr;
    int rc = CopyHive(m_db, tmp, &copy);
    if (rc == SQLITE_OK) rc = StripPrivate(copy, all);
    sqlite3_close(copy);
    bool ok = rc == SQLITE_OK && chmod(tmp.c_str(), 0644) == 0;
    // Each account's copy: the public one with its own services' private
    // values put back, for that account alone.
    for (const auto& [uid, own] : byAccount) {
        // A writer other than root only keeps a copy of its own.
        if (!ok || (geteuid() != 0 && uid != geteuid())) continue;
        std::string target = AccountCopyPath(m_published, uid);
        std::string mine = target + ".new-" + std::to_string(getpid());
        bool done = CopyFile(tmp, mine);
        sqlite3* db = nullptr;
        int step = done ? sqlite3_open_v2(mine.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr)
                        : SQLITE_ERROR;
        if (step == SQLITE_OK)
            step = sqlite3_exec(db, "PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF; BEGIN", nullptr, nullptr, nullptr);
        for (int64_t key : own) {
            if (step != SQLITE_OK) break;
            Stmt s(m_db, "SELECT name, fold, type, data FROM vals WHERE key=? AND fold IN (?,?)", &m_statements);
            s.Bind(1, key).Bind(2, FoldKey(kPrivateValues[0])).Bind(3, FoldKey(kPrivateValues[1]));
            while (step == SQLITE_OK && s.Step() == SQLITE_ROW) {
                std::vector<BYTE> data = s.Blob(3);
                Stmt put(db, "INSERT OR REPLACE INTO vals(key,name,fold,type,data) VALUES(?,?,?,?,?)");
                put.Bind(1, key).Bind(2, s.Text(0)).Bind(3, s.Text(1)).Bind(4, s.Int(2));
                put.BindBlob(5, data.data(), data.size());
                step = put.Ok() ? put.Step() : put.PrepareResult();
                if (step == SQLITE_DONE) step = SQLITE_OK;
            }
        }
        if (step == SQLITE_OK) step = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        done = step == SQLITE_OK && chown(mine.c_str(), uid, static_cast<gid_t>(-1)) == 0 &&
               chmod(mine.c_str(), 0600) == 0 && rename(mine.c_str(), target.c_str()) == 0;
        if (!done) unlink(mine.c_str());
        ok = ok && done;
    }
    ok = ok && rename(tmp.c_str(), m_published.c_str()) == 0;
    if (!ok) unlink(tmp.c_str());
    // The copy of an account that no longer runs a service goes.
    if (DIR* dir = opendir(Dir(m_published).c_str())) {
        while (struct dirent* e = readdir(dir)) {
            std::string name = e->d_name;
            size_t prefix = strlen(kAccountCopyPrefix);
            if (name.compare(0, prefix, kAccountCopyPrefix) != 0 || name.size() < prefix + 4 ||
                name.compare(name.size() - 3, 3, ".db") != 0)
                continue;
            char* end = nullptr;
            unsigned long uid = strtoul(name.c_str() + prefix, &end, 10);
            if (end != name.c_str() + name.size() - 3 || byAccount.count(static_cast<uid_t>(uid))) continue;
            unlinkat(dirfd(dir), name.c_str(), 0);
        }
        closedir(dir);
    }
    close(lock);
    return ok;
}

int Hive::Initialise(HiveKind kind) {
    int rc = Exec("BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) return rc;
    rc = Exec(
        "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL,"
        " fold TEXT NOT NULL, UNIQUE(parent, fold));"
        "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,"
        " type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, fold));"
        "CREATE TABLE IF NOT EXISTS meta(k TEXT PRIMARY KEY, v TEXT);"
        "INSERT OR IGNORE INTO keys(id,parent,name,fold) VALUES(1,0,'','');");
    if (rc == SQLITE_OK) {
        Stmt s(m_db, "SELECT v FROM meta WHERE k='seeded'", &m_statements);
        if (s.Step() != SQLITE_ROW) {
            if (kind == HiveKind::Machine) SeedMachine();
            rc = Exec("INSERT INTO meta(k,v) VALUES('seeded','1')");
        }
    }
    if (rc == SQLITE_OK) rc = Exec("COMMIT");
    if (rc != SQLITE_OK) Exec("ROLLBACK");
    return rc;
}

void Hive::SeedMachine() {
    std::vector<BYTE> list;
    PutMultiSz(list, {L"System Reserved", L"Boot Bus Extender", L"System Bus Extender", L"SCSI miniport",
                      L"Port", L"Primary Disk", L"SCSI Class", L"SCSI CDROM Class", L"Filter",
                      L"Boot File System", L"Base", L"Pointer Port", L"Keyboard Port", L"Pointer Class",
                      L"Keyboard Class", L"Video Init", L"Video", L"Video Save", L"File System",
                      L"Streams Drivers", L"NDIS Wrapper", L"COM Infrastructure", L"Event Log",
                      L"AudioGroup", L"PlugPlay", L"Cryptography", L"PNP_TDI", L"NDIS", L"TDI",
                      L"NetBIOSGroup", L"SchedulerGroup", L"SpoolerGroup", L"NetworkProvider",
                      L"RemoteValidation", L"Extended Base"});
    int64_t order = CreatePath(L"SYSTEM\\CurrentControlSet\\Control\\ServiceGroupOrder");
    if (order > 0) SetValue(order, L"List", REG_MULTI_SZ, list.data(), static_cast<DWORD>(list.size()));

    auto putDword = [this](int64_t key, const wchar_t* name, DWORD v) REQUIRES(m_lock) {
        SetValue(key, name, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    };
    auto putString = [this](int64_t key, const wchar_t* name, const std::wstring& v) REQUIRES(m_lock) {
        SetValue(key, name, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                 static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
    };
    int64_t profiles = CreatePath(L"SYSTEM\\CurrentControlSet\\Control\\IDConfigDB\\Hardware Profiles");
    if (profiles > 0) putDword(profiles, L"CurrentConfig", 1);
    int64_t idConfig = CreatePath(L"SYSTEM\\CurrentControlSet\\Control\\IDConfigDB");
    if (idConfig > 0) putDword(idConfig, L"CurrentConfig", 1);
    int64_t profile = CreatePath(L"SYSTEM\\CurrentControlSet\\Control\\IDConfigDB\\Hardware Profiles\\0001");
    if (profile > 0) {
        unsigned char g[16] = {};
        int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            if (read(fd, g, sizeof g) != static_cast<ssize_t>(sizeof g)) memset(g, 0, sizeof g);
            close(fd);
        }
        g[6] = (g[6] & 0x0F) | 0x40;
        g[8] = (g[8] & 0x3F) | 0x80;
        wchar_t guid[64];
        swprintf(guid, 64, L"{%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g[0], g[1],
                 g[2], g[3], g[4], g[5], g[6], g[7], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
        putDword(profile, L"PreferenceOrder", 0);
        putString(profile, L"FriendlyName", L"Profile 1");
        putDword(profile, L"Aliasable", 0);
        putDword(profile, L"Cloned", 0);
        putString(profile, L"HwProfileGuid", guid);
    }
    CreatePath(L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application");
    CreatePath(L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\System");
}

namespace {

PlainMutex g_cacheLock;
std::map<std::string, std::weak_ptr<Hive>> g_cache GUARDED_BY(g_cacheLock);
// The machine hives this process (by its pid: a forked child is another)
// has published on opening them.
std::map<std::string, pid_t> g_publishedOnOpen GUARDED_BY(g_cacheLock);

bool MakeDirs(const std::string& dir, mode_t mode) {
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = dir.find('/', pos + 1);
        cur = dir.substr(0, pos);
        if (cur.empty()) continue;
        if (mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    return true;
}

std::string HivePath(HiveKind kind, LSTATUS* error) {
    *error = ERROR_SUCCESS;
    if (kind == HiveKind::User) {
        std::string base;
        if (const char* x = getenv("XDG_CONFIG_HOME"); x && *x == '/') {
            base = x;
        } else {
            const char* home = getenv("HOME");
            platform::userdb::User pw;  // holds the strings home may point into
            if (!home || !*home) {
                pw = platform::userdb::UserByUid(geteuid());
                home = pw ? pw->pw_dir : nullptr;
            }
            if (!home) {
                *error = ERROR_PATH_NOT_FOUND;
                return {};
            }
            base = std::string(home) + "/.config";
        }
        return base + "/kestrevane/HKCU.db";
    }
    return state::HivePath(kind == HiveKind::Machine);
}

// The copy of the machine hive that users without write access read.
std::string PublishedPath(const std::string& hivePath) {
    return hivePath.substr(0, hivePath.rfind('/')) + "/HKLM.public.db";
}

// A reader's machine hive: its account's copy, or the public one.
std::shared_ptr<Hive> OpenPublishedHive(const std::string& published, LSTATUS* error) {
    std::string path = ReaderCopy(published);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *error = ErrnoToWin32(errno);
        return nullptr;
    }
    sqlite3* db = OpenPublished(path, &st);
    if (!db) {
        *error = access(path.c_str(), R_OK) != 0 ? ErrnoToWin32(errno) : ERROR_REGISTRY_CORRUPT;
        return nullptr;
    }
    auto hive = std::make_shared<Hive>(path, db, false);
    hive->ReadPublished(published, st.st_dev, st.st_ino);
    return hive;
}

// Opens (creating on first use) the hive of kind for this process. Every
// hive file is for its owner alone; the machine hive's other users read
// its published copy.
std::shared_ptr<Hive> OpenHive(HiveKind kind, LSTATUS* error) {
    std::string path = HivePath(kind, error);
    if (path.empty()) return nullptr;
    PlainLock guard(g_cacheLock);
    auto it = g_cache.find(path);
    if (it != g_cache.end()) {
        auto hive = it->second.lock();
        if (hive && hive->Pid() == getpid()) return hive;
        g_cache.erase(it);
    }
    bool machine = kind == HiveKind::Machine;
    auto asReader = [&]() REQUIRES(g_cacheLock) -> std::shared_ptr<Hive> {
        auto hive = OpenPublishedHive(PublishedPath(path), error);
        if (hive) g_cache[path] = hive;
        return hive;
    };
    const mode_t mode = 0600;
    std::string dir = path.substr(0, path.rfind('/'));
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT || !MakeDirs(dir, kind == HiveKind::User ? 0700 : 0755)) {
            if (machine) return asReader();
            *error = ErrnoToWin32(errno);
            return nullptr;
        }
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
        if (fd < 0) {
            if (machine) return asReader();
            *error = ErrnoToWin32(errno);
            return nullptr;
        }
        fchmod(fd, mode);
        close(fd);
    }
    bool writable = access(path.c_str(), R_OK | W_OK) == 0;
    if (!writable && machine) return asReader();
    if (!writable && access(path.c_str(), R_OK) != 0) {
        *error = ErrnoToWin32(errno);
        return nullptr;
    }
    // A machine hive left readable by others (by an older version) is
    // closed to them before it is used; its journal files take its rights.
    if (machine && writable) chmod(path.c_str(), mode);
    sqlite3* db = nullptr;
    int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        *error = SqliteToWin32(rc);
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 30000);
    auto hive = std::make_shared<Hive>(path, db, writable);
    if (writable) {
        // No other thread has the hive yet: its lock is taken for the calls
        // that require it.
        PlainLock lock(hive->Lock());
        rc = hive->Exec("PRAGMA journal_mode=WAL");
        // What the machine hive frees is zeroed: its published copies are
        // made page by page and must carry no value deleted from it.
        if (machine && rc == SQLITE_OK) rc = hive->Exec("PRAGMA secure_delete=ON");
        if (machine) {
            chmod((path + "-wal").c_str(), mode);
            chmod((path + "-shm").c_str(), mode);
        }
        if (rc == SQLITE_OK) rc = hive->Initialise(kind);
        if (rc != SQLITE_OK) {
            *error = SqliteToWin32(rc);
            return nullptr;
        }
        if (machine) {
            // A hive an older version wrote may keep deleted values in free
            // pages: it is compacted once.
            bool scrubbed = Stmt(hive->Db(), "SELECT 1 FROM meta WHERE k='scrubbed'").Step() == SQLITE_ROW;
            if (!scrubbed && hive->Exec("VACUUM") == SQLITE_OK)
                hive->Exec("INSERT OR REPLACE INTO meta(k,v) VALUES('scrubbed','1')");
            // The copy for the other users is brought up to date once a
            // process (it may be missing, or older than a change whose
            // publication failed), not each time the hive is opened again:
            // a hive is closed with its last key, and a copy of the whole
            // hive each time made every short use of the registry cost a
            // publication. Each change publishes in any case.
            hive->PublishTo(PublishedPath(path));
            auto published = g_publishedOnOpen.find(path);
            if ((published == g_publishedOnOpen.end() || published->second != getpid()) && hive->Publish())
                g_publishedOnOpen[path] = getpid();
        }
    }
    g_cache[path] = hive;
    return hive;
}

// The layer object behind an HKEY that RegOpenKeyExW/RegCreateKeyExW return.
class RegKeyObject : public HandleObject {
public:
    RegKeyObject(std::shared_ptr<Hive> hive, int64_t id, REGSAM access)
        : hive(std::move(hive)), id(id), access(access) {}
    std::shared_ptr<Hive> hive;
    int64_t id;
    REGSAM access;
};

struct KeyRef {
    std::shared_ptr<Hive> hive;
    int64_t id = 0;
    REGSAM access = 0;
};

// A predefined root key (0x80000000 to 0x800000FF, sign-extended): a
// constant, never a pointer to an object.
bool IsPredefined(HKEY key) {
    auto v = reinterpret_cast<intptr_t>(key);
    return v >= static_cast<int32_t>(0x80000000u) && v <= static_cast<int32_t>(0x800000FFu);
}

LSTATUS Resolve(HKEY key, KeyRef* out) {
    LSTATUS error = ERROR_SUCCESS;
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER) {
        out->hive = OpenHive(key == HKEY_LOCAL_MACHINE ? HiveKind::Machine : HiveKind::User, &error);
        if (!out->hive) return error;
        out->id = kRootId;
        out->access = KEY_ALL_ACCESS;
        return ERROR_SUCCESS;
    }
    // The other roots have no hive here.
    if (IsPredefined(key)) return ERROR_INVALID_HANDLE;
    auto* obj = dynamic_cast<RegKeyObject*>(FromHandle(reinterpret_cast<HANDLE>(key)));
    if (!obj) return ERROR_INVALID_HANDLE;
    out->hive = obj->hive;
    out->id = obj->id;
    out->access = obj->access;
    return ERROR_SUCCESS;
}

// Checks the handle's rights and the caller's rights on the hive file.
LSTATUS CheckAccess(const KeyRef& ref, REGSAM needed) {
    if ((needed & kWriteAccess) && !ref.hive->Writable()) return ERROR_ACCESS_DENIED;
    if ((ref.access & needed) != (needed & ~KEY_WOW64_RES)) return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

std::wstring ValueName(LPCWSTR name) { return name ? std::wstring(name) : std::wstring(); }

LSTATUS OpenOrCreate(const KeyRef& ref, LPCWSTR subKey, bool create, REGSAM access, PHKEY result,
                     LPDWORD disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if ((access & kWriteAccess) && !ref.hive->Writable()) return ERROR_ACCESS_DENIED;
    auto parts = SplitPath(subKey);
    Hive& h = *ref.hive;
    PlainLock guard(h.Lock());
    h.Refresh();
    if (!h.KeyExists(ref.id)) return ERROR_KEY_DELETED;
    int64_t id = ref.id;
    bool createdAny = false;
    if (create) {
        bool needWrite = false;
        for (auto& part : parts) {
            int64_t child = h.FindChild(id, part);
            if (child < 0) return ERROR_REGISTRY_IO_FAILED;
            if (child == 0) {
                needWrite = true;
                break;
            }
            id = child;
        }
        if (needWrite) {
            if (!h.Writable()) return ERROR_ACCESS_DENIED;
            if (ref.id != kRootId && !(ref.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
            int rc = h.Exec("BEGIN IMMEDIATE");
            if (rc != SQLITE_OK) return SqliteToWin32(rc);
            id = h.MakePath(ref.id, parts, &createdAny);
            if (id < 0) {
                LSTATUS e = SqliteToWin32(sqlite3_errcode(h.Db()));
                h.Exec("ROLLBACK");
                return e ? e : ERROR_REGISTRY_IO_FAILED;
            }
            rc = h.Exec("COMMIT");
            if (rc != SQLITE_OK) {
                h.Exec("ROLLBACK");
                return SqliteToWin32(rc);
            }
            h.Committed();
        }
    } else {
        for (auto& part : parts) {
            int64_t child = h.FindChild(id, part);
            if (child < 0) return ERROR_REGISTRY_IO_FAILED;
            if (child == 0) return ERROR_FILE_NOT_FOUND;
            id = child;
        }
    }
    if (disposition) *disposition = createdAny ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = reinterpret_cast<HKEY>(static_cast<HandleObject*>(new RegKeyObject(ref.hive, id, access)));
    return ERROR_SUCCESS;
}

// Copies bytes into a caller's buffer by the size-then-fill rules.
LSTATUS FillData(const std::vector<BYTE>& bytes, LPBYTE data, LPDWORD dataSize) {
    DWORD size = static_cast<DWORD>(bytes.size());
    if (!data) {
        if (dataSize) *dataSize = size;
        return ERROR_SUCCESS;
    }
    if (!dataSize) return ERROR_INVALID_PARAMETER;
    if (*dataSize < size) {
        *dataSize = size;
        return ERROR_MORE_DATA;
    }
    if (size) memcpy(data, bytes.data(), size);
    *dataSize = size;
    return ERROR_SUCCESS;
}

LSTATUS FillName(const std::string& utf8, LPWSTR name, LPDWORD length) {
    if (!name || !length) return ERROR_INVALID_PARAMETER;
    std::wstring w = text::FromUtf8(utf8);
    if (w.size() + 1 > *length) return ERROR_MORE_DATA;
    wmemcpy(name, w.c_str(), w.size() + 1);
    *length = static_cast<DWORD>(w.size());
    return ERROR_SUCCESS;
}

}  // namespace

LSTATUS QueryHiveChangeStamp(HKEY key, ULONGLONG* stamp) {
    if (!stamp) return ERROR_INVALID_PARAMETER;
    // A predefined key would open the hive for this one question: its
    // stamps would not compare.
    if (IsPredefined(key)) return ERROR_INVALID_HANDLE;
    KeyRef ref;
    LSTATUS error = Resolve(key, &ref);
    if (error != ERROR_SUCCESS) return error;
    PlainLock guard(ref.hive->Lock());
    *stamp = ref.hive->ChangeStamp();
    return ERROR_SUCCESS;
}

LSTATUS WatchHiveChanges(HKEY key) { return WatchHiveChanges(key, nullptr); }

LSTATUS WatchHiveChanges(HKEY key, HiveChangeWatch* watch) {
    if (IsPredefined(key)) return ERROR_INVALID_HANDLE;
    KeyRef ref;
    LSTATUS error = Resolve(key, &ref);
    if (error != ERROR_SUCCESS) return error;
    {
        PlainLock guard(ref.hive->Lock());
        ref.hive->WatchChanges();
    }
    int unset = 0;
    if (watch && watch->m_set.compare_exchange_strong(unset, 1)) {
        watch->m_hive = ref.hive;
        watch->m_set.store(2, std::memory_order_release);
    }
    return ERROR_SUCCESS;
}

HiveChangeWatch::HiveChangeWatch() = default;
HiveChangeWatch::~HiveChangeWatch() = default;

bool HiveChangeWatch::Quick(ULONGLONG* stamp) const {
    return stamp && m_set.load(std::memory_order_acquire) == 2 && m_hive->QuickStamp(stamp);
}

LSTATUS WriteKeyValues(HKEY key, const std::vector<KeyValueWrite>& writes) {
    return WriteKeyValues(key, nullptr, writes);
}

LSTATUS WriteKeyValues(HKEY key, LPCWSTR subKey, const std::vector<KeyValueWrite>& writes) {
    KeyRef ref;
    if (LSTATUS e = Resolve(key, &ref)) return e;
    if (LSTATUS e = CheckAccess(ref, KEY_SET_VALUE)) return e;
    auto parts = SplitPath(subKey);
    if (!parts.empty() && ref.id != kRootId && !(ref.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    Hive& h = *ref.hive;
    PlainLock guard(h.Lock());
    int rc = h.Exec("BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) return SqliteToWin32(rc);
    auto fail = [&](LSTATUS error) REQUIRES(h.Lock()) {
        h.Exec("ROLLBACK");
        return error;
    };
    if (!h.KeyExists(ref.id)) return fail(ERROR_KEY_DELETED);
    bool changed = false;
    // The sub-key and the keys on its way, made where missing in the same change.
    int64_t id = h.MakePath(ref.id, parts, &changed);
    if (id < 0) {
        LSTATUS e = SqliteToWin32(sqlite3_errcode(h.Db()));
        return fail(e ? e : ERROR_REGISTRY_IO_FAILED);
    }
    for (const KeyValueWrite& write : writes) {
        const std::wstring& name = write.name;
        if (write.remove) {
            Stmt s(h.Db(), "DELETE FROM vals WHERE key=? AND fold=?", h.Statements());
            s.Bind(1, id).Bind(2, FoldKey(name));
            rc = s.Step();
            if (rc != SQLITE_DONE) return fail(SqliteToWin32(rc));
            changed = changed || sqlite3_changes(h.Db()) > 0;
            continue;
        }
        {
            // Already so (its name written the same way too): nothing to write.
            Stmt s(h.Db(), "SELECT name, type, data FROM vals WHERE key=? AND fold=?", h.Statements());
            s.Bind(1, id).Bind(2, FoldKey(name));
            rc = s.Step();
            if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail(SqliteToWin32(rc));
            if (rc == SQLITE_ROW && s.Text(0) == text::ToUtf8(name) && s.Int(1) == static_cast<int64_t>(write.type)) {
                std::vector<BYTE> data = s.Blob(2);
                if (data.size() == write.bytes.size() &&
                    (data.empty() || memcmp(data.data(), write.bytes.data(), data.size()) == 0))
                    continue;
            }
        }
        rc = h.SetValue(id, name, write.type, reinterpret_cast<const BYTE*>(write.bytes.data()),
                        static_cast<DWORD>(write.bytes.size()));
        if (rc != SQLITE_DONE) return fail(SqliteToWin32(rc));
        changed = true;
    }
    if (!changed) return fail(ERROR_SUCCESS);
    rc = h.Exec("COMMIT");
    if (rc != SQLITE_OK) return fail(SqliteToWin32(rc));
    h.Committed();
    return ERROR_SUCCESS;
}

namespace {

// FNV-1a over a piece and its length, so that pieces cannot run together.
void Mix(uint64_t* hash, const void* data, size_t size) {
    auto put = [hash](unsigned char byte) {
        *hash ^= byte;
        *hash *= 1099511628211ull;
    };
    for (size_t i = 0; i < sizeof size; ++i) put(static_cast<unsigned char>(size >> (8 * i)));
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) put(bytes[i]);
}

}  // namespace

LSTATUS QuerySubKeyStamps(HKEY key, std::vector<SubKeyStamp>* stamps, ULONGLONG* rest) {
    if (!stamps || !rest) return ERROR_INVALID_PARAMETER;
    KeyRef ref;
    if (LSTATUS e = Resolve(key, &ref)) return e;
    if (LSTATUS e = CheckAccess(ref, KEY_QUERY_VALUE)) return e;
    Hive& h = *ref.hive;
    PlainLock guard(h.Lock());
    h.Refresh();
    // Keys and values from one read of the hive.
    int rc = h.Exec("BEGIN");
    if (rc != SQLITE_OK) return SqliteToWin32(rc);
    auto end = [&](LSTATUS result) REQUIRES(h.Lock()) {
        h.Exec("COMMIT");
        return result;
    };
    if (!h.KeyExists(ref.id)) return end(ERROR_KEY_DELETED);
    struct KeyRow {
        int64_t parent;
        std::string name;
    };
    std::unordered_map<int64_t, KeyRow> keys;
    std::vector<int64_t> order;
    {
        Stmt s(h.Db(), "SELECT id, parent, name FROM keys ORDER BY id", h.Statements());
        while ((rc = s.Step()) == SQLITE_ROW) {
            keys[s.Int(0)] = KeyRow{s.Int(1), s.Text(2)};
            order.push_back(s.Int(0));
        }
        if (rc != SQLITE_DONE) return end(SqliteToWin32(rc));
    }
    // The sub-key of key each key lies in, 0 for the rest of the hive.
    std::unordered_map<int64_t, int64_t> tops;
    auto topOf = [&](int64_t id) {
        std::vector<int64_t> path;
        int64_t top = 0;
        for (int64_t at = id; at != 0;) {
            auto known = tops.find(at);
            if (known != tops.end()) {
                top = known->second;
                break;
            }
            path.push_back(at);
            auto row = keys.find(at);
            if (at == ref.id || row == keys.end()) break;
            if (row->second.parent == ref.id) {
                top = at;
                break;
            }
            at = row->second.parent;
        }
        for (int64_t on : path) tops[on] = top;
        return top;
    };
    std::unordered_map<int64_t, uint64_t> hashes;
    auto hashOf = [&](int64_t top) -> uint64_t& { return hashes.try_emplace(top, 14695981039346656037ull).first->second; };
    for (int64_t id : order) {
        uint64_t& hash = hashOf(topOf(id));
        Mix(&hash, &id, sizeof id);
        Mix(&hash, keys[id].name.data(), keys[id].name.size());
    }
    {
        Stmt s(h.Db(), "SELECT key, name, type, data FROM vals ORDER BY key, fold", h.Statements());
        while ((rc = s.Step()) == SQLITE_ROW) {
            int64_t id = s.Int(0), type = s.Int(2);
            uint64_t& hash = hashOf(topOf(id));
            std::string name = s.Text(1);
            std::vector<BYTE> data = s.Blob(3);
            Mix(&hash, &id, sizeof id);
            Mix(&hash, name.data(), name.size());
            Mix(&hash, &type, sizeof type);
            Mix(&hash, data.data(), data.size());
        }
        if (rc != SQLITE_DONE) return end(SqliteToWin32(rc));
    }
    stamps->clear();
    for (int64_t id : order)
        if (id != ref.id && keys[id].parent == ref.id)
            stamps->push_back(SubKeyStamp{text::FromUtf8(keys[id].name), hashOf(id)});
    *rest = hashOf(0);
    return end(ERROR_SUCCESS);
}

LSTATUS OpenPrivateHiveKey(LPCWSTR subKey, bool create, REGSAM access, PHKEY result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    KeyRef ref;
    LSTATUS error = ERROR_SUCCESS;
    ref.hive = OpenHive(HiveKind::Security, &error);
    if (!ref.hive) return error;
    ref.id = kRootId;
    ref.access = KEY_ALL_ACCESS;
    return OpenOrCreate(ref, subKey, create, access, result, nullptr);
}

}  // namespace platform

using platform::KeyRef;

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM access, PHKEY result) {
    KeyRef ref;
    if (LSTATUS e = platform::Resolve(key, &ref)) return e;
    return platform::OpenOrCreate(ref, subKey, false, access, result, nullptr);
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM access, const SECURITY_ATTRIBUTES*,
                        PHKEY result, LPDWORD disposition) {
    KeyRef ref;
    if (LSTATUS e = platform::Resolve(key, &ref)) return e;
    return platform::OpenOrCreate(ref, subKey, true, access, result, disposition);
}

LSTATUS RegCloseKey(HKEY key) {
    if (platform::IsPredefined(key)) return ERROR_SUCCESS;
    auto* obj = dynamic_cast<platform::RegKeyObject*>(platform::FromHandle(reinterpret_cast<HANDLE>(key)));
    if (!obj) return ERROR_INVALID_HANDLE;
    delete obj;
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    KeyRef ref;
    if (LSTATUS e = platform::Resolve(key, &ref)) return e;
    if (LSTATUS e = platform::CheckAccess(ref, KEY_QUERY_VALUE)) return e;
    if (data && !dataSize) return ERROR_INVALID_PARAMETER;
    platform::Hive& h = *ref.hive;
    PlainLock guard(h.Lock());
    h.Refresh();
    if (!h.KeyExists(ref.id)) return ERROR_KEY_DELETED;
    platform::Stmt s(h.Db(), "SELECT type, data FROM vals WHERE key=? AND fold=?", h.Statements());
    s.Bind(1, ref.id).Bind(2, platform::FoldKey(platform::ValueName(valueName)));
    int rc = s.Step();
    if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
    if (rc != SQLITE_ROW) return platform::SqliteToWin32(rc);
    if (type) *type = static_cast<DWORD>(s.Int(0));
    return platform::FillData(s.Blob(1), data, dataSize);
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
    KeyRef ref;
    if (LSTATUS e = platform::Resolve(key, &ref)) return e;
    if (LSTATUS e = platform::CheckAccess(ref, KEY_SET_VALUE)) return e;
    if (!data && dataSize) return ERROR_NOACCESS;
    platform::Hive& h = *ref.hive;
    PlainLock guard(h.Lock());
    int rc = h.Exec("BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) return platform::SqliteToWin32(rc);
    if (!h.KeyExists(ref.id)) {
        h.Exec("ROLLBACK");
        return ERROR_KEY_DELETED;
    }
    rc = h.SetValue(ref.id, platform::ValueName(valueName), type, data, dataSize);
    if (rc != SQLITE_DONE) {
        h.Exec("ROLLBACK");
        return platform::SqliteToWin32(rc);
    }
    rc = h.Exec("COMMIT");
    if (rc != SQLITE_OK) {
        h.Exec("ROLLBACK");
        return platform::SqliteToWin32(rc);
    }
    h.Committed();
    return ERROR_SUCCESS;
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD, LPWSTR keyClass,
                      LPDWORD classLength, FILETIME* lastWriteTime) {
    KeyRef ref;
    if (LSTATUS e = platform::Resolve(key, &ref)) return e;
    if (LSTATUS e = platform::CheckAccess(ref, KEY_ENUMERATE_SUB_KEYS)) return e;
    platform::Hive& h = *ref.hive;
    PlainLock guard(h.Lock());
    h.Refresh();
    if (!h.KeyExists(ref.id)) return ERROR_KEY_DELETED;
    platform::Stmt s(h.Db(), "SELECT name FROM keys WHERE parent=? ORDER BY fold LIMIT 1 OFFSET ?", h.Statements());
    s.Bind(1, ref.id).Bind(2, static_cast<int64_t>(index));
    int rc = s.Step();
    if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
    if (rc != SQLITE_ROW) return platform::SqliteToWin32(rc);
    if (LSTATUS e = platform::FillName(s.Text(0), name, nameLength)) return e;
    if (keyClass && classLength && *classLength) keyClass[0] = 0;
    if (classLength) *classLength = 0;
    if (lastWriteTime) *lastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameLength, LPDWORD, LPDWORD type,
                      LPBYTE data, LPDWORD dataSize) {
    KeyRef ref;
    if (LSTATUS e = platform::Resolve(key, &ref)) return e;
    if (LSTATUS e = platform::CheckAccess(ref, KEY_QUERY_VALUE)) return e;
    if (data && !dataSize) return ERROR_INVALID_PARAMETER;
    platform::Hive& h = *ref.hive;
    PlainLock guard(h.Lock());
    h.Refresh();
    if (!h.KeyExists(ref.id)) return ERROR_KEY_DELETED;
    platform::Stmt s(h.Db(), "SELECT name, type, data FROM vals WHERE key=? ORDER BY fold LIMIT 1 OFFSET ?",
                     h.Statements());
    s.Bind(1, ref.id).Bind(2, static_cast<int64_t>(index));
    int rc = s.Step();
    if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
    if (rc != SQLITE_ROW) return platform::SqliteToWin32(rc);
    if (LSTATUS e = platform::FillName(s.Text(0), valueName, valueNameLength)) return e;
    if (type) *type = static_cast<DWORD>(s.Int(1));
    return platform::FillData(s.Blob(2), data, dataSize);
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
    KeyRef ref;
    if (LSTATUS e = platform::Resolve(key, &ref)) return e;
    auto parts = platform::SplitPath(subKey);
    if (parts.empty()) return ERROR_INVALID_PARAMETER;
    platform::Hive& h = *ref.hive;
    if (!h.Writable()) return ERROR_ACCESS_DENIED;
    PlainLock guard(h.Lock());
    int rc = h.Exec("BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) return platform::SqliteToWin32(rc);
    auto fail = [&h](LSTATUS e) REQUIRES(h.Lock()) {
        h.Exec("ROLLBACK");
        return e;
    };
    if (!h.KeyExists(ref.id)) return fail(ERROR_KEY_DELETED);
    int64_t id = ref.id;
    for (auto& part : parts) {
        int64_t child = h.FindChild(id, part);
        if (child < 0) return fail(ERROR_REGISTRY_IO_FAILED);
        if (child == 0) return fail(ERROR_FILE_NOT_FOUND);
        id = child;
    }
    {
        platform::Stmt s(h.Db(), "SELECT 1 FROM keys WHERE parent=? LIMIT 1", h.Statements());
        s.Bind(1, id);
        if (s.Step() == SQLITE_ROW) return fail(ERROR_ACCESS_DENIED);
    }
    {
        platform::Stmt s(h.Db(), "DELETE FROM vals WHERE key=?", h.Statements());
        s.Bind(1, id);
        if ((rc = s.Step()) != SQLITE_DONE) return fail(platform::SqliteToWin32(rc));
    }
    {
        platform::Stmt s(h.Db(), "DELETE FROM keys WHERE id=?", h.Statements());
        s.Bind(1, id);
        if ((rc = s.Step()) != SQLITE_DONE) return fail(platform::SqliteToWin32(rc));
    }
    rc = h.Exec("COMMIT");
    if (rc != SQLITE_OK) return fail(platform::SqliteToWin32(rc));
    h.Committed();
    return ERROR_SUCCESS;
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName) {
    KeyRef ref;
    if (LSTATUS e = platform::Resolve(key, &ref)) return e;
    if (LSTATUS e = platform::CheckAccess(ref, KEY_SET_VALUE)) return e;
    platform::Hive& h = *ref.hive;
    PlainLock guard(h.Lock());
    int rc = h.Exec("BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) return platform::SqliteToWin32(rc);
    if (!h.KeyExists(ref.id)) {
        h.Exec("ROLLBACK");
        return ERROR_KEY_DELETED;
    }
    platform::Stmt s(h.Db(), "DELETE FROM vals WHERE key=? AND fold=?", h.Statements());
    s.Bind(1, ref.id).Bind(2, platform::FoldKey(platform::ValueName(valueName)));
    rc = s.Step();
    if (rc != SQLITE_DONE) {
        h.Exec("ROLLBACK");
        return platform::SqliteToWin32(rc);
    }
    bool removed = sqlite3_changes(h.Db()) > 0;
    rc = h.Exec(removed ? "COMMIT" : "ROLLBACK");
    if (rc != SQLITE_OK) {
        h.Exec("ROLLBACK");
        return platform::SqliteToWin32(rc);
    }
    if (removed) h.Committed();
    return removed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}
