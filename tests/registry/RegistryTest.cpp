// Registry hives: concurrent writers, names, byte-exact values, size-then-fill
// answers, enumeration, access rights and the seeded machine hive.
#include <gtest/gtest.h>
#include <pwd.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cwchar>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Framework/System/Win32/HardwareProfile.h"
#include "Framework/System/Win32/Registry.h"
#include "platform/lazylibs.h"
#include "platform/registry.h"
#include "platform/textconv.h"
#include "tests/support/ChildMode.h"
#include "tests/support/Files.h"
#include "tests/support/HivePublications.h"
#include "tests/support/TempRoot.h"
#include "tests/support/UserProcess.h"

namespace {

// Checks the registry functions and the classes above them against hive files below a temporary
// root. Tests make keys under HKEY_LOCAL_MACHINE, act on them through further handles, forked
// children, threads or a process of another user, and compare return codes, bytes, publications
// and change stamps. Much of the later part turns on two things: the public copy of the machine
// hive that other users read, and a stamp that tells whether the hive changed. Tests that need
// root skip themselves without it. A handle returned by Create belongs to the test, which closes
// it.
class RegistryTest : public ::testing::Test {
protected:
    // Makes the key with its missing parents, or opens it when it exists. A failure is recorded
    // with EXPECT, since ASSERT cannot be used in a function that returns a value, and the handle
    // then stays null.
    HKEY Create(const wchar_t* path) {
        HKEY key = nullptr;
        EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                                 KEY_ALL_ACCESS, nullptr, &key, nullptr));
        return key;
    }
    TempRoot root;
};

TEST_F(RegistryTest, SeveralProcessesWriteOneHiveWithoutLoss) {
    HKEY key = Create(L"SOFTWARE\\Concurrent");
    // Closed before the fork, so the children do not start with this handle; each opens the key
    // for itself.
    RegCloseKey(key);
    const int kChildren = 4, kValues = 40;
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failures = 0;
            for (int i = 0; i < kValues; ++i) {
                HKEY k = nullptr;
                // The key is opened and closed again for every single value, which lets the
                // children's writes interleave instead of each child working in one long session.
                if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Concurrent", 0, KEY_ALL_ACCESS, &k) != 0) {
                    ++failures;
                    continue;
                }
                std::wstring name = L"v" + std::to_wstring(c) + L"_" + std::to_wstring(i);
                // The number tells who wrote it: child 2 stores 2007 under v2_7. As i stays below
                // 1000, no two values are equal, and one that landed under a wrong name shows.
                DWORD v = static_cast<DWORD>(c * 1000 + i);
                if (RegSetValueExW(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4) != 0) ++failures;
                RegCloseKey(k);
            }
            // A failed check in the child would not reach the parent's test result, so the exit
            // status carries it. _exit also skips the destructors, which would otherwise run for
            // the child's copy of the temporary root.
            _exit(failures ? 1 : 0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    CRegistry reg;
    ASSERT_TRUE(reg.Open(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Concurrent", false, KEY_READ));
    for (int c = 0; c < kChildren; ++c)
        for (int i = 0; i < kValues; ++i) {
            std::wstring name = L"v" + std::to_wstring(c) + L"_" + std::to_wstring(i);
            // -1 is none of the stored numbers, so a lost value cannot pass for a written one. All
            // 4 * 40 = 160 values must be there.
            EXPECT_EQ(c * 1000 + i, reg.GetDWORDValue(name.c_str(), -1)) << "missing " << i;
        }
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirCase) {
    HKEY key = Create(L"SOFTWARE\\MixedCase\\SubKey");
    DWORD v = 7;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"MyValue", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4));
    RegCloseKey(key);

    HKEY again = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"software\\MIXEDCASE\\subkey", 0, KEY_READ, &again));
    DWORD out = 0, size = 4, type = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(again, L"MYVALUE", nullptr, &type, reinterpret_cast<BYTE*>(&out), &size));
    EXPECT_EQ(7u, out);
    wchar_t name[64];
    DWORD length = 64;
    // The lookup above succeeded with other capitals; the enumeration must still give the name as
    // it was first written.
    ASSERT_EQ(ERROR_SUCCESS, RegEnumValueW(again, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ(L"MyValue", name);
    RegCloseKey(again);

    // Creating under another case opens the same key and keeps the first case.
    DWORD disposition = 0;
    HKEY same = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\MIXEDCASE\\SUBKEY", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &same, &disposition));
    EXPECT_EQ(static_cast<DWORD>(REG_OPENED_EXISTING_KEY), disposition);
    RegCloseKey(same);
    CRegistry parent;
    // The name of the root is matched without case too, not only the keys below it.
    ASSERT_TRUE(parent.Open(L"hkey_local_machine\\Software\\mixedcase", false, KEY_READ));
    TStrings<wchar_t> names = parent.GetSubKeyNames();
    ASSERT_EQ(1u, names.GetCount());
    EXPECT_STREQ(L"SubKey", names[0].GetString());
}

TEST_F(RegistryTest, ValuesReadBackByteForByte) {
    HKEY key = Create(L"SOFTWARE\\Bytes");
    const wchar_t text[] = L"abc";  // stored without its terminator
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExW(key, L"NoNul", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 3 * sizeof(wchar_t)));
    // Zeros at the start, in the middle and at the end: treating the bytes as a string anywhere on
    // the way would shorten them.
    const BYTE blob[] = {0, 1, 0, 255, 0};
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"Blob", 0, REG_BINARY, blob, sizeof blob));
    // Null data with size 0 stores a value that exists and is empty. The query below succeeds with
    // size 0, whereas a missing value would give ERROR_FILE_NOT_FOUND.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"Empty", 0, REG_BINARY, nullptr, 0));

    BYTE buf[64];
    DWORD size = sizeof buf, type = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, L"NoNul", nullptr, &type, buf, &size));
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
    ASSERT_EQ(3 * sizeof(wchar_t), size);
    EXPECT_EQ(0, memcmp(buf, text, size));
    // The size is both input and output. After the last query it holds the stored length, so the
    // buffer's capacity must be put back before the next one.
    size = sizeof buf;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, L"Blob", nullptr, &type, buf, &size));
    EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);
    ASSERT_EQ(sizeof blob, size);
    EXPECT_EQ(0, memcmp(buf, blob, size));
    size = sizeof buf;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, L"Empty", nullptr, &type, buf, &size));
    EXPECT_EQ(0u, size);
    RegCloseKey(key);

    // The wrapper only takes strings that end with their terminator.
    CRegistry reg;
    ASSERT_TRUE(reg.Open(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Bytes", false, KEY_READ));
    EXPECT_STREQ(L"default", reg.GetStringValue(L"NoNul", L"default").GetString());
    // A value of another type falls back to the caller's default as well, rather than having its
    // bytes read as a number.
    EXPECT_EQ(-5, reg.GetDWORDValue(L"NoNul", -5));
}

TEST_F(RegistryTest, SizeThenFillAnswers) {
    HKEY key = Create(L"SOFTWARE\\Sizes");
    const BYTE data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"Ten", 0, REG_BINARY, data, sizeof data));
    struct Row {
        const char* what;
        bool withBuffer;
        DWORD capacity;
        LSTATUS expected;
    } rows[] = {
        {"size query", false, 0, ERROR_SUCCESS},
        {"buffer too small", true, 4, ERROR_MORE_DATA},
        {"empty buffer", true, 0, ERROR_MORE_DATA},
        {"exact buffer", true, 10, ERROR_SUCCESS},
        {"larger buffer", true, 32, ERROR_SUCCESS},
    };
    // A null buffer is a question about the size and succeeds, while a real buffer of capacity 0
    // is merely too small and gets ERROR_MORE_DATA.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        BYTE buf[32] = {};
        DWORD size = row.capacity, type = 0;
        EXPECT_EQ(row.expected, RegQueryValueExW(key, L"Ten", nullptr, &type, row.withBuffer ? buf : nullptr, &size));
        // The full length comes back in every row, also on ERROR_MORE_DATA: with capacity 4 the
        // caller still learns that 10 bytes are needed and can allocate them for a second call.
        EXPECT_EQ(10u, size);
        EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);
    }
    DWORD size = 4;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key, L"Missing", nullptr, nullptr, nullptr, &size));
    RegCloseKey(key);
}

