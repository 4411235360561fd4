// The LDAP directory of the central server's account lookups (libldap).
//
// A directory is configured when libldap's defaults name one: ldap.conf
// (URI, BASE) or the environment (LDAPURI, LDAPBASE), read once per process.
// The search binds anonymously, asks for persons in pages of 100 and reads
// every page. The server builds the LDAP filter itself from the search text,
// which it reads as an RFC 4515 value (the desktop application escapes what
// the user typed): its "\XX" escapes are decoded, and one '*' at its end,
// after at least one character, asks for the values that begin with the
// rest. Everything else is taken literally and escaped again, so a text can
// widen a search no more than to the uid, sn or givenName values that equal
// it or begin with it.
//
// Every wait on the directory has a deadline: a directory that does not
// answer makes Search fail within kDeadlineSeconds (per step), and the
// caller falls back to the local accounts.
//
// Thread safety: every function may be called from any thread; each search
// uses a connection of its own.
#pragma once

#include <string>

#include "Framework/Array.h"
#include "remote/SystemTypes.h"

namespace Directory {

constexpr int kDeadlineSeconds = 5;
constexpr int kPageSize = 100;

// The search text in a filter term: T of the desktop's
// "(|(sAMAccountName=T)(sn=T)(givenName=T))" and of "(sAMAccountName=T)";
// any other term is taken whole as the text. T is found by its length, so a
// text holding parentheses is still one text.
TString<wchar_t> SearchText(const TString<wchar_t>& term);

// A search text read as an RFC 4515 value: "\XX" (two hexadecimal digits)
// gives that byte, any other character itself (a '\' without two digits
// after it, '(', ')' and a '*' that is not the last one included). prefix
// is set when the text ends in an unescaped '*' after at least one
// character; that '*' is not part of value.
struct SearchValue {
    std::string value;
    bool prefix = false;
};
SearchValue ParseSearchValue(const std::string& text);

// The value escaped for an LDAP filter (RFC 4515): '*', '(', ')', '\' and
// NUL as "\2a", "\28", "\29", "\5c", "\00".
std::string EscapeFilterValue(const std::string& value);

// The filter sent for a search text (UTF-8): persons, and for a text that is
// not empty those whose uid, sn or givenName equals it (begins with it when
// prefix is set).
std::string BuildFilter(const std::string& text, bool prefix = false);

// The domain of a base DN: its "dc" parts joined by '.', upper-cased
// ("dc=kv,dc=test" gives "KV.TEST").
TString<wchar_t> DomainOfBase(const std::string& base);

// Searches the configured directory for the term's text; the accounts in
// row order (Id from objectSid, else "S-1-22-1-<uidNumber>"; Name the uid
// values, FullName displayName, Comment description, each joined by ',';
// Domain DomainOfBase; Flags 0). False when no directory is configured or
// it cannot be used in time: result is then left empty.
bool Search(const TString<wchar_t>& term, ObjArray<Ref<Kestrevane::UserAccount>>& result);

}  // namespace Directory
