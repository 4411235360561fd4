/*
 * Gives access to the registry through one key handle that each object owns and closes. Open turns
 * a full path into a root and a path below it; OpenSubKey starts from the held key and hands back
 * a new object with its own handle. The readers and the writer work on the held key, so one of the
 * two must have succeeded first. Without a key the readers return the caller's default or an empty
 * list, and the writer does nothing. String and multi-string reads share ReadValue and check type,
 * size and termination before treating the bytes as text.
 */
#include "Framework/System/Win32/Registry.h"

#include <cstring>
#include <vector>

namespace {

struct RootName {
    const wchar_t* name;
    HKEY key;
};

const RootName kRoots[] = {
    {L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {L"HKEY_USERS", HKEY_USERS},
    {L"HKEY_PERFORMANCE_DATA", HKEY_PERFORMANCE_DATA},
    {L"HKEY_PERFORMANCE_TEXT", HKEY_PERFORMANCE_TEXT},
    {L"HKEY_PERFORMANCE_NLSTEXT", HKEY_PERFORMANCE_NLSTEXT},
    {L"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
    {L"HKEY_DYN_DATA", HKEY_DYN_DATA},
};

// The value's type and bytes by the size-then-fill pattern; false on failure.
bool ReadValue(HKEY key, const wchar_t* name, DWORD* type, std::vector<BYTE>* bytes) {
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return false;
    // Twice the reported size leaves room for a value that grows between the two calls, and the
    // extra byte keeps the buffer non-empty for an empty value: 10 reported bytes give 21.
    bytes->assign(static_cast<size_t>(size) * 2 + 1, 0);
    DWORD length = static_cast<DWORD>(bytes->size());
    if (RegQueryValueExW(key, name, nullptr, type, bytes->data(), &length) != ERROR_SUCCESS) return false;
    // Cut to the bytes really delivered, since callers derive character counts from the size.
    bytes->resize(length);
    return true;
}

}  // namespace

CRegistry::CRegistry() : m_key(nullptr), m_wow64(0) {}

CRegistry::~CRegistry() {
    if (m_key) RegCloseKey(m_key);
    m_key = nullptr;
}

bool CRegistry::Open(const wchar_t* path, bool create, REGSAM access) {
    if (!path) return false;
    TStrings<wchar_t> parts = TString<wchar_t>(path).Split(L'\\');
    // A root name alone is refused; at least one part must follow it.
    if (parts.GetCount() < 2) return false;
    HKEY root = nullptr;
    for (const auto& r : kRoots)
        if (parts[0].CompareNoCase(r.name) == 0 && parts[0].GetLength() == wcslen(r.name)) root = r.key;
    if (!root) return false;
    TString<wchar_t> below;
    // Rejoins all parts after the root: HKEY_USERS\A\B gives A\B.
    for (uint32_t i = 1; i < parts.GetCount(); ++i) {
        if (i > 1) below.Append(L'\\');
        below.Append(parts[i].GetString());
    }
    m_path = below;
    HKEY key = nullptr;
    LSTATUS rc = create ? RegCreateKeyExW(root, below.GetString(), 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                          nullptr, &key, nullptr)
                        : RegOpenKeyExW(root, below.GetString(), 0, access, &key);
    if (rc != ERROR_SUCCESS) return false;
    // The earlier key is closed only once the new one is open, so a failed call leaves the held
    // handle usable.
    if (m_key) RegCloseKey(m_key);
    m_key = key;
    m_wow64 = access & KEY_WOW64_RES;
    return true;
}

Ref<CRegistry> CRegistry::OpenSubKey(const wchar_t* name, bool create, REGSAM access) {
    if (!m_key) return Ref<CRegistry>();
    HKEY key = nullptr;
    LSTATUS rc = create ? RegCreateKeyExW(m_key, name, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key,
                                          nullptr)
                        : RegOpenKeyExW(m_key, name, 0, access, &key);
    if (rc != ERROR_SUCCESS) return Ref<CRegistry>();
    Ref<CRegistry> sub = new CRegistry();
    sub->m_key = key;
    sub->m_wow64 = access & KEY_WOW64_RES;
    return sub;
}

TString<wchar_t> CRegistry::GetStringValue(const wchar_t* name, const wchar_t* defaultValue) {
    TString<wchar_t> result(defaultValue);
    DWORD type = 0;
    std::vector<BYTE> bytes;
    if (!m_key || !ReadValue(m_key, name, &type, &bytes)) return result;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return result;
    if (bytes.size() % sizeof(wchar_t) != 0) return result;
    // A value that exists but holds no bytes yields an empty string, not the default.
    if (bytes.empty()) return TString<wchar_t>();
    const auto* chars = reinterpret_cast<const wchar_t*>(bytes.data());
    size_t count = bytes.size() / sizeof(wchar_t);
    // Without a final null the TString constructor would read past the buffer.
    if (chars[count - 1] != 0) return result;
    return TString<wchar_t>(chars);
}

int32_t CRegistry::GetDWORDValue(const wchar_t* name, int32_t defaultValue) {
    if (!m_key) return defaultValue;
    DWORD type = 0, value = 0, size = sizeof value;
    // Size goes in as 4, so longer data fails the call and gives the default.
    if (RegQueryValueExW(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return defaultValue;
    // Values above 0x7FFFFFFF come back negative: 0xFFFFFFFF reads as -1.
    return static_cast<int32_t>(value);
}

void CRegistry::SetDWORDValue(const wchar_t* name, uint32_t value) {
    if (m_key) RegSetValueExW(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

TStrings<wchar_t> CRegistry::GetSubKeyNames() {
    TStrings<wchar_t> names;
    if (!m_key) return names;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        // Reset on every pass because the call overwrites it with the length of the name found.
        DWORD length = 256;
        if (RegEnumKeyExW(m_key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.Add(name);
    }
    return names;
}

TStrings<wchar_t> CRegistry::GetMultiStringValue(const wchar_t* name) {
    TStrings<wchar_t> list;
    DWORD type = 0;
    std::vector<BYTE> bytes;
    if (!m_key || !ReadValue(m_key, name, &type, &bytes)) return list;
    if (type != REG_MULTI_SZ || bytes.size() % sizeof(wchar_t) != 0 || bytes.size() < sizeof(wchar_t)) return list;
    const auto* chars = reinterpret_cast<const wchar_t*>(bytes.data());
    size_t count = bytes.size() / sizeof(wchar_t);
    // The closing nulls keep wcslen inside the buffer; a lone null is accepted as an empty list.
    if (chars[count - 1] != 0 || (count >= 2 && chars[count - 2] != 0)) return list;
    size_t i = 0;
    while (i < count) {
        size_t len = wcslen(chars + i);
        if (len) list.Add(TString<wchar_t>(chars + i, static_cast<uint32_t>(len)));
        // Steps over the string and its null. For a, 0, b, 0, 0 the index goes 0, 2, 4, 5, and the
        // empty string at 4 is not added.
        i += len + 1;
    }
    return list;
}
