// Counted objects and references.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Framework/Array.h"
#include "Framework/Handle.h"
#include "Framework/HashTable.h"
#include "Framework/String.h"

namespace {

// Counts destroyed Probe objects, which is how the tests see when a reference let its object go.
// Each test that uses the counter resets it first, builds a pattern of references, and compares
// both the live count and the number destroyed. It is atomic because one test drops references
// from several threads. The other tests cover kind names and casts, which rely on the class
// declarations of the probes.
std::atomic<int> g_destroyed{0};

class Probe : public Object {
    KV_DECLARE_CLASS(Probe, Object)
public:
    ~Probe() override { ++g_destroyed; }
    Ref<Probe> child;
};

// Adds a second level of inheritance, so kind tests have to climb more than one step.
class SubProbe : public Probe {
    KV_DECLARE_CLASS(SubProbe, Probe)
};

TEST(Ref, CountsAndDestroysOnce) {
    g_destroyed = 0;
    Probe* raw = new Probe();
    // A new object starts at zero; the first Ref to take it makes the count 1 and owns it from
    // then on.
    EXPECT_EQ(raw->GetRefCount(), 0);
    {
        Ref<Probe> a(raw);
        EXPECT_EQ(raw->GetRefCount(), 1);
        {
            Ref<Probe> b(a);
            EXPECT_EQ(raw->GetRefCount(), 2);
        }
        EXPECT_EQ(raw->GetRefCount(), 1);
        a = raw;  // the object it already holds: nothing changes
        EXPECT_EQ(raw->GetRefCount(), 1);
        Ref<Probe>& same = a;  // self-assignment, through a reference so compilers do not warn
        a = same;
        EXPECT_EQ(raw->GetRefCount(), 1);
        EXPECT_EQ(g_destroyed, 0);
    }
    EXPECT_EQ(g_destroyed, 1);
}

TEST(Ref, ReleaseReturnsRemainingCount) {
    g_destroyed = 0;
    Ref<Probe> a(new Probe()), b(a), c(a);
    EXPECT_EQ(a->GetRefCount(), 3);
    // The manual AddRef must be matched by the Release below, or the three references would never
    // bring the count to zero.
    EXPECT_EQ(a->AddRef(), 4);
    EXPECT_EQ(a->Release(), 3);  // count 3: kept alive
    EXPECT_EQ(g_destroyed, 0);
}

TEST(Ref, AssigningAChildKeptAliveOnlyByTheOldObjectWorks) {
    g_destroyed = 0;
    Ref<Probe> parent(new Probe());
    parent->child = new Probe();
    Probe* child = parent->child.Get();
    parent = parent->child;  // the child is referenced before the parent goes
    EXPECT_EQ(parent.Get(), child);
    EXPECT_EQ(g_destroyed, 1);
    // The child had one reference from the parent, gained one from the assignment and lost the
    // parent's: 1 + 1 - 1.
    EXPECT_EQ(child->GetRefCount(), 1);
}

// A class with methods of its own named AddRef and Release (a server whose
// Release lets held answers go) is still counted by its references: the
// last one destroys it, through every way a reference is made and let go.
TEST(Ref, AnObjectWithItsOwnReleaseIsDestroyedByItsLastReference) {
    // These methods hide the ones of the base class, so a count kept by calling them on the
    // derived type would never reach the real counter.
    struct Holder : Probe {
        void AddRef() { ++added; }
        void Release() { ++released; }
        int added = 0;
        int released = 0;
    };
    g_destroyed = 0;
    {
        Ref<Holder> a(new Holder());
        Ref<Holder> b(a);
        Ref<Holder> c;
        c = a;
        Ref<Probe> up(a);
        Ref<Holder> moved(std::move(b));
        // Held by a, c, up and moved; b gave its reference away in the move.
        EXPECT_EQ(a->GetRefCount(), 4);
        c = Ref<Holder>();
        EXPECT_EQ(a->GetRefCount(), 3);
        EXPECT_EQ(a->added + a->released, 0) << "the class's own methods are not the count";
    }
    // The last reference goes at the end of the block above, whatever the order in which the four
    // are destroyed.
    EXPECT_EQ(g_destroyed, 1);
}

TEST(Ref, KindTestsAndCasts) {
    Ref<Object> o(new SubProbe());
    EXPECT_TRUE(o->IsKindOf("object"));
    EXPECT_TRUE(o->IsKindOf("OBJECT"));
    EXPECT_TRUE(o->IsKindOf("probe"));
    EXPECT_TRUE(o->IsKindOf("SubProbe"));
    EXPECT_FALSE(o->IsKindOf("Handle"));
    Handle h;
    EXPECT_FALSE(h.IsKindOf("Thread"));
    EXPECT_TRUE(h.IsKindOf("handle"));

    Ref<Probe> p = Ref<Probe>::CastFrom(o);
    ASSERT_TRUE(p);
    // A successful cast shares the object and adds a reference.
    EXPECT_EQ(o->GetRefCount(), 2);
    // A failed cast gives an empty reference and leaves the count alone.
    Ref<Handle> wrong = Ref<Handle>::CastFrom(o);
    EXPECT_FALSE(wrong);
    EXPECT_EQ(o->GetRefCount(), 2);
    EXPECT_FALSE(Ref<Probe>::CastFrom(Ref<Object>()));
    EXPECT_TRUE(Ref<Object>::CastFrom(p));
    // Two instantiations share the name "ObjArray" but are different types.
    Ref<Object> ints(new ObjArray<uint32_t>());
    EXPECT_TRUE(ints->IsKindOf("ObjArray"));
    // The cast goes by the real type, so a matching kind name is not enough.
    EXPECT_FALSE((Ref<ObjArray<Ref<Probe>>>::CastFrom(ints)));
}

TEST(Ref, ThrownReferencesAreCaughtThroughBaseRef) {
    g_destroyed = 0;
    try {
        throw Ref<Probe>(new Probe());
    } catch (BaseRef& r) {
        // Catching by reference keeps the thrown Ref<Probe> whole, so its real type can be
        // recovered.
        auto* p = dynamic_cast<Ref<Probe>*>(&r);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ((*p)->GetRefCount(), 1);
    }
    // The exception object held the only reference and is gone once the handler ends.
    EXPECT_EQ(g_destroyed, 1);
}

TEST(Ref, ConcurrentCopiesDestroyExactlyOnce) {
    for (int round = 0; round < 20; ++round) {
        g_destroyed = 0;
        Ref<Probe> shared(new Probe());
        std::vector<std::thread> threads;
        // Each thread's copy is made here, before the thread starts, so clearing shared below
        // cannot take the object from a thread that has yet to run.
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([copy = shared] {
                for (int i = 0; i < 10000; ++i) {
                    Ref<Probe> a(copy);
                    Ref<Probe> b;
                    b = a;
                }
            });
        shared = nullptr;
        for (auto& t : threads) t.join();
        // Checked after the joins, because any of the threads may be the one to drop the last
        // reference.
        EXPECT_EQ(g_destroyed, 1);
    }
}

TEST(Object, ToStringIsTheClassName) {
    TString<wchar_t> s(L"text");
    // ToString names the class; it does not return the text held.
    EXPECT_TRUE(s.ToString() == L"String");
    Probe p;
    EXPECT_TRUE(p.ToString() == L"Probe");
}

}  // namespace
