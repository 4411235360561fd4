// File calls: attributes, directories, no-replace rename, listing, the
// program's file name, the replacing whole-file write, owner-only files, the
// log stream, an open file's status and the read of a regular file alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "platform/errors.h"
#include "platform/files.h"
#include "tests/support/Files.h"
#include "tests/support/TempRoot.h"

namespace {

std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }


TEST(Files, AttributesDescribeKindAndMissingPaths) {
    TempRoot root;
    WriteFile(root / "plain.txt", "x");
    WriteFile(root / ".hidden", "x");
    WriteFile(root / "locked", "x");
    chmod((root / "locked").c_str(), 0444);
    symlink((root / "plain.txt").c_str(), (root / "link").c_str());

    struct Row {
        std::string name;
        DWORD expected;
    } rows[] = {
        {"", FILE_ATTRIBUTE_DIRECTORY},
        {"plain.txt", FILE_ATTRIBUTE_ARCHIVE},
        {".hidden", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN},
        {"locked", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
        {"link", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.expected, GetFileAttributesW(W(root / r.name).c_str()));
    }
    SetLastError(0);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(W(root / "missing").c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
}

TEST(Files, CreateDirectoryReportsExistingAndMissingParent) {
    TempRoot root;
    EXPECT_TRUE(CreateDirectoryW(W(root / "a").c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryW(W(root / "a").c_str(), nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
    EXPECT_FALSE(CreateDirectoryW(W(root / "none/b").c_str(), nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
}

TEST(Files, RenameNeverReplacesAnExistingTarget) {
    TempRoot root;
    WriteFile(root / "from", "new");
    WriteFile(root / "to", "old");
    errno = 0;
    EXPECT_EQ(-1, _wrename(W(root / "from").c_str(), W(root / "to").c_str()));
    EXPECT_EQ(EEXIST, errno);
    EXPECT_EQ("old", ReadFile(root / "to"));
    EXPECT_EQ("new", ReadFile(root / "from"));

    mkdir((root / "sub").c_str(), 0755);
    EXPECT_EQ(0, _wrename(W(root / "from").c_str(), W(root / "sub/moved").c_str()));
    EXPECT_EQ("new", ReadFile(root / "sub/moved"));
    EXPECT_NE(0, access((root / "from").c_str(), F_OK));
}

TEST(Files, StatAndRemove) {
    TempRoot root;
    WriteFile(root / "f", "12345");
    struct _stat64i32 st{};
    ASSERT_EQ(0, _wstat64i32(W(root / "f").c_str(), &st));
    EXPECT_EQ(5, st.st_size);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_GT(st.st_mtime64, 1600000000);
    EXPECT_EQ(0, _wremove(W(root / "f").c_str()));
    EXPECT_EQ(-1, _wstat64i32(W(root / "f").c_str(), &st));
    EXPECT_EQ(ENOENT, errno);
}

TEST(Files, FindMatchesWildcardsWithoutRegardToCase) {
    TempRoot root;
    for (const char* n : {"a.log", "B.LOG", "a.txt", "ab.log", "[x].log"}) WriteFile(root / n, "");
    mkdir((root / "dir.log").c_str(), 0755);

    struct Row {
        std::string pattern;
        std::set<std::string> names;
    } rows[] = {
        {"*.log", {"a.log", "B.LOG", "ab.log", "[x].log", "dir.log"}},
        {"?.log", {"a.log", "B.LOG"}},
        {"[x].*", {"[x].log"}},
        {"*.*", {".", "..", "a.log", "B.LOG", "a.txt", "ab.log", "[x].log", "dir.log"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pattern);
        std::set<std::string> seen;
        WIN32_FIND_DATAW data;
        HANDLE h = FindFirstFileW(W(root / r.pattern).c_str(), &data);
        ASSERT_NE(INVALID_HANDLE_VALUE, h);
        do {
            std::wstring n = data.cFileName;
            seen.insert(std::string(n.begin(), n.end()));
            if (n == L"dir.log") {
                EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
            }
        } while (FindNextFileW(h, &data));
        EXPECT_EQ(static_cast<DWORD>(ERROR_NO_MORE_FILES), GetLastError());
        EXPECT_TRUE(FindClose(h));
        EXPECT_EQ(r.names, seen);
    }

    WIN32_FIND_DATAW data;
    EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileW(W(root / "*.zip").c_str(), &data));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileW(W(root / "nodir/*").c_str(), &data));
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
}

TEST(Files, ModuleFileNameIsTheProgramAndCutsToFit) {
    wchar_t buffer[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    ASSERT_GT(n, 0u);
    std::wstring name(buffer, n);
    EXPECT_EQ(W(std::string(KV_BIN_DIR) + "/platform_tests"), name);

    wchar_t small[5];
    EXPECT_EQ(5u, GetModuleFileNameW(nullptr, small, 5));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(name.substr(0, 4), std::wstring(small));

    EXPECT_EQ(0u, GetModuleFileNameW(reinterpret_cast<HMODULE>(0x1234), buffer, MAX_PATH));
}

TEST(Files, ReplacingWriteKeepsModeAndFollowsLinks) {
    TempRoot root;
    WriteFile(root / "target", "old contents");
    chmod((root / "target").c_str(), 0640);
    symlink("target", (root / "alias").c_str());

    const char text[] = "new";
    ASSERT_TRUE(platform::WriteFileReplacing(W(root / "alias").c_str(), text, 3));
    EXPECT_EQ("new", ReadFile(root / "target"));
    struct stat st;
    ASSERT_EQ(0, lstat((root / "alias").c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(0, stat((root / "target").c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);

    // No temporary file is left behind.
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(W(root / ".kv-*").c_str(), &data);
    EXPECT_EQ(INVALID_HANDLE_VALUE, h);
}

TEST(Files, ReplacingWriteFailsIntoAMissingFolder) {
    TempRoot root;
    EXPECT_FALSE(platform::WriteFileReplacing(W(root / "gone/file").c_str(), "x", 1));
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
    mkdir((root / "dir").c_str(), 0755);
    EXPECT_FALSE(platform::WriteFileReplacing(W(root / "dir").c_str(), "x", 1));
}

// A file made owner-only is new or replaces one whole: never made through a
// link or over a file that is there, never left half written, and no
// temporary file stays behind a failure.
TEST(Files, OwnerOnlyFilesAreNewOrReplaceWhole) {
    TempRoot root;
    mkdir((root / "dir").c_str(), 0755);
    auto mode = [](const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    };
    auto leftovers = [&root] {
        WIN32_FIND_DATAW data;
        HANDLE h = FindFirstFileW(W(root / "*.??????").c_str(), &data);
        if (h == INVALID_HANDLE_VALUE) return 0;
        FindClose(h);
        return 1;
    };

    // Created new.
    ASSERT_TRUE(platform::CreateOwnerOnlyFile((root / "new.xml").c_str(), "abc", 3));
    EXPECT_EQ("abc", ReadFile(root / "new.xml"));
    EXPECT_EQ(0600, mode(root / "new.xml"));
    // Not over a file that is there, nor through a link (dangling or not).
    symlink((root / "elsewhere").c_str(), (root / "dangling").c_str());
    symlink((root / "new.xml").c_str(), (root / "alias").c_str());
    for (const char* name : {"new.xml", "dangling", "alias"}) {
        SCOPED_TRACE(name);
        errno = 0;
        EXPECT_FALSE(platform::CreateOwnerOnlyFile((root / name).c_str(), "xyz", 3));
        EXPECT_EQ(EEXIST, errno);
    }
    EXPECT_EQ("abc", ReadFile(root / "new.xml"));
    EXPECT_EQ(-1, mode(root / "elsewhere"));

    // Replacing: the new contents, owner-only whatever the old file's mode.
    WriteFile(root / "settings.xml", "old");
    chmod((root / "settings.xml").c_str(), 0644);
    ASSERT_TRUE(platform::ReplaceWithOwnerOnlyFile((root / "settings.xml").c_str(), "new", 3));
    EXPECT_EQ("new", ReadFile(root / "settings.xml"));
    EXPECT_EQ(0600, mode(root / "settings.xml"));
    // A target that cannot be replaced keeps what it was, with errno of the
    // step that failed.
    errno = 0;
    EXPECT_FALSE(platform::ReplaceWithOwnerOnlyFile((root / "gone/settings.xml").c_str(), "x", 1));
    EXPECT_EQ(ENOENT, errno);
    errno = 0;
    EXPECT_FALSE(platform::ReplaceWithOwnerOnlyFile((root / "dir").c_str(), "x", 1));
    EXPECT_EQ(EISDIR, errno);
    EXPECT_EQ(0755, mode(root / "dir"));
    EXPECT_EQ(0, leftovers());
}

// A log stream appends to the file's end or empties it first, is made with
// its mode, and its writes reach the file at once (past the stream's buffer);
// an open file's status says its kind and size.
TEST(Files, LogStreamAppendsOrEmptiesAndStatusReadsTheOpenFile) {
    TempRoot root;
    WriteFile(root / "kept.log", "abc");
    FILE* kept = platform::OpenLogStream((root / "kept.log").c_str(), true, false, 0600);
    ASSERT_NE(nullptr, kept);
    platform::OpenFileStatus status;
    ASSERT_TRUE(platform::StatusOfOpenFile(kept, &status));
    EXPECT_EQ(platform::OpenFileStatus::Regular, status.kind);
    EXPECT_EQ(3u, status.size);
    EXPECT_EQ(2u, platform::WriteToFileOf(kept, "de", 2));
    EXPECT_EQ("abcde", ReadFile(root / "kept.log"));  // not held in the stream's buffer
    fclose(kept);

    FILE* emptied = platform::OpenLogStream((root / "kept.log").c_str(), true, true, 0600);
    ASSERT_NE(nullptr, emptied);
    ASSERT_TRUE(platform::StatusOfOpenFile(emptied, &status));
    EXPECT_EQ(0u, status.size);
    fclose(emptied);

    FILE* made = platform::OpenLogStream((root / "new.log").c_str(), false, true, 0640);
    ASSERT_NE(nullptr, made);
    fclose(made);
    struct stat st;
    ASSERT_EQ(0, stat((root / "new.log").c_str(), &st));
    EXPECT_EQ(0640u & ~static_cast<unsigned>(umask(umask(0))), st.st_mode & 07777u);

    errno = 0;
    EXPECT_EQ(nullptr, platform::OpenLogStream((root / "gone/x.log").c_str(), true, false, 0600));
    EXPECT_EQ(ENOENT, errno);

    FILE* folder = fopen(root.Path().c_str(), "r");
    ASSERT_NE(nullptr, folder);
    ASSERT_TRUE(platform::StatusOfOpenFile(folder, &status));
    EXPECT_EQ(platform::OpenFileStatus::Directory, status.kind);
    fclose(folder);
    EXPECT_FALSE(platform::StatusOfOpenFile(nullptr, &status));
}

// What a path names decides whether it is read: a regular file (a link to
// one too) up to the bytes allowed; a folder, a FIFO or a device, directly
// or through a link, is refused, and what is missing fails with the
// system's reason. (That a FIFO or a device is refused at once, never
// opened, is shown through the programs that read definitions.)
TEST(Files, ReadRegularFileReadsOnlyARegularFileUpToItsSize) {
    using platform::RegularFileRead;
    TempRoot root;
    WriteFile(root / "three", "abc");
    WriteFile(root / "empty", "");
    ASSERT_EQ(0, mkdir((root / "dir").c_str(), 0755));
    ASSERT_EQ(0, mkfifo((root / "fifo").c_str(), 0600));
    ASSERT_EQ(0, symlink((root / "three").c_str(), (root / "to-three").c_str()));
    ASSERT_EQ(0, symlink("/dev/zero", (root / "to-zero").c_str()));
    ASSERT_EQ(0, symlink((root / "gone").c_str(), (root / "dangling").c_str()));
    // Held open for reading and writing, the FIFO has a writer: a reader
    // that did open it would not wait at its opening.
    int holder = open((root / "fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    struct Row {
        std::string path;
        uint64_t max;
        RegularFileRead result;
        std::string bytes;
        int error;  // errno for kFailed
    } rows[] = {
        {root / "three", 3, RegularFileRead::kRead, "abc", 0},
        {root / "three", 2, RegularFileRead::kTooLarge, "", 0},
        {root / "empty", 0, RegularFileRead::kRead, "", 0},
        {root / "to-three", 3, RegularFileRead::kRead, "abc", 0},
        {root / "missing", 3, RegularFileRead::kFailed, "", ENOENT},
        {root / "dangling", 3, RegularFileRead::kFailed, "", ENOENT},
        {root / "dir", 3, RegularFileRead::kDirectory, "", 0},
        {root / "fifo", 3, RegularFileRead::kNotRegular, "", 0},
        {"/dev/zero", 3, RegularFileRead::kNotRegular, "", 0},
        {root / "to-zero", 3, RegularFileRead::kNotRegular, "", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path + " up to " + std::to_string(row.max));
        std::string bytes = "left from before";
        errno = 0;
        EXPECT_EQ(row.result, platform::ReadRegularFile(row.path, row.max, &bytes));
        EXPECT_EQ(row.bytes, bytes);
        if (row.result == RegularFileRead::kFailed) {
            EXPECT_EQ(row.error, errno);
        }
    }
    close(holder);
}

// Another file put at the path after it was looked at and before it is
// opened is refused, never read: a regular file renamed over it (of the
// same size, and larger than allowed), a FIFO with a writer, a link to a
// device. What was looked at and is still there is read.
TEST(Files, ReadRegularFileRefusesAnotherFilePutInPlaceBeforeTheOpen) {
    using platform::RegularFileRead;
    TempRoot root;
    ASSERT_EQ(0, mkfifo((root / "fifo").c_str(), 0600));
    int holder = open((root / "fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    struct Row {
        const char* what;
        std::function<void(const std::string& path)> swap;  // nothing: the file stays
        RegularFileRead result;
        std::string bytes;
    } rows[] = {
        {"the same file", [](const std::string&) {}, RegularFileRead::kRead, "abc"},
        {"a regular file of the same size",
         [&](const std::string& path) {
             WriteFile(root / "other", "xyz");
             ASSERT_EQ(0, rename((root / "other").c_str(), path.c_str()));
         },
         RegularFileRead::kNotRegular, ""},
        {"a larger regular file",
         [&](const std::string& path) {
             WriteFile(root / "other", "far more than allowed");
             ASSERT_EQ(0, rename((root / "other").c_str(), path.c_str()));
         },
         RegularFileRead::kNotRegular, ""},
        {"a FIFO with a writer",
         [&](const std::string& path) { ASSERT_EQ(0, rename((root / "fifo").c_str(), path.c_str())); },
         RegularFileRead::kNotRegular, ""},
        {"a link to a device",
         [](const std::string& path) {
             ASSERT_EQ(0, unlink(path.c_str()));
             ASSERT_EQ(0, symlink("/dev/zero", path.c_str()));
         },
         RegularFileRead::kNotRegular, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = root / "definition";
        WriteFile(path, "abc");
        struct stat looked {};
        ASSERT_EQ(0, stat(path.c_str(), &looked));
        row.swap(path);
        std::string bytes = "left from before";
        EXPECT_EQ(row.result, platform::ReadLookedAtFile(path, looked, 3, &bytes));
        EXPECT_EQ(row.bytes, bytes);
        unlink(path.c_str());
    }
    close(holder);
}

}  // namespace