TEST_F(RegistryTest, EnumerationEndsWith259AndLongNamesWith234) {
    HKEY key = Create(L"SOFTWARE\\Enum");
    // Created out of order and in mixed case, so the sorted list expected below cannot be just the
    // order of creation.
    for (const wchar_t* n : {L"b", L"A", L"c"}) RegCloseKey(Create((std::wstring(L"SOFTWARE\\Enum\\") + n).c_str()));
    std::vector<std::wstring> seen;
    DWORD i = 0;
    LSTATUS rc;
    for (;; ++i) {
        wchar_t name[256];
        // On input the buffer's capacity with room for the terminator, on output the name's length
        // without it. It is therefore set anew for each index.
        DWORD length = 256;
        rc = RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS) break;
        EXPECT_EQ(wcslen(name), length);
        seen.emplace_back(name);
    }
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, rc);
    EXPECT_EQ((std::vector<std::wstring>{L"A", L"b", L"c"}), seen);
    wchar_t name[16];
    DWORD length = 16;
    // The key has sub-keys but no values, so the value enumeration ends at its first index.
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr));

    // A name of 256 characters does not fit the 256-character buffer.
    std::wstring longName(256, L'x');
    RegCloseKey(Create((L"SOFTWARE\\Enum\\" + longName).c_str()));
    wchar_t small[256];
    length = 256;
    // Index 3 is the long name, sorted behind A, b and c. Its 256 characters and the terminator
    // need 257 places.
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyExW(key, 3, small, &length, nullptr, nullptr, nullptr, nullptr));
    CRegistry reg;
    ASSERT_TRUE(reg.Open(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Enum", false, KEY_READ));
    // The wrapper returns the three names that fit and leaves the long one out, instead of failing
    // as a whole.
    EXPECT_EQ(3u, reg.GetSubKeyNames().GetCount());
    RegCloseKey(key);
}

TEST_F(RegistryTest, DeleteRulesAndPathForms) {
    RegCloseKey(Create(L"SOFTWARE\\Del\\Child"));
    // A key that still has sub-keys is refused; the child has to go first, as the next line does.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Del"));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Del\\Child"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Del\\Child"));
    // The refused deletion left the key in place, so this opens the existing one.
    HKEY key = Create(L"SOFTWARE\\Del");
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueW(key, L"none"));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Del"));
    DWORD v = 1;
    // A handle outlives its key. Using it then gives ERROR_KEY_DELETED, which callers can tell
    // from a name that was never there.
    EXPECT_EQ(ERROR_KEY_DELETED, RegSetValueExW(key, L"x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4));
    RegCloseKey(key);

    CRegistry reg;
    // The wrapper wants a key below the root; the bare name of a root is not accepted, nor is an
    // unknown root in the next line.
    EXPECT_FALSE(reg.Open(L"HKEY_LOCAL_MACHINE", false, KEY_READ));
    EXPECT_FALSE(reg.Open(L"HKEY_NOWHERE\\SOFTWARE", false, KEY_READ));
    EXPECT_TRUE(reg.Open(L"hkey_local_machine\\SYSTEM", false, KEY_READ));
    // The path is kept without the name of its root.
    EXPECT_STREQ(L"SYSTEM", reg.GetPath().GetString());
}

TEST_F(RegistryTest, HandleOfADeletedKeyNeverReachesALaterKey) {
    // The newest key is deleted while a handle to it stays open; a key created
    // afterwards must not become reachable through that handle.
    HKEY stale = Create(L"SOFTWARE\\Reuse\\Old");
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Reuse\\Old"));
    HKEY fresh = Create(L"SOFTWARE\\Reuse\\New");
    DWORD v = 9, out = 0, size = 4;
    EXPECT_EQ(ERROR_KEY_DELETED, RegSetValueExW(stale, L"x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4));
    EXPECT_EQ(ERROR_KEY_DELETED, RegQueryValueExW(stale, L"x", nullptr, nullptr, reinterpret_cast<BYTE*>(&out), &size));
    // Shows that the refused write did not end up in the new key: it has no value x.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(fresh, L"x", nullptr, nullptr, reinterpret_cast<BYTE*>(&out), &size));
    HKEY child = nullptr;
    // Creating below the deleted key must fail too, and the lookup further down checks that no
    // "Sub" turned up under the new key instead.
    EXPECT_NE(ERROR_SUCCESS, RegCreateKeyExW(stale, L"Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr));
    if (child) RegCloseKey(child);
    HKEY probe = nullptr;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(fresh, L"Sub", 0, KEY_READ, &probe));
    if (probe) RegCloseKey(probe);
    RegCloseKey(fresh);
    RegCloseKey(stale);
}

TEST_F(RegistryTest, RootsWithoutAHiveFailWithoutCrashing) {
    struct Row {
        const char* what;
        HKEY root;
        const wchar_t* path;
    } rows[] = {
        {"classes root", HKEY_CLASSES_ROOT, L"HKEY_CLASSES_ROOT\\Software"},
        {"users", HKEY_USERS, L"HKEY_USERS\\Default"},
        {"performance data", HKEY_PERFORMANCE_DATA, L"HKEY_PERFORMANCE_DATA\\X"},
        {"current config", HKEY_CURRENT_CONFIG, L"HKEY_CURRENT_CONFIG\\System"},
        {"dyn data", HKEY_DYN_DATA, L"HKEY_DYN_DATA\\X"},
    };
    // For each of these roots, opening, creating and querying must come back with an error code.
    // Which code is left open, so the checks ask only for something other than success.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        HKEY key = nullptr;
        EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExW(row.root, L"Software", 0, KEY_READ, &key));
        EXPECT_NE(ERROR_SUCCESS, RegCreateKeyExW(row.root, L"Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                                 nullptr));
        DWORD size = 0;
        EXPECT_NE(ERROR_SUCCESS, RegQueryValueExW(row.root, L"x", nullptr, nullptr, nullptr, &size));
        // Closing a predefined root succeeds even though nothing could be opened below it, so
        // callers may close any root without a special case.
        EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(row.root));
        CRegistry reg;
        EXPECT_FALSE(reg.Open(row.path, false, KEY_READ));
    }
}

TEST_F(RegistryTest, MachineHiveIsReadableByAllAndWritableOnlyByRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    HKEY key = Create(L"SOFTWARE\\Shared");
    DWORD v = 42;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"Answer", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4));
    RegCloseKey(key);
    // The hive's own files are root's alone; other users read its
    // published copy.
    struct stat st;
    for (const char* file : {"registry/HKLM.db", "registry/HKLM.db-wal", "registry/HKLM.db-shm"}) {
        SCOPED_TRACE(file);
        if (stat((root / file).c_str(), &st) != 0) continue;  // a journal file may be gone
        EXPECT_EQ(0600u, st.st_mode & 0777);
    }
    ASSERT_EQ(0, stat((root / "registry/HKLM.public.db").c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 0777);
    // Lets other users pass through the temporary folder; without it the child could fail on the
    // way to the public copy, whatever that file's own mode is.
    chmod(root.Path().c_str(), 0755);

    struct passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nullptr, nobody);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group is changed first, because after setuid the process no longer has the right to
        // change it. Each exit code from 10 up names the step that failed.
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(10);
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Shared", 0, KEY_READ, &k) != ERROR_SUCCESS) _exit(11);
        DWORD out = 0, size = 4;
        if (RegQueryValueExW(k, L"Answer", nullptr, nullptr, reinterpret_cast<BYTE*>(&out), &size) != 0 || out != 42)
            _exit(12);
        DWORD nv = 1;
        // The handle was opened for reading only, so the write is refused at the handle. The next
        // two steps ask for write access from the start and must be refused as well.
        if (RegSetValueExW(k, L"Answer", 0, REG_DWORD, reinterpret_cast<BYTE*>(&nv), 4) != ERROR_ACCESS_DENIED)
            _exit(13);
        RegCloseKey(k);
        HKEY w = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Other", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &w,
                            nullptr) != ERROR_ACCESS_DENIED)
            _exit(14);
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Shared", 0, KEY_WRITE, &w) != ERROR_ACCESS_DENIED) _exit(15);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

// No lock another user can take stalls root's writes: that user cannot open
// the hive's files at all (a read lock on the shared-memory file used to
// hold every write ~11 s and fail it), and still reads each change.
TEST_F(RegistryTest, ReadersCannotStallWritesAndSeeEachChange) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    HKEY key = Create(L"SOFTWARE\\Watched");
    DWORD v = 1;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"Count", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4));
    // The reader runs as another user and has to get through this folder to the registry folder
    // below.
    chmod(root.Path().c_str(), 0755);
    std::string dir = root / "registry";
    // Lockstep: root writes the next value only after the reader has seen
    // the previous one.
    int toReader[2], fromReader[2];
    ASSERT_EQ(0, pipe(toReader));
    ASSERT_EQ(0, pipe(fromReader));
    UserProcess reader;
    ASSERT_TRUE(reader.Start(UserProcess::kNobody, [&](const std::function<void()>& ready) {
        // Each side closes the pipe ends it does not use. Otherwise its own copy of a write end
        // would keep the pipe open, and it would wait for ever for a partner that has gone.
        close(toReader[1]);
        close(fromReader[0]);
        // Every file of the hive is closed to this user: nothing to lock.
        int locked = 0;
        for (const char* name : {"/HKLM.db", "/HKLM.db-wal", "/HKLM.db-shm", "/HKLM.public.db.lock"}) {
            int fd = open((dir + name).c_str(), O_RDONLY | O_CLOEXEC);
            // Not being able to open the file is the expected outcome. Only a file that opens and
            // also takes a lock is counted, and the count becomes the exit status.
            if (fd < 0) continue;
            struct flock fl = {};
            fl.l_type = F_RDLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = 120;
            fl.l_len = 1;
            if (fcntl(fd, F_SETLK, &fl) == 0 || flock(fd, LOCK_SH | LOCK_NB) == 0) ++locked;
        }
        // The published copy can be read and locked, and that stalls nobody.
        int copy = open((dir + "/HKLM.public.db").c_str(), O_RDONLY | O_CLOEXEC);
        // The exclusive lock stays with this open descriptor while root makes all its writes, so a
        // writer that waited for it would miss the time limit below.
        if (copy < 0 || flock(copy, LOCK_EX | LOCK_NB) != 0) return 20;
        ready();
        // Each value root writes is seen, through a key opened once.
        HKEY k = nullptr;
        // Opened once and kept, so the loop shows that a standing handle follows the hive to each
        // newly published copy.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Watched", 0, KEY_READ, &k) != ERROR_SUCCESS) return 21;
        for (DWORD want = 2; want <= 4; ++want) {
            char b;
            if (read(toReader[0], &b, 1) != 1) return 22;
            DWORD out = 0, size = 4;
            if (RegQueryValueExW(k, L"Count", nullptr, nullptr, reinterpret_cast<BYTE*>(&out), &size) != 0) return 23;
            // The status carries the number that was read: the old value 1 where 2 was wanted
            // gives 31.
            if (out != want) return 30 + static_cast<int>(out);
            if (write(fromReader[1], &b, 1) != 1) return 24;
        }
        RegCloseKey(k);
        return locked;
    }));
    close(toReader[0]);
    close(fromReader[1]);
    ASSERT_TRUE(reader.WaitReady());
    for (DWORD next = 2; next <= 4; ++next) {
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"Count", 0, REG_DWORD, reinterpret_cast<BYTE*>(&next), 4));
        // A write held up by the reader's locks would take far longer than this.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
        char b = 1;
        ASSERT_EQ(1, write(toReader[1], &b, 1));
        // The reader's answer (or the end of its pipe when it failed).
        pollfd answer = {fromReader[0], POLLIN, 0};
        // A reader that failed closes its end, which also wakes the poll; the read below then gets
        // 0 bytes and the loop ends. That works only because the parent closed its own copy of the
        // write end before.
        ASSERT_EQ(1, poll(&answer, 1, 30000));
        if (read(fromReader[0], &b, 1) != 1) break;
    }
    close(toReader[1]);
    close(fromReader[0]);
    // Collected even when the loop stopped early, since the status tells at which step the reader
    // gave up.
    EXPECT_EQ(0, reader.Wait()) << "0: nothing locked; 20s: the copy; 30+n: read n";
    RegCloseKey(key);
}

