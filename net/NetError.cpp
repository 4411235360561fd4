/*
 * Builds the error records thrown for network failures and finds the words for their codes.
 * ThrowCode takes the system's message as the readable name, and ToString joins it with the place
 * and the number. The symbolic name is not stored but looked up from the code on request, so it
 * does not depend on the language of the message.
 */
#include "net/NetError.h"

#include "platform/errors.h"

namespace Net {

NetError::NetError(const wchar_t* where, int32_t code, const wchar_t* name, const wchar_t* text)
    : m_where(where), m_code(code), m_name(name), m_text(text) {}

NetError::~NetError() {}

Ref<NetError> NetError::Create(const wchar_t* where, int32_t code, const wchar_t* name, const wchar_t* text) {
    return Ref<NetError>(new NetError(where, code, name, text));
}

void NetError::ThrowCode(const wchar_t* where, int32_t code) {
    // The code comes from the caller, so it must be fetched before another call can replace it.
    // The temporary message text lives until the throw expression ends, which keeps its pointer
    // valid while Create runs.
    throw Create(where, code, GetErrorText(code).GetString(), L"");
}

// A code outside the socket set, such as 0 or an HTTP status of 404, gives an empty text.
TString<wchar_t> NetError::GetCodeName() const { return TString<char>(GetSocketErrorName(m_code)).ToWide(); }

TString<wchar_t> NetError::ToString() const {
    return TString<wchar_t>::Formatted(L"%ls: %ls (%d)", m_where.GetString(), m_name.GetString(), m_code);
}

TString<wchar_t> GetErrorText(int32_t code) {
    // The neutral language with the default sublanguage asks for the user's default language.
    return TString<wchar_t>(static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT));
}

const char* GetSocketErrorName(int32_t code) {
    bool socketCode = code == 10004 || code == 10009 || code == 10013 || code == 10014 || code == 10022 ||
                      code == 10024 || (code >= 10035 && code <= 10071) || (code >= 10091 && code <= 10093) ||
                      (code >= 11001 && code <= 11004);
    if (!socketCode) return "";
    static const char* const kRange[] = {
        "WSAEWOULDBLOCK", "WSAEINPROGRESS", "WSAEALREADY", "WSAENOTSOCK", "WSAEDESTADDRREQ", "WSAEMSGSIZE",
        "WSAEPROTOTYPE", "WSAENOPROTOOPT", "WSAEPROTONOSUPPORT", "WSAESOCKTNOSUPPORT", "WSAEOPNOTSUPP",
        "WSAEPFNOSUPPORT", "WSAEAFNOSUPPORT", "WSAEADDRINUSE", "WSAEADDRNOTAVAIL", "WSAENETDOWN", "WSAENETUNREACH",
        "WSAENETRESET", "WSAECONNABORTED", "WSAECONNRESET", "WSAENOBUFS", "WSAEISCONN", "WSAENOTCONN",
        "WSAESHUTDOWN", "WSAETOOMANYREFS", "WSAETIMEDOUT", "WSAECONNREFUSED", "WSAELOOP", "WSAENAMETOOLONG",
        "WSAEHOSTDOWN", "WSAEHOSTUNREACH", "WSAENOTEMPTY", "WSAEPROCLIM", "WSAEUSERS", "WSAEDQUOT", "WSAESTALE",
        "WSAEREMOTE"};
    // The table has one entry for each code from 10035 to 10071, in order, so 10061 reads index
    // 26, WSAECONNREFUSED. An entry added or dropped would shift all later names.
    if (code >= 10035 && code <= 10071) return kRange[code - 10035];
    switch (code) {
        case 10004: return "WSAEINTR";
        case 10009: return "WSAEBADF";
        case 10013: return "WSAEACCES";
        case 10014: return "WSAEFAULT";
        case 10022: return "WSAEINVAL";
        case 10024: return "WSAEMFILE";
        case 10091: return "WSASYSNOTREADY";
        case 10092: return "WSAVERNOTSUPPORTED";
        case 10093: return "WSANOTINITIALISED";
        case 11001: return "WSAHOST_NOT_FOUND";
        case 11002: return "WSATRY_AGAIN";
        case 11003: return "WSANO_RECOVERY";
        // Only 11004 gets here, since the test at the top turned away every code not listed.
        default: return "WSANO_DATA";
    }
}

}  // namespace Net
