// RunTime: what the model's objects do when they are run. Every operation
// that starts, stops, opens, writes, tests a schedule or carries out an
// action (the members the model's headers call runner hooks; the base
// classes' own do-nothing bodies excepted) forwards to the installed
// run-time, which gets the object itself. The model defines every member it
// declares (model/RunTime.cpp); nothing outside model/ defines one.
//
// This class is the interface alone: every operation is pure, so a run-time
// that leaves one out does not compile. Two derive from it: the neutral one
// (RunTime::Neutral), which RunTime::Current gives in every program that
// installs no other (the desktop application, the central server, the
// definition tools), and the runner's (RunnerRunTime, runner/RunTime.h),
// which the runner installs at its start, before it reads a definition.
//
// Each model object keeps its run-time state (the schedule's due period, the
// open file, the event's turn of actions, the process object) in members
// that only the run-times and the runner's accessors reach
// (KV_RUNTIME_STATE, model/Conventions.h; runner/RunnerState.h).
//
// Thread safety: Install is called once at a program's start, before the
// threads that run the model's objects; Current may be called from any
// thread. The operations run on the caller's thread; the classes' own
// comments say which threads call them.
#pragma once

#include "model/Definition.h"

namespace Sprocklet {

class RunTime {
public:
    virtual ~RunTime() = default;

    // The installed run-time; the neutral one when none is.
    static RunTime& Current();
    // The neutral run-time (NeutralRunTime, model/RunTime.cpp): what the
    // model's objects do where no runner runs them. Nothing is due, nothing
    // is opened, written or started, the conditions are not applicable,
    // actions do nothing, no e-mail is sent; an event still moves on to its
    // next action, a schedule's period still ends, an undone adjustment
    // forgets what it replaced (the model's own bookkeeping).
    static RunTime& Neutral();
    // Installs runTime for every later call (nullptr: the neutral one
    // again). The run-time is not owned and must outlive its use.
    static void Install(RunTime* runTime);

    // --- schedules (model/Schedules.h) ----------------------------------------
    virtual bool ScheduleIsDue(AbstractSchedule& schedule) = 0;
    virtual bool ScheduleUpdate(AbstractSchedule& schedule) = 0;
    virtual bool DailyIsDue(Schedule::Daily& schedule) = 0;
    virtual bool WeeklyIsDue(Schedule::Weekly& schedule) = 0;
    virtual bool MonthlyIsDue(Schedule::Monthly& schedule) = 0;
    virtual bool SchedulesMayStart(Schedules& schedules) = 0;
    virtual bool SchedulesMustStop(Schedules& schedules) = 0;

    // --- output files, rotation and redirection (model/Redirection.h) ---------
    virtual bool FileOpen(Output::File& file) = 0;
    virtual void FileClose(Output::File& file) = 0;
    virtual void FileWrite(Output::File& file, const void* data, uint32_t count) = 0;
    virtual bool RotationIsDue(Output::Rotations::AbstractRotation& rule, Ref<Output::File> file) = 0;
    virtual void RotationProcessFile(Output::Rotations::AbstractRotation& rule, Ref<Output::File> file) = 0;
    virtual bool SizeIsDue(Output::Rotations::Size& rule, Ref<Output::File> file) = 0;
    virtual bool DateIsDue(Output::Rotations::Date& rule, Ref<Output::File> file) = 0;
    virtual void OutputsOpen(BaseOutput& outputs) = 0;
    virtual void OutputsClose(BaseOutput& outputs) = 0;
    virtual void OutputsWrite(BaseOutput& outputs, const void* data, uint32_t count) = 0;
    virtual void OutputsPump(BaseOutput& outputs, Ref<Pipe> pipe) = 0;
    virtual DWORD RedirectionThread(Redirection& redirection) = 0;
    virtual bool RedirectionBegin(Redirection& redirection, STARTUPINFOW& startup) = 0;
    virtual void RedirectionReleaseChildEnds(Redirection& redirection) = 0;
    virtual void RedirectionEnd(Redirection& redirection) = 0;

    // --- events, pop-up rules and actions (model/Events.h, Environment.h,
    // Actions.h) ----------------------------------------------------------------
    virtual void EventFire(AbstractEvent& event, Ref<Program> program) = 0;
    virtual int32_t CrashCheck(Event::Crash& event, Ref<Program> program) = 0;
    virtual int32_t HighCpuCheck(Event::HighCPU& event, Ref<Program> program) = 0;
    virtual int32_t HighMemoryCheck(Event::HighMemory& event, Ref<Program> program) = 0;
    virtual bool PopupAnswer(Popup& rule, HWND window) = 0;
    virtual void PopupsAnswer(Popups& rules, Ref<Program> program) = 0;
    virtual void RestartRun(Action::Restart& action, Ref<Program> program) = 0;
    virtual void ShutdownServiceRun(Action::ShutdownService& action, Ref<Program> program) = 0;
    virtual void SendEmailRun(Action::SendEmail& action, Ref<Program> program) = 0;
    virtual void RunProgramsRun(Action::RunPrograms& action, Ref<Program> program) = 0;
    virtual void AdjustProcessRun(Action::AdjustProcess& action, Ref<Program> program) = 0;
    virtual void AdjustProcessUndo(Action::AdjustProcess& action, Ref<Program> program) = 0;

    // --- programs, processes, environment, e-mail (model/Programs.h,
    // ProcessSettings.h, Environment.h, Settings.h) ----------------------------
    virtual bool ProgramsStart(Programs& programs) = 0;
    virtual bool ProgramsPauseAll(Programs& programs) = 0;
    virtual bool ProgramsStopAll(Programs& programs) = 0;
    virtual DWORD ProgramsThread(Programs& programs) = 0;
    virtual void ProgramStart(Program& program) = 0;
    virtual bool ProgramStop(Program& program) = 0;
    virtual bool ProgramPause(Program& program) = 0;
    virtual void ProgramTick(Program& program) = 0;
    virtual void ProgramCheckEvents(Program& program) = 0;
    virtual Ref<ObjArray<Ref<AbstractEventAction>>> ProgramActionsFor(Program& program, const char* eventClass) = 0;
    virtual void ProcessStart(Process& process, Ref<EnvironmentVariables> variables) = 0;
    virtual void ProcessSuspend(Process& process) = 0;
    virtual void ProcessStop(Process& process) = 0;
    virtual bool ProcessIsRunning(Process& process) = 0;
    virtual void ProcessWait(Process& process, int32_t timeoutMs) = 0;
    virtual void ProcessUpdateCounters(Process& process) = 0;
    virtual void ProcessResetCounters(Process& process) = 0;
    virtual void EnvironmentAdd(EnvironmentVariables& list, TString<wchar_t> name, TString<wchar_t> value) = 0;
    virtual TString<wchar_t> EnvironmentExpand(EnvironmentVariables& list, TString<wchar_t> text) = 0;
    virtual Ref<Buffer<wchar_t>> EnvironmentBlock(EnvironmentVariables& list) = 0;
    virtual void EmailSend(EmailAccount& account, MailHeaders headers) = 0;
};

}  // namespace Sprocklet
