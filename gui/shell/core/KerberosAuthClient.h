// KerberosAuthClient: the client side of one Negotiate (SPNEGO/Kerberos)
// logon, producing the tokens that the remote method "Logon" of type 3
// carries to the server. Tokens travel as Base64 text.
//
// The client asks for mutual authentication (the server proves its identity
// with its last token), replay and sequence detection and confidentiality,
// and never for delegation: the user's credentials stay on this computer.
//
// One object per logon, on the thread that runs it.
#pragma once

#include "Framework/Exception.h"
#include "platform/sspi.h"

class KerberosAuthClient : public Object {
    KV_DECLARE_CLASS(KerberosAuthClient, Object)
public:
    // The largest token accepted or produced, in bytes.
    static constexpr uint32_t kTokenBytes = 8000;
    // The requirements of the context: mutual authentication, replay and
    // sequence detection, confidentiality.
    static constexpr ULONG kRequirements =
        ISC_REQ_MUTUAL_AUTH | ISC_REQ_REPLAY_DETECT | ISC_REQ_SEQUENCE_DETECT | ISC_REQ_CONFIDENTIALITY;

    KerberosAuthClient();
    ~KerberosAuthClient() override;
    KerberosAuthClient(const KerberosAuthClient&) = delete;
    KerberosAuthClient& operator=(const KerberosAuthClient&) = delete;

    // One step: input is the server's token as Base64 text (empty for the
    // first step), target the server's name ("HTTP@host"). Returns the next
    // token as Base64 text, empty when there is none. Throws Ref<Exception>
    // with the status and its system text when the step fails, and for a
    // server token longer than kTokenBytes.
    TString<char> Step(const TString<char>& input, const TString<wchar_t>& target);

    // Whether the last step completed the context (the server has proved
    // its identity).
    bool IsComplete() const { return m_complete; }
    ULONG GetAttributes() const { return m_attributes; }

    // "HTTP@<address>", the name of a central server's service.
    static TString<wchar_t> TargetFor(const TString<wchar_t>& address);

private:
    CredHandle m_credential;
    TimeStamp m_credentialExpiry;
    CtxtHandle m_context;
    TimeStamp m_contextExpiry;
    ULONG m_attributes;
    bool m_started;   // a step has made the context
    bool m_complete;
};
