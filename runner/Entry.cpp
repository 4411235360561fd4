// The runner's program entry and command line dispatch: see Entry.h.
#include "runner/Entry.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Framework/FileSystem.h"
#include "Framework/System/Win32/Process.h"
#include "Framework/Version.h"
#include "Framework/XmlInput.h"
#include "platform/consolesignals.h"
#include "platform/eventlog.h"
#include "platform/handles.h"
#include "platform/lazylibs.h"
#include "runner/CommandLine.h"
#include "runner/Messages.h"
#include "runner/ProcessService.h"
#include "runner/RunTime.h"

namespace {

void Put(FILE* stream, const TString<wchar_t>& text) {
    TString<char> utf8 = text.ToUtf8();
    fwrite(utf8.GetString(), 1, utf8.GetLength(), stream);
    fflush(stream);
}

void Say(const wchar_t* format, const TString<wchar_t>& value) {
    Put(stdout, TString<wchar_t>::Formatted(format, value.GetString()));
}

// The second line of a failed install or uninstall: the system's text of
// the error, and for a service manager that does not answer, which state
// root it was looked for at.
void SayReason(DWORD error) {
    if (error == 0) return;
    std::wstring text = TString<wchar_t>(error, 0).GetString();
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    Put(stdout, TString<wchar_t>::Formatted(L"Error %u: %ls\n", static_cast<unsigned>(error), text.c_str()));
    if (error == RPC_S_SERVER_UNAVAILABLE) {
        const char* named = getenv("KESTREVANE_ROOT");
        Put(stdout, TString<wchar_t>::Formatted(named && *named ? L"No service manager (scmd) serves the state root "
                                                                  L"'%ls' named by KESTREVANE_ROOT.\n"
                                                                : L"No service manager (scmd) serves the state root "
                                                                  L"'%ls' (KESTREVANE_ROOT is not set).\n",
                                                FromUtf8(platform::StateRoot()).GetString()));
    }
}

void PrintVersion() {
    CFileVersionInfo version;
    version.LoadModule(nullptr);
    const VS_FIXEDFILEINFO& fixed = version.GetFixedInfo();
    TString<wchar_t> specialBuild = version.GetStringByIndex(11);
    Put(stdout, TString<wchar_t>::Formatted(L"sprocklet version %d.%d %ls (build %d)\n",
                                            static_cast<int>(fixed.dwProductVersionMS >> 16),
                                            static_cast<int>(fixed.dwProductVersionMS & 0xFFFF),
                                            specialBuild.GetString(),
                                            static_cast<int>(fixed.dwFileVersionLS >> 16)));
}

// Loads the whole file into the daemon; false when it cannot be read or
// does not hold a definition.
bool LoadFile(Ref<Sprocklet::Daemon> daemon, const TString<wchar_t>& path) {
    Ref<FileSystem::File> file = new FileSystem::File(path.GetString());
    Ref<Buffer<unsigned char>> bytes = file->ReadAll();
    if (!bytes) return false;
    if (daemon->LoadFromSource(bytes) && daemon->GetDefinition()) return true;
    // A document refused before parsing (too large, nested too deep) says
    // why; a plain parse error keeps to the one line below.
    if (bytes->GetCount() > 0 && XmlLastWasRefused())
        Put(stdout, TString<wchar_t>::Formatted(L"Refused the configuration '%ls': %ls\n", path.GetString(),
                                                XmlLastError().ToWide().GetString()));
    return false;
}

int Uninstall(const TString<wchar_t>& argument) {
    Ref<Sprocklet::Daemon> daemon = new Sprocklet::Daemon();
    if (!LoadFile(daemon, argument) && !daemon->LoadFromRegistry(argument)) {
        Say(L"Failed to load the configuration '%ls'\n", argument);
        return 1;
    }
    Say(L"UnInstalling the service '%ls'\n", daemon->GetName());
    SetLastError(0);
    if (daemon->Uninstall()) return 0;
    DWORD error = GetLastError();
    Say(L"Unable to uninstall the service '%ls'\n", daemon->GetName());
    SayReason(error);
    return 1;
}

int InstallOrUpdate(uint32_t mode, const TString<wchar_t>& argument) {
    Ref<Sprocklet::Daemon> daemon = new Sprocklet::Daemon();
    if (!LoadFile(daemon, argument)) {
        Say(L"Failed to load the configuration '%ls'\n", argument);
        return 1;
    }
    if (mode == CCommandLine::ModeForceInstall) {
        Say(L"Deleting the service '%ls'\n", daemon->GetName());
        daemon->Uninstall();  // a service that is not installed is no obstacle
    }
    if (mode == CCommandLine::ModeInstall || mode == CCommandLine::ModeForceInstall) {
        Say(L"Installing the service '%ls'\n", daemon->GetName());
        SetLastError(0);
        if (!InstallWithProgramPath(daemon)) {
            DWORD error = GetLastError();
            Say(L"Unable to install the service '%ls'\n", daemon->GetName());
            SayReason(error);
            return 1;
        }
    } else {
        Say(L"Updating the service '%ls'\n", daemon->GetName());
        // A failed update (no such service, a refused configuration) must
        // not look like a success to whoever runs the update.
        if (!daemon->Update()) {
            Say(L"Unable to update the service '%ls'\n", daemon->GetName());
            return 1;
        }
    }
    return 0;
}

int RunService(const TString<wchar_t>& argument) {
    // The service reads its definition from the registry as it starts and
    // then seldom again: the database library (over 1 MB mapped) is loaded
    // for each use only.
    platform::ReleaseDatabaseLibraryWhenUnused();
    {
        // Read for its name and accepted controls only: the service loads
        // its own copy, and this one goes before the service runs.
        Ref<Sprocklet::Daemon> daemon = new Sprocklet::Daemon(argument);
        ProcessService::Instance = new ProcessService(daemon->GetName().GetString(), ProgramPath.GetString());
        Ref<Sprocklet::Definition> definition = daemon->GetDefinition();
        Ref<Sprocklet::Settings> settings = definition ? definition->GetSettings() : Ref<Sprocklet::Settings>();
        if (!settings) {
            ProcessService::Instance = Ref<ProcessService>();
            return 1;
        }
        ProcessService::Instance->AcceptStop = settings->AcceptStop;
        ProcessService::Instance->AcceptPause = settings->AcceptPause;
    }
    SetConsoleCtrlHandler(&ConsoleCtrlHandler, TRUE);
    platform::WatchConsoleSignals();
    // Returns once the service has stopped, or at once outside the service
    // manager.
    ProcessService::Instance->StartDispatcher();
    SetConsoleCtrlHandler(&ConsoleCtrlHandler, FALSE);
    ProcessService::Instance = Ref<ProcessService>();
    return 1;
}

}  // namespace

