// The run-time operations of the model classes: the bodies every program
// shares (the base classes' bodies that do nothing, and the operations made
// of other operations: IsAnyDue, FindDue, an event's Reset), the members that
// forward to the installed run-time, and the neutral run-time (NeutralRunTime,
// model/RunTime.h).
#include "model/RunTime.h"

#include <atomic>

namespace Sprocklet {


// --- schedules --------------------------------------------------------------

bool Schedules::IsAnyDue() {
    if (GetCount() == 0) return true;
    for (uint32_t i = 0; i < GetCount(); ++i) {
        Ref<AbstractSchedule>& schedule = ItemAt(i);
        if (schedule && schedule->Enabled && schedule->IsDue()) return true;
    }
    return false;
}

bool Schedules::AreAllOver() {
    for (uint32_t i = 0; i < GetCount(); ++i) {
        Ref<AbstractSchedule>& schedule = ItemAt(i);
        if (schedule && schedule->GetStartedAt() != CDateTime::MinValue()) return false;
    }
    return true;
}

// --- redirection ------------------------------------------------------------

bool AbstractRedirection::Open() { return false; }
void AbstractRedirection::Close() {}
void AbstractOutput::Write(const void*, uint32_t) {}

Ref<Output::Rotations::AbstractRotation> Output::Rotations::Rotation::FindDue(Ref<File> file) {
    for (uint32_t i = 0; i < GetCount(); ++i) {
        Ref<AbstractRotation>& rule = ItemAt(i);
        if (rule && rule->IsDue(file)) return rule;
    }
    return Ref<AbstractRotation>();
}

bool BaseInput::Open() { return false; }
void BaseInput::Close() {}

// --- events and actions -----------------------------------------------------

int32_t AbstractEvent::Check(Ref<Program>) { return 2; }

void AbstractEvent::Reset(Ref<Program> program) {
    for (uint32_t i = 0; i < GetCount(); ++i) {
        Ref<AbstractEventAction> action = ItemAt(i);
        if (action) action->Undo(program);
    }
    m_nextAction = 0;
    m_lastAction = -1;
}

void Event::HighCPU::Reset(Ref<Program> program) {
    m_samples.RemoveAll();
    AbstractEvent::Reset(program);
}

void Event::HighMemory::Reset(Ref<Program> program) {
    if (m_memoryCounter) m_memoryCounter->Clear();
    AbstractEvent::Reset(program);
}

void AbstractEventAction::Run(Ref<Program>) {}
void AbstractEventAction::Undo(Ref<Program>) {}

// --- accounts ---------------------------------------------------------------

void NotifyAccount::Send(MailHeaders) {}


// --- the installed run-time -------------------------------------------------

namespace {

std::atomic<RunTime*> g_installed{nullptr};

// Never destroyed, like an installed one: a thread still running at the
// program's exit may ask.
RunTime& Neutral() {
    static RunTime* neutral = new NeutralRunTime();
    return *neutral;
}

}  // namespace

RunTime& RunTime::Current() {
    RunTime* installed = g_installed.load(std::memory_order_acquire);
    return installed ? *installed : Neutral();
}

void RunTime::Install(RunTime* runTime) { g_installed.store(runTime, std::memory_order_release); }

// --- members that forward to it ---------------------------------------------

bool AbstractSchedule::IsDue() { return RunTime::Current().ScheduleIsDue(*this); }
bool AbstractSchedule::Update() { return RunTime::Current().ScheduleUpdate(*this); }
bool Schedule::Daily::IsDue() { return RunTime::Current().DailyIsDue(*this); }
bool Schedule::Weekly::IsDue() { return RunTime::Current().WeeklyIsDue(*this); }
bool Schedule::Monthly::IsDue() { return RunTime::Current().MonthlyIsDue(*this); }
bool Schedules::MayStart() { return RunTime::Current().SchedulesMayStart(*this); }
bool Schedules::MustStop() { return RunTime::Current().SchedulesMustStop(*this); }

bool Output::File::Open() { return RunTime::Current().FileOpen(*this); }
void Output::File::Close() { RunTime::Current().FileClose(*this); }
void Output::File::Write(const void* data, uint32_t count) { RunTime::Current().FileWrite(*this, data, count); }
bool Output::Rotations::AbstractRotation::IsDue(Ref<File> file) {
    return RunTime::Current().RotationIsDue(*this, file);
}
void Output::Rotations::AbstractRotation::ProcessFile(Ref<File> file) {
    RunTime::Current().RotationProcessFile(*this, file);
}
bool Output::Rotations::Size::IsDue(Ref<File> file) { return RunTime::Current().SizeIsDue(*this, file); }
bool Output::Rotations::Date::IsDue(Ref<File> file) { return RunTime::Current().DateIsDue(*this, file); }
void BaseOutput::OpenAll() { RunTime::Current().OutputsOpen(*this); }
void BaseOutput::CloseAll() { RunTime::Current().OutputsClose(*this); }
void BaseOutput::WriteAll(const void* data, uint32_t count) { RunTime::Current().OutputsWrite(*this, data, count); }
void BaseOutput::Pump(Ref<Pipe> pipe) { RunTime::Current().OutputsPump(*this, pipe); }
DWORD Redirection::Run() { return RunTime::Current().RedirectionThread(*this); }
bool Redirection::Begin(STARTUPINFOW& startup) { return RunTime::Current().RedirectionBegin(*this, startup); }
void Redirection::ReleaseChildEnds() { RunTime::Current().RedirectionReleaseChildEnds(*this); }
void Redirection::End() { RunTime::Current().RedirectionEnd(*this); }

void AbstractEvent::Fire(Ref<Program> program) { RunTime::Current().EventFire(*this, program); }
int32_t Event::Crash::Check(Ref<Program> program) { return RunTime::Current().CrashCheck(*this, program); }
int32_t Event::HighCPU::Check(Ref<Program> program) { return RunTime::Current().HighCpuCheck(*this, program); }
int32_t Event::HighMemory::Check(Ref<Program> program) { return RunTime::Current().HighMemoryCheck(*this, program); }
bool Popup::Answer(HWND window) { return RunTime::Current().PopupAnswer(*this, window); }
void Popups::Answer(Ref<Program> program) { RunTime::Current().PopupsAnswer(*this, program); }
void Action::Restart::Run(Ref<Program> program) { RunTime::Current().RestartRun(*this, program); }
void Action::ShutdownService::Run(Ref<Program> program) { RunTime::Current().ShutdownServiceRun(*this, program); }
void Action::SendEmail::Run(Ref<Program> program) { RunTime::Current().SendEmailRun(*this, program); }
void Action::RunPrograms::Run(Ref<Program> program) { RunTime::Current().RunProgramsRun(*this, program); }
void Action::AdjustProcess::Run(Ref<Program> program) { RunTime::Current().AdjustProcessRun(*this, program); }
void Action::AdjustProcess::Undo(Ref<Program> program) { RunTime::Current().AdjustProcessUndo(*this, program); }

bool Programs::Start() { return RunTime::Current().ProgramsStart(*this); }
bool Programs::PauseAll() { return RunTime::Current().ProgramsPauseAll(*this); }
bool Programs::StopAll() { return RunTime::Current().ProgramsStopAll(*this); }
DWORD Programs::Run() { return RunTime::Current().ProgramsThread(*this); }
void Program::Start() { RunTime::Current().ProgramStart(*this); }
bool Program::Stop() { return RunTime::Current().ProgramStop(*this); }
bool Program::Pause() { return RunTime::Current().ProgramPause(*this); }
void Program::Tick() { RunTime::Current().ProgramTick(*this); }
void Program::CheckEvents() { RunTime::Current().ProgramCheckEvents(*this); }
Ref<ObjArray<Ref<AbstractEventAction>>> Program::GetActionsFor(const char* eventClass) {
    return RunTime::Current().ProgramActionsFor(*this, eventClass);
}
void Process::Start(Ref<EnvironmentVariables> variables) { RunTime::Current().ProcessStart(*this, variables); }
void Process::Suspend() { RunTime::Current().ProcessSuspend(*this); }
void Process::Stop() { RunTime::Current().ProcessStop(*this); }
bool Process::IsRunning() { return RunTime::Current().ProcessIsRunning(*this); }
void Process::Wait(int32_t timeoutMs) { RunTime::Current().ProcessWait(*this, timeoutMs); }
void Process::UpdateCounters() { RunTime::Current().ProcessUpdateCounters(*this); }
void Process::ResetCounters() { RunTime::Current().ProcessResetCounters(*this); }
void EnvironmentVariables::AddVariable(TString<wchar_t> name, TString<wchar_t> value) {
    RunTime::Current().EnvironmentAdd(*this, name, value);
}
TString<wchar_t> EnvironmentVariables::Expand(TString<wchar_t> text) {
    return RunTime::Current().EnvironmentExpand(*this, text);
}
Ref<Buffer<wchar_t>> EnvironmentVariables::CreateBlock() { return RunTime::Current().EnvironmentBlock(*this); }
void EmailAccount::Send(MailHeaders headers) { RunTime::Current().EmailSend(*this, headers); }

// --- the neutral run-time ---------------------------------------------------
// Nothing is due, nothing is opened, written or started, conditions are not
// applicable, actions do nothing, no e-mail is sent.

bool NeutralRunTime::ScheduleIsDue(AbstractSchedule&) { return false; }

bool NeutralRunTime::ScheduleUpdate(AbstractSchedule& schedule) {
    if (schedule.IsDue()) return false;
    if (schedule.m_startedAt == CDateTime::MinValue()) return false;
    schedule.m_lastStartedAt = schedule.m_startedAt;
    schedule.m_startedAt = CDateTime::MinValue();
    return true;
}

bool NeutralRunTime::DailyIsDue(Schedule::Daily& schedule) { return schedule.AbstractSchedule::IsDue(); }
bool NeutralRunTime::WeeklyIsDue(Schedule::Weekly& schedule) { return schedule.AbstractSchedule::IsDue(); }
bool NeutralRunTime::MonthlyIsDue(Schedule::Monthly& schedule) { return schedule.AbstractSchedule::IsDue(); }
bool NeutralRunTime::SchedulesMayStart(Schedules& schedules) { return schedules.IsAnyDue(); }
bool NeutralRunTime::SchedulesMustStop(Schedules&) { return false; }

bool NeutralRunTime::FileOpen(Output::File&) { return false; }
void NeutralRunTime::FileClose(Output::File&) {}
void NeutralRunTime::FileWrite(Output::File&, const void*, uint32_t) {}
bool NeutralRunTime::RotationIsDue(Output::Rotations::AbstractRotation&, Ref<Output::File>) { return false; }
void NeutralRunTime::RotationProcessFile(Output::Rotations::AbstractRotation&, Ref<Output::File>) {}
bool NeutralRunTime::SizeIsDue(Output::Rotations::Size&, Ref<Output::File>) { return false; }
bool NeutralRunTime::DateIsDue(Output::Rotations::Date&, Ref<Output::File>) { return false; }
void NeutralRunTime::OutputsOpen(BaseOutput&) {}
void NeutralRunTime::OutputsClose(BaseOutput&) {}
void NeutralRunTime::OutputsWrite(BaseOutput&, const void*, uint32_t) {}
void NeutralRunTime::OutputsPump(BaseOutput&, Ref<Pipe>) {}
DWORD NeutralRunTime::RedirectionThread(Redirection&) { return 0; }
bool NeutralRunTime::RedirectionBegin(Redirection&, STARTUPINFOW&) { return false; }
void NeutralRunTime::RedirectionReleaseChildEnds(Redirection&) {}
void NeutralRunTime::RedirectionEnd(Redirection&) {}

void NeutralRunTime::EventFire(AbstractEvent& event, Ref<Program> program) {
    uint32_t count = event.GetCount();
    if (count == 0) return;
    // An index left beyond the list (actions removed since) starts over.
    if (event.m_nextAction < 0 || static_cast<uint32_t>(event.m_nextAction) >= count) event.m_nextAction = 0;
    int32_t index = event.m_nextAction;
    Ref<AbstractEventAction> action = event.ItemAt(static_cast<uint32_t>(index));
    event.m_lastAction = index;
    event.m_nextAction = static_cast<uint32_t>(index + 1) >= count ? 0 : index + 1;
    if (action) action->Run(program);
}

int32_t NeutralRunTime::CrashCheck(Event::Crash&, Ref<Program>) { return 2; }
int32_t NeutralRunTime::HighCpuCheck(Event::HighCPU&, Ref<Program>) { return 2; }
int32_t NeutralRunTime::HighMemoryCheck(Event::HighMemory&, Ref<Program>) { return 2; }
bool NeutralRunTime::PopupAnswer(Popup&, HWND) { return false; }
void NeutralRunTime::PopupsAnswer(Popups&, Ref<Program>) {}
void NeutralRunTime::RestartRun(Action::Restart&, Ref<Program>) {}
void NeutralRunTime::ShutdownServiceRun(Action::ShutdownService&, Ref<Program>) {}
void NeutralRunTime::SendEmailRun(Action::SendEmail&, Ref<Program>) {}
void NeutralRunTime::RunProgramsRun(Action::RunPrograms&, Ref<Program>) {}
void NeutralRunTime::AdjustProcessRun(Action::AdjustProcess&, Ref<Program>) {}

void NeutralRunTime::AdjustProcessUndo(Action::AdjustProcess& action, Ref<Program>) {
    action.m_replacedPriorities.RemoveAll();
    action.m_replacedMasks.RemoveAll();
}

bool NeutralRunTime::ProgramsStart(Programs&) { return false; }
bool NeutralRunTime::ProgramsPauseAll(Programs&) { return false; }
bool NeutralRunTime::ProgramsStopAll(Programs&) { return false; }
DWORD NeutralRunTime::ProgramsThread(Programs&) { return 0; }
void NeutralRunTime::ProgramStart(Program&) {}
bool NeutralRunTime::ProgramStop(Program&) { return false; }
bool NeutralRunTime::ProgramPause(Program&) { return false; }
void NeutralRunTime::ProgramTick(Program&) {}
void NeutralRunTime::ProgramCheckEvents(Program&) {}
Ref<ObjArray<Ref<AbstractEventAction>>> NeutralRunTime::ProgramActionsFor(Program&, const char*) {
    return new ObjArray<Ref<AbstractEventAction>>();
}
void NeutralRunTime::ProcessStart(Process&, Ref<EnvironmentVariables>) {}
void NeutralRunTime::ProcessSuspend(Process&) {}
void NeutralRunTime::ProcessStop(Process&) {}
bool NeutralRunTime::ProcessIsRunning(Process&) { return false; }
void NeutralRunTime::ProcessWait(Process&, int32_t) {}
void NeutralRunTime::ProcessUpdateCounters(Process&) {}
void NeutralRunTime::ProcessResetCounters(Process&) {}
void NeutralRunTime::EnvironmentAdd(EnvironmentVariables&, TString<wchar_t>, TString<wchar_t>) {}
TString<wchar_t> NeutralRunTime::EnvironmentExpand(EnvironmentVariables&, TString<wchar_t> text) { return text; }
Ref<Buffer<wchar_t>> NeutralRunTime::EnvironmentBlock(EnvironmentVariables&) { return Ref<Buffer<wchar_t>>(); }
void NeutralRunTime::EmailSend(EmailAccount&, MailHeaders) {}

}  // namespace Sprocklet
