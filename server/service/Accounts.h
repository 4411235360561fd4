// Accounts of this computer as the central server describes them
// (Kestrevane::UserAccount): the password database read directly by name or
// uid. Id is the account's security identifier ("S-1-22-1-<uid>", S-1-5-18
// for root), Name the login name, Domain empty (this computer), FullName the
// first field of the GECOS text and Comment the rest of it, Flags
// UF_SCRIPT | UF_NORMAL_ACCOUNT.
//
// Every function may be called from any thread (the reentrant lookups).
#pragma once

#include "Framework/Array.h"
#include "platform/userdb.h"
#include "remote/SystemTypes.h"

namespace Accounts {

constexpr uint32_t kNormalAccountFlags = 0x0201;  // UF_SCRIPT | UF_NORMAL_ACCOUNT

// The account of a password-database entry.
Ref<Kestrevane::UserAccount> FromPasswd(const struct passwd& entry);
// The local account of that login name (getpwnam_r); empty when none.
Ref<Kestrevane::UserAccount> FindByName(const TString<wchar_t>& name);
// The local account of that uid (getpwuid_r); empty when none.
Ref<Kestrevane::UserAccount> FindByUid(uid_t uid);

// The most accounts one listing returns.
constexpr int kBatch = 100;
// The users of this computer in the order of the password database
// (getpwent_r, as `getent passwd` lists them): root and the uids from
// UID_MIN to UID_MAX of /etc/login.defs (1000 and 60000 without them);
// count of them from the start-th on, appended to result. The walk is
// serialised (the database's position is the process's); a walk that cannot
// have its turn within a deadline appends nothing.
void ListLocal(int start, int count, ObjArray<Ref<Kestrevane::UserAccount>>& result);

}  // namespace Accounts
