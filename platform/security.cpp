// SIDs, account lookups and tokens over the Unix account database.
#include "platform/security.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cwctype>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/textconv.h"
#include "platform/userdb.h"

namespace {

// Pack writes this revision and IsValidSid demands it, so a SID with another first byte is refused
// by everything built on IsValidSid or Unpack.
constexpr BYTE kRevision = 1;
// Bounds both directions: ParseText refuses longer text and IsValidSid refuses a larger count
// byte. The longest SID is therefore 8 + 15 * 4 = 68 bytes, which is SECURITY_MAX_SID_SIZE.
constexpr BYTE kMaxSubAuthorities = 15;

// The packed layout of a SID.
struct SidHeader {
    // All members are bytes, so the struct is 8 bytes without padding and the sub-authorities
    // start at offset 8. Pack and Unpack address the bytes by index (0, 1, 2 to 7) and use the
    // struct only for its size, so the member order must stay as it is.
    BYTE Revision;
    BYTE SubAuthorityCount;
    BYTE IdentifierAuthority[6];
};

// The unpacked form that the code below builds and tests: the 48-bit authority as one number and
// the sub-authorities in order. Pack and Unpack convert it to and from bytes, ToText and ParseText
// to and from text.
struct SidValue {
    uint64_t authority = 0;
    std::vector<DWORD> subs;
};

// The authority goes out high byte first, the sub-authorities in the machine's own byte order.
// Authority 22 with {1, 1000} gives 01 02, then 00 00 00 00 00 16 (hex), then two DWORDs: 16
// bytes. The count is narrowed to a byte, so callers must keep to kMaxSubAuthorities.
std::vector<BYTE> Pack(const SidValue& v) {
    std::vector<BYTE> out(sizeof(SidHeader) + v.subs.size() * sizeof(DWORD));
    out[0] = kRevision;
    out[1] = static_cast<BYTE>(v.subs.size());
    for (int i = 0; i < 6; ++i) out[2 + i] = static_cast<BYTE>(v.authority >> (8 * (5 - i)));
    if (!v.subs.empty()) memcpy(out.data() + sizeof(SidHeader), v.subs.data(), v.subs.size() * sizeof(DWORD));
    return out;
}

// The reverse of Pack. It leaves *v untouched when the SID is null or invalid; the validity check
// comes first because the count byte p[1] then decides how much memory is read.
bool Unpack(PSID sid, SidValue* v) {
    if (!IsValidSid(sid)) return false;
    auto* p = static_cast<const BYTE*>(sid);
    v->authority = 0;
    for (int i = 0; i < 6; ++i) v->authority = (v->authority << 8) | p[2 + i];
    v->subs.resize(p[1]);
    if (p[1]) memcpy(v->subs.data(), p + sizeof(SidHeader), p[1] * sizeof(DWORD));
    return true;
}

// Gives one spelling per SID value, which is why the look-ups below can compare SIDs as text
// against literals such as "S-1-5-18".
std::wstring ToText(const SidValue& v) {
    std::wstring s = L"S-1-";
    // Authorities that need more than 32 bits are written as 12 hex digits, smaller ones in
    // decimal: 5 becomes "5", 2^32 becomes "0x000100000000". ParseText reads both forms.
    if (v.authority >= (1ull << 32)) {
        wchar_t buf[32];
        swprintf(buf, 32, L"0x%012llX", static_cast<unsigned long long>(v.authority));
        s += buf;
    } else {
        s += std::to_wstring(v.authority);
    }
    for (DWORD sub : v.subs) s += L"-" + std::to_wstring(sub);
    return s;
}

// Splits the text after "S-" at the dashes: "S-1-5-18" gives the parts "1", "5" and "18", being
// revision, authority and one sub-authority. On failure *v may already hold some of the parsed
// values, so callers use it only after true.
bool ParseText(const std::wstring& text, SidValue* v) {
    if (text.size() < 4 || (text[0] != L'S' && text[0] != L's') || text[1] != L'-') return false;
    std::vector<std::wstring> parts;
    size_t start = 2;
    while (true) {
        size_t dash = text.find(L'-', start);
        parts.push_back(text.substr(start, dash == std::wstring::npos ? std::wstring::npos : dash - start));
        if (dash == std::wstring::npos) break;
        start = dash + 1;
    }
    // The size test must come first: with fewer than two parts the unsigned subtraction would wrap
    // around.
    if (parts.size() < 2 || parts[0] != L"1" || parts.size() - 2 > kMaxSubAuthorities) return false;
    // Checks each character before converting, because wcstoull by itself would take leading
    // blanks, a sign or a second "0x". An empty part, as in "S-1-5-" or "S-1--5", is refused, and
    // so is a value above max or one that overflows (errno).
    auto number = [](const std::wstring& s, int base, uint64_t max, uint64_t* out) {
        if (s.empty()) return false;
        for (wchar_t c : s)
            if (!iswxdigit(static_cast<wint_t>(c)) || (base == 10 && !iswdigit(static_cast<wint_t>(c)))) return false;
        errno = 0;
        wchar_t* end = nullptr;
        unsigned long long n = wcstoull(s.c_str(), &end, base);
        if (errno || *end || n > max) return false;
        *out = n;
        return true;
    };
    const std::wstring& a = parts[1];
    // A bare "0x" is too short to count as hex, so it goes down the decimal path and fails there
    // on the "x".
    bool hex = a.size() > 2 && a[0] == L'0' && (a[1] == L'x' || a[1] == L'X');
    if (!number(hex ? a.substr(2) : a, hex ? 16 : 10, (1ull << 48) - 1, &v->authority)) return false;
    v->subs.clear();
    for (size_t i = 2; i < parts.size(); ++i) {
        uint64_t n;
        if (!number(parts[i], 10, 0xFFFFFFFFull, &n)) return false;
        v->subs.push_back(static_cast<DWORD>(n));
    }
    return true;
}

// One fixed SID with the names it is reported under. An empty domain means the name stands alone,
// as "Everyone" does.
struct WellKnown {
    const wchar_t* sid;
    const wchar_t* domain;
    const wchar_t* name;
    SID_NAME_USE use;
};

// LookupName searches this by name and LookupSid by SID text, so each sid must be spelled just as
// ToText would write it. AccountOfUid refers to the SYSTEM row by its index, 18: an entry added or
// removed above that row means changing the index too.
const WellKnown kWellKnown[] = {
    {L"S-1-1-0", L"", L"Everyone", SidTypeWellKnownGroup},
    {L"S-1-2-0", L"", L"LOCAL", SidTypeWellKnownGroup},
    {L"S-1-3-0", L"", L"CREATOR OWNER", SidTypeWellKnownGroup},
    {L"S-1-3-1", L"", L"CREATOR GROUP", SidTypeWellKnownGroup},
    {L"S-1-3-2", L"", L"CREATOR OWNER SERVER", SidTypeWellKnownGroup},
    {L"S-1-3-3", L"", L"CREATOR GROUP SERVER", SidTypeWellKnownGroup},
    {L"S-1-5-1", L"NT AUTHORITY", L"DIALUP", SidTypeWellKnownGroup},
    {L"S-1-5-2", L"NT AUTHORITY", L"NETWORK", SidTypeWellKnownGroup},
    {L"S-1-5-3", L"NT AUTHORITY", L"BATCH", SidTypeWellKnownGroup},
    {L"S-1-5-4", L"NT AUTHORITY", L"INTERACTIVE", SidTypeWellKnownGroup},
    {L"S-1-5-6", L"NT AUTHORITY", L"SERVICE", SidTypeWellKnownGroup},
    {L"S-1-5-7", L"NT AUTHORITY", L"ANONYMOUS LOGON", SidTypeWellKnownGroup},
    {L"S-1-5-8", L"NT AUTHORITY", L"PROXY", SidTypeWellKnownGroup},
    {L"S-1-5-9", L"NT AUTHORITY", L"ENTERPRISE DOMAIN CONTROLLERS", SidTypeWellKnownGroup},
    {L"S-1-5-10", L"NT AUTHORITY", L"SELF", SidTypeWellKnownGroup},
    {L"S-1-5-11", L"NT AUTHORITY", L"Authenticated Users", SidTypeWellKnownGroup},
    {L"S-1-5-12", L"NT AUTHORITY", L"RESTRICTED", SidTypeWellKnownGroup},
    {L"S-1-5-13", L"NT AUTHORITY", L"TERMINAL SERVER USER", SidTypeWellKnownGroup},
    {L"S-1-5-18", L"NT AUTHORITY", L"SYSTEM", SidTypeWellKnownGroup},
    {L"S-1-5-19", L"NT AUTHORITY", L"LOCAL SERVICE", SidTypeWellKnownGroup},
    {L"S-1-5-20", L"NT AUTHORITY", L"NETWORK SERVICE", SidTypeWellKnownGroup},
    {L"S-1-5-32-544", L"BUILTIN", L"Administrators", SidTypeAlias},
};

// A variable that is set but empty counts as unset. The pointer may lead into the environment, so
// it is used at once and not kept.
const char* Setting(const char* name, const char* fallback) {
    const char* v = getenv(name);
    return v && *v ? v : fallback;
}

// The account found by a lookup.
struct Account {
    std::vector<BYTE> sid;
    std::wstring name;
    std::wstring domain;
    SID_NAME_USE use = SidTypeUnknown;
};

// For literals known to parse: the result of ParseText is not looked at, so a misspelled text
// would give a wrong SID rather than an error.
std::vector<BYTE> SidBytesOf(const wchar_t* text) {
    SidValue v;
    ParseText(text, &v);
    return Pack(v);
}

// Always returns true, so that callers can return its result directly as the outcome of their
// look-up.
bool FromWellKnown(const WellKnown& w, Account* out) {
    out->sid = SidBytesOf(w.sid);
    out->name = w.name;
    out->domain = w.domain;
    out->use = w.use;
    return true;
}

// Uid 0 is answered as SYSTEM before the user database is asked, so root never appears as
// S-1-22-1-0 in a result. Another uid needs an account; uid 1000 gives S-1-22-1-1000 with the
// computer name as its domain.
bool AccountOfUid(uid_t uid, Account* out) {
    if (uid == 0) return FromWellKnown(kWellKnown[18], out);
    auto pw = platform::userdb::UserByUid(uid);
    if (!pw) return false;
    out->sid = Pack(SidValue{22, {1, static_cast<DWORD>(uid)}});
    out->name = platform::text::FromUtf8(pw->pw_name);
    out->domain = platform::LocalComputerName();
    out->use = SidTypeUser;
    return true;
}

// Unlike uid 0, gid 0 has no special case: it becomes S-1-22-2-0 under its Unix group name.
bool AccountOfGid(gid_t gid, Account* out) {
    auto gr = platform::userdb::GroupByGid(gid);
    if (!gr) return false;
    out->sid = Pack(SidValue{22, {2, static_cast<DWORD>(gid)}});
    out->name = platform::text::FromUtf8(gr->gr_name);
    out->domain = platform::LocalComputerName();
    out->use = SidTypeGroup;
    return true;
}

// The order decides clashes: well-known names first, then users, then groups. A Unix user called
// "network" is thus hidden by NT AUTHORITY\NETWORK when asked for plainly, but ".\network" finds
// it, since "." matches no well-known domain.
bool LookupName(const std::wstring& full, Account* out) {
    using platform::text::EqualNoCase;
    std::wstring domain, name = full;
    size_t slash = full.find(L'\\');
    bool qualified = slash != std::wstring::npos;
    if (qualified) {
        domain = full.substr(0, slash);
        name = full.substr(slash + 1);
    }
    if (name.empty()) return false;
    for (const auto& w : kWellKnown) {
        if (EqualNoCase(name, w.name) && (!qualified || EqualNoCase(domain, w.domain))) return FromWellKnown(w, out);
    }
    // Past the table only local accounts remain, so a domain must be "." or this computer's name.
    // An empty domain, as in "\name", is refused here too.
    if (qualified && domain != L"." && !EqualNoCase(domain, platform::LocalComputerName())) return false;
    std::string utf8 = platform::text::ToUtf8(name);
    // The hit is resolved again by uid, which is what turns the name "root" into the SYSTEM
    // account.
    if (auto pw = platform::userdb::UserByName(utf8.c_str())) return AccountOfUid(pw->pw_uid, out);
    if (auto gr = platform::userdb::GroupByName(utf8.c_str())) return AccountOfGid(gr->gr_gid, out);
    return false;
}

// The SID in *out can differ from the one passed in: S-1-22-1-0 goes through AccountOfUid and
// comes back as SYSTEM with S-1-5-18.
bool LookupSid(PSID sid, Account* out) {
    SidValue v;
    if (!Unpack(sid, &v)) return false;
    std::wstring text = ToText(v);
    for (const auto& w : kWellKnown)
        if (text == w.sid) return FromWellKnown(w, out);
    if (v.authority == 22 && v.subs.size() == 2) {
        if (v.subs[0] == 1) return AccountOfUid(v.subs[1], out);
        if (v.subs[0] == 2) return AccountOfGid(v.subs[1], out);
    }
    return false;
}

// Null and empty mean this computer. Leading backslashes are dropped, so "\\HOST" and "HOST"
// compare alike.
bool IsLocalSystemName(LPCWSTR systemName) {
    if (!systemName || !*systemName) return true;
    std::wstring s = systemName;
    while (!s.empty() && s[0] == L'\\') s.erase(0, 1);
    return s == L"." || platform::text::EqualNoCase(s, platform::LocalComputerName());
}

}  // namespace

