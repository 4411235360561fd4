// Service configuration in HKLM\SYSTEM\CurrentControlSet\Services\<name>,
// under the value names the registry uses on Windows; passwords in the
// root-only secrets folder, never in the registry.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/handles.h"
#include "platform/registry.h"
#include "platform/scmd/scmd.h"
#include "platform/stateroot.h"
#include "platform/textconv.h"

namespace scmd {

namespace {

const wchar_t kServicesKey[] = L"SYSTEM\\CurrentControlSet\\Services";

// Owns one registry key handle and closes it at the end of its scope, which is what lets the
// functions below return early. Copying is off, since two owners would close the same handle
// twice. Open is meant to be called once per object: a second call would overwrite the handle
// without closing the first.
class Key {
public:
    Key() = default;
    ~Key() {
        if (m_key) RegCloseKey(m_key);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // With create the key is made where missing and opened for writing; without it the key must
    // exist and can only be read. A caller that sets values therefore needs create even for a key
    // it knows is there.
    bool Open(const std::wstring& path, bool create) {
        if (create)
            return RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key,
                                   nullptr) == ERROR_SUCCESS;
        return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &m_key) == ERROR_SUCCESS;
    }
    HKEY Get() const { return m_key; }

    bool Has(const wchar_t* name) const {
        return RegQueryValueExW(m_key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    }
    std::string Bytes(const wchar_t* name, DWORD* type = nullptr) const {
        DWORD size = 0, t = 0;
        // The first query gives the size, the second the data. A missing value and a failed read
        // both come back as an empty string with *type untouched, so callers that must tell
        // missing from empty use Has.
        if (RegQueryValueExW(m_key, name, nullptr, &t, nullptr, &size) != ERROR_SUCCESS) return std::string();
        std::string data(size, '\0');
        if (RegQueryValueExW(m_key, name, nullptr, &t, reinterpret_cast<LPBYTE>(data.data()), &size) != ERROR_SUCCESS)
            return std::string();
        // The second call reports how much it really wrote, which may be less than the size first
        // announced.
        data.resize(size);
        if (type) *type = t;
        return data;
    }
    std::wstring Text(const wchar_t* name) const {
        std::string b = Bytes(name);
        // The division drops a last partial character if the byte count is no multiple of the
        // character size. The terminators stored with the text are then taken off, so Store and
        // Text give back the same string.
        std::wstring s(reinterpret_cast<const wchar_t*>(b.data()), b.size() / sizeof(wchar_t));
        while (!s.empty() && s.back() == 0) s.pop_back();
        return s;
    }
    std::vector<std::wstring> Multi(const wchar_t* name) const {
        std::string b = Bytes(name);
        std::wstring all(reinterpret_cast<const wchar_t*>(b.data()), b.size() / sizeof(wchar_t));
        std::vector<std::wstring> out;
        size_t at = 0;
        while (at < all.size()) {
            size_t end = all.find(L'\0', at);
            if (end == std::wstring::npos) end = all.size();
            // An empty entry is the end of the list. For "a\0bc\0\0" the entries start at 0 and 2;
            // at 5 the next NUL is found at once and the loop ends. A list without its closing
            // NULs still gives its last entry.
            if (end == at) break;
            out.push_back(all.substr(at, end - at));
            at = end + 1;
        }
        return out;
    }
    DWORD Number(const wchar_t* name, DWORD def) const {
        std::string b = Bytes(name);
        // Judged by size alone, not by the registry type: a value that is missing or not exactly 4
        // bytes gives the default.
        if (b.size() != sizeof(DWORD)) return def;
        DWORD v;
        memcpy(&v, b.data(), sizeof v);
        return v;
    }

private:
    HKEY m_key = nullptr;
};

std::wstring ServicePath(const std::wstring& name) { return std::wstring(kServicesKey) + L"\\" + name; }

// FailureActions binary: reset period, two unused pointer slots, the count,
// an unused pointer slot, then (type, delay) pairs.
std::string PackActions(const ServiceConfig& c) {
    // Five header words, then two for each action: with two actions that makes 9 words, 36 bytes.
    // UnpackActions relies on the count being word 3 and the first pair starting at word 5.
    std::vector<DWORD> words = {c.resetPeriod, 0, 0, static_cast<DWORD>(c.actions.size()), 0};
    for (const auto& a : c.actions) {
        words.push_back(static_cast<DWORD>(a.Type));
        words.push_back(a.Delay);
    }
    return std::string(reinterpret_cast<const char*>(words.data()), words.size() * sizeof(DWORD));
}

void UnpackActions(const std::string& b, ServiceConfig* c) {
    if (b.size() < 5 * sizeof(DWORD)) return;
    std::vector<DWORD> w(b.size() / sizeof(DWORD));
    memcpy(w.data(), b.data(), w.size() * sizeof(DWORD));
    c->resetPeriod = w[0];
    DWORD n = w[3];
    // The stored count is not relied on: a pair is taken only if both its words are present. With
    // 9 words, i = 1 reads words 7 and 8, and i = 2 would need word 10, so the loop stops there
    // even if the count says more.
    for (DWORD i = 0; i < n && 5 + 2 * i + 1 < w.size(); ++i)
        c->actions.push_back(SC_ACTION{static_cast<SC_ACTION_TYPE>(w[5 + 2 * i]), w[5 + 2 * i + 1]});
}

// Fills a fresh ServiceConfig; the dependencies and actions are appended, so a used one would end
// up with both sets. A key without ImagePath is not taken for a service. Other missing values get
// defaults, and the has* flags record whether a value exists, which Store needs to write the same
// state back.
bool Load(const std::wstring& name, ServiceConfig* c) {
    Key k;
    if (!k.Open(ServicePath(name), false) || !k.Has(L"ImagePath")) return false;
    c->name = name;
    c->path = k.Text(L"ImagePath");
    c->display = k.Has(L"DisplayName") ? k.Text(L"DisplayName") : name;
    c->type = k.Number(L"Type", SERVICE_WIN32_OWN_PROCESS);
    c->start = k.Number(L"Start", SERVICE_DEMAND_START);
    c->errorControl = k.Number(L"ErrorControl", SERVICE_ERROR_NORMAL);
    c->account = k.Has(L"ObjectName") ? k.Text(L"ObjectName") : L"LocalSystem";
    c->group = k.Text(L"Group");
    c->tag = k.Number(L"Tag", 0);
    for (const auto& d : k.Multi(L"DependOnService")) c->deps.push_back(d);
    // Groups share one list with services and are told apart by the leading '+', which Store takes
    // off again. Since the two lists are read one after the other, a mixed order such as "+g, s"
    // comes back as "s, +g".
    for (const auto& g : k.Multi(L"DependOnGroup")) c->deps.push_back(L"+" + g);
    c->hasDescription = k.Has(L"Description");
    c->description = k.Text(L"Description");
    UnpackActions(k.Bytes(L"FailureActions"), c);
    c->hasRebootMessage = k.Has(L"RebootMessage");
    c->rebootMessage = k.Text(L"RebootMessage");
    c->hasCommand = k.Has(L"FailureCommand");
    c->command = k.Text(L"FailureCommand");
    c->delayed = k.Number(L"DelayedAutostart", 0) != 0;
    c->failureOnNonCrash = k.Number(L"FailureActionsOnNonCrashFailures", 0) != 0;
    c->sidType = k.Number(L"ServiceSidType", 0);
    c->preshutdown = k.Number(L"PreshutdownTimeout", 180000);
    c->hasPrivileges = k.Has(L"RequiredPrivileges");
    c->privileges = k.Multi(L"RequiredPrivileges");
    return true;
}

// Works from the leaves up, because RegDeleteKeyW does not delete a key that still has subkeys.
void DeleteTree(HKEY parent, const std::wstring& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(parent, name.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    for (;;) {
        wchar_t sub[256];
        DWORD len = 256;
        // Index 0 every time: deleting a subkey moves the others down, so a rising index would
        // skip every second one.
        if (RegEnumKeyExW(key, 0, sub, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        DeleteTree(key, sub);
    }
    RegCloseKey(key);
    RegDeleteKeyW(parent, name.c_str());
}

std::string SecretPath(const std::wstring& name) {
    return platform::state::ServiceSecret(name);
}

}  // namespace

DWORD LoadAll(std::vector<ServiceConfig>* out) {
    HKEY root = nullptr;
    // Creates the key where it is missing, so a new state root gives an empty list instead of an
    // error.
    LSTATUS e = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kServicesKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root,
                                nullptr);
    if (e != ERROR_SUCCESS) return static_cast<DWORD>(e);
    std::vector<std::wstring> names;
    for (DWORD i = 0;; ++i) {
        wchar_t sub[256];
        DWORD len = 256;
        e = RegEnumKeyExW(root, i, sub, &len, nullptr, nullptr, nullptr, nullptr);
        if (e == ERROR_NO_MORE_ITEMS) break;
        if (e != ERROR_SUCCESS) {
            RegCloseKey(root);
            return static_cast<DWORD>(e);
        }
        // Names are gathered first and the services handled after the key is closed, because
        // Remove below deletes subkeys and would shift the indexes of a running enumeration.
        names.push_back(sub);
    }
    RegCloseKey(root);
    for (const auto& name : names) {
        ServiceConfig c;
        // Keys without an ImagePath are passed over and left as they are, even if they carry a
        // DeleteFlag.
        if (!Load(name, &c)) continue;
        Key k;
        if (k.Open(ServicePath(name), false) && k.Number(L"DeleteFlag", 0) != 0) {
            // Marked for deletion before the manager ended: nothing of it
            // runs now, so the deletion completes.
            Log("%s: deleted (marked for deletion before the last stop)", platform::text::ToUtf8(name).c_str());
            Remove(name);
            RemovePassword(name);
            continue;
        }
        out->push_back(std::move(c));
    }
    return 0;
}

// Records the deletion so that it outlives the manager: the service's key stays until Remove is
// called, and if that does not happen in this run, LoadAll completes it at the next start.
bool MarkDeleted(const std::wstring& name) {
    Key k;
    if (!k.Open(ServicePath(name), true)) return false;
    DWORD one = 1;
    return RegSetValueExW(k.Get(), L"DeleteFlag", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one) ==
           ERROR_SUCCESS;
}

bool Store(const ServiceConfig& c) {
    // The service's key (made where missing) and every value in one change: a
    // reader (the central server's listing, the public copy of the hive) never
    // sees a configuration half written, and the hive is published once, not
    // once a value.
    std::vector<platform::KeyValueWrite> writes;
    auto text = [&](const wchar_t* name, const std::wstring& s, DWORD type = REG_SZ) {
        // The stored size includes the terminating NUL, as registry texts do; "ab" is stored as
        // three characters.
        std::string bytes(reinterpret_cast<const char*>(s.c_str()), (s.size() + 1) * sizeof(wchar_t));
        writes.push_back({name, type, std::move(bytes), false});
    };
    auto multi = [&](const wchar_t* name, const std::vector<std::wstring>& list) {
        std::wstring all;
        for (const auto& s : list) {
            all += s;
            all.push_back(0);
        }
        // The second NUL that closes the list. An empty list is stored as this one NUL, which
        // Multi reads back as no entries; an empty text inside a list would cut it short there.
        all.push_back(0);
        writes.push_back({name, REG_MULTI_SZ,
                          std::string(reinterpret_cast<const char*>(all.data()), all.size() * sizeof(wchar_t)), false});
    };
    auto number = [&](const wchar_t* name, DWORD v) {
        writes.push_back({name, REG_DWORD, std::string(reinterpret_cast<const char*>(&v), sizeof v), false});
    };
    // Optional values are removed, not just left out of the change, since an old value still in
    // the key would come back at the next Load.
    auto remove = [&](const wchar_t* name) { writes.push_back({name, REG_NONE, std::string(), true}); };

    text(L"ImagePath", c.path, REG_EXPAND_SZ);
    text(L"DisplayName", c.display);
    number(L"Type", c.type);
    number(L"Start", c.start);
    number(L"ErrorControl", c.errorControl);
    text(L"ObjectName", c.account);
    if (c.group.empty()) remove(L"Group"); else text(L"Group", c.group);
    if (c.tag) number(L"Tag", c.tag); else remove(L"Tag");
    std::vector<std::wstring> services, groups;
    for (const auto& d : c.deps) {
        if (!d.empty() && d[0] == L'+')
            groups.push_back(d.substr(1));
        else
            services.push_back(d);
    }
    if (services.empty()) remove(L"DependOnService"); else multi(L"DependOnService", services);
    if (groups.empty()) remove(L"DependOnGroup"); else multi(L"DependOnGroup", groups);
    if (c.hasDescription) text(L"Description", c.description); else remove(L"Description");
    // A reset period without any actions is still worth storing, so the value goes only when both
    // are unset.
    if (c.actions.empty() && c.resetPeriod == 0)
        remove(L"FailureActions");
    else
        writes.push_back({L"FailureActions", REG_BINARY, PackActions(c), false});
    if (c.hasRebootMessage) text(L"RebootMessage", c.rebootMessage); else remove(L"RebootMessage");
    if (c.hasCommand) text(L"FailureCommand", c.command); else remove(L"FailureCommand");
    if (c.delayed) number(L"DelayedAutostart", 1); else remove(L"DelayedAutostart");
    number(L"FailureActionsOnNonCrashFailures", c.failureOnNonCrash ? 1 : 0);
    number(L"ServiceSidType", c.sidType);
    number(L"PreshutdownTimeout", c.preshutdown);
    if (c.hasPrivileges) multi(L"RequiredPrivileges", c.privileges); else remove(L"RequiredPrivileges");
    return platform::WriteKeyValues(HKEY_LOCAL_MACHINE, ServicePath(c.name).c_str(), writes) == ERROR_SUCCESS;
}

void Remove(const std::wstring& name) {
    HKEY root = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServicesKey, 0, KEY_ALL_ACCESS, &root) != ERROR_SUCCESS) return;
    DeleteTree(root, name);
    RegCloseKey(root);
}

std::vector<std::wstring> GroupOrder() {
    Key k;
    if (!k.Open(L"SYSTEM\\CurrentControlSet\\Control\\ServiceGroupOrder", false)) return {};
    return k.Multi(L"List");
}

// Takes the setting as a REG_DWORD or as decimal text, so "20000" and the number 20000 give the
// same result. Text that does not begin with a number gives 0, not the default. When the value is
// missing, type stays 0 and neither branch applies.
DWORD ControlSetting(const wchar_t* valueName, DWORD defaultValue) {
    Key k;
    if (!k.Open(L"SYSTEM\\CurrentControlSet\\Control", false)) return defaultValue;
    DWORD type = 0;
    std::string b = k.Bytes(valueName, &type);
    if (type == REG_DWORD && b.size() == sizeof(DWORD)) {
        DWORD v;
        memcpy(&v, b.data(), sizeof v);
        return v;
    }
    if (type == REG_SZ) {
        std::wstring s = k.Text(valueName);
        if (!s.empty()) return static_cast<DWORD>(wcstoul(s.c_str(), nullptr, 10));
    }
    return defaultValue;
}

// Gives the name of the current hardware profile if that profile disables the service, and an
// empty text otherwise. Any missing key or value on the way counts as not disabled.
std::wstring DisablingProfile(const std::wstring& name) {
    const std::wstring profiles = L"SYSTEM\\CurrentControlSet\\Control\\IDConfigDB\\Hardware Profiles";
    Key list;
    if (!list.Open(profiles, false)) return {};
    std::string current = list.Bytes(L"CurrentConfig");
    if (current.size() != sizeof(DWORD)) return {};
    DWORD number;
    memcpy(&number, current.data(), sizeof number);
    // The current profile: the listed profile (one with a PreferenceOrder)
    // whose key, read as a number, is the current configuration.
    std::wstring profile;
    for (DWORD i = 0; profile.empty(); ++i) {
        wchar_t sub[256];
        DWORD len = 256;
        if (RegEnumKeyExW(list.Get(), i, sub, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        Key p;
        // Profile keys are named with leading zeros, so they are compared as numbers: "0001"
        // matches a CurrentConfig of 1. Base 10 is given outright, as a free choice of base would
        // read "0010" as octal 8.
        if (static_cast<DWORD>(wcstol(sub, nullptr, 10)) == number && p.Open(profiles + L"\\" + sub, false) &&
            p.Has(L"PreferenceOrder"))
            profile = sub;
    }
    if (profile.empty()) return {};
    // Key names compare without regard to case: the upper-cased service
    // name the flags are written under is found by the name as it is.
    Key flags;
    if (!flags.Open(L"SYSTEM\\CurrentControlSet\\Hardware Profiles\\" + profile +
                        L"\\System\\CurrentControlSet\\Enum\\ROOT\\LEGACY_" + name + L"\\0000",
                    false))
        return {};
    if (flags.Number(L"CSConfigFlags", 0) != 1) return {};  // CSCONFIGFLAG_DISABLED
    Key p;
    std::wstring friendly = p.Open(profiles + L"\\" + profile, false) ? p.Text(L"FriendlyName") : L"";
    // A profile without a friendly name is reported by its key name, so that the result is never
    // empty for a disabled service.
    return friendly.empty() ? profile : friendly;
}

// Writes the password to a side file and renames it over the old one, so a reader finds either the
// old password or the new one, never a part. After a failure the old file is still in place.
bool StorePassword(const std::wstring& name, const std::wstring& password) {
    std::string dir = platform::state::SecretsFolder();
    mkdir(dir.c_str(), 0700);
    // mkdir changes nothing when the folder already exists, so the mode is set again on its own;
    // this also overrides the effect of the umask.
    chmod(dir.c_str(), 0700);
    std::string path = SecretPath(name), tmp = path + ".new";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    std::string bytes = platform::text::ToUtf8(password);
    bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    // Synced before the rename, so that after a crash the final name does not stand for a file
    // whose data never reached the disk. fsync comes first in the expression so that it runs even
    // after a short write.
    ok = fsync(fd) == 0 && ok;
    close(fd);
    return ok && rename(tmp.c_str(), path.c_str()) == 0;
}

// False means the file could not be opened, as when no password was ever stored; *password is then
// left as it was.
bool LoadPassword(const std::wstring& name, std::wstring* password) {
    int fd = open(SecretPath(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    std::string bytes;
    char buf[512];
    ssize_t r;
    while ((r = read(fd, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(r));
    close(fd);
    *password = platform::text::FromUtf8(bytes);
    return true;
}

// A missing file is no error here, so this can be called for a service that never had a password.
void RemovePassword(const std::wstring& name) { unlink(SecretPath(name).c_str()); }

std::string OutputPath(const std::wstring& name) {
    return platform::state::ServiceLog(name);
}

}  // namespace scmd
