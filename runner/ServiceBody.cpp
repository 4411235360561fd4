// The body of a runner service and its status report to the central server:
// ProcessService::Execute, the service's log file, and the status record of
// a process.

#include <filesystem>

#include "Framework/Debug.h"
#include "Framework/FileSystem.h"
#include "Framework/System/Win32/Counters.h"
#include "Framework/System/Win32/Process.h"
#include "net/CaughtError.h"
#include "net/SecureSocket.h"
#include "platform/fileio.h"
#include "platform/heap.h"
#include "remote/Proxy.h"
#include "runner/CommandLine.h"
#include "runner/DefinitionFile.h"
#include "runner/Messages.h"
#include "runner/ProcessService.h"
#include "runner/ProgramStates.h"
#include "runner/ReportTarget.h"
#include "runner/Rotation.h"
#include "runner/StatusRecord.h"
#include "runner/Supervision.h"

namespace {

constexpr DWORD kReportIntervalMs = 1000;
// The status reads the last memory figure and the processor share over the
// last second: a few seconds of samples are all the counters need to keep.
constexpr int32_t kCounterWindowSeconds = 5;
// How long a report waits for the supervising thread's fresh status list:
// a pass under way (a program's start delay, a stop) may hold it up longer,
// and the report then goes with the list held.
constexpr uint32_t kRefreshWaitMs = 500;
// Freed heap memory goes back to the system after the second report, when
// start-up is over (reading the registry and the definition, loading the
// TLS library and making its context leave a few hundred kilobytes free),
// and then once every this many reports; in between, freed pages stay for
// the next report to use again rather than being faulted in anew.
constexpr uint32_t kReportsBetweenHeapTrims = 60;
constexpr uint32_t kReportOfFirstHeapTrim = 2;

// The service name becomes a file name: it must name one plain file inside
// the log folder (no separator, no "." or "..", no control character).
bool IsUsableLogName(const TString<wchar_t>& name) {
    uint32_t length = name.GetLength();
    if (length == 0 || length > 256) return false;
    if (name == L"." || name == L"..") return false;
    for (uint32_t i = 0; i < length; ++i) {
        wchar_t c = name.GetString()[i];
        if (c < 0x20 || c == 0x7F || c == L'/' || c == L'\\') return false;
    }
    return true;
}

// What a report is made of: the service, its programs, and the runner's own
// process with its counters.
struct ReportSource {
    Ref<Sprocklet::Daemon> daemon;
    TString<wchar_t> name;  // the service's
    Ref<Sprocklet::Programs> programs;
    Ref<CProcess> self;
    Ref<Counters::Memory> memory;
    Ref<Counters::Processor> processor;
};

// The answer to the last report, when one was sent (awaiting), which has had
// the pause between reports to arrive: read now rather than waited for after
// sending, which would wake the runner once more every second. A failed
// answer (an error status, a fault, a dropped connection) ends that report
// as it would have then; the connection it broke is made anew by the next
// report. The target tells the log, once for each reason. False when an
// awaited answer failed.
bool CollectAnswer(ReportTarget& target, bool awaiting) {
    Ref<ReportProxy> proxy = target.Proxy();
    TString<wchar_t> failure;
    try {
        proxy->CollectAnswer();
        failure = proxy->TakeFailure();
    } catch (...) {
        if (!awaiting) return true;
        target.Failed(Net::CaughtErrorText());
        return false;
    }
    if (!awaiting) return true;
    if (failure.IsEmpty()) {
        target.Passed();
        return true;
    }
    target.Failed(failure);
    return false;
}

// One report; whatever goes wrong in it (the server unreachable, an HTTP
// error, a fault) drops this report only, and the target's log says so once
// for as long as the reason stays the same. True when the report was sent:
// its answer is collected before the next.
bool Report(ReportTarget& target, ReportSource& source) {
    // A plain binding is judged against the privileged-port setting as it
    // is now, not as it was when the address was worked out.
    target.Recheck();
    Ref<ReportProxy> proxy = target.Proxy();
    TString<wchar_t> failure;
    bool sent = false;
    try {
        // The connection (kept alive from the last report when the server
        // allows) is made first: nothing is sampled or built for a server
        // that cannot be reached, which ends this report as the failed call
        // would. (The processor share spans the time since the last sample,
        // however long the server was away.)
        if (!proxy->Connect()) {
            failure = proxy->TakeFailure();
            if (failure.IsEmpty()) failure = L"the connection did not open";
            // Nobody reads the programs' status list until the server
            // answers again; the quiet pass only looks at the programs.
            Sprocklet::SetStatusListWanted(false);
            Sprocklet::ReportQuietPass(source.programs.Get(), false);
        } else {
            // The quiet pass builds the programs' list now. When the
            // supervising thread makes the passes (a program wants one every
            // cycle, or a process just ended), its last pass built it; back
            // after reports that could not be sent, that list is as old as
            // the outage, and a fresh one is asked for.
            if (!Sprocklet::ReportQuietPass(source.programs.Get(), true) && !Sprocklet::IsStatusListWanted())
                Sprocklet::RefreshStatusList(source.programs.Get(), kRefreshWaitMs);
            source.memory->AddSample(source.self);
            source.processor->AddSample(source.self);
            Ref<Kestrevane::ProcessStatus> main =
                Sprocklet::FillProcessStatus(source.self, source.memory, source.processor, source.name);
            Ref<Kestrevane::DaemonStatus> status = new Kestrevane::DaemonStatus();
            status->SetState(0);
            status->SetMain(main);
            // Every program's state as it is now, beside the figures of the
            // supervision's last list.
            status->SetChildren(
                Sprocklet::WithProgramStates(source.programs.Get(), source.daemon->GetProcessStatuses()));
            sent = proxy->SendUpdateStatus(source.name, status);
            failure = proxy->TakeFailure();
            if (!sent && failure.IsEmpty()) failure = L"nothing could be written";
        }
    } catch (...) {
        // The next report follows after the pause.
        target.Failed(Net::CaughtErrorText());
        return false;
    }
    // The next report follows after the pause.
    if (!failure.IsEmpty()) target.Failed(failure);
    return sent;
}

}  // namespace

