// The service manager wrappers: ServiceHandle owns one service or manager
// handle; CServiceManager holds a connection to the manager of the local
// computer and creates, opens, enumerates and deletes services; CService holds
// one opened service with a snapshot of its configuration and status, changes
// its configuration, starts it, sends it controls and waits for the state a
// control leads to. PrepareServiceAccount normalises an account name and
// grants the account the right to log on as a service.
//
// Nothing here throws except PrepareServiceAccount (SecurityPolicyException,
// or the lookup's Ref<Exception>), which CreateService and ChangeConfig catch.
// Failures return false or an empty Ref with the system error in
// GetLastError; creation, opening and deletion also log one line.
//
// Threads: none of these classes locks; one object is used by one thread at
// a time, except that several threads may enumerate through one
// CServiceManager at once (EnumServicesStatus, EnumServices). A CService destructor that holds a restart thread blocks until that
// thread has ended. Returned Refs are owned by the caller.
#pragma once

#include <atomic>
#include <vector>

#include "Framework/Buffer.h"
#include "Framework/Object.h"
#include "Framework/String.h"
#include "Framework/System/Win32/Process.h"
#include "Framework/Thread.h"
#include "platform/scm.h"


class ServiceHandle : public Object {
    KV_DECLARE_CLASS(ServiceHandle, Object)
public:
    explicit ServiceHandle(SC_HANDLE handle = nullptr) : m_handle(handle) {}
    ~ServiceHandle() override;
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;

    SC_HANDLE Get() const { return m_handle; }

private:
    SC_HANDLE m_handle;
};

// Thrown by PrepareServiceAccount when a policy operation fails.
struct SecurityPolicyException {
    int32_t code;  // the status the failing policy operation returned
    TString<wchar_t> message;
};

// In and out: account (a leading ".\" dropped; "LocalSystem", "NT
// Authority\LocalService" or "NT Authority\NetworkService" for those
// accounts) and password (emptied for built-in accounts). True only for an
// account given as LocalSystem by name: callers keep
// SERVICE_INTERACTIVE_PROCESS then. Grants SeServiceLogonRight and
// SeTcbPrivilege (and, when interactive, four more) to ordinary accounts.
bool PrepareServiceAccount(TString<wchar_t>& account, TString<wchar_t>& password, bool interactive);

class CService : public Object {
    KV_DECLARE_CLASS(CService, Object)
public:
    // A thread that restarts the service asynchronously. Its body belongs to
    // its users; CService only holds it and waits for it when destroyed.
    class AsyncRestartThread : public SimpleThread<Object> {
        KV_DECLARE_CLASS(AsyncRestartThread, SimpleThread<Object>)
    };

    // Takes ownership of the handle and reads the snapshots.
    CService(const wchar_t* name, SC_HANDLE handle);
    ~CService() override;

    TString<wchar_t> GetServiceName() const { return m_name; }
    SC_HANDLE GetHandle() const { return m_handle ? m_handle->Get() : nullptr; }

    // A null load-order group leaves the configured one; an empty one clears
    // it. An empty account or password leaves the configured one.
    BOOL ChangeConfig(const wchar_t* displayName, DWORD serviceType, DWORD startType, DWORD errorControl,
                      const wchar_t* imagePath, const wchar_t* loadOrderGroup, const wchar_t* dependencies,
                      const wchar_t* account, const wchar_t* password);
    BOOL SetDescription(const wchar_t* description);
    BOOL SetDelayedAutoStart(uint32_t flag);
    // A null reboot message or command leaves the configured one; an empty
    // one clears it.
    BOOL SetFailureActions(DWORD resetPeriod, const wchar_t* rebootMessage, const wchar_t* command, DWORD count,
                           SC_ACTION* actions);
    void SetHardwareProfiles(Ref<TStrings<wchar_t>> profiles);
    // A fresh status; empty when it cannot be read.
    Ref<PtrBuffer<SERVICE_STATUS_PROCESS>> QueryStatus();
    // Sends the control; with a target state waits for it up to timeoutMs
    // (false with 1053 when it does not come). A service whose check point
    // advances is waited for up to timeoutMs from its last step (at most ten
    // minutes in all).
    BOOL Control(DWORD control, DWORD targetState, DWORD timeoutMs);
    // StartServiceW with the arguments.
    BOOL Start(DWORD argc, const wchar_t** argv);
    // The service's running process, or empty.
    Ref<CProcess> GetProcess();

