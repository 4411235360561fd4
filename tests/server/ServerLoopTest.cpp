// The configuration of the server's passes and the watch that ends one, on
// their own, without a server: a pass loads the configuration file of a
// temporary folder; its watch ends on a stop, on a change of the file, or on
// a replacement of the configuration, and not while the service is paused.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "server/service/ServerLoop.h"
#include "tests/server/ServerSupport.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

using namespace server_test;

namespace {

// True until the deadline (so a watch that never ends fails instead of
// hanging), or until the count of calls given when one is.
struct Running {
    explicit Running(int calls = -1) : left(calls) {}
    bool operator()() {
        if (std::chrono::steady_clock::now() > deadline) return false;
        return left < 0 || left-- > 0;
    }
    int left;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
};

const auto kNeverPaused = [] { return false; };

TEST(ServerLoop, APassEndsOnAStopAChangedFileOrAReplacedConfiguration) {
    kvtest::TempDir folder("loop");
    ASSERT_FALSE(folder.Path().empty());
    ServerLoop loop;
    EXPECT_FALSE(loop.GetConfiguration());
    Ref<Kestrevane::Config> config = loop.BeginPass(Wide(folder.Path() + "/"));
    ASSERT_TRUE(config && config->GetFile());
    EXPECT_EQ(loop.GetConfiguration().Get(), config.Get());
    std::string file = Narrow(config->GetFile()->GetFullPath());
    ASSERT_TRUE(Exists(file)) << file;

    // A stop ends the watch, with no reload due.
    EXPECT_FALSE(loop.WaitForPassEnd(Running(0), kNeverPaused));

    // A change of the file (here its size) ends it.
    WriteFile(file, ReadFile(file) + "\n");
    EXPECT_TRUE(loop.WaitForPassEnd(Running(), kNeverPaused));

    // A new pass takes the file as it is now: only a stop ends its watch.
    config = loop.BeginPass(Wide(folder.Path() + "/"));
    EXPECT_FALSE(loop.WaitForPassEnd(Running(4), kNeverPaused));

    // A replacement whose file cannot be written changes nothing.
    Ref<Kestrevane::Config> replacement = new Kestrevane::Config();
    EXPECT_FALSE(loop.Replace(replacement, [] { return false; }));
    EXPECT_EQ(loop.GetConfiguration().Get(), config.Get());
    EXPECT_FALSE(loop.WaitForPassEnd(Running(4), kNeverPaused));

    // One written is in force at once and ends the pass.
    bool written = false;
    EXPECT_TRUE(loop.Replace(replacement, [&] { return written = true; }));
    EXPECT_TRUE(written);
    EXPECT_EQ(loop.GetConfiguration().Get(), replacement.Get());
    EXPECT_TRUE(loop.WaitForPassEnd(Running(), kNeverPaused));

    // The reload waits while the service is paused.
    loop.BeginPass(Wide(folder.Path() + "/"));
    EXPECT_TRUE(loop.Replace(replacement, [] { return true; }));
    int pausedLeft = 2;
    EXPECT_TRUE(loop.WaitForPassEnd(Running(), [&] { return pausedLeft-- > 0; }));
    EXPECT_LT(pausedLeft, 0);
}

}  // namespace
