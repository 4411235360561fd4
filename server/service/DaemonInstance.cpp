// One managed service of the central server: see DaemonInstance.h.
#include "server/service/DaemonInstance.h"

#include <utility>

#include "net/xmlrpc/Encoding.h"
#include "net/xmlrpc/Message.h"
#include "platform/process.h"
#include "platform/sysinfo.h"

namespace {

// The status reads the last memory figure and the processor share over the
// last second: a few seconds of samples are all the counters need to keep
// (a longer history grew the server by its samples for every service).
constexpr int32_t kCounterWindowSeconds = 5;
constexpr DWORD kControlTimeoutMs = 30000;
constexpr DWORD kStartSettleMs = 1000;
// A runner reports once a second: a running service whose runner has not
// reported for this long is shown as such ("no report since ...").
constexpr ULONGLONG kReportLateMs = 10000;

}  // namespace

DaemonInstance::DaemonInstance(Ref<Sprocklet::Daemon> daemon, TString<char> definitionText)
    : m_daemon(daemon), m_definitionText(std::move(definitionText)), m_status(new Kestrevane::DaemonStatus()) {
    ResetCounters();
}

DaemonInstance::~DaemonInstance() {}

Ref<CService> DaemonInstance::GetService() {
    MutexLock lock(m_lock);
    return m_service;
}

void DaemonInstance::SetService(Ref<CService> service) {
    MutexLock lock(m_lock);
    m_service = service;
}

Ref<CService> DaemonInstance::ReopenService(const std::function<Ref<CService>()>& open) {
    MutexLock lock(m_lock);
    m_service = Ref<CService>();
    m_service = open();
    return m_service;
}

Ref<Kestrevane::DaemonStatus> DaemonInstance::GetStatus() {
    MutexLock lock(m_lock);
    return CopyStatusLocked();
}

DaemonInstance::Listed DaemonInstance::GetListed() {
    MutexLock lock(m_lock);
    if (!m_listedDaemonText)
        m_listedDaemonText = std::make_shared<const std::string>(Net::XMLRPC::EscapedElement(m_daemon.Get(), "Daemon"));
    if (m_statusChanged || !m_listedStatus) {
        m_listedStatus = CopyStatusLocked();
        m_listedStatusText =
            std::make_shared<const std::string>(Net::XMLRPC::EscapedElement(m_listedStatus.Get(), "DaemonStatus"));
        m_statusChanged = false;
    }
    return Listed{m_daemon, m_listedStatus, m_listedDaemonText, m_listedStatusText};
}

namespace {

// Grows with every change of any instance's status (see
// GetListedChangeCount).
std::atomic<uint64_t> g_listedChanges{0};

}  // namespace

uint64_t DaemonInstance::GetListedChangeCount() { return g_listedChanges.load(std::memory_order_acquire); }

void DaemonInstance::MarkStatusChangedLocked() {
    m_statusChanged = true;
    g_listedChanges.fetch_add(1, std::memory_order_release);
}

bool DaemonInstance::IsListedAs(const Listed& listed) {
    MutexLock lock(m_lock);
    return !m_statusChanged && m_listedStatus && listed.daemon.Get() == m_daemon.Get() &&
           listed.status.Get() == m_listedStatus.Get() && listed.daemonText == m_listedDaemonText &&
           listed.statusText == m_listedStatusText;
}

Ref<Kestrevane::DaemonStatus> DaemonInstance::CopyStatusLocked() {
    Ref<Kestrevane::DaemonStatus> copy = new Kestrevane::DaemonStatus();
    copy->SetState(m_status->GetState());
    copy->ReportedAt = m_status->ReportedAt;
    copy->ReportLate = m_status->ReportLate;
    Ref<Kestrevane::ProcessStatus> main = m_status->GetMain();
    if (main) copy->SetMain(new Kestrevane::ProcessStatus(*main));
    copy->SetChildren(m_status->Children);
    return copy;
}

void DaemonInstance::TakeReport(Ref<Kestrevane::ProcessStatus> main,
                                Ref<ObjArray<Ref<Kestrevane::ProcessStatus>>> children) {
    MutexLock lock(m_lock);
    // A report from a process the held status does not name: the service
    // started (or started again) since the last refresh, whose state would
    // still say "stopped" beside the runner's live processes until the next
    // one. Its state and process are read again first (the figures are the
    // report's own).
    if (main && m_service && main->ProcessId != m_servicePid.load()) {
        Ref<PtrBuffer<SERVICE_STATUS_PROCESS>> status = m_service->QueryStatus();
        if (status && status->Get()) {
            m_servicePid = status->Get()->dwProcessId;
            m_status->SetState(status->Get()->dwCurrentState);
        }
    }
    MarkStatusChangedLocked();
    m_status->SetMain(main);
    m_status->SetChildren(children);
    if (m_service && m_daemon && m_daemon->IsManagedService()) NoteReportLocked(true);
}

