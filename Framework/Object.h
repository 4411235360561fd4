// Object and Ref<T>: the counted object model of every class of the system.
//
// Every class that carries data derives from Object. Heap objects are owned
// jointly by Ref<T> values; the last reference to go destroys the object.
// Objects embedded in others or in automatic storage are used without
// references and keep a count of 0.
//
// Errors are thrown as Ref<E> values (E = Exception, Net::NetError, ...) and
// caught as that Ref<E> or as BaseRef.
//
// Thread safety: the count changes atomically, so references to one object
// may be copied and released on several threads at once. A single Ref
// variable is not safe for concurrent assignment.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

template <class T>
class TString;

class BaseObject {};

class Object : private BaseObject {
public:
    Object() : m_refs(0) {}
    // A copy is a new object: it starts with a count of 0.
    Object(const Object&) : m_refs(0) {}
    Object& operator=(const Object&) { return *this; }
    virtual ~Object();

    // The class's short name (no namespace, no template arguments).
    virtual const char* GetClassName() const = 0;
    // True for this class's own name and every base's, ignoring ASCII case.
    virtual bool IsKindOf(const char* name) const;
    // The class name as wide text (few classes override it).
    virtual TString<wchar_t> ToString() const;
    virtual bool IsAfter(const Object* other) const { return this > other; }
    virtual bool IsBefore(const Object* other) const { return this < other; }
    virtual bool IsSame(const Object* other) const { return this == other; }

    // Atomic increment; returns the new count.
    int32_t AddRef() { return m_refs.fetch_add(1) + 1; }
    // Atomic decrement; destroys the object on the 1 -> 0 transition and
    // returns 0, else the count after the decrement (informational).
    int32_t Release() {
        int32_t now = m_refs.fetch_sub(1) - 1;
        if (now == 0) delete this;
        return now;
    }
    int32_t GetRefCount() const { return m_refs.load(); }

    static const char* StaticClassName() { return "Object"; }

    // ASCII case-insensitive equality of class names.
    static bool NameEquals(const char* a, const char* b);

private:
    std::atomic<int32_t> m_refs;
};

// Declares the class-name operations of a class: its name and the kind test
// that accepts it and, through Base, every class on its chain of bases.
#define KV_DECLARE_CLASS(Name, Base)                                                       \
public:                                                                                     \
    static const char* StaticClassName() { return #Name; }                                  \
    const char* GetClassName() const override { return #Name; }                             \
    bool IsKindOf(const char* kindName) const override {                                    \
        return ::Object::NameEquals(kindName, #Name) || Base::IsKindOf(kindName);           \
    }

// The root of every reference type, so a thrown reference can be caught and
// destroyed through it.
class BaseRef {
public:
    virtual ~BaseRef() {}
};

template <class T>
class Ref : public BaseRef {
public:
    Ref() : m_p(nullptr) {}
    Ref(T* p) : m_p(p) {
        if (m_p) Hold(m_p);
    }
    Ref(const Ref& other) : m_p(other.m_p) {
        if (m_p) Hold(m_p);
    }
    Ref(Ref&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    // Upcast from a reference to a derived class.
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*> && !std::is_same_v<U, T>>>
    Ref(const Ref<U>& other) : m_p(other.Get()) {
        if (m_p) Hold(m_p);
    }
    ~Ref() override {
        T* p = m_p;
        m_p = nullptr;
        if (p) Drop(p);
    }

    // The new object is referenced before the old one is released, so an
    // object kept alive only by the one being replaced survives.
    Ref& operator=(T* p) {
        if (p == m_p) return *this;
        T* old = m_p;
        m_p = p;
        if (m_p) Hold(m_p);
        if (old) Drop(old);
        return *this;
    }
    Ref& operator=(const Ref& other) { return *this = other.m_p; }
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            T* old = m_p;
            m_p = other.m_p;
            other.m_p = nullptr;
            if (old) Drop(old);  // the moved-in reference is already counted
        }
        return *this;
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*> && !std::is_same_v<U, T>>>
    Ref& operator=(const Ref<U>& other) {
        return *this = static_cast<T*>(other.Get());
    }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    bool IsEmpty() const { return m_p == nullptr; }
    bool operator!() const { return m_p == nullptr; }
    bool operator==(const Ref& other) const { return m_p == other.m_p; }
    bool operator!=(const Ref& other) const { return m_p != other.m_p; }
    bool operator==(std::nullptr_t) const { return m_p == nullptr; }
    bool operator!=(std::nullptr_t) const { return m_p != nullptr; }

    // The source's object with one added reference when its kind test
    // accepts T's class name; otherwise an empty reference. Never throws.
    template <class U>
    static Ref CastFrom(const Ref<U>& source) {
        U* p = source.Get();
        if (p && p->IsKindOf(T::StaticClassName())) {
            // Names are shared by every instantiation of a template, so the
            // C++ type is checked as well before the pointer is converted.
            if (T* t = dynamic_cast<T*>(static_cast<Object*>(p))) return Ref(t);
        }
        return Ref();
    }
    template <class U>
    static Ref CastFrom(Ref<U>&& source) {
        Ref<U> held(std::move(source));  // released when the conversion ends
        return CastFrom(static_cast<const Ref<U>&>(held));
    }

private:
    // The count is Object's own: a class may name a method of its own
    // AddRef or Release (a test server's "let the held answers go") without
    // hiding it from its references, which then never let the object go.
    static void Hold(T* p) { p->Object::AddRef(); }
    static void Drop(T* p) { p->Object::Release(); }

    T* m_p;
};

// Releases the object it is given; the clean-up routine of per-thread storage
// that holds a counted object.
void ReleaseObject(void* object);
