// ProcessService: the service object of a runner service. The framework's
// service host (CSimpleService) supplies the dispatcher, the control handler
// and the status reports; this class adds the event source named after the
// service, the service's Daemon and the runner configuration (both set by
// the service body, Execute), the service body behind Run, and the pause and
// continue hooks. ReportServiceEvent is how every part of the runner writes
// event-log entries.
//
// Threads: the dispatcher (main) thread runs the controls (Stop, Pause with
// OnPause, Continue with OnContinue); the service thread runs Run and
// Execute; the supervising thread and the console-control thread call
// ReportServiceEvent and Stop. The Daemon and configuration are set on the
// service thread before the programs start and are not replaced afterwards.
//
// Ownership: ProcessService::Instance owns the object (reference counted on
// its Object base); ProcessService::Current points to the object most
// recently constructed without holding it, and is cleared by its destructor.
#pragma once

#include <string>

#include "Framework/Buffer.h"
#include "Framework/System/Win32/EventLog.h"
#include "Framework/System/Win32/ServiceHost.h"
#include "model/Definition.h"
#include "runner/Config.h"

namespace Kestrevane {
class ProcessStatus;
}
namespace Counters {
class Memory;
class Processor;
}
class CProcess;

class ProcessService : public CSimpleService, public Object {
    KV_DECLARE_CLASS(ProcessService, Object)
public:
    // Registers the event source named like the service on this computer;
    // without it the service writes no entries. Becomes Current.
    ProcessService(const wchar_t* serviceName, const wchar_t* programPath);
    ~ProcessService() override;

    // Writes "starting", runs Execute, writes an error entry for a failure
    // result, writes "shutting down"; returns Execute's result.
    DWORD Run(DWORD argc, LPWSTR* argv) override;
    // The service body: loads the definition, opens the service's log,
    // reads the configuration, starts the programs and reports the status
    // to the central server once a second until the service is stopped,
    // then stops the programs. 0, or 0x10014 (no service name on the command
    // line) or 0x10015 (no definition) before anything was started.
    DWORD Execute(DWORD argc, LPWSTR* argv);
    // Entry "pausing", then the Daemon's programs are paused.
    void OnPause() override;
    // Entry "resuming", then the Daemon's programs are started again.
    void OnContinue() override;
    void Shutdown() override {}
    void Interrogate() override {}

    Ref<Sprocklet::Daemon> GetDaemon() const { return m_daemon; }
    Ref<Config> GetConfig() const { return m_config; }
    // Empty when the event source could not be registered.
    Ref<CEventLog> GetEventLog() const { return m_eventLog; }

    // "Sprocklet.cfg" in the folder of the runner's program file, loaded;
    // a default one is written (replacing an unusable file) when none
    // loads. Never empty. Writes "Using Config => "..."" and "Creating
    // Config => "..."" to standard output.
    static Ref<Config> LoadConfig();
    // The folder of the runner's program file, ending with '/'; empty when
    // it cannot be read.
    static TString<wchar_t> GetProgramFolder();

    static ProcessService* Current;
    static Ref<ProcessService> Instance;

    // The definition file the command line named, as it was read and
    // checked before the service started (the document as checked): the
    // service body loads it from here instead of reading the file again.
    // Set before the dispatcher starts the service thread; empty when there
    // was none; emptied once loaded.
    std::string CheckedDefinition;

private:
    // Opens "<program folder>/Logs/Sprocklet/<service>.log" (root-only) as the
    // process-wide log. False, and the log stays as it is, for a name that
    // cannot be a file name.
    bool OpenServiceLog(const TString<wchar_t>& serviceName);

    Ref<CEventLog> m_eventLog;
    Ref<Sprocklet::Daemon> m_daemon;
    Ref<Config> m_config;
};

// Writes one entry under the current service's event source: type
// (EVENTLOG_*), category and event id (message-table ids), the insert
// strings, raw data or empty, with the user SID of this process. The
// report's result; 0 when there is no service object or event source.
// Any thread.
uint32_t ReportServiceEvent(uint16_t type, uint32_t category, uint32_t eventId, TStrings<wchar_t> inserts,
                            Ref<Buffer<unsigned char>> data);
