// A definition read back from an installed service: the central server lists
// every service of the service manager with the same definition classes the
// runner's services use. Its settings come from the manager's configuration
// and the service's Parameters key, one program from its command line, and
// its recovery from the manager's failure actions (the reverse of what
// Daemon::ConfigureService writes).
#include "Framework/System/Win32/HardwareProfile.h"
#include "Framework/System/Win32/Registry.h"
#include "Framework/System/Win32/Service.h"
#include "model/Definition.h"

namespace Sprocklet {

namespace {

const wchar_t kServerServiceName[] = L"SPKVS";
const wchar_t kRunnerProgramName[] = L"sprocklet";
const wchar_t kFailCountArgument[] = L"/fail=%1%";

// The program and parameters of a command line: inside leading double
// quotes, else up to the first blank. False when a quote is never closed.
bool SplitCommandLine(const TString<wchar_t>& text, TString<wchar_t>& program, TString<wchar_t>& parameters) {
    if (text.GetString()[0] == L'"') {
        int close = text.FindChar(L'"', 1);
        if (close < 0) return false;
        program = text.Mid(1, close - 1);
        parameters = text.Mid(close + 1);
        return true;
    }
    int blank = text.FindChar(L' ');
    if (blank < 0) {
        program = text;
        parameters = TString<wchar_t>();
    } else {
        program = text.Left(blank);
        parameters = text.Mid(blank + 1);
    }
    return true;
}

}  // namespace

// --- program and process from a command line -----------------------------------

namespace {

// Whether a service's command line names a program at all: one that opens a
// quote without closing it names none.
bool HasProgram(const TString<wchar_t>& commandLine) {
    TString<wchar_t> program, parameters;
    return SplitCommandLine(commandLine, program, parameters) && !program.Trim().IsEmpty();
}

// The process of a service's command line, marked so that its document is
// the short one; empty when the line names no program.
Ref<Process> ServiceProcess(const TString<wchar_t>& commandLine) {
    if (!HasProgram(commandLine)) return Ref<Process>();
    Ref<Process> process = Process::FromCommandLine(commandLine);
    if (process) process->CommandLineProcess = true;
    return process;
}

}  // namespace

bool Programs::LoadFromService(Ref<CService> service) {
    if (!service) return true;
    TString<wchar_t> commandLine = service->GetBinaryPathName();
    Ref<Program> program = HasProgram(commandLine) ? Program::FromCommandLine(commandLine) : Ref<Program>();
    if (program && program->GetProcess()) program->GetProcess()->CommandLineProcess = true;
    if (program) {
        program->SetOwner(this);
        Add(program);
    }
    return true;
}

// --- settings ------------------------------------------------------------------------

bool Settings::LoadFromService(Ref<CService> service) {
    if (!service) return true;
    Name = service->GetServiceName();
    DWORD type = service->GetServiceType();
    Type = type;
    StartMode = static_cast<int32_t>(service->GetStartType() & 0xF);
    DesktopInteract = (type & SERVICE_INTERACTIVE_PROCESS) != 0;
    if (Name == kServerServiceName) Type = TypeServer;

    // One fresh status tells both whether it runs and which controls it
    // takes now.
    Ref<PtrBuffer<SERVICE_STATUS_PROCESS>> status = service->QueryStatus();
    if (status && status->Get() && status->Get()->dwProcessId != 0) {
        DWORD accepted = status->Get()->dwControlsAccepted;
        AcceptPause = (accepted & SERVICE_ACCEPT_PAUSE_CONTINUE) != 0;
        AcceptStop = (accepted & SERVICE_ACCEPT_STOP) != 0;
    }

    TString<wchar_t> account = service->GetServiceStartName();
    if (account.Left(2) == L".\\") account = account.Mid(2);
    Ref<UserAccount> startAccount = UserAccount::Create(this);
    startAccount->Name = account;
    StartAccount = startAccount;

    DisplayName = service->GetDisplayName();
    Description = service->GetDescription();
    if (service->IsDelayedAutoStart()) StartMode = StartDelayed;

    Ref<ObjArray<Ref<::HardwareProfile>>> profiles = ::HardwareProfile::GetServiceProfiles(Name.GetString());
    if (profiles) {
        Ref<TStrings<wchar_t>> names = new TStrings<wchar_t>();
        for (uint32_t i = 0; i < profiles->GetCount(); ++i)
            if ((*profiles)[i]) names->Add((*profiles)[i]->GetFriendlyName());
        HardwareProfiles = names;
    } else {
        HardwareProfiles = Ref<TStrings<wchar_t>>();
    }

    LoadOrderGroup = service->GetLoadOrderGroup();
    ServiceDependencies = service->GetServiceDependencies();
    GroupDependencies = service->GetGroupDependencies();

    if (Daemon::IsValidServiceName(Name)) {
        CRegistry parameters;
        TString<wchar_t> path = TString<wchar_t>::Formatted(
            L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\%ls\\Parameters", Name.GetString());
        if (parameters.Open(path.GetString(), false, KEY_READ)) {
            const wchar_t* missing = L"\x1";
            TString<wchar_t> value = parameters.GetStringValue(L"SvcStartupParameters", missing);
            if (value != missing) StartParameters = value;
        }
    }
    return true;
}

// --- recovery ---------------------------------------------------------------------------

bool Recovery::LoadFromService(Ref<CService> service) {
    const SERVICE_FAILURE_ACTIONSW* actions = service ? service->GetFailureActions() : nullptr;
    if (!actions) return true;
    RestartMessage = actions->lpRebootMsg ? TString<wchar_t>(actions->lpRebootMsg) : TString<wchar_t>();
    ResetFailCount = static_cast<int32_t>(actions->dwResetPeriod);

    TString<wchar_t> command = actions->lpCommand ? TString<wchar_t>(actions->lpCommand) : TString<wchar_t>();
    if (!command.IsEmpty()) {
        Ref<RecoveryProgram> program = RecoveryProgram::Create(this);
        Ref<Sprocklet::Process> process = ServiceProcess(command);
        if (process) {
            program->AppendFailCount = process->StartupParameters.Find(kFailCountArgument) >= 0;
            if (program->AppendFailCount) {
                process->StartupParameters.Replace(kFailCountArgument, L"");
                process->StartupParameters = process->StartupParameters.Trim();
            }
            process->SetOwner(program.Get());
            program->Process = process;
        }
        Program = program;
    }

    for (DWORD i = 0; i < actions->cActions && actions->lpsaActions; ++i) {
        const SC_ACTION& action = actions->lpsaActions[i];
        Ref<AbstractFailureAction> item;
        switch (action.Type) {
            case SC_ACTION_NONE: item = new IgnoreFailure(); break;
            case SC_ACTION_RESTART: {
                Ref<RestartDaemon> restart = new RestartDaemon();
                restart->RestartDelay = action.Delay;
                item = restart;
                break;
            }
            case SC_ACTION_REBOOT: {
                Ref<RestartSystem> reboot = new RestartSystem();
                reboot->RestartDelay = static_cast<int32_t>(action.Delay);
                item = reboot;
                break;
            }
            case SC_ACTION_RUN_COMMAND: item = new RunProgram(); break;
            default: break;  // no counterpart in the recovery model
        }
        if (!item) continue;
        item->SetOwner(this);
        Add(item);
    }
    return true;
}

bool Advanced::LoadFromService(Ref<CService> service) {
    const SERVICE_FAILURE_ACTIONSW* actions = service ? service->GetFailureActions() : nullptr;
    if (actions && actions->cActions > 0) {
        Ref<Sprocklet::Recovery> recovery = Recovery::Create(this);
        recovery->LoadFromService(service);
        Recovery = recovery;
    } else {
        Recovery = Ref<Sprocklet::Recovery>();
    }
    return true;
}

// --- definition and daemon -------------------------------------------------------------

bool Definition::LoadFromService(Ref<CService> service) {
    Ref<Sprocklet::Settings> settings = m_settings;
    Ref<Sprocklet::Advanced> advanced = m_advanced;
    if (!settings) {
        settings = Settings::Create(this);
        Ref<Sprocklet::Programs> programs = Programs::Create(this);
        programs->LoadFromService(service);
        m_programs = programs;
        advanced = Advanced::Create(this);
    }
    settings->LoadFromService(service);
    if (advanced) advanced->LoadFromService(service);
    m_settings = settings;
    m_advanced = advanced;
    return true;
}

bool Daemon::IsRunnerCommandLine(const TString<wchar_t>& commandLine) {
    TString<wchar_t> program, parameters;
    if (!SplitCommandLine(commandLine.Trim(), program, parameters)) return false;
    program = program.Trim();
    return program.Mid(program.ReverseFind(L'/') + 1).CompareNoCase(kRunnerProgramName) == 0;
}

Ref<Daemon> Daemon::FromService(Ref<CService> service) {
    if (!service) return Ref<Daemon>();
    Ref<Daemon> daemon = new Daemon();
    TString<wchar_t> name = service->GetServiceName();
    // Only a service whose image is the runner counts as a runner service;
    // a stored definition alone does not make one. A runner service without
    // its stored definition is one being installed (the manager makes the
    // service first, the definition is stored last, after the description
    // and the recovery): it is not read as a service of its own meanwhile,
    // which it is not.
    bool runner = IsRunnerCommandLine(service->GetBinaryPathName());
    if (runner && !daemon->LoadFromRegistry(name)) return Ref<Daemon>();
    Ref<Definition> definition = runner ? daemon->GetDefinition() : Ref<Definition>();
    if (!definition) definition = Definition::Create(daemon.Get());
    definition->LoadFromService(service);
    daemon->SetDefinition(definition);
    if (runner) definition->GetSettings()->Type = Settings::TypeRunner;
    return daemon;
}

}  // namespace Sprocklet
