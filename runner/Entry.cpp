// The runner's program entry and command line dispatch: see Entry.h.
#include "runner/Entry.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Framework/System/Win32/Process.h"
#include "Framework/Version.h"
#include "platform/consolesignals.h"
#include "platform/eventlog.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/lazylibs.h"
#include "runner/CommandLine.h"
#include "runner/DefinitionFile.h"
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

void PutUtf8(const std::string& text) {
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
}

Ref<Buffer<unsigned char>> BufferOf(const std::string& bytes) {
    return new Buffer<unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<uint32_t>(bytes.size()));
}

using RunnerDefinitions::ServiceState;
using Sprocklet::DefinitionCheck;

// The line of a document refused before parsing (too large, nested too
// deep), and the line every failed load ends with.
void SayRefused(const TString<wchar_t>& path, const std::string& reason) {
    Put(stdout, TString<wchar_t>::Formatted(L"Refused the configuration '%ls': %ls\n", path.GetString(),
                                            FromUtf8(reason.c_str()).GetString()));
    Say(L"Failed to load the configuration '%ls'\n", path);
}

// Reads, checks and loads a definition file to install, update or run from.
// Its warnings and errors are said, one line each with the file and line; a
// definition with errors is not loaded (false), and the line after them says
// what was not done (nothingDone). checkedText, when given, receives the
// text loaded (the document as checked).
bool LoadChecked(Ref<Sprocklet::Daemon> daemon, const TString<wchar_t>& path, const wchar_t* nothingDone,
                 std::string* checkedText = nullptr) {
    RunnerDefinitions::CheckedFile file = RunnerDefinitions::LoadCheckedFile(daemon, path);
    if (!file.read) {
        if (file.tooLarge)
            SayRefused(path, file.reason);
        else
            Put(stdout, TString<wchar_t>::Formatted(L"Failed to load the configuration '%ls': %ls\n", path.GetString(),
                                                    FromUtf8(file.reason.c_str()).GetString()));
        return false;
    }
    const DefinitionCheck& check = file.check;
    if (check.RefusedByLimits()) {
        SayRefused(path, check.Problems().front().text);
        return false;
    }
    PutUtf8(check.Format(path.ToUtf8().GetString(), DefinitionCheck::Where::FileLine));
    if (check.HasErrors()) {
        Put(stdout, TString<wchar_t>::Formatted(L"Failed to load the configuration '%ls': %ls\n", path.GetString(),
                                                nothingDone));
        return false;
    }
    if (file.loaded) {
        if (checkedText) *checkedText = check.Text();
        return true;
    }
    Say(L"Failed to load the configuration '%ls'\n", path);
    return false;
}

// Why an install or update failed, after the system's text: which service
// holds the display name, or how to change a service that exists.
void SayWhatToDo(DWORD error, Ref<Sprocklet::Daemon> daemon, const TString<wchar_t>& path, bool install) {
    Ref<Sprocklet::Definition> definition = daemon->GetDefinition();
    Ref<Sprocklet::Settings> settings = definition ? definition->GetSettings() : Ref<Sprocklet::Settings>();
    if (error == ERROR_DUPLICATE_SERVICE_NAME && settings) {
        TString<wchar_t> holder = RunnerDefinitions::DisplayNameHolder(settings->GetDisplayName(), daemon->GetName());
        if (!holder.IsEmpty())
            Put(stdout, TString<wchar_t>::Formatted(L"The display name '%ls' is already used by the service '%ls'\n",
                                                    settings->GetDisplayName().GetString(), holder.GetString()));
    } else if (error == ERROR_SERVICE_EXISTS && install) {
        Put(stdout, TString<wchar_t>::Formatted(L"The service '%ls' exists already: 'sprocklet -up %ls' updates it, "
                                                L"'sprocklet -fi %ls' replaces it\n",
                                                daemon->GetName().GetString(), path.GetString(), path.GetString()));
    }
}

