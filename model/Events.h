// Events: conditions the runner watches for a managed program (its process
// crashed, its processor or memory use stays too high, it is about to start
// or has stopped), each with an ordered list of actions carried out one per
// firing.
//
// XML: "Events" holds one element per event named by its class; an event
// element holds its own attributes ("Percent", "Maximum", "Duration" where
// the kind has them), then "Position", and one child per action. Saving
// renumbers the Positions 0, 1, 2... in list order; loading uses them once
// to restore that order.
//
// Evaluating a condition is the run-time's (model/RunTime.h): Check and Fire
// forward to it; Reset undoes the actions through their Undo.
//
// Thread safety: no locks; the runner's supervising thread checks and
// resets the events and runs their actions.
#pragma once

#include "model/Actions.h"

namespace Sprocklet {

class AbstractEvent : public Collection<AbstractEventAction, OrderedSerializableObject> {
    KV_DECLARE_CLASS(AbstractEvent, OrderedSerializableObject)
public:
    AbstractEvent() : m_nextAction(0), m_lastAction(-1) {}

    // Renumbers the actions, writes each as a child named by its class, then
    // the event's "Position".
    void Save(TiXmlElement* element) override;
    // False for a null element; every child named "Restart",
    // "ShutdownService", "AdjustProcess", "SendEmail" or "RunPrograms"
    // (case-sensitive) becomes an action owned by this event, appended to
    // those held whatever its Load returned; the actions are then put in
    // order by Position; then the event's Position (default -1). True.
    bool Load(TiXmlElement* element) override;

    // The action array, created empty on first use.
    Ref<Items> GetActions() { return GetItems(); }

    // Runner hooks. Check: 0 the condition does not hold, 1 it holds, 2 not
    // applicable (the base and the start and stop events). Reset: undoes
    // every action in list order and starts the action cycle again.
    virtual int32_t Check(Ref<Program> program);
    virtual void Reset(Ref<Program> program);
    // Runs the action at the next-action index, records it as the last one
    // and moves on, back to the first after the last; nothing without
    // actions.
    void Fire(Ref<Program> program);

    int32_t GetNextAction() const { return m_nextAction; }
    int32_t GetLastAction() const { return m_lastAction; }

protected:
    KV_RUNTIME_STATE;
    int32_t m_nextAction;  // runner only
    int32_t m_lastAction;  // runner only
};

namespace Event {

// Holds when the program's process is not running.
class Crash : public AbstractEvent {
    KV_DECLARE_CLASS(Crash, AbstractEvent)
public:
    static Ref<Crash> Create(SerializableObject* owner);
    int32_t Check(Ref<Program> program) override;
};

// Holds when the process's average processor share over the last Duration
// seconds reaches Percent per cent.
class HighCPU : public AbstractEvent {
    KV_DECLARE_CLASS(HighCPU, AbstractEvent)
public:
    HighCPU() : Percent(75), Duration(300) {}
    // "Percent", "Duration", then the base's form.
    void Save(TiXmlElement* element) override;
    // False for a null element; Percent (75), Duration (300), then the base.
    bool Load(TiXmlElement* element) override;
    int32_t Check(Ref<Program> program) override;
    void Reset(Ref<Program> program) override;

    int32_t Percent;
    int32_t Duration;  // seconds

protected:
    KV_RUNTIME_STATE;
    ObjArray<Ref<Counters::Sample>> m_samples;  // runner only: processor samples
};

// Holds when the process's average memory over the last Duration seconds
// reaches Percent per cent of the physical memory, or exceeds Maximum
// megabytes when Maximum is 1 or more.
class HighMemory : public AbstractEvent {
    KV_DECLARE_CLASS(HighMemory, AbstractEvent)
public:
    HighMemory() : Maximum(0), Percent(75), Duration(300) {}
    // "Percent", "Maximum", "Duration", then the base's form.
    void Save(TiXmlElement* element) override;
    // False for a null element; Percent (75), Maximum (0), Duration (300),
    // a fresh memory counter (window Duration), then the base.
    bool Load(TiXmlElement* element) override;
    int32_t Check(Ref<Program> program) override;
    void Reset(Ref<Program> program) override;

    int32_t Maximum;   // megabytes; 0: no absolute limit
    int32_t Percent;
    int32_t Duration;  // seconds

protected:
    KV_RUNTIME_STATE;
    // The runner's: the memory counter, replaced by a fresh one whose window
    // is Duration seconds each time the event is loaded; none before.
    Ref<Counters::Memory> m_memoryCounter;
};

class BeforeProcessStarts : public AbstractEvent {
    KV_DECLARE_CLASS(BeforeProcessStarts, AbstractEvent)
public:
    static Ref<BeforeProcessStarts> Create(SerializableObject* owner);
};

class AfterProcessStarts : public AbstractEvent {
    KV_DECLARE_CLASS(AfterProcessStarts, AbstractEvent)
public:
    static Ref<AfterProcessStarts> Create(SerializableObject* owner);
};

class BeforeProcessStops : public AbstractEvent {
    KV_DECLARE_CLASS(BeforeProcessStops, AbstractEvent)
public:
    static Ref<BeforeProcessStops> Create(SerializableObject* owner);
};

class AfterProcessStops : public AbstractEvent {
    KV_DECLARE_CLASS(AfterProcessStops, AbstractEvent)
public:
    static Ref<AfterProcessStops> Create(SerializableObject* owner);
};

}  // namespace Event

class Events : public Collection<AbstractEvent> {
    KV_DECLARE_CLASS(Events, SerializableObject)
public:
    static Ref<Events> Create(SerializableObject* owner);

    // Renumbers the events and writes each as a child named by its class.
    void Save(TiXmlElement* element) override;
    // Empties the list; false for a null element; every child named by one
    // of the seven kinds (case-sensitive) becomes an event owned by this
    // list, appended whatever its Load returned; then the list is put in
    // order by Position. True.
    bool Load(TiXmlElement* element) override;
};

}  // namespace Sprocklet
