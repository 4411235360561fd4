// Libraries loaded on first use instead of at start. A program that calls
// only a few functions of a large library defines each of them under its
// own name, forwarding to the library's, found through dlopen/dlsym on the
// first call: the headers' declarations make the compiler check every
// signature, and as the definitions are part of the program the linker
// does not record the library as needed. When the library cannot be
// loaded, each call returns the failure value its definition names.
#pragma once

#include <dlfcn.h>

namespace platform {

// The library's handle, opened on first use and kept for the process's
// life; null when it cannot be loaded.
void* LazyLibrary(const char* soname);

// A function of the library (or of a library it loads), null when the
// library or the function is missing.
// From now on the registry's database library (SQLite) is unloaded whenever
// no connection to a database is open (at once, if none is), and loaded
// again by the next connection: for a long-running process that opens the
// registry only at start and seldom afterwards.
void ReleaseDatabaseLibraryWhenUnused();

template <class F>
F LazyResolve(const char* soname, const char* name) {
    void* library = LazyLibrary(soname);
    return library ? reinterpret_cast<F>(dlsym(library, name)) : nullptr;
}

}  // namespace platform

// KV_LAZY(library, result, name, (parameters), (arguments), result on failure)
#define KV_LAZY(lib, ret, name, params, args, fail)                                \
    extern "C" ret(name) params {                                                  \
        static const auto fn = platform::LazyResolve<ret(*) params>(lib, #name);  \
        if (!fn) return fail;                                                      \
        return fn args;                                                            \
    }
#define KV_LAZY_VOID(lib, name, params, args)                                      \
    extern "C" void(name) params {                                                 \
        static const auto fn = platform::LazyResolve<void(*) params>(lib, #name); \
        if (fn) fn args;                                                           \
    }
