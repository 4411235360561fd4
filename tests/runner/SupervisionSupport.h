// Helpers of the supervision tests: the log captured into a file, programs
// that run the test child, the child's report, and events and actions that
// record what the supervision did.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <algorithm>
#include <map>
#include <mutex>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Framework/Debug.h"
#include "model/Definition.h"
#include "runner/RunnerState.h"
#include "tests/support/Files.h"
#include "tests/support/TempRoot.h"
#include "tests/support/Wait.h"

inline std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

inline std::string ChildPath() { return std::string(KV_BIN_DIR) + "/runner_child"; }


// What the child wrote about itself.
struct ChildReport {
    std::map<std::string, std::string> values;  // pid, cwd, nice, cpus
    std::vector<std::string> args;
    std::vector<std::string> env;  // NAME=value in the child's order

    static ChildReport Read(const std::string& path) {
        ChildReport report;
        std::istringstream in(ReadFile(path));
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("env:", 0) == 0)
                report.env.push_back(line.substr(4));
            else if (line.rfind("arg=", 0) == 0)
                report.args.push_back(line.substr(4));
            else if (auto eq = line.find('='); eq != std::string::npos)
                report.values[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return report;
    }
    // The first value of the variable, or "<missing>".
    std::string Env(const std::string& name) const {
        for (const auto& e : env)
            if (e.rfind(name + "=", 0) == 0) return e.substr(name.size() + 1);
        return "<missing>";
    }
    int Count(const std::string& name) const {
        int n = 0;
        for (const auto& e : env) n += e.rfind(name + "=", 0) == 0;
        return n;
    }
    pid_t Pid() const {
        auto it = values.find("pid");
        return it == values.end() ? 0 : static_cast<pid_t>(std::stoi(it->second));
    }
};

// The process-wide log written to a file of the test's root for the
// test's life.
class LogCapture {
public:
    explicit LogCapture(const std::string& path) : m_path(path) { Debug::Open(path.c_str(), false); }
    ~LogCapture() { Debug::Close(); }
    std::string Text() const { return ReadFile(m_path); }
    bool Has(const std::string& text) const { return Text().find(text) != std::string::npos; }
    int Count(const std::string& text) const {
        std::string all = Text();
        int n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }

private:
    std::string m_path;
};

// What the recording events and actions saw, in order, with the time of
// each line. The supervising thread writes while the test reads.
struct Journal {
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_lines.push_back(line);
        m_times.push_back(std::chrono::steady_clock::now());
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_lines;
    }
    int Count(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_lock);
        return static_cast<int>(std::count(m_lines.begin(), m_lines.end(), line));
    }
    // When the line was first written (the epoch when never).
    std::chrono::steady_clock::time_point TimeOf(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_lock);
        for (size_t i = 0; i < m_lines.size(); ++i)
            if (m_lines[i] == line) return m_times[i];
        return {};
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_lines.clear();
        m_times.clear();
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
    std::vector<std::chrono::steady_clock::time_point> m_times;
};

// An action that writes its tag to the journal (and may do more).
class RecordingAction : public Sprocklet::AbstractEventAction {
public:
    RecordingAction(Journal* journal, std::string tag, std::function<void(Ref<Sprocklet::Program>)> more = {})
        : m_journal(journal), m_tag(std::move(tag)), m_more(std::move(more)) {}
    void Run(Ref<Sprocklet::Program> program) override {
        m_journal->Add(m_tag);
        if (m_more) m_more(program);
    }

private:
    Journal* m_journal;
    std::string m_tag;
    std::function<void(Ref<Sprocklet::Program>)> m_more;
};

// An event of one of the start and stop classes with recording actions.
template <class E>
Ref<E> EventWith(Journal* journal, std::initializer_list<const char*> tags) {
    Ref<E> event = new E();
    for (const char* tag : tags) event->Add(new RecordingAction(journal, tag));
    return event;
}

// An event that holds when the program's process does not run, and writes
// every check to the journal ("check running" / "check ended"); its action
// starts the program again.
class EndedEvent : public Sprocklet::AbstractEvent {
public:
    explicit EndedEvent(Journal* journal) : m_journal(journal) {
        Add(new RecordingAction(journal, "start again", [](Ref<Sprocklet::Program> p) { p->Start(); }));
    }
    int32_t Check(Ref<Sprocklet::Program> program) override {
        bool running = program->GetProcess()->IsRunning();
        m_journal->Add(running ? "check running" : "check ended");
        return running ? 0 : 1;
    }

private:
    Journal* m_journal;
};

// A program that runs the test child with the arguments.
inline Ref<Sprocklet::Program> ChildProgram(const std::wstring& name, const std::wstring& parameters) {
    Ref<Sprocklet::Program> program = new Sprocklet::Program();
    program->Name = name.c_str();
    Ref<Sprocklet::Process> process = new Sprocklet::Process();
    process->ProcessPath = Wide(ChildPath()).c_str();
    process->StartupParameters = parameters.c_str();
    program->SetProcess(process);
    return program;
}

// Ends whatever the process object still runs.
inline void Kill(Ref<Sprocklet::Program> program) {
    if (program && program->GetProcess() && program->GetProcess()->IsRunning())
        Sprocklet::RunnerState::ProcessObjectOf(*program->GetProcess())->Terminate(9);
}

namespace Sprocklet::detail {
void MakeCurrent(Daemon* daemon);  // the model's own setter of the current Daemon
}

// The current service: a Daemon with the given settings, current until it
// is destroyed.
inline Ref<Sprocklet::Daemon> CurrentService(Ref<Sprocklet::Settings> settings, bool withDefinition = true) {
    Ref<Sprocklet::Daemon> daemon = new Sprocklet::Daemon();
    Sprocklet::detail::MakeCurrent(daemon.Get());
    if (withDefinition) {
        Ref<Sprocklet::Definition> definition = new Sprocklet::Definition();
        definition->SetSettings(settings);
        daemon->SetDefinition(definition);
    } else {
        daemon->SetDefinition(Ref<Sprocklet::Definition>());
    }
    return daemon;
}

// The processor counter of the process's running program, read under its
// lock (the supervising thread replaces it at every start); empty until the
// process's first sample.
inline Ref<Counters::Processor> ProcessorCounterOf(const Ref<Sprocklet::Process>& process) {
    MutexLock lock(Sprocklet::RunnerState::LockOf(*process));
    return Sprocklet::RunnerState::ProcessorCounterOf(*process);
}

// Until the passes have sampled the program's running process count times
// more (while the status list is wanted, every pass samples each program
// before its step): the pass that made the last sample began after the one
// under way now had ended, and the passes before it stepped every program.
// The counter keeps only the samples of the last second or so: two are
// always kept, more only when the passes come well within a second.
inline bool WaitForPasses(const Ref<Sprocklet::Program>& program, uint32_t count) {
    Ref<Counters::Processor> counter;
    if (!WaitFor([&] {
            counter = ProcessorCounterOf(program->GetProcess());
            return counter ? true : false;
        }, 30000))
        return false;
    counter->Clear();
    return WaitFor([&] { return counter->GetCount() >= count; }, 30000);
}

// The state letter of /proc/<pid>/stat ('T' while stopped), '?' when gone.
inline char ProcState(pid_t pid) {
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}
