// The state of a program under the runner, and what the runner knows of its
// runs beside it: the last failed start (code and text), the last end of its
// process (status or signal, and whether the runner asked for it), how often
// it was started again, and when its current run began.
//
// The runner changes a program's state in one place
// (RunnerRunTime::SetProgramState, runner/ProgramStates.cpp), which logs
// every change as "program: old -> new". The status report carries the
// state and the words that describe it (ProgramStateText) with every
// program's record, and whatever shows a program (the pages, the desktop
// list, a script) reads them: nothing takes a process id for "running".
//
// Plain values and pure functions; any thread.
#pragma once

#include <cstdint>

#include "Framework/String.h"

namespace Sprocklet {

enum class ProgramState : uint32_t {
    Unknown = 0,          // not known: a record of a runner that reports no state
    Stopped = 1,          // not started yet, stopped, or ended by itself
    Starting = 2,         // its start actions, its start delay, the start itself
    Running = 3,          // its process runs
    Restarting = 4,       // stopped, waiting for its restart delay
    FailedToStart = 5,    // the last start failed (see the start error)
    Disabled = 6,         // the definition switches it off
    OutsideSchedule = 7,  // its schedules do not let it run now
    Paused = 8,           // its process is suspended with the service
};
// The number of states, Unknown included (values 0 .. count-1).
constexpr uint32_t kProgramStateCount = 9;

// "Stopped", "Starting", "Running", "Restarting", "Failed to start",
// "Disabled", "Outside its schedule", "Paused"; null for Unknown and for a
// value out of range.
const wchar_t* ProgramStateName(ProgramState state);
// The state of a number read from a record; Unknown for a number out of range.
ProgramState ProgramStateOf(uint32_t value);
// Whether a program in the state is meant to have its process running now:
// false for Disabled, OutsideSchedule and Paused (and Unknown), true for the
// rest. The service's summary counts these programs.
bool ProgramShouldRun(ProgramState state);

// What the runner knows of a program besides its state.
//
// A crash loop is not a state of its own but a mark beside it: the program
// keeps starting, running and ending (its state says which), and every
// look at it shows the loop, with its restarts and how the last run ended,
// whatever it does at that moment. The runner sets and clears the mark
// (runner/ProgramStates.h says when).
struct ProgramRunState {
    ProgramState state = ProgramState::Stopped;
    // The supervision starts the program at its next step: before its first
    // start, and again once its schedules let it run after they stopped it.
    // (A run that ends by itself is started again only by its events.)
    bool startPending = true;
    uint32_t pid = 0;             // the current run's process; 0 while none runs
    uint64_t startedAt = 0;       // the current run's start, UTC (100 ns since 1601); 0 none
    uint64_t startedTick = 0;     // the same on GetTickCount64's clock
    uint64_t attemptTick = 0;     // the last start (made or failed), GetTickCount64; 0 none
    uint32_t starts = 0;          // start attempts since the service started
    uint64_t restartDueTick = 0;  // Restarting: when the start comes (GetTickCount64)
    uint32_t startError = 0;      // the last failed start: its Windows code, 0 none
    TString<wchar_t> startErrorText;  // and its text, naming the path or folder
    bool exited = false;          // a run has ended; the three below describe it
    uint32_t exitCode = 0;        // its exit status (as GetExitCodeProcess gives it)
    uint32_t exitSignal = 0;      // the signal that ended it, 0 when it exited
    bool exitRequested = false;   // the runner asked it to end
    uint32_t quickEnds = 0;       // runs in a row that ended unasked soon after their start
    bool crashLoop = false;       // it is in a crash loop

    // Starts after the first.
    uint32_t Restarts() const { return starts > 1 ? starts - 1 : 0; }
};

// How long, in words: "12 s", "2 min 5 s", "3 h 2 min", "4 d 3 h".
TString<wchar_t> DurationText(uint64_t seconds);
// How the last run ended: "exit 1", "signal 9", or "a stop" when the runner
// asked for it; empty when no run has ended.
TString<wchar_t> ExitText(const ProgramRunState& run);
// A count with a "," every three digits: "7,469".
TString<wchar_t> GroupedNumber(uint64_t value);
// The restarts and how the last start or run ended, as they stand beside
// the state: "7,469 restarts, last exit 2", "1 restart, last killed by
// signal 9", "3 restarts, last start failed: <why>", "2 restarts, last
// stopped" (the runner asked it to end). Each part only when it is not
// zero (no restart; an exit with status 0, an end the runner asked for)
// unless always is set; empty when neither part is left.
TString<wchar_t> RestartsText(const ProgramRunState& run, bool always);
// The state in words, with its reason when the program does not run and its
// uptime when it does, at the time nowTick (GetTickCount64's clock):
//   "Running for 2 min 5 s", "Running for 12 s (3 restarts, last exit 1)",
//   "Starting", "Paused", "Disabled",
//   "Outside its schedule", "Failed to start: /usr/bin/pythn3: The system
//   cannot find the file specified.", "Restarting in 5 s after exit 1
//   (restart 12)", "Restarting in 3 s after a failed start (restart 4):
//   /usr/bin/pythn3: The system cannot find the file specified.",
//   "Stopped", "Exited with status 1", "Killed by signal 9".
// In a crash loop, whatever the state: "Crash loop: 7,469 restarts, last
// exit 2".
TString<wchar_t> ProgramStateText(const ProgramRunState& run, uint64_t nowTick);

}  // namespace Sprocklet
