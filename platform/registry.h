// The registry: keys and typed values in SQLite hive databases.
//
// Hives: HKEY_LOCAL_MACHINE is $KESTREVANE_ROOT/registry/HKLM.db (mode 0644:
// every local user reads it, only its owner, root, writes it; a caller that
// cannot write the file gets ERROR_ACCESS_DENIED for write access or
// writes; such callers read a published copy that leaves out the start
// parameters and environment of other accounts' services);
// HKEY_CURRENT_USER is $XDG_CONFIG_HOME/kestrevane/HKCU.db (0600).
// The root-only SECURITY hive (account rights) is reached through
// platform::OpenPrivateHiveKey, not through a predefined key.
//
// Key and value names compare without regard to case and keep the case they
// were created with. Values keep their type and bytes exactly as written. Each
// write is one transaction; several processes may use one hive at once (WAL
// journal, busy time-out).
//
// Thread safety: every function may be called from any thread; one HKEY may
// be shared between threads. An HKEY returned by RegOpenKeyExW or
// RegCreateKeyExW is owned by the caller and closed with RegCloseKey.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/types.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;

// Predefined keys (sign-extended as on 64-bit Windows).
#define KV_PREDEFINED_KEY(v) (reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<int32_t>(v))))
#define HKEY_CLASSES_ROOT KV_PREDEFINED_KEY(0x80000000u)
#define HKEY_CURRENT_USER KV_PREDEFINED_KEY(0x80000001u)
#define HKEY_LOCAL_MACHINE KV_PREDEFINED_KEY(0x80000002u)
#define HKEY_USERS KV_PREDEFINED_KEY(0x80000003u)
#define HKEY_PERFORMANCE_DATA KV_PREDEFINED_KEY(0x80000004u)
#define HKEY_CURRENT_CONFIG KV_PREDEFINED_KEY(0x80000005u)
#define HKEY_DYN_DATA KV_PREDEFINED_KEY(0x80000006u)
#define HKEY_PERFORMANCE_TEXT KV_PREDEFINED_KEY(0x80000050u)
#define HKEY_PERFORMANCE_NLSTEXT KV_PREDEFINED_KEY(0x80000060u)

// Value types.
#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7
#define REG_QWORD 11

// Access rights.
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_WOW64_RES 0x0300
#define DELETE 0x00010000L
#define READ_CONTROL 0x00020000L
#define WRITE_DAC 0x00040000L
#define WRITE_OWNER 0x00080000L
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_EXECUTE 0x20019
#define KEY_ALL_ACCESS 0xF003F

// Options and dispositions of RegCreateKeyExW.
#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_OPTION_VOLATILE 0x00000001L
#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

// Every function returns ERROR_SUCCESS or a Windows error code (it does not
// set the last error, as on Windows): 2 missing key or value, 5 access
// denied, 6 bad handle, 87 bad parameter, 234 buffer too small (the needed
// size is stored), 259 no more items, 1018 key deleted, 1016 hive failure.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                        REGSAM access, const SECURITY_ATTRIBUTES* security, PHKEY result,
                        LPDWORD disposition);
LSTATUS RegCloseKey(HKEY key);
// data null: only the type and size are returned. A buffer shorter than the
// value gives 234 with *dataSize set to the size needed.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize);
LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD dataSize);
// Sub-keys and values are listed in name order (without regard to case).
// *nameLength: in, the buffer's capacity in characters; out, the name's
// length without its NUL. A name that does not fit gives 234.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved,
                      LPWSTR keyClass, LPDWORD classLength, FILETIME* lastWriteTime);
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameLength,
                      LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize);
// Deletes a sub-key that has no sub-keys of its own (5 otherwise), with its
// values.
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName);

