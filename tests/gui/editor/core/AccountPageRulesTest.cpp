// The rules of the user search and the authentication, recovery, hardware
// profiles and notification accounts pages, as tables: the search text
// escaped for the directory, the password checks (the placeholder, the
// confirmation, a password only for a server that may receive it), the
// recovery fields through the model and their ranges, the profile lists
// saved, the SMTP server text and the accounts' ties to send-e-mail actions.
#include <gtest/gtest.h>

#include "gui/editor/core/AccountPageStrings.h"
#include "gui/editor/core/AccountRules.h"
#include "gui/editor/core/NotificationRules.h"
#include "gui/editor/core/ProfileRules.h"
#include "gui/editor/core/RecoveryRules.h"
#include "model/Definition.h"
#include "model/Events.h"
#include "model/Programs.h"
#include "model/Recovery.h"
#include "tests/model/ModelXml.h"

using model_test::Load;
using model_test::Narrow;
using model_test::Print;
using namespace AccountPageText;

namespace {

// Takes UTF-8 literals, so a name such as O'Néill reaches the rules as real wide characters.
// Narrow is the way back for comparing and for printing a failure.
TString<wchar_t> W(const char* text) { return FromUtf8(text); }

}  // namespace

// In a directory filter a special character is written as a backslash and its two hex digits: * is
// \2a, ( is \28, ) is \29 and the backslash itself is \5c. A star stays a wildcard only as the
// last character, so of the two in "**" the first is escaped and the second kept.
TEST(UserSearchRules, TheTextIsEscapedAndOnlyATrailingStarStaysAWildcard) {
    // The typed \2a row shows why the backslash is escaped too: it becomes \5c2a, which searches
    // for those three characters and not for a star. The row with ")(|(" keeps typed parentheses
    // from closing the filter and opening a new clause. The bar and the equals sign pass
    // unchanged.
    struct {
        const char* typed;
        const char* value;
    } rows[] = {
        {"", ""},
        {"alice", "alice"},
        {"ali*", "ali*"},
        {"*", "*"},
        {"a*b", "a\\2ab"},
        {"**", "\\2a*"},
        {"*)(uid=*", "\\2a\\29\\28uid=*"},
        {"alice)(|(objectClass=*", "alice\\29\\28|\\28objectClass=*"},
        {"back\\slash", "back\\5cslash"},
        {"\\2a", "\\5c2a"},
        {"O'Néill", "O'Néill"},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.typed);
        EXPECT_EQ(Narrow(AccountRules::EscapeSearchText(W(row.typed))), row.value);
    }
    // One escaped text goes into three attributes joined by "or". Empty text still gives a
    // well-formed filter with empty values, and no star is added to it. In "a(b*" the parenthesis
    // is escaped while the trailing star survives in each of the three places.
    EXPECT_EQ(Narrow(AccountRules::UserSearchFilter(W(""))), "(|(sAMAccountName=)(sn=)(givenName=))");
    EXPECT_EQ(Narrow(AccountRules::UserSearchFilter(W("a(b*"))),
              "(|(sAMAccountName=a\\28b*)(sn=a\\28b*)(givenName=a\\28b*))");
}

