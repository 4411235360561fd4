// The run-time operations of the model classes for the programs without the
// runner (those that only read, write and exchange definitions): neutral.
// Nothing is due, nothing is opened or written, conditions are not
// applicable, actions do nothing, programs are not started, paused or
// stopped, no e-mail is sent.
//
// The runner defines the same members with their real bodies in runner/.
// Each program links exactly one of the two sets: `model_norunner` (this
// file) or `kv_runner_whole`. Linking both fails with multiple definitions,
// linking neither with undefined references; tests/binding checks both.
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

bool Schedules::MayStart() { return IsAnyDue(); }
bool Schedules::MustStop() { return false; }

// --- redirection ------------------------------------------------------------

bool Output::File::Open() { return false; }
void Output::File::Close() {}
void Output::File::Write(const void*, uint32_t) {}

bool Output::Rotations::AbstractRotation::IsDue(Ref<File>) { return false; }
void Output::Rotations::AbstractRotation::ProcessFile(Ref<File>) {}
bool Output::Rotations::Size::IsDue(Ref<File>) { return false; }
bool Output::Rotations::Date::IsDue(Ref<File>) { return false; }

void BaseOutput::OpenAll() {}
void BaseOutput::CloseAll() {}
void BaseOutput::WriteAll(const void*, uint32_t) {}
void BaseOutput::Pump(Ref<Pipe>) {}

DWORD Redirection::Run() { return 0; }
bool Redirection::Begin(STARTUPINFOW&) { return false; }
void Redirection::ReleaseChildEnds() {}
void Redirection::End() {}

// --- events and actions -----------------------------------------------------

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
int32_t Event::HighMemory::Check(Ref<Program>) { return 2; }

bool Popup::Answer(HWND) { return false; }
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

void Program::Start() {}
bool Program::Stop() { return false; }
bool Program::Pause() { return false; }
void Program::Tick() {}
void Program::CheckEvents() {}
Ref<ObjArray<Ref<AbstractEventAction>>> Program::GetActionsFor(const char*) {
    return new ObjArray<Ref<AbstractEventAction>>();
}

void Process::Start(Ref<EnvironmentVariables>) {}
void Process::Suspend() {}
void Process::Stop() {}
bool Process::IsRunning() { return false; }
void Process::Wait(int32_t) {}
void Process::UpdateCounters() {}
void Process::ResetCounters() {}

void Popups::Answer(Ref<Program>) {}

void EnvironmentVariables::AddVariable(TString<wchar_t>, TString<wchar_t>) {}
TString<wchar_t> EnvironmentVariables::Expand(TString<wchar_t> text) { return text; }
Ref<Buffer<wchar_t>> EnvironmentVariables::CreateBlock() { return Ref<Buffer<wchar_t>>(); }

void EmailAccount::Send(MailHeaders) {}

}  // namespace Sprocklet
