/*
 * Reads the name into a 256-character buffer, then once more into a larger one if needed.
 */
#include "Framework/System/Win32/ComputerName.h"

#include "platform/computer.h"
#include "platform/errors.h"

TString<wchar_t> GetLocalComputerName() {
    Buffer<wchar_t> buffer(nullptr, 256);
    DWORD size = 256;
    if (GetComputerNameExW(ComputerNameNetBIOS, buffer.GetData(), &size))
        return TString<wchar_t>(buffer.GetData(), size);
    if (GetLastError() != ERROR_MORE_DATA) return TString<wchar_t>();
    // After ERROR_MORE_DATA, size holds the characters needed, the NUL included.
    Buffer<wchar_t> larger(nullptr, size);
    if (!GetComputerNameExW(ComputerNameNetBIOS, larger.GetData(), &size)) return TString<wchar_t>();
    return TString<wchar_t>(larger.GetData(), size);
}