// The copy that becomes the public one is the whole hive until the private
// values are taken out of it: another user who watches the folder and opens
// each new copy the moment it appears never reads a private value (the
// copy is only readable once it holds public values alone).
TEST_F(RegistryTest, ANewPublicCopyIsNeverReadableWhileItHoldsPrivateValues) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    static const char kSecret[] = "SECRET-of-the-service-4711";
    HKEY service = Create(L"SYSTEM\\CurrentControlSet\\Services\\Watched\\Parameters");
    // Stored without the terminator, so the bytes in the hive are exactly those the watcher
    // searches for.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(service, L"Configuration", 0, REG_BINARY,
                                            reinterpret_cast<const BYTE*>(kSecret), sizeof kSecret - 1));
    // Enough besides it that each copy takes a moment.
    HKEY filler = Create(L"SOFTWARE\\Filler");
    std::vector<BYTE> block(4096, 'f');
    // 300 values of 4096 bytes, about 1.2 MB, give the watcher time to open a copy while it is
    // still being made.
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(filler, (L"v" + std::to_wstring(i)).c_str(), 0, REG_BINARY,
                                                block.data(), static_cast<DWORD>(block.size())));
    RegCloseKey(filler);
    chmod(root.Path().c_str(), 0755);
    std::string dir = root / "registry";
    UserProcess watcher;
    // Exit status: 0 when copies were seen and none showed the secret,
    // 1..100 the copies that did, 200 when no copy was seen at all.
    ASSERT_TRUE(watcher.Start(UserProcess::kNobody, [&](const std::function<void()>& ready) {
        // The watch is in place before ready is called, so the first copy root makes is already
        // reported.
        int watch = inotify_init1(IN_CLOEXEC);
        if (watch < 0 || inotify_add_watch(watch, dir.c_str(), IN_CREATE) < 0) return 201;
        ready();
        int seen = 0, read = 0;
        std::string wanted(kSecret);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p = {watch, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0) {
                // The writer pauses only 50 ms between its rounds, so a quiet second after at
                // least one copy means it has finished. Before the first copy the loop keeps
                // waiting, up to the 20 seconds.
                if (seen > 0) break;  // the writer is done
                continue;
            }
            // Aligned for inotify_event, because the bytes are read through a pointer to that
            // type.
            alignas(inotify_event) char events[4096];
            // The counter named read hides the function here, hence the leading colons.
            ssize_t n = ::read(watch, events, sizeof events);
            for (ssize_t at = 0; at < n;) {
                auto* event = reinterpret_cast<inotify_event*>(events + at);
                // Events differ in length: the header is followed by len bytes of name. The
                // position moves on before the checks below, so that a skipped event cannot hold
                // the loop in place.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                // 19 is the length of the prefix. What follows it differs from copy to copy and is
                // not compared.
                if (!event->len || strncmp(event->name, "HKLM.public.db.new-", 19) != 0) continue;
                // Counted before the open: a copy this user is not allowed to open has still been
                // seen, and being refused is a good result.
                ++seen;
                int fd = open((dir + "/" + event->name).c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) continue;
                // Read again and again while it is filled and stripped,
                // until it is published under its own name.
                std::string path = dir + "/" + event->name;
                bool found = false;
                struct stat st;
                // The name disappears when the copy is renamed to its public name, which ends the
                // rounds. The descriptor stays valid over the rename, and the number of rounds is
                // bounded in case the file is left behind.
                for (int round = 0; round < 100000 && !found && stat(path.c_str(), &st) == 0; ++round) {
                    std::string text;
                    char chunk[65536];
                    ssize_t got;
                    // Each round reads the file from its beginning, because bytes already read may
                    // have been changed in the meantime; the length collected so far is the next
                    // offset.
                    while ((got = pread(fd, chunk, sizeof chunk, static_cast<off_t>(text.size()))) > 0)
                        text.append(chunk, static_cast<size_t>(got));
                    found = text.find(wanted) != std::string::npos;
                }
                close(fd);
                if (found) ++read;
            }
        }
        if (seen == 0) return 200;
        // Capped, since 200 and 201 have meanings of their own and an exit status has only 8 bits:
        // 256 hits would otherwise look like 0.
        return read > 100 ? 100 : read;
    }));
    ASSERT_TRUE(watcher.WaitReady());
    for (DWORD round = 0; round < 20; ++round) {
        // Only a small value changes, yet each write makes a new copy that at first contains the
        // secret as well.
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(service, L"Round", 0, REG_DWORD, reinterpret_cast<BYTE*>(&round), 4));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(0, watcher.Wait(60000)) << "the number of copies in which the secret was read (200: none seen)";
    RegCloseKey(service);
    // The copy published has no private value.
    EXPECT_EQ(std::string::npos, ReadFile(dir + "/HKLM.public.db").find(kSecret));
}

