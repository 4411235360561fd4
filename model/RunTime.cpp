// The run-time operations of the model classes. The runner gives the hooks
// below their real bodies; until then they are neutral: nothing is due,
// nothing is opened or written, conditions are not applicable, actions do
// nothing, the programs are not started, paused or stopped, no e-mail is
// sent. The operations defined in terms of other hooks (IsAnyDue, FindDue,
// an event's Fire and Reset) are complete here.
#include "model/Definition.h"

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

void AbstractEvent::Reset(Ref<Program> program) {
    for (uint32_t i = 0; i < GetCount(); ++i) {
        Ref<AbstractEventAction> action = ItemAt(i);
        if (action) action->Undo(program);
    }
    m_nextAction = 0;
    m_lastAction = -1;
}

void AbstractEvent::Fire(Ref<Program> program) {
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

int32_t Event::Crash::Check(Ref<Program>) { return 2; }
int32_t Event::HighCPU::Check(Ref<Program>) { return 2; }
void Event::HighCPU::Reset(Ref<Program> program) {
    m_samples.RemoveAll();
    AbstractEvent::Reset(program);
}
int32_t Event::HighMemory::Check(Ref<Program>) { return 2; }
void Event::HighMemory::Reset(Ref<Program> program) {
    if (MemoryCounter) MemoryCounter->Clear();
    AbstractEvent::Reset(program);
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

// --- programs and accounts --------------------------------------------------

bool Programs::Start() { return false; }
bool Programs::PauseAll() { return false; }
bool Programs::StopAll() { return false; }
DWORD Programs::Run() { return 0; }

void NotifyAccount::Send(MailHeaders) {}
void EmailAccount::Send(MailHeaders) {}

}  // namespace Sprocklet
