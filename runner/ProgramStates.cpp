// A program's state and its steps: the one setter, the log of a crash loop
// (one line per change of what goes wrong, and a count), the steps of
// ProgramStates.h and the states put into the status report.
#include "runner/ProgramStates.h"

#include <algorithm>
#include <atomic>

#include "Framework/Debug.h"
#include "platform/process.h"
#include "platform/sysinfo.h"
#include "remote/StatusTypes.h"
#include "runner/Messages.h"
#include "runner/RunTime.h"
#include "runner/RunnerState.h"
#include "runner/ServiceEvents.h"

namespace Sprocklet {

namespace {

using S = ProgramState;

// The arcs of ProgramStates.h, by the state they leave.
struct Arcs {
    S from;
    std::initializer_list<S> to;
};
// SetProgramState uses the table to word its log line, not to refuse a change: an arc that is not
// listed is still made and logged with "(unexpected)".
const Arcs kArcs[] = {
    {S::Stopped, {S::Starting, S::Restarting, S::Disabled, S::OutsideSchedule}},
    {S::Starting, {S::Running, S::FailedToStart}},
    {S::Running, {S::Stopped, S::Paused}},
    {S::Paused, {S::Running, S::Stopped}},
    {S::Restarting, {S::Starting, S::Disabled}},
    {S::FailedToStart, {S::Starting, S::Stopped, S::OutsideSchedule}},
    {S::Disabled, {S::Stopped}},
    {S::OutsideSchedule, {S::Starting, S::Stopped, S::Disabled}},
};

// The fallback keeps a null pointer out of the %ls of the log line when a state has no name.
const wchar_t* NameOf(S state) {
    const wchar_t* name = ProgramStateName(state);
    return name ? name : L"Unknown";
}

// 10, 100, 1000 ...: the counts of a repeated outcome that are logged.
bool IsMilestone(uint32_t times) {
    // This test also keeps 0 out of the loop below, which would not end for it. 1000 is divided
    // down to 1 and counts; 300 stops at 3 and does not.
    if (times < 10) return false;
    while (times % 10 == 0) times /= 10;
    return times == 1;
}

// The wall clock as one 64-bit number of 100 ns units, the same form NoteStarted builds from a
// process's creation time, so either can serve as startedAt.
uint64_t NowFileTime() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// The order of the texts matters: they become the numbered inserts of the message with this id.
void ReportProgramEvent(uint16_t type, uint32_t id, std::initializer_list<TString<wchar_t>> texts) {
    TStrings<wchar_t> inserts;
    for (const TString<wchar_t>& text : texts) inserts.Add(text);
    ReportServiceEvent(type, RunnerMessages::CategoryProcessEvents, id, inserts, Ref<Buffer<unsigned char>>());
}

// How often one outcome came in a row, to be written (times 0: nothing),
// and why its row ended (null: it goes on, or another outcome came).
struct RepeatCount {
    TString<wchar_t> outcome;
    uint32_t times = 0;
    const wchar_t* why = nullptr;
};

// The count in the runner's log, "web: Exited with status 1 (100 times in a
// row)" with "; why" after it, and the same as one event-log entry (a
// warning): what the loop wrote once is counted there too. Written after
// the program's lock is let go.
void WriteRepeatCount(Program& program, const RepeatCount& count) {
    if (count.times == 0) return;
    const wchar_t* name = program.Name.GetString();
    // The entry gets four inserts in either case; without a reason the last one is empty, and with
    // one it brings its own "; ".
    TString<wchar_t> why = count.why ? TString<wchar_t>(L"; ") + count.why : TString<wchar_t>();
    Debug::Print(L"%ls: %ls (%u times in a row)%ls%ls", name, count.outcome.GetString(), count.times,
                 count.why ? L"; " : L"", count.why ? count.why : L"");
    ReportProgramEvent(EVENTLOG_WARNING_TYPE, RunnerMessages::ProgramRepeated,
                       {program.Name, count.outcome, FormatUnsigned(count.times), why});
}

// The least time in milliseconds between a program's last start attempt and its next start by a
// restart; RestartWaitMs applies it.
std::atomic<uint32_t> g_restartFloorMs{1000};

}  // namespace

// A state to itself is not in the table and gives false; SetProgramState returns before asking
// about that case.
bool IsExpectedProgramArc(ProgramState from, ProgramState to) {
    for (const Arcs& arcs : kArcs)
        if (arcs.from == from)
            for (S s : arcs.to)
                if (s == to) return true;
    return false;
}

// --- the setter and the log of a crash loop ---------------------------------------

void RunnerRunTime::SetProgramState(Program& program, std::optional<ProgramState> to,
                                    const std::function<void(ProgramRunState&)>& update) {
    // The lock is held to the end, so update runs under it and must not call a function that takes
    // it again, such as ProgramStartsQuiet: that would deadlock. Update still sees the old state,
    // because the new one is stored after it.
    PlainLock lock(program.m_runLock);
    S from = program.m_run.state;
    // Kept from before update, so that a change of the flag is noticed whichever step made it.
    bool loop = program.m_run.crashLoop;
    if (update) update(program.m_run);
    // A crash loop begins and ends once each: always logged.
    if (program.m_run.crashLoop != loop) {
        if (program.m_run.crashLoop)
            Debug::Print(L"%ls: in a crash loop (%u quick ends in a row)", program.Name.GetString(),
                         program.m_run.quickEnds);
        else
            Debug::Print(L"%ls: out of its crash loop (it has run %llu s)", program.Name.GetString(),
                         static_cast<unsigned long long>(kCrashLoopOverMs / 1000));
    }
    // Update has already run here, so a call without a target state, or with the present one,
    // still changes the figures; it just logs no transition.
    if (!to || from == *to) return;
    program.m_run.state = *to;
    // Tested after the state is stored: a quiet program changes state as usual, and only its
    // transition line is left out.
    if (program.m_quietStarts || program.m_run.crashLoop) return;
    bool expected = IsExpectedProgramArc(from, *to);
    Debug::Print(L"%ls: %ls -> %ls%ls", program.Name.GetString(), NameOf(from), NameOf(*to),
                 expected ? L"" : L" (unexpected)");
}

// Returns true when the outcome opens a new row, which the callers take as the sign to write their
// own event entry. For twelve equal ends followed by another one, the log gets the first end, the
// count at 10, the total of 12, and then the new outcome.
bool RunnerRunTime::NoteProgramOutcome(Program& program, const TString<wchar_t>& outcome, bool settled) {
    RepeatCount count;
    bool first = true;
    {
        PlainLock lock(program.m_runLock);
        // A settled run breaks the row even when the words are the same, so an end after a long
        // run is reported afresh.
        if (!settled && program.m_outcomeRepeats > 0 && program.m_lastOutcome == outcome) {
            // The same again: counted; the starts are quiet from now on.
            uint32_t times = ++program.m_outcomeRepeats;
            program.m_quietStarts = true;
            if (IsMilestone(times)) count = {outcome, times, nullptr};
            first = false;
        } else {
            // Closes the old row before its text is overwritten. A count of 1 was already logged
            // as the first outcome and a milestone when it was reached, so a total of 12 is
            // written here but one of 10 is not.
            if (program.m_outcomeRepeats > 1 && !IsMilestone(program.m_outcomeRepeats))
                count = {program.m_lastOutcome, program.m_outcomeRepeats, nullptr};
            program.m_lastOutcome = outcome;
            program.m_outcomeRepeats = 1;
            program.m_quietStarts = false;
        }
    }
    // Comes before the line of the new outcome, so the log shows the old row's total first.
    WriteRepeatCount(program, count);
    if (first) Debug::Print(L"%ls: %ls", program.Name.GetString(), outcome.GetString());
    return first;
}

// Unlike a change of outcome, this writes a milestone count once more, because the reason is new.
// With the count back at 0, the next outcome opens a new row and is logged even if it has the same
// words.
void RunnerRunTime::EndProgramRepeats(Program& program, const wchar_t* why) {
    RepeatCount count;
    {
        PlainLock lock(program.m_runLock);
        if (program.m_outcomeRepeats > 1) count = {program.m_lastOutcome, program.m_outcomeRepeats, why};
        program.m_lastOutcome = TString<wchar_t>();
        program.m_outcomeRepeats = 0;
        program.m_quietStarts = false;
    }
    WriteRepeatCount(program, count);
}

// The crash loop is tested as well because ends that alternate between two outcomes clear
// m_quietStarts each time, while the loop goes on.
bool RunnerRunTime::ProgramStartsQuiet(Program& program) {
    PlainLock lock(program.m_runLock);
    return program.m_quietStarts || program.m_run.crashLoop;
}

// --- the steps -------------------------------------------------------------------------

void NoteStarting(Program& program) {
    // The start is counted even if the state is Starting already, since the update runs before the
    // states are compared.
    RunnerRunTime::SetProgramState(program, S::Starting, [](ProgramRunState& run) { ++run.starts; });
}

void NoteStarted(Program& program, Process& process) {
    DWORD pid = 0;
    uint64_t created = 0;
    {
        MutexLock lock(RunnerState::LockOf(process));
        // Without a process object the pid stays 0 and the start time falls back to the present
        // time.
        if (Ref<CProcess> object = RunnerState::ProcessObjectOf(process)) {
            pid = object->GetProcessId();
            FILETIME creation, exit, kernel, user;
            if (object->GetTimes(&creation, &exit, &kernel, &user))
                created = (static_cast<uint64_t>(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
        }
    }
    uint64_t startedAt = created ? created : NowFileTime();
    // Durations are measured with the tick count, which a change of the system clock does not
    // affect; startedAt is the wall-clock time for the report.
    uint64_t now = GetTickCount64();
    RunnerRunTime::SetProgramState(program, S::Running, [&](ProgramRunState& run) {
        run.pid = pid;
        run.startedAt = startedAt;
        run.startedTick = now;
        // Set by a failed start too, so the restart floor counts from the last attempt, whatever
        // came of it.
        run.attemptTick = now;
        run.restartDueTick = 0;
        run.startError = 0;
        run.startErrorText = TString<wchar_t>();
    });
}

void NoteStartFailed(Program& program, Process& process) {
    DWORD code = 0;
    TString<wchar_t> text;
    {
        MutexLock lock(RunnerState::LockOf(process));
        code = RunnerState::StartErrorOf(process);
        text = RunnerState::StartErrorTextOf(process);
    }
    // A failed start must not be stored with 0, the value NoteStarted sets when there is no error.
    // If the text is missing too, it becomes "error 1067".
    if (code == 0) code = ERROR_PROCESS_ABORTED;
    if (text.IsEmpty()) text = TString<wchar_t>::Formatted(L"error %u", static_cast<unsigned>(code));
    uint64_t now = GetTickCount64();
    RunnerRunTime::SetProgramState(program, S::FailedToStart, [&](ProgramRunState& run) {
        run.pid = 0;
        run.startedAt = 0;
        run.startedTick = 0;
        run.attemptTick = now;
        run.startError = code;
        run.startErrorText = text;
    });
    // Passing false lets equal failures build one row, so the event log gets an entry for the
    // first. A failed start leaves quickEnds alone and does not count towards a crash loop.
    if (RunnerRunTime::NoteProgramOutcome(program, TString<wchar_t>(L"Failed to start: ") + text, false))
        ReportProgramEvent(EVENTLOG_ERROR_TYPE, RunnerMessages::ProgramStartFailed,
                           {program.Name, text});
}

void NoteEnded(Program& program, Process& process, bool requested) {
    // The first report of an end sets Stopped, so a second one for the same run returns here and
    // is not counted as another quick end.
    ProgramRunState before = program.GetRunState();
    if (before.state != S::Running && before.state != S::Paused) return;
    DWORD code = 0;
    int signal = 0;
    {
        MutexLock lock(RunnerState::LockOf(process));
        Ref<CProcess> object = RunnerState::ProcessObjectOf(process);
        if (object && object->GetProcessHandle()) {
            if (!object->GetExitCode(&code) || code == STILL_ACTIVE) code = 0;
            signal = platform::ProcessEndSignal(object->GetProcessHandle());
        }
    }
    uint64_t now = GetTickCount64();
    // A startedTick of 0 means no start time is known, and such a run does not count as settled.
    bool settled = before.startedTick && now - before.startedTick >= kSettledRunMs;
    RunnerRunTime::SetProgramState(program, S::Stopped, [&](ProgramRunState& run) {
        run.pid = 0;
        run.startedAt = 0;
        run.exited = true;
        run.exitCode = code;
        run.exitSignal = static_cast<uint32_t>(signal);
        run.exitRequested = requested;
        // An end that was asked for is recorded but neither adds to the quick ends nor clears
        // them.
        if (requested) return;
        // One more quick end in a row, or a run that lasted: the row is over
        // (a crash loop is not: it ends only with a run that lasts).
        run.quickEnds = settled ? 0 : run.quickEnds + 1;
        // Since the flag is set inside the update, this end is logged as the begin of the crash
        // loop and its "Running -> Stopped" line is already left out.
        if (run.quickEnds >= kCrashLoopEnds) run.crashLoop = true;
    });
    if (requested) return;
    // The end in words, the same at each end of a loop: not the loop's
    // words, whose count grows.
    ProgramRunState after = program.GetRunState();
    after.crashLoop = false;
    TString<wchar_t> outcome = ProgramStateText(after, now);
    if (RunnerRunTime::NoteProgramOutcome(program, outcome, settled)) {
        TString<wchar_t> how = signal ? TString<wchar_t>::Formatted(L"killed by signal %d", signal)
                                      : TString<wchar_t>::Formatted(L"exit status %u", code);
        ReportProgramEvent(EVENTLOG_WARNING_TYPE, RunnerMessages::ProgramEnded,
                           {program.Name, how});
    }
}

void NoteStopped(Program& program) {
    // A disabled program stays shown as such (a crash event's restart stops
    // and starts it at every step, and its service's end stops it).
    if (program.GetRunState().state == S::Disabled) return;
    // attemptTick is left as it is, so a restart that stops the program first still keeps the
    // floor since the last attempt.
    RunnerRunTime::SetProgramState(program, S::Stopped, [](ProgramRunState& run) {
        run.pid = 0;
        run.startedAt = 0;
        run.restartDueTick = 0;
    });
}

void NoteRestarting(Program& program, uint32_t delayMs) {
    uint64_t due = GetTickCount64() + delayMs;
    RunnerRunTime::SetProgramState(program, S::Restarting, [&](ProgramRunState& run) { run.restartDueTick = due; });
    // In a repeated failure the event log would get one entry per restart; the state and the due
    // time are set above all the same.
    if (RunnerRunTime::ProgramStartsQuiet(program)) return;
    ProgramRunState run = program.GetRunState();
    // The coming start has not gone through NoteStarting yet, so its number is one above the
    // present count.
    ReportProgramEvent(EVENTLOG_INFORMATION_TYPE, RunnerMessages::ProgramRestarting,
                       {program.Name, FormatUnsigned(delayMs), FormatUnsigned(run.Restarts() + 1)});
}

void NoteDisabled(Program& program) { RunnerRunTime::SetProgramState(program, S::Disabled); }

void NoteOutsideSchedule(Program& program) {
    RunnerRunTime::SetProgramState(program, S::OutsideSchedule, [](ProgramRunState& run) { run.pid = 0; });
}

// Differs from NoteOutsideSchedule in startPending, which is set under the same hold of the lock
// as the state.
void NoteStoppedBySchedule(Program& program) {
    RunnerRunTime::SetProgramState(program, S::OutsideSchedule, [](ProgramRunState& run) {
        run.pid = 0;
        run.startPending = true;
    });
}

void SetStartPending(Program& program, bool pending) {
    RunnerRunTime::SetProgramState(program, std::nullopt, [pending](ProgramRunState& run) {
        run.startPending = pending;
    });
}

void NotePaused(Program& program) { RunnerRunTime::SetProgramState(program, S::Paused); }

// Not NoteStarted, which would reset the start times: the run goes on with its old startedTick, so
// the time spent paused counts as uptime.
void NoteResumed(Program& program) { RunnerRunTime::SetProgramState(program, S::Running); }

void NoteRunSettled(Program& program) {
    ProgramRunState run = program.GetRunState();
    if (run.state != S::Running) return;
    uint64_t ran = GetTickCount64() - run.startedTick;
    // In a crash loop the starts stay quiet after the row has ended, so this may be called again;
    // the count is then 0 and nothing more is written.
    if (ran >= kSettledRunMs && RunnerRunTime::ProgramStartsQuiet(program))
        RunnerRunTime::EndProgramRepeats(program, L"it runs again");
    if (run.crashLoop && ran >= kCrashLoopOverMs)
        RunnerRunTime::SetProgramState(program, std::nullopt, [](ProgramRunState& r) {
            // Both are cleared together: with quickEnds left at the limit, the next single quick
            // end would start a crash loop again.
            r.crashLoop = false;
            r.quickEnds = 0;
        });
}

bool IsInRepeats(Program& program) { return RunnerRunTime::ProgramStartsQuiet(program); }

// The longer of the asked delay and what is left of the floor. With a floor of 1000, an attempt at
// tick 5000 and now 5300, 700 ms are left: a delay of 200 becomes 700, one of 3000 stays. Without
// an earlier attempt the delay alone counts.
uint32_t RestartWaitMs(Program& program, uint32_t delayMs) {
    uint64_t attempt = program.GetRunState().attemptTick;
    uint64_t due = attempt ? attempt + GetRestartFloor() : 0;
    uint64_t now = GetTickCount64();
    // The comparison comes first because the unsigned difference would wrap round once the floor
    // has passed.
    uint64_t floorLeft = due > now ? due - now : 0;
    return std::max<uint32_t>(delayMs, static_cast<uint32_t>(floorLeft));
}

uint32_t GetRestartFloor() { return g_restartFloorMs.load(); }
void SetRestartFloor(uint32_t milliseconds) { g_restartFloorMs.store(milliseconds); }

// --- the report --------------------------------------------------------------------------

Ref<Daemon::ProcessStatuses> WithProgramStates(Programs* programs, Ref<Daemon::ProcessStatuses> list) {
    if (!programs) return list;
    Ref<Daemon::ProcessStatuses> out = new Daemon::ProcessStatuses();
    uint64_t now = GetTickCount64();
    for (uint32_t i = 0; i < programs->GetCount(); ++i) {
        Ref<Program> program = programs->ItemAt(i);
        Ref<Kestrevane::ProcessStatus> figures = list && i < list->GetCount() ? (*list)[i] : nullptr;
        if (!program) {
            // An empty slot still gets a record, so that later records keep their program's index.
            out->Add(figures ? figures : Ref<Kestrevane::ProcessStatus>(new Kestrevane::ProcessStatus()));
            continue;
        }
        // One copy serves the whole record, so its fields describe the same moment even if the
        // program changes state meanwhile.
        ProgramRunState run = program->GetRunState();
        bool runs = run.state == S::Running || run.state == S::Paused;
        // The figures of the process that runs now; none for one that does not.
        Ref<Kestrevane::ProcessStatus> record =
            runs && figures && figures->ProcessId == run.pid ? new Kestrevane::ProcessStatus(*figures)
                                                             : new Kestrevane::ProcessStatus();
        // Needed for a new, blank record, used when the figures are missing or belong to another
        // pid.
        if (runs) record->ProcessId = run.pid;
        record->ProgramState = static_cast<uint32_t>(run.state);
        record->StateText = ProgramStateText(run, now);
        record->StartedAt = runs ? run.startedAt : 0;
        uint64_t uptime = runs && now > run.startedTick ? (now - run.startedTick) / 1000 : 0;
        // The seconds are held at the 32-bit maximum instead of wrapping to a small number.
        record->Uptime = static_cast<uint32_t>(uptime > 0xFFFFFFFFull ? 0xFFFFFFFFull : uptime);
        record->Restarts = run.Restarts();
        record->StartError = run.startError;
        record->StartErrorText = run.startErrorText;
        record->Exited = run.exited;
        record->ExitCode = run.exitCode;
        record->ExitSignal = run.exitSignal;
        record->ExitRequested = run.exitRequested;
        // A restart that is already due shows 0, not a wrapped difference.
        uint64_t left = run.state == S::Restarting && run.restartDueTick > now ? run.restartDueTick - now : 0;
        record->RestartIn = static_cast<uint32_t>(left);
        record->CrashLoop = run.crashLoop;
        out->Add(record);
    }
    return out;
}

}  // namespace Sprocklet
