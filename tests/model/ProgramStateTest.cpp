// A program's state: its name table (every state named, nothing beyond it),
// which states count as meant to run, and the words the report and the pages
// show for each state with its reason or uptime, its restarts and last exit,
// or its crash loop.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "model/ProgramState.h"

using namespace Sprocklet;

namespace {

std::string Narrow(const TString<wchar_t>& text) {
    TString<char> utf8 = text.ToUtf8();
    return utf8.GetString() ? utf8.GetString() : "";
}

// Every state has its name and reads back from its number; Unknown and the
// numbers past the last state have none.
TEST(ProgramStateNames, EveryStateNamedAndNothingBeyond) {
    const char* const names[] = {"Stopped", "Starting", "Running", "Restarting", "Failed to start",
                                 "Disabled", "Outside its schedule", "Paused"};
    ASSERT_EQ(sizeof names / sizeof names[0], kProgramStateCount - 1);
    EXPECT_EQ(ProgramStateName(ProgramState::Unknown), nullptr);
    for (uint32_t i = 1; i < kProgramStateCount; ++i) {
        SCOPED_TRACE(i);
        const wchar_t* name = ProgramStateName(static_cast<ProgramState>(i));
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(Narrow(name), names[i - 1]);
        EXPECT_EQ(ProgramStateOf(i), static_cast<ProgramState>(i));
    }
    for (uint32_t beyond : {kProgramStateCount, kProgramStateCount + 1, 0xFFFFFFFFu}) {
        SCOPED_TRACE(beyond);
        EXPECT_EQ(ProgramStateName(static_cast<ProgramState>(beyond)), nullptr);
        EXPECT_EQ(ProgramStateOf(beyond), ProgramState::Unknown);
    }
    // A program switched off, outside its schedule or paused with its
    // service is not missed; every other state of a program is.
    for (uint32_t i = 0; i < kProgramStateCount; ++i) {
        ProgramState s = static_cast<ProgramState>(i);
        bool idle = s == ProgramState::Unknown || s == ProgramState::Disabled || s == ProgramState::OutsideSchedule ||
                    s == ProgramState::Paused;
        EXPECT_EQ(ProgramShouldRun(s), !idle) << i;
    }
}

TEST(ProgramStateWords, DurationsAndStatesWithTheirReasons) {
    struct Duration {
        uint64_t seconds;
        const char* text;
    };
    for (const Duration& d : {Duration{0, "0 s"}, {59, "59 s"}, {60, "1 min 0 s"}, {3599, "59 min 59 s"},
                              {3600, "1 h 0 min"}, {86399, "23 h 59 min"}, {86400 * 3 + 7200, "3 d 2 h"}}) {
        SCOPED_TRACE(d.seconds);
        EXPECT_EQ(Narrow(DurationText(d.seconds)), d.text);
    }

    const uint64_t now = 1000000;
    auto with = [](ProgramState state) {
        ProgramRunState run;
        run.state = state;
        return run;
    };
    struct Case {
        const char* what;
        ProgramRunState run;
        const char* text;
    };
    ProgramRunState running = with(ProgramState::Running);
    running.startedTick = now - 125000;
    ProgramRunState failed = with(ProgramState::FailedToStart);
    failed.startError = 2;
    failed.startErrorText = L"/usr/bin/pythn3: The system cannot find the file specified.";
    ProgramRunState restarting = with(ProgramState::Restarting);
    restarting.restartDueTick = now + 4200;  // rounded up: 5 s
    restarting.exited = true;
    restarting.exitCode = 1;
    restarting.starts = 12;  // 11 restarts so far: the 12th comes
    ProgramRunState afterSignal = restarting;
    afterSignal.exitSignal = 9;
    afterSignal.restartDueTick = now - 1;  // due: it comes now
    ProgramRunState afterFailedStart = restarting;
    afterFailedStart.startError = 267;
    afterFailedStart.startErrorText = L"/srv/web: The directory name is invalid.";
    ProgramRunState killed = with(ProgramState::Stopped);
    killed.exited = true;
    killed.exitCode = 137;
    killed.exitSignal = 9;
    ProgramRunState exited = with(ProgramState::Stopped);
    exited.exited = true;
    exited.exitCode = 3;
    ProgramRunState stopped = exited;
    stopped.exitRequested = true;
    const Case cases[] = {
        {"running", running, "Running for 2 min 5 s"},
        {"failed", failed, "Failed to start: /usr/bin/pythn3: The system cannot find the file specified."},
        {"restarting", restarting, "Restarting in 5 s after exit 1 (restart 12)"},
        {"restart due", afterSignal, "Restarting in 0 s after signal 9 (restart 12)"},
        {"after a failed start", afterFailedStart,
         "Restarting in 5 s after a failed start (restart 12): /srv/web: The directory name is invalid."},
        {"killed", killed, "Killed by signal 9"},
        {"exited", exited, "Exited with status 3"},
        {"asked to stop", stopped, "Stopped"},
        {"never started", with(ProgramState::Stopped), "Stopped"},
        {"starting", with(ProgramState::Starting), "Starting"},
        {"disabled", with(ProgramState::Disabled), "Disabled"},
        {"outside", with(ProgramState::OutsideSchedule), "Outside its schedule"},
        {"paused", with(ProgramState::Paused), "Paused"},
        {"unknown", with(ProgramState::Unknown), "Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Narrow(ProgramStateText(c.run, now)), c.text);
    }
    EXPECT_EQ(restarting.Restarts(), 11u);
    EXPECT_EQ(with(ProgramState::Stopped).Restarts(), 0u);
}

// A running program shows its restarts and its last exit beside its uptime
// whenever they are not zero; a program in a crash loop shows the loop,
// its restarts and how the last run ended, whatever its state at the time.
TEST(ProgramStateWords, RestartsAndTheLastExitBesideTheStateAndACrashLoopWhateverTheState) {
    for (const auto& [value, text] : std::vector<std::pair<uint64_t, const char*>>{
             {0, "0"}, {999, "999"}, {1000, "1,000"}, {7469, "7,469"}, {1234567, "1,234,567"},
             {4294967295u, "4,294,967,295"}}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(Narrow(GroupedNumber(value)), text);
    }
    const uint64_t now = 10'000'000;
    // A run of 2 min 5 s after starts restarts, the last run's end given.
    auto run = [&](ProgramState state, uint32_t starts, uint32_t code, uint32_t signal, bool requested) {
        ProgramRunState r;
        r.state = state;
        r.startedTick = now - 125000;
        r.restartDueTick = now + 1000;
        r.starts = starts;
        r.exited = starts > 1;
        r.exitCode = code;
        r.exitSignal = signal;
        r.exitRequested = requested;
        return r;
    };
    auto loop = [&](ProgramState state, uint32_t code, uint32_t signal) {
        ProgramRunState r = run(state, 7470, code, signal, false);
        r.crashLoop = true;
        return r;
    };
    ProgramRunState failedStart = loop(ProgramState::FailedToStart, 2, 0);
    failedStart.startError = 267;
    failedStart.startErrorText = L"/srv/web: The directory name is invalid.";
    struct Case {
        const char* what;
        ProgramRunState run;
        const char* text;
    };
    const Case cases[] = {
        {"first run", run(ProgramState::Running, 1, 0, 0, false), "Running for 2 min 5 s"},
        {"after exits", run(ProgramState::Running, 4, 1, 0, false), "Running for 2 min 5 s (3 restarts, last exit 1)"},
        {"after an exit 0", run(ProgramState::Running, 2, 0, 0, false), "Running for 2 min 5 s (1 restart)"},
        {"after a signal", run(ProgramState::Running, 2, 0, 9, false),
         "Running for 2 min 5 s (1 restart, last killed by signal 9)"},
        {"after a stop it was asked for", run(ProgramState::Running, 3, 143, 0, true),
         "Running for 2 min 5 s (2 restarts)"},
        {"loop, running", loop(ProgramState::Running, 2, 0), "Crash loop: 7,469 restarts, last exit 2"},
        {"loop, restarting", loop(ProgramState::Restarting, 2, 0), "Crash loop: 7,469 restarts, last exit 2"},
        {"loop, starting", loop(ProgramState::Starting, 2, 0), "Crash loop: 7,469 restarts, last exit 2"},
        {"loop, stopped", loop(ProgramState::Stopped, 0, 0), "Crash loop: 7,469 restarts, last exit 0"},
        {"loop, killed", loop(ProgramState::Stopped, 0, 11), "Crash loop: 7,469 restarts, last killed by signal 11"},
        {"loop, then a failed start", failedStart,
         "Crash loop: 7,469 restarts, last start failed: /srv/web: The directory name is invalid."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Narrow(ProgramStateText(c.run, now)), c.text);
    }
}

}  // namespace
