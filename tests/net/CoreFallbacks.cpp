// Weak stand-ins for framework functions whose implementations land from
// other parts of the tree; the framework's own definitions replace them as
// soon as they are linked.
#include <cstdarg>
#include <cstdio>

#include "Framework/Debug.h"
#include "Framework/IO.h"
#include "Framework/Version.h"

__attribute__((weak)) Ref<Buffer<unsigned char>> BaseIO::ReadAvailable() {
    uint32_t n = GetAvailable();
    if (n == 0 || n == 0xFFFFFFFFu) return Ref<Buffer<unsigned char>>();
    Ref<Buffer<unsigned char>> out(new Buffer<unsigned char>(nullptr, n));
    uint32_t got = Read(0, out->GetData(), n);
    if (got == 0 || got == 0xFFFFFFFFu) return Ref<Buffer<unsigned char>>();
    out->Resize(got);
    return out;
}

__attribute__((weak)) uint32_t BaseIO::WriteBuffer(Ref<Buffer<unsigned char>> data) {
    return data ? Write(data->GetData(), data->GetCount()) : 0;
}

__attribute__((weak)) void Debug::PrintA(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
}

__attribute__((weak)) TString<char> GetWindowsNameUtf8() { return TString<char>("Windows"); }
