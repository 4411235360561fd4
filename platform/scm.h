// The service manager functions: the client side that talks to the `scmd`
// daemon over $KESTREVANE_ROOT/scm.sock, and the service host side that a
// service process uses over the one socket it inherited from the daemon.
//
// Every function sets the last error with a Windows code on failure and
// returns FALSE or a null handle. Variable-length answers follow the
// size-then-fill pattern: a buffer that is too small gives 122 (234 for
// enumeration) with the needed size in *bytesNeeded.
//
// Access is decided by the daemon from the caller's uid: root gets what it
// asks for; other users get read access (query, enumerate, interrogate) and
// ERROR_ACCESS_DENIED for more.
//
// Thread safety: every function may be called from any thread. A manager
// handle holds one connection; the service handles opened through it share
// it (requests on one connection are serialised). SC_HANDLEs are owned by the
// caller and closed with CloseServiceHandle (a manager's connection lives
// until its last service handle is closed too).
#pragma once

#include "platform/errors.h"
#include "platform/types.h"

struct SC_HANDLE__;
using SC_HANDLE = SC_HANDLE__*;
struct SERVICE_STATUS_HANDLE__;
using SERVICE_STATUS_HANDLE = SERVICE_STATUS_HANDLE__*;

// Manager access.
#define SC_MANAGER_CONNECT 0x0001
#define SC_MANAGER_CREATE_SERVICE 0x0002
#define SC_MANAGER_ENUMERATE_SERVICE 0x0004
#define SC_MANAGER_LOCK 0x0008
#define SC_MANAGER_QUERY_LOCK_STATUS 0x0010
#define SC_MANAGER_MODIFY_BOOT_CONFIG 0x0020
#define SC_MANAGER_ALL_ACCESS 0xF003F
#define SERVICES_ACTIVE_DATABASEW L"ServicesActive"

// Service access.
#define SERVICE_QUERY_CONFIG 0x0001
#define SERVICE_CHANGE_CONFIG 0x0002
#define SERVICE_QUERY_STATUS 0x0004
#define SERVICE_ENUMERATE_DEPENDENTS 0x0008
#define SERVICE_START 0x0010
#define SERVICE_STOP 0x0020
#define SERVICE_PAUSE_CONTINUE 0x0040
#define SERVICE_INTERROGATE 0x0080
#define SERVICE_USER_DEFINED_CONTROL 0x0100
#define SERVICE_ALL_ACCESS 0xF01FF
#define SERVICE_READ 0x2008D
#ifndef DELETE
#define DELETE 0x00010000L
#endif
#ifndef READ_CONTROL
#define READ_CONTROL 0x00020000L
#endif
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#define MAXIMUM_ALLOWED 0x02000000u

// Service types.
#define SERVICE_KERNEL_DRIVER 0x00000001
#define SERVICE_FILE_SYSTEM_DRIVER 0x00000002
#define SERVICE_DRIVER 0x0000000B
#define SERVICE_WIN32_OWN_PROCESS 0x00000010
#define SERVICE_WIN32_SHARE_PROCESS 0x00000020
#define SERVICE_WIN32 0x00000030
#define SERVICE_INTERACTIVE_PROCESS 0x00000100
#define SERVICE_TYPE_ALL 0x000003FF
#define SERVICE_NO_CHANGE 0xFFFFFFFF

// Start types.
#define SERVICE_BOOT_START 0x00000000
#define SERVICE_SYSTEM_START 0x00000001
#define SERVICE_AUTO_START 0x00000002
#define SERVICE_DEMAND_START 0x00000003
#define SERVICE_DISABLED 0x00000004

// Error control.
#define SERVICE_ERROR_IGNORE 0x00000000
#define SERVICE_ERROR_NORMAL 0x00000001
#define SERVICE_ERROR_SEVERE 0x00000002
#define SERVICE_ERROR_CRITICAL 0x00000003

// States.
#define SERVICE_STOPPED 0x00000001
#define SERVICE_START_PENDING 0x00000002
#define SERVICE_STOP_PENDING 0x00000003
#define SERVICE_RUNNING 0x00000004
#define SERVICE_CONTINUE_PENDING 0x00000005
#define SERVICE_PAUSE_PENDING 0x00000006
#define SERVICE_PAUSED 0x00000007

// State masks of enumeration.
#define SERVICE_ACTIVE 0x00000001
#define SERVICE_INACTIVE 0x00000002
#define SERVICE_STATE_ALL 0x00000003

