// Version resources and the system version.
//
// A program's version record is compiled into it: KV_DEFINE_VERSION_RECORD (below)
// places one block in the ELF section "kv_version" of the executable, and
// GetFileVersionInfoSizeW/GetFileVersionInfoW read that section from any
// program file. VerQueryValueW answers "\\", "\\VarFileInfo\\Translation"
// and "\\StringFileInfo\\<lang><codepage>\\<key>" from the block.
#pragma once

#include <initializer_list>

#include "platform/types.h"

struct VS_FIXEDFILEINFO {
    DWORD dwSignature;  // 0xFEEF04BD
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};

DWORD GetFileVersionInfoSizeW(LPCWSTR path, DWORD* handle);
BOOL GetFileVersionInfoW(LPCWSTR path, DWORD handle, DWORD length, LPVOID data);
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length);
// platform/files.h has the details.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);

struct OSVERSIONINFOEXW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};
using OSVERSIONINFOW = OSVERSIONINFOEXW;
#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2
#define VER_NT_WORKSTATION 1
#define VER_NT_DOMAIN_CONTROLLER 2
#define VER_NT_SERVER 3
// The system presents itself as NT 10.0, a workstation; the build number is
// the kernel release as a number (6.1.0 -> 60100, each later part at most
// 99) and szCSDVersion is the distribution's PRETTY_NAME (/etc/os-release).
// dwOSVersionInfoSize must be sizeof(OSVERSIONINFOEXW), else
// ERROR_INVALID_PARAMETER.
BOOL GetVersionExW(OSVERSIONINFOEXW* info);

// Processor architecture of the machine (GetNativeSystemInfo).
#define PROCESSOR_ARCHITECTURE_INTEL 0
#define PROCESSOR_ARCHITECTURE_ARM 5
#define PROCESSOR_ARCHITECTURE_IA64 6
#define PROCESSOR_ARCHITECTURE_AMD64 9
#define PROCESSOR_ARCHITECTURE_ARM64 12
#define PROCESSOR_ARCHITECTURE_UNKNOWN 0xFFFF

struct SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};
// dwNumberOfProcessors counts the processors the system has (configured,
// online or not); dwActiveProcessorMask has bit i set for each processor i
// below 64 that this process may run on (sched_getaffinity);
// wProcessorLevel is the processor family and wProcessorRevision its model
// and stepping (0xMMSS) from /proc/cpuinfo, 0 where it names none.
void GetNativeSystemInfo(SYSTEM_INFO* info);

// The processors online now. The answer is kept for a few seconds: callers
// ask on every sample of a process, while processors come and go seldom.
constexpr WORD ALL_PROCESSOR_GROUPS = 0xFFFF;
DWORD GetActiveProcessorCount(WORD groupNumber);

// One string of a version record.
struct KvVersionString {
    const char* key;
    const char* value;
};

// The version record of a program: its version (file and product version
// alike) and its strings, in language 0x0409, code page 1200 (the one
// translation every record has).
//
// Record layout (little-endian), written by KV_DEFINE_VERSION_RECORD:
//   u32 magic "KVVR", u32 record size in bytes,
//   u32 version MS (major << 16 | minor), u32 version LS (build << 16 | revision),
//   u32 translation (language in the low word, code page in the high word),
//   u32 number of strings,
//   per string: u16 key length, u16 value length (UTF-8 bytes), key, value.
#define KV_VERSION_SECTION "kv_version"

namespace platform::version_record {

constexpr uint32_t kMagic = 0x5256564Bu;  // "KVVR"
constexpr uint32_t kTranslation = 0x04B00409u;
constexpr size_t kHeaderSize = 24;

constexpr size_t Length(const char* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

constexpr size_t Size(std::initializer_list<KvVersionString> strings) {
    size_t n = kHeaderSize;
    for (const KvVersionString& s : strings) n += 4 + Length(s.key) + Length(s.value);
    return n;
}

template <size_t N>
struct Bytes {
    unsigned char data[N];
};

template <size_t N>
constexpr Bytes<N> Build(unsigned major, unsigned minor, unsigned build, unsigned revision,
                         std::initializer_list<KvVersionString> strings) {
    static_assert(N < 0x10000, "a version record holds less than 64 KB");
    Bytes<N> out{};
    size_t at = 0;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.data[at++] = static_cast<unsigned char>(v >> (8 * i));
    };
    auto put16 = [&](uint32_t v) {
        out.data[at++] = static_cast<unsigned char>(v);
        out.data[at++] = static_cast<unsigned char>(v >> 8);
    };
    put32(kMagic);
    put32(static_cast<uint32_t>(N));
    put32((major & 0xFFFFu) << 16 | (minor & 0xFFFFu));
    put32((build & 0xFFFFu) << 16 | (revision & 0xFFFFu));
    put32(kTranslation);
    put32(static_cast<uint32_t>(strings.size()));
    for (const KvVersionString& s : strings) {
        size_t k = Length(s.key), v = Length(s.value);
        put16(static_cast<uint32_t>(k));
        put16(static_cast<uint32_t>(v));
        for (size_t i = 0; i < k; ++i) out.data[at++] = static_cast<unsigned char>(s.key[i]);
        for (size_t i = 0; i < v; ++i) out.data[at++] = static_cast<unsigned char>(s.value[i]);
    }
    return out;
}

}  // namespace platform::version_record

// Places the program's version record in its file (kept by a link that
// leaves out what no code reaches: nothing refers to it, it is read from
// the file). Used once per program, at namespace scope of one of its
// source files:
//   KV_DEFINE_VERSION_RECORD(1, 2, 30, 4, {"CompanyName", "Kestrevane"},
//                            {"FileVersion", "1.2.30.4"});
#define KV_DEFINE_VERSION_RECORD(major, minor, build, revision, ...)                                     \
    __attribute__((section(KV_VERSION_SECTION), used, retain)) static constexpr ::platform::version_record::Bytes< \
        ::platform::version_record::Size({__VA_ARGS__})>                                                   \
        kvVersionRecord = ::platform::version_record::Build<::platform::version_record::Size({__VA_ARGS__})>( \
            major, minor, build, revision, {__VA_ARGS__})
