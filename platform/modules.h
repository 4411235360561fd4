// Dynamic loading of modules (app modules "*.app" are shared objects):
// LoadLibraryW is dlopen(RTLD_NOW | RTLD_LOCAL), so a module keeps its own
// copies of the libraries it links statically and sees none of the program's
// symbols (the program is not linked with -rdynamic); GetProcAddress is dlsym.
//
// Thread-safe. Failures set the thread's last error and keep dlerror's text
// for GetLastModuleErrorText.
#pragma once

#include <string>

#include "platform/types.h"

using FARPROC = void (*)();

// The module at the path (a name without '/' is searched by the system's
// rules); null with ERROR_MOD_NOT_FOUND (126) when it cannot be loaded.
HMODULE LoadLibraryW(LPCWSTR fileName);
// The exported function of that name; null with ERROR_PROC_NOT_FOUND (127).
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
// Unloads the module (its last handle); FALSE with ERROR_INVALID_HANDLE.
BOOL FreeLibrary(HMODULE module);

namespace platform {
// dlerror's text of the thread's last failed call above ("" after success).
std::string GetLastModuleErrorText();
}  // namespace platform