// The first failing check decides both the message and the control. The first row has an empty
// name, an empty password and a differing confirmation, yet it is the name that is reported.
TEST(AuthenticationRules, PasswordChecksInOrder) {
    const std::string ph = Narrow(AccountRules::kPasswordPlaceholder);
    // The rows below are built from this placeholder, so a change in its length stops the test
    // here instead of failing in several rows.
    ASSERT_EQ(ph, std::string(23, '*'));
    using namespace AccountRules;
    // In a row, id and control are the expected result, and 0 with 0 means the input is accepted.
    // The untouched placeholder passes even with an empty confirmation and a server that may not
    // receive a password, because there is no new password to send. Once a real password is typed,
    // a confirmation still holding the placeholder counts as a mismatch.
    struct {
        const char* what;
        std::string name, password, confirm;
        bool mayReceive;
        unsigned id;
        int control;
    } rows[] = {
        {"empty name first", "", "", "x", true, IDS_USER_NAME_EMPTY, IDC_NAME},
        {"placeholder: unchanged", "HOST\\bob", ph, "", false, 0, 0},
        {"placeholder twice", "HOST\\bob", ph, ph, true, 0, 0},
        {"empty password", "HOST\\bob", "", "", true, IDS_PASSWORDS_EMPTY, IDC_PASSWORD},
        {"confirmation empty", "HOST\\bob", "secret", "", true, IDS_PASSWORDS_DIFFER, IDC_CONFIRM},
        {"confirmation still the placeholder", "HOST\\bob", "secret", ph, true, IDS_PASSWORDS_DIFFER, IDC_CONFIRM},
        {"case counts", "HOST\\bob", "secret", "Secret", true, IDS_PASSWORDS_DIFFER, IDC_CONFIRM},
        {"new password, server may receive it", "HOST\\bob", "secret", "secret", true, 0, 0},
        {"new password, plain connection", "HOST\\bob", "secret", "secret", false, IDS_PASSWORD_NOT_SENT,
         IDC_PASSWORD},
        {"one space is a password", "HOST\\bob", " ", " ", true, 0, 0},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.what);
        // mayReceive comes in as a plain flag, so the rule can be tried without a connection. It
        // matters for a new password: the same matching pair passes with true and is refused with
        // false.
        Check check =
            CheckAuthentication(W(row.name.c_str()), W(row.password.c_str()), W(row.confirm.c_str()), row.mayReceive);
        EXPECT_EQ(check.stringId, row.id);
        EXPECT_EQ(check.controlId, row.control);
    }
}

// The checks return bare ids, so a missing or changed string would not show in the test above.
// This one ties a selection of the ids to their exact texts.
TEST(AuthenticationRules, TheMessagesAreInTheStringTable) {
    struct {
        unsigned id;
        const char* text;
    } rows[] = {
        {IDS_USER_NAME_EMPTY, "The user name field cannot be empty"},
        {IDS_PASSWORDS_EMPTY, "The passwords fields cannot be empty"},
        {IDS_PASSWORDS_DIFFER, "The passwords do not match"},
        {IDS_IGNORE_FAILURE, "Ignore Failure"},
        {IDS_RESTART_COMPUTER, "Restart Computer"},
        {IDS_COLUMN_PROFILE_NAME, "Profile Name"},
    };
    for (auto& row : rows) EXPECT_EQ(Narrow(LoadResourceString(row.id)), row.text);
    // The account name is put between the quotes when the text is formatted. The blank line
    // between the two sentences belongs to the stored text.
    EXPECT_EQ(Narrow(FormatResourceString(IDS_ACCOUNT_IN_USE, L"ops@example")),
              "'ops@example' is currently in use by an event action.\n\nPlease delete the action before deleting the "
              "account.");
}

