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
    // An empty list counts as due, so a program without schedules is not held back by them. A list
    // that has entries, all of them null or disabled, falls through to false instead.
    if (GetCount() == 0) return true;
    for (uint32_t i = 0; i < GetCount(); ++i) {
        Ref<AbstractSchedule>& schedule = ItemAt(i);
        // Null entries and disabled schedules are passed over before IsDue is asked, and the
        // search stops at the first due one, so no caller may count on every schedule having been
        // asked.
        if (schedule && schedule->Enabled && schedule->IsDue()) return true;
    }
    return false;
}

// A start time other than MinValue marks a period that has not ended; ScheduleUpdate puts MinValue
// back when it ends one. Disabled schedules count here too, unlike in IsAnyDue, so switching one
// off does not by itself make its period over. An empty list gives true.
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

// The first due rule in list order wins and later ones are not asked, so the order of the rules
// matters when several are due for the same file. The null handle means that no rule is due; test
// it before use.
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

// Undoes every action in the list, whether or not it has run since the last reset, so each Undo
// must cope with having nothing to undo. With three actions and two calls of Fire, m_nextAction is
// 2 and m_lastAction is 1; afterwards they are 0 and -1.
void AbstractEvent::Reset(Ref<Program> program) {
    for (uint32_t i = 0; i < GetCount(); ++i) {
        Ref<AbstractEventAction> action = ItemAt(i);
        if (action) action->Undo(program);
    }
    m_nextAction = 0;
    // -1 is no valid index and so stands for "no action has run yet"; 0 would name the first
    // action.
    m_lastAction = -1;
}

// The samples go first so that later checks do not build on readings from before the reset. The
// base body must still be called, because it undoes the actions and sets the turn back.
void Event::HighCPU::Reset(Ref<Program> program) {
    m_samples.RemoveAll();
    AbstractEvent::Reset(program);
}

void Event::HighMemory::Reset(Ref<Program> program) {
    // The counter may not exist yet, hence the test. It is cleared in place, so the event keeps
    // the same counter object across resets.
    if (m_memoryCounter) m_memoryCounter->Clear();
    AbstractEvent::Reset(program);
}

void AbstractEventAction::Run(Ref<Program>) {}
// This empty default lets AbstractEvent::Reset call Undo on all actions without asking which of
// them changed something.
void AbstractEventAction::Undo(Ref<Program>) {}

// --- accounts ---------------------------------------------------------------

void NotifyAccount::Send(MailHeaders) {}


// --- the neutral run-time -----------------------------------------------------
// Nothing is due, nothing is opened, written or started, conditions are not
// applicable, actions do nothing, no e-mail is sent; what stays is the
// model's own bookkeeping: an event moves on to its next action, a
// schedule's period ends, an undone adjustment forgets what it replaced.

class NeutralRunTime final : public RunTime {
public:
    bool ScheduleIsDue(AbstractSchedule&) override { return false; }

    // True is returned only by the call that ends a period. For a schedule started at 08:00 and no
    // longer due, m_lastStartedAt becomes 08:00, m_startedAt becomes MinValue and the result is
    // true; the next call finds MinValue and returns false.
    bool ScheduleUpdate(AbstractSchedule& schedule) override {
        if (schedule.IsDue()) return false;
        if (schedule.m_startedAt == CDateTime::MinValue()) return false;
        // The start must be copied before the next line overwrites it, or the time of the last
        // start would be lost.
        schedule.m_lastStartedAt = schedule.m_startedAt;
        schedule.m_startedAt = CDateTime::MinValue();
        return true;
    }

    // The qualified call reaches the base body, which ends in ScheduleIsDue. A plain
    // schedule.IsDue() would run Daily::IsDue, which forwards straight back here, and the two
    // would call each other without end. The same holds for the weekly and monthly versions.
    bool DailyIsDue(Schedule::Daily& schedule) override { return schedule.AbstractSchedule::IsDue(); }
    bool WeeklyIsDue(Schedule::Weekly& schedule) override { return schedule.AbstractSchedule::IsDue(); }
    bool MonthlyIsDue(Schedule::Monthly& schedule) override { return schedule.AbstractSchedule::IsDue(); }
    // Under this run-time only an empty list may start: IsAnyDue gives true for it, while the
    // schedules of any other list all answer that they are not due.
    bool SchedulesMayStart(Schedules& schedules) override { return schedules.IsAnyDue(); }
    bool SchedulesMustStop(Schedules&) override { return false; }