void PrintUsage() {
    static const char* const kLines[] = {
        "Sprocklet: program executor and maintainer.",
        "",
        "Options:",
        "  --help | -h : Show this help screen.",
        "  --version | -v : Show version of Sprocklet.",
        "  --install | -i <XML File> : Install service from XML definition file.",
        "  --forceinstall | -fi <XML File> : Force install (replace) service from XML definition file.",
        "  --update | -up  <XML File> : Update service from XML definition file.",
        "  --uninstall | -u <XML File|Service> : Uninstall the service given in the XML file or Service name",
        "",
    };
    for (const char* line : kLines) {
        fputs(line, stdout);
        fputc('\n', stdout);
    }
    fflush(stdout);
}

bool InstallWithProgramPath(Ref<Sprocklet::Daemon> daemon) { return daemon && daemon->Install(ProgramPath); }

BOOL ConsoleCtrlHandler(DWORD ctrlType) {
    switch (ctrlType) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
        ProcessService* service = ProcessService::Current;
        if (ProcessService::Instance && service) service->Stop();
        return TRUE;
    }
    case CTRL_LOGOFF_EVENT: return TRUE;  // the runner outlives a user's logoff
    default: return FALSE;
    }
}

int wmain(int argc, wchar_t** argv) {
    // The model's objects run with the runner's operations from here on.
    Sprocklet::RunnerRunTime::Install();
    platform::SetEventMessageLookup(&RunnerMessageText);
    // Failures are of no consequence here.
    Ref<CProcess> self = new CProcess(GetCurrentProcess(), GetCurrentProcessId(), GetCurrentThread(),
                                      GetCurrentThreadId(), true);
    self->EnablePrivilege(L"SeDebugPrivilege", true);
    self->EnablePrivilege(L"SeShutdownPrivilege", true);

    CCommandLine::Current = CCommandLine::Parse(argc, argv);
    if (!CCommandLine::Current) {
        PrintUsage();
        return 1;
    }
    ProgramPath = CCommandLine::Current->GetProgramPath();
    uint32_t mode = CCommandLine::Current->GetMode();
    if (mode == CCommandLine::ModeHelp) {
        PrintUsage();
        return 0;
    }
    if (mode == CCommandLine::ModeVersion) {
        PrintVersion();
        return 0;
    }
    TStrings<wchar_t> arguments = CCommandLine::Current->GetArguments();
    if (arguments.GetCount() == 0) {
        fputs("Missing Parameters\n", stderr);
        fflush(stderr);
        PrintUsage();
        return 1;
    }
    switch (mode) {
    case CCommandLine::ModeUninstall: return Uninstall(arguments[0]);
    case CCommandLine::ModeRun: return RunService(arguments[0]);
    default: return InstallOrUpdate(mode, arguments[0]);
    }
}
