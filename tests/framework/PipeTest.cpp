// Pipe as a stream: availability, chunked reads with time-outs, exact reads.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Framework/System/Win32/Pipe.h"

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time cannot distort a measured wait. The cast
// drops fractions: 99.9 ms counts as 99.
long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Gives each test its own anonymous pipe, with the two ends in separate Pipe objects: what goes
// into writer comes out of reader. If CreatePipe fails, the fatal assertion in SetUp keeps the
// test body from running.
struct PipeFixture : ::testing::Test {
    Ref<Pipe> reader;
    Ref<Pipe> writer;
    void SetUp() override {
        HANDLE r = nullptr, w = nullptr;
        ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
        reader = new Pipe(r);
        writer = new Pipe(w);
    }
    // Sends the characters without their terminating NUL. A failed ASSERT_EQ returns from Send
    // only, so the calling test carries on.
    void Send(const char* text) { ASSERT_EQ(strlen(text), writer->Write(text, static_cast<uint32_t>(strlen(text)))); }
};

TEST_F(PipeFixture, AvailableIsAllOnesWhenEmptySoReadAvailableIsEmpty) {
    // The all-ones value must not be used as a byte count; ReadAvailable turns it into a null Ref.
    EXPECT_EQ(0xFFFFFFFFu, reader->GetAvailable());
    EXPECT_FALSE(reader->ReadAvailable());

    Send("12345");
    EXPECT_EQ(5u, reader->GetAvailable());
    Ref<Buffer<unsigned char>> got = reader->ReadAvailable();
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string("12345"), std::string(reinterpret_cast<char*>(got->GetData()), got->GetSize()));
}

TEST_F(PipeFixture, WriteBufferAndOneShotOperations) {
    Ref<Buffer<unsigned char>> data = new Buffer<unsigned char>(reinterpret_cast<const unsigned char*>("abc"), 3);
    EXPECT_EQ(3u, writer->WriteBuffer(data));
    EXPECT_EQ(1, data->GetRefCount());  // the stream kept no reference
    EXPECT_EQ(0u, writer->WriteBuffer(Ref<Buffer<unsigned char>>()));
    char buf[8];
    // A read returns what is there, 3 bytes, and does not wait to fill all 8.
    EXPECT_EQ(3u, reader->Read(0, buf, sizeof buf));
    EXPECT_FALSE(reader->Open(Ref<Object>(new Pipe(nullptr))));
    EXPECT_FALSE(reader->GetRemoteAddress());
    EXPECT_TRUE(reader->IsKindOf("remoteio"));
    EXPECT_TRUE(reader->IsKindOf("BaseIO"));
}

TEST_F(PipeFixture, ReadAfterWriterClosedFailsAndCloseEndsThePipe) {
    writer->Close();
    EXPECT_FALSE(writer->IsOpen());
    EXPECT_EQ(0u, writer->Write("x", 1));
    char buf[4];
    // Failure looks different by direction: Write on a closed end gives 0, a read gives all ones.
    // GetAvailable gives all ones for an empty pipe too, so it cannot tell empty from closed.
    EXPECT_EQ(0xFFFFFFFFu, reader->Read(0, buf, sizeof buf));
    EXPECT_EQ(0xFFFFFFFFu, reader->GetAvailable());
}

// A silent but living writer must not hold ReadBuffer past its time-out.
TEST_F(PipeFixture, ReadBufferReturnsAfterTheTimeoutWhileTheWriterIsSilent) {
    auto start = Clock::now();
    Ref<Buffer<unsigned char>> got = reader->ReadBuffer(100, 200);
    long long ms = MsSince(start);
    // A time-out yields an empty buffer, not a null Ref; ReadFully is the one that gives null. The
    // lower bound sits below 200 ms to allow for coarse timers, the upper one allows for a busy
    // machine.
    ASSERT_TRUE(got);
    EXPECT_EQ(0u, got->GetSize());
    EXPECT_GE(ms, 150);
    EXPECT_LT(ms, 3000);
}

TEST_F(PipeFixture, ReadBufferLimitsAndShortTimeouts) {
    Send("data");
    auto start = Clock::now();
    EXPECT_EQ(0u, reader->ReadBuffer(100, 9)->GetSize());  // below one 10 ms step: nothing read
    EXPECT_EQ(0u, reader->ReadBuffer(0, 1000)->GetSize());
    // Fails if the request for 0 bytes waited out its 1000 ms.
    EXPECT_LT(MsSince(start), 1000);

    EXPECT_EQ(4u, reader->ReadBuffer(5000, 1000)->GetSize());  // what had arrived: "data"
    std::string big(3000, 'q');
    Send(big.c_str());
    // One call gives at most 1024 bytes, although 3000 were sent and 5000 asked for.
    EXPECT_EQ(1024u, reader->ReadBuffer(5000, 1000)->GetSize());
}

TEST_F(PipeFixture, ReadBufferWakesForLateData) {
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Send("late");
    });
    Ref<Buffer<unsigned char>> got = reader->ReadBuffer(10, 5000);
    // Joined before the check, so the thread is done with the fixture and the locals it captured
    // by reference.
    late.join();
    EXPECT_EQ(4u, got->GetSize());
}

TEST_F(PipeFixture, ReadFullyCollectsPiecesFromSeveralWrites) {
    std::thread feeder([&] {
        for (const char* piece : {"abc", "defg", "hij"}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            Send(piece);
        }
    });
    Ref<Buffer<unsigned char>> got = reader->ReadFully(10, 500);
    // The join must come before the ASSERT: a fatal failure returns from the test, and destroying
    // a thread that is still joinable ends the program.
    feeder.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string("abcdefghij"), std::string(reinterpret_cast<char*>(got->GetData()), got->GetSize()));
}

TEST_F(PipeFixture, ReadFullyGivesNothingWhenTheWriterClosesEarly) {
    Send("123456");
    writer->Close();
    auto start = Clock::now();
    // 6 of 10 bytes count as nothing: the result is null, not a partial buffer. The 80 ms bound
    // below shows that the call uses up its time-out even though the writer is gone.
    EXPECT_FALSE(reader->ReadFully(10, 100));
    long long ms = MsSince(start);
    EXPECT_GE(ms, 80);
    EXPECT_LT(ms, 3000);
}

TEST_F(PipeFixture, ReadFullyGivesNothingWhileTheWriterIsSilent) {
    Send("12");
    auto start = Clock::now();
    // Same result with the writer still open: 2 of 10 bytes arrive and the time-out decides.
    EXPECT_FALSE(reader->ReadFully(10, 200));
    long long ms = MsSince(start);
    EXPECT_GE(ms, 150);
    EXPECT_LT(ms, 3000);
}

}  // namespace
