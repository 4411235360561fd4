// Restart and RunPrograms: the actions that stop, start and run programs.
//
// Restart runs on the thread that triggered it and holds it for the stop,
// the delay and the start. RunPrograms hands its processes to a thread of
// its own (see ProgramActions.h).
#include "runner/ProgramActions.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Framework/Debug.h"
#include "model/Programs.h"
#include "platform/handles.h"
#include "platform/threadsafety.h"
#include "runner/ProgramStates.h"
#include "runner/RunTime.h"

namespace Sprocklet {

namespace {

std::atomic<uint32_t> g_runProgramsWaitLimit{30000};

// One run of a RunPrograms action: set done when every process has ended.
class ProgramsRun : public Object {
    KV_DECLARE_CLASS(ProgramsRun, Object)
public:
    void Finish() {
        PlainLock lock(m_lock);
        m_done = true;
        m_ended.notify_all();
    }
    bool IsDone() {
        PlainLock lock(m_lock);
        return m_done;
    }
    // True when the run ended within the time.
    bool WaitFor(uint32_t milliseconds) {
        PlainUniqueLock lock(m_lock);
        return m_ended.wait_for(lock.Native(), std::chrono::milliseconds(milliseconds),
                                [this]() REQUIRES(m_lock) { return m_done; });
    }

private:
    PlainMutex m_lock;
    std::condition_variable m_ended;
    bool m_done GUARDED_BY(m_lock) = false;
};

}  // namespace

uint32_t GetRunProgramsWaitLimit() { return g_runProgramsWaitLimit.load(); }
void SetRunProgramsWaitLimit(uint32_t milliseconds) { g_runProgramsWaitLimit.store(milliseconds); }

// Stop (with the program's stop actions), the delay on this thread, then
// start (with its start actions; the start resets every event of the
// program). The delay is at least what is left of the restart floor since
// the program's last start, so a program that ends at once is not started
// again at once.
void RunnerRunTime::RestartRun(Action::Restart& action, Ref<Program> program) {
    if (!program) return;
    program->Stop();
    uint32_t wait = RestartWaitMs(*program, action.Delay);
    // A program that cannot run (switched off, or without a process) waits
    // for no restart: it stays as it is shown.
    if (program->Enabled && program->GetProcess())
        NoteRestarting(*program, wait);
    else
        wait = action.Delay;
    if (wait > 0) Sleep(wait);
    program->Start();
}

// Each process in list order, started with the program's environment list
// and waited for before the next one starts; a process that did not start
// has nothing to wait for. The caller waits for the whole run up to the
// limit; while an earlier run still goes on, the processes (whose process
// objects it holds) are not started again and this run is skipped.
void RunnerRunTime::RunProgramsRun(Action::RunPrograms& action, Ref<Program> program) {
    Ref<ProgramsRun> previous = Ref<ProgramsRun>::CastFrom(action.m_run);
    if (previous && !previous->IsDone()) {
        Debug::Print(L"RunPrograms: the programs of the previous run are still running; this run is skipped.");
        return;
    }
    if (action.GetCount() == 0) return;
    Ref<ProgramsRun> run = new ProgramsRun();
    action.m_run = Ref<Object>(run);
    Ref<EnvironmentVariables> environment = program ? program->GetEnvironment() : Ref<EnvironmentVariables>();
    Ref<Action::RunPrograms> self(&action);
    try {
        std::thread([self, environment, run] {
            try {
                for (uint32_t i = 0; i < self->GetCount(); ++i) {
                    Ref<Process> process = self->ItemAt(i);
                    if (!process) continue;
                    process->Start(environment);
                    process->Wait(-1);
                }
            } catch (...) {
                Debug::Print(L"RunPrograms: caught an exception running the programs.");
            }
            run->Finish();
        }).detach();
    } catch (const std::system_error&) {
        Debug::Print(L"RunPrograms: no thread could be created to run the programs.");
        run->Finish();
        return;
    }
    if (!run->WaitFor(GetRunProgramsWaitLimit()))
        Debug::Print(L"RunPrograms: the programs still run after %u ms; they go on in the background.",
                     GetRunProgramsWaitLimit());
}

}  // namespace Sprocklet
