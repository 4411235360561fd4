// Version resources and the system version.
//
// A program's version record is compiled into it: KV_VERSION_RECORD (below)
// places one block in the ELF section "kv_version" of the executable, and
// GetFileVersionInfoSizeW/GetFileVersionInfoW read that section from any
// program file. VerQueryValueW answers "\\", "\\VarFileInfo\\Translation"
// and "\\StringFileInfo\\<lang><codepage>\\<key>" from the block.
#pragma once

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
BOOL GetVersionExW(OSVERSIONINFOEXW* info);

// One string of a version record.
struct KvVersionString {
    const char* key;
    const char* value;
};

// The version record of a program: fixed information and its strings, in
// language 0x0409, code page 1200.
#define KV_VERSION_SECTION "kv_version"
