/*
 * Holds security identifiers as owned bytes, made from an account name, a packed SID or a Unix
 * user id, and compares them, prints them and looks up their names. The policy class pairs an open
 * LSA handle with a SID of its own, and a right can be added while it holds both. Account lookups
 * follow one pattern: a call with too small a buffer fails with ERROR_INSUFFICIENT_BUFFER and
 * stores the sizes needed, then the call is made again.
 */
#include "Framework/System/Win32/SecurityId.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Framework/Exception.h"

namespace {

// Compared as whole SIDs, so an ordinary account such as S-1-5-21-... does not match, although it
// begins like many of these.
const wchar_t* const kWellKnown[] = {
    L"S-1-1-0",  L"S-1-2-0",  L"S-1-3-0",  L"S-1-3-1",  L"S-1-3-2",  L"S-1-3-3",  L"S-1-5-1",
    L"S-1-5-2",  L"S-1-5-3",  L"S-1-5-4",  L"S-1-5-6",  L"S-1-5-7",  L"S-1-5-8",  L"S-1-5-9",
    L"S-1-5-10", L"S-1-5-11", L"S-1-5-12", L"S-1-5-13", L"S-1-5-18", L"S-1-5-20", L"S-1-5-19",
};

// The lengths are in bytes: for L"abc", Length is 3 * sizeof(wchar_t) and MaximumLength one
// character more, for the NUL. The text is borrowed, so it must outlive the structure.
LSA_UNICODE_STRING LsaString(const wchar_t* s) {
    LSA_UNICODE_STRING u;
    size_t n = s ? wcslen(s) : 0;
    u.Buffer = const_cast<wchar_t*>(s);
    u.Length = static_cast<USHORT>(n * sizeof(wchar_t));
    u.MaximumLength = static_cast<USHORT>(u.Length + sizeof(wchar_t));
    return u;
}

}  // namespace

CSecurityId::CSecurityId(const wchar_t* accountName, const wchar_t* systemName) {
    DWORD sidSize = 0, domainSize = 0;
    SID_NAME_USE use;
    // Called without buffers to learn both sizes; any error other than ERROR_INSUFFICIENT_BUFFER
    // goes straight to the throw.
    LookupAccountNameW(systemName, accountName, nullptr, &sidSize, nullptr, &domainSize, &use);
    DWORD error = GetLastError();
    if (error == ERROR_INSUFFICIENT_BUFFER) {
        std::vector<BYTE> sid(sidSize);
        std::vector<wchar_t> domain(domainSize);
        if (LookupAccountNameW(systemName, accountName, sid.data(), &sidSize, domain.data(), &domainSize, &use)) {
            m_sid.assign(sid.begin(), sid.begin() + sidSize);
            return;
        }
        // Replaces the size query's error, so the exception tells why the second call failed.
        error = GetLastError();
    }
    Exception::Throw(static_cast<int32_t>(error), TString<wchar_t>(error, 1024));
}

CSecurityId::CSecurityId(PSID sid) {
    // The validity test comes first because GetLengthSid is defined for a valid SID alone; an
    // invalid one leaves the identifier empty, as null does.
    if (sid && IsValidSid(sid)) {
        auto* p = static_cast<const BYTE*>(sid);
        m_sid.assign(p, p + GetLengthSid(sid));
    }
}

CSecurityId::~CSecurityId() {}

Ref<CSecurityId> CSecurityId::FromUid(uid_t uid) {
    PSID sid = platform::SidFromUid(uid);
    // The constructor copies the bytes, which is why the SID can be freed on the next line.
    Ref<CSecurityId> id = new CSecurityId(sid);
    LocalFree(sid);
    return id;
}

bool CSecurityId::IsWellKnown() const {
    if (IsEmpty()) return false;
    for (const wchar_t* text : kWellKnown) {
        PSID known = nullptr;
        if (!ConvertStringSidToSidW(text, &known)) continue;
        // The result is kept so that the converted SID is freed before either way out of the step.
        bool same = EqualSid(GetSid(), known);
        LocalFree(known);
        if (same) return true;
    }
    return false;
}

bool CSecurityId::Equals(PSID other) const {
    if (IsEmpty()) return false;
    return IsValidSid(GetSid()) && IsValidSid(other) && EqualSid(GetSid(), other);
}

void CSecurityId::LookupNames() {
    // A filled account name marks the lookup as done. A failed lookup leaves it empty, so the next
    // getter call tries again.
    if (IsEmpty() || !m_accountName.IsEmpty()) return;
    DWORD nameSize = 0, domainSize = 0;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, GetSid(), nullptr, &nameSize, nullptr, &domainSize, &use) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return;
    std::vector<wchar_t> name(nameSize), domain(domainSize);
    if (LookupAccountSidW(nullptr, GetSid(), name.data(), &nameSize, domain.data(), &domainSize, &use)) {
        m_accountName = name.data();
        m_domain = domain.data();
    }
}

