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
// event-log entry (a warning). Nothing happens when the state does not say
// that a process runs.
void NoteEnded(Program& program, Process& process, bool requested);
// Stopped without a process to end (one never started, one whose start
// failed); a disabled one stays Disabled.
void NoteStopped(Program& program);
// Waiting delayMs for the restart of a restart action: Restarting, with
// its event-log entry.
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
// A running program whose starts are quiet (a crash loop) and whose run has
// lasted a while now: its loop is over, and the log says so.
void NoteRunSettled(Program& program);
// Whether the program's starts are quiet (it wants a step every pass until
// its run has settled).
bool IsInRepeats(Program& program);

// How long a run must last before its end no longer counts as one more of
// a crash loop, in milliseconds.
constexpr uint64_t kSettledRunMs = 10000;

// The report's list of program records with every program's state put in:
// one record per program in order, the figures from list (the supervision's
// last list; empty: none yet) where the record is of the process that runs
// now, the state, its words and what comes with it from the program as it
// is at the call. A new list; list itself is not changed. The list as it is
// without programs.
Ref<Daemon::ProcessStatuses> WithProgramStates(Programs* programs, Ref<Daemon::ProcessStatuses> list);

}  // namespace Sprocklet