int Uninstall(const TString<wchar_t>& argument) {
    Ref<Sprocklet::Daemon> daemon = new Sprocklet::Daemon();
    std::string bytes, reason;
    bool tooLarge = false;
    bool readable = RunnerDefinitions::ReadFile(argument, bytes, reason, tooLarge);
    bool fromFile = readable && !bytes.empty() &&
                    daemon->LoadFromSource(BufferOf(RunnerDefinitions::LenientText(bytes))) && daemon->GetDefinition();
    if (!fromFile && !daemon->LoadFromRegistry(argument)) {
        if (tooLarge) {
            SayRefused(argument, reason);
            return 1;
        }
        if (readable) {
            // A file of that name that holds no definition: why not.
            DefinitionCheck check =
                DefinitionCheck::Run(bytes.data(), bytes.size(), DefinitionCheck::Root::Service, false,
                                     XmlTextSource::kBytes);
            if (check.RefusedByLimits()) {
                SayRefused(argument, check.Problems().front().text);
                return 1;
            }
            if (check.Unparsed() || check.HasErrors())
                PutUtf8(check.Format(argument.ToUtf8().GetString(), DefinitionCheck::Where::FileLine));
            Say(L"Failed to load the configuration '%ls'\n", argument);
            return 1;
        }
        SetLastError(0);
        ServiceState state = Sprocklet::Daemon::IsValidServiceName(argument) ? RunnerDefinitions::StateOf(argument)
                                                                           : ServiceState::Missing;
        if (state == ServiceState::Missing) {
            Put(stdout, TString<wchar_t>::Formatted(L"There is no service '%ls': no service of that name is installed, "
                                                    L"and no definition file of that name can be read (%ls)\n",
                                                    argument.GetString(), FromUtf8(reason.c_str()).GetString()));
        } else if (state == ServiceState::Unknown) {
            DWORD error = GetLastError();
            Say(L"Failed to load the configuration '%ls'\n", argument);
            SayReason(error);
        } else {
            Say(L"The service '%ls' holds no definition of sprocklet: it was not installed with sprocklet -i\n",
                argument);
        }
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
    if (!LoadChecked(daemon, argument, L"nothing was installed or changed")) return 1;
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
            SayWhatToDo(error, daemon, argument, true);
            return 1;
        }
    } else {
        Say(L"Updating the service '%ls'\n", daemon->GetName());
        // A failed update (no such service, a refused configuration) must
        // not look like a success to whoever runs the update.
        SetLastError(0);
        if (!daemon->Update()) {
            DWORD error = GetLastError();
            Say(L"Unable to update the service '%ls'\n", daemon->GetName());
            SayReason(error);
            SayWhatToDo(error, daemon, argument, false);
            return 1;
        }
        // A running service read its definition when it started.
        if (RunnerDefinitions::StateOf(daemon->GetName()) == ServiceState::Running) {
            std::string word = RunnerDefinitions::ShellWord(daemon->GetName());
            Put(stdout, TString<wchar_t>::Formatted(
                            L"The service '%ls' is running: it keeps its old definition until its next start. "
                            L"Restart it to use the new one: scmd stop %ls && scmd start %ls\n",
                            daemon->GetName().GetString(), FromUtf8(word.c_str()).GetString(),
                            FromUtf8(word.c_str()).GetString()));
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
        // No service of that name: a definition file of that name is run,
        // read and checked as an install reads it (what is wrong with it is
        // said), here only: the service loads the text checked. Neither a
        // service nor a file: nothing is said.
        std::string checkedText;
        if (!daemon->GetDefinition() && GetFileAttributesW(argument.GetString()) != INVALID_FILE_ATTRIBUTES &&
            !LoadChecked(daemon, argument, L"nothing was run", &checkedText))
            return 1;
        ProcessService::Instance = new ProcessService(daemon->GetName().GetString(), ProgramPath.GetString());
        ProcessService::Instance->CheckedDefinition = std::move(checkedText);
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
        // A first word that is no option is named before the help.
        if (argc > 1 && CCommandLine::ParseOption(argv[1]) == CCommandLine::ModeNone) {
            Put(stderr, TString<wchar_t>::Formatted(L"Unknown option '%ls'\n", argv[1]));
        }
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
