// What the desktop application says about a connection, without widgets:
// the text of a network error as a person here reads it, and the status-bar
// line of a connection's state with its reason.
#pragma once

#include "Framework/String.h"
#include "net/NetError.h"

// The text of a network error for a person: the common socket errors in
// words that say what happened to the connection (the platform's texts
// speak of a "target machine" and of sockets), anything else as the error
// names itself. Empty for no error.
TString<wchar_t> ConnectionErrorText(Ref<Net::NetError> error);

// Whether the error says that the server gave no answer in time: the
// connection's own time-out waiting for a reply (HTTP 408) or for the
// server to take the connection (WSAETIMEDOUT).
bool IsNoAnswer(Ref<Net::NetError> error);

// What the status bar says of a selected connection.
struct ConnectionFacts {
    int state = 0;                  // the ConnectionStates value
    bool logonRunning = false;      // a logon of it is under way
    TString<wchar_t> errorText;     // ConnectionErrorText of its last error
    bool certificateRefused = false;  // that error is a server certificate the check refused
    bool certificateChanged = false;  // and another certificate is trusted for the server
    bool sessionEnded = false;      // it was logged on and the server no longer knows its session
    TString<wchar_t> unreachableSince;  // "HH:MM:SS" when it stopped answering
    bool notAnswering = false;      // it takes requests and answers none (IsNoAnswer, or an answer overdue)
};
// The line: empty while all is well (logged on) or nothing is known yet (not
// connected yet); otherwise the state and its reason, one line.
TString<wchar_t> ConnectionStatusText(const ConnectionFacts& facts);
