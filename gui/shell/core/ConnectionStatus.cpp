/*
 * Words network errors and the state of a server connection as one line for the user.
 * ConnectionErrorText and IsNoAnswer classify an error by its code, while ConnectionStatusText
 * works only from the facts it is given, including an error text already made. None of them keeps
 * state, and an empty text means there is nothing to report.
 */
#include "gui/shell/core/ConnectionStatus.h"

#include "gui/shell/core/KestrevaneProxy.h"
#include "net/http/HttpError.h"

TString<wchar_t> ConnectionErrorText(Ref<Net::NetError> error) {
    if (!error) return TString<wchar_t>();
    switch (error->GetCode()) {
    // The cases are Winsock error numbers; a code not listed falls through to the error's own
    // name.
    case 10061: return L"Connection refused: nothing answers at that address and port (is the server running?)";
    case 10060: return L"The server did not answer in time";
    case 10054:
    case 10053: return L"The server closed the connection";
    case 10050:
    case 10051:
    case 10064:
    case 10065: return L"The server's address cannot be reached from here";
    case 11001:
    case 11004: return L"The server's name is not known";
    case 11002: return L"The server's name could not be looked up now";
    default: break;
    }
    TString<wchar_t> name = error->GetName().Trim();
    // One line, whatever the error says.
    name.Replace(L"\r\n", L" ");
    // Must follow the replacement of the pair above; done first, it would leave a stray "\r" from
    // each Windows line end.
    name.Replace(L"\n", L" ");
    return name;
}

bool IsNoAnswer(Ref<Net::NetError> error) {
    if (!error) return false;
    // Tested first because an HTTP error's code is a status, where 408 is Request Timeout, and not
    // a socket error number like 10060.
    if (Ref<Net::HTTP::HttpError>::CastFrom(error)) return error->GetCode() == 408;
    return error->GetCode() == 10060;
}

TString<wchar_t> ConnectionStatusText(const ConnectionFacts& facts) {
    if (facts.state == LoggedOn) return TString<wchar_t>();
    // Comes before the switch, so a running logon hides every state but LoggedOn, even Failed.
    if (facts.logonRunning) return L"Logging on to the server...";
    switch (facts.state) {
    case Connecting:
        return L"Connecting to the server...";
    case Unauthorised:
        return L"The server no longer knows this session (it may have restarted): logging on again...";
    case Connected:
    case LogonRequired:
        return facts.sessionEnded
                   ? L"The server ended the session (it may have restarted): Restore Connection logs on again"
                   : L"Not logged on: Restore Connection logs on";
    case Disconnected:
        return L"Disconnected";
    case Failed:
        // The order matters when several flags are set: a certificate problem is told before a
        // timeout, and a changed certificate before a refused one.
        if (facts.certificateChanged)
            return L"The server's certificate changed: it is not the one trusted for this server, so nothing is "
                   L"sent to it";
        if (facts.certificateRefused) return facts.errorText;
        if (facts.notAnswering) {
            TString<wchar_t> text = L"Server not answering since ";
            text += facts.unreachableSince;
            return text;
        }
        {
            TString<wchar_t> text = L"Server unreachable since ";
            text += facts.unreachableSince;
            // The reason is added in brackets only when there is one, so the line never ends in
            // "()".
            if (!facts.errorText.IsEmpty()) {
                text += L" (";
                text += facts.errorText;
                text += L")";
            }
            return text;
        }
    default:
        return facts.errorText;
    }
}