TEST_F(RegistryTest, SeededMachineHive) {
    CRegistry order;
    // The test writes nothing before this, so whatever it finds was put there when the hive was
    // first made in the empty root.
    ASSERT_TRUE(order.Open(L"HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\ServiceGroupOrder", false, 0x2001F));
    TStrings<wchar_t> groups = order.GetMultiStringValue(L"List");
    EXPECT_GT(groups.GetCount(), 5u);
    EXPECT_TRUE(groups.Contains(L"Base"));
    for (const wchar_t* log : {L"Application", L"System"}) {
        CRegistry key;
        EXPECT_TRUE(key.Open((std::wstring(L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\") + log).c_str(),
                             false, KEY_READ));
    }

    Ref<ObjArray<Ref<HardwareProfile>>> profiles = HardwareProfile::GetProfiles();
    ASSERT_EQ(1u, profiles->GetCount());
    Ref<HardwareProfile> p = (*profiles)[0];
    EXPECT_STREQ(L"0001", p->GetKey().GetString());
    EXPECT_STREQ(L"Profile 1", p->GetFriendlyName().GetString());
    EXPECT_TRUE(p->IsCurrent());
    // A GUID in braces: 32 hex digits, 4 hyphens and 2 braces make 38 characters.
    EXPECT_EQ(38u, p->GetGuid().GetLength());
}

TEST_F(RegistryTest, MultiStringNeedsItsTerminators) {
    HKEY key = Create(L"SOFTWARE\\Multi");
    struct Row {
        const char* what;
        // Built with an explicit length, since the text has NULs inside: "two strings" is a, NUL,
        // b, c, NUL, NUL, six characters. A plain literal would end at the first NUL.
        std::wstring bytes;
        DWORD type;
        size_t count;
    } rows[] = {
        {"two strings", std::wstring(L"a\0bc\0\0", 6), REG_MULTI_SZ, 2},
        {"empty list", std::wstring(L"\0", 1), REG_MULTI_SZ, 0},
        {"missing final NUL", std::wstring(L"a\0b", 3), REG_MULTI_SZ, 0},
        {"single NUL after text", std::wstring(L"ab\0", 3), REG_MULTI_SZ, 0},
        {"wrong type", std::wstring(L"a\0\0", 3), REG_SZ, 0},
    };
    CRegistry reg;
    ASSERT_TRUE(reg.Open(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Multi", false, KEY_ALL_ACCESS));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"L", 0, row.type, reinterpret_cast<const BYTE*>(row.bytes.data()),
                                                static_cast<DWORD>(row.bytes.size() * sizeof(wchar_t))));
        // A malformed list gives no strings at all, not the part that could be read: a, NUL, b
        // yields 0 and not 1. An empty list and a broken one therefore look the same to the
        // caller.
        EXPECT_EQ(row.count, reg.GetMultiStringValue(L"L").GetCount());
    }
    RegCloseKey(key);
}

TEST_F(RegistryTest, ServiceProfilesFollowFriendlyNamesExactly) {
    struct Row {
        const char* what;
        const wchar_t* name;  // nullptr: no list at all
        bool enabled;
    } rows[] = {
        {"named", L"Profile 1", true},
        {"other case", L"profile 1", false},
        {"no list", nullptr, true},
    };
    // The rows build on each other. The second one turns the service off in the profile, and the
    // last one must turn it on again.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Ref<TStrings<wchar_t>> names;
        if (row.name) {
            names = new TStrings<wchar_t>();
            names->Add(row.name);
        }
        // The list names the profiles in which the service is enabled, compared with exact case:
        // "profile 1" does not match "Profile 1", so the service ends up disabled there. Null
        // stands for every profile.
        HardwareProfile::SetServiceProfiles(L"MySvc", names);
        Ref<ObjArray<Ref<HardwareProfile>>> kept = HardwareProfile::GetServiceProfiles(L"MySvc");
        // Two different empty answers: no array at all when the service is not restricted, an
        // array without elements when no profile is left for it.
        if (row.enabled)
            EXPECT_TRUE(kept.IsEmpty());
        else
            EXPECT_EQ(0u, kept->GetCount());
    }
    CRegistry flags;
    ASSERT_TRUE(flags.Open(L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Hardware Profiles\\0001\\System\\CurrentControlSet\\Enum\\ROOT\\LEGACY_MYSVC\\0000",
                           false, KEY_READ));
    // The default of -1 tells a stored 0 from a missing value.
    EXPECT_EQ(0, flags.GetDWORDValue(L"CSConfigFlags", -1));  // "no list" enables the existing key
}

}  // namespace