// Controls.
#define SERVICE_CONTROL_STOP 0x00000001
#define SERVICE_CONTROL_PAUSE 0x00000002
#define SERVICE_CONTROL_CONTINUE 0x00000003
#define SERVICE_CONTROL_INTERROGATE 0x00000004
#define SERVICE_CONTROL_SHUTDOWN 0x00000005
#define SERVICE_CONTROL_PARAMCHANGE 0x00000006

// Accepted controls.
#define SERVICE_ACCEPT_STOP 0x00000001
#define SERVICE_ACCEPT_PAUSE_CONTINUE 0x00000002
#define SERVICE_ACCEPT_SHUTDOWN 0x00000004
#define SERVICE_ACCEPT_PARAMCHANGE 0x00000008

// Configuration levels of QueryServiceConfig2W / ChangeServiceConfig2W.
#define SERVICE_CONFIG_DESCRIPTION 1
#define SERVICE_CONFIG_FAILURE_ACTIONS 2
#define SERVICE_CONFIG_DELAYED_AUTO_START_INFO 3
#define SERVICE_CONFIG_FAILURE_ACTIONS_FLAG 4
#define SERVICE_CONFIG_SERVICE_SID_INFO 5
#define SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO 6
#define SERVICE_CONFIG_PRESHUTDOWN_INFO 7

#define SC_STATUS_PROCESS_INFO 0
#define SC_ENUM_PROCESS_INFO 0
#define SERVICE_RUNS_IN_SYSTEM_PROCESS 0x00000001

enum SC_ACTION_TYPE {
    SC_ACTION_NONE = 0,
    SC_ACTION_RESTART = 1,
    SC_ACTION_REBOOT = 2,
    SC_ACTION_RUN_COMMAND = 3,
};

struct SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
};
using LPSERVICE_STATUS = SERVICE_STATUS*;

struct SERVICE_STATUS_PROCESS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
    DWORD dwProcessId;
    DWORD dwServiceFlags;
};

struct QUERY_SERVICE_CONFIGW {
    DWORD dwServiceType;
    DWORD dwStartType;
    DWORD dwErrorControl;
    LPWSTR lpBinaryPathName;
    LPWSTR lpLoadOrderGroup;
    DWORD dwTagId;
    LPWSTR lpDependencies;
    LPWSTR lpServiceStartName;
    LPWSTR lpDisplayName;
};
using LPQUERY_SERVICE_CONFIGW = QUERY_SERVICE_CONFIGW*;

struct SERVICE_DESCRIPTIONW {
    LPWSTR lpDescription;
};
struct SC_ACTION {
    SC_ACTION_TYPE Type;
    DWORD Delay;  // milliseconds
};
struct SERVICE_FAILURE_ACTIONSW {
    DWORD dwResetPeriod;  // seconds; INFINITE: never reset
    LPWSTR lpRebootMsg;
    LPWSTR lpCommand;
    DWORD cActions;
    SC_ACTION* lpsaActions;
};
struct SERVICE_DELAYED_AUTO_START_INFO {
    BOOL fDelayedAutostart;
};
struct SERVICE_FAILURE_ACTIONS_FLAG {
    BOOL fFailureActionsOnNonCrashFailures;
};
struct SERVICE_SID_INFO {
    DWORD dwServiceSidType;
};
struct SERVICE_REQUIRED_PRIVILEGES_INFOW {
    LPWSTR pmszRequiredPrivileges;
};
struct SERVICE_PRESHUTDOWN_INFO {
    DWORD dwPreshutdownTimeout;
};

struct ENUM_SERVICE_STATUS_PROCESSW {
    LPWSTR lpServiceName;
    LPWSTR lpDisplayName;
    SERVICE_STATUS_PROCESS ServiceStatusProcess;
};

using LPSERVICE_MAIN_FUNCTIONW = void (*)(DWORD argc, LPWSTR* argv);
using LPHANDLER_FUNCTION = void (*)(DWORD control);
struct SERVICE_TABLE_ENTRYW {
    LPWSTR lpServiceName;
    LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
};

// ---- Client side -------------------------------------------------------

// machineName null or the local computer's name; another computer gives
// RPC_S_SERVER_UNAVAILABLE (1722). A daemon that cannot be reached gives 1722
// too. databaseName null or "ServicesActive" (else 1065).
SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD desiredAccess);
BOOL CloseServiceHandle(SC_HANDLE handle);
// 1073 exists, 1078 display name in use, 123 bad name, 1072 marked for
// deletion, 87 bad start type or error control. The password is kept only
// in the daemon's root-only secrets folder.
SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, LPCWSTR binaryPathName,
                         LPCWSTR loadOrderGroup, LPDWORD tagId, LPCWSTR dependencies, LPCWSTR serviceStartName,
                         LPCWSTR password);