void DaemonInstance::NoteReportLocked(bool process) {
    if (!process) {
        m_reportTick = 0;
        m_status->ReportedAt = 0;
        m_status->ReportLate = false;
        return;
    }
    m_reportTick = GetTickCount64();
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    m_status->ReportedAt = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    m_status->ReportLate = false;
}

void DaemonInstance::UpdateReportLateLocked() {
    if (m_reportTick == 0) return;
    ULONGLONG now = GetTickCount64();
    // A runner sends nothing while its service is paused (or not yet
    // running): the wait for its next report starts again when it runs.
    if (m_status->GetState() != Kestrevane::DaemonStateRunning) {
        m_reportTick = now;
        m_status->ReportLate = false;
        return;
    }
    m_status->ReportLate = now - m_reportTick > kReportLateMs;
}

void DaemonInstance::SetState(uint32_t state) {
    MutexLock lock(m_lock);
    MarkStatusChangedLocked();
    m_status->SetState(state);
}

void DaemonInstance::ResetCounters() {
    MutexLock lock(m_lock);
    ResetCountersLocked();
}

void DaemonInstance::ResetCountersLocked() {
    MarkStatusChangedLocked();
    m_memory = new Counters::Memory(kCounterWindowSeconds);
    m_processor = new Counters::Processor(kCounterWindowSeconds);
    m_process = Ref<CProcess>();
    Ref<Kestrevane::ProcessStatus> main = new Kestrevane::ProcessStatus();
    main->Name = m_daemon ? m_daemon->GetName() : TString<wchar_t>();
    m_status->SetMain(main);
    m_status->SetChildren(Ref<ObjArray<Ref<Kestrevane::ProcessStatus>>>());
}

void DaemonInstance::KeepStatusOf(DaemonInstance& replaced) {
    if (&replaced == this) return;
    Ref<Kestrevane::DaemonStatus> status;
    Ref<CProcess> process;
    Ref<Counters::Memory> memory;
    Ref<Counters::Processor> processor;
    ServiceProcess serviceProcess;
    {
        MutexLock lock(replaced.m_lock);
        status = replaced.CopyStatusLocked();
        process = replaced.m_process;
        memory = replaced.m_memory;
        processor = replaced.m_processor;
        serviceProcess = replaced.m_serviceProcess;
    }
    MutexLock lock(m_lock);
    MarkStatusChangedLocked();
    m_status->SetState(status->GetState());
    m_status->SetMain(status->GetMain());
    m_status->SetChildren(status->Children);
    m_process = process;
    m_memory = memory;
    m_processor = processor;
    m_serviceProcess = serviceProcess;
    m_servicePid = replaced.m_servicePid.load();
}

void DaemonInstance::UpdateStatus() {
    MutexLock lock(m_lock);
    Ref<PtrBuffer<SERVICE_STATUS_PROCESS>> status;
    if (m_service) status = m_service->QueryStatus();
    UpdateStatusLocked(status ? status->Get() : nullptr);
}

void DaemonInstance::UpdateStatus(const SERVICE_STATUS_PROCESS* status) {
    MutexLock lock(m_lock);
    // Only a service of this computer (one with a handle) has a status from
    // the manager.
    UpdateStatusLocked(m_service ? status : nullptr);
}