// Reads only the first two bytes. It cannot tell how large the caller's buffer is, so the memory
// must really hold the number of sub-authorities that the count byte states.
BOOL IsValidSid(PSID sid) {
    if (!sid) return FALSE;
    auto* p = static_cast<const BYTE*>(sid);
    return p[0] == kRevision && p[1] <= kMaxSubAuthorities;
}

// Gives 8 to 68 for a valid SID and 0 for a null or invalid one. One sub-authority makes 12 bytes,
// two make 16.
DWORD GetLengthSid(PSID sid) {
    if (!IsValidSid(sid)) return 0;
    return static_cast<DWORD>(sizeof(SidHeader) + static_cast<const BYTE*>(sid)[1] * sizeof(DWORD));
}

BOOL EqualSid(PSID a, PSID b) {
    if (!IsValidSid(a) || !IsValidSid(b)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    // FALSE alone is ambiguous, so the last error is cleared here: FALSE with ERROR_SUCCESS means
    // two valid but different SIDs, FALSE with ERROR_INVALID_SID means one could not be compared.
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetLengthSid(a);
    return n == GetLengthSid(b) && memcmp(a, b, n) == 0;
}

BOOL CopySid(DWORD destinationLength, PSID destination, PSID source) {
    if (!IsValidSid(source)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    DWORD n = GetLengthSid(source);
    if (!destination || destinationLength < n) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // memmove, so the destination may overlap the source.
    memmove(destination, source, n);
    return TRUE;
}

// *stringSid is written only on success; on any failure the caller's pointer keeps its old value
// and there is nothing to free.
BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* stringSid) {
    SidValue v;
    if (!stringSid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!Unpack(sid, &v)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    std::wstring text = ToText(v);
    auto* block = static_cast<wchar_t*>(LocalAlloc(LMEM_FIXED, (text.size() + 1) * sizeof(wchar_t)));
    if (!block) return FALSE;
    wmemcpy(block, text.c_str(), text.size() + 1);
    *stringSid = block;
    return TRUE;
}

// The counterpart of ConvertSidToStringSidW, with the same rule: *sid is set only once the block
// is filled.
BOOL ConvertStringSidToSidW(LPCWSTR stringSid, PSID* sid) {
    SidValue v;
    if (!stringSid || !sid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!ParseText(stringSid, &v)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    std::vector<BYTE> bytes = Pack(v);
    void* block = LocalAlloc(LMEM_FIXED, bytes.size());
    if (!block) return FALSE;
    memcpy(block, bytes.data(), bytes.size());
    *sid = block;
    return TRUE;
}

BOOL LookupAccountNameW(LPCWSTR systemName, LPCWSTR accountName, PSID sid, LPDWORD sidSize, LPWSTR domainName,
                        LPDWORD domainSize, PSID_NAME_USE use) {
    if (!accountName || !sidSize || !domainSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!IsLocalSystemName(systemName)) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return FALSE;
    }
    Account a;
    if (!LookupName(accountName, &a)) {
        SetLastError(ERROR_NONE_MAPPED);
        return FALSE;
    }
    // The two sizes count different things: bytes for the SID, characters with the terminator for
    // the domain. On success *domainSize leaves the terminator out. For SYSTEM a short call
    // reports 12 and 13, and the call that fills the buffers reports 12 and 12.
    DWORD needSid = static_cast<DWORD>(a.sid.size());
    DWORD needDomain = static_cast<DWORD>(a.domain.size() + 1);
    // One short or null buffer fails the whole call and both sizes are reported, so a caller can
    // allocate both and needs only one more call. Neither buffer is written in that case.
    if (!sid || *sidSize < needSid || !domainName || *domainSize < needDomain) {
        *sidSize = needSid;
        *domainSize = needDomain;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memcpy(sid, a.sid.data(), needSid);
    wmemcpy(domainName, a.domain.c_str(), needDomain);
    *sidSize = needSid;
    *domainSize = needDomain - 1;
    if (use) *use = a.use;
    return TRUE;
}

BOOL LookupAccountSidW(LPCWSTR systemName, PSID sid, LPWSTR name, LPDWORD nameSize, LPWSTR domainName,
                       LPDWORD domainSize, PSID_NAME_USE use) {
    if (!nameSize || !domainSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Checked before the look-up so that a malformed SID gives ERROR_INVALID_SID, while a
    // well-formed one that nobody has gives ERROR_NONE_MAPPED.
    if (!IsValidSid(sid)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    if (!IsLocalSystemName(systemName)) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return FALSE;
    }
    Account a;
    if (!LookupSid(sid, &a)) {
        SetLastError(ERROR_NONE_MAPPED);
        return FALSE;
    }
    // Both sizes are in characters and follow the rule of LookupAccountNameW: terminator included
    // when a buffer is short, left out on success.
    DWORD needName = static_cast<DWORD>(a.name.size() + 1);
    DWORD needDomain = static_cast<DWORD>(a.domain.size() + 1);
    if (!name || *nameSize < needName || !domainName || *domainSize < needDomain) {
        *nameSize = needName;
        *domainSize = needDomain;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    wmemcpy(name, a.name.c_str(), needName);
    wmemcpy(domainName, a.domain.c_str(), needDomain);
    *nameSize = needName - 1;
    *domainSize = needDomain - 1;
    if (use) *use = a.use;
    return TRUE;
}

namespace platform {

std::wstring LocalComputerName() {
    char host[256] = {};
    // One byte less than the array is offered, so the last one stays zero and the name is
    // terminated even if it was cut.
    if (gethostname(host, sizeof host - 1) != 0) return L"LOCALHOST";
    std::string s(host);
    // Keeps the part before the first dot, then at most 15 characters, then raises a to z only:
    // "kitchen-display-unit.lan" becomes "KITCHEN-DISPLAY". Without a dot, find gives npos and
    // substr keeps the whole name.
    s = s.substr(0, s.find('.'));
    if (s.size() > 15) s.resize(15);
    for (auto& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return text::FromUtf8(s);
}

// Needs no account for the uid, as nothing is looked up. Root gets the SYSTEM SID here just as in
// AccountOfUid, so both give the same bytes for EqualSid. Returns null when the block cannot be
// allocated.
PSID SidFromUid(uid_t uid) {
    std::vector<BYTE> bytes = uid == 0 ? SidBytesOf(L"S-1-5-18") : Pack(SidValue{22, {1, static_cast<DWORD>(uid)}});
    void* block = LocalAlloc(LMEM_FIXED, bytes.size());
    if (block) memcpy(block, bytes.data(), bytes.size());
    return block;
}

// Handles the spellings of root itself and leaves the others to LookupAccountNameW and UidFromSid.
// A name that turns out to be a group fails in the second step, because UidFromSid accepts no
// S-1-22-2 SID.
bool UidOfServiceAccount(const std::wstring& account, uid_t* uid) {
    if (account.empty() || text::EqualNoCase(account, L"LocalSystem") ||
        text::EqualNoCase(account, L".\\LocalSystem") || text::EqualNoCase(account, L"NT AUTHORITY\\SYSTEM")) {
        *uid = 0;
        return true;
    }
    std::wstring lookup = account;
    // The table spells these two names with a space, so the forms without one have to be rewritten
    // before the look-up.
    if (text::EqualNoCase(lookup, L"NT Authority\\LocalService")) lookup = L"NT AUTHORITY\\LOCAL SERVICE";
    if (text::EqualNoCase(lookup, L"NT Authority\\NetworkService")) lookup = L"NT AUTHORITY\\NETWORK SERVICE";
    // Both buffers are large enough for any result, so no sizing call is made: a SID has at most
    // 68 bytes, and a domain is either a table entry or a computer name of at most 15 characters.
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof sid;
    wchar_t domain[256];
    DWORD domainSize = 256;
    SID_NAME_USE use;
    return LookupAccountNameW(nullptr, lookup.c_str(), sid, &sidSize, domain, &domainSize, &use) &&
           UidFromSid(sid, uid);
}

// Only the two service SIDs consult the user database, and they fail if the configured user does
// not exist. For Unix user SIDs and logon SIDs the uid is taken straight from the last
// sub-authority, so true does not prove that the account exists.
bool UidFromSid(PSID sid, uid_t* uid) {
    SidValue v;
    if (!Unpack(sid, &v)) return false;
    std::wstring text = ToText(v);
    if (text == L"S-1-5-18") {
        *uid = 0;
        return true;
    }
    if (text == L"S-1-5-19" || text == L"S-1-5-20") {
        const char* user = text == L"S-1-5-19" ? Setting("KESTREVANE_LOCALSERVICE_USER", "nobody")
                                              : Setting("KESTREVANE_NETWORKSERVICE_USER", "nobody");
        auto pw = platform::userdb::UserByName(user);
        if (!pw) return false;
        *uid = pw->pw_uid;
        return true;
    }
    if (v.authority == 22 && v.subs.size() == 2 && v.subs[0] == 1) {
        *uid = v.subs[1];
        return true;
    }
    if (v.authority == 5 && v.subs.size() == 3 && v.subs[0] == 5 && v.subs[1] == 0) {  // logon SID
        *uid = v.subs[2];
        return true;
    }
    return false;
}

// The layout must match the logon SID that GroupsOf puts in a token and the pattern UidFromSid
// recognises: authority 5, then 5, 0 and the uid, 20 bytes in all.
PSID LogonSidFromUid(uid_t uid) {
    std::vector<BYTE> bytes = Pack(SidValue{5, {5, 0, static_cast<DWORD>(uid)}});
    void* block = LocalAlloc(LMEM_FIXED, bytes.size());
    if (block) memcpy(block, bytes.data(), bytes.size());
    return block;
}

HANDLE CreateTokenForUid(uid_t uid) {
    auto pw = platform::userdb::UserByUid(uid);
    if (!pw) {
        SetLastError(ERROR_NONE_MAPPED);
        return nullptr;
    }
    return static_cast<HandleObject*>(new TokenObject(uid, pw->pw_gid));
}

}  // namespace platform

namespace {

// Whether the user is in the group (primary or supplementary).
bool UserInGroup(uid_t uid, gid_t gid) {
    auto pw = platform::userdb::UserByUid(uid);
    if (!pw) return false;
    if (pw->pw_gid == gid) return true;
    std::string name = pw->pw_name;
    gid_t primary = pw->pw_gid;
    int n = 64;
    std::vector<gid_t> groups(n);
    // getgrouplist returns -1 when the array is too small and stores the needed count in n, hence
    // the second try with that size. If it fails again, the user counts as not being in the group.
    if (getgrouplist(name.c_str(), primary, groups.data(), &n) < 0) {
        groups.resize(n);
        if (getgrouplist(name.c_str(), primary, groups.data(), &n) < 0) return false;
    }
    for (int i = 0; i < n; ++i)
        if (groups[i] == gid) return true;
    return false;
}

}  // namespace

namespace {

// The groups of a token: its Unix groups, then its logon SID.
std::vector<std::pair<std::vector<BYTE>, DWORD>> GroupsOf(const platform::TokenObject& t) {
    std::vector<std::pair<std::vector<BYTE>, DWORD>> groups;
    // These flags go on every group; the logon SID also gets SE_GROUP_LOGON_ID, by which a caller
    // can pick it out of the list.
    const DWORD on = SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED;
    std::vector<gid_t> gids(64);
    int n = static_cast<int>(gids.size());
    if (auto pw = platform::userdb::UserByUid(t.uid)) {
        std::string name = pw->pw_name;
        // The token's own gid is passed as the base group, so it is in the list even if the
        // password database names another primary group. If the second try fails too, the token
        // reports its logon SID alone.
        if (getgrouplist(name.c_str(), t.gid, gids.data(), &n) < 0) {
            gids.resize(static_cast<size_t>(n));
            if (getgrouplist(name.c_str(), t.gid, gids.data(), &n) < 0) n = 0;
        }
    } else {
        // A uid without an account can still have a token; its gid is then the only Unix group
        // known.
        gids[0] = t.gid;
        n = 1;
    }
    for (int i = 0; i < n; ++i) groups.push_back({Pack(SidValue{22, {2, static_cast<DWORD>(gids[i])}}), on});
    groups.push_back({Pack(SidValue{5, {5, 0, static_cast<DWORD>(t.uid)}}), on | SE_GROUP_LOGON_ID});
    return groups;
}

}  // namespace

// returnLength is required for every class and is set whether or not the buffer is large enough. A
// first call with a null buffer therefore fails with ERROR_INSUFFICIENT_BUFFER and tells the size
// to allocate.
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, LPVOID info, DWORD infoLength,
                         LPDWORD returnLength) {
    auto* t = platform::HandleAs<platform::TokenObject>(token);
    if (!t) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!returnLength) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (infoClass == TokenGroups) {
        auto groups = GroupsOf(*t);
        // The block holds the count, the array of entries and then the SIDs themselves. With
        // 8-byte pointers, one Unix group plus the logon SID need 8 + 2 * 16 = 40 bytes of head
        // and 16 + 20 bytes of SIDs, 76 in all.
        size_t head = offsetof(TOKEN_GROUPS, Groups) + groups.size() * sizeof(SID_AND_ATTRIBUTES);
        size_t need = head;
        for (auto& g : groups) need += g.first.size();
        *returnLength = static_cast<DWORD>(need);
        if (!info || infoLength < need) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        auto* out = static_cast<TOKEN_GROUPS*>(info);
        out->GroupCount = static_cast<DWORD>(groups.size());
        BYTE* place = static_cast<BYTE*>(info) + head;
        for (size_t i = 0; i < groups.size(); ++i) {
            memcpy(place, groups[i].first.data(), groups[i].first.size());
            // The entries point into the caller's own block, so there is nothing more to free, but
            // a copy of the block made elsewhere would still point into this one.
            out->Groups[i].Sid = place;
            out->Groups[i].Attributes = groups[i].second;
            place += groups[i].first.size();
        }
        return TRUE;
    }
    if (infoClass == TokenPrivileges) {
        // Held from the sizing to the last entry, because tokens can share this state across
        // threads: a change in between could make the list outgrow the size just checked.
        PlainLock lock(t->privileges->mutex);
        size_t need = offsetof(TOKEN_PRIVILEGES, Privileges) + t->privileges->held.size() * sizeof(LUID_AND_ATTRIBUTES);
        *returnLength = static_cast<DWORD>(need);
        if (!info || infoLength < need) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        auto* out = static_cast<TOKEN_PRIVILEGES*>(info);
        out->PrivilegeCount = 0;
        // The map is keyed by the low part, so entries come out in ascending LUID order with a
        // high part of 0. PrivilegeCount serves as the write index and ends as the total.
        for (auto& [luid, attributes] : t->privileges->held)
            out->Privileges[out->PrivilegeCount++] = LUID_AND_ATTRIBUTES{LUID{luid, 0}, attributes};
        return TRUE;
    }
    if (infoClass != TokenUser) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    PSID sid = platform::SidFromUid(t->uid);
    DWORD sidLength = GetLengthSid(sid);
    // The SID follows the structure in the same block. With 8-byte pointers root needs 16 + 12 =
    // 28 bytes, another user 16 + 16 = 32. The temporary SID is freed on both ways out.
    DWORD need = static_cast<DWORD>(sizeof(TOKEN_USER)) + sidLength;
    *returnLength = need;
    if (!info || infoLength < need) {
        LocalFree(sid);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto* user = static_cast<TOKEN_USER*>(info);
    BYTE* sidPlace = static_cast<BYTE*>(info) + sizeof(TOKEN_USER);
    memcpy(sidPlace, sid, sidLength);
    LocalFree(sid);
    user->User.Sid = sidPlace;
    user->User.Attributes = 0;
    return TRUE;
}

// The return value says only whether the check could be made; the answer is in *isMember. An
// unknown SID, or an admin group that does not exist, is a successful call with FALSE as the
// answer.
BOOL CheckTokenMembership(HANDLE token, PSID sid, BOOL* isMember) {
    if (!isMember || !IsValidSid(sid)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    uid_t uid;
    if (token) {
        auto* t = platform::HandleAs<platform::TokenObject>(token);
        if (!t) {
            SetLastError(ERROR_NO_TOKEN);
            return FALSE;
        }
        uid = t->uid;
    } else {
        // The effective uid, so a process that has switched users is judged by the identity it
        // acts with.
        uid = geteuid();
    }
    SidValue v;
    Unpack(sid, &v);
    std::wstring text = ToText(v);
    bool member = false;
    uid_t sidUid;
    // Everyone and Authenticated Users hold for any identity, so no account is looked up.
    if (text == L"S-1-1-0" || text == L"S-1-5-11") {
        member = true;
    } else if (text == L"S-1-5-32-544") {
        if (uid == 0) {
            member = true;
        } else if (auto gr = platform::userdb::GroupByName(Setting("KESTREVANE_ADMIN_GROUP", "sudo"))) {
            member = UserInGroup(uid, gr->gr_gid);
        }
    } else if (v.authority == 22 && v.subs.size() == 2 && v.subs[0] == 2) {
        member = UserInGroup(uid, v.subs[1]);
    } else if (platform::UidFromSid(sid, &sidUid) && text != L"S-1-5-19" && text != L"S-1-5-20") {
        member = sidUid == uid;
    }
    *isMember = member ? TRUE : FALSE;
    return TRUE;
}