    bool FileOpen(Output::File&) override { return false; }
    void FileClose(Output::File&) override {}
    void FileWrite(Output::File&, const void*, uint32_t) override {}
    bool RotationIsDue(Output::Rotations::AbstractRotation&, Ref<Output::File>) override { return false; }
    void RotationProcessFile(Output::Rotations::AbstractRotation&, Ref<Output::File>) override {}
    bool SizeIsDue(Output::Rotations::Size&, Ref<Output::File>) override { return false; }
    bool DateIsDue(Output::Rotations::Date&, Ref<Output::File>) override { return false; }
    void OutputsOpen(BaseOutput&) override {}
    void OutputsClose(BaseOutput&) override {}
    void OutputsWrite(BaseOutput&, const void*, uint32_t) override {}
    void OutputsPump(BaseOutput&, Ref<Pipe>) override {}
    DWORD RedirectionThread(Redirection&) override { return 0; }
    bool RedirectionBegin(Redirection&, STARTUPINFOW&) override { return false; }
    void RedirectionReleaseChildEnds(Redirection&) override {}
    void RedirectionEnd(Redirection&) override {}

    // Each call runs one action, and the turn goes round the list: with three actions, successive
    // calls take the indexes 0, 1, 2 and then 0 again.
    void EventFire(AbstractEvent& event, Ref<Program> program) override {
        uint32_t count = event.GetCount();
        // Leaving here keeps both indexes as they are and guarantees that index 0 exists for the
        // code below.
        if (count == 0) return;
        // An index left beyond the list (actions removed since) starts over.
        if (event.m_nextAction < 0 || static_cast<uint32_t>(event.m_nextAction) >= count) event.m_nextAction = 0;
        // The index is kept in a local because m_nextAction moves on before the action is used.
        int32_t index = event.m_nextAction;
        Ref<AbstractEventAction> action = event.ItemAt(static_cast<uint32_t>(index));
        // Both indexes are stored before Run and nothing is written after it. An action that fires
        // or resets the same event therefore finds the turn already advanced, and what it changes
        // is not overwritten.
        event.m_lastAction = index;
        // With three actions, index 1 gives 2, while index 2 gives 3, which is not below the
        // count, and so wraps to 0. A single action always follows itself.
        event.m_nextAction = static_cast<uint32_t>(index + 1) >= count ? 0 : index + 1;
        // A null entry still uses up its turn: nothing runs in this call, and the next one takes
        // the following action.
        if (action) action->Run(program);
    }

    // 2 is the answer for a condition that does not apply, the same value AbstractEvent::Check
    // gives for events without a check of their own.
    int32_t CrashCheck(Event::Crash&, Ref<Program>) override { return 2; }
    int32_t HighCpuCheck(Event::HighCPU&, Ref<Program>) override { return 2; }
    int32_t HighMemoryCheck(Event::HighMemory&, Ref<Program>) override { return 2; }
    bool PopupAnswer(Popup&, HWND) override { return false; }
    void PopupsAnswer(Popups&, Ref<Program>) override {}
    void RestartRun(Action::Restart&, Ref<Program>) override {}
    void ShutdownServiceRun(Action::ShutdownService&, Ref<Program>) override {}
    void SendEmailRun(Action::SendEmail&, Ref<Program>) override {}
    void RunProgramsRun(Action::RunPrograms&, Ref<Program>) override {}
    void AdjustProcessRun(Action::AdjustProcess&, Ref<Program>) override {}

    void AdjustProcessUndo(Action::AdjustProcess& action, Ref<Program>) override {
        // Both lists are emptied together and no process is touched. A second undo finds them
        // empty and changes nothing.
        action.m_replacedPriorities.RemoveAll();
        action.m_replacedMasks.RemoveAll();
    }

