// Account rights: records in the root-only SECURITY hive under
// "Policy\Accounts\<SID>", one REG_DWORD value per right. They only record
// what was granted; nothing here changes what a Linux process may do.
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/security.h"
#include "platform/textconv.h"

namespace {

// The object behind an LSA_HANDLE. It owns the registry key it is built with: LsaOpenPolicy hands
// the key over, the add and enumerate calls open account subkeys beneath it, and the destructor
// closes it when LsaClose deletes the object.
class PolicyObject : public platform::HandleObject {
public:
    explicit PolicyObject(HKEY accounts) : accounts(accounts) {}
    ~PolicyObject() override { RegCloseKey(accounts); }
    HKEY accounts;
};

// Registry errors leave these functions as NTSTATUS values; anything not listed becomes an
// internal database error. LsaNtStatusToWinError turns each of these results back, so
// ERROR_FILE_NOT_FOUND survives the round trip, while an unlisted code comes back as
// ERROR_INTERNAL_DB_ERROR.
NTSTATUS StatusOf(LSTATUS e) {
    switch (e) {
        case ERROR_SUCCESS: return STATUS_SUCCESS;
        case ERROR_ACCESS_DENIED: return STATUS_ACCESS_DENIED;
        case ERROR_FILE_NOT_FOUND: return STATUS_OBJECT_NAME_NOT_FOUND;
        case ERROR_NOT_ENOUGH_MEMORY: return STATUS_NO_MEMORY;
        default: return STATUS_INTERNAL_DB_ERROR;
    }
}

// Length counts bytes, not characters, and the text need not end in a null, so the string is built
// from pointer and count. With a four-byte wchar_t, a Length of 8 gives two characters.
std::wstring FromLsa(const LSA_UNICODE_STRING& s) {
    if (!s.Buffer) return {};
    return std::wstring(s.Buffer, s.Length / sizeof(wchar_t));
}

// "Se" followed by letters and ending in "Right" or "Privilege".
bool IsRightName(const std::wstring& n) {
    // The extra 2 demands at least one letter between "Se" and the ending: "SeRight" has 7
    // characters, and 7 > 5 + 2 is false, so it is refused.
    auto ends = [&n](const wchar_t* tail) {
        size_t t = wcslen(tail);
        return n.size() > t + 2 && n.compare(n.size() - t, t, tail) == 0;
    };
    if (n.size() < 3 || n.compare(0, 2, L"Se") != 0 || !(ends(L"Right") || ends(L"Privilege"))) return false;
    for (wchar_t c : n)
        if (!((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'))) return false;
    return true;
}

PolicyObject* PolicyOf(LSA_HANDLE h) { return platform::HandleAs<PolicyObject>(h); }

// The SID's text form, which names the account's subkey; empty when the conversion fails. The text
// is copied before LocalFree releases the converter's buffer.
std::wstring SidKey(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return {};
    std::wstring s = text;
    LocalFree(text);
    return s;
}

}  // namespace

NTSTATUS LsaOpenPolicy(PLSA_UNICODE_STRING systemName, PLSA_OBJECT_ATTRIBUTES, ACCESS_MASK, PLSA_HANDLE policy) {
    if (!policy) return STATUS_INVALID_PARAMETER;
    *policy = nullptr;
    // A missing or empty name means this computer. Otherwise leading backslashes are dropped, so
    // \\HOST compares as HOST, and a name that is neither "." nor the local one is reported as an
    // unreachable server.
    if (systemName && systemName->Buffer && systemName->Length) {
        std::wstring name = FromLsa(*systemName);
        while (!name.empty() && name[0] == L'\\') name.erase(0, 1);
        if (name != L"." && !platform::text::EqualNoCase(name, platform::LocalComputerName()))
            return RPC_NT_SERVER_UNAVAILABLE;
    }
    HKEY accounts = nullptr;
    LSTATUS e = platform::OpenPrivateHiveKey(L"Policy\\Accounts", true, KEY_ALL_ACCESS, &accounts);
    if (e != ERROR_SUCCESS) return StatusOf(e);
    *policy = static_cast<platform::HandleObject*>(new PolicyObject(accounts));
    return STATUS_SUCCESS;
}

NTSTATUS LsaAddAccountRights(LSA_HANDLE policy, PSID sid, PLSA_UNICODE_STRING rights, ULONG count) {
    PolicyObject* p = PolicyOf(policy);
    if (!p) return STATUS_INVALID_HANDLE;
    if (!IsValidSid(sid) || (!rights && count)) return STATUS_INVALID_PARAMETER;
    // Every name is checked before the key is created, so one bad name in the list leaves the
    // registry untouched.
    for (ULONG i = 0; i < count; ++i)
        if (!IsRightName(FromLsa(rights[i]))) return STATUS_NO_SUCH_PRIVILEGE;
    HKEY account = nullptr;
    LSTATUS e = RegCreateKeyExW(p->accounts, SidKey(sid).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_ALL_ACCESS, nullptr, &account, nullptr);
    if (e != ERROR_SUCCESS) return StatusOf(e);
    // Stops at the first failing write and returns its error; rights written before it stay
    // recorded. With a count of 0 the account's key is still created, without values.
    for (ULONG i = 0; i < count && e == ERROR_SUCCESS; ++i) {
        DWORD one = 1;
        e = RegSetValueExW(account, FromLsa(rights[i]).c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&one),
                           sizeof one);
    }
    RegCloseKey(account);
    return StatusOf(e);
}

NTSTATUS LsaEnumerateAccountRights(LSA_HANDLE policy, PSID sid, PLSA_UNICODE_STRING* rights, ULONG* count) {
    PolicyObject* p = PolicyOf(policy);
    if (!p) return STATUS_INVALID_HANDLE;
    // The outputs are cleared once the arguments pass, so a later failure leaves the caller with
    // null and 0.
    if (!IsValidSid(sid) || !rights || !count) return STATUS_INVALID_PARAMETER;
    *rights = nullptr;
    *count = 0;
    HKEY account = nullptr;
    LSTATUS e = RegOpenKeyExW(p->accounts, SidKey(sid).c_str(), 0, KEY_READ, &account);
    if (e != ERROR_SUCCESS) return StatusOf(e);
    std::vector<std::wstring> names;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD length = 256;
        if (RegEnumValueW(account, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, length);
    }
    RegCloseKey(account);
    // An account key without values gets the same answer as an account without a key.
    if (names.empty()) return STATUS_OBJECT_NAME_NOT_FOUND;
    // One block: the array, then the texts it points into.
    size_t bytes = names.size() * sizeof(LSA_UNICODE_STRING);
    // The + 1 is each text's terminator. One 14-character name with a four-byte wchar_t and a
    // 16-byte LSA_UNICODE_STRING needs 16 + 15 * 4 = 76 bytes.
    for (auto& n : names) bytes += (n.size() + 1) * sizeof(wchar_t);
    auto* block = static_cast<BYTE*>(malloc(bytes));
    if (!block) return STATUS_NO_MEMORY;
    auto* array = reinterpret_cast<LSA_UNICODE_STRING*>(block);
    auto* text = reinterpret_cast<wchar_t*>(block + names.size() * sizeof(LSA_UNICODE_STRING));
    for (size_t i = 0; i < names.size(); ++i) {
        wmemcpy(text, names[i].c_str(), names[i].size() + 1);
        array[i].Buffer = text;
        // Length leaves the terminator out and MaximumLength includes it: 56 and 60 for that name.
        array[i].Length = static_cast<USHORT>(names[i].size() * sizeof(wchar_t));
        array[i].MaximumLength = static_cast<USHORT>(array[i].Length + sizeof(wchar_t));
        text += names[i].size() + 1;
    }
    *rights = array;
    *count = static_cast<ULONG>(names.size());
    return STATUS_SUCCESS;
}

// Frees the array from LsaEnumerateAccountRights and its texts in one go, as they share an
// allocation; a single Buffer must not be freed by itself.
NTSTATUS LsaFreeMemory(PVOID buffer) {
    free(buffer);
    return STATUS_SUCCESS;
}

NTSTATUS LsaClose(LSA_HANDLE policy) {
    PolicyObject* p = PolicyOf(policy);
    if (!p) return STATUS_INVALID_HANDLE;
    delete p;
    return STATUS_SUCCESS;
}

ULONG LsaNtStatusToWinError(NTSTATUS status) {
    // The cast makes the signed status comparable with the unsigned constants, whose top bit is
    // set for errors.
    switch (static_cast<uint32_t>(status)) {
        case 0x00000000u: return ERROR_SUCCESS;
        case 0xC0000008u: return ERROR_INVALID_HANDLE;
        case 0xC000000Du: return ERROR_INVALID_PARAMETER;
        case 0xC0000017u: return ERROR_NOT_ENOUGH_MEMORY;
        case 0xC0000022u: return ERROR_ACCESS_DENIED;
        case 0xC0000034u: return ERROR_FILE_NOT_FOUND;
        case 0xC0000060u: return ERROR_NO_SUCH_PRIVILEGE;
        case 0xC0000158u: return ERROR_INTERNAL_DB_ERROR;
        case 0xC0020017u: return RPC_S_SERVER_UNAVAILABLE;
        default: return 317;  // ERROR_MR_MID_NOT_FOUND
    }
}
