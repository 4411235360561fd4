// The rules of the user search dialog and of the authentication page that
// need no widget: the directory filter of a search, the password placeholder,
// which fields an offered account leaves usable, how a stored account name
// finds its offered account, the name a found account becomes, and the
// checks made before the page saves.
//
// Pure functions; any thread.
#pragma once

#include "Framework/String.h"
#include "gui/editor/core/AccountPageStrings.h"

namespace AccountRules {

// The text typed into the search box as an LDAP filter value (RFC 4515):
// '*', '(', ')' and '\' become "\2a", "\28", "\29" and "\5c"; only a '*'
// that ends the text stays a wildcard, asking for the names that begin with
// what goes before it.
TString<wchar_t> EscapeSearchText(const TString<wchar_t>& text);

// The filter the search dialog sends: the escaped text as the account name,
// the surname and the given name,
// "(|(sAMAccountName=T)(sn=T)(givenName=T))".
TString<wchar_t> UserSearchFilter(const TString<wchar_t>& text);

// The text that stands for a stored password the page never shows: 23
// asterisks. A password field holding it means "unchanged".
extern const wchar_t* const kPasswordPlaceholder;
bool IsPlaceholder(const TString<wchar_t>& text);

// Whether the password fields are usable for the offered account of that
// name (hasAccount false: the "<Custom>" entry without an account): not for
// "LocalSystem" (any case) nor for a name holding "NT AUTHORITY\" (exact
// case), which log on without a password.
bool PasswordUsable(bool hasAccount, const TString<wchar_t>& accountName);
// Whether the Name edit and the Search link are usable: for the "<Custom>"
// entry while the password fields are.
bool NameUsable(bool isCustomEntry, bool passwordUsable);

// Whether a stored account name stands for an offered one: equal once every
// space is removed and both are in lower case.
bool SameAccount(const TString<wchar_t>& stored, const TString<wchar_t>& offered);

// The Name a found account is put in as: its domain, or the computer's name
// when it has none, upper-cased, a backslash, then its name unchanged.
TString<wchar_t> QualifiedAccountName(const TString<wchar_t>& domain, const TString<wchar_t>& computer,
                                      const TString<wchar_t>& name);

// The page's checks before saving, in order; the failed check's message id
// and control, or stringId 0 when the fields may be saved.
struct Check {
    unsigned stringId = 0;
    int controlId = 0;
};
// Control ids of the authentication page.
enum : int { IDC_ACCOUNT = 1052, IDC_NAME = 1046, IDC_SEARCH = 1043, IDC_PASSWORD = 1014, IDC_CONFIRM = 1018 };
// 1. the user name is not empty; 2. the placeholder password is valid (no
// further check); 3. the password is not empty; 4. the confirmation equals
// it; 5. a new password is only sent to a server that may receive it (over
// TLS or on this computer: mayReceivePassword).
Check CheckAuthentication(const TString<wchar_t>& name, const TString<wchar_t>& password,
                          const TString<wchar_t>& confirm, bool mayReceivePassword);

}  // namespace AccountRules
