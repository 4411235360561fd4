// Anonymous pipes: reads, writes, peeking and the ends of a pipe.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <chrono>
#include <cstring>

#include "platform/errors.h"
#include "platform/pipes.h"

namespace {

// Exercises reads, writes, peeks and timed waits on real pipes, checking byte counts and error
// codes. Each test builds its own PipePair, which opens both ends and on destruction closes those
// that are still non-null. A test that needs one end gone closes it early through the pair, which
// also nulls the handle so that the destructor does not close it twice.
struct PipePair {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    // EXPECT, because gtest's ASSERT macros return from the function and cannot be used in a
    // constructor; after a failure the test body still runs.
    PipePair() { EXPECT_TRUE(CreatePipe(&read, &write, nullptr, 0)); }
    ~PipePair() {
        if (read) CloseHandle(read);
        if (write) CloseHandle(write);
    }
    void CloseWriter() {
        CloseHandle(write);
        write = nullptr;
    }
    void CloseReader() {
        CloseHandle(read);
        read = nullptr;
    }
};

TEST(Pipes, EndsAreCloseOnExec) {
    PipePair p;
    // Without this flag a program started by exec would inherit the end, and an inherited write
    // end would keep a reader from seeing the pipe break.
    EXPECT_TRUE(fcntl(platform::HandleToFd(p.read), F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(platform::HandleToFd(p.write), F_GETFD) & FD_CLOEXEC);
}

TEST(Pipes, PeekCountsWaitingBytesWithoutTakingThem) {
    PipePair p;
    // Starts non-zero, so the 0 below must have been written by the call.
    DWORD total = 99;
    ASSERT_TRUE(PeekNamedPipe(p.read, nullptr, 0, nullptr, &total, nullptr));
    EXPECT_EQ(0u, total);

    DWORD written = 0;
    ASSERT_TRUE(WriteFile(p.write, "hello", 5, &written, nullptr));
    EXPECT_EQ(5u, written);
    char peeked[8] = {};
    DWORD copied = 0;
    // Asks for 3 of the 5 waiting bytes: copied is 3 while total stays 5. The zeroed buffer
    // supplies the terminator for the string comparison.
    ASSERT_TRUE(PeekNamedPipe(p.read, peeked, 3, &copied, &total, nullptr));
    EXPECT_EQ(5u, total);
    EXPECT_EQ(3u, copied);
    EXPECT_EQ(std::string("hel"), std::string(peeked));

    char buf[8] = {};
    DWORD got = 0;
    // All five bytes still arrive, so the peek took none, and the read returns short of the 8
    // asked for instead of waiting.
    ASSERT_TRUE(ReadFile(p.read, buf, sizeof buf, &got, nullptr));
    EXPECT_EQ(std::string("hello"), std::string(buf, got));
}

TEST(Pipes, WriterGoneLeavesDataThenBreaks) {
    PipePair p;
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(p.write, "ab", 2, &n, nullptr));
    p.CloseWriter();

    DWORD total = 0;
    ASSERT_TRUE(PeekNamedPipe(p.read, nullptr, 0, nullptr, &total, nullptr));
    EXPECT_EQ(2u, total);
    char buf[4];
    ASSERT_TRUE(ReadFile(p.read, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(2u, n);

    // Only once the buffered bytes are drained does the missing writer count as an error. n still
    // holds 2 here, so the 0 below shows that a failed read resets it.
    EXPECT_FALSE(PeekNamedPipe(p.read, nullptr, 0, nullptr, &total, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_BROKEN_PIPE), GetLastError());
    EXPECT_FALSE(ReadFile(p.read, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_BROKEN_PIPE), GetLastError());
    EXPECT_EQ(0u, n);
}

TEST(Pipes, WriteWithoutReaderFailsInsteadOfEndingTheProcess) {
    PipePair p;
    p.CloseReader();
    DWORD n = 7;
    // A POSIX write to a pipe without a reader raises SIGPIPE, which by default ends the process,
    // so reaching the checks below is part of the test.
    EXPECT_FALSE(WriteFile(p.write, "x", 1, &n, nullptr));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(static_cast<DWORD>(ERROR_BROKEN_PIPE), GetLastError());
}

TEST(Pipes, WaitReadableTimesOutOnSilenceAndWakesOnDataOrEnd) {
    PipePair p;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(platform::WaitReadable(p.read, 50));
    // The bound is 10 ms under the time-out, as slack for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));

    DWORD n;
    ASSERT_TRUE(WriteFile(p.write, "z", 1, &n, nullptr));
    EXPECT_TRUE(platform::WaitReadable(p.read, 5000));
    char c;
    // The byte is taken out first, so the last wait can only be woken by the writer closing.
    ASSERT_TRUE(ReadFile(p.read, &c, 1, &n, nullptr));
    p.CloseWriter();
    EXPECT_TRUE(platform::WaitReadable(p.read, 5000));
}

TEST(Pipes, BadHandlesFail) {
    DWORD n = 5;
    char c;
    EXPECT_FALSE(ReadFile(INVALID_HANDLE_VALUE, &c, 1, &n, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    EXPECT_EQ(0u, n);
    EXPECT_FALSE(PeekNamedPipe(nullptr, nullptr, 0, nullptr, &n, nullptr));
    EXPECT_FALSE(platform::WaitReadable(nullptr, 0));
}

}  // namespace
