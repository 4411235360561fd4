// The desktop application's string table: every text it shows, by id.
// Each command's entry holds its status-bar description, a line feed and
// the short name its tool bar button shows as tooltip.
//
// The table is constant; LoadResourceString may be called from any thread.
#pragma once

#include "Framework/String.h"

// The ids the code names (the table in Strings.cpp holds the texts).
enum StringId : unsigned {
    IDS_UPDATE_CHECK = 140,
    IDS_UPDATE_CHECK_ERROR = 143,
    IDS_UPDATE_LATEST = 144,
    IDS_UPDATE_AVAILABLE = 145,
    IDS_CONFIRM = 146,
    IDS_CONFIRM_DISCONNECT = 147,
    IDS_CONFIRM_SLEEP = 149,
    IDS_CONFIRM_SHUTDOWN = 150,
    IDS_CONFIRM_RESTART = 151,
    IDS_NEWS_UPDATE = 152,
    IDS_NEWS_ERROR = 153,
    IDS_NEWS_READ_ONLINE = 154,
    IDS_NEWS_UPDATE_NOW = 155,
    IDS_NEWS_MARK_ALL_READ = 156,
    IDS_NEWS_DELETE_READ = 157,
    IDS_NEWS_BALLOON_TITLE = 158,
    IDS_NEWS_UNREAD_MANY = 159,
    IDS_NEWS_UNREAD_ONE = 160,
    IDS_WAKE_CONFIRM = 166,
    IDS_READY = 167,
    IDS_WAKE = 168,
    IDS_INSTALL = 204,
    IDS_UPDATE = 205,
    IDS_REMOVE = 206,
    IDS_START = 207,
    IDS_PAUSE = 208,
    IDS_RESUME = 209,
    IDS_STOP = 210,
    IDS_RESTART = 211,
    IDS_SHUTDOWN = 212,
    IDS_SLEEP = 213,
    IDS_WAKE_CAPTION = 214,
    IDS_LOGON = 262,
    IDS_AUTOMATIC_LOGON = 263,
    IDS_AUTOMATIC_LOGON_RETRY = 264,
    IDS_CONNECTION = 265,
    IDS_CONNECT_FAILED = 269,
    IDS_AUTOMATIC_LOGON_FAILED = 270,
    // Texts of this system's own, beyond the ones above.
    IDS_PASSWORD_NOT_ENCRYPTED = 2100,
    IDS_MUTUAL_AUTH_FAILED = 2101,
    IDS_TOO_MANY_TURNS = 2102,
    IDS_BAD_MAC = 2103,
    IDS_NO_MAC = 2104,
    IDS_SETTINGS_FILE_BAD = 2105,
    IDS_URL_REFUSED = 2106,
    IDS_SETTINGS = 2107,
    IDS_READY_STATUS = 57345,
};

// The text of the id; an id without entry gives an empty text.
TString<wchar_t> LoadResourceString(unsigned id);
// printf-style text of the id (wide arguments as %ls).
TString<wchar_t> FormatResourceString(unsigned id, ...);
