/*
 * Moves a program's event list, and the actions under each event, to and from XML. Saving walks
 * down from the list to each event and on to its actions, giving each item its list index as
 * Position just before that item writes itself. Loading goes the same way: a child's element name
 * picks its class, the new object gets its owner, reads its own element and is appended, and the
 * list is sorted by Position after the last child. The name tables and the maker functions share
 * one numbering, so they have to change together.
 */
#include "model/Events.h"

#include "Framework/XmlReadWatch.h"

namespace Sprocklet {

namespace {

template <class T>
Ref<T> CreateOwned(SerializableObject* owner) {
    Ref<T> object = new T();
    object->SetOwner(owner);
    return object;
}

// The element names of the actions and of the events, in the order of the
// makers below.
const char* const kActionNames[] = {"Restart", "ShutdownService", "AdjustProcess", "SendEmail", "RunPrograms"};
const char* const kEventNames[] = {"Crash",         "HighCPU",           "HighMemory",       "BeforeProcessStarts",
                                   "AfterProcessStarts", "BeforeProcessStops", "AfterProcessStops"};

// kind is an index into kActionNames: 1 is "ShutdownService". The default stands for index 4,
// "RunPrograms", so a name appended to the table without a case here would also produce a
// RunPrograms.
Ref<AbstractEventAction> NewAction(size_t kind) {
    switch (kind) {
    case 0: return new Action::Restart();
    case 1: return new Action::ShutdownService();
    case 2: return new Action::AdjustProcess();
    case 3: return new Action::SendEmail();
    default: return new Action::RunPrograms();
    }
}

// kind is an index into kEventNames; the default stands for index 6, "AfterProcessStops".
Ref<AbstractEvent> NewEvent(size_t kind) {
    switch (kind) {
    case 0: return new Event::Crash();
    case 1: return new Event::HighCPU();
    case 2: return new Event::HighMemory();
    case 3: return new Event::BeforeProcessStarts();
    case 4: return new Event::AfterProcessStarts();
    case 5: return new Event::BeforeProcessStops();
    default: return new Event::AfterProcessStops();
    }
}

}  // namespace

// --- AbstractEvent ----------------------------------------------------------

void AbstractEvent::Save(TiXmlElement* element) {
    for (uint32_t i = 0; i < GetCount(); ++i) {
        Ref<AbstractEventAction>& action = ItemAt(i);
        // An empty slot writes nothing but still uses up its index: with slot 1 empty, slots 0 and
        // 2 are saved with Positions 0 and 2, which keeps their order.
        if (!action) continue;
        action->Position = static_cast<int32_t>(i);
        action->Save(XmlAddElement(element, action->GetClassName()));
    }
    OrderedSerializableObject::Save(element);
}

bool AbstractEvent::Load(TiXmlElement* element) {
    if (!element) return false;
    // Nothing is removed first, so loading the same event twice leaves it with both sets of
    // actions.
    XmlForEachNamed(element, kActionNames, [this](TiXmlElement* child, size_t kind) {
        Ref<AbstractEventAction> action = NewAction(kind);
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
    // Checked here as well as in the base, because the attributes are read before the base is
    // called.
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
    // Has to follow the read of Duration, which sets the window: 300 when the attribute is absent.
    m_memoryCounter = new Counters::Memory(Duration);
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
    // Done before the null check, so a null element still leaves the list empty, and a second load
    // replaces the events.
    RemoveAll();
    if (!element) return false;
    XmlForEachNamed(element, kEventNames, [this](TiXmlElement* child, size_t kind) {
        Ref<AbstractEvent> event = NewEvent(kind);
        event->SetOwner(this);
        event->Load(child);
        Add(event);
    });
    // Events read with Positions 2, 0, 1 end up as 0, 1, 2.
    OrderByPosition(*this);
    return true;
}

}  // namespace Sprocklet
