/*
 * Turns typed and stored strings into filters, names and verdicts without keeping any state.
 * UserSearchFilter escapes the typed text once through EscapeSearchText and uses it in three
 * clauses. NameUsable takes the answer of PasswordUsable as an input, and CheckAuthentication
 * stops at its first failing test.
 */
#include "gui/editor/core/AccountRules.h"

using namespace AccountPageText;

namespace AccountRules {

const wchar_t* const kPasswordPlaceholder = L"***********************";

TString<wchar_t> EscapeSearchText(const TString<wchar_t>& text) {
    TString<wchar_t> out;
    uint32_t n = text.GetLength();
    const wchar_t* p = text.GetString();
    for (uint32_t i = 0; i < n; ++i) {
        switch (p[i]) {
            // The index test singles out the last character: "a*b*" gives "a\2ab*", and a lone "*"
            // stays a wildcard that matches any value.
            case L'*': out += (i + 1 == n) ? L"*" : L"\\2a"; break;
            case L'(': out += L"\\28"; break;
            case L')': out += L"\\29"; break;
            case L'\\': out += L"\\5c"; break;
            default: out += p[i];
        }
    }
    return out;
}

TString<wchar_t> UserSearchFilter(const TString<wchar_t>& text) {
    TString<wchar_t> value = EscapeSearchText(text);
    return TString<wchar_t>(L"(|(sAMAccountName=") + value + L")(sn=" + value + L")(givenName=" + value + L"))";
}

bool IsPlaceholder(const TString<wchar_t>& text) { return text == kPasswordPlaceholder; }

bool PasswordUsable(bool hasAccount, const TString<wchar_t>& accountName) {
    if (!hasAccount) return true;
    // Find gives a negative index when the text is absent, so the prefix counts wherever it stands
    // in the name.
    return accountName.CompareNoCase(L"LocalSystem") != 0 && accountName.Find(L"NT AUTHORITY\\") < 0;
}

bool NameUsable(bool isCustomEntry, bool passwordUsable) { return isCustomEntry && passwordUsable; }

bool SameAccount(const TString<wchar_t>& stored, const TString<wchar_t>& offered) {
    TString<wchar_t> a = stored.ToLower(), b = offered.ToLower();
    a.Remove(L' ');
    b.Remove(L' ');
    return a == b;
}

TString<wchar_t> QualifiedAccountName(const TString<wchar_t>& domain, const TString<wchar_t>& computer,
                                      const TString<wchar_t>& name) {
    TString<wchar_t> qualified = domain.IsEmpty() ? computer : domain;
    qualified += L"\\";
    // Upper-casing comes before the name is appended; the other way round would change the name's
    // case too.
    return qualified.ToUpper() + name;
}

Check CheckAuthentication(const TString<wchar_t>& name, const TString<wchar_t>& password,
                          const TString<wchar_t>& confirm, bool mayReceivePassword) {
    if (name.IsEmpty()) return {IDS_USER_NAME_EMPTY, IDC_NAME};
    // Must precede the comparison below: with an unchanged password the confirmation is not looked
    // at, and nothing new has to be sent.
    if (IsPlaceholder(password)) return {};
    if (password.IsEmpty()) return {IDS_PASSWORDS_EMPTY, IDC_PASSWORD};
    if (confirm != password) return {IDS_PASSWORDS_DIFFER, IDC_CONFIRM};
    if (!mayReceivePassword) return {IDS_PASSWORD_NOT_SENT, IDC_PASSWORD};
    return {};
}

}  // namespace AccountRules
