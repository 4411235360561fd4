// The run-time operations of the model classes. The runner gives the hooks
// below their real bodies; until then they are neutral: nothing is due,
// nothing is opened or written, conditions are not applicable, actions do
// nothing. The operations defined in terms of other hooks (IsAnyDue,
// FindDue) are complete here.
#include "model/Events.h"
#include "model/Schedules.h"

namespace Sprocklet {

// --- schedules --------------------------------------------------------------

bool AbstractSchedule::IsDue() { return false; }

bool AbstractSchedule::Update() {
    if (IsDue()) return false;
    if (m_startedAt == CDateTime::MinValue()) return false;
    m_lastStartedAt = m_startedAt;
    m_startedAt = CDateTime::MinValue();
    return true;
}

bool Schedule::Daily::IsDue() { return AbstractSchedule::IsDue(); }
bool Schedule::Weekly::IsDue() { return AbstractSchedule::IsDue(); }
bool Schedule::Monthly::IsDue() { return AbstractSchedule::IsDue(); }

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

bool Output::File::Open() { return false; }
void Output::File::Close() {}
void Output::File::Write(const void*, uint32_t) {}

bool Output::Rotations::AbstractRotation::IsDue(Ref<File>) { return false; }
void Output::Rotations::AbstractRotation::ProcessFile(Ref<File>) {}
bool Output::Rotations::Size::IsDue(Ref<File>) { return false; }
bool Output::Rotations::Date::IsDue(Ref<File>) { return false; }

Ref<Output::Rotations::AbstractRotation> Output::Rotations::Rotation::FindDue(Ref<File> file) {
    for (uint32_t i = 0; i < GetCount(); ++i) {
        Ref<AbstractRotation>& rule = ItemAt(i);
        if (rule && rule->IsDue(file)) return rule;
    }
    return Ref<AbstractRotation>();
}

void BaseOutput::OpenAll() {}
void BaseOutput::CloseAll() {}
void BaseOutput::WriteAll(const void*, uint32_t) {}
void BaseOutput::Pump(Ref<Pipe>) {}

bool BaseInput::Open() { return false; }
void BaseInput::Close() {}

DWORD Redirection::Run() { return 0; }

// --- events and actions -----------------------------------------------------

int32_t AbstractEvent::Check(Ref<Program>) { return 2; }

// Undoing and running the actions passes the program on, which needs the
// complete Program class: the runner adds those calls here.
void AbstractEvent::Reset(Ref<Program>) {
    m_nextAction = 0;
    m_lastAction = -1;
}

void AbstractEvent::Fire(Ref<Program>) {}

int32_t Event::Crash::Check(Ref<Program>) { return 2; }
int32_t Event::HighCPU::Check(Ref<Program>) { return 2; }
void Event::HighCPU::Reset(Ref<Program>) {
    m_samples.RemoveAll();
    m_nextAction = 0;
    m_lastAction = -1;
}
int32_t Event::HighMemory::Check(Ref<Program>) { return 2; }
void Event::HighMemory::Reset(Ref<Program>) {
    if (MemoryCounter) MemoryCounter->Clear();
    m_nextAction = 0;
    m_lastAction = -1;
}

void AbstractEventAction::Run(Ref<Program>) {}
void AbstractEventAction::Undo(Ref<Program>) {}
void Action::Restart::Run(Ref<Program>) {}
void Action::ShutdownService::Run(Ref<Program>) {}
void Action::SendEmail::Run(Ref<Program>) {}
void Action::RunPrograms::Run(Ref<Program>) {}
void Action::AdjustProcess::Run(Ref<Program>) {}
void Action::AdjustProcess::Undo(Ref<Program>) {
    m_replacedPriorities.RemoveAll();
    m_replacedMasks.RemoveAll();
}

}  // namespace Sprocklet
