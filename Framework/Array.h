// Arrays that grow geometrically (by half their capacity, at least eight
// elements), so that appending n elements copies O(n) bytes in all. Elements
// are moved between blocks as raw bytes, so element types must stay valid when their bytes move
// (references, strings, values and plain pointers do).
//
// Not synchronised: shared arrays are guarded by their owner's lock.
#pragma once

#include <cstdlib>
#include <cstring>
#include <new>

#include "Framework/Object.h"

class Array : public Object {
    KV_DECLARE_CLASS(Array, Object)
public:
    explicit Array(uint32_t elementSize) : m_count(0), m_capacity(0), m_elementSize(elementSize), m_data(nullptr) {}
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;
    // Derived arrays call RemoveAll in their own destructor, while their
    // DestroyElement is still reachable.
    ~Array() override { free(m_data); }

    uint32_t GetCount() const { return m_count; }
    uint32_t GetCapacity() const { return m_capacity; }
    uint32_t GetElementSize() const { return m_elementSize; }

    // Appends n elements read from items at a stride of the element size.
    void Append(const void* items, uint32_t n) {
        const char* src = static_cast<const char*>(items);
        for (uint32_t i = 0; i < n; ++i) {
            GrowIfFull();
            ConstructElement(At(m_count), src + i * m_elementSize);
            ++m_count;
        }
    }

    // Room for at least capacity elements at once (an array whose size is
    // known grows in one step).
    void Reserve(uint32_t capacity) {
        if (capacity <= m_capacity) return;
        char* block = static_cast<char*>(calloc(capacity, m_elementSize));
        if (!block) abort();
        if (m_data) memcpy(block, m_data, static_cast<size_t>(m_count) * m_elementSize);
        free(m_data);
        m_data = block;
        m_capacity = capacity;
    }

    // REQUIRES: index <= GetCount().
    void InsertAt(uint32_t index, const void* item) {
        GrowIfFull();
        memmove(At(index + 1), At(index), (m_count - index) * m_elementSize);
        ConstructElement(At(index), item);
        ++m_count;
    }

    // Destroys the element and moves the following ones down by one place.
    void RemoveAt(uint32_t index) {
        DestroyElement(At(index));
        memmove(At(index), At(index + 1), (m_count - index - 1) * m_elementSize);
        --m_count;
    }

    void RemoveAll() {
        for (uint32_t i = 0; i < m_count; ++i) DestroyElement(At(i));
        free(m_data);
        m_data = nullptr;
        m_count = 0;
        m_capacity = 0;
    }

protected:
    virtual void ConstructElement(void* place, const void* source) = 0;
    virtual void DestroyElement(void* place) = 0;

    void* At(uint32_t index) const { return m_data + static_cast<size_t>(index) * m_elementSize; }

private:
    void GrowIfFull() {
        if (m_count < m_capacity) return;
        // A fixed step would copy the whole array again every few elements
        // (quadratic in its length); half the capacity keeps it linear.
        uint32_t step = m_capacity / 2 < 8 ? 8 : m_capacity / 2;
        if (step > UINT32_MAX - m_capacity) step = UINT32_MAX - m_capacity;
        if (step == 0) abort();
        Reserve(m_capacity + step);
    }

    uint32_t m_count;
    uint32_t m_capacity;
    uint32_t m_elementSize;
    char* m_data;
};

// An array of values (references, strings, integers) that copies elements in
// and destroys them when they leave.
template <class T>
class ObjArray : public Array {
    KV_DECLARE_CLASS(ObjArray, Array)
public:
    ObjArray() : Array(sizeof(T)) {}
    ~ObjArray() override { RemoveAll(); }

    T& operator[](uint32_t index) { return *static_cast<T*>(At(index)); }
    const T& operator[](uint32_t index) const { return *static_cast<const T*>(At(index)); }
    T& GetAt(uint32_t index) { return (*this)[index]; }

    void Add(const T& item) { InsertAt(GetCount(), &item); }
    void Insert(uint32_t index, const T& item) { InsertAt(index, &item); }
    // Appends copies of elements [from, from + n) of another array.
    void AppendRange(const ObjArray& other, uint32_t from, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) Add(other[from + i]);
    }
    int32_t IndexOf(const T& item) const {
        for (uint32_t i = 0; i < GetCount(); ++i)
            if ((*this)[i] == item) return static_cast<int32_t>(i);
        return -1;
    }

    T* begin() { return GetCount() ? &(*this)[0] : nullptr; }
    T* end() { return begin() + GetCount(); }
    const T* begin() const { return GetCount() ? &(*this)[0] : nullptr; }
    const T* end() const { return begin() + GetCount(); }

protected:
    void ConstructElement(void* place, const void* source) override { new (place) T(*static_cast<const T*>(source)); }
    void DestroyElement(void* place) override { static_cast<T*>(place)->~T(); }
};

// An array of plain pointers that it does not own (XML nodes owned by their
// document).
template <class T>
class SimplePtrArray : public Array {
    KV_DECLARE_CLASS(SimplePtrArray, Array)
public:
    SimplePtrArray() : Array(sizeof(T*)) {}
    ~SimplePtrArray() override { RemoveAll(); }
    T* operator[](uint32_t index) const { return *static_cast<T**>(At(index)); }
    void Add(T* item) { InsertAt(GetCount(), &item); }

protected:
    void ConstructElement(void* place, const void* source) override { memcpy(place, source, sizeof(T*)); }
    void DestroyElement(void*) override {}
};

// An array of plain pointers that deletes them when it owns its elements.
template <class T>
class PtrArray : public Array {
    KV_DECLARE_CLASS(PtrArray, Array)
public:
    explicit PtrArray(bool ownsElements = true) : Array(sizeof(T*)), m_owns(ownsElements) {}
    ~PtrArray() override { RemoveAll(); }
    T* operator[](uint32_t index) const { return *static_cast<T**>(At(index)); }
    void Add(T* item) { InsertAt(GetCount(), &item); }
    bool OwnsElements() const { return m_owns; }

protected:
    void ConstructElement(void* place, const void* source) override { memcpy(place, source, sizeof(T*)); }
    void DestroyElement(void* place) override {
        if (m_owns) delete *static_cast<T**>(place);
    }

private:
    bool m_owns;
};
