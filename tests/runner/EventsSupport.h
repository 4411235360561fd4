// Helpers of the event and action tests: a program whose process is a real
// child started directly through its process object, an action that records
// its runs and undos, and small readers of what ps and taskset say.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "model/Programs.h"
#include "runner/RunnerState.h"
#include "tests/support/Tool.h"
#include "tests/support/Wait.h"

namespace events_test {

using namespace Sprocklet;

// A program with a Process (nothing started).
inline Ref<Program> MakeProgram(const wchar_t* name = L"worker") {
    Ref<Program> program = new Program();
    program->Name = name;
    Ref<Process> process = new Process();
    program->SetProcess(process);
    return program;
}

// Starts the command line as the program's process, bypassing the
// supervision; true when it runs.
inline bool StartChild(const Ref<Program>& program, const wchar_t* commandLine) {
    Ref<CProcess> child = RunnerState::ProcessObjectOf(*program->GetProcess());
    child->Init(commandLine, L"/tmp");
    return child->Create(0, nullptr) && child->IsRunning();
}

// Kills the program's process when it still runs and waits for its end.
inline void KillChild(const Ref<Program>& program) {
    Ref<CProcess> child = RunnerState::ProcessObjectOf(*program->GetProcess());
    if (child->IsRunning()) child->Terminate(0);
}

inline DWORD PidOf(const Ref<Program>& program) {
    return RunnerState::ProcessObjectOf(*program->GetProcess())->GetProcessId();
}

inline int NiceOf(DWORD pid) { return std::stoi(ToolFirstLine("ps -o ni= -p " + std::to_string(pid))); }

// The affinity mask as taskset prints it, in hexadecimal without "0x".
inline std::string AffinityOf(DWORD pid) {
    std::string line = ToolFirstLine("taskset -p " + std::to_string(pid));
    size_t colon = line.rfind(": ");
    return colon == std::string::npos ? line : line.substr(colon + 2);
}

// Appends "<name>:run" or "<name>:undo<empty>" (the program reference was
// empty) to a shared log; Run can be told to throw or to call a hook.
class RecordingAction : public AbstractEventAction {
public:
    RecordingAction(std::string name, std::vector<std::string>* log) : m_name(std::move(name)), m_log(log) {}
    void Run(Ref<Program>) override {
        m_log->push_back(m_name + ":run");
        if (onRun) onRun();
        if (throws) throw 1;
    }
    void Undo(Ref<Program> program) override { m_log->push_back(m_name + (program ? ":undo" : ":undo<empty>")); }

    std::function<void()> onRun;
    bool throws = false;

private:
    std::string m_name;
    std::vector<std::string>* m_log;
};

}  // namespace events_test
