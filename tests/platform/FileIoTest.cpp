// File handles: the creation dispositions with their last errors, append-only
// access, 64-bit sizes, flushing, the flag that refuses symbolic links, the
// kind of file opened and the file position.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/errors.h"
#include "platform/fileio.h"
#include "platform/pipes.h"
#include "tests/support/Files.h"
#include "tests/support/TempRoot.h"

namespace {

// Drives the Windows file and pipe calls against real files, links and FIFOs, then checks the
// handle, the last error and the bytes left behind. The tests that need paths make them under
// their own TempRoot, and W widens them for CreateFileW one char at a time, which is right only
// for ASCII. Put writes through a handle, while the path overloads of WriteFile and ReadFile
// prepare and inspect content without one. The last error has to be read straight after the call
// it belongs to, before another call can change it.
std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A short write counts as failure, so true means that the whole text was accepted.
bool Put(HANDLE h, const std::string& text) {
    DWORD written = 0;
    return WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
}

}  // namespace

TEST(FileIo, DispositionsAndTheirErrors) {
    TempRoot root;
    struct Row {
        const char* name;
        DWORD access;
        DWORD disposition;
        bool exists;
        bool opens;
        DWORD error;
        // Shows where writing began: "new" over "old content" gives "new content" when the file is
        // opened at offset 0 without truncation, "old contentnew" when appending, and "new" when
        // the old bytes were dropped first.
        const char* content;  // after writing "new" (when opened)
    } rows[] = {
        {"create-new on missing", FILE_ALL_ACCESS, CREATE_NEW, false, true, ERROR_SUCCESS, "new"},
        {"create-new on existing", FILE_ALL_ACCESS, CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old content"},
        {"create-always on existing", FILE_ALL_ACCESS, CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "new"},
        {"create-always on missing", FILE_ALL_ACCESS, CREATE_ALWAYS, false, true, ERROR_SUCCESS, "new"},
        {"open-existing on missing", FILE_ALL_ACCESS, OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, ""},
        {"open-always on existing", FILE_ALL_ACCESS, OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "new content"},
        {"append on existing", FILE_APPEND_DATA, OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old contentnew"},
        {"truncate-existing", GENERIC_WRITE, TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, "new"},
    };
    int i = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a fresh name, so no row finds a file left by an earlier one.
        std::string path = root / ("f" + std::to_string(i++));
        if (row.exists) WriteFile(path, "old content");
        HANDLE h = CreateFileW(W(path).c_str(), row.access, FILE_SHARE_READ, nullptr, row.disposition,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        // Checked for opened files too: ERROR_ALREADY_EXISTS comes with a valid handle and tells
        // that the file was there before, while ERROR_SUCCESS shows that a plain success resets
        // the last error.
        EXPECT_EQ(GetLastError(), row.error);
        ASSERT_EQ(h != INVALID_HANDLE_VALUE, row.opens);
        if (h != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(Put(h, "new"));
            EXPECT_TRUE(FlushFileBuffers(h));
            CloseHandle(h);
        }
        // Also runs for refused opens: create-new must leave the old content alone, and a file
        // that was never created reads as an empty string.
        EXPECT_EQ(ReadFile(path), row.content);
    }
}

TEST(FileIo, SizeIsSixtyFourBitsWide) {
    TempRoot root;
    std::string path = root / "sparse";
    HANDLE h = CreateFileW(W(path).c_str(), FILE_ALL_ACCESS, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Grows the file by path while the handle is open, so the sizes below must be current and not
    // those seen at opening. No data is written for the 5 GiB.
    ASSERT_EQ(truncate(path.c_str(), (5LL << 30) + 7), 0);
    LARGE_INTEGER size;
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, (5LL << 30) + 7);
    DWORD high = 0;
    // The size 5368709127 is 1 * 2^32 + 1073741831, so the low half is 1073741831 and the high
    // half 1.
    EXPECT_EQ(GetFileSize(h, &high), static_cast<DWORD>(((5LL << 30) + 7) & 0xFFFFFFFF));
    EXPECT_EQ(high, 1u);
    CloseHandle(h);
    EXPECT_EQ(GetFileSize(INVALID_HANDLE_VALUE, nullptr), INVALID_FILE_SIZE);
    // INVALID_FILE_SIZE can also be the low half of a real size, so the last error is what marks
    // the failure.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(FileIo, ReparseFlagRefusesASymbolicLink) {
    TempRoot root;
    std::string target = root / "target", link = root / "link";
    WriteFile(target, "keep");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // CREATE_ALWAYS would empty the target if the link were followed, so the unchanged "keep"
    // proves that the refusal came before any truncation.
    HANDLE h = CreateFileW(W(link).c_str(), FILE_ALL_ACCESS, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadFile(target), "keep");
    // Without the flag the link is followed, as on Windows.
    h = CreateFileW(W(link).c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(Put(h, "+"));
    CloseHandle(h);
    EXPECT_EQ(ReadFile(target), "keep+");
}

// What a handle's file is, and an open that never waits for the other end
// of a FIFO: opened to read and write at once, refused at once to append
// with nobody reading (233). Moving the file's position.
TEST(FileIo, TheKindOfFileOpenedAndAFifoNeverWaitedOn) {
    TempRoot root;
    std::string regular = root / "regular", fifo = root / "fifo";
    WriteFile(regular, "0123456789");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Row {
        std::string path;
        DWORD access;
        DWORD type;  // FILE_TYPE_UNKNOWN: not opened
        DWORD error;
    } rows[] = {
        {regular, FILE_ALL_ACCESS, FILE_TYPE_DISK, ERROR_SUCCESS},
        {"/dev/null", FILE_APPEND_DATA, FILE_TYPE_CHAR, ERROR_SUCCESS},
        {fifo, FILE_ALL_ACCESS, FILE_TYPE_PIPE, ERROR_SUCCESS},
        {fifo, GENERIC_READ, FILE_TYPE_PIPE, ERROR_SUCCESS},
        {fifo, FILE_APPEND_DATA, FILE_TYPE_UNKNOWN, ERROR_PIPE_NOT_CONNECTED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path + " " + std::to_string(row.access));
        HANDLE h = CreateFileW(W(row.path).c_str(), row.access, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (row.type == FILE_TYPE_UNKNOWN) {
            EXPECT_EQ(h, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), row.error);
            continue;
        }
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
        EXPECT_EQ(GetFileType(h), row.type);
        CloseHandle(h);
    }
    EXPECT_EQ(GetFileType(INVALID_HANDLE_VALUE), FILE_TYPE_UNKNOWN);

    HANDLE h = CreateFileW(W(regular).c_str(), FILE_ALL_ACCESS, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER distance, at;
    distance.QuadPart = -3;
    // The file has 10 bytes, so 3 back from the end is offset 7, and X replaces the "7".
    ASSERT_TRUE(SetFilePointerEx(h, distance, &at, FILE_END));
    EXPECT_EQ(at.QuadPart, 7);
    EXPECT_TRUE(Put(h, "X"));
    distance.QuadPart = 1;
    ASSERT_TRUE(SetFilePointerEx(h, distance, &at, FILE_BEGIN));
    EXPECT_EQ(at.QuadPart, 1);
    distance.QuadPart = 2;
    // Moves from 1 to 3, where Y replaces the "3".
    ASSERT_TRUE(SetFilePointerEx(h, distance, &at, FILE_CURRENT));
    EXPECT_TRUE(Put(h, "Y"));
    distance.QuadPart = -20;
    // A position before the start of the file is refused. The new position may be passed as null
    // when it is not wanted.
    EXPECT_FALSE(SetFilePointerEx(h, distance, nullptr, FILE_BEGIN));
    CloseHandle(h);
    EXPECT_EQ(ReadFile(regular), "012Y456X89");
}

TEST(FileIo, WaitAnyReadableNamesTheReadyPipe) {
    HANDLE r1, w1, r2, w2;
    ASSERT_TRUE(CreatePipe(&r1, &w1, nullptr, 0));
    ASSERT_TRUE(CreatePipe(&r2, &w2, nullptr, 0));
    HANDLE both[2] = {r1, r2};
    // Both write ends are open and nothing has been written, so the wait has to run out its 20 ms.
    EXPECT_EQ(platform::WaitAnyReadable(both, 2, 20), static_cast<DWORD>(WAIT_TIMEOUT));
    ASSERT_TRUE(Put(w2, "x"));
    EXPECT_EQ(platform::WaitAnyReadable(both, 2, 5000), WAIT_OBJECT_0 + 1);
    CloseHandle(w1);  // the end of a pipe counts as readable
    // The "x" in the second pipe is still unread, so both are ready now and the lower index is the
    // one returned.
    EXPECT_EQ(platform::WaitAnyReadable(both, 2, 5000), WAIT_OBJECT_0);
    // w1 is left out because it was closed above.
    for (HANDLE h : {r1, r2, w2}) CloseHandle(h);
}
