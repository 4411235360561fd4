// Recovery: what the service manager does when the service process fails.
// Up to three failure actions count (first failure, second failure, every
// later failure); later ones are kept in the document but have no effect.
// The failure count is reset after ResetFailCount seconds without failure;
// RestartMessage is broadcast before a reboot; the run-program action runs
// the Recovery's Program.
//
// XML: "Advanced" holds "Recovery" (attribute "ResetFailCount"; children
// "RestartMessage", "Program" (attribute "AppendFailCount", child
// "Process") when there is one, and "Actions" always). "Actions" holds one
// element per action named by its class: "IgnoreFailure", "RestartDaemon"
// and "RestartSystem" (attribute "RestartDelay", milliseconds), "RunProgram".
//
// Numbers that do not parse as decimal numbers of their type take their
// defaults (86400 seconds, 60 and 600 milliseconds), so a damaged document
// never configures a restart without delay or a reset period of 0.
//
// Thread safety: no locks; a definition is built and read by one thread at
// a time.
#pragma once

#include "model/ProcessSettings.h"

class CService;

namespace Sprocklet {

class AbstractFailureAction : public SerializableObject {
    KV_DECLARE_CLASS(AbstractFailureAction, SerializableObject)
};

// Does nothing on a failure.
class IgnoreFailure : public AbstractFailureAction {
    KV_DECLARE_CLASS(IgnoreFailure, AbstractFailureAction)
public:
    // Writes nothing.
    void Save(TiXmlElement* element) override;
    // Reads nothing and returns false (the result is not used).
    bool Load(TiXmlElement* element) override;
};

// Restarts the service after RestartDelay milliseconds.
class RestartDaemon : public AbstractFailureAction {
    KV_DECLARE_CLASS(RestartDaemon, AbstractFailureAction)
public:
    RestartDaemon() : RestartDelay(60) {}
    // Attribute "RestartDelay".
    void Save(TiXmlElement* element) override;
    // False for a null element; RestartDelay, 60 when missing or not an
    // unsigned decimal number. True.
    bool Load(TiXmlElement* element) override;

    uint32_t RestartDelay;
};

// Runs the Recovery's Program.
class RunProgram : public AbstractFailureAction {
    KV_DECLARE_CLASS(RunProgram, AbstractFailureAction)
public:
    // Writes nothing.
    void Save(TiXmlElement* element) override;
    // True for a non-null element.
    bool Load(TiXmlElement* element) override;
};

// Restarts the computer after RestartDelay milliseconds.
class RestartSystem : public AbstractFailureAction {
    KV_DECLARE_CLASS(RestartSystem, AbstractFailureAction)
public:
    RestartSystem() : RestartDelay(600) {}
    // Attribute "RestartDelay".
    void Save(TiXmlElement* element) override;
    // False for a null element; RestartDelay, 600 when missing or not a
    // decimal number. True.
    bool Load(TiXmlElement* element) override;

    int32_t RestartDelay;
};

// The command a run-program action runs: the Process's path and
// parameters, with the failure count appended when AppendFailCount is set.
class RecoveryProgram : public SerializableObject {
    KV_DECLARE_CLASS(RecoveryProgram, SerializableObject)
public:
    RecoveryProgram() : AppendFailCount(false) {}
    static Ref<RecoveryProgram> Create(SerializableObject* owner);

    // Attribute "AppendFailCount", then "Process" when there is one.
    void Save(TiXmlElement* element) override;
    // False for a null element; AppendFailCount (default false); the
    // Process from "Process" (a missing element keeps the one held). True.
    bool Load(TiXmlElement* element) override;

    Ref<Sprocklet::Process> GetProcess() const { return Process; }
    void SetProcess(Ref<Sprocklet::Process> value) { Process = value; }

    bool AppendFailCount;
    Ref<Sprocklet::Process> Process;
};

class Recovery : public Collection<AbstractFailureAction> {
    KV_DECLARE_CLASS(Recovery, SerializableObject)
public:
    // ResetFailCount one day, no message, no program, no actions.
    Recovery() : ResetFailCount(86400) {}
    static Ref<Recovery> Create(SerializableObject* owner);
    // From the service's failure actions: RestartMessage, ResetFailCount,
    // the Program from the failure command (AppendFailCount when its
    // parameters hold "/fail=%1%", which is then taken out of them) and one
    // action per failure action (0 IgnoreFailure, 1 RestartDaemon, 2
    // RestartSystem with the delay, 3 RunProgram; other types are skipped).
    // Always true.
    bool LoadFromService(Ref<CService> service);

    // Attribute "ResetFailCount", "RestartMessage" (also when empty),
    // "Program" when there is one, "Actions" always.
    void Save(TiXmlElement* element) override;
    // Empties the action list, then false for a null element. Otherwise
    // ResetFailCount (86400 when missing or not a decimal number),
    // RestartMessage (default empty), the Program from "Program" (a missing
    // element keeps the one held), and every child of "Actions" whose name
    // is one of the four action names (case-sensitive) as a new action owned
    // by this Recovery, in document order; other names are skipped. True.
    bool Load(TiXmlElement* element) override;

    // The action list, created empty on first use.
    Ref<Items> GetActions() { return GetItems(); }
    Ref<RecoveryProgram> GetProgram() const { return Program; }
    void SetProgram(Ref<RecoveryProgram> value) { Program = value; }
    TString<wchar_t> GetRestartMessage() const { return RestartMessage; }

    int32_t ResetFailCount;  // seconds without failure
    TString<wchar_t> RestartMessage;
    Ref<RecoveryProgram> Program;
};

class Advanced : public SerializableObject {
    KV_DECLARE_CLASS(Advanced, SerializableObject)
public:
    static Ref<Advanced> Create(SerializableObject* owner);
    // The Recovery from the service's failure actions when it has at least
    // one, else none (a stored Recovery is dropped). Always true.
    bool LoadFromService(Ref<CService> service);

    // "Recovery" when present.
    void Save(TiXmlElement* element) override;
    // False for a null element; the Recovery from "Recovery" (a missing
    // element keeps the one held). True.
    bool Load(TiXmlElement* element) override;

    Ref<Sprocklet::Recovery> GetRecovery() const { return Recovery; }
    void SetRecovery(Ref<Sprocklet::Recovery> value) { Recovery = value; }

    Ref<Sprocklet::Recovery> Recovery;
};

}  // namespace Sprocklet
