// Weak stand-ins for the log's print functions, whose implementation lands
// from another part of the tree; the framework's own definitions replace them
// as soon as they are linked.
#include <cstdarg>
#include <cstdio>
#include <cwchar>

#include "Framework/Debug.h"

__attribute__((weak)) void Debug::PrintA(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
}

__attribute__((weak)) void Debug::Print(const wchar_t* format, ...) {
    wchar_t text[8192];
    va_list args;
    va_start(args, format);
    vswprintf(text, sizeof(text) / sizeof(text[0]), format, args);
    va_end(args);
    fprintf(stderr, "%ls\n", text);
}