namespace {

// Runs write in a child process (a connection of its own to the hive); its
// exit code.
template <class Fn>
int InChild(Fn write) {
    pid_t pid = fork();
    // _exit keeps the child from returning into the test and from running the fixture's cleanup on
    // the parent's files.
    if (pid == 0) _exit(write());
    int status = 0;
    // -1 covers a failed fork, a failed wait and a child ended by a signal. An exit status lies
    // between 0 and 255, so the two cannot be confused.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Whether the database library is mapped into this process now.
bool DatabaseLibraryMapped() {
    // The kernel lists each mapped file here with its path, so this shows what is really loaded
    // and not what the registry code believes.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libsqlite3.") != std::string::npos) return true;
    return false;
}

// In a fresh process (the mode is for the process's life): the library goes
// when the last key closes and comes back for the next one, which reads and
// writes as before; it stays while a key is open. Returns the first step
// that failed, 0 when none did.
KV_TEST_CHILD(DatabaseLibraryLoadedForEachUse) {
    // Called before the first key is opened, so that even the first use falls under this mode.
    platform::ReleaseDatabaseLibraryWhenUnused();
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Transient", 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return 1;
    if (!DatabaseLibraryMapped()) return 2;
    DWORD value = 41;
    if (RegSetValueExW(key, L"Value", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), sizeof value) != ERROR_SUCCESS)
        return 3;
    RegCloseKey(key);
    // That was the only open key, so closing it must already have unloaded the library.
    if (DatabaseLibraryMapped()) return 4;
    // Each round expects the number the round before wrote: 41 before 42 is written, then 42, then
    // 43. So the data has to survive every unloading.
    for (DWORD next = 42; next < 45; ++next) {
        {
            HKEY writer = nullptr;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Transient", 0, KEY_ALL_ACCESS, &writer) !=
                ERROR_SUCCESS)
                return 5;
            // A second key keeps it while the first one closes.
            CRegistry reader;
            if (!reader.Open(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Transient", false, KEY_READ)) return 6;
            if (reader.GetDWORDValue(L"Value", 0) != static_cast<int32_t>(next - 1)) return 7;
            if (RegSetValueExW(writer, L"Value", 0, REG_DWORD, reinterpret_cast<BYTE*>(&next), sizeof next) !=
                ERROR_SUCCESS)
                return 8;
            RegCloseKey(writer);
            // The writer's handle is closed but the reader still holds its key, so the library has
            // to stay and the next read has to work.
            if (!DatabaseLibraryMapped()) return 9;
            if (reader.GetDWORDValue(L"Value", 0) != static_cast<int32_t>(next)) return 10;
        }
        // The reader went out of scope at the brace above, which closed the last key of this
        // round.
        if (DatabaseLibraryMapped()) return 11;
    }
    CRegistry last;
    if (!last.Open(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Transient", false, KEY_READ) ||
        last.GetDWORDValue(L"Value", 0) != 44)
        return 12;
    return 0;
}

TEST_F(RegistryTest, ARunnersDatabaseLibraryIsLoadedForEachUseOnly) {
    kvtest::ChildRun run = kvtest::RunChild("DatabaseLibraryLoadedForEachUse", 2);
    EXPECT_EQ(0, run.code) << run.output;
}

}  // namespace

// The change stamp stays while nothing is written, and moves with every
// write, whether this process or another one made it.
TEST_F(RegistryTest, TheChangeStampFollowsEveryWriterOfTheHive) {
    HKEY key = Create(L"SOFTWARE\\Stamped");
    ASSERT_NE(nullptr, key);
    ULONGLONG stamp = 0, again = 0;
    // The stamp is asked through an opened key; the predefined root itself is not accepted.
    EXPECT_EQ(ERROR_INVALID_HANDLE, platform::QueryHiveChangeStamp(HKEY_LOCAL_MACHINE, &stamp));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, platform::QueryHiveChangeStamp(key, nullptr));
    auto setValue = [](HKEY k, const wchar_t* name, DWORD v) {
        return RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
    };
    auto inOtherProcess = [&](const wchar_t* what) {
        // The child opens the key for itself. It leaves without closing it, which the end of the
        // process takes care of.
        return InChild([&] {
            HKEY k = nullptr;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Stamped", 0, KEY_ALL_ACCESS, &k) != 0) return 1;
            LSTATUS done = std::wstring(what) == L"delete" ? RegDeleteValueW(k, L"Other")
                           : std::wstring(what) == L"subkey"
                               ? RegCreateKeyExW(k, L"Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr)
                               : setValue(k, L"Other", 7);
            return done == ERROR_SUCCESS ? 0 : 2;
        });
    };
    struct Case {
        const char* name;
        std::function<bool()> change;
    };
    // The order matters: the deletion needs the value the other process set, and the last case
    // removes the key the one before it created. That leaves only "Here" behind, so the same list
    // can run once for each of the three modes.
    const Case cases[] = {
        {"a value set here", [&] { return setValue(key, L"Here", 1) == ERROR_SUCCESS; }},
        {"the same value set here again", [&] { return setValue(key, L"Here", 1) == ERROR_SUCCESS; }},
        {"a value set by another process", [&] { return inOtherProcess(L"set") == 0; }},
        {"a value deleted by another process", [&] { return inOtherProcess(L"delete") == 0; }},
        {"a key created by another process", [&] { return inOtherProcess(L"subkey") == 0; }},
        {"a key deleted here", [&] { return RegDeleteKeyW(key, L"Child") == ERROR_SUCCESS; }},
    };
    // Asked of the hive every time, then with the hive's folder watched,
    // then looked at without a lock first (as the server does).
    platform::HiveChangeWatch quick;
    int quickLooks = 0;
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode == 0 ? "asked every time" : mode == 1 ? "watched" : "looked at quickly first");
        if (mode == 1) {
            ASSERT_EQ(ERROR_SUCCESS, platform::WatchHiveChanges(key));
        }
        if (mode == 2) {
            ASSERT_EQ(ERROR_SUCCESS, platform::WatchHiveChanges(key, &quick));
        }
        auto ask = [&](ULONGLONG* s) {
            // When the quick look gives no answer, the question goes to the hive as in the other
            // modes. The counter later shows that the quick way was really used.
            if (mode == 2 && quick.Quick(s)) {
                ++quickLooks;
                return true;
            }
            return platform::QueryHiveChangeStamp(key, s) == ERROR_SUCCESS;
        };
        ASSERT_TRUE(ask(&stamp));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Reads and time change nothing.
            DWORD out = 0, size = 4;
            RegQueryValueExW(key, L"Here", nullptr, nullptr, reinterpret_cast<BYTE*>(&out), &size);
            ASSERT_TRUE(ask(&again));
            // Checked before every change, so a stamp that moved by itself could not make the next
            // check pass.
            EXPECT_EQ(stamp, again);
            ASSERT_TRUE(c.change());
            ASSERT_TRUE(ask(&again));
            // This also holds for writing the same value again through RegSetValueExW: the stamp
            // follows the write, not a difference in the data.
            EXPECT_NE(stamp, again);
            stamp = again;
        }
    }
    // The quick look answered where nothing changed (the hive is watched
    // only where its writer publishes it, as root).
    if (geteuid() == 0) {
        EXPECT_GT(quickLooks, 0);
    }
    ULONGLONG none = 0;
    // A watch that was not tied to a hive has no stamp to give and says so.
    EXPECT_FALSE(platform::HiveChangeWatch().Quick(&none));
    EXPECT_EQ(ERROR_INVALID_HANDLE, platform::WatchHiveChanges(HKEY_LOCAL_MACHINE));
    RegCloseKey(key);
}

