// The runner's service object, its event-log writer and its configuration
// file: see ProcessService.h.
#include "runner/ProcessService.h"

#include "Framework/Debug.h"

#include <cstdio>
#include <cwchar>
#include <vector>

#include "Framework/FileSystem.h"
#include "platform/process.h"
#include "platform/security.h"
#include "platform/threadsafety.h"
#include "platform/version.h"
#include "runner/Messages.h"
#include "runner/RunnerState.h"

ProcessService* ProcessService::Current = nullptr;
Ref<ProcessService> ProcessService::Instance;

namespace {

// Writes wide text to a standard stream as UTF-8.
void Put(FILE* stream, const TString<wchar_t>& text) {
    TString<char> utf8 = text.ToUtf8();
    fwrite(utf8.GetString(), 1, utf8.GetLength(), stream);
    fflush(stream);
}

// The user of the runner's own token, as the SID's bytes, for the entries
// it reports; empty when it cannot be read (the entry then has no SID). The
// runner's account does not change while it runs, so it is read once it has
// been found, not with every entry (a program's restart reports two).
std::vector<unsigned char> RunnerUserSid() {
    static PlainMutex lock;
    static std::vector<unsigned char> known GUARDED_BY(lock);
    PlainLock hold(lock);
    if (!known.empty()) return known;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return known;
    DWORD needed = 0;
    std::vector<unsigned char> tokenUser;
    if (!GetTokenInformation(token, TokenUser, nullptr, 0, &needed) && GetLastError() == ERROR_INSUFFICIENT_BUFFER &&
        needed > 0) {
        tokenUser.resize(needed);
        if (GetTokenInformation(token, TokenUser, tokenUser.data(), needed, &needed)) {
            PSID sid = reinterpret_cast<TOKEN_USER*>(tokenUser.data())->User.Sid;
            auto* bytes = static_cast<const unsigned char*>(sid);
            known.assign(bytes, bytes + GetLengthSid(sid));
        }
    }
    CloseHandle(token);
    return known;
}

}  // namespace

ProcessService::ProcessService(const wchar_t* serviceName, const wchar_t* programPath)
    : CSimpleService(serviceName, programPath) {
    Current = this;
    Ref<CEventLog> eventLog = new CEventLog();
    if (eventLog->Register(nullptr, serviceName)) m_eventLog = eventLog;
}

ProcessService::~ProcessService() {
    if (Current == this) Current = nullptr;
    m_eventLog = Ref<CEventLog>();
    m_config = Ref<Config>();
    m_daemon = Ref<Sprocklet::Daemon>();
}

DWORD ProcessService::Run(DWORD argc, LPWSTR* argv) {
    using namespace RunnerMessages;
    ReportServiceEvent(EVENTLOG_INFORMATION_TYPE, CategorySystemEvents, ServiceStarting, TStrings<wchar_t>(),
                       Ref<Buffer<unsigned char>>());
    DWORD result = Execute(argc, argv);
    if (result != 0) {
        // The result names the category in its high word and the message in
        // its low word: 0x10015 is "System Events" with 0xE0000015.
        DWORD category = (CategorySystemEvents & 0xFFFF0000u) | (result >> 16);
        DWORD eventId = 0xE0000000u | (result & 0xFFFFu);
        ReportServiceEvent(EVENTLOG_ERROR_TYPE, category, eventId, TStrings<wchar_t>(), Ref<Buffer<unsigned char>>());
    }
    ReportServiceEvent(EVENTLOG_INFORMATION_TYPE, CategorySystemEvents, ServiceShuttingDown, TStrings<wchar_t>(),
                       Ref<Buffer<unsigned char>>());
    return result;
}

void ProcessService::OnPause() {
    using namespace RunnerMessages;
    ReportServiceEvent(EVENTLOG_INFORMATION_TYPE, CategorySystemEvents, ServicePausing, TStrings<wchar_t>(),
                       Ref<Buffer<unsigned char>>());
    Ref<Sprocklet::Daemon> daemon = m_daemon;
    if (daemon) daemon->Pause();
}