bool ProcessService::OpenServiceLog(const TString<wchar_t>& serviceName) {
    if (!IsUsableLogName(serviceName)) return false;
    Ref<FileSystem::Path> folder = FileSystem::Path::GetModuleDirectory(nullptr);
    if (!folder) return false;
    folder->Append(L"Logs/Sprocklet");
    folder->Create();
    TString<wchar_t> path = folder->GetFullPath() + TString<wchar_t>::Formatted(L"%ls.log", serviceName.GetString());
    // A runner under an account that may not write beside the program keeps
    // its log on standard error, which the service manager writes to the
    // service's output file for that account.
    HANDLE probe = CreateFileW(path.GetString(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        Debug::Print(L"Cannot write the log file %ls: (%d) %ls; logging to standard error", path.GetString(),
                     static_cast<int>(code), TString<wchar_t>(code, 1024).GetString());
        return true;
    }
    CloseHandle(probe);
    // The log holds command lines of programs, which may carry secrets: the
    // file is the owner's alone, also when it was made before.
    Debug::Open(path.GetString(), true, 0600);
    std::error_code ignored;
    std::filesystem::permissions(path.ToUtf8().GetString(), std::filesystem::perms::owner_read |
                                                                std::filesystem::perms::owner_write,
                                 ignored);
    return true;
}

DWORD ProcessService::Execute(DWORD /*argc*/, LPWSTR* /*argv*/) {
    Ref<CCommandLine> commandLine = CCommandLine::Current;
    if (!commandLine || commandLine->GetArguments().GetCount() == 0) return RunnerMessages::ResultNoServiceName;
    TString<wchar_t> argument = commandLine->GetArguments()[0];

    Ref<Sprocklet::Daemon> daemon = new Sprocklet::Daemon(argument);
    m_daemon = daemon;
    // No service of that name: the definition file of that name, as the
    // command line read and checked it (and said what was wrong); read and
    // checked here when it was not.
    if (!daemon->GetDefinition()) {
        std::string text;
        text.swap(CheckedDefinition);
        bool loaded = !text.empty() ? RunnerDefinitions::LoadCheckedText(daemon, text)
                                    : RunnerDefinitions::LoadCheckedFile(daemon, argument).loaded;
        if (!loaded) return RunnerMessages::ResultNoDefinition;
    }
    if (commandLine->GetMode() != CCommandLine::ModeRun) return 0;

    if (!OpenServiceLog(daemon->GetName()))
        Debug::Print(L"The service name '%ls' cannot name a log file; logging to standard error",
                     daemon->GetName().GetString());
    Debug::Print(L"Sprocklet Service Starting");

    m_config = LoadConfig();
    // The log is rotated by size from here on: a program that fails over
    // and over never fills the disk.
    Debug::SetRotation(m_config->LogLimit, m_config->LogFiles);
    // So are the archives the definition's rotation rules make of an output.
    Sprocklet::SetRotatedFilesKept(m_config->RotatedFiles);
    // And a program that ends at once is not started again at once.
    Sprocklet::SetRestartFloor(m_config->RestartFloor);
    // The local central server's own certificate is trusted through the
    // configured file; the server's certificate is checked all the same.
    TString<char> trustFile = m_config->GetTrustFile(GetProgramFolder().ToUtf8());
    if (!trustFile.IsEmpty()) Net::SecureSocket::SetTrustFile(trustFile.GetString());
    // The reports go to the configured server, or to the port of the server
    // beside the runner (ReportTarget.h).
    ReportTarget target(m_config, GetProgramFolder().ToUtf8());

    daemon->Start();
    Ref<Sprocklet::Definition> definition = daemon->GetDefinition();
    ReportSource source;
    source.daemon = daemon;
    source.name = daemon->GetName();
    source.programs = definition ? definition->GetPrograms() : Ref<Sprocklet::Programs>();
    source.self = new CProcess(GetCurrentProcess(), GetCurrentProcessId(), GetCurrentThread(), GetCurrentThreadId(),
                               true);
    source.memory = Sprocklet::NewStatusMemoryCounter(kCounterWindowSeconds);
    source.processor = Sprocklet::NewStatusProcessorCounter(kCounterWindowSeconds);

    uint32_t reports = 0;
    // Whether a report was sent whose answer is not collected yet.
    bool awaiting = false;
    // The quiet passes come with the reports (see SetQuietPassesByReport).
    Sprocklet::SetQuietPassesByReport(true);
    while (IsRunning()) {
        CollectAnswer(target, awaiting);
        awaiting = Report(target, source);
        if (++reports % kReportsBetweenHeapTrims == kReportOfFirstHeapTrim) platform::TrimHeap();
        // Unless the report makes the quiet pass itself, the supervising
        // thread builds the programs' list for the next report in its last
        // pass before it.
        Sprocklet::SetNextReportDue(GetTickCount64() + kReportIntervalMs, kReportIntervalMs);
        // The pause between reports ends at once when the service is stopped.
        if (!WaitWhileRunning(kReportIntervalMs)) break;
        while (IsPaused() && WaitWhileRunning(kReportIntervalMs)) {
        }
    }

    Sprocklet::SetQuietPassesByReport(false);
    daemon->Stop();
    Debug::Print(L"Sprocklet Service Stopping");
    return 0;
}
