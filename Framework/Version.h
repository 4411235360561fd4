// The running system's version and display name, and the version record of a
// program file (CFileVersionInfo). On Linux the version query reports the
// values of the Windows release the system presents itself as, and the
// version record is compiled into each program (see Version.cpp).
#pragma once

#include "Framework/String.h"
#include "platform/version.h"

// (major << 8) | minor, read once and cached; 0xFFFFFFFF when it cannot be read.
uint32_t GetWindowsVersion();
TString<wchar_t> GetWindowsName();
TString<char> GetWindowsNameUtf8();

// What the display name is made of, read from the system by GetWindowsName.
struct WindowsNameFacts {
    OSVERSIONINFOEXW version{};
    bool extended = true;                  // the extended record was read
    WORD architecture = 0;                 // PROCESSOR_ARCHITECTURE_*
    bool serverR2 = false;                 // the R2 release of 5.2 servers
    const wchar_t* productType = nullptr;  // "ProductType" of ProductOptions; null: unreadable
    bool hotfixQ246009 = false;            // the 6a update of version 4 is present
};
// The display name from the facts: product, edition, service pack and build.
// Pure; GetWindowsName calls it with the running system's facts.
TString<wchar_t> FormatWindowsName(const WindowsNameFacts& facts);

class CFileVersionInfo {
public:
    CFileVersionInfo();
    virtual ~CFileVersionInfo();
    CFileVersionInfo(const CFileVersionInfo&) = delete;
    CFileVersionInfo& operator=(const CFileVersionInfo&) = delete;

    bool Load(const wchar_t* path);
    bool LoadModule(HMODULE module);
    TString<wchar_t> GetString(const wchar_t* key) const;
    // 0 "Comments" ... 12 "OLESelfRegister"; empty above 12.
    TString<wchar_t> GetStringByIndex(uint32_t index) const;
    const VS_FIXEDFILEINFO& GetFixedInfo() const { return m_fixed; }
    bool IsValid() const { return m_valid; }

private:
    void Reset();

    VS_FIXEDFILEINFO m_fixed;
    unsigned char* m_block;
    DWORD* m_translations;
    uint32_t m_translation;
    uint32_t m_translationCount;
    bool m_valid;
};
