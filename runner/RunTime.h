// RunnerRunTime: the runner's run-time of the model's objects
// (model/RunTime.h): schedules tested against the clock, output files opened,
// written and rotated, the pipes of a program copied into them, events checked
// and their actions carried out, programs and their processes started,
// paused and stopped by the supervising thread, e-mail sent.
//
// Install() puts it in place; the runner program does so first thing in its
// entry (runner/Entry.cpp), and every other program that runs the model's
// objects with the runner does the same before it reads a definition (the
// runner's tests: tests/runner/RunTimeInstall.cpp; the benchmarks).
//
// The bodies live with their subjects: Schedules.cpp, OutputFile.cpp,
// Rotation.cpp, Redirection.cpp, Events.cpp, Popups.cpp, Actions.cpp,
// ProgramActions.cpp, Supervision.cpp, ProcessControl.cpp,
// ChildEnvironment.cpp, EmailAccount.cpp.
#pragma once

#include <functional>
#include <optional>

#include "model/RunTime.h"

namespace Sprocklet {

class RunnerRunTime : public RunTime {
public:
    // Installs the runner's run-time (one for the program; installing it
    // again changes nothing).
    static void Install();

    // --- schedules (model/Schedules.h) ----------------------------------------
    bool ScheduleIsDue(AbstractSchedule& schedule) override;
    bool ScheduleUpdate(AbstractSchedule& schedule) override;
    bool DailyIsDue(Schedule::Daily& schedule) override;
    bool WeeklyIsDue(Schedule::Weekly& schedule) override;
    bool MonthlyIsDue(Schedule::Monthly& schedule) override;
    bool SchedulesMayStart(Schedules& schedules) override;
    bool SchedulesMustStop(Schedules& schedules) override;

    // --- output files, rotation and redirection (model/Redirection.h) ---------
    bool FileOpen(Output::File& file) override;
    void FileClose(Output::File& file) override;
    void FileWrite(Output::File& file, const void* data, uint32_t count) override;
    bool RotationIsDue(Output::Rotations::AbstractRotation& rule, Ref<Output::File> file) override;
    void RotationProcessFile(Output::Rotations::AbstractRotation& rule, Ref<Output::File> file) override;
    bool SizeIsDue(Output::Rotations::Size& rule, Ref<Output::File> file) override;
    bool DateIsDue(Output::Rotations::Date& rule, Ref<Output::File> file) override;
    void OutputsOpen(BaseOutput& outputs) override;
    void OutputsClose(BaseOutput& outputs) override;
    void OutputsWrite(BaseOutput& outputs, const void* data, uint32_t count) override;
    void OutputsPump(BaseOutput& outputs, Ref<Pipe> pipe) override;
    DWORD RedirectionThread(Redirection& redirection) override;
    bool RedirectionBegin(Redirection& redirection, STARTUPINFOW& startup) override;
    void RedirectionReleaseChildEnds(Redirection& redirection) override;
    void RedirectionEnd(Redirection& redirection) override;

    // --- events, pop-up rules and actions (model/Events.h, Environment.h,
    // Actions.h) ----------------------------------------------------------------
    void EventFire(AbstractEvent& event, Ref<Program> program) override;
    int32_t CrashCheck(Event::Crash& event, Ref<Program> program) override;
    int32_t HighCpuCheck(Event::HighCPU& event, Ref<Program> program) override;
    int32_t HighMemoryCheck(Event::HighMemory& event, Ref<Program> program) override;
    bool PopupAnswer(Popup& rule, HWND window) override;
    void PopupsAnswer(Popups& rules, Ref<Program> program) override;
    void RestartRun(Action::Restart& action, Ref<Program> program) override;
    void ShutdownServiceRun(Action::ShutdownService& action, Ref<Program> program) override;
    void SendEmailRun(Action::SendEmail& action, Ref<Program> program) override;
    void RunProgramsRun(Action::RunPrograms& action, Ref<Program> program) override;
    void AdjustProcessRun(Action::AdjustProcess& action, Ref<Program> program) override;
    void AdjustProcessUndo(Action::AdjustProcess& action, Ref<Program> program) override;

    // --- programs, processes, environment, e-mail (model/Programs.h,
    // ProcessSettings.h, Environment.h, Settings.h) ----------------------------
    bool ProgramsStart(Programs& programs) override;
    bool ProgramsPauseAll(Programs& programs) override;
    bool ProgramsStopAll(Programs& programs) override;
    DWORD ProgramsThread(Programs& programs) override;
    void ProgramStart(Program& program) override;
    bool ProgramStop(Program& program) override;
    bool ProgramPause(Program& program) override;
    void ProgramTick(Program& program) override;
    void ProgramCheckEvents(Program& program) override;
    Ref<ObjArray<Ref<AbstractEventAction>>> ProgramActionsFor(Program& program, const char* eventClass) override;
    void ProcessStart(Process& process, Ref<EnvironmentVariables> variables) override;
    void ProcessSuspend(Process& process) override;
    void ProcessStop(Process& process) override;
    bool ProcessIsRunning(Process& process) override;
    void ProcessWait(Process& process, int32_t timeoutMs) override;
    void ProcessUpdateCounters(Process& process) override;
    void ProcessResetCounters(Process& process) override;
    void EnvironmentAdd(EnvironmentVariables& list, TString<wchar_t> name, TString<wchar_t> value) override;
    TString<wchar_t> EnvironmentExpand(EnvironmentVariables& list, TString<wchar_t> text) override;
    Ref<Buffer<wchar_t>> EnvironmentBlock(EnvironmentVariables& list) override;
    void EmailSend(EmailAccount& account, MailHeaders headers) override;

    // --- program states (model/ProgramState.h, runner/ProgramStates.cpp) -------
    // The one place a program's state, and what comes with it, changes:
    // under the program's state lock, update (when given) fills in what
    // comes with the change, then the state becomes to. Each change is
    // logged as "program: old -> new" (with " (unexpected)" for a change the
    // table of arcs does not hold, which is made all the same); none while
    // the program's starts are quiet (see ProgramStartsQuiet). The begin and
    // the end of a crash loop (ProgramRunState::crashLoop) are always logged.
    // A change to the state the program is in, or none (no to), only applies
    // update. Any thread.
    static void SetProgramState(Program& program, std::optional<ProgramState> to,
                                const std::function<void(ProgramRunState&)>& update = {});
    // A run that ended unasked or a start that failed, in words: logged the
    // first time; the same again (within a crash loop: settled is false
    // when the run before it lasted only moments) is counted and logged
    // only at 10, 100, 1000 ... times in a row, and from the second time on
    // the program's starts are quiet. Another outcome, or a settled one,
    // first logs how often the last one came. Each count is an event-log
    // entry too. True when the outcome was logged (the caller then writes
    // its event-log entry).
    static bool NoteProgramOutcome(Program& program, const TString<wchar_t>& outcome, bool settled);
    // Ends a crash loop's quiet (the program ran long enough, or it is
    // stopped): logs how often its last outcome came, with why it ended.
    static void EndProgramRepeats(Program& program, const wchar_t* why);
    // Whether the program's starts leave out their routine lines and
    // event-log entries: from the second same outcome in a row on, and while
    // the program is in a crash loop.
    static bool ProgramStartsQuiet(Program& program);

private:
    // An output file: opens its m_openPath (keepContents appends to what is
    // there instead of starting an empty file), and closes it.
    static bool OpenFile(Output::File& file, bool keepContents) REQUIRES(file.m_lock);
    static void CloseFile(Output::File& file) REQUIRES(file.m_lock);
};

}  // namespace Sprocklet
