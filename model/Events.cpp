#include "model/Events.h"

namespace Sprocklet {

namespace {

template <class T>
Ref<T> CreateOwned(SerializableObject* owner) {
    Ref<T> object = new T();
    object->SetOwner(owner);
    return object;
}

Ref<AbstractEventAction> NewAction(const char* name) {
    if (strcmp(name, "Restart") == 0) return new Action::Restart();
    if (strcmp(name, "ShutdownService") == 0) return new Action::ShutdownService();
    if (strcmp(name, "AdjustProcess") == 0) return new Action::AdjustProcess();
    if (strcmp(name, "SendEmail") == 0) return new Action::SendEmail();
    if (strcmp(name, "RunPrograms") == 0) return new Action::RunPrograms();
    return Ref<AbstractEventAction>();
}

Ref<AbstractEvent> NewEvent(const char* name) {
    if (strcmp(name, "Crash") == 0) return new Event::Crash();
    if (strcmp(name, "HighCPU") == 0) return new Event::HighCPU();
    if (strcmp(name, "HighMemory") == 0) return new Event::HighMemory();
    if (strcmp(name, "BeforeProcessStarts") == 0) return new Event::BeforeProcessStarts();
    if (strcmp(name, "AfterProcessStarts") == 0) return new Event::AfterProcessStarts();
    if (strcmp(name, "BeforeProcessStops") == 0) return new Event::BeforeProcessStops();
    if (strcmp(name, "AfterProcessStops") == 0) return new Event::AfterProcessStops();
    return Ref<AbstractEvent>();
}

}  // namespace

// --- AbstractEvent ----------------------------------------------------------

void AbstractEvent::Save(TiXmlElement* element) {
    for (uint32_t i = 0; i < GetCount(); ++i) {
        Ref<AbstractEventAction>& action = ItemAt(i);
        if (!action) continue;
        action->Position = static_cast<int32_t>(i);
        action->Save(XmlAddElement(element, action->GetClassName()));
    }
    OrderedSerializableObject::Save(element);
}

bool AbstractEvent::Load(TiXmlElement* element) {
    if (!element) return false;
    ForEachChildElement(element, [this](TiXmlElement* child) {
        Ref<AbstractEventAction> action = NewAction(child->Value());
        if (!action) return;
        action->SetOwner(this);
        action->Load(child);
        Add(action);
    });
    OrderByPosition(*this);
    Position = XmlReadLong(element, "Position", -1);
    return true;
}

namespace Event {

Ref<Crash> Crash::Create(SerializableObject* owner) { return CreateOwned<Crash>(owner); }
Ref<BeforeProcessStarts> BeforeProcessStarts::Create(SerializableObject* owner) {
    return CreateOwned<BeforeProcessStarts>(owner);
}
Ref<AfterProcessStarts> AfterProcessStarts::Create(SerializableObject* owner) {
    return CreateOwned<AfterProcessStarts>(owner);
}
Ref<BeforeProcessStops> BeforeProcessStops::Create(SerializableObject* owner) {
    return CreateOwned<BeforeProcessStops>(owner);
}
Ref<AfterProcessStops> AfterProcessStops::Create(SerializableObject* owner) {
    return CreateOwned<AfterProcessStops>(owner);
}

void HighCPU::Save(TiXmlElement* element) {
    XmlSetAttributeLong(element, "Percent", Percent);
    XmlSetAttributeLong(element, "Duration", Duration);
    AbstractEvent::Save(element);
}

bool HighCPU::Load(TiXmlElement* element) {
    if (!element) return false;
    Percent = XmlReadLong(element, "Percent", 75);
    Duration = XmlReadLong(element, "Duration", 300);
    return AbstractEvent::Load(element);
}

void HighMemory::Save(TiXmlElement* element) {
    XmlSetAttributeLong(element, "Percent", Percent);
    XmlSetAttributeLong(element, "Maximum", Maximum);
    XmlSetAttributeLong(element, "Duration", Duration);
    AbstractEvent::Save(element);
}

bool HighMemory::Load(TiXmlElement* element) {
    if (!element) return false;
    Percent = XmlReadLong(element, "Percent", 75);
    Maximum = XmlReadLong(element, "Maximum", 0);
    Duration = XmlReadLong(element, "Duration", 300);
    MemoryCounter = new Counters::Memory(Duration);
    return AbstractEvent::Load(element);
}

}  // namespace Event

// --- Events -----------------------------------------------------------------

Ref<Events> Events::Create(SerializableObject* owner) { return CreateOwned<Events>(owner); }

void Events::Save(TiXmlElement* element) {
    for (uint32_t i = 0; i < GetCount(); ++i) {
        Ref<AbstractEvent>& event = ItemAt(i);
        if (!event) continue;
        event->Position = static_cast<int32_t>(i);
        event->Save(XmlAddElement(element, event->GetClassName()));
    }
}

bool Events::Load(TiXmlElement* element) {
    RemoveAll();
    if (!element) return false;
    ForEachChildElement(element, [this](TiXmlElement* child) {
        Ref<AbstractEvent> event = NewEvent(child->Value());
        if (!event) return;
        event->SetOwner(this);
        event->Load(child);
        Add(event);
    });
    OrderByPosition(*this);
    return true;
}

}  // namespace Sprocklet
