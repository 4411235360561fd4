// HardwareProfile: one of the computer's hardware profiles as the registry
// keeps them (under HKEY_LOCAL_MACHINE, key "Hardware Profiles" of
// "SYSTEM\CurrentControlSet\Control\IDConfigDB"), and the per-profile enabling of a service through its
// "CSConfigFlags" value.
//
// Nothing throws or reports: a missing profile database gives an empty list,
// keys that cannot be opened or written are skipped. Any thread.
#pragma once

#include "Framework/Array.h"
#include "Framework/Object.h"
#include "Framework/String.h"

class HardwareProfile : public Object {
    KV_DECLARE_CLASS(HardwareProfile, Object)
public:
    HardwareProfile();
    ~HardwareProfile() override;

    // Every profile sub-key that has a "PreferenceOrder" DWORD, in the
    // registry's order. Never an empty reference.
    static Ref<ObjArray<Ref<HardwareProfile>>> GetProfiles();
    // Enables the service in the profiles whose friendly name is in names
    // (exact case) and disables it in the others; an empty names reference
    // enables it everywhere without creating keys.
    static void SetServiceProfiles(const wchar_t* serviceName, Ref<TStrings<wchar_t>> names);
    // The profiles in which the service is enabled; an empty reference when
    // it is enabled in all of them.
    static Ref<ObjArray<Ref<HardwareProfile>>> GetServiceProfiles(const wchar_t* serviceName);

    TString<wchar_t> GetKey() const { return m_key; }
    TString<wchar_t> GetFriendlyName() const { return m_friendlyName; }
    uint32_t GetPreferenceOrder() const { return m_preferenceOrder; }
    bool IsAliasable() const { return m_aliasable; }
    bool IsCurrent() const { return m_current; }
    bool IsCloned() const { return m_cloned; }
    TString<wchar_t> GetGuid() const { return m_guid; }

private:
    // GetProfiles' read of the registry (it keeps what this gave).
    static Ref<ObjArray<Ref<HardwareProfile>>> ReadProfiles();

    TString<wchar_t> m_key;
    uint32_t m_preferenceOrder;
    TString<wchar_t> m_friendlyName;
    bool m_aliasable;
    bool m_current;
    bool m_cloned;
    TString<wchar_t> m_guid;
};
