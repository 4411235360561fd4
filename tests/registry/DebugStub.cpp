// Until the log's implementation is in the tree, these tests link a weak
// stand-in that writes messages to standard error; a real definition in the
// framework library takes precedence when it is linked.
#include <cstdarg>
#include <cstdio>
#include <cwchar>

#include "Framework/Debug.h"

__attribute__((weak)) void Debug::Print(const wchar_t* format, ...) {
    wchar_t buf[1024];
    va_list args;
    va_start(args, format);
    vswprintf(buf, 1024, format, args);
    va_end(args);
    fprintf(stderr, "%ls\n", buf);
}