    // Accessors over the snapshots: the field, or 0 / empty text.
    DWORD GetServiceType() const;
    DWORD GetStartType() const;
    TString<wchar_t> GetBinaryPathName() const;
    TString<wchar_t> GetLoadOrderGroup() const;
    TString<wchar_t> GetServiceStartName() const;
    TString<wchar_t> GetDisplayName() const;
    TString<wchar_t> GetDescription() const;
    bool IsDelayedAutoStart() const;
    // The failure actions read at construction, or null.
    const SERVICE_FAILURE_ACTIONSW* GetFailureActions() const;
    // From a fresh status (the snapshot when it cannot be read).
    bool AcceptsPauseContinue();
    bool AcceptsStop();
    TStrings<wchar_t> GetServiceDependencies() const;
    TStrings<wchar_t> GetGroupDependencies() const;

    Ref<AsyncRestartThread> GetRestartThread() const { return m_restartThread; }
    void SetRestartThread(Ref<AsyncRestartThread> thread) { m_restartThread = thread; }

private:
    friend class CServiceManager;
    DWORD AcceptedControls();

    Ref<ServiceHandle> m_handle;
    TString<wchar_t> m_name;
    Ref<AsyncRestartThread> m_restartThread;
    PtrBuffer<QUERY_SERVICE_CONFIGW> m_config;
    PtrBuffer<SERVICE_STATUS_PROCESS> m_status;
    PtrBuffer<SERVICE_DELAYED_AUTO_START_INFO> m_delayedAutoStart;
    PtrBuffer<SERVICE_DESCRIPTIONW> m_description;
    PtrBuffer<SERVICE_FAILURE_ACTIONSW> m_failureActions;
    PtrBuffer<SERVICE_REQUIRED_PRIVILEGES_INFOW> m_requiredPrivileges;
    PtrBuffer<SERVICE_PRESHUTDOWN_INFO> m_preshutdown;
    PtrBuffer<SERVICE_FAILURE_ACTIONS_FLAG> m_failureActionsFlag;
    PtrBuffer<SERVICE_SID_INFO> m_serviceSid;
};

class CServiceManager : public Object {
    KV_DECLARE_CLASS(CServiceManager, Object)
public:
    CServiceManager() = default;
    ~CServiceManager() override;
    // A copy shares the connection and takes the buffer hint as it stands.
    CServiceManager(const CServiceManager& other)
        : Object(other), m_handle(other.m_handle), m_enumBytes(other.m_enumBytes.load(std::memory_order_relaxed)) {}
    CServiceManager& operator=(const CServiceManager& other) {
        m_handle = other.m_handle;
        m_enumBytes.store(other.m_enumBytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
        return *this;
    }

    // OpenSCManagerW(machine, "ServicesActive", access); true when open.
    bool Open(const wchar_t* machineName, DWORD access);
    bool IsOpen() const { return m_handle && m_handle->Get() != nullptr; }
    SC_HANDLE GetHandle() const { return m_handle ? m_handle->Get() : nullptr; }

    // Empty on failure (123 for a bad name before the manager is asked).
    Ref<CService> CreateService(const wchar_t* name, const wchar_t* displayName, DWORD access, DWORD serviceType,
                                DWORD startType, DWORD errorControl, const wchar_t* imagePath,
                                const wchar_t* loadOrderGroup, DWORD* tagId, const wchar_t* dependencies,
                                const wchar_t* account, const wchar_t* password);
    // Retries once with fallbackAccess after ERROR_ACCESS_DENIED.
    Ref<CService> OpenService(const wchar_t* name, DWORD access, DWORD fallbackAccess);
    // Releases the service's handle at once on success.
    bool DeleteService(Ref<CService> service);
    // Names of the services of the types and states (group null: all).
    TStrings<wchar_t> EnumServices(const wchar_t* groupName, DWORD serviceType, DWORD serviceState);
    // Every service of the types in any state, by name, with its status (the
    // pid included), in one question to the manager while the answer fits
    // the buffer the last one needed; false when the manager refused.
    struct ServiceStatusEntry {
        TString<wchar_t> name;
        SERVICE_STATUS_PROCESS status;
    };
    bool EnumServicesStatus(DWORD serviceType, std::vector<ServiceStatusEntry>* entries);

private:
    Ref<ServiceHandle> m_handle;
    // What the last full enumeration needed: a hint for the next one's
    // buffer. The server's listing and its refresh thread enumerate through
    // one manager at once, so it is read and written without ordering.
    std::atomic<DWORD> m_enumBytes{16384};
};
