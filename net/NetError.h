// Net::NetError: the error record of every network failure (sockets, TLS and,
// through Net::HTTP::HttpError, HTTP statuses). Thrown as Ref<Net::NetError>.
//
// The record is filled once by the constructor and only read afterwards, so an
// error may be shared between threads through its references.
#pragma once

#include "Framework/String.h"

namespace Net {

class NetError : public Object {
    KV_DECLARE_CLASS(NetError, Object)
public:
    // where: the failing operation ("Net::Socket::Connect") or "HTTP"; code:
    // the Windows Sockets code, the TLS result, 0 or the HTTP status; name:
    // the readable description; text: further detail (may be null).
    NetError(const wchar_t* where, int32_t code, const wchar_t* name, const wchar_t* text);
    ~NetError() override;

    static Ref<NetError> Create(const wchar_t* where, int32_t code, const wchar_t* name, const wchar_t* text);
    // Creates the error of a Windows Sockets code: its system text as name.
    [[noreturn]] static void ThrowCode(const wchar_t* where, int32_t code);

    const TString<wchar_t>& GetWhere() const { return m_where; }
    int32_t GetCode() const { return m_code; }
    // The readable description (system text, TLS message or reason phrase).
    const TString<wchar_t>& GetName() const { return m_name; }
    const TString<wchar_t>& GetText() const { return m_text; }
    // The symbolic name of the code ("WSAECONNREFUSED"); empty when the code
    // is not a Windows Sockets code.
    TString<wchar_t> GetCodeName() const;
    // "where: name (code)" for logs and messages.
    TString<wchar_t> ToString() const override;

    TString<wchar_t> m_where;
    int32_t m_code;
    TString<wchar_t> m_name;
    TString<wchar_t> m_text;
};

// The system's message text of a Windows error code; "N/A" for 0.
TString<wchar_t> GetErrorText(int32_t code);

// The symbolic Windows Sockets name of a code ("WSAETIMEDOUT"); "" for a code
// that is not one of the 50 socket codes.
const char* GetSocketErrorName(int32_t code);

}  // namespace Net
