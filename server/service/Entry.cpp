// The kestrevane program's entry and command line: see Entry.h.
#include "server/service/Entry.h"

#include <csignal>
#include <cstdio>

#include "Framework/System/Win32/EventLog.h"
#include "platform/errors.h"
#include "platform/eventlog.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "server/service/AgentService.h"
#include "server/service/Messages.h"

namespace {

constexpr const wchar_t* kEventLogName = L"Sprocklet";
constexpr DWORD kPathLength = 4096;
constexpr int kHeapArenas = 8;
constexpr int kMapThresholdBytes = 4 * 1024 * 1024;
constexpr int kTrimThresholdBytes = 8 * 1024 * 1024;

void PrintHelp() {
    static const char* const kLines[] = {
        "Kestrevane: Central service to maintain Sprocklet state and connections.",
        "",
        "Kestrevane Options:",
        "  --help : Show this help screen.",
        "  --install : Install SPKVS service.",
        "  --install-disabled : Install SPKVS service disabled, not started.",
        "  --uninstall : Uninstall the SPKVS service.",
        "Global Sprocklet Service Options:",
        "  --list-all : Show all Sprocklet services.",
        "  --stop-all : Stop all Sprocklet services.",
        "  --uninstall-all : Uninstall all Sprocklet services.",
        "",
    };
    for (const char* line : kLines) {
        fputs(line, stdout);
        fputc('\n', stdout);
    }
    fflush(stdout);
}

// A failed install or uninstall: what failed, with the system's code and
// text (the service manager unreachable, the service already there, ...).
int Failed(const char* what, DWORD code) {
    const wchar_t* text = platform::ErrorText(code);
    fprintf(stderr, "kestrevane: cannot %s the service %ls: error %u: %ls\n", what, AgentService::kServiceName,
            static_cast<unsigned>(code), text ? text : L"");
    return 1;
}

}  // namespace

int KestrevaneMain(int argc, wchar_t** argv) {
    // A peer that goes away never ends the server.
    signal(SIGPIPE, SIG_IGN);
    platform::SetEventMessageLookup(&ServerMessages::Text);
    wchar_t path[kPathLength] = {};
    GetModuleFileNameW(nullptr, path, kPathLength);
    Ref<AgentService> service = new AgentService(AgentService::kServiceName, path);

    if (argc > 1 && argv[1]) {
        TString<wchar_t> option(argv[1]);
        if (option.CompareNoCase(L"--help") == 0) {
            PrintHelp();
            return 0;
        }
        bool disabled = option.CompareNoCase(L"--install-disabled") == 0;
        if (disabled || option.CompareNoCase(L"--install") == 0) {
            // Installed already is what was asked for.
            if (!service->Install(disabled ? SERVICE_DISABLED : service->GetStartType()) &&
                GetLastError() != ERROR_SERVICE_EXISTS)
                return Failed("install", GetLastError());
            CEventLog::InstallSource(kEventLogName, AgentService::kServiceName, path, ServerMessages::CategoryCount);
            return 0;
        }
        if (option.CompareNoCase(L"--uninstall") == 0) {
            if (!service->Uninstall()) return Failed("uninstall", GetLastError());
            CEventLog::UninstallSource(kEventLogName, AgentService::kServiceName);
            return 0;
        }
        if (option.CompareNoCase(L"--uninstall-all") == 0) return static_cast<int>(service->UninstallAll());
        if (option.CompareNoCase(L"--stop-all") == 0) return static_cast<int>(service->StopAll());
        if (option.CompareNoCase(L"--list-all") == 0) return static_cast<int>(service->ListAll());
    }
    // Every connection is served by a thread of its own (a hundred runners
    // keep a hundred connections): unbounded, each such thread would get a
    // heap arena of its own, up to eight per processor, each holding pages
    // of its own. Eight serve them as well: with fewer, the threads of busy
    // connections (a listing's callers, eight at once) queue on the arenas'
    // locks for every piece of a request they read (4 MB more at the peak
    // of a hundred runners and eight callers than with four).
    platform::LimitHeapArenas(kHeapArenas);
    // A listing's answer (hundreds of kilobytes, made and freed on every
    // call) comes from the heap and its pages stay for the next call,
    // instead of a fresh mapping to fault in, clear and unmap every time.
    platform::SetHeapThresholds(kMapThresholdBytes, kTrimThresholdBytes);
    // The service accepts stop and shutdown only.
    service->AcceptPause = false;
    service->StartDispatcher();
    return 1;
}