    bool ProgramsStart(Programs&) override { return false; }
    bool ProgramsPauseAll(Programs&) override { return false; }
    bool ProgramsStopAll(Programs&) override { return false; }
    DWORD ProgramsThread(Programs&) override { return 0; }
    void ProgramStart(Program&) override {}
    bool ProgramStop(Program&) override { return false; }
    bool ProgramPause(Program&) override { return false; }
    void ProgramTick(Program&) override {}
    void ProgramCheckEvents(Program&) override {}
    // Gives a new empty list and not a null handle, so a caller can loop over the result without
    // testing it.
    Ref<ObjArray<Ref<AbstractEventAction>>> ProgramActionsFor(Program&, const char*) override {
        return new ObjArray<Ref<AbstractEventAction>>();
    }
    void ProcessStart(Process&, Ref<EnvironmentVariables>) override {}
    void ProcessSuspend(Process&) override {}
    void ProcessStop(Process&) override {}
    bool ProcessIsRunning(Process&) override { return false; }
    // Returns at once whatever the timeout, in keeping with ProcessIsRunning, which reports that
    // nothing is running.
    void ProcessWait(Process&, int32_t) override {}
    void ProcessUpdateCounters(Process&) override {}
    void ProcessResetCounters(Process&) override {}
    void EnvironmentAdd(EnvironmentVariables&, TString<wchar_t>, TString<wchar_t>) override {}
    // The text comes back unchanged, so references to variables stay in it as written.
    TString<wchar_t> EnvironmentExpand(EnvironmentVariables&, TString<wchar_t> text) override { return text; }
    // A null handle, unlike the empty list of ProgramActionsFor: there is no block at all, and a
    // caller must test for that.
    Ref<Buffer<wchar_t>> EnvironmentBlock(EnvironmentVariables&) override { return Ref<Buffer<wchar_t>>(); }
    void EmailSend(EmailAccount&, MailHeaders) override {}
};

// --- the installed run-time -------------------------------------------------

namespace {

// Null means that none is installed. The constant initializer is applied before any dynamic
// initialization, so Current also works when another file's static objects call it during
// start-up.
std::atomic<RunTime*> g_installed{nullptr};

}  // namespace

// Never destroyed, like an installed one: a thread still running at the
// program's exit may ask.
RunTime& RunTime::Neutral() {
    // Created on the first call. The language makes the initialization of a local static happen
    // once even when several threads arrive together, so all of them get the same object.
    static RunTime* neutral = new NeutralRunTime();
    return *neutral;
}

RunTime& RunTime::Current() {
    // The pointer is read once into a local, so the test and the use below see the same value even
    // if Install comes in between. The acquire load pairs with the release store in Install: a
    // thread that sees the pointer also sees the run-time as it was set up before it was
    // installed.
    RunTime* installed = g_installed.load(std::memory_order_acquire);
    return installed ? *installed : Neutral();
}

// Only the pointer changes hands: the previous run-time is not deleted, and calls already inside
// it carry on there.
void RunTime::Install(RunTime* runTime) { g_installed.store(runTime, std::memory_order_release); }

// --- members that forward to it ---------------------------------------------

bool AbstractSchedule::IsDue() { return RunTime::Current().ScheduleIsDue(*this); }
bool AbstractSchedule::Update() { return RunTime::Current().ScheduleUpdate(*this); }
// Each kind has an operation of its own, so ScheduleIsDue is not consulted for it unless the
// run-time calls the base body explicitly, as NeutralRunTime does.
bool Schedule::Daily::IsDue() { return RunTime::Current().DailyIsDue(*this); }
bool Schedule::Weekly::IsDue() { return RunTime::Current().WeeklyIsDue(*this); }
bool Schedule::Monthly::IsDue() { return RunTime::Current().MonthlyIsDue(*this); }
bool Schedules::MayStart() { return RunTime::Current().SchedulesMayStart(*this); }
bool Schedules::MustStop() { return RunTime::Current().SchedulesMustStop(*this); }

bool Output::File::Open() { return RunTime::Current().FileOpen(*this); }
void Output::File::Close() { RunTime::Current().FileClose(*this); }
void Output::File::Write(const void* data, uint32_t count) { RunTime::Current().FileWrite(*this, data, count); }
// Serves rules without an IsDue of their own; Size and Date go to SizeIsDue and DateIsDue. FindDue
// reaches the run-time through these members.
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
// The startup structure is passed by reference so that the run-time can fill it in for the caller.
// The neutral one leaves it untouched and returns false.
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
// AbstractEvent::Reset calls this for every action, run or not, so an AdjustProcessUndo must
// accept an action that has recorded nothing.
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

}  // namespace Sprocklet
