// The desktop application's string table: every text it shows, by id.
// Each command's entry holds its description (the status bar's text and
// the tool bar button's tooltip), a line feed and its short name.
//
// The table is constant; LoadResourceString may be called from any thread.
#pragma once

#include <cstddef>

#include "Framework/String.h"

// The ids the code names (the table in Strings.cpp holds the texts).
enum StringId : unsigned {
    IDS_MAINFRAME = 128,
    IDS_UPDATE_CHECK = 140,
    IDS_VALIDATION = 142,
    IDS_UPDATE_CHECK_ERROR = 143,
    IDS_UPDATE_LATEST = 144,
    IDS_UPDATE_AVAILABLE = 145,
    IDS_CONFIRM = 146,
    IDS_CONFIRM_DISCONNECT = 147,
    IDS_CONFIRM_DELETE = 148,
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
    IDS_CONNECTIONS = 164,
    IDS_XML_FILE = 165,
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
    IDS_WELCOME_PAGE = 233,
    IDS_STARTUP_WIZARD = 237,
    IDS_NETWORK_PAGE = 258,
    IDS_FINISHED_PAGE = 260,
    IDS_FINISHED_TEXT = 261,
    IDS_LOGON = 262,
    IDS_AUTOMATIC_LOGON = 263,
    IDS_AUTOMATIC_LOGON_RETRY = 264,
    IDS_CONNECTION = 265,
    IDS_CONNECT_FAILED = 269,
    IDS_AUTOMATIC_LOGON_FAILED = 270,
    IDS_NETWORK_TEXT = 1147,
    IDS_WELCOME_TEXT = 1148,
    IDS_PROXY_SERVER_EMPTY = 2011,
    IDS_PROXY_PORT_ZERO = 2012,
    IDS_PROTOCOL_HTTPS = 2086,
    IDS_PROTOCOL_HTTP = 2087,
    IDS_AUTOMATIC_LOGON_ITEM = 2088,
    IDS_MANUAL_LOGON_ITEM = 2089,
    // Texts of this system's own, beyond the ones above.
    IDS_PASSWORD_NOT_ENCRYPTED = 2100,
    IDS_MUTUAL_AUTH_FAILED = 2101,
    IDS_TOO_MANY_TURNS = 2102,
    IDS_BAD_MAC = 2103,
    IDS_NO_MAC = 2104,
    IDS_SETTINGS_FILE_BAD = 2105,
    IDS_URL_REFUSED = 2106,
    IDS_SETTINGS = 2107,
    IDS_CERTIFICATE = 2140,
    IDS_CERTIFICATE_UNTRUSTED = 2141,
    IDS_CERTIFICATE_CHANGED = 2142,
    IDS_SESSION_ENDED = 2143,
    IDS_NEWS_FETCHING = 2144,
    IDS_UPDATE_CHECKING = 2145,
    IDS_CONFIRM_DELETE_WHICH = 2146,
    // The commands: the description shown in the status bar, a line feed and
    // the tool tip.
    ID_VIEW_SERVERLIST = 32774,
    ID_NEWS_MENU = 32833,
    ID_CONNECTION_OPEN = 32835,
    ID_CONNECTION_RESTORE = 32836,
    ID_CONNECTION_CLOSE = 32837,
    ID_CONNECTION_EDIT = 32838,
    ID_CONNECTION_DELETE = 32839,
    ID_CONNECTION_EXPORT = 32840,
    ID_COMPUTER_WAKE = 32841,
    ID_COMPUTER_SLEEP = 32842,
    ID_COMPUTER_RESTART = 32843,
    ID_COMPUTER_SHUTDOWN = 32844,
    ID_PREFERENCES = 32847,
    ID_HELP_FORUMS = 32848,
    ID_HELP_DOCUMENTATION = 32849,
    ID_HELP_UPDATES = 32850,
    ID_HELP_FEATURE = 32851,
    ID_HELP_BUG = 32852,
    ID_HELP_SUPPORT = 32853,
    ID_HELP_HOWTOS = 32854,
    ID_SESSION0_DESKTOP = 32858,
    IDS_READY_STATUS = 57345,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_PANE_CLOSE = 57682,
    ID_VIEW_TOOLBAR = 59392,
    ID_VIEW_STATUS_BAR = 59393,
};

// The text of the id; an id without entry gives an empty text.
TString<wchar_t> LoadResourceString(unsigned id);

// More texts, kept beside the code that shows them (the editor's pages and
// dialogs): a table of rows in any order, consulted after the main table.
// An id found in several tables gives the text of the first registered.
struct StringRow {
    unsigned id;
    const wchar_t* text;
};
// The rows must live as long as the program (a static table).
void RegisterStrings(const StringRow* rows, size_t count);
// Registers a static table at program start:
//   namespace { const StringRow kRows[] = {...}; StringTableRegistrar kRegistrar(kRows); }
struct StringTableRegistrar {
    template <size_t N>
    explicit StringTableRegistrar(const StringRow (&rows)[N]) {
        RegisterStrings(rows, N);
    }
};
// printf-style text of the id (wide arguments as %ls).
TString<wchar_t> FormatResourceString(unsigned id, ...);
