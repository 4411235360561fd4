// The run-time operations of the model classes, as every program other than
// the runner has them: neutral (nothing is due, nothing is opened or written,
// conditions are not applicable, actions do nothing, the programs are not
// started, paused or stopped, no e-mail is sent). They are weak
// definitions: the runner defines the same members with their real bodies in
// runner/, and its programs link the runner library whole, so its
// definitions take their place. The operations defined in terms of other
// hooks (IsAnyDue, FindDue, an event's Fire and Reset) are complete here.
#include "model/Definition.h"

// Weak, so the runner's definitions replace these at link time.
#define KV_RUNNER_DEFAULT __attribute__((weak))

namespace Sprocklet {

// --- schedules --------------------------------------------------------------

KV_RUNNER_DEFAULT bool AbstractSchedule::IsDue() { return false; }

KV_RUNNER_DEFAULT bool AbstractSchedule::Update() {
    if (IsDue()) return false;
    if (m_startedAt == CDateTime::MinValue()) return false;
    m_lastStartedAt = m_startedAt;
    m_startedAt = CDateTime::MinValue();
    return true;
}

KV_RUNNER_DEFAULT bool Schedule::Daily::IsDue() { return AbstractSchedule::IsDue(); }
KV_RUNNER_DEFAULT bool Schedule::Weekly::IsDue() { return AbstractSchedule::IsDue(); }
KV_RUNNER_DEFAULT bool Schedule::Monthly::IsDue() { return AbstractSchedule::IsDue(); }

KV_RUNNER_DEFAULT bool Schedules::IsAnyDue() {
    if (GetCount() == 0) return true;
    for (uint32_t i = 0; i < GetCount(); ++i) {
        Ref<AbstractSchedule>& schedule = ItemAt(i);
        if (schedule && schedule->Enabled && schedule->IsDue()) return true;
    }
    return false;
}

KV_RUNNER_DEFAULT bool Schedules::AreAllOver() {
    for (uint32_t i = 0; i < GetCount(); ++i) {
        Ref<AbstractSchedule>& schedule = ItemAt(i);
        if (schedule && schedule->GetStartedAt() != CDateTime::MinValue()) return false;
    }
    return true;
}

KV_RUNNER_DEFAULT bool Schedules::MayStart() { return IsAnyDue(); }

KV_RUNNER_DEFAULT bool Schedules::MustStop() { return false; }

// --- redirection ------------------------------------------------------------

KV_RUNNER_DEFAULT bool AbstractRedirection::Open() { return false; }
KV_RUNNER_DEFAULT void AbstractRedirection::Close() {}
KV_RUNNER_DEFAULT void AbstractOutput::Write(const void*, uint32_t) {}

KV_RUNNER_DEFAULT bool Output::File::Open() { return false; }
KV_RUNNER_DEFAULT void Output::File::Close() {}
KV_RUNNER_DEFAULT void Output::File::Write(const void*, uint32_t) {}

KV_RUNNER_DEFAULT bool Output::Rotations::AbstractRotation::IsDue(Ref<File>) { return false; }
KV_RUNNER_DEFAULT void Output::Rotations::AbstractRotation::ProcessFile(Ref<File>) {}
KV_RUNNER_DEFAULT bool Output::Rotations::Size::IsDue(Ref<File>) { return false; }
KV_RUNNER_DEFAULT bool Output::Rotations::Date::IsDue(Ref<File>) { return false; }

KV_RUNNER_DEFAULT Ref<Output::Rotations::AbstractRotation> Output::Rotations::Rotation::FindDue(Ref<File> file) {
    for (uint32_t i = 0; i < GetCount(); ++i) {
        Ref<AbstractRotation>& rule = ItemAt(i);
        if (rule && rule->IsDue(file)) return rule;
    }
    return Ref<AbstractRotation>();
}

KV_RUNNER_DEFAULT void BaseOutput::OpenAll() {}
KV_RUNNER_DEFAULT void BaseOutput::CloseAll() {}
KV_RUNNER_DEFAULT void BaseOutput::WriteAll(const void*, uint32_t) {}
KV_RUNNER_DEFAULT void BaseOutput::Pump(Ref<Pipe>) {}

KV_RUNNER_DEFAULT bool BaseInput::Open() { return false; }
KV_RUNNER_DEFAULT void BaseInput::Close() {}

KV_RUNNER_DEFAULT DWORD Redirection::Run() { return 0; }
KV_RUNNER_DEFAULT bool Redirection::Begin(STARTUPINFOW&) { return false; }
KV_RUNNER_DEFAULT void Redirection::ReleaseChildEnds() {}
KV_RUNNER_DEFAULT void Redirection::End() {}

// --- events and actions -----------------------------------------------------

KV_RUNNER_DEFAULT int32_t AbstractEvent::Check(Ref<Program>) { return 2; }

KV_RUNNER_DEFAULT void AbstractEvent::Reset(Ref<Program> program) {
    for (uint32_t i = 0; i < GetCount(); ++i) {
        Ref<AbstractEventAction> action = ItemAt(i);
        if (action) action->Undo(program);
    }
    m_nextAction = 0;
    m_lastAction = -1;
}

KV_RUNNER_DEFAULT void AbstractEvent::Fire(Ref<Program> program) {
    uint32_t count = GetCount();
    if (count == 0) return;
    // An index left beyond the list (actions removed since) starts over.
    if (m_nextAction < 0 || static_cast<uint32_t>(m_nextAction) >= count) m_nextAction = 0;
    int32_t index = m_nextAction;
    Ref<AbstractEventAction> action = ItemAt(static_cast<uint32_t>(index));
    m_lastAction = index;
    m_nextAction = static_cast<uint32_t>(index + 1) >= count ? 0 : index + 1;
    if (action) action->Run(program);
}

KV_RUNNER_DEFAULT int32_t Event::Crash::Check(Ref<Program>) { return 2; }
KV_RUNNER_DEFAULT int32_t Event::HighCPU::Check(Ref<Program>) { return 2; }
KV_RUNNER_DEFAULT void Event::HighCPU::Reset(Ref<Program> program) {
    m_samples.RemoveAll();
    AbstractEvent::Reset(program);
}
KV_RUNNER_DEFAULT int32_t Event::HighMemory::Check(Ref<Program>) { return 2; }
KV_RUNNER_DEFAULT void Event::HighMemory::Reset(Ref<Program> program) {
    if (MemoryCounter) MemoryCounter->Clear();
    AbstractEvent::Reset(program);
}

KV_RUNNER_DEFAULT void AbstractEventAction::Run(Ref<Program>) {}
KV_RUNNER_DEFAULT void AbstractEventAction::Undo(Ref<Program>) {}

KV_RUNNER_DEFAULT bool Popup::Answer(HWND) { return false; }
KV_RUNNER_DEFAULT void Action::Restart::Run(Ref<Program>) {}
KV_RUNNER_DEFAULT void Action::ShutdownService::Run(Ref<Program>) {}
KV_RUNNER_DEFAULT void Action::SendEmail::Run(Ref<Program>) {}
KV_RUNNER_DEFAULT void Action::RunPrograms::Run(Ref<Program>) {}
KV_RUNNER_DEFAULT void Action::AdjustProcess::Run(Ref<Program>) {}
KV_RUNNER_DEFAULT void Action::AdjustProcess::Undo(Ref<Program>) {
    m_replacedPriorities.RemoveAll();
    m_replacedMasks.RemoveAll();
}

// --- programs and accounts --------------------------------------------------

KV_RUNNER_DEFAULT bool Programs::Start() { return false; }
KV_RUNNER_DEFAULT bool Programs::PauseAll() { return false; }
KV_RUNNER_DEFAULT bool Programs::StopAll() { return false; }
KV_RUNNER_DEFAULT DWORD Programs::Run() { return 0; }

KV_RUNNER_DEFAULT void Program::Start() {}
KV_RUNNER_DEFAULT bool Program::Stop() { return false; }
KV_RUNNER_DEFAULT bool Program::Pause() { return false; }
KV_RUNNER_DEFAULT void Program::Tick() {}
KV_RUNNER_DEFAULT void Program::CheckEvents() {}
KV_RUNNER_DEFAULT Ref<ObjArray<Ref<AbstractEventAction>>> Program::GetActionsFor(const char*) {
    return new ObjArray<Ref<AbstractEventAction>>();
}

KV_RUNNER_DEFAULT void Process::Start(Ref<EnvironmentVariables>) {}
KV_RUNNER_DEFAULT void Process::Suspend() {}
KV_RUNNER_DEFAULT void Process::Stop() {}
KV_RUNNER_DEFAULT bool Process::IsRunning() { return false; }
KV_RUNNER_DEFAULT void Process::Wait(int32_t) {}
KV_RUNNER_DEFAULT void Process::UpdateCounters() {}
KV_RUNNER_DEFAULT void Process::ResetCounters() {}

KV_RUNNER_DEFAULT void Popups::Answer(Ref<Program>) {}

KV_RUNNER_DEFAULT void EnvironmentVariables::AddVariable(TString<wchar_t>, TString<wchar_t>) {}
KV_RUNNER_DEFAULT TString<wchar_t> EnvironmentVariables::Expand(TString<wchar_t> text) { return text; }
KV_RUNNER_DEFAULT Ref<Buffer<wchar_t>> EnvironmentVariables::CreateBlock() { return Ref<Buffer<wchar_t>>(); }

KV_RUNNER_DEFAULT void NotifyAccount::Send(MailHeaders) {}
KV_RUNNER_DEFAULT void EmailAccount::Send(MailHeaders) {}

}  // namespace Sprocklet
