/*
 * Links e-mail accounts to the send-e-mail actions that refer to them, and converts SMTP server
 * texts. Actions hold an account by name, not by pointer, so FindAccountUser and
 * RenameAccountInActions both walk the whole definition through ForEachSendEmail and compare names
 * without regard to case. Objects are told apart by class name before they are cast.
 */
#include "gui/editor/core/NotificationRules.h"

#include <functional>

#include "gui/editor/core/AccountPageStrings.h"
#include "gui/shell/core/Strings.h"
#include "model/Events.h"
#include "model/Programs.h"
#include "platform/textconv.h"

using namespace AccountPageText;

namespace NotificationRules {

// The second row ends the table: its text is null and its data is -1. Loops over the table must
// test the text before using it, as FindAccountTypeIndex does.
const TypeEntry kAccountTypes[2] = {{IDS_ACCOUNT_TYPE_EMAIL, L"Email", 0}, {0, nullptr, -1}};

TString<wchar_t> GetAccountTypeText(Sprocklet::AbstractAccount* account) {
    if (account && platform::text::CompareAsciiNoCase(account->GetClassName(), "EmailAccount") == 0) return L"Email";
    return TString<wchar_t>();
}

int FindAccountTypeIndex(Sprocklet::AbstractAccount* account) {
    if (!account) return 0;
    TString<wchar_t> text = GetAccountTypeText(account);
    for (const TypeEntry& entry : kAccountTypes)
        if (entry.text && text == entry.text) return entry.data;
    // An unknown account type falls back to index 0, the same as no account, so the result is a
    // valid index in both cases.
    return 0;
}

SmtpServer ParseSmtpServer(const TString<wchar_t>& text) {
    SmtpServer parsed;
    TStrings<wchar_t> parts = text.Split(L':');
    if (parts.GetCount() >= 1) parsed.server = parts[0];
    if (parts.GetCount() >= 2) {
        int64_t port = 0;
        // Reads leading digits only, so "mail:587x" gives 587 and "mail:abc" gives 0. The cap
        // holds the sum far below overflow however many digits follow, and keeps the cast to 32
        // bits exact.
        for (const wchar_t* p = parts[1].GetString(); *p >= L'0' && *p <= L'9'; ++p)
            port = std::min<int64_t>(port * 10 + (*p - L'0'), 99999999);
        parsed.port = static_cast<int32_t>(port);
    }
    // A port of 0 means the default, so text without a usable number ends as 25.
    if (parsed.port == 0) parsed.port = 25;
    return parsed;
}

TString<wchar_t> FormatSmtpServer(const TString<wchar_t>& server, int32_t port) {
    // The default port is left out, which mirrors ParseSmtpServer: "mail" is read as port 25 and
    // written as "mail" again.
    if (port == 25) return server;
    return TString<wchar_t>::Formatted(L"%ls:%d", server.GetString(), port);
}

namespace {

// Calls visit for every send-e-mail action of the definition, in order,
// until it returns false.
void ForEachSendEmail(Sprocklet::Definition* definition,
                      const std::function<bool(Sprocklet::Action::SendEmail*)>& visit) {
    Ref<Sprocklet::Programs> programs = definition ? definition->GetPrograms() : Ref<Sprocklet::Programs>();
    if (!programs) return;
    Ref<Sprocklet::Programs::Items> programItems = programs->GetItems();
    for (uint32_t p = 0; p < programItems->GetCount(); ++p) {
        Ref<Sprocklet::Program> program = (*programItems)[p];
        Ref<Sprocklet::Events> events = program ? program->GetEvents() : Ref<Sprocklet::Events>();
        // A missing program or one without events is passed over, and the walk goes on with the
        // next.
        if (!events) continue;
        Ref<Sprocklet::Events::Items> eventItems = events->GetItems();
        for (uint32_t e = 0; e < eventItems->GetCount(); ++e) {
            Ref<Sprocklet::AbstractEvent> event = (*eventItems)[e];
            if (!event) continue;
            Ref<Sprocklet::AbstractEvent::Items> actions = event->GetActions();
            for (uint32_t a = 0; a < actions->GetCount(); ++a) {
                Ref<Sprocklet::AbstractEventAction> action = (*actions)[a];
                // The class name test has to come first, because static_cast does no check of its
                // own. When visit returns false, the return leaves all three loops at once.
                if (action && platform::text::CompareAsciiNoCase(action->GetClassName(), "SendEmail") == 0 &&
                    !visit(static_cast<Sprocklet::Action::SendEmail*>(action.Get())))
                    return;
            }
        }
    }
}

}  // namespace

Ref<Sprocklet::AbstractEventAction> FindAccountUser(Sprocklet::Definition* definition,
                                                   Sprocklet::AbstractAccount* account) {
    Ref<Sprocklet::AbstractEventAction> found;
    // Only e-mail accounts can be named by these actions; a null account or another type gives an
    // empty reference.
    if (!account || platform::text::CompareAsciiNoCase(account->GetClassName(), "EmailAccount") != 0) return found;
    TString<wchar_t> name = static_cast<Sprocklet::EmailAccount*>(account)->Name;
    ForEachSendEmail(definition, [&](Sprocklet::Action::SendEmail* action) {
        if (action->Account.CompareNoCase(name.GetString()) != 0) return true;
        found = Ref<Sprocklet::AbstractEventAction>(action);
        // Ends the walk at the first match, as one user is enough for the answer.
        return false;
    });
    return found;
}

int RenameAccountInActions(Sprocklet::Definition* definition, const TString<wchar_t>& oldName,
                           const TString<wchar_t>& newName) {
    int changed = 0;
    ForEachSendEmail(definition, [&](Sprocklet::Action::SendEmail* action) {
        if (action->Account.CompareNoCase(oldName.GetString()) == 0) {
            // Changes the action inside the definition itself. Names that match except for case
            // are rewritten and counted as well.
            action->Account = newName;
            ++changed;
        }
        // Goes on after a match, since several actions may name the same account.
        return true;
    });
    return changed;
}

}  // namespace NotificationRules
