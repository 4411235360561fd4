// Accounts of this computer: see Accounts.h.
#include "server/service/Accounts.h"

#include <unistd.h>

#include <vector>

#include "platform/security.h"

namespace Accounts {

namespace {

TString<wchar_t> Wide(const char* text) { return FromUtf8(text ? text : ""); }

std::vector<char> LookupBuffer() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    return std::vector<char>(size > 0 ? static_cast<size_t>(size) : 16384);
}

}  // namespace

Ref<Kestrevane::UserAccount> FromPasswd(const struct passwd& entry) {
    Ref<Kestrevane::UserAccount> account = new Kestrevane::UserAccount();
    PSID sid = platform::SidFromUid(entry.pw_uid);
    LPWSTR text = nullptr;
    if (sid && ConvertSidToStringSidW(sid, &text) && text) {
        account->Id = text;
        LocalFree(text);
    }
    if (sid) LocalFree(sid);
    account->Name = Wide(entry.pw_name);
    TString<wchar_t> gecos = Wide(entry.pw_gecos);
    int comma = gecos.FindChar(L',');
    account->FullName = comma >= 0 ? gecos.Left(comma) : gecos;
    if (comma >= 0) {
        TString<wchar_t> rest = gecos.Mid(comma + 1);
        // The empty trailing fields of "Name,,," say nothing.
        int end = static_cast<int>(rest.GetLength());
        while (end > 0 && rest.GetString()[end - 1] == L',') --end;
        account->Comment = rest.Left(end);
    }
    account->Flags = kNormalAccountFlags;
    return account;
}

Ref<Kestrevane::UserAccount> FindByName(const TString<wchar_t>& name) {
    if (name.IsEmpty()) return Ref<Kestrevane::UserAccount>();
    std::vector<char> buffer = LookupBuffer();
    struct passwd entry, *found = nullptr;
    TString<char> utf8 = name.ToUtf8();
    if (getpwnam_r(utf8.GetString(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return Ref<Kestrevane::UserAccount>();
    return FromPasswd(*found);
}

Ref<Kestrevane::UserAccount> FindByUid(uid_t uid) {
    std::vector<char> buffer = LookupBuffer();
    struct passwd entry, *found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return Ref<Kestrevane::UserAccount>();
    return FromPasswd(*found);
}

}  // namespace Accounts
