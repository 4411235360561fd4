// AutoPtr<T,n>: a counted object that owns one plain pointer, so an object
// that is not counted (a view panel) can be shared by references: the last
// reference deletes it.
#pragma once

#include "Framework/Object.h"

template <class T, int N = 1>
class AutoPtr : public Object {
public:
    explicit AutoPtr(T* owned = nullptr) : m_owned(owned) {}
    ~AutoPtr() override {
        T* p = m_owned;
        m_owned = nullptr;
        delete p;
    }
    AutoPtr(const AutoPtr&) = delete;
    AutoPtr& operator=(const AutoPtr&) = delete;

    // Every T has the same name.
    static const char* StaticClassName() { return "AutoPtr<T>"; }
    const char* GetClassName() const override { return "AutoPtr<T>"; }
    bool IsKindOf(const char* name) const override {
        return NameEquals(name, "AutoPtr<T>") || Object::IsKindOf(name);
    }

    T* Get() const { return m_owned; }
    T* operator->() const { return m_owned; }

private:
    T* m_owned;
};