// Three name rules together: when a password can be entered, when two spellings mean one account,
// and how a picked user's full name is built.
TEST(AuthenticationRules, AccountsFieldsAndNames) {
    // Without an account the password field stays usable. The built-in LocalSystem is recognised
    // in either case and has no password to enter, while the NT AUTHORITY prefix must match in
    // case, so its lower-case form is treated like an ordinary account.
    struct {
        bool hasAccount;
        const char* name;
        bool password;
    } usable[] = {
        {false, "", true},
        {true, "LocalSystem", false},
        {true, "localsystem", false},
        {true, "NT AUTHORITY\\LocalService", false},
        {true, "NT AUTHORITY\\NETWORK SERVICE", false},
        {true, "nt authority\\LocalService", true},  // the marker's case counts
        {true, "HOST\\bob", true},
        {true, "root", true},
    };
    for (auto& row : usable) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(AccountRules::PasswordUsable(row.hasAccount, W(row.name)), row.password);
    }
    // Both arguments must be true for the name to be usable. One false is enough to refuse it,
    // whichever side it is on.
    EXPECT_TRUE(AccountRules::NameUsable(true, true));
    EXPECT_FALSE(AccountRules::NameUsable(true, false));
    EXPECT_FALSE(AccountRules::NameUsable(false, true));

    // The comparison is looser than equality: case is ignored, and "Local Service" with a space
    // matches "LocalService". It still covers the whole name, so HOST\bob does not match
    // HOST\bobby by its beginning. Two empty names are the same account.
    struct {
        const char* stored;
        const char* offered;
        bool same;
    } match[] = {
        {"NT AUTHORITY\\localservice", "NT AUTHORITY\\LocalService", true},
        {"nt authority\\Local Service", "NT AUTHORITY\\LocalService", true},
        {"localsystem", "LocalSystem", true},
        {"HOST\\bob", "HOST\\bobby", false},
        {"", "", true},
    };
    for (auto& row : match) {
        SCOPED_TRACE(row.stored);
        EXPECT_EQ(AccountRules::SameAccount(W(row.stored), W(row.offered)), row.same);
    }
    // An empty domain falls back to the host name. The part before the backslash is put in upper
    // case, while the user's own spelling is kept: Alice stays Alice.
    EXPECT_EQ(Narrow(AccountRules::QualifiedAccountName(W(""), W("build-host"), W("Alice"))), "BUILD-HOST\\Alice");
    EXPECT_EQ(Narrow(AccountRules::QualifiedAccountName(W("kv.test"), W("build-host"), W("alice"))), "KV.TEST\\alice");
}

namespace {

// Puts the given XML after a minimal Settings element. Empty text gives a definition with no
// Advanced element at all, which is the starting point for the "no recovery" cases.
Ref<Sprocklet::Definition> DefinitionOf(const std::string& advanced) {
    std::string xml = "<Definition><Settings><Name>svc</Name></Settings>" + advanced + "</Definition>";
    return Load<Sprocklet::Definition>(xml.c_str());
}

// Returns "none" for a missing Advanced element, so that a removed element can't be mistaken for
// one that is there but empty.
std::string AdvancedOf(Sprocklet::Definition* definition) {
    Ref<Sprocklet::Advanced> advanced = definition->GetAdvanced();
    return advanced ? Print(advanced.Get()) : "none";
}

// Puts the fields on one line, so a single comparison covers them and a failure shows the whole
// state. The digits in brackets are the three actions: 0 ignore, 1 restart the service, 2 run the
// program, 3 restart the computer. For example "1d 1m 0m [100]" is one day, one minute, and a
// service restart on the first failure.
std::string Shown(const RecoveryRules::Fields& f) {
    return std::to_string(f.resetDays) + "d " + std::to_string(f.restartServiceMinutes) + "m " +
           std::to_string(f.restartComputerMinutes) + "m [" + std::to_string(f.actions[0]) +
           std::to_string(f.actions[1]) + std::to_string(f.actions[2]) + "] '" + Narrow(f.message) + "' '" +
           Narrow(f.program) + "' '" + Narrow(f.parameters) + "' " + (f.appendFailCount ? "append" : "-");
}

}  // namespace