// With the hive's folder watched, a change another process made is in the
// first stamp asked after the change returned, also while other threads keep
// asking (any of their questions may come between the change's commit and
// the moment it can be read, or take the folder's events just before the
// question); with no change between two questions the stamp stays. Asked of
// the hive each time, and looked at without a lock first as the server does.
TEST_F(RegistryTest, AWatchedStampMovesWithEachChangeOfAnotherProcessAtOnce) {
    HKEY key = Create(L"SOFTWARE\\WatchedStamp");
    ASSERT_NE(nullptr, key);
    ASSERT_EQ(ERROR_SUCCESS, platform::WatchHiveChanges(key));
    platform::HiveChangeWatch quick;
    std::atomic<long> quickLooks{0};
    for (bool quickFirst : {false, true}) {
        SCOPED_TRACE(quickFirst ? "looked at quickly first" : "asked of the hive");
        if (quickFirst) {
            ASSERT_EQ(ERROR_SUCCESS, platform::WatchHiveChanges(key, &quick));
        }
        auto ask = [&](ULONGLONG* s) {
            if (quickFirst && quick.Quick(s)) {
                ++quickLooks;
                return true;
            }
            return platform::QueryHiveChangeStamp(key, s) == ERROR_SUCCESS;
        };
        // One byte through "go" asks the child for one write, and one through "done" says it has
        // returned. The parent thus knows that a change is complete before it asks for the stamp.
        int go[2], done[2];
        ASSERT_EQ(0, pipe(go));
        ASSERT_EQ(0, pipe(done));
        // The writer is forked before the asking threads start.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child has to give up its own copy of the write end; with it open, the read in
            // the loop would not end when the parent closes its side.
            close(go[1]);
            close(done[0]);
            HKEY k = nullptr;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WatchedStamp", 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS)
                _exit(1);
            char c = 0;
            for (DWORD n = 1; read(go[0], &c, 1) == 1; ++n) {
                if (RegSetValueExW(k, L"N", 0, REG_DWORD, reinterpret_cast<BYTE*>(&n), sizeof n) != ERROR_SUCCESS)
                    _exit(2);
                // Sent only after the write has returned, because the promise covers just the
                // first question asked after that moment.
                if (write(done[1], &c, 1) != 1) _exit(3);
            }
            _exit(0);
        }
        close(go[0]);
        close(done[1]);
        std::atomic<bool> stop{false};
        std::vector<std::thread> askers;
        // These threads share the watch with the main thread and throw their answers away. They
        // are there to take folder events and refresh remembered stamps at awkward moments.
        for (int i = 0; i < 3; ++i)
            askers.emplace_back([&] {
                ULONGLONG any = 0;
                while (!stop) ask(&any);
            });
        constexpr int kChanges = 150;
        int unmoved = 0, moved = 0;
        ULONGLONG stamp = 0, again = 0;
        ASSERT_TRUE(ask(&stamp));
        for (int i = 0; i < kChanges; ++i) {
            char c = 'x';
            if (write(go[1], &c, 1) != 1 || read(done[0], &c, 1) != 1) break;
            // A single question without a retry: a stamp that moved only at the second question
            // would be counted as unmoved.
            ASSERT_TRUE(ask(&again));
            (again == stamp ? unmoved : moved)++;
            stamp = again;
            ASSERT_TRUE(ask(&again));
            // Nothing was written between these two questions, so a late move, caused by the same
            // change being noticed twice, would show here.
            EXPECT_EQ(stamp, again);
        }
        stop = true;
        for (std::thread& asker : askers) asker.join();
        // The end of this pipe is the child's signal to leave; waiting for the child before
        // closing it would block.
        close(go[1]);
        close(done[0]);
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // Also catches a loop that stopped early because the child failed, as fewer than 150 moves
        // would then have been counted.
        EXPECT_EQ(kChanges, moved);
        EXPECT_EQ(0, unmoved);
    }
    if (geteuid() == 0) {
        EXPECT_GT(quickLooks.load(), 0);
    }
    RegCloseKey(key);
}

