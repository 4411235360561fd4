// The texts of the user search dialog and of the authentication, recovery,
// dependencies, hardware profiles and notification accounts pages, by id
// (registered with the application's string table by AccountPageStrings.cpp).
#pragma once

#include "gui/shell/core/Strings.h"

namespace AccountPageText {

enum : unsigned {
    IDS_ACCOUNTS_DELETE_CONFIRM = 219,  // "Are you sure you want to delete the selected accounts(s)?"
    IDS_ACCOUNT_IN_USE = 221,           // "'%s' is currently in use by an event action. ..."
    IDS_DELETE_ERROR = 234,             // "Delete Error"
    IDS_ALL_FILES = 251,
    IDS_EXECUTABLE_FILES = 252,
    IDS_CONFIRM_DELETE_CAPTION = 273,  // "Confirm Delete"
    IDS_USER_NAME_EMPTY = 2008,
    IDS_PASSWORDS_EMPTY = 2009,
    IDS_PASSWORDS_DIFFER = 2010,
    IDS_IGNORE_FAILURE = 2065,
    IDS_RESTART_SERVICE = 2066,
    IDS_RUN_PROGRAM = 2067,
    IDS_RESTART_COMPUTER = 2068,
    IDS_ACCOUNT_TYPE_EMAIL = 2069,
    // Texts of this system's own.
    IDS_PASSWORD_NOT_SENT = 2150,
    IDS_RESET_DAYS_RANGE = 2151,
    IDS_RESTART_MINUTES_RANGE = 2152,
    // Column titles.
    IDS_COLUMN_ACCOUNT_NAME = 2200,
    IDS_COLUMN_COMMENT = 2204,
    IDS_COLUMN_DISPLAY_NAME = 2209,
    IDS_COLUMN_NAME = 2212,
    IDS_COLUMN_OUTGOING_SERVER = 2213,
    IDS_COLUMN_PROFILE_NAME = 2217,
};

}  // namespace AccountPageText
