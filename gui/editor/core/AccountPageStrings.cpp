/*
 * Supplies the wide texts for the ids of AccountPageText and hands them to the application's
 * string table through a static object, so the pages need no call to register them.
 */
#include "gui/editor/core/AccountPageStrings.h"

namespace {

using namespace AccountPageText;

// The two range texts repeat the limits of a signed 32-bit field and must change with them: 24855
// days are 2147472000 seconds and 35791 minutes are 2147460000 milliseconds, while one more of
// either exceeds 2147483647.
const StringRow kRows[] = {
    {IDS_ACCOUNTS_DELETE_CONFIRM, L"Are you sure you want to delete the selected accounts(s)?"},
    {IDS_ACCOUNT_IN_USE,
     L"'%ls' is currently in use by an event action.\n\nPlease delete the action before deleting the account."},
    {IDS_DELETE_ERROR, L"Delete Error"},
    {IDS_ALL_FILES, L"All Files"},
    {IDS_EXECUTABLE_FILES, L"Programs"},
    {IDS_CONFIRM_DELETE_CAPTION, L"Confirm Delete"},
    {IDS_USER_NAME_EMPTY, L"The user name field cannot be empty"},
    {IDS_PASSWORDS_EMPTY, L"The passwords fields cannot be empty"},
    {IDS_PASSWORDS_DIFFER, L"The passwords do not match"},
    {IDS_IGNORE_FAILURE, L"Ignore Failure"},
    {IDS_RESTART_SERVICE, L"Restart Service"},
    {IDS_RUN_PROGRAM, L"Run Program"},
    {IDS_RESTART_COMPUTER, L"Restart Computer"},
    {IDS_ACCOUNT_TYPE_EMAIL, L"Email"},
    {IDS_PASSWORD_NOT_SENT,
     L"The password is not sent: the connection to the server is not encrypted.\n\nUse the HTTPS protocol for "
     L"this connection, or leave the password unchanged."},
    {IDS_RESET_DAYS_RANGE, L"The fail count can be reset after 0 to 24855 days."},
    {IDS_RESTART_MINUTES_RANGE, L"A restart can be delayed by 0 to 35791 minutes."},
    {IDS_COLUMN_ACCOUNT_NAME, L"Account Name"},
    {IDS_COLUMN_COMMENT, L"Comment"},
    {IDS_COLUMN_DISPLAY_NAME, L"Display Name"},
    {IDS_COLUMN_NAME, L"Name"},
    {IDS_COLUMN_OUTGOING_SERVER, L"Outgoing Server"},
    {IDS_COLUMN_PROFILE_NAME, L"Profile Name"},
};
// Construction order across source files is not fixed, so other static constructors must not rely
// on these texts.
StringTableRegistrar kRegistrar(kRows);

}  // namespace
