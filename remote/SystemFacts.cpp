// The facts of this computer as the central server reports them (and the
// desktop application names its own computer's connection with).
#include "Framework/Version.h"
#include "platform/computer.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/sysinfo.h"
#include "platform/version.h"
#include "remote/SystemTypes.h"

namespace Kestrevane {

// Gathers facts about the running computer from system calls into new serialisable records.
// SystemInfo::Collect is the top of the path: it reads the version and computer name itself, then
// calls the Collect methods for processors, memory and environment and attaches their results. A
// failed query is not reported to the caller; the fields it would have filled simply keep their
// defaults, and an object is still returned.
Ref<ProcessorInfo> ProcessorInfo::Collect() {
    Ref<ProcessorInfo> info = new ProcessorInfo();
    SYSTEM_INFO system{};
    GetNativeSystemInfo(&system);
    info->Type = system.dwProcessorType;
    info->Level = system.wProcessorLevel;
    info->Revision = system.wProcessorRevision;
    info->Processors = system.dwNumberOfProcessors;
    // One bit stands for each active processor, so four active ones numbered 0 to 3 give 15. The
    // source field is as wide as a pointer, and the cast gives the same type in 32-bit and 64-bit
    // builds.
    info->ActiveMask = static_cast<uint64_t>(system.dwActiveProcessorMask);
    return info;
}

Ref<MemoryInfo> MemoryInfo::Collect() {
    Ref<MemoryInfo> info = new MemoryInfo();
    MEMORYSTATUSEX status{};
    // The call fails unless dwLength holds the structure's size beforehand.
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return info;
    info->MemoryLoad = status.dwMemoryLoad;
    info->TotalPhysical = status.ullTotalPhys;
    info->AvailPhysical = status.ullAvailPhys;
    info->TotalPageFile = status.ullTotalPageFile;
    info->AvailPageFile = status.ullAvailPageFile;
    info->TotalVirtual = status.ullTotalVirtual;
    info->AvailVirtual = status.ullAvailVirtual;
    info->AvailExtendedVirtual = status.ullAvailExtendedVirtual;
    return info;
}

Ref<EnvironmentVariables> EnvironmentVariables::Collect() {
    Ref<EnvironmentVariables> variables = new EnvironmentVariables();
    LPWSTR block = GetEnvironmentStringsW();
    if (!block) return variables;
    // The block is a run of zero-terminated strings closed by an empty one. For "A=1" the step is
    // 3 + 1 = 4 characters, which lands on the next entry.
    for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
        TString<wchar_t> text(entry);
        int equals = text.FindChar(L'=');
        // Only the first '=' splits: "OPT=a=b" gives the name "OPT" and the value "a=b". An entry
        // that starts with '=' gets an empty name.
        Ref<EnvironmentVariable> variable = equals < 0
                                                ? new EnvironmentVariable(text, TString<wchar_t>())
                                                : new EnvironmentVariable(text.Left(equals), text.Mid(equals + 1));
        variable->SetOwner(variables.Get());
        variables->Add(variable);
    }
    // Must come after the loop, since entry points into this block.
    FreeEnvironmentStringsW(block);
    return variables;
}

Ref<SystemInfo> SystemInfo::Collect() {
    Ref<SystemInfo> info = new SystemInfo();
    OSVERSIONINFOEXW version{};
    // The size tells the call that the extended structure is passed, which is the one with product
    // type, suite mask and service pack.
    version.dwOSVersionInfoSize = sizeof version;
    if (GetVersionExW(&version)) {
        DWORD size = 0;
        // The first call is meant to fail and report the room needed, terminator included; the
        // second sets size to the length without it. For "HOST1" that is 6, then 5, so the name is
        // built from exactly 5 characters.
        if (!GetComputerNameExW(ComputerNameNetBIOS, nullptr, &size) && GetLastError() == ERROR_MORE_DATA) {
            Buffer<wchar_t> name;
            name.Insert(nullptr, 0, size);
            if (GetComputerNameExW(ComputerNameNetBIOS, name.GetData(), &size))
                info->Name = TString<wchar_t>(name.GetData(), size);
        }
        info->Id = version.dwPlatformId;
        info->Type = version.wProductType;
        info->Features = version.wSuiteMask;
        info->Description = GetWindowsName();
        info->Version.Format(L"%d.%d.%d", static_cast<int>(version.dwMajorVersion),
                             static_cast<int>(version.dwMinorVersion), static_cast<int>(version.dwBuildNumber));
        info->ServicePack.Format(L"%d.%d", static_cast<int>(version.wServicePackMajor),
                                 static_cast<int>(version.wServicePackMinor));
    }
    // Outside the version check, so the three parts are set even when the version query fails.
    info->SetProcessorInfo(ProcessorInfo::Collect());
    info->SetMemoryInfo(MemoryInfo::Collect());
    info->SetEnvironmentVariables(EnvironmentVariables::Collect());
    return info;
}

}  // namespace Kestrevane
