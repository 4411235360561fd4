/*
 * Implements the Win32 module calls over dlopen, dlsym and dlclose, using the dlopen handle
 * directly as the HMODULE. Loader failures go through Fail, which sets the error code and saves
 * dlerror's text. That text is per thread, so read it on the thread that failed.
 */
#include "platform/modules.h"

#include <dlfcn.h>

#include "platform/errors.h"
#include "platform/textconv.h"

namespace {
thread_local std::string t_lastError;

void Fail(DWORD code) {
    // dlerror clears its message when read, so it is called once and the text copied.
    const char* text = dlerror();
    t_lastError = text ? text : "";
    SetLastError(code);
}
}  // namespace

HMODULE LoadLibraryW(LPCWSTR fileName) {
    if (!fileName || !*fileName) {
        t_lastError = "no module name";
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::string path = platform::text::ToUtf8(fileName);
    dlerror();
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        Fail(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    t_lastError.clear();
    return module;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    if (!module || !name) {
        t_lastError = "no module or name";
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    dlerror();
    void* symbol = dlsym(module, name);
    // A symbol whose value is null also lands here, with empty text.
    if (!symbol) {
        Fail(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    t_lastError.clear();
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    dlerror();
    // dlclose reports success as zero, the reverse of BOOL.
    if (dlclose(module) != 0) {
        Fail(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

namespace platform {
std::string GetLastModuleErrorText() { return t_lastError; }
}  // namespace platform
