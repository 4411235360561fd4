#include "Framework/System/Win32/HardwareProfile.h"

#include <cwchar>
#include <string>
#include <vector>

#include "Framework/System/Win32/Registry.h"
#include "platform/registry.h"
#include "platform/stateroot.h"
#include "platform/threadsafety.h"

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

namespace {

// The profiles are read for each service whose definition is read (the
// central server reads every service's at each reload of its list): the
// list read last is kept with the machine registry's change stamp it was
// read at, and given again (the same profiles, which nobody changes, in a
// list of the caller's own) while the stamp stays; any change of the
// registry has it read again.
struct KeptProfiles {
    PlainMutex lock;
    std::string hive GUARDED_BY(lock);         // the machine hive's file they were read from
    HKEY stampKey GUARDED_BY(lock) = nullptr;  // a key of that hive, kept open
    bool valid GUARDED_BY(lock) = false;
    ULONGLONG stamp GUARDED_BY(lock) = 0;
    std::vector<Ref<HardwareProfile>> profiles GUARDED_BY(lock);
};

KeptProfiles& Kept() {
    static KeptProfiles* kept = new KeptProfiles();  // outlives static destruction
    return *kept;
}

// The machine registry's change stamp, false when it cannot be read. The
// stamps of one hive compare: what was read from another (a process whose
// state root changed) is not given again.
bool MachineStamp(KeptProfiles& kept, ULONGLONG* stamp) REQUIRES(kept.lock) {
    std::string hive = platform::state::HivePath(true);
    if (hive != kept.hive) {
        if (kept.stampKey) RegCloseKey(kept.stampKey);
        kept.stampKey = nullptr;
        kept.valid = false;
        kept.hive = hive;
    }
    if (!kept.stampKey && RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM", 0, KEY_READ, &kept.stampKey) != ERROR_SUCCESS)
        kept.stampKey = nullptr;
    return kept.stampKey && platform::QueryHiveChangeStamp(kept.stampKey, stamp) == ERROR_SUCCESS;
}

}  // namespace

Ref<ObjArray<Ref<HardwareProfile>>> HardwareProfile::GetProfiles() {
    Ref<ObjArray<Ref<HardwareProfile>>> list = new ObjArray<Ref<HardwareProfile>>();
    KeptProfiles& kept = Kept();
    ULONGLONG stamp = 0;
    bool stamped = false;
    {
        PlainLock lock(kept.lock);
        stamped = MachineStamp(kept, &stamp);
        if (stamped && kept.valid && kept.stamp == stamp) {
            for (const Ref<HardwareProfile>& p : kept.profiles) list->Add(p);
            return list;
        }
    }
    // Read after the stamp: a change meanwhile moves it again, and the next
    // call reads once more.
    list = ReadProfiles();
    if (stamped) {
        PlainLock lock(kept.lock);
        // Another hive meanwhile: what this read is not kept for it.
        if (kept.hive != platform::state::HivePath(true)) return list;
        kept.valid = true;
        kept.stamp = stamp;
        kept.profiles.clear();
        for (uint32_t i = 0; i < list->GetCount(); ++i) kept.profiles.push_back((*list)[i]);
    }
    return list;
}

Ref<ObjArray<Ref<HardwareProfile>>> HardwareProfile::ReadProfiles() {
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