// The model holds seconds and milliseconds, the page whole days and minutes, rounded down. 100000
// s is shown as 1 day and 90000 ms as 1 minute. Saving without an edit therefore writes 86400
// back: the part below a whole unit is lost.
TEST(RecoveryRules, FieldsReadFromTheModelAndWrittenBack) {
    // The page has three action slots. In the row with four actions the last one is dropped along
    // with its delay, so the computer minutes stay 0, and of the two service delays, 1 and 5
    // minutes, the page shows 5. The largest delay, 4294967295 ms, gives 71582 minutes and must be
    // read as unsigned. A Recovery without a ResetFailCount shows as 1 day.
    struct {
        const char* what;
        std::string advanced;
        std::string shown;
        std::string savedBack;  // the Advanced after saving the fields unchanged
    } rows[] = {
        {"no recovery", "", "0d 0m 0m [000] '' '' '' -", "none"},
        {"a day and a bit, restart after 90 s",
         "<Advanced><Recovery ResetFailCount=\"100000\"><RestartMessage>bye</RestartMessage><Actions>"
         "<RestartDaemon RestartDelay=\"90000\"/></Actions></Recovery></Advanced>",
         "1d 1m 0m [100] 'bye' '' '' -",
         "<Advanced><Recovery ResetFailCount=\"86400\"><RestartMessage>bye</RestartMessage><Program "
         "AppendFailCount=\"false\"><Process>"},
        {"more than three actions, two restarts",
         "<Advanced><Recovery ResetFailCount=\"0\"><Actions><RestartDaemon RestartDelay=\"60000\"/><RunProgram/>"
         "<RestartDaemon RestartDelay=\"300000\"/><RestartSystem RestartDelay=\"120000\"/></Actions></Recovery>"
         "</Advanced>",
         "0d 5m 0m [121] '' '' '' -", ""},
        {"program with its parameters",
         "<Advanced><Recovery ResetFailCount=\"172800\"><Program AppendFailCount=\"true\"><Process>"
         "<ProcessPath>/opt/tools/notify</ProcessPath><StartupParameters>-v</StartupParameters></Process>"
         "</Program><Actions><IgnoreFailure/><RunProgram/><RestartSystem RestartDelay=\"600000\"/></Actions>"
         "</Recovery></Advanced>",
         "2d 0m 10m [023] '' '/opt/tools/notify' '-v' append", ""},
        {"only ignore actions", "<Advanced><Recovery><Actions><IgnoreFailure/></Actions></Recovery></Advanced>",
         "1d 0m 0m [000] '' '' '' -", "none"},
        {"largest unsigned restart delay",
         "<Advanced><Recovery><Actions><RestartDaemon RestartDelay=\"4294967295\"/></Actions></Recovery></Advanced>",
         "1d 71582m 0m [100] '' '' '' -", ""},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.what);
        Ref<Sprocklet::Definition> definition = DefinitionOf(row.advanced);
        ASSERT_TRUE(definition);
        RecoveryRules::Fields fields;
        RecoveryRules::Load(definition.Get(), fields);
        EXPECT_EQ(Shown(fields), row.shown);
        // An empty savedBack skips the save for that row. It does not mean that empty text is
        // expected.
        if (row.savedBack.empty()) continue;
        RecoveryRules::Save(fields, definition.Get());
        // Compares just the beginning of the printed element, as long as the expected text, so a
        // row can stop at <Process> without spelling out the defaults that follow. Actions that
        // are all "ignore" leave nothing worth storing, and the whole Advanced element goes away:
        // "none".
        EXPECT_EQ(AdvancedOf(definition.Get()).substr(0, row.savedBack.size()), row.savedBack);
    }
}

