// CRegistry: a counted registry key opened by a textual path that begins with
// a root key name ("HKEY_LOCAL_MACHINE\SYSTEM\..."), with reads and writes of
// string, multi-string and DWORD values and the list of sub-key names.
//
// No operation throws: opens return false or an empty Ref, reads return the
// default, writes report nothing. One object is used by one thread at a time;
// OpenSubKey returns a new object owned by the caller's Ref.
#pragma once

#include "Framework/Object.h"
#include "Framework/String.h"
#include "platform/registry.h"

class CRegistry : public Object {
    KV_DECLARE_CLASS(CRegistry, Object)
public:
    CRegistry();
    ~CRegistry() override;
    CRegistry(const CRegistry&) = delete;
    CRegistry& operator=(const CRegistry&) = delete;

    // Opens (or, with create, creates) the key named by path. False for a
    // path without a sub-key or with an unknown root name, or when the call
    // fails (the key held before stays then).
    bool Open(const wchar_t* path, bool create, REGSAM access);
    // A sub-key of this key; empty on failure.
    Ref<CRegistry> OpenSubKey(const wchar_t* name, bool create, REGSAM access);

    // A REG_SZ or REG_EXPAND_SZ value (unexpanded) that ends with its NUL;
    // the default otherwise.
    TString<wchar_t> GetStringValue(const wchar_t* name, const wchar_t* defaultValue);
    int32_t GetDWORDValue(const wchar_t* name, int32_t defaultValue);
    void SetDWORDValue(const wchar_t* name, uint32_t value);
    TStrings<wchar_t> GetSubKeyNames();
    // The strings of a well-formed REG_MULTI_SZ value; an empty list otherwise.
    TStrings<wchar_t> GetMultiStringValue(const wchar_t* name);

    HKEY GetKey() const { return m_key; }
    // After Open: the key's path below its root key.
    const TString<wchar_t>& GetPath() const { return m_path; }

private:
    HKEY m_key;
    REGSAM m_wow64;
    TString<wchar_t> m_path;
};
