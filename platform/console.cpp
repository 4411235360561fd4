// The console mark, the console control handlers and the environment block.
#include "platform/console.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/textconv.h"
#include "platform/threadsafety.h"

extern char** environ;

namespace {

PlainMutex g_lock;
bool g_hasConsole GUARDED_BY(g_lock) = false;
bool g_ignoreCtrlC GUARDED_BY(g_lock) = false;
std::vector<PHANDLER_ROUTINE> g_handlers GUARDED_BY(g_lock);  // in the order installed

}  // namespace

BOOL AllocConsole() {
    PlainLock lock(g_lock);
    if (g_hasConsole) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    g_hasConsole = true;
    return TRUE;
}

BOOL FreeConsole() {
    PlainLock lock(g_lock);
    if (!g_hasConsole) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    g_hasConsole = false;
    return TRUE;
}

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
    PlainLock lock(g_lock);
    if (!handler) {
        g_ignoreCtrlC = add != FALSE;
        return TRUE;
    }
    if (add) {
        // Duplicates are kept: a handler installed twice is called twice and needs two removals.
        g_handlers.push_back(handler);
        return TRUE;
    }
    // The most recent installation of the handler goes.
    for (size_t i = g_handlers.size(); i-- > 0;) {
        if (g_handlers[i] == handler) {
            g_handlers.erase(g_handlers.begin() + static_cast<long>(i));
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

// "A=1" and "B=2" give 4 + 4 + 1 = 9 characters, the last being the extra NUL. The copy comes from
// malloc because FreeEnvironmentStringsW releases it with free.
LPWSTR GetEnvironmentStringsW() {
    std::wstring block;
    {
        PlainLock lock(g_lock);
        for (char** e = environ; e && *e; ++e) {
            block += platform::text::FromUtf8(*e);
            block.push_back(L'\0');
        }
    }
    block.push_back(L'\0');
    auto* copy = static_cast<wchar_t*>(malloc(block.size() * sizeof(wchar_t)));
    if (!copy) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    memcpy(copy, block.data(), block.size() * sizeof(wchar_t));
    return copy;
}

BOOL FreeEnvironmentStringsW(LPWSTR block) {
    free(block);
    return TRUE;
}

namespace platform {

bool HasConsole() {
    PlainLock lock(g_lock);
    return g_hasConsole;
}

BOOL DispatchConsoleCtrlEvent(DWORD ctrlType) {
    std::vector<PHANDLER_ROUTINE> handlers;
    {
        PlainLock lock(g_lock);
        // Event 0 is Ctrl-C. Ignoring it must report TRUE, as if a handler had taken it; on FALSE
        // the signal dispatcher would let the default action end the process.
        if (ctrlType == 0 && g_ignoreCtrlC) return TRUE;
        // The copy fixes who is called for this event: a handler removed by another one during the
        // loop still gets its turn, and one added then waits for the next event.
        handlers = g_handlers;
    }
    // Outside the lock: a handler may change the list.
    for (size_t i = handlers.size(); i-- > 0;)
        if (handlers[i](ctrlType)) return TRUE;
    return FALSE;
}

}  // namespace platform
