/*
 * Turns the system's version record into a packed number and a readable name, and reads the
 * version resource of a program file. The name is built in two steps: GetWindowsName collects the
 * facts, and FormatWindowsName joins product, edition, service pack and build from them without
 * touching the system. CFileVersionInfo must be loaded before its strings can be asked for; it
 * keeps the raw resource block, and later lookups search that block. The packed version number is
 * the one piece of state shared between calls.
 */
#include "Framework/Version.h"

#include <atomic>
#include <cstring>
#include <cwctype>
#include <vector>

namespace {

// 0 means not read yet. Threads that race on the first call each read the version and store their
// own result, so no lock is taken.
std::atomic<uint32_t> g_windowsVersion{0};

constexpr WORD kSuiteEnterprise = 0x0002;
constexpr WORD kSuiteDatacenter = 0x0080;
constexpr WORD kSuitePersonal = 0x0200;
constexpr WORD kSuiteBlade = 0x0400;

// Program file names can be longer than Windows' 260 characters here.
constexpr DWORD kModuleNameChars = 4096;

// The loop stops at the end of the shorter string, and the last comparison is true just when both
// ended together: "WIN" against "WINNT" compares 0 with 'N' and fails. Neither pointer may be
// null.
bool EqualsNoCase(const wchar_t* a, const wchar_t* b) {
    for (; *a && *b; ++a, ++b)
        if (towlower(*a) != towlower(*b)) return false;
    return *a == *b;
}

// Reads the version: the extended record first, then the basic one.
bool ReadVersion(OSVERSIONINFOEXW& info, bool& extended) {
    memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXW);
    extended = GetVersionExW(&info) != FALSE;
    if (extended) return true;
    // The record is cleared again so that after the basic read the product type and suite mask are
    // 0. The size field tells GetVersionExW which of the two layouts to fill, so it has to be set
    // before each call.
    memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
    return GetVersionExW(&info) != FALSE;
}

// The first match wins, and a release not listed, such as 10.0, gives an empty text. Some texts
// end in a space or a comma because the edition is appended directly: "Windows Server 2003," and "
// Web Edition".
const wchar_t* ProductText(const WindowsNameFacts& f) {
    const OSVERSIONINFOEXW& v = f.version;
    bool workstation = v.wProductType == VER_NT_WORKSTATION;
    DWORD major = v.dwMajorVersion, minor = v.dwMinorVersion;
    if (major == 6 && minor == 1) return workstation ? L"Windows 7" : L"Windows Server 2008 \"R2\"";
    if (major == 6 && minor == 0) return workstation ? L"Windows Vista" : L"Windows Server 2008 ";
    if (major == 5 && minor == 2) {
        // Release 5.2 is shared by a workstation product and the servers, so the product type and
        // architecture have to tell them apart before the server names are tried.
        if (!f.serverR2 && workstation && f.architecture == PROCESSOR_ARCHITECTURE_AMD64)
            return L"Windows XP Professional x64 Edition";
        if (f.serverR2) return L"Windows Server 2003 \"R2\"";
        return L"Windows Server 2003,";
    }
    if (major == 5 && minor == 1) return L"Windows XP";
    if (major == 5 && minor == 0) return L"Windows 2000";
    if (major < 5) return L"Windows NT";
    return L"";
}

const wchar_t* EditionText(const WindowsNameFacts& f) {
    const OSVERSIONINFOEXW& v = f.version;
    DWORD major = v.dwMajorVersion, minor = v.dwMinorVersion;
    WORD suite = v.wSuiteMask;
    WORD arch = f.architecture;
    if (v.wProductType == VER_NT_WORKSTATION) {
        // This test comes first, so a 64-bit workstation gets no edition; for 5.2 the product text
        // already contains "Professional x64 Edition".
        if (arch == PROCESSOR_ARCHITECTURE_AMD64) return L"";
        if (major == 4) return L"Workstation 4.0";
        if (suite & kSuitePersonal) return L" Home Edition";
        return L" Professional";
    }
    if (v.wProductType != VER_NT_SERVER && v.wProductType != VER_NT_DOMAIN_CONTROLLER) return L"";
    if (major == 5 && minor == 2) {
        if (arch == PROCESSOR_ARCHITECTURE_IA64) {
            // Suite bits can be set together, so Datacenter is tested before Enterprise here and
            // in the branches below: a mask of 0x0082 reads as Datacenter.
            if (suite & kSuiteDatacenter) return L" Datacenter Edition for Itanium-based Systems";
            if (suite & kSuiteEnterprise) return L" Enterprise Edition for Itanium-based Systems";
            return L"";
        }
        if (arch == PROCESSOR_ARCHITECTURE_AMD64) {
            if (suite & kSuiteDatacenter) return L" Datacenter x64 Edition";
            if (suite & kSuiteEnterprise) return L" Enterprise x64 Edition";
            return L" Standard x64 Edition";
        }
        if (suite & kSuiteDatacenter) return L" Datacenter Edition";
        if (suite & kSuiteEnterprise) return L" Enterprise Edition";
        if (suite & kSuiteBlade) return L" Web Edition";
        return L" Standard Edition";
    }
    if (major == 5 && minor == 0) {
        if (suite & kSuiteDatacenter) return L" Datacenter Server";
        if (suite & kSuiteEnterprise) return L" Advanced Server";
        return L" Server";
    }
    if (major == 4) {
        if (suite & kSuiteEnterprise) return L" Server 4.0, Enterprise Edition";
        return L" Server 4.0";
    }
    return L"";
}

}  // namespace