// Starts from a definition without an Advanced element, so Save has to create it. One chosen
// action is enough for that.
TEST(RecoveryRules, SavedActionsDelaysAndProgram) {
    Ref<Sprocklet::Definition> definition = DefinitionOf("");
    RecoveryRules::Fields fields;
    fields.actions[0] = RecoveryRules::RestartService;
    fields.restartServiceMinutes = 5;
    RecoveryRules::Save(fields, definition.Get());
    // 5 minutes become 300000 ms, and the two slots left alone are written as explicit
    // IgnoreFailure elements, which keeps the list at three. The Process part is printed from a
    // fresh object, and substr(9) cuts its opening <Process> tag, already present in the text
    // before it.
    EXPECT_EQ(AdvancedOf(definition.Get()),
              "<Advanced><Recovery ResetFailCount=\"0\"><RestartMessage></RestartMessage><Program "
              "AppendFailCount=\"false\"><Process>" +
                  Print(Ref<Sprocklet::Process>(new Sprocklet::Process()).Get()).substr(9) +
                  "</Program><Actions><RestartDaemon RestartDelay=\"300000\" /><IgnoreFailure /><IgnoreFailure />"
                  "</Actions></Recovery></Advanced>");

    // Both restart-service actions take the one field's delay; the
    // largest numbers in range fit the model's 32-bit fields.
    fields.actions[0] = RecoveryRules::RestartService;
    fields.actions[1] = RecoveryRules::RestartComputer;
    fields.actions[2] = RecoveryRules::RestartService;
    // The limits are the last whole units that fit a signed 32-bit field. 24855 days are
    // 2147472000 s and 35791 minutes are 2147460000 ms, both below 2147483647. One more day or
    // minute would pass it.
    fields.resetDays = RecoveryRules::kMaxResetDays;
    fields.restartServiceMinutes = RecoveryRules::kMaxRestartMinutes;
    fields.restartComputerMinutes = RecoveryRules::kMaxRestartMinutes;
    fields.program = W("/usr/local/bin/on-failure");
    RecoveryRules::Save(fields, definition.Get());
    Ref<Sprocklet::Recovery> recovery = definition->GetAdvanced()->GetRecovery();
    EXPECT_EQ(recovery->ResetFailCount, 2147472000);
    // This is the second save into the same definition. A count of 3, not 6, shows that the old
    // actions are replaced. It also has to hold before the items are taken by index below.
    ASSERT_EQ(recovery->GetCount(), 3u);
    EXPECT_EQ(Ref<Sprocklet::RestartDaemon>::CastFrom(recovery->ItemAt(0))->RestartDelay, 2147460000u);
    EXPECT_EQ(Ref<Sprocklet::RestartSystem>::CastFrom(recovery->ItemAt(1))->RestartDelay, 2147460000);
    EXPECT_EQ(Ref<Sprocklet::RestartDaemon>::CastFrom(recovery->ItemAt(2))->RestartDelay, 2147460000u);
    // The program's folder is stored as its startup path, with the closing slash kept.
    EXPECT_EQ(Narrow(recovery->GetProgram()->GetProcess()->StartupPath), "/usr/local/bin/");
    // Whole days and minutes within the limits lose nothing on the way, so here the fields must
    // come back equal.
    RecoveryRules::Fields back;
    RecoveryRules::Load(definition.Get(), back);
    EXPECT_EQ(Shown(back), Shown(fields));

    // A bare file name has no folder and gives empty text, while a file in the root gives the
    // slash itself.
    EXPECT_EQ(Narrow(RecoveryRules::FolderOf(W("notify"))), "");
    EXPECT_EQ(Narrow(RecoveryRules::FolderOf(W("/notify"))), "/");
}

// The rows stand on both sides of each upper limit: 24855 days and 35791 minutes pass, 24856 and
// 35792 do not. The check must come before Save, which multiplies these numbers into 32-bit
// fields.
TEST(RecoveryRules, NumbersThatWouldWrapTheModelAreRefused) {
    using namespace RecoveryRules;
    // Days are checked before the minutes, so the last row, with two wrong numbers, reports the
    // days field. The two minute fields share one message and are told apart by the control id.
    struct {
        int32_t days, service, computer;
        unsigned id;
        int control;
    } rows[] = {
        {0, 0, 0, 0, 0},
        {24855, 35791, 35791, 0, 0},
        {24856, 0, 0, IDS_RESET_DAYS_RANGE, IDC_RESET_DAYS},
        {-1, 0, 0, IDS_RESET_DAYS_RANGE, IDC_RESET_DAYS},
        {0, 35792, 0, IDS_RESTART_MINUTES_RANGE, IDC_SERVICE_MINUTES},
        {0, 0, 35792, IDS_RESTART_MINUTES_RANGE, IDC_COMPUTER_MINUTES},
        {0, 0, INT32_MAX, IDS_RESTART_MINUTES_RANGE, IDC_COMPUTER_MINUTES},
        {INT32_MAX, INT32_MAX, 0, IDS_RESET_DAYS_RANGE, IDC_RESET_DAYS},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.days) + " " + std::to_string(row.service) + " " +
                     std::to_string(row.computer));
        Fields fields;
        fields.resetDays = row.days;
        fields.restartServiceMinutes = row.service;
        fields.restartComputerMinutes = row.computer;
        Check check = CheckRanges(fields);
        EXPECT_EQ(check.stringId, row.id);
        EXPECT_EQ(check.controlId, row.control);
    }
    // A field is usable when at least one of the three slots needs it: action 1 needs the service
    // minutes, 2 the program and 3 the computer settings. The slot does not matter, as {3,2,1}
    // turns on all of them.
    struct {
        int actions[3];
        bool service, computer, program;
    } usable[] = {
        {{0, 0, 0}, false, false, false},
        {{1, 0, 0}, true, false, false},
        {{0, 2, 0}, false, false, true},
        {{0, 0, 3}, false, true, false},
        {{3, 2, 1}, true, true, true},
    };
    for (auto& row : usable) {
        Usable u = UsableFields(row.actions);
        EXPECT_EQ(u.restartServiceMinutes, row.service);
        EXPECT_EQ(u.restartComputer, row.computer);
        EXPECT_EQ(u.program, row.program);
    }
}