const wchar_t* CSecurityId::GetAccountName() {
    if (IsEmpty()) return nullptr;
    LookupNames();
    return m_accountName.GetString();
}

const wchar_t* CSecurityId::GetDomain() {
    if (IsEmpty()) return nullptr;
    LookupNames();
    return m_domain.GetString();
}

TString<wchar_t> CSecurityId::GetText() const {
    LPWSTR text = nullptr;
    if (IsEmpty() || !ConvertSidToStringSidW(GetSid(), &text)) return TString<wchar_t>();
    TString<wchar_t> s(text);
    LocalFree(text);
    return s;
}

CSecurityPolicy::CSecurityPolicy() : m_policy(INVALID_HANDLE_VALUE), m_sid(nullptr) {}

CSecurityPolicy::~CSecurityPolicy() { Close(); }

NTSTATUS CSecurityPolicy::Open(const wchar_t* systemName, const wchar_t* accountName, ACCESS_MASK access) {
    // Releases the handle and SID of an earlier Open, so a failed Open never leaves the former
    // account in place.
    Close();
    if (!systemName) return 31;
    LSA_UNICODE_STRING system = LsaString(systemName);
    LSA_OBJECT_ATTRIBUTES attributes;
    memset(&attributes, 0, sizeof attributes);
    LSA_HANDLE policy = nullptr;
    NTSTATUS status = LsaOpenPolicy(&system, &attributes, access, &policy);
    if (status != STATUS_SUCCESS) {
        // PrintError takes a Win32 code, hence the conversion; the caller still gets the LSA
        // status.
        PrintError("OpenPolicy", LsaNtStatusToWinError(status));
        return status;
    }
    m_policy = policy;
    const wchar_t* name = accountName ? accountName : L"";
    // At most one character goes at each step: ".\bob" becomes "\bob", then "bob".
    if (*name == L'.') ++name;
    if (*name == L'\\') ++name;
    // When the account is not found the policy stays open without a SID: AddRight refuses, and
    // Close releases the handle.
    return LookupSid(nullptr, name) ? 0 : 31;
}

NTSTATUS CSecurityPolicy::OpenLocal(const wchar_t* accountName, ACCESS_MASK access) {
    return Open(L"", accountName, access);
}

BOOL CSecurityPolicy::LookupSid(const wchar_t* systemName, const wchar_t* accountName) {
    DWORD sidSize = 128, domainSize = 16;
    void* sid = malloc(sidSize);
    auto* domain = static_cast<wchar_t*>(malloc(domainSize * sizeof(wchar_t)));
    SID_NAME_USE use;
    BOOL ok = FALSE;
    while (sid && domain) {
        if (LookupAccountNameW(systemName, accountName, sid, &sidSize, domain, &domainSize, &use)) {
            ok = TRUE;
            break;
        }
        DWORD error = GetLastError();
        if (error != ERROR_INSUFFICIENT_BUFFER) {
            PrintError("LookupAccountName", error);
            break;
        }
        void* s = realloc(sid, sidSize);
        auto* d = static_cast<wchar_t*>(realloc(domain, domainSize * sizeof(wchar_t)));
        // Each result is taken on its own: a block that was moved must be freed at its new address
        // even if the other realloc failed.
        if (s) sid = s;
        if (d) domain = d;
        if (!s || !d) break;
    }
    free(domain);
    if (ok) {
        // The SID held before is given up after a successful lookup; a failed one leaves it
        // unchanged.
        if (m_sid) free(m_sid);
        m_sid = sid;
    } else {
        free(sid);
    }
    return ok;
}

NTSTATUS CSecurityPolicy::AddRight(const wchar_t* right) {
    if (m_policy == INVALID_HANDLE_VALUE || !m_policy || !m_sid) return STATUS_INVALID_HANDLE;
    LSA_UNICODE_STRING name = LsaString(right);
    return LsaAddAccountRights(m_policy, m_sid, &name, 1);
}

NTSTATUS CSecurityPolicy::Close() {
    // The SID came from malloc in LookupSid, so it goes back with free, not LocalFree. A repeated
    // Close finds nothing to release and returns 0.
    if (m_sid) free(m_sid);
    m_sid = nullptr;
    NTSTATUS status = 0;
    if (m_policy != INVALID_HANDLE_VALUE && m_policy) status = LsaClose(m_policy);
    m_policy = INVALID_HANDLE_VALUE;
    return status;
}

void CSecurityPolicy::PrintError(const char* operation, DWORD code) {
    fprintf(stderr, "%s error!\n", operation);
    fflush(stderr);
    wchar_t* text = nullptr;
    // No insert arguments are passed, so inserts in the message must be ignored. The system
    // allocates the text, which LocalFree releases.
    if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 1024, reinterpret_cast<LPWSTR>(&text), 0, nullptr) &&
        text) {
        TString<char> utf8 = TString<wchar_t>(text).ToUtf8();
        fwrite(utf8.GetString(), 1, utf8.GetLength(), stderr);
        fflush(stderr);
        LocalFree(text);
    }
}
