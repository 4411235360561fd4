// The runner's actions that act on the program's process, the service and
// the notification accounts: AdjustProcess (and its undo), ShutdownService
// and SendEmail. Restart and RunPrograms, which start and stop programs,
// are in ProgramActions.cpp.
//
// Actions run on the thread that triggered them (the supervising thread, or
// the service thread for the stop actions at the end of the service).
#include "model/Definition.h"
#include "runner/ProcessService.h"
#include "runner/RunTime.h"
#include "runner/RunnerState.h"

namespace Sprocklet {

namespace {

// The process object of the program's process; empty when the program or
// its process is missing.
Ref<CProcess> ProcessObjectOf(const Ref<Program>& program) {
    if (!program) return Ref<CProcess>();
    Ref<Process> process = program->GetProcess();
    return process ? RunnerState::ProcessObjectOf(*process) : Ref<CProcess>();
}

}  // namespace

// Sets the class and the mask where they differ from the wanted ones and
// remembers what they replaced; the setters' results are not examined.
void RunnerRunTime::AdjustProcessRun(Action::AdjustProcess& action, Ref<Program> program) {
    Ref<CProcess> process = ProcessObjectOf(program);
    if (!process) return;
    DWORD priority = process->GetPriorityClass();
    if (priority != action.Priority) {
        action.m_replacedPriorities.Add(priority);
        process->SetPriorityClass(action.Priority);
    }
    uint64_t mask = process->GetAffinityMask();
    if (mask != action.AffinityMask) {
        action.m_replacedMasks.Add(mask);
        process->SetAffinityMask(action.AffinityMask);
    }
}

// Puts back the remembered values newest first, so the process ends with
// what it had before the first Run. Without a program (the reset after a
// start, whose new process keeps what it was started with) the stacks are
// only emptied.
void RunnerRunTime::AdjustProcessUndo(Action::AdjustProcess& action, Ref<Program> program) {
    Ref<CProcess> process = ProcessObjectOf(program);
    while (action.m_replacedPriorities.GetCount() > 0) {
        uint32_t last = action.m_replacedPriorities.GetCount() - 1;
        if (process) process->SetPriorityClass(action.m_replacedPriorities[last]);
        action.m_replacedPriorities.RemoveAt(last);
    }
    while (action.m_replacedMasks.GetCount() > 0) {
        uint32_t last = action.m_replacedMasks.GetCount() - 1;
        if (process) process->SetAffinityMask(action.m_replacedMasks[last]);
        action.m_replacedMasks.RemoveAt(last);
    }
}

// Asks the service that hosts this runner to stop and returns at once; the
// service body sees its running flag cleared and stops every program.
void RunnerRunTime::ShutdownServiceRun(Action::ShutdownService&, Ref<Program>) {
    if (ProcessService::Current) ProcessService::Current->Stop();
}

// One message through the named account of the current service's
// notifications, the texts as they stand. Without a current service or an
// account of that name nothing is sent and nothing is logged; failures of
// the sending itself are the account's.
void RunnerRunTime::SendEmailRun(Action::SendEmail& action, Ref<Program>) {
    Ref<Daemon> daemon = Daemon::GetCurrent();
    if (!daemon) return;
    Ref<Definition> definition = daemon->GetDefinition();
    Ref<Settings> settings = definition ? definition->GetSettings() : Ref<Settings>();
    if (!settings) return;
    Ref<EmailAccount> account = settings->FindEmailAccount(action.Account);
    if (!account) return;
    MailHeaders headers;
    headers.Set(L"To", action.To);
    headers.Set(L"Cc", action.Cc);
    headers.Set(L"Bcc", action.Bcc);
    headers.Set(L"Subject", action.Subject);
    headers.Set(L"Message", action.Message);
    account->Send(headers);
}

}  // namespace Sprocklet