TEST(ProfileRules, TickedProfilesAndTheListSaved) {
    using Shown = std::vector<std::pair<TString<wchar_t>, bool>>;
    // Keeps two results apart that mean opposite things: no list ("none") stands for every
    // profile, and an empty list ("[]") for no profile.
    auto saved = [](const Shown& shown) {
        Ref<TStrings<wchar_t>> list = ProfileRules::ProfilesToSave(shown);
        return list ? "[" + Narrow(list->Join(L',')) + "]" : std::string("none");
    };
    // With all profiles ticked nothing is saved, and the same holds when there are none to show.
    // As soon as one is unticked, the names still ticked are listed.
    EXPECT_EQ(saved({}), "none");
    EXPECT_EQ(saved({{W("Docked"), true}, {W("Undocked"), true}}), "none");
    EXPECT_EQ(saved({{W("Docked"), true}, {W("Undocked"), false}}), "[Docked]");
    EXPECT_EQ(saved({{W("Docked"), false}, {W("Undocked"), false}}), "[]");

    Ref<TStrings<wchar_t>> list = new TStrings<wchar_t>();
    list->Add(W("Docked"));
    // A missing list ticks any name, the counterpart of saving no list when everything is ticked.
    // Names in a list are matched with their case.
    EXPECT_TRUE(ProfileRules::ProfileTicked(Ref<TStrings<wchar_t>>(), W("Anything")));
    EXPECT_TRUE(ProfileRules::ProfileTicked(list, W("Docked")));
    EXPECT_FALSE(ProfileRules::ProfileTicked(list, W("docked")));
    // The whole value decides: 1 and 2 are driver types, and the other values tried here, with or
    // without high bits, are not.
    for (uint32_t type : {1u, 2u}) EXPECT_TRUE(ProfileRules::IsDriverList(type));
    for (uint32_t type : {0u, 4u, 8u, 0x10u, 0x20u, 0x10000010u}) EXPECT_FALSE(ProfileRules::IsDriverList(type));
}

// The text is split at a colon, and what follows is read as the port. A missing, zero or
// non-numeric port becomes 25.
TEST(NotificationRules, SmtpServerTextBothWays) {
    // The port has no upper range check here, so 70000 is kept. A very long number is cut to eight
    // digits, 99999999, which still fits the 32-bit field. In "a:465:b" the part after the second
    // colon is dropped, and ":2525" gives a port with an empty server.
    struct {
        const char* text;
        const char* server;
        int32_t port;
    } rows[] = {
        {"", "", 25},
        {"mail.example", "mail.example", 25},
        {"mail.example:587", "mail.example", 587},
        {"mail.example:", "mail.example", 25},
        {"mail.example:0", "mail.example", 25},
        {"mail.example:25x", "mail.example", 25},
        {"mail.example:x25", "mail.example", 25},
        {"mail.example:70000", "mail.example", 70000},
        {"mail.example:99999999999999999999", "mail.example", 99999999},
        {"a:465:b", "a", 465},
        {":2525", "", 2525},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.text);
        NotificationRules::SmtpServer parsed = NotificationRules::ParseSmtpServer(W(row.text));
        EXPECT_EQ(Narrow(parsed.server), row.server);
        EXPECT_EQ(parsed.port, row.port);
    }
    // The default port is left out of the text. Parsing puts 25 back, so the two functions undo
    // each other for both of these servers.
    EXPECT_EQ(Narrow(NotificationRules::FormatSmtpServer(W("mail.example"), 25)), "mail.example");
    EXPECT_EQ(Narrow(NotificationRules::FormatSmtpServer(W("mail.example"), 587)), "mail.example:587");
}