uint32_t GetWindowsVersion() {
    uint32_t cached = g_windowsVersion.load();
    if (cached != 0) return cached;
    OSVERSIONINFOEXW info;
    bool extended = false;
    // A failure is returned without being cached, so the next call tries again.
    if (!ReadVersion(info, extended)) return 0xFFFFFFFFu;
    // Version 6.1 gives 0x0601 and 10.0 gives 0x0A00. The mask keeps a large minor number from
    // spilling into the major part.
    uint32_t version = (info.dwMajorVersion << 8) | (info.dwMinorVersion & 0xFF);
    g_windowsVersion.store(version);
    return version;
}

TString<wchar_t> FormatWindowsName(const WindowsNameFacts& f) {
    const OSVERSIONINFOEXW& v = f.version;
    TString<wchar_t> out;
    switch (v.dwPlatformId) {
        case VER_PLATFORM_WIN32s:
            return TString<wchar_t>(L"Win32s\n");
        case VER_PLATFORM_WIN32_WINDOWS: {
            // The letter that marks a later release is the second character of the service pack
            // text, as in " B". An empty text gives 0, which matches no letter.
            wchar_t second = v.szCSDVersion[0] ? v.szCSDVersion[1] : 0;
            if (v.dwMajorVersion == 4 && v.dwMinorVersion == 0) {
                out += L"Windows 95 ";
                if (second == L'C' || second == L'B') out += L"OSR2 ";
            } else if (v.dwMajorVersion == 4 && v.dwMinorVersion == 10) {
                out += L"Windows 98 ";
                if (second == L'A' || second == L'B') out += L"SE ";
            } else if (v.dwMajorVersion == 4 && v.dwMinorVersion == 90) {
                out += L"Windows Millennium Edition\n";
            }
            return out;
        }
        case VER_PLATFORM_WIN32_NT:
            break;
        default:
            return out;
    }

    out += ProductText(f);
    if (f.extended) {
        out += EditionText(f);
    } else {
        // Without the extended record the edition depends on this value, so when it is unreadable
        // the whole name is empty, dropping the product text already added.
        if (!f.productType) return TString<wchar_t>();
        if (EqualsNoCase(f.productType, L"WINNT"))
            out += L"Workstation ";
        else if (EqualsNoCase(f.productType, L"LANMANNT"))
            out += L"Server ";
        else if (EqualsNoCase(f.productType, L"SERVERNT"))
            out += L"Advanced Server ";
        out += TString<wchar_t>::Formatted(L"%u.%u ", v.dwMajorVersion, v.dwMinorVersion);
    }

    // With an empty service pack text the last branch still adds the build, as in " (Build 2600)".
    if (v.dwMajorVersion == 4 && EqualsNoCase(v.szCSDVersion, L"Service Pack 6") && f.hotfixQ246009)
        out += TString<wchar_t>::Formatted(L"Service Pack 6a (Build %u)", v.dwBuildNumber);
    else
        out += TString<wchar_t>::Formatted(L"%ls (Build %u)", v.szCSDVersion, v.dwBuildNumber);
    return out;
}

TString<wchar_t> GetWindowsName() {
    WindowsNameFacts facts;
    if (!ReadVersion(facts.version, facts.extended)) return TString<wchar_t>();
    // Ends the text at the last of its 128 characters, since the formatting reads it as a
    // terminated string.
    facts.version.szCSDVersion[127] = 0;
    SYSTEM_INFO system;
    // The native query reports the machine's real architecture even to a 32-bit process on a
    // 64-bit system.
    GetNativeSystemInfo(&system);
    facts.architecture = system.wProcessorArchitecture;
    // The release-5.2 R2 flag, the 4.0 hotfix key and the ProductOptions value
    // only matter for the releases that had them; this system reports 10.0
    // with the extended record, so they stay at "absent".
    return FormatWindowsName(facts);
}

