// The run-time operations of the model classes that every program shares,
// with or without the runner: the base classes' bodies that do nothing and
// the operations defined in terms of other operations (IsAnyDue, FindDue, an
// event's Reset).
//
// The other run-time operations (starting programs, opening files, testing
// schedules, running actions) have exactly one definition in each program:
// the runner's in runner/ (target `runner`, linked whole through
// `kv_runner_whole`), or the neutral one in model/norunner/ (target
// `model_norunner`) for programs that read and write definitions only. A
// program that links both fails with multiple definitions; one that links
// neither fails with undefined references.
#include "model/Definition.h"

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
    if (MemoryCounter) MemoryCounter->Clear();
    AbstractEvent::Reset(program);
}

void AbstractEventAction::Run(Ref<Program>) {}
void AbstractEventAction::Undo(Ref<Program>) {}

// --- accounts ---------------------------------------------------------------

void NotifyAccount::Send(MailHeaders) {}

}  // namespace Sprocklet