// An action refers to its account by name, not by a link to the object. Deleting an account
// therefore needs a search for users first, and renaming one needs the actions rewritten.
TEST(NotificationRules, AccountsInUseAndRenamedInTheirActions) {
    // Three e-mail actions: two name the first account, one of them in other case, and the third
    // names none. Nothing refers to the second account.
    const char* xml =
        "<Definition><Settings><Name>svc</Name><Notifications><Accounts>"
        "<EmailAccount Name=\"ops@example\" SmtpServer=\"mail\"/><EmailAccount Name=\"spare@example\" "
        "SmtpServer=\"mail\"/></Accounts></Notifications></Settings><Programs>"
        "<Program><Name>one</Name><Events><Crash><SendEmail><Account>OPS@example</Account></SendEmail>"
        "<Restart/></Crash></Events></Program>"
        "<Program><Name>two</Name><Events><Crash><SendEmail><Account>ops@example</Account></SendEmail>"
        "<SendEmail><Account></Account></SendEmail></Crash></Events></Program>"
        "</Programs></Definition>";
    Ref<Sprocklet::Definition> definition = Load<Sprocklet::Definition>(xml);
    ASSERT_TRUE(definition);
    Ref<Sprocklet::Accounts> accounts = definition->GetSettings()->GetNotifications()->GetAccounts();
    ASSERT_EQ(accounts->GetCount(), 2u);
    Ref<Sprocklet::AbstractAccount> ops = accounts->ItemAt(0), spare = accounts->ItemAt(1);
    // The search ignores case and returns the action in the first program, whose "OPS@example"
    // differs from the account's own spelling. An unused account and a null account both give a
    // null result.
    Ref<Sprocklet::AbstractEventAction> user = NotificationRules::FindAccountUser(definition.Get(), ops.Get());
    ASSERT_TRUE(user);
    EXPECT_EQ(Narrow(Ref<Sprocklet::Action::SendEmail>::CastFrom(user)->Account), "OPS@example");
    EXPECT_FALSE(NotificationRules::FindAccountUser(definition.Get(), spare.Get()));
    EXPECT_FALSE(NotificationRules::FindAccountUser(definition.Get(), nullptr));

    // Returns the number of actions changed. It is 2 because both spellings match and the action
    // without an account is left alone.
    EXPECT_EQ(NotificationRules::RenameAccountInActions(definition.Get(), W("ops@example"), W("alerts@example")), 2);
    // Prints the programs alone. The account's own entry is under Settings, where its name would
    // make the searches below fail.
    std::string printed = Print(definition->GetPrograms().Get());
    EXPECT_EQ(printed.find("ops@example"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("OPS@example"), std::string::npos) << printed;
    // An action without an account takes a new account's name (a new
    // account's name is empty before it is saved).
    EXPECT_EQ(NotificationRules::RenameAccountInActions(definition.Get(), W(""), W("new@example")), 1);

    // The index is the position in the list of account types. A null account gives empty text, so
    // a caller needs no check of its own before asking for it.
    EXPECT_EQ(Narrow(NotificationRules::GetAccountTypeText(ops.Get())), "Email");
    EXPECT_EQ(NotificationRules::FindAccountTypeIndex(ops.Get()), 0);
    EXPECT_EQ(Narrow(NotificationRules::GetAccountTypeText(nullptr)), "");
}
