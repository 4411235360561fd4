// The run-time operations of the model classes, as every program other than
// the runner has them: neutral (nothing is due, nothing is opened or written,
// conditions are not applicable, actions do nothing). They are weak
// definitions: the runner defines the same members with their real bodies in
// runner/, and its programs link the runner library whole, so its
// definitions take their place. The operations defined in terms of other
// hooks (IsAnyDue, FindDue) are complete here.
#include "model/Events.h"
#include "model/Schedules.h"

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

// Undoing and running the actions passes the program on, which needs the
// complete Program class: the runner adds those calls here.
KV_RUNNER_DEFAULT void AbstractEvent::Reset(Ref<Program>) {
    m_nextAction = 0;
    m_lastAction = -1;
}

KV_RUNNER_DEFAULT void AbstractEvent::Fire(Ref<Program>) {}

KV_RUNNER_DEFAULT int32_t Event::Crash::Check(Ref<Program>) { return 2; }
KV_RUNNER_DEFAULT int32_t Event::HighCPU::Check(Ref<Program>) { return 2; }
KV_RUNNER_DEFAULT void Event::HighCPU::Reset(Ref<Program>) {
    m_samples.RemoveAll();
    m_nextAction = 0;
    m_lastAction = -1;
}
KV_RUNNER_DEFAULT int32_t Event::HighMemory::Check(Ref<Program>) { return 2; }
KV_RUNNER_DEFAULT void Event::HighMemory::Reset(Ref<Program>) {
    if (MemoryCounter) MemoryCounter->Clear();
    m_nextAction = 0;
    m_lastAction = -1;
}

KV_RUNNER_DEFAULT void AbstractEventAction::Run(Ref<Program>) {}
KV_RUNNER_DEFAULT void AbstractEventAction::Undo(Ref<Program>) {}
KV_RUNNER_DEFAULT void Action::Restart::Run(Ref<Program>) {}
KV_RUNNER_DEFAULT void Action::ShutdownService::Run(Ref<Program>) {}
KV_RUNNER_DEFAULT void Action::SendEmail::Run(Ref<Program>) {}
KV_RUNNER_DEFAULT void Action::RunPrograms::Run(Ref<Program>) {}
KV_RUNNER_DEFAULT void Action::AdjustProcess::Run(Ref<Program>) {}
KV_RUNNER_DEFAULT void Action::AdjustProcess::Undo(Ref<Program>) {
    m_replacedPriorities.RemoveAll();
    m_replacedMasks.RemoveAll();
}

}  // namespace Sprocklet
