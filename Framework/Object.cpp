/*
 * The out-of-line parts of Object, where the IsKindOf chain of every derived class ends.
 */
#include "Framework/Object.h"

#include "Framework/String.h"

Object::~Object() {}

bool Object::NameEquals(const char* a, const char* b) {
    if (!a || !b) return false;
    for (; *a && *b; ++a, ++b) {
        char ca = *a, cb = *b;
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb - 'A' + 'a');
        if (ca != cb) return false;
    }
    // Equal only if both names ended together: "Ref" against "Refs" stops at NUL against 's' and
    // fails.
    return *a == *b;
}

bool Object::IsKindOf(const char* name) const { return NameEquals(name, "Object"); }

TString<wchar_t> Object::ToString() const { return TString<char>(GetClassName()).ToWide(); }

void ReleaseObject(void* object) {
    if (object) static_cast<Object*>(object)->Release();
}