void ProcessService::OnContinue() {
    using namespace RunnerMessages;
    ReportServiceEvent(EVENTLOG_INFORMATION_TYPE, CategorySystemEvents, ServiceResuming, TStrings<wchar_t>(),
                       Ref<Buffer<unsigned char>>());
    Ref<Sprocklet::Daemon> daemon = m_daemon;
    if (!daemon) return;
    // Starts the supervising thread when it does not run; during a pause it
    // ran on, so this changes nothing there.
    daemon->Start();
    // Then the paused programs are resumed (Start of a paused program only
    // continues its process, with its "resumed" entry).
    Ref<Sprocklet::Definition> definition = daemon->GetDefinition();
    Ref<Sprocklet::Programs> programs = definition ? definition->GetPrograms() : Ref<Sprocklet::Programs>();
    if (!programs) return;
    for (uint32_t i = 0; i < programs->GetCount(); ++i) {
        Ref<Sprocklet::Program> program = programs->ItemAt(i);
        Ref<Sprocklet::Process> process = program ? program->GetProcess() : Ref<Sprocklet::Process>();
        if (!process) continue;
        // Under the process's lock, so a stop by the supervision thread
        // cannot come between the test and the resume (a pause and a stop
        // change the program's state under it).
        MutexLock lock(Sprocklet::RunnerState::LockOf(*process));
        if (program->GetRunState().state == Sprocklet::ProgramState::Paused) program->Start();
    }
}

TString<wchar_t> ProcessService::GetProgramFolder() {
    wchar_t path[260] = {};
    DWORD n = GetModuleFileNameW(nullptr, path, 260);
    if (n == 0 || n >= 260) return TString<wchar_t>();
    const wchar_t* slash = wcsrchr(path, L'/');
    if (!slash) return TString<wchar_t>();
    return TString<wchar_t>(path, static_cast<uint32_t>(slash - path + 1));
}

Ref<Config> ProcessService::LoadConfig() {
    TString<char> path = (GetProgramFolder() + L"Sprocklet.cfg").ToUtf8();
    Ref<Config> config;
    if (FileSystem::Path::Exists(path.ToWide().GetString())) {
        Put(stdout, TString<wchar_t>::Formatted(L"Using Config => \"%ls\"\n", path.ToWide().GetString()));
        Ref<SerializableObject> loaded = SerializableObject::LoadFromFile(path.GetString(), new Config());
        config = Ref<Config>::CastFrom(loaded);
    }
    if (!config) {
        Put(stdout, TString<wchar_t>::Formatted(L"Creating Config => \"%ls\"\n", path.ToWide().GetString()));
        config = new Config();
        // An unwritable folder leaves the default in use; nothing else to do.
        SerializableObject::SaveToFile(path.GetString(), config.Get());
    }
    return config;
}

uint32_t ReportServiceEvent(uint16_t type, uint32_t category, uint32_t eventId, TStrings<wchar_t> inserts,
                            Ref<Buffer<unsigned char>> data) {
    ProcessService* service = ProcessService::Current;
    Ref<CEventLog> eventLog = service ? service->GetEventLog() : Ref<CEventLog>();
    if (!eventLog) {
        // Without a service object there is no event source (supervision
        // run outside a service, as in tests): the entry goes to the log.
        TString<wchar_t> line;
        for (uint32_t i = 0; i < inserts.GetCount(); ++i) {
            if (i > 0) line += L"|";
            line += inserts[i];
        }
        Debug::Print(L"Event 0x%08X: %ls", eventId, line.GetString());
        return 0;
    }

    std::vector<const wchar_t*> strings;
    for (uint32_t i = 0; i < inserts.GetCount(); ++i) strings.push_back(inserts[i].GetString());
    void* bytes = data ? data->GetData() : nullptr;
    uint32_t size = data ? data->GetCount() : 0;

    // The user of this process's token; without it the entry has no SID.
    std::vector<unsigned char> user = RunnerUserSid();
    PSID sid = user.empty() ? nullptr : static_cast<PSID>(user.data());
    return eventLog->Report(type, static_cast<uint16_t>(category), eventId, sid,
                            static_cast<uint16_t>(strings.size()), size, strings.empty() ? nullptr : strings.data(),
                            bytes);
}
