// Building blocks shared by every class of the service definition model:
//
//   - Collection<T, Base>: a serializable list of Ref<T> items, created empty
//     on first use, with the item slots ItemAt, SetAt, Add and CreateItem after
//     the SerializableObject operations. Items are never empty references
//     when the model fills the list; SetAt with an empty Ref clears a slot.
//   - OrderedSerializableObject: the base of events and actions; it carries
//     the item's place in its list as last saved ("Position").
//   - OrderByPosition: the single swap pass that puts a freshly loaded list of
//     events or actions back in saved order.
//   - LoadChild: reading one owned child element into a fresh child object,
//     keeping the child already held when the element is missing or fails.
//   - ForEachChildElement: walks the child elements of an element in
//     document order.
//
// Every model object records the object that created it while loading (its
// owner, SerializableObject::GetOwner); the link never keeps the owner alive.
//
// Thread safety: none of these classes locks. A list is changed by one thread
// at a time; the runner's supervising thread reads and updates the lists of
// its programs.
#pragma once

#include "Framework/Serializable.h"

namespace Sprocklet {

class Program;
class NeutralRunTime;
class RunnerRunTime;
class RunnerState;

// In a model class, beside its run-time state (never public): the run-times
// (model/RunTime.h: the neutral one, runner/RunTime.h: the runner's) and the
// runner's accessors of that state (runner/RunnerState.h), which only the
// runner's side uses, reach it. The model's own members only set it up (a
// constructor, a Load) and leave it to them.
#define KV_RUNTIME_STATE                      \
    friend class ::Sprocklet::NeutralRunTime; \
    friend class ::Sprocklet::RunnerRunTime;  \
    friend class ::Sprocklet::RunnerState

template <class T, class Base = SerializableObject>
class Collection : public Base {
public:
    using Item = T;
    using Items = ObjArray<Ref<T>>;

    // The item array, created empty on first use; a new reference.
    Ref<Items> GetItems() {
        if (!m_items) m_items = new Items();
        return m_items;
    }
    uint32_t GetCount() const { return m_items ? m_items->GetCount() : 0; }
    // Drops every item (releasing them); the array itself stays.
    void RemoveAll() {
        if (m_items) m_items->RemoveAll();
    }

    // The stored reference at index (a writable slot).
    // REQUIRES: index < GetCount().
    virtual Ref<T>& ItemAt(uint32_t index) { return (*GetItems())[index]; }
    // Replaces the item at index; the new reference is added before the old
    // one is released, and an empty Ref clears the slot.
    // REQUIRES: index < GetCount().
    virtual void SetAt(uint32_t index, Ref<T> item) { (*GetItems())[index] = item; }
    // Appends the item (no test for duplicates).
    virtual void Add(Ref<T> item) { GetItems()->Add(item); }
    // An item made by CreateObject for the element name: kept when its kind
    // test accepts T's class name, empty for an object of another kind; the
    // default when there is no name or CreateObject makes nothing.
    virtual Ref<T> CreateItem(const char* name, Ref<T> def) {
        if (!name) return def;
        Ref<Object> made = this->CreateObject(name, Ref<Object>(def));
        if (!made) return def;
        return Ref<T>::CastFrom(made);
    }

protected:
    Ref<Items> m_items;
};

// The base of every event and every action.
class OrderedSerializableObject : public SerializableObject {
    KV_DECLARE_CLASS(OrderedSerializableObject, SerializableObject)
public:
    OrderedSerializableObject() : Position(-1) {}

    // Writes the attribute "Position".
    void Save(TiXmlElement* element) override;
    // False for a null element; else reads "Position" (default -1).
    bool Load(TiXmlElement* element) override;

    // The item's place in its list as last saved; -1: none.
    int32_t Position;
};

// Puts the items of a freshly loaded list in the order of their Position:
// one pass that, for each index i, swaps the item found there with the one at
// its Position p when 0 <= p < count and p != i (through SetAt). A single
// pass, not a sort: lists saved by the model (positions 0..n-1) come back in
// order; out-of-range positions leave their item where it is.
template <class List>
void OrderByPosition(List& list) {
    uint32_t n = list.GetCount();
    for (uint32_t i = 0; i < n; ++i) {
        auto item = list.ItemAt(i);
        if (!item) continue;
        int32_t p = item->Position;
        if (p < 0 || static_cast<uint32_t>(p) >= n || static_cast<uint32_t>(p) == i) continue;
        auto other = list.ItemAt(static_cast<uint32_t>(p));
        list.SetAt(i, other);
        list.SetAt(static_cast<uint32_t>(p), item);
    }
}

// Reads the owned child of field name: a fresh child (owned by owner) is put
// in the field and loaded from the element of that name; when the element
// is missing or the child's Load fails, the child held before comes back.
template <class T>
void LoadChild(SerializableObject* owner, TiXmlElement* element, const char* name, Ref<T>& field) {
    Ref<T> kept = field;
    Ref<T> fresh = new T();
    fresh->SetOwner(owner);
    field = fresh;
    if (!fresh->Load(XmlFindElement(element, name))) field = kept;
}

// Writes the owned child of field name when it is present.
template <class T>
void SaveChild(TiXmlElement* element, const char* name, const Ref<T>& field) {
    if (field) field->Save(XmlAddElement(element, name));
}

// Calls fn(child) for every child element of element, in document order.
template <class Fn>
void ForEachChildElement(TiXmlElement* element, Fn fn) {
    if (!element) return;
    for (TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) fn(child);
}

// Writes each item of the list as a child element named by its class name
// (the item lists of outputs and rotation rules; schedules).
template <class List>
void SaveItemsByClassName(List& list, TiXmlElement* element) {
    for (uint32_t i = 0; i < list.GetCount(); ++i) {
        auto& item = list.ItemAt(i);
        if (item) item->Save(XmlAddElement(element, item->GetClassName()));
    }
}

}  // namespace Sprocklet
