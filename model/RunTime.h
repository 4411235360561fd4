// RunTime: what the model's objects do when they are run. Every operation
// that starts, stops, opens, writes, tests a schedule or carries out an
// action (the members the model's headers call runner hooks; the base
// classes' own do-nothing bodies excepted) forwards to the installed
// run-time, which gets the object itself. The model defines every member it
// declares (model/RunTime.cpp); nothing outside model/ defines one.
//
// This class is the neutral run-time, installed in every program until
// another is: nothing is due, nothing is opened, written or started, the
// conditions are not applicable, actions do nothing, no e-mail is sent. The
// runner derives from it (RunnerRunTime, runner/RunTime.h), overrides every
// operation with its real body and installs its run-time at its start,
// before it reads a definition. Programs that only read, write and exchange
// definitions install nothing.
//
// Each model object keeps its run-time state (the schedule's due period, the
// open file, the event's turn of actions, the process object) in members
// that only the run-times reach (KV_RUNTIME_STATE, model/Conventions.h).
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
    // Installs runTime for every later call (nullptr: the neutral one
    // again). The run-time is not owned and must outlive its use.
    static void Install(RunTime* runTime);

    // --- schedules (model/Schedules.h) ----------------------------------------
    virtual bool ScheduleIsDue(AbstractSchedule& schedule);
    virtual bool ScheduleUpdate(AbstractSchedule& schedule);
    virtual bool DailyIsDue(Schedule::Daily& schedule);
    virtual bool WeeklyIsDue(Schedule::Weekly& schedule);
    virtual bool MonthlyIsDue(Schedule::Monthly& schedule);
    virtual bool SchedulesMayStart(Schedules& schedules);
    virtual bool SchedulesMustStop(Schedules& schedules);

    // --- output files, rotation and redirection (model/Redirection.h) ---------
    virtual bool FileOpen(Output::File& file);
    virtual void FileClose(Output::File& file);
    virtual void FileWrite(Output::File& file, const void* data, uint32_t count);
    virtual bool RotationIsDue(Output::Rotations::AbstractRotation& rule, Ref<Output::File> file);
    virtual void RotationProcessFile(Output::Rotations::AbstractRotation& rule, Ref<Output::File> file);
    virtual bool SizeIsDue(Output::Rotations::Size& rule, Ref<Output::File> file);
    virtual bool DateIsDue(Output::Rotations::Date& rule, Ref<Output::File> file);
    virtual void OutputsOpen(BaseOutput& outputs);
    virtual void OutputsClose(BaseOutput& outputs);
    virtual void OutputsWrite(BaseOutput& outputs, const void* data, uint32_t count);
    virtual void OutputsPump(BaseOutput& outputs, Ref<Pipe> pipe);
    virtual DWORD RedirectionThread(Redirection& redirection);
    virtual bool RedirectionBegin(Redirection& redirection, STARTUPINFOW& startup);
    virtual void RedirectionReleaseChildEnds(Redirection& redirection);
    virtual void RedirectionEnd(Redirection& redirection);

    // --- events, pop-up rules and actions (model/Events.h, Environment.h,
    // Actions.h) ----------------------------------------------------------------
    virtual void EventFire(AbstractEvent& event, Ref<Program> program);
    virtual int32_t CrashCheck(Event::Crash& event, Ref<Program> program);
    virtual int32_t HighCpuCheck(Event::HighCPU& event, Ref<Program> program);
    virtual int32_t HighMemoryCheck(Event::HighMemory& event, Ref<Program> program);
    virtual bool PopupAnswer(Popup& rule, HWND window);
    virtual void PopupsAnswer(Popups& rules, Ref<Program> program);
    virtual void RestartRun(Action::Restart& action, Ref<Program> program);
    virtual void ShutdownServiceRun(Action::ShutdownService& action, Ref<Program> program);
    virtual void SendEmailRun(Action::SendEmail& action, Ref<Program> program);
    virtual void RunProgramsRun(Action::RunPrograms& action, Ref<Program> program);
    virtual void AdjustProcessRun(Action::AdjustProcess& action, Ref<Program> program);
    virtual void AdjustProcessUndo(Action::AdjustProcess& action, Ref<Program> program);

    // --- programs, processes, environment, e-mail (model/Programs.h,
    // ProcessSettings.h, Environment.h, Settings.h) ----------------------------
    virtual bool ProgramsStart(Programs& programs);
    virtual bool ProgramsPauseAll(Programs& programs);
    virtual bool ProgramsStopAll(Programs& programs);
    virtual DWORD ProgramsThread(Programs& programs);
    virtual void ProgramStart(Program& program);
    virtual bool ProgramStop(Program& program);
    virtual bool ProgramPause(Program& program);
    virtual void ProgramTick(Program& program);
    virtual void ProgramCheckEvents(Program& program);
    virtual Ref<ObjArray<Ref<AbstractEventAction>>> ProgramActionsFor(Program& program, const char* eventClass);
    virtual void ProcessStart(Process& process, Ref<EnvironmentVariables> variables);
    virtual void ProcessSuspend(Process& process);
    virtual void ProcessStop(Process& process);
    virtual bool ProcessIsRunning(Process& process);
    virtual void ProcessWait(Process& process, int32_t timeoutMs);
    virtual void ProcessUpdateCounters(Process& process);
    virtual void ProcessResetCounters(Process& process);
    virtual void EnvironmentAdd(EnvironmentVariables& list, TString<wchar_t> name, TString<wchar_t> value);
    virtual TString<wchar_t> EnvironmentExpand(EnvironmentVariables& list, TString<wchar_t> text);
    virtual Ref<Buffer<wchar_t>> EnvironmentBlock(EnvironmentVariables& list);
    virtual void EmailSend(EmailAccount& account, MailHeaders headers);
};

}  // namespace Sprocklet
