// CSecurityId: one security identifier (SID), built from an account name or
// from a packed SID, with its account name and domain looked up on first use.
// CSecurityPolicy: the local account-rights policy (LSA) opened for one
// account, to grant it rights and privileges.
//
// CSecurityId throws only from its name constructor (Ref<Exception> with the
// lookup's error code); everything else reports through its result. One
// object is used by one thread at a time.
#pragma once

#include <vector>

#include "Framework/Object.h"
#include "Framework/String.h"
#include "platform/security.h"

class CSecurityId : public Object {
    KV_DECLARE_CLASS(CSecurityId, Object)
public:
    // The SID of the account; an account that cannot be found throws.
    CSecurityId(const wchar_t* accountName, const wchar_t* systemName);
    // A copy of the SID; a null SID gives an empty identifier.
    explicit CSecurityId(PSID sid);
    ~CSecurityId() override;

    // The identifier of a Unix user (LocalSystem for root).
    static Ref<CSecurityId> FromUid(uid_t uid);

    bool IsEmpty() const { return m_sid.empty(); }
    // The packed SID this object holds (null when empty); valid while it lives.
    PSID GetSid() const { return IsEmpty() ? nullptr : const_cast<BYTE*>(m_sid.data()); }
    // True when the SID is one of the built-in well-known identifiers.
    bool IsWellKnown() const;
    // True when both SIDs are valid and equal; false when this one is empty.
    bool Equals(PSID other) const;
    // The account's name and domain (LookupAccountSidW on first use); null
    // when the identifier is empty.
    const wchar_t* GetAccountName();
    const wchar_t* GetDomain();
    // "S-1-..." text, empty when empty.
    TString<wchar_t> GetText() const;

private:
    void LookupNames();

    std::vector<BYTE> m_sid;
    TString<wchar_t> m_accountName;
    TString<wchar_t> m_domain;
};

class CSecurityPolicy : public Object {
    KV_DECLARE_CLASS(CSecurityPolicy, Object)
public:
    CSecurityPolicy();
    ~CSecurityPolicy() override;
    CSecurityPolicy(const CSecurityPolicy&) = delete;
    CSecurityPolicy& operator=(const CSecurityPolicy&) = delete;

    // Opens the policy of the system and looks the account up (a leading "."
    // then a leading "\" are removed from its name). The LSA status, 31 when
    // the system name is null or the account is not found.
    NTSTATUS Open(const wchar_t* systemName, const wchar_t* accountName, ACCESS_MASK access);
    NTSTATUS OpenLocal(const wchar_t* accountName, ACCESS_MASK access);
    // Keeps the account's SID; false (and the error printed) when not found.
    BOOL LookupSid(const wchar_t* systemName, const wchar_t* accountName);
    // STATUS_INVALID_HANDLE when closed or without a SID.
    NTSTATUS AddRight(const wchar_t* right);
    NTSTATUS Close();
    // "<operation> error!" and the system's text of code, on standard error.
    static void PrintError(const char* operation, DWORD code);

    PSID GetSid() const { return m_sid; }

private:
    LSA_HANDLE m_policy;
    PSID m_sid;
};