namespace platform {

// Opens (creating when create is set) a key of the root-only SECURITY hive
// ($KESTREVANE_ROOT/registry/SECURITY.db, mode 0600). A caller that may not
// use the file gets ERROR_ACCESS_DENIED. Close the key with RegCloseKey.
LSTATUS OpenPrivateHiveKey(LPCWSTR subKey, bool create, REGSAM access, PHKEY result);

// A number that differs from the one given before whenever a key or value of
// the hive of key may have changed since, written by this process or by any
// other through this layer: one question to the hive, so that a reader can
// leave what it read alone while nothing changed. key is a key opened by
// RegOpenKeyExW or RegCreateKeyExW (a predefined key gives
// ERROR_INVALID_HANDLE); the stamps compare while the caller keeps it open.
// (A reader of the machine hive's published copy sees a change once the
// writer published it.)
LSTATUS QueryHiveChangeStamp(HKEY key, ULONGLONG* stamp);

// For a process that asks the machine hive's change stamp on every call it
// answers: from then on the process watches the hive's folder, and a stamp
// asks the hive again only once something there changed (every change
// through this layer ends with its publication there) or a second has
// passed, instead of at every question. The stamps given are the same. key
// is a key of the machine hive opened for writing by root (for another hive,
// or a reader of the published copy, this changes nothing); without a watch
// to be had, every stamp asks the hive as before.
LSTATUS WatchHiveChanges(HKEY key);

class Hive;

// A look at a watched hive's change stamp that takes no lock and asks
// nothing of the hive: for a process whose every answer asks the stamp from
// many threads at once. Quick gives the stamp the last QueryHiveChangeStamp
// gave, when the hive's folder has seen no change since that stamp was read
// from the hive and the read is under a second old; otherwise it gives false
// and the caller asks QueryHiveChangeStamp. A change of another process is
// in the folder by the time its call returns, and one of this process clears
// the look before its call returns, so a stamp Quick gives holds every change
// made before Quick was called. The watch may be asked from any thread; it
// keeps the hive open while it lives.
class HiveChangeWatch {
public:
    HiveChangeWatch();
    ~HiveChangeWatch();
    HiveChangeWatch(const HiveChangeWatch&) = delete;
    HiveChangeWatch& operator=(const HiveChangeWatch&) = delete;
    bool Quick(ULONGLONG* stamp) const;

private:
    friend LSTATUS WatchHiveChanges(HKEY key, HiveChangeWatch* watch);
    // Set once, before m_set is.
    std::shared_ptr<Hive> m_hive;
    std::atomic<int> m_set{0};  // 0 not set, 1 being set, 2 set
};

// WatchHiveChanges, and watch (when it is not set yet) set to look at the
// hive of key without a lock. A watch that is set already stays as it is.
LSTATUS WatchHiveChanges(HKEY key, HiveChangeWatch* watch);

// One value of WriteKeyValues: set to type and bytes, or (remove) deleted.
struct KeyValueWrite {
    std::wstring name;
    DWORD type = REG_NONE;
    std::string bytes;
    bool remove = false;
};

// Writes several values of one key as one change: its readers see all of
// them change at once or none, and the machine hive's copy for other users
// is made once, not once a value. A value already as asked (the same name,
// type and bytes), or a missing one asked removed, is left alone; when all
// are, nothing is written and the hive's change stamp stays. key as for
// RegSetValueExW (KEY_SET_VALUE). ERROR_SUCCESS, or the error, and then
// nothing is written.
LSTATUS WriteKeyValues(HKEY key, const std::vector<KeyValueWrite>& writes);
// The same for the values of subKey of key, which is made (with the keys on
// its way) in the same change where it is missing, as RegCreateKeyExW would
// (key needs KEY_CREATE_SUB_KEY then, unless it is a root).
LSTATUS WriteKeyValues(HKEY key, LPCWSTR subKey, const std::vector<KeyValueWrite>& writes);

// A sub-key's name and the stamp of all it holds (see QuerySubKeyStamps).
struct SubKeyStamp {
    std::wstring name;
    ULONGLONG stamp = 0;
};

// For each sub-key of key, a number that differs from the one it had before
// whenever the sub-key, a key below it or a value of any of them may have
// changed (a name, a type, a value's bytes, a key deleted and made again);
// *rest, the same for all of the hive outside key's sub-keys. Read in one
// question, so that a reader of many sub-keys (the central server's list of
// services) reads again only those that changed. The numbers compare within
// one process while it runs. key needs KEY_QUERY_VALUE.
LSTATUS QuerySubKeyStamps(HKEY key, std::vector<SubKeyStamp>* stamps, ULONGLONG* rest);

}  // namespace platform