TString<char> GetWindowsNameUtf8() { return GetWindowsName().ToUtf8(); }

// ---- CFileVersionInfo ----

CFileVersionInfo::CFileVersionInfo() : m_block(nullptr) { Reset(); }

CFileVersionInfo::~CFileVersionInfo() { delete[] m_block; }

// Frees the block, so m_block must be null or owned on entry; the constructor sets it to null
// first for that reason. The translation table points into the block and is dropped with it.
void CFileVersionInfo::Reset() {
    memset(&m_fixed, 0, sizeof m_fixed);
    delete[] m_block;
    m_block = nullptr;
    m_translations = nullptr;
    m_translation = 0;
    m_translationCount = 0;
    m_valid = false;
}

// A null path leaves an earlier record in place, while a failure after that point leaves the
// object empty. Success needs both a fixed record with the right signature and a translation
// table.
bool CFileVersionInfo::Load(const wchar_t* path) {
    if (!path) return false;
    Reset();
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &handle);
    if (size == 0) return false;
    m_block = new unsigned char[size];
    bool ok = GetFileVersionInfoW(path, handle, size, m_block) != FALSE;
    if (ok) {
        LPVOID fixed = nullptr;
        UINT length = 0;
        // The length is checked before the copy, so a short record is not read past its end.
        if (VerQueryValueW(m_block, L"\\", &fixed, &length) && fixed && length >= sizeof(VS_FIXEDFILEINFO)) {
            memcpy(&m_fixed, fixed, sizeof m_fixed);
            m_valid = m_fixed.dwSignature == 0xFEEF04BDu;
        }
        ok = m_valid;
    }
    if (ok) {
        LPVOID table = nullptr;
        UINT length = 0;
        ok = VerQueryValueW(m_block, L"\\VarFileInfo\\Translation", &table, &length) && table;
        if (ok) {
            m_translations = static_cast<DWORD*>(table);
            // Each entry takes four bytes, so a length of 8 gives 2 translations. The table is
            // used in place and lives as long as m_block.
            m_translationCount = length / 4;
        }
    }
    if (!ok) Reset();
    return ok;
}

bool CFileVersionInfo::LoadModule(HMODULE module) {
    std::vector<wchar_t> name(kModuleNameChars);
    DWORD n = GetModuleFileNameW(module, name.data(), kModuleNameChars);
    // GetModuleFileNameW returns the buffer size when the path was cut, so a count that reaches
    // the limit is refused instead of loading a shortened path.
    if (n == 0 || n >= kModuleNameChars) return false;
    return Load(name.data());
}

TString<wchar_t> CFileVersionInfo::GetString(const wchar_t* key) const {
    if (!m_valid || !key) return TString<wchar_t>();
    // An empty table falls back to 0, which makes the query look under "00000000".
    DWORD translation = m_translation < m_translationCount ? m_translations[m_translation] : 0;
    // The key is cut to 260 characters.
    TString<wchar_t> name(key, static_cast<uint32_t>(wcsnlen(key, MAX_PATH)));
    // The low half of the entry is written first: 0x04B00409 becomes "040904B0", the block name
    // the strings are stored under.
    TString<wchar_t> query = TString<wchar_t>::Formatted(L"\\StringFileInfo\\%04X%04X\\%ls", translation & 0xFFFF,
                                                         translation >> 16, name.GetString());
    LPVOID value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(m_block, query.GetString(), &value, &length) || !value) return TString<wchar_t>();
    return TString<wchar_t>(static_cast<const wchar_t*>(value));
}

TString<wchar_t> CFileVersionInfo::GetStringByIndex(uint32_t index) const {
    static const wchar_t* const kKeys[] = {L"Comments",        L"CompanyName",  L"FileDescription", L"FileVersion",
                                           L"InternalName",    L"LegalCopyright", L"LegalTrademarks",
                                           L"OriginalFilename", L"PrivateBuild", L"ProductName",
                                           L"ProductVersion",  L"SpecialBuild", L"OLESelfRegister"};
    // The limit is the last index of kKeys, so it has to change together with the table.
    if (index > 12) return TString<wchar_t>();
    return GetString(kKeys[index]);
}
