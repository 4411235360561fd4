// Accounts of this computer: see Accounts.h.
#include "server/service/Accounts.h"

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/security.h"
#include "platform/threadsafety.h"
#include "platform/userdb.h"

namespace Accounts {

namespace {

// A null field of a password entry becomes empty text here, so callers need no check of their own.
TString<wchar_t> Wide(const char* text) { return FromUtf8(text ? text : ""); }

// The walks of the password database, one at a time.
TimedMutex g_walkLock;

// Missing file or missing keys leave the defaults standing; when a key occurs twice, the later
// line wins.
std::pair<long, long> UidRange() {
    long low = 1000, high = 60000;
    std::ifstream defs("/etc/login.defs");
    for (std::string line; std::getline(defs, line);) {
        std::istringstream fields(line);
        std::string key;
        long value;
        // Blank lines, comments and settings whose value is not a number fail this extraction and
        // are skipped.
        if (!(fields >> key >> value)) continue;
        if (key == "UID_MIN") low = value;
        if (key == "UID_MAX") high = value;
    }
    return {low, high};
}

}  // namespace

Ref<Kestrevane::UserAccount> FromPasswd(const struct passwd& entry) {
    Ref<Kestrevane::UserAccount> account = new Kestrevane::UserAccount();
    PSID sid = platform::SidFromUid(entry.pw_uid);
    LPWSTR text = nullptr;
    // Id stays empty when either conversion fails; the rest of the account is still filled in.
    if (sid && ConvertSidToStringSidW(sid, &text) && text) {
        account->Id = text;
        LocalFree(text);
    }
    if (sid) LocalFree(sid);
    account->Name = Wide(entry.pw_name);
    TString<wchar_t> gecos = Wide(entry.pw_gecos);
    int comma = gecos.FindChar(L',');
    account->FullName = comma >= 0 ? gecos.Left(comma) : gecos;
    // "Ann Lee,Room 5,555," gives FullName "Ann Lee" and Comment "Room 5,555"; commas between the
    // remaining fields are kept.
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
    TString<char> utf8 = name.ToUtf8();
    auto pw = platform::userdb::UserByName(utf8.GetString());
    if (!pw) return Ref<Kestrevane::UserAccount>();
    return FromPasswd(*pw);
}

Ref<Kestrevane::UserAccount> FindByUid(uid_t uid) {
    auto pw = platform::userdb::UserByUid(uid);
    if (!pw) return Ref<Kestrevane::UserAccount>();
    return FromPasswd(*pw);
}

void ListLocal(int start, int count, ObjArray<Ref<Kestrevane::UserAccount>>& result) {
    auto [low, high] = UidRange();
    TimedLock lock(g_walkLock, std::defer_lock);
    if (!lock.TryLockFor(std::chrono::seconds(10))) return;
    // The walk adds an entry before it compares taken with count, so a count of 0 would otherwise
    // still yield one account.
    if (count <= 0) return;
    int seen = 0, taken = 0;
    platform::userdb::WalkUsers([&](const struct passwd& found) {
        long uid = static_cast<long>(found.pw_uid);
        // Root passes although 0 lies below the range; with the defaults, uid 65534 is left out.
        if (uid != 0 && (uid < low || uid > high)) return true;
        // Only accounts that passed the uid filter are counted: with start 2 the first two of them
        // are skipped and the third is added.
        if (seen++ < start) return true;
        result.Add(FromPasswd(found));
        // False ends the walk as soon as count accounts have been added.
        return ++taken < count;
    });
}

}  // namespace Accounts
