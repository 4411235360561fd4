// The notification accounts page's rules without widgets: the account kinds,
// the SMTP server text of an e-mail account (server alone for port 25, else
// "server:port"), and the ties between accounts and the send-e-mail actions
// that name them: an account in use is found before it is deleted, and a
// renamed account is renamed in every action that uses it.
//
// Functions over the definition the editor holds; user-interface thread.
#pragma once

#include <cstdint>

#include "model/Actions.h"
#include "model/Definition.h"
#include "model/Settings.h"

namespace NotificationRules {

// The account kinds offered by the Account Editor, in order; ended by an
// entry with id 0, no text and data -1.
struct TypeEntry {
    unsigned stringId;
    const wchar_t* text;
    int data;
};
extern const TypeEntry kAccountTypes[2];

// "Email" for an e-mail account (class name "EmailAccount", any case);
// empty otherwise and for none.
TString<wchar_t> GetAccountTypeText(Sprocklet::AbstractAccount* account);
// The data of the first type whose text is the account's type text; 0 for
// none or when nothing matches.
int FindAccountTypeIndex(Sprocklet::AbstractAccount* account);

// An SMTP server text taken apart at every ':': the first part is the
// server; the second part's leading digits are the port (read in 64 bits
// and kept up to 99999999, so a number too large for a port shows as typed
// and is refused by the field's range rather than wrapping); a port of 0 or
// none is 25.
struct SmtpServer {
    TString<wchar_t> server;
    int32_t port = 25;
};
SmtpServer ParseSmtpServer(const TString<wchar_t>& text);
// The server alone for port 25, else "server:port".
TString<wchar_t> FormatSmtpServer(const TString<wchar_t>& server, int32_t port);

// The first send-e-mail action of the definition's programs (programs,
// events and actions in order) whose Account equals the e-mail account's
// Name ignoring case; none for an account of another kind.
Ref<Sprocklet::AbstractEventAction> FindAccountUser(Sprocklet::Definition* definition,
                                                   Sprocklet::AbstractAccount* account);

// Gives every send-e-mail action whose Account equals oldName (ignoring
// case) the Account newName; the number of actions changed.
int RenameAccountInActions(Sprocklet::Definition* definition, const TString<wchar_t>& oldName,
                           const TString<wchar_t>& newName);

}  // namespace NotificationRules