void DaemonInstance::UpdateStatusLocked(const SERVICE_STATUS_PROCESS* status) {
    // The state and the figures below change in place.
    MarkStatusChangedLocked();
    if (!status) {
        m_servicePid = 0;
        m_serviceProcess = ServiceProcess();
        NoteReportLocked(false);
        ResetCountersLocked();
        return;
    }
    const SERVICE_STATUS_PROCESS& current = *status;
    m_servicePid = current.dwProcessId;
    if (m_serviceProcess.pid != current.dwProcessId) {
        // A new process: its start time is read once, here.
        ServiceProcess process;
        process.pid = current.dwProcessId;
        process.started = platform::ProcessStartTime(current.dwProcessId);
        if (process.started != 0)
            process.watch = std::make_shared<const platform::ProcessWatch>(process.pid, process.started);
        m_serviceProcess = process;
        // A runner's new process: its reports are awaited from now on.
        if (m_daemon && m_daemon->IsManagedService()) NoteReportLocked(current.dwProcessId != 0);
    }
    m_status->SetState(current.dwCurrentState);
    UpdateReportLateLocked();
    Ref<Kestrevane::ProcessStatus> main = m_status->GetMain();
    if (main) main->ProcessId = current.dwProcessId;
    if (current.dwProcessId == 0) {
        ResetCountersLocked();
        return;
    }
    // A process that ended and a new one under the same service: the old
    // object (and its samples) belong to the old process.
    if (m_process && m_process->GetProcessId() != current.dwProcessId) ResetCountersLocked();
    if (!m_process) {
        // The process the status names (as the service's GetProcess would
        // give it, without asking the manager again).
        HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, current.dwProcessId);
        if (process) m_process = new CProcess(process, current.dwProcessId, nullptr, 0, false);
    }
    if (!m_process) {
        ResetCountersLocked();
        return;
    }
    // A runner reports its own figures.
    if (m_daemon && m_daemon->IsManagedService()) return;
    main = m_status->GetMain();
    if (!main) return;
    main->ProcessId = m_process->GetProcessId();
    if (m_memory->AddSample(m_process)) main->Memory = static_cast<uint32_t>(m_memory->GetLastValue());
    m_processor->AddSample(m_process);
    main->Cpu = m_processor->GetAverage(1);
}

DaemonInstance::ServiceProcess DaemonInstance::GetServiceProcess() {
    MutexLock lock(m_lock);
    return m_serviceProcess;
}

bool DaemonInstance::TakeRecheck() {
    constexpr uint32_t kRechecksPerSecond = 4;
    uint64_t second = GetTickCount64() / 1000;
    uint64_t was = m_recheckSecond.load();
    if (was != second && m_recheckSecond.compare_exchange_strong(was, second)) m_rechecks = 0;
    return ++m_rechecks <= kRechecksPerSecond;
}

void DaemonInstance::ThrowFault(DWORD code) {
    throw Ref<Net::XMLRPC::Exception>(
        new Net::XMLRPC::Exception(static_cast<int32_t>(code), TString<wchar_t>(code, 0)));
}

Ref<Kestrevane::DaemonStatus> DaemonInstance::Start() {
    Ref<CService> service = GetService();
    if (!service) ThrowFault(ERROR_SERVICE_DOES_NOT_EXIST);
    SetState(Kestrevane::DaemonStateStartPending);

    TString<wchar_t> parameters;
    Ref<Sprocklet::Definition> definition = m_daemon ? m_daemon->GetDefinition() : Ref<Sprocklet::Definition>();
    if (definition && definition->GetSettings()) parameters = definition->GetSettings()->GetStartParameters();
    int argc = 0;
    LPWSTR* argv = nullptr;
    if (!parameters.IsEmpty()) argv = CommandLineToArgvW(parameters.GetString(), &argc);
    BOOL started = service->Start(argv ? static_cast<DWORD>(argc) : 0, const_cast<const wchar_t**>(argv));
    DWORD error = GetLastError();
    if (argv) LocalFree(argv);
    if (!started) ThrowFault(error);

    ::Sleep(kStartSettleMs);
    UpdateStatus();
    return GetStatus();
}

Ref<Kestrevane::DaemonStatus> DaemonInstance::Control(DWORD pendingState, DWORD control, DWORD awaitedState) {
    Ref<CService> service = GetService();
    if (!service) ThrowFault(ERROR_SERVICE_DOES_NOT_EXIST);
    SetState(pendingState);
    if (!service->Control(control, awaitedState, kControlTimeoutMs)) ThrowFault(GetLastError());
    UpdateStatus();
    return GetStatus();
}

Ref<Kestrevane::DaemonStatus> DaemonInstance::Stop() {
    return Control(SERVICE_STOP_PENDING, SERVICE_CONTROL_STOP, SERVICE_STOPPED);
}

Ref<Kestrevane::DaemonStatus> DaemonInstance::Pause() {
    return Control(SERVICE_PAUSE_PENDING, SERVICE_CONTROL_PAUSE, SERVICE_PAUSED);
}

Ref<Kestrevane::DaemonStatus> DaemonInstance::Resume() {
    return Control(SERVICE_CONTINUE_PENDING, SERVICE_CONTROL_CONTINUE, SERVICE_RUNNING);
}

Ref<Kestrevane::DaemonStatus> DaemonInstance::Restart() {
    Stop();
    return Start();
}
