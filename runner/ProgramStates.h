// The steps of a program's state (model/ProgramState.h) as the supervision
// takes them, each through the one setter (RunnerRunTime::SetProgramState),
// and the state of every program put into the status report.
//
// The arcs the supervision makes, from each state (IsExpectedProgramArc):
//   Stopped         -> Starting, Restarting, Disabled, OutsideSchedule
//   Starting        -> Running, FailedToStart
//   Running         -> Stopped (its end, or a stop), Paused
//   Paused          -> Running (continued), Stopped
//   Restarting      -> Starting, Disabled
//   FailedToStart   -> Starting, Stopped, OutsideSchedule
//   Disabled        -> Stopped
//   OutsideSchedule -> Starting, Stopped, Disabled
// A restart goes through Stopped: the stop of the restart comes first, then
// the wait for its delay (Restarting).
//
// Steps run on the thread that starts, stops or steps the program (the
// supervising thread; the service's control thread for pause and continue;
// the service thread for the stop at the end); the report reads the states
// on its own thread.
#pragma once

#include "model/Definition.h"
#include "model/Programs.h"

namespace Sprocklet {

// Whether the supervision changes a program from one state to the other
// (the table above).
bool IsExpectedProgramArc(ProgramState from, ProgramState to);

// A start begins (its start actions and delay come next): Starting, one
// more start attempt counted.
void NoteStarting(Program& program);
// The process runs: Running with its id and start time; the last start
// error is forgotten.
void NoteStarted(Program& program, Process& process);
// The start failed: FailedToStart with the process's start error. Its
// event-log entry (an error) is written when the outcome is logged.
void NoteStartFailed(Program& program, Process& process);
// The program's process is found ended (requested: the runner asked it to
// end): Stopped, with its exit status or signal. An end that was not asked
// for is an outcome (see RunnerRunTime::NoteProgramOutcome) with its
// event-log entry (a warning), and counts towards a crash loop when it came
// soon after the start (see kSettledRunMs). Nothing happens when the state
// does not say that a process runs.
void NoteEnded(Program& program, Process& process, bool requested);
// Stopped without a process to end (one never started, one whose start
// failed); a disabled one stays Disabled.
void NoteStopped(Program& program);
// Waiting delayMs for the restart of a restart action: Restarting, with
// its event-log entry (none while its starts are quiet).
void NoteRestarting(Program& program, uint32_t delayMs);
void NoteDisabled(Program& program);
void NoteOutsideSchedule(Program& program);
// Its schedules stopped its run: OutsideSchedule, its start pending again
// for when they let it run.
void NoteStoppedBySchedule(Program& program);
// Whether the supervision starts the program at its next step (see
// ProgramRunState::startPending); the state stays as it is.
void SetStartPending(Program& program, bool pending);
void NotePaused(Program& program);
void NoteResumed(Program& program);
// A running program whose run has lasted a while now: a crash loop's quiet
// starts end once it has run kSettledRunMs (the log says so), and its crash
// loop once it has run kCrashLoopOverMs.
void NoteRunSettled(Program& program);
// Whether the program wants a step every pass until its run has settled:
// its starts are quiet, or it is in a crash loop.
bool IsInRepeats(Program& program);

// How long a run must last before its end no longer counts as one more of
// a crash loop, in milliseconds. A run that ends sooner, unasked, is a
// quick end; kCrashLoopEnds of them in a row put the program in a crash
// loop (ProgramRunState::crashLoop), which it leaves only once a run has
// lasted kCrashLoopOverMs (a run between the two ends the row of quick
// ends, not the loop).
constexpr uint64_t kSettledRunMs = 10000;
constexpr uint32_t kCrashLoopEnds = 3;
constexpr uint64_t kCrashLoopOverMs = 60000;

// How long a restart waits before its start, in milliseconds: its delay,
// or longer when the program's last start was less than the restart floor
// ago (see GetRestartFloor): then until the floor has passed since that
// start. A program that ends at once is so started again at most once per
// floor, whatever its delay.
uint32_t RestartWaitMs(Program& program, uint32_t delayMs);
// The restart floor, in milliseconds (1000 unless changed: the runner's
// configuration file may set another). Any thread.
uint32_t GetRestartFloor();
void SetRestartFloor(uint32_t milliseconds);

// The report's list of program records with every program's state put in:
// one record per program in order, the figures from list (the supervision's
// last list; empty: none yet) where the record is of the process that runs
// now, the state, its words and what comes with it from the program as it
// is at the call. A new list; list itself is not changed. The list as it is
// without programs.
Ref<Daemon::ProcessStatuses> WithProgramStates(Programs* programs, Ref<Daemon::ProcessStatuses> list);

}  // namespace Sprocklet
