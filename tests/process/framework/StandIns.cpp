// Until the log and the thread functions are in the tree, these tests link
// weak stand-ins; real definitions in the libraries take precedence when
// they are linked. Suspension of another process's main thread goes through
// its handle, as the real SuspendThread does for such handles.
#include <cstdarg>
#include <cstdio>
#include <cwchar>

#include "Framework/Debug.h"
#include "platform/threads.h"

__attribute__((weak)) void Debug::Print(const wchar_t* format, ...) {
    wchar_t buf[1024];
    va_list args;
    va_start(args, format);
    vswprintf(buf, 1024, format, args);
    va_end(args);
    fprintf(stderr, "%ls", buf);
}

__attribute__((weak)) DWORD SuspendThread(HANDLE thread) {
    platform::HandleObject* o = platform::FromHandle(thread);
    return o ? o->SuspendObject() : 0xFFFFFFFFu;
}

__attribute__((weak)) DWORD ResumeThread(HANDLE thread) {
    platform::HandleObject* o = platform::FromHandle(thread);
    return o ? o->ResumeObject() : 0xFFFFFFFFu;
}
