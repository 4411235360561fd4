// CServiceImpl<T> and CSimpleService: the body of a service that runs in its
// own process. StartDispatcher (on the main thread) connects to the service
// manager and blocks until the service has stopped; the dispatcher calls
// ServiceMain on the service thread, which registers the control handler,
// reports START_PENDING then RUNNING, runs the derived class's Run and
// reports STOPPED when it returns. Controls arrive on the dispatcher (main)
// thread and become the virtual operations below.
//
// One process hosts one service: the instance is reachable through one
// static pointer, set by Init and cleared by the destructor. The running,
// paused and current-state flags are shared by the dispatcher and service
// threads without a lock (single-word atomics, each written by one side at a
// time); derived classes read IsRunning()/IsPaused() from their own threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Framework/String.h"
#include "Framework/System/Win32/Service.h"
#include "platform/scm.h"
#include "platform/threadsafety.h"

template <class T>
class CServiceImpl {
public:
    CServiceImpl()
        : AcceptStop(true),
          AcceptPause(true),
          m_running(false),
          m_paused(false),
          m_statusHandle(nullptr),
          m_currentState(SERVICE_STOPPED),
          m_run(nullptr) {}
    CServiceImpl(const CServiceImpl&) = delete;
    CServiceImpl& operator=(const CServiceImpl&) = delete;

    virtual ~CServiceImpl() {
        if (s_instance == this) s_instance = nullptr;
    }
    virtual void Pause() {
        m_paused = true;
        SetStatus(SERVICE_PAUSED, 0, 0, 0, 0);
    }
    virtual void Continue() {
        m_paused = false;
        SetStatus(SERVICE_RUNNING, 0, 0, 0, 0);
    }
    virtual void Shutdown() {}
    virtual void Interrogate() {}
    virtual void Stop() {
        m_checkPoint = 1;
        SetStatus(SERVICE_STOP_PENDING, 0, 0, 1, 5000);
        m_running = false;
        WakeWaiters();
        SetStatus(SERVICE_STOP_PENDING, 0, 0, 1, 2000);
    }
    // While the service stops: one more step of the stop begins, which takes
    // at most waitHint ms. The check point advances with each step, so the
    // manager and whoever waits for the stop see the service at work and
    // wait on, however many steps there are. Nothing while the service is
    // not stopping. Any thread.
    void ReportStopProgress(DWORD waitHint) {
        if (m_currentState != SERVICE_STOP_PENDING || !m_statusHandle) return;
        SetStatus(SERVICE_STOP_PENDING, 0, 0, ++m_checkPoint, waitHint);
    }
    // The start type, description and display name used when the program
    // installs itself as a service.
    virtual DWORD GetStartType() { return SERVICE_DEMAND_START; }
    virtual TString<wchar_t> GetDescription() { return TString<wchar_t>(); }
    virtual TString<wchar_t> GetDisplayName() { return m_name; }

    // Fills name, command line (quoted when it holds a blank and no double
    // quote) and registry path, binds Run and makes this the instance.
    void Init(const wchar_t* name, const wchar_t* programPath) {
        m_name = name;
        TString<wchar_t> path(programPath);
        if (path.FindChar(L' ') >= 0 && path.FindChar(L'"') < 0)
            m_commandLine = TString<wchar_t>(L"\"") + path + L"\"";
        else
            m_commandLine = path;
        m_registryPath.Format(L"SYSTEM\\CurrentControlSet\\Services\\%ls", m_name.GetString());
        m_run = &T::Run;
        s_instance = this;
    }

    // Creates this program's own service in the local service manager: its
    // display name, start type (GetStartType, or the one given) and
    // description, the program path (quoted when it holds a blank) without
    // arguments, LocalSystem, three failure actions that restart it at once
    // (reset after a day); an automatic service is started at once. False
    // when the manager cannot be opened or the service not created (the
    // system error in GetLastError).
    bool Install() { return Install(GetStartType()); }
    bool Install(DWORD startType) {
        Ref<CServiceManager> manager = new CServiceManager();
        if (!manager->Open(nullptr, SC_MANAGER_CREATE_SERVICE)) return false;
        TString<wchar_t> displayName = GetDisplayName();
        Ref<CService> service = manager->CreateService(
            m_name.GetString(), displayName.GetString(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, startType,
            SERVICE_ERROR_NORMAL, m_commandLine.GetString(), nullptr, nullptr, nullptr, nullptr, nullptr);
        if (!service) return false;
        SC_ACTION actions[3] = {{SC_ACTION_RESTART, 0}, {SC_ACTION_RESTART, 0}, {SC_ACTION_RESTART, 0}};
        service->SetFailureActions(86400, nullptr, nullptr, 3, actions);
        TString<wchar_t> description = GetDescription();
        if (!description.IsEmpty()) service->SetDescription(description.GetString());
        if (startType & SERVICE_AUTO_START) service->Start(0, nullptr);
        return true;
    }
    // Stops (waiting up to 30 s) and deletes this program's own service.
    // True when there is no such service; false when the manager cannot be
    // opened or the deletion fails.
    bool Uninstall() {
        Ref<CServiceManager> manager = new CServiceManager();
        if (!manager->Open(nullptr, SC_MANAGER_CREATE_SERVICE)) return false;
        Ref<CService> service = manager->OpenService(m_name.GetString(), SERVICE_ALL_ACCESS, SERVICE_READ);
        if (!service) return true;
        service->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 30000);
        return manager->DeleteService(service);
    }

