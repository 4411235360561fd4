// The actions an event of a managed program carries out when it fires:
// restart the program after a delay, stop the whole service, send an e-mail
// through one of the service's notification accounts, run further programs
// one after another, and change the process's priority class and affinity
// (undone when the event is reset).
//
// XML: inside an event element each action is one element named by its
// class, its own fields first and then the attribute "Position":
//   "Restart" ("Delay"), "ShutdownService", "SendEmail" (seven texts),
//   "RunPrograms" (one "Process" child per process), "AdjustProcess"
//   ("Priority" by name, child element "AffinityMask", empty when all bits
//   are set).
//
// Carrying an action out is the run-time's (model/RunTime.h): Run and Undo
// forward to it; the neutral run-time does nothing.
//
// Thread safety: no locks; actions run on the runner's supervising thread,
// which also owns AdjustProcess's stacks.
#pragma once

#include "model/ProcessSettings.h"

namespace Sprocklet {

class AbstractEventAction : public OrderedSerializableObject {
    KV_DECLARE_CLASS(AbstractEventAction, OrderedSerializableObject)
public:
    // Runner hooks: carry the action out for the program, and undo it.
    virtual void Run(Ref<Program> program);
    virtual void Undo(Ref<Program> program);
};

namespace Action {

// Stops the program, waits Delay milliseconds and starts it again.
class Restart : public AbstractEventAction {
    KV_DECLARE_CLASS(Restart, AbstractEventAction)
public:
    Restart() : Delay(0) {}
    // "Delay", then "Position".
    void Save(TiXmlElement* element) override;
    // False for a null element; Delay (default 0), Position (default -1).
    bool Load(TiXmlElement* element) override;
    void Run(Ref<Program> program) override;

    uint32_t Delay;
};

// Stops the runner's service.
class ShutdownService : public AbstractEventAction {
    KV_DECLARE_CLASS(ShutdownService, AbstractEventAction)
public:
    void Run(Ref<Program> program) override;
};

// Sends a message through the e-mail account named Account.
// MessageTemplate is stored and exchanged but not used in sending.
class SendEmail : public AbstractEventAction {
    KV_DECLARE_CLASS(SendEmail, AbstractEventAction)
public:
    // The seven texts in field order (each even when empty), then "Position".
    void Save(TiXmlElement* element) override;
    // False for a null element; each text (default empty), then Position.
    bool Load(TiXmlElement* element) override;
    void Run(Ref<Program> program) override;

    TString<wchar_t> GetAccount() const { return Account; }
    TString<wchar_t> GetTo() const { return To; }
    TString<wchar_t> GetCc() const { return Cc; }
    TString<wchar_t> GetBcc() const { return Bcc; }
    TString<wchar_t> GetSubject() const { return Subject; }
    TString<wchar_t> GetMessage() const { return Message; }
    TString<wchar_t> GetMessageTemplate() const { return MessageTemplate; }

    TString<wchar_t> Account;
    TString<wchar_t> To;
    TString<wchar_t> Cc;
    TString<wchar_t> Bcc;
    TString<wchar_t> Subject;
    TString<wchar_t> Message;
    TString<wchar_t> MessageTemplate;
};

// Starts each process in list order with the program's environment and
// waits for it to end before starting the next.
class RunPrograms : public Collection<Process, AbstractEventAction> {
    KV_DECLARE_CLASS(RunPrograms, AbstractEventAction)
public:
    // An action without processes owned by owner.
    static Ref<RunPrograms> Create(SerializableObject* owner);

    // One "Process" child per process in list order, then "Position".
    void Save(TiXmlElement* element) override;
    // False for a null element; every "Process" child (case-sensitive)
    // becomes a process owned by this action, appended to those held
    // whatever its Load returned; then Position.
    bool Load(TiXmlElement* element) override;
    void Run(Ref<Program> program) override;

    // The process array, created empty on first use.
    Ref<Items> GetProcesses() { return GetItems(); }

protected:
    KV_RUNTIME_STATE;
    // Runner only: the run of the processes started last, which may still
    // go on after Run has returned; empty before the first run.
    Ref<Object> m_run;
};

// Sets the priority class and affinity mask of the program's process; Undo
// puts back the values that Run replaced.
class AdjustProcess : public AbstractEventAction {
    KV_DECLARE_CLASS(AdjustProcess, AbstractEventAction)
public:
    AdjustProcess() : Priority(0x20), AffinityMask(~static_cast<uint64_t>(0)) {}
    // Attribute "Priority" (by name), child "AffinityMask" (empty when all
    // bits are set), then "Position".
    void Save(TiXmlElement* element) override;
    // False for a null element; Priority by name (default 0x20), the mask
    // (default all bits set), then Position.
    bool Load(TiXmlElement* element) override;
    void Run(Ref<Program> program) override;
    void Undo(Ref<Program> program) override;

    uint32_t Priority;      // a priority class
    uint64_t AffinityMask;  // all bits set: unchanged

protected:
    KV_RUNTIME_STATE;
    // Runner only: the priority classes and masks that Run replaced.
    ObjArray<uint32_t> m_replacedPriorities;
    ObjArray<uint64_t> m_replacedMasks;
};

}  // namespace Action
}  // namespace Sprocklet