// The quick look gives the stamp only while the hive's folder is quiet and
// the stamp's read is under a second old: anything written into the folder
// (a publication that the look cannot tell from another), or a second's
// wait, sends the caller to the hive, after which the look answers again.
TEST_F(RegistryTest, AQuickLookHoldsOnlyWhileTheFolderIsQuietAndTheReadFresh) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root (the machine hive's writer publishes it)";
    HKEY key = Create(L"SOFTWARE\\Quick");
    ASSERT_NE(nullptr, key);
    platform::HiveChangeWatch quick;
    ASSERT_EQ(ERROR_SUCCESS, platform::WatchHiveChanges(key, &quick));
    ULONGLONG stamp = 0, looked = 0;
    // The watch is set from the first question on.
    EXPECT_FALSE(quick.Quick(&looked));
    ASSERT_EQ(ERROR_SUCCESS, platform::QueryHiveChangeStamp(key, &stamp));
    ASSERT_TRUE(quick.Quick(&looked));
    EXPECT_EQ(stamp, looked);
    // Not a file of the hive at all. The look cannot know that, so any new file in the folder must
    // make it refuse until the hive has been asked again.
    std::ofstream(root / "registry/kv-quick-test") << "x";
    EXPECT_FALSE(quick.Quick(&looked));
    ASSERT_EQ(ERROR_SUCCESS, platform::QueryHiveChangeStamp(key, &stamp));
    ASSERT_TRUE(quick.Quick(&looked));
    EXPECT_EQ(stamp, looked);
    // Just over the one second a read stays good, with nothing written in between, so that age
    // alone is the reason for the refusal.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_FALSE(quick.Quick(&looked));
    ASSERT_EQ(ERROR_SUCCESS, platform::QueryHiveChangeStamp(key, &stamp));
    EXPECT_TRUE(quick.Quick(&looked));
    RegCloseKey(key);
}

// Values written together are one change (one commit, one publication for
// the other users); values already as asked are no change at all; a key
// deleted meanwhile gets its error and nothing.
TEST_F(RegistryTest, ValuesWrittenTogetherAreOneChangeAndUnchangedOnesNone) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root (the machine hive's writer publishes it)";
    HKEY key = Create(L"SOFTWARE\\Together");
    HKEY gone = Create(L"SOFTWARE\\Gone");
    ASSERT_TRUE(key && gone);
    // The handle stays open after the deletion; two of the cases below write through it.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Gone"));
    using Write = platform::KeyValueWrite;
    // Packs a number as the raw bytes the hive stores. The last field says whether the value is to
    // be removed; the type can be changed to store the same bytes under another one.
    auto number = [](const wchar_t* name, DWORD v, DWORD type = REG_DWORD) {
        return Write{name, type, std::string(reinterpret_cast<const char*>(&v), sizeof v), false};
    };
    auto text = [](const wchar_t* name, const std::wstring& s) {
        // One character more than the text has, so that the terminator is stored with the string.
        return Write{name, REG_SZ, std::string(reinterpret_cast<const char*>(s.c_str()), (s.size() + 1) * sizeof(wchar_t)),
                     false};
    };
    auto removed = [](const wchar_t* name) { return Write{name, REG_NONE, std::string(), true}; };
    // A value as it reads back: its name as enumerated, type and bytes; "" when missing.
    auto read = [&](const wchar_t* name) {
        DWORD type = 0, size = 0;
        // The first query only asks for the size, and the second fills a string of that length.
        if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::string();
        std::string data(size, '\0');
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        for (DWORD i = 0;; ++i) {
            wchar_t found[64];
            DWORD length = 64;
            if (RegEnumValueW(key, i, found, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            // A query does not tell how the name is spelled in the hive, so the enumeration is
            // searched for it. A number 1 in A reads back as "A/4/" and its four bytes, where 4 is
            // REG_DWORD.
            if (wcscasecmp(found, name) == 0)
                return platform::text::ToUtf8(found) + "/" + std::to_string(type) + "/" + data;
        }
        // Reached only when a value can be queried but the enumeration does not list it; no case
        // expects this answer.
        return std::string("?");
    };
    auto dword = [](DWORD v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); };
    auto wide = [](const std::wstring& s) {
        return std::string(reinterpret_cast<const char*>(s.c_str()), (s.size() + 1) * sizeof(wchar_t));
    };
    struct Case {
        const char* what;
        HKEY target;
        const wchar_t* subKey;
        std::vector<Write> writes;
        LSTATUS result;
        int publications;
        std::vector<std::pair<const wchar_t*, std::string>> after;
    };
    // Each case starts from what the previous one left. Spelling the name as "a" or changing only
    // the type counts as a change, so from those cases on the value reads "a/4/" and then "a/3/".
    const Case cases[] = {
        {"three new values", key, nullptr, {number(L"A", 1), text(L"B", L"x"), number(L"C", 2)}, ERROR_SUCCESS, 1,
         {{L"A", "A/4/" + dword(1)}, {L"B", "B/1/" + wide(L"x")}, {L"C", "C/4/" + dword(2)}}},
        {"the same again, and a missing value removed", key, nullptr,
         {number(L"A", 1), text(L"B", L"x"), removed(L"D")}, ERROR_SUCCESS, 0,
         {{L"A", "A/4/" + dword(1)}, {L"D", ""}}},
        {"one changed among unchanged ones, one removed", key, nullptr,
         {number(L"A", 1), text(L"B", L"y"), removed(L"C")}, ERROR_SUCCESS, 1,
         {{L"A", "A/4/" + dword(1)}, {L"B", "B/1/" + wide(L"y")}, {L"C", ""}}},
        {"a name written in another case", key, nullptr, {number(L"a", 1)}, ERROR_SUCCESS, 1, {{L"A", "a/4/" + dword(1)}}},
        {"the same bytes as another type", key, nullptr, {number(L"a", 1, REG_BINARY)}, ERROR_SUCCESS, 1,
         {{L"a", "a/3/" + dword(1)}}},
        {"nothing asked", key, nullptr, {}, ERROR_SUCCESS, 0, {{L"a", "a/3/" + dword(1)}}},
        {"a key deleted meanwhile", gone, nullptr, {number(L"A", 5)}, ERROR_KEY_DELETED, 0, {{L"a", "a/3/" + dword(1)}}},
        {"a sub-key made with its values", key, L"Made\\Deeper", {number(L"E", 3)}, ERROR_SUCCESS, 1, {}},
        {"the same sub-key and values again", key, L"Made\\Deeper", {number(L"E", 3)}, ERROR_SUCCESS, 0, {}},
        {"a sub-key of a key deleted meanwhile", gone, L"Made", {number(L"E", 3)}, ERROR_KEY_DELETED, 0, {}},
    };
    // Made after the keys are set up, so those writes are not among the counted publications.
    HivePublications publications;
    ASSERT_TRUE(publications.Ok());
    ULONGLONG stamp = 0, again = 0;
    ASSERT_EQ(ERROR_SUCCESS, platform::QueryHiveChangeStamp(key, &stamp));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result, c.subKey ? platform::WriteKeyValues(c.target, c.subKey, c.writes)
                                      : platform::WriteKeyValues(c.target, c.writes));
        // Counts what was published since the last call, so three values in one call must give 1
        // and not 3.
        EXPECT_EQ(c.publications, publications.Take());
        ASSERT_EQ(ERROR_SUCCESS, platform::QueryHiveChangeStamp(key, &again));
        // The stamp and the publications must agree: it moves exactly in the cases that publish
        // something.
        EXPECT_EQ(c.publications != 0, again != stamp);
        stamp = again;
        // For the deleted key this reads the other key, which must still have its old value and
        // not the 5 that was refused.
        for (const auto& [name, value] : c.after) EXPECT_EQ(value, read(name)) << platform::text::ToUtf8(name);
    }
    HKEY made = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(key, L"Made\\Deeper", 0, KEY_READ, &made));
    DWORD e = 0, size = sizeof e;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(made, L"E", nullptr, nullptr, reinterpret_cast<BYTE*>(&e), &size));
    EXPECT_EQ(3u, e);
    RegCloseKey(made);
    RegCloseKey(gone);
    RegCloseKey(key);
}