// 1060 when missing; 1072 when marked for deletion (no new handle keeps it);
// 5 when the access is more than the caller may have.
SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess);
// Marks the service; it goes when it is stopped and its last handle closed.
// 1072 when already marked.
BOOL DeleteService(SC_HANDLE service);
BOOL QueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD bufSize, LPDWORD bytesNeeded);
BOOL QueryServiceConfig2W(SC_HANDLE service, DWORD infoLevel, LPBYTE buffer, DWORD bufSize, LPDWORD bytesNeeded);
// SERVICE_NO_CHANGE / null leave a field as it is.
BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                          LPCWSTR binaryPathName, LPCWSTR loadOrderGroup, LPDWORD tagId, LPCWSTR dependencies,
                          LPCWSTR serviceStartName, LPCWSTR password, LPCWSTR displayName);
BOOL ChangeServiceConfig2W(SC_HANDLE service, DWORD infoLevel, LPVOID info);
BOOL QueryServiceStatusEx(SC_HANDLE service, DWORD infoLevel, LPBYTE buffer, DWORD bufSize, LPDWORD bytesNeeded);
BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);
// Sorted by name. groupName null: every group; "": services without one.
// A short buffer gives 234 with the size still needed for the rest.
BOOL EnumServicesStatusExW(SC_HANDLE manager, DWORD infoLevel, DWORD serviceType, DWORD serviceState,
                           LPBYTE services, DWORD bufSize, LPDWORD bytesNeeded, LPDWORD servicesReturned,
                           LPDWORD resumeHandle, LPCWSTR groupName);
// Returns once the service process has connected (state START_PENDING).
// 1056 running, 1058 disabled, 1068 dependency, 1069 logon failure, 1053
// when the process does not connect within the start time-out.
BOOL StartServiceW(SC_HANDLE service, DWORD numArgs, LPCWSTR* args);
// Returns after the service's handler has taken the control, with the
// status it reports. 1062 not active, 1052 not accepted, 1061 pending, 1051
// dependents running, 1053 no answer in time, 87 bad code.
BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);

// ---- Service host side -----------------------------------------------

// Connects to the daemon over the channel named in the environment, runs
// the table's first service main on its own thread and calls the control
// handler on this thread until the service reports SERVICE_STOPPED. 1063
// without the channel (a program not started by the daemon).
BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table);
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR serviceName, LPHANDLER_FUNCTION handler);
// 6 for a bad handle; the channel's error when the report cannot be sent.
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status);

namespace platform {
// A stopped service that its failure actions will start again: how long
// until that restart, in milliseconds (0: none is waiting), and its failure
// count. Asked as QueryServiceStatusEx asks for the status (the same access
// right); a manager that does not tell answers 0 for both.
BOOL QueryServiceRestart(SC_HANDLE service, DWORD* restartInMs, DWORD* failureCount);
// Asks the manager the configuration of each of the levels at once (the
// questions sent together, the answers read in turn): what it answers
// serves the next QueryServiceConfig2W of each level on this handle (its
// size question and the fill after it) within a second, as one answer does
// (a change made through the handle first drops them). FALSE when the
// manager could not be asked; a level it refused is asked again then.
BOOL AskServiceConfigAhead(SC_HANDLE service, const DWORD* levels, DWORD count);
// The environment variable that names the inherited channel descriptor.
inline constexpr const char* kScmChannelVariable = "KESTREVANE_SCM_CHANNEL";

// Hands an event-log entry that this process may not write itself to scmd,
// which appends it with this process's identity. FALSE with the last error
// (1722 when scmd cannot be reached).
BOOL HandEventToServiceManager(LPCWSTR source, WORD type, WORD category, DWORD eventId, WORD numStrings,
                               LPCWSTR* strings, DWORD dataSize, const void* rawData);

// Waits until the service's state or check point differs from those of
// `seen`, or until timeoutMs have passed, and gives its status then (the
// caller compares: an unchanged status means the time passed). The wait
// names the handle's service to the manager (any local user may read a
// status) and opens no handle of it, so it works on a service marked for
// deletion too. FALSE with the last error otherwise (1060 when the service
// is deleted meanwhile; ERROR_INVALID_FUNCTION from a manager that cannot
// wait).
BOOL WaitServiceStatus(SC_HANDLE service, const SERVICE_STATUS_PROCESS& seen, DWORD timeoutMs,
                       SERVICE_STATUS_PROCESS* now);
// OpenServiceW that opens a service marked for deletion too: for the
// administrator's command that stops or queries a service whose removal
// went ahead while it still ran, and closes the handle when it ends (a
// handle kept would keep the service). Nothing else opens one so.
SC_HANDLE OpenServiceEvenIfMarkedW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess);
}  // namespace platform
