// Process: how one process is started (executable, arguments, working
// folder, job object, console flag, window state, affinity, priorities) and
// the redirection of its standard streams. A managed program holds one, the
// recovery program holds one, and the run-programs action holds a list.
//
// XML: "Process" with the child elements "ProcessPath", "StartupPath",
// "StartupParameters", "ProcessGroup", "ConsoleApp", "ShowWindow",
// "AffinityMask" (empty when all bits are set), "Priority",
// "ThreadPriority" (the three enumerations by name), then "Redirection"
// when present. Readers also accept attributes of the same names. A process
// made from a service's command line (marked CommandLineProcess) writes and
// reads only "ProcessPath", "StartupPath" and "StartupParameters".
//
// Thread safety: the definition's fields have no lock; the run-time state
// has its own (see below).
#pragma once

#include <vector>

#include "Framework/Mutex.h"
#include "Framework/System/Win32/Counters.h"
#include "Framework/System/Win32/Process.h"
#include "model/Redirection.h"

namespace Sprocklet {

class EnvironmentVariables;

class Process : public SerializableObject {
    KV_DECLARE_CLASS(Process, SerializableObject)
public:
    Process();

    // Writes the child elements in the order of the file comment.
    void Save(TiXmlElement* element) override;
    // False for a null element (nothing changes); otherwise every field
    // with its default, and the Redirection from "Redirection" (a missing
    // element keeps the one held); a CommandLineProcess reads only its three
    // texts. True.
    bool Load(TiXmlElement* element) override;

    // ProcessPath, in double quotes when it contains a blank, then a blank
    // and StartupParameters when there are any.
    TString<wchar_t> GetCommandLine() const;
    // A process of a command line: the executable is the text inside leading
    // double quotes (to the end when the quote does not close), else the text
    // up to the first blank; the parameters are the rest; both trimmed.
    // StartupPath is the executable's folder (with its trailing '/', empty
    // for a bare name); every other field keeps its default. Empty when the
    // executable is empty.
    static Ref<Process> FromCommandLine(const TString<wchar_t>& commandLine);
    TString<wchar_t> GetProcessPath() const { return ProcessPath; }
    TString<wchar_t> GetStartupPath() const { return StartupPath; }
    TString<wchar_t> GetStartupParameters() const { return StartupParameters; }

    // Text readers: the value of the first name that equals the text
    // ignoring case; no match gives 5 (Show), 0x20 (Normal) and 0 (Normal).
    static int32_t StringToShowWindow(TString<wchar_t> text);
    static uint32_t StringToPriority(TString<wchar_t> text);
    static int32_t StringToThreadPriority(TString<wchar_t> text);
    // Writers: the first name of the value; a value without a name gives
    // "Show" and "Normal".
    static const char* ShowWindowToString(int32_t value);
    static const char* PriorityToString(uint32_t value);
    static const char* ThreadPriorityToString(int32_t value);
    // Every name StringToPriority takes, in its order.
    static const std::vector<const char*>& PriorityNames();

    // The redirection as a new reference (empty when none); replacing adds
    // the new reference before the old one is released.
    Ref<Sprocklet::Redirection> GetRedirection() const { return Redirection; }
    void SetRedirection(Ref<Sprocklet::Redirection> value) { Redirection = value; }

    // Runner hooks (neutral bodies do nothing, report not running).
    //
    // Start: continues the process when the runner has suspended it and it
    // still runs; otherwise starts a new one with the command line and
    // working folder expanded from the list (may be empty) and its
    // environment block; failures go to the log.
    void Start(Ref<Sprocklet::EnvironmentVariables> variables);
    // Suspends the running process once, and marks it suspended.
    void Suspend();
    // Asks the process to end (console break, window close or SIGTERM),
    // waits about three seconds, then terminates it. Never fails.
    void Stop();
    // Whether the process object holds a process that still runs.
    bool IsRunning();
    // Returns when the process has ended, or after timeoutMs (-1: no limit).
    void Wait(int32_t timeoutMs);
    // One sample of both counters while the process runs; dropping them.
    void UpdateCounters();
    void ResetCounters();

    TString<wchar_t> ProcessPath;        // the executable
    TString<wchar_t> StartupPath;        // the working folder
    TString<wchar_t> StartupParameters;  // its arguments
    TString<wchar_t> ProcessGroup;       // job object to join; empty: none
    bool ConsoleApp;
    int32_t ShowWindow;     // a show-window command; 5 (SW_SHOW)
    uint64_t AffinityMask;  // all bits set: no mask
    uint32_t Priority;      // a priority class; 0x20 (NORMAL_PRIORITY_CLASS)
    int32_t ThreadPriority; // 0 (THREAD_PRIORITY_NORMAL)
    Ref<Sprocklet::Redirection> Redirection;
    // Made from a service's command line by the central server: its XML
    // form is short (see the file comment). False for every other process.
    bool CommandLineProcess;

protected:
    KV_RUNTIME_STATE;
    // The runner's, never stored (runner/RunnerState.h reaches them): the
    // lock that keeps starts, stops, pauses and status reads of this process
    // apart (the supervising thread and the service's control thread both
    // reach it; re-entrant), and under it the process object (one with no
    // command line after construction), whether the runner suspended it,
    // its counters (none after construction), why the last start failed
    // (its Windows code, 0 when it did not fail, and a text naming the
    // program or the folder that failed), and whether a start leaves out its
    // routine log lines (its program repeats one failure over and over).
    MutexBase m_runLock;
    Ref<CProcess> m_processObject GUARDED_BY(m_runLock) = Ref<CProcess>(new CProcess(nullptr, L""));
    bool m_suspended GUARDED_BY(m_runLock) = false;
    Ref<Counters::Memory> m_memoryCounter GUARDED_BY(m_runLock);
    Ref<Counters::Processor> m_processorCounter GUARDED_BY(m_runLock);
    DWORD m_startError GUARDED_BY(m_runLock) = 0;
    TString<wchar_t> m_startErrorText GUARDED_BY(m_runLock);
    bool m_quietStart GUARDED_BY(m_runLock) = false;
};

}  // namespace Sprocklet