    // Blocks until the service has ended; true whatever the dispatcher's
    // result (GetLastError tells, e.g. 1063 outside the service manager).
    bool StartDispatcher() {
        m_running = true;
        SERVICE_TABLE_ENTRYW table[] = {{m_name.GetBuffer(), &CServiceImpl::ServiceMain}, {nullptr, nullptr}};
        StartServiceCtrlDispatcherW(table);
        return true;
    }

    static void ServiceMain(DWORD argc, LPWSTR* argv) {
        CServiceImpl* self = s_instance;
        if (!self || !self->Register()) return;
        if (self->m_run) (static_cast<T*>(self)->*(self->m_run))(argc, argv);
        self->SetStatus(SERVICE_STOPPED, 0, 0, 0, 0);
    }

    bool Register() {
        m_statusHandle = RegisterServiceCtrlHandlerW(m_name.GetString(), &CServiceImpl::Handler);
        if (!m_statusHandle) return false;
        if (!SetStatus(SERVICE_START_PENDING, 0, 0, 1, 2000)) return false;
        if (!SetStatus(SERVICE_RUNNING, 0, 0, 0, 0)) return false;
        m_running = true;
        return true;
    }

    static void Handler(DWORD control) {
        CServiceImpl* self = s_instance;
        if (!self) return;
        switch (control) {
        case SERVICE_CONTROL_STOP: self->Stop(); return;
        case SERVICE_CONTROL_PAUSE: self->Pause(); break;
        case SERVICE_CONTROL_CONTINUE: self->Continue(); break;
        case SERVICE_CONTROL_INTERROGATE: self->Interrogate(); break;
        case SERVICE_CONTROL_SHUTDOWN: self->Shutdown(); return;
        default: break;
        }
        self->SetStatus(self->m_currentState, 0, 0, 0, 0);
    }

    // Reports the state; a failed report clears running and tries one
    // STOP_PENDING report.
    bool SetStatus(DWORD state, DWORD win32ExitCode, DWORD specificExitCode, DWORD checkPoint, DWORD waitHint) {
        m_currentState = state;
        DWORD accepted = SERVICE_ACCEPT_SHUTDOWN;
        if (AcceptStop) accepted |= SERVICE_ACCEPT_STOP;
        if (AcceptPause) accepted |= SERVICE_ACCEPT_PAUSE_CONTINUE;
        if (state == SERVICE_START_PENDING) accepted = 0;
        SERVICE_STATUS status = {SERVICE_WIN32_OWN_PROCESS,
                                 state,
                                 accepted,
                                 specificExitCode ? static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR) : win32ExitCode,
                                 specificExitCode,
                                 checkPoint,
                                 waitHint};
        if (SetServiceStatus(m_statusHandle, &status)) return true;
        m_running = false;
        WakeWaiters();
        SERVICE_STATUS pending = {SERVICE_WIN32_OWN_PROCESS, SERVICE_STOP_PENDING, accepted, 0, 0, 1, 2000};
        m_currentState = SERVICE_STOP_PENDING;
        SetServiceStatus(m_statusHandle, &pending);
        return false;
    }

    TString<wchar_t> GetServiceName() const { return m_name; }
    TString<wchar_t> GetCommandLine() const { return m_commandLine; }
    TString<wchar_t> GetRegistryPath() const { return m_registryPath; }
    bool IsRunning() const { return m_running; }
    // Waits up to ms while the service runs; the wait ends at once when
    // running turns false (a stop, or a status report that failed). True
    // when the service still runs. Any thread.
    bool WaitWhileRunning(DWORD ms) {
        PlainUniqueLock lock(m_wakeLock);
        m_wake.wait_for(lock.Native(), std::chrono::milliseconds(ms), [this] { return !m_running.load(); });
        return m_running;
    }
    bool IsPaused() const { return m_paused; }
    DWORD GetCurrentState() const { return m_currentState; }
    static CServiceImpl* GetInstance() { return s_instance; }

    bool AcceptStop;
    bool AcceptPause;

protected:
    std::atomic<bool> m_running;
    std::atomic<bool> m_paused;
    SERVICE_STATUS_HANDLE m_statusHandle;
    std::atomic<DWORD> m_currentState;
    std::atomic<DWORD> m_checkPoint{1};  // of the stop under way
    TString<wchar_t> m_name;
    TString<wchar_t> m_commandLine;
    TString<wchar_t> m_registryPath;
    DWORD (T::*m_run)(DWORD, LPWSTR*);

private:
    // Called after running turned false. The lock is taken between the
    // change and the notification, so a waiter that tested the flag before
    // the change is already waiting when it is told.
    void WakeWaiters() {
        { PlainLock lock(m_wakeLock); }
        m_wake.notify_all();
    }
    PlainMutex m_wakeLock;
    std::condition_variable m_wake;

    static inline CServiceImpl* s_instance = nullptr;
};

class CSimpleService : public CServiceImpl<CSimpleService> {
public:
    // Name may be null (Init later); programPath is the program's file.
    CSimpleService(const wchar_t* name, const wchar_t* programPath) {
        if (name) Init(name, programPath);
    }

    void Pause() override {
        OnPause();
        m_paused = true;
        SetStatus(SERVICE_PAUSED, 0, 0, 0, 0);
    }
    void Continue() override {
        OnContinue();
        m_paused = false;
        SetStatus(SERVICE_RUNNING, 0, 0, 0, 0);
    }
    // The service body, on the service thread; returns when the service
    // should stop (IsRunning() turned false). The result is not used.
    virtual DWORD Run(DWORD argc, LPWSTR* argv) = 0;
    virtual void OnPause() {}
    virtual void OnContinue() {}
};