// The copy for the other users is brought up to date when a process first
// opens the hive (it may be missing), not each time the hive is opened again
// after its last key closed; every change is published all the same.
TEST_F(RegistryTest, TheHiveIsPublishedOnceAProcessOpensItAndAtEachChange) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root (the machine hive's writer publishes it)";
    // This process opens the hive here, before the counting starts, so the publication of a first
    // opening is not counted below.
    RegCloseKey(Create(L"SOFTWARE\\Reopened"));
    HivePublications publications;
    ASSERT_TRUE(publications.Ok());
    auto useOnce = [] {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Reopened", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
            return false;
        DWORD size = 0;
        // The question for a missing value makes the key really be used between opening and
        // closing; its answer does not matter.
        RegQueryValueExW(key, L"Missing", nullptr, nullptr, nullptr, &size);
        return RegCloseKey(key) == ERROR_SUCCESS;
    };
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(useOnce());
    EXPECT_EQ(0, publications.Take()) << "opened again in the same process";
    std::string copy = root / "registry/HKLM.public.db";
    // With the copy gone, only a publication can bring it back. The uses above published nothing,
    // so the test depends on the child for it.
    ASSERT_EQ(0, unlink(copy.c_str()));
    // The child counts as a process of its own although it was forked from one that had used the
    // hive. It opens the key twice and must publish only once.
    EXPECT_EQ(0, InChild([&] { return useOnce() && useOnce() ? 0 : 1; }));
    EXPECT_EQ(1, publications.Take()) << "another process";
    EXPECT_EQ(0, access(copy.c_str(), R_OK)) << "the missing copy made again";
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Reopened", 0, KEY_ALL_ACCESS, &key));
    DWORD v = 1;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"Changed", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), sizeof v));
    EXPECT_EQ(1, publications.Take()) << "a change";
    RegCloseKey(key);
}

// Each sub-key's stamp moves with what it holds, and only with that; the
// rest of the hive has a stamp of its own.
TEST_F(RegistryTest, EachSubKeysStampMovesWithWhatItHoldsAlone) {
    HKEY parent = Create(L"SOFTWARE\\Stamps");
    ASSERT_NE(nullptr, parent);
    // Creates the key when it is missing, so the same helper serves for new keys and for further
    // writes. Both steps must succeed.
    auto set = [](const wchar_t* path, const wchar_t* name, DWORD v) {
        HKEY k = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != 0)
            return false;
        bool done = RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), sizeof v) == ERROR_SUCCESS;
        RegCloseKey(k);
        return done;
    };
    ASSERT_TRUE(set(L"SOFTWARE\\Stamps\\A", L"V", 1));
    ASSERT_TRUE(set(L"SOFTWARE\\Stamps\\B\\Deep", L"V", 1));
    using Stamps = std::map<std::wstring, ULONGLONG>;
    auto read = [&](ULONGLONG* rest) {
        std::vector<platform::SubKeyStamp> stamps;
        Stamps out;
        // Fills one entry for each direct sub-key, and the stamp for everything outside them. The
        // map lets two readings be compared by name, whatever their order.
        EXPECT_EQ(ERROR_SUCCESS, platform::QuerySubKeyStamps(parent, &stamps, rest));
        for (const auto& s : stamps) out[s.name] = s.stamp;
        return out;
    };
    ULONGLONG rest = 0;
    EXPECT_EQ(ERROR_INVALID_PARAMETER, platform::QuerySubKeyStamps(parent, nullptr, &rest));
    struct Case {
        const char* what;
        std::function<bool()> change;
        std::set<std::wstring> moved;  // the sub-keys whose stamp moves (or that appear)
        bool restMoves;
    };
    // The cases run in order on one hive. Writing an equal value leaves the sub-key's stamp alone,
    // but deleting the key and making it again with the same contents moves it, so a reader
    // notices that it was replaced.
    const Case cases[] = {
        {"nothing", [] { return true; }, {}, false},
        {"a value of one sub-key", [&] { return set(L"SOFTWARE\\Stamps\\A", L"V", 2); }, {L"A"}, false},
        {"a value deep in another", [&] { return set(L"SOFTWARE\\Stamps\\B\\Deep", L"V", 2); }, {L"B"}, false},
        {"the same value written again", [&] { return set(L"SOFTWARE\\Stamps\\A", L"V", 2); }, {}, false},
        {"a key made below one", [&] { return set(L"SOFTWARE\\Stamps\\B\\Other", L"W", 0); }, {L"B"}, false},
        {"one deleted and made again as it was",
         [&] {
             return RegDeleteKeyW(parent, L"A") == ERROR_SUCCESS && set(L"SOFTWARE\\Stamps\\A", L"V", 2);
         },
         {L"A"}, false},
        {"a new sub-key", [&] { return set(L"SOFTWARE\\Stamps\\C", L"V", 1); }, {L"C"}, false},
        {"a value of the key itself", [&] { return set(L"SOFTWARE\\Stamps", L"Own", 1); }, {}, true},
        {"a value elsewhere in the hive", [&] { return set(L"SOFTWARE\\Elsewhere", L"V", 1); }, {}, true},
    };
    Stamps before = read(&rest);
    // A and B only: "Deep" lies below B and counts towards B's stamp.
    EXPECT_EQ(2u, before.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.change());
        ULONGLONG restAfter = 0;
        Stamps after = read(&restAfter);
        // Collects the names that are new or have another stamp. A changed value in B\Deep must
        // give just B, and a new key C just C.
        std::set<std::wstring> moved;
        for (const auto& [name, stamp] : after)
            if (!before.count(name) || before[name] != stamp) moved.insert(name);
        EXPECT_EQ(c.moved, moved);
        // Checked in both directions: a change inside a sub-key must leave the rest alone, and one
        // outside must not go unnoticed.
        EXPECT_EQ(c.restMoves, restAfter != rest);
        // The next case is measured against this reading, so one change is not counted twice.
        before = after;
        rest = restAfter;
    }
    RegCloseKey(parent);
}
