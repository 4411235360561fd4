#include "Framework/System/Win32/HardwareProfile.h"

#include <cwchar>

#include "Framework/System/Win32/Registry.h"

namespace {

const wchar_t kProfiles[] = L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\IDConfigDB\\Hardware Profiles";
constexpr REGSAM kAccess = 0x2001F;  // KEY_READ | KEY_WRITE

TString<wchar_t> ServiceProfileKey(const TString<wchar_t>& profile, const wchar_t* serviceName) {
    TString<wchar_t> upper = TString<wchar_t>(serviceName).ToUpper();
    return TString<wchar_t>::Formatted(
        L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Hardware Profiles\\%ls\\System\\CurrentControlSet\\Enum\\ROOT\\LEGACY_%ls\\0000",
        profile.GetString(), upper.GetString());
}

}  // namespace

HardwareProfile::HardwareProfile()
    : m_preferenceOrder(0), m_aliasable(false), m_current(false), m_cloned(false) {}

HardwareProfile::~HardwareProfile() {}

Ref<ObjArray<Ref<HardwareProfile>>> HardwareProfile::GetProfiles() {
    Ref<ObjArray<Ref<HardwareProfile>>> list = new ObjArray<Ref<HardwareProfile>>();
    CRegistry root;
    if (!root.Open(kProfiles, false, kAccess)) return list;
    uint32_t current = static_cast<uint32_t>(root.GetDWORDValue(L"CurrentConfig", -1));
    TStrings<wchar_t> names = root.GetSubKeyNames();
    for (uint32_t i = 0; i < names.GetCount(); ++i) {
        long number = wcstol(names[i].GetString(), nullptr, 10);
        Ref<CRegistry> key = root.OpenSubKey(names[i].GetString(), false, kAccess);
        if (!key) continue;
        DWORD type = 0, order = 0, size = sizeof order;
        if (RegQueryValueExW(key->GetKey(), L"PreferenceOrder", nullptr, &type, reinterpret_cast<BYTE*>(&order),
                             &size) != ERROR_SUCCESS ||
            type != REG_DWORD)
            continue;
        Ref<HardwareProfile> p = new HardwareProfile();
        p->m_key = names[i];
        p->m_preferenceOrder = order;
        p->m_friendlyName = key->GetStringValue(L"FriendlyName", L"");
        p->m_aliasable = key->GetDWORDValue(L"Aliasable", 0) == 1;
        p->m_current = static_cast<uint32_t>(number) == current;
        p->m_cloned = key->GetDWORDValue(L"Cloned", 0) == 1;
        p->m_guid = key->GetStringValue(L"HwProfileGuid", L"");
        list->Add(p);
    }
    return list;
}

void HardwareProfile::SetServiceProfiles(const wchar_t* serviceName, Ref<TStrings<wchar_t>> names) {
    if (!serviceName) return;
    Ref<ObjArray<Ref<HardwareProfile>>> profiles = GetProfiles();
    for (uint32_t i = 0; i < profiles->GetCount(); ++i) {
        Ref<HardwareProfile> p = (*profiles)[i];
        bool enabled = !names;
        if (names) {
            for (uint32_t k = 0; k < names->GetCount(); ++k)
                if ((*names)[k].Compare(p->m_friendlyName.GetString()) == 0) enabled = true;
        }
        CRegistry key;
        TString<wchar_t> path = ServiceProfileKey(p->m_key, serviceName);
        if (enabled) {
            if (key.Open(path.GetString(), false, kAccess)) key.SetDWORDValue(L"CSConfigFlags", 0);
        } else {
            if (key.Open(path.GetString(), true, kAccess)) key.SetDWORDValue(L"CSConfigFlags", 1);
        }
    }
}

Ref<ObjArray<Ref<HardwareProfile>>> HardwareProfile::GetServiceProfiles(const wchar_t* serviceName) {
    Ref<ObjArray<Ref<HardwareProfile>>> profiles = GetProfiles();
    Ref<ObjArray<Ref<HardwareProfile>>> kept = new ObjArray<Ref<HardwareProfile>>();
    for (uint32_t i = 0; i < profiles->GetCount(); ++i) {
        Ref<HardwareProfile> p = (*profiles)[i];
        CRegistry key;
        bool enabled = !serviceName || !key.Open(ServiceProfileKey(p->m_key, serviceName).GetString(), false, kAccess) ||
                       key.GetDWORDValue(L"CSConfigFlags", 0) != 1;
        if (enabled) kept->Add(p);
    }
    if (kept->GetCount() == profiles->GetCount()) return Ref<ObjArray<Ref<HardwareProfile>>>();
    return kept;
}
