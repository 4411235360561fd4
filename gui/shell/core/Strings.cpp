/*
 * Finds the application's texts by id and fills in their placeholders. A lookup first bisects the
 * constant table, which needs no lock; only an id missing there goes on to the texts that other
 * code has registered, which sit in one map under a mutex. Registration adds to that map and never
 * replaces, so the main table wins over registered texts. Formatting is a lookup followed by a
 * printf-style expansion of the text found.
 */
#include "gui/shell/core/Strings.h"

#include <cstdarg>
#include <mutex>
#include <unordered_map>

#include "platform/threadsafety.h"

namespace {

// Holds nothing but an id and a pointer to a literal, so the table needs no constructor at run
// time and can be read even while other files' static objects are still being built.
struct Row {
    // The search key: a new row goes in at its numeric place, not beside a related name.
    // IDS_SETTINGS (2107) therefore stands before IDS_CERTIFICATE (2140); a row out of order could
    // make the bisection miss it or others.
    unsigned id;
    const wchar_t* text;
};

// Sorted by id.
const Row kStrings[] = {
    {IDS_MAINFRAME, L"Sprocklet - System Manager"},
    {IDS_UPDATE_CHECK, L"Update Check"},
    {IDS_VALIDATION, L"Validation"},
    {IDS_UPDATE_CHECK_ERROR,
     L"There was an error checking the version, would you like to go to the download page instead?"},
    {IDS_UPDATE_LATEST, L"You appear to be running the latest version."},
    {IDS_UPDATE_AVAILABLE, L"Version %d.%d build %d is available.\n\nWould you like to go to the download page?"},
    {IDS_CONFIRM, L"Confirm"},
    {IDS_CONFIRM_DISCONNECT, L"Are you sure you want to disconnect from the remote computer?"},
    {IDS_CONFIRM_DELETE, L"Are you sure you want to delete this connection?"},
    {IDS_CONFIRM_SLEEP, L"Are you sure you want to put the remote computer to sleep?"},
    {IDS_CONFIRM_SHUTDOWN, L"Are you sure you want to shut down the remote computer?"},
    {IDS_CONFIRM_RESTART, L"Are you sure you want to restart the remote computer?"},
    {IDS_NEWS_UPDATE, L"News Update"},
    {IDS_NEWS_ERROR,
     L"There appears to be an error updating the from the news source.\nPerhaps you are behind a proxy server or "
     L"the network is down?"},
    {IDS_NEWS_READ_ONLINE, L"&Read the Kestrevane News Online..."},
    {IDS_NEWS_UPDATE_NOW, L"&Update Now..."},
    {IDS_NEWS_MARK_ALL_READ, L"&Mark All Read"},
    {IDS_NEWS_DELETE_READ, L"&Delete All Read Items"},
    {IDS_NEWS_BALLOON_TITLE, L"RSS News Feed"},
    {IDS_NEWS_UNREAD_MANY, L"You have %d unread news items"},
    {IDS_NEWS_UNREAD_ONE, L"You have 1 unread news item"},
    {IDS_CONNECTIONS, L"Connections"},
    {IDS_XML_FILE, L"XML File"},
    {IDS_WAKE_CONFIRM, L"Please press OK to send the wakeup signal to the remote computer"},
    {IDS_READY, L"Ready"},
    {IDS_WAKE, L"Wake"},
    {IDS_INSTALL, L"Install"},
    {IDS_UPDATE, L"Update"},
    {IDS_REMOVE, L"Remove"},
    {IDS_START, L"Start"},
    {IDS_PAUSE, L"Pause"},
    {IDS_RESUME, L"Resume"},
    {IDS_STOP, L"Stop"},
    {IDS_RESTART, L"Restart"},
    {IDS_SHUTDOWN, L"Shutdown"},
    {IDS_SLEEP, L"Sleep"},
    {IDS_WAKE_CAPTION, L"Wake"},
    {IDS_WELCOME_PAGE, L"Welcome To Sprocklet"},
    {IDS_STARTUP_WIZARD, L"Startup Wizard"},
    {IDS_NETWORK_PAGE, L"Network Setup"},
    {IDS_FINISHED_PAGE, L"Congratulations!"},
    {IDS_FINISHED_TEXT,
     L"Your configuration is complete and you are ready to go.\nIf you need to change any of the settings at a later "
     L"stage, simply change them from the options\ndialog under View / Preferences."},
    {IDS_LOGON, L"Logon"},
    {IDS_AUTOMATIC_LOGON, L"Automatic Logon"},
    {IDS_AUTOMATIC_LOGON_RETRY, L"Automatic logon will be retried next time."},
    {IDS_CONNECTION, L"Connection"},
    {IDS_CONNECT_FAILED, L"Unable to connect to '%ls' due to the following reason:\n\n%ls"},
    {IDS_AUTOMATIC_LOGON_FAILED,
     L"Automatic logon failed on '%ls' due to the following reason:\n\n%ls\n\nWould you like to switch over to "
     L"Manual logon from now on?"},
    {IDS_NETWORK_TEXT,
     L"If you are behind a corporate firewall, chances are you are also behind a proxy server. Sprocklet is able to "
     L"detect your system proxy settings (http_proxy, https_proxy and no_proxy) but if you would like to use a custom setting please configure it "
     L"here."},
    {IDS_WELCOME_TEXT,
     L"The following wizard will guide you through your initial setup of Sprocklet.\n\nAll of the presented options "
     L"will be available via the preferences menu so if you are unsure of setting an option now, don't worry you can "
     L"always change it later."},
    {IDS_PROXY_SERVER_EMPTY, L"The proxy server cannot be empty."},
    {IDS_PROXY_PORT_ZERO, L"The proxy port cannot be 0."},
    {IDS_PROTOCOL_HTTPS, L"HTTPS"},
    {IDS_PROTOCOL_HTTP, L"HTTP"},
    {IDS_AUTOMATIC_LOGON_ITEM, L"Automatic logon"},
    {IDS_MANUAL_LOGON_ITEM, L"Manual logon"},
    {IDS_PASSWORD_NOT_ENCRYPTED,
     L"The password was not sent to '%ls': the connection is not encrypted.\n\nUse the HTTPS protocol for this "
     L"connection."},
    {IDS_MUTUAL_AUTH_FAILED, L"The server did not prove its identity."},
    {IDS_TOO_MANY_TURNS, L"The server did not complete the logon exchange."},
    {IDS_BAD_MAC,
     L"The physical address '%ls' is not valid: it must be six pairs of hexadecimal digits separated by '-'."},
    {IDS_NO_MAC,
     L"The physical address of '%ls' is not known yet: connect to it once while it is running."},
    {IDS_SETTINGS_FILE_BAD,
     L"The file '%ls' could not be read. It was kept as '%ls' and the defaults are used in its place."},
    {IDS_URL_REFUSED, L"Only web addresses that begin with http:// or https:// are opened."},
    {IDS_SETTINGS, L"Settings"},
    {IDS_CERTIFICATE, L"Server Certificate"},
    {IDS_CERTIFICATE_UNTRUSTED,
     L"The server '%ls' presented a certificate that this computer cannot verify: %ls.\n\nTrust it only if you "
     L"know it is the server's own certificate (compare its SHA-256 fingerprint with the one on the server). It is "
     L"then trusted for this connection's server and no other certificate is."},
    {IDS_CERTIFICATE_CHANGED,
     L"The server '%ls' presented another certificate than the one trusted for it, and the connection was "
     L"refused. Someone may be posing as the server.\n\nTrusted SHA-256 fingerprint:\n%ls\n\nPresented "
     L"certificate: %ls\nSHA-256 fingerprint:\n%ls\n\nIf the server's certificate was replaced on purpose, "
     L"delete this connection and open it again to trust the new certificate."},
    {IDS_SESSION_ENDED,
     L"The server '%ls' no longer knows your session: it may have restarted. Please log on again; the list of "
     L"services comes back by itself."},
    {IDS_NEWS_FETCHING, L"Fetching the news..."},
    {IDS_UPDATE_CHECKING, L"Checking for updates..."},
    {IDS_CONFIRM_DELETE_WHICH, L"%ls\n\nConnection to delete: %ls (%ls port %d)"},
    {ID_VIEW_SERVERLIST, L"Shows or hides the list of server connections\nServer List"},
    {ID_NEWS_MENU, L"Shows the news of the Kestrevane web site\nKestrevane News"},
    {ID_CONNECTION_OPEN, L"Adds a connection to a computer\nOpen Connection"},
    {ID_CONNECTION_RESTORE, L"Connects and logs on to the selected computer again\nRestore Connection"},
    {ID_CONNECTION_CLOSE, L"Disconnects from the selected computer\nClose Connection"},
    {ID_CONNECTION_EDIT, L"Changes the settings of the selected connection\nEdit Settings"},
    {ID_CONNECTION_DELETE, L"Deletes the selected connection\nDelete Connection"},
    {ID_CONNECTION_EXPORT, L"Saves the connection list as a file\nExport Connection List"},
    {ID_COMPUTER_WAKE, L"Sends the wakeup signal to the selected computer\nWakeup Computer"},
    {ID_COMPUTER_SLEEP, L"Puts the selected computer to sleep\nPut Computer to Sleep"},
    {ID_COMPUTER_RESTART, L"Restarts the selected computer\nRestart Computer"},
    {ID_COMPUTER_SHUTDOWN, L"Shuts the selected computer down\nShutdown Computer"},
    {ID_PREFERENCES, L"Changes the proxy and the news settings\nPreferences"},
    {ID_HELP_FORUMS, L"Opens the online forums\nOnline Forums"},
    {ID_HELP_DOCUMENTATION, L"Opens the online documentation\nOnline Documentation"},
    {ID_HELP_UPDATES, L"Checks for a newer version\nCheck for Updates"},
    {ID_HELP_FEATURE, L"Opens the issue tracker to request a feature\nRequest a Feature"},
    {ID_HELP_BUG, L"Opens the issue tracker to report a bug\nReport a Bug"},
    {ID_HELP_SUPPORT, L"Opens the support contact page\nRequest Support"},
    {ID_HELP_HOWTOS, L"Opens the online how-to pages\nOnline Howto's"},
    {ID_SESSION0_DESKTOP, L"Not available: services here have no desktop session of their own\nShow Session 0 Desktop"},
    {IDS_READY_STATUS, L"Ready"},
    {ID_APP_ABOUT, L"Shows the program's version and copyright\nAbout"},
    {ID_APP_EXIT, L"Quits the application\nExit"},
    {ID_VIEW_TOOLBAR, L"Shows or hides the news tool bar\nToggle Toolbar"},
    {ID_VIEW_STATUS_BAR, L"Shows or hides the status bar\nToggle Status Bar"},
};

// The registered tables, merged by id (the first text of an id stays).
struct Extra {
    PlainMutex lock;
    // The pointers are stored as given, without copying the characters, so a registered text must
    // stay valid for as long as lookups can happen.
    std::unordered_map<unsigned, const wchar_t*> texts GUARDED_BY(lock);
};

// Built on the first call and not as a plain global, because registrars run as constructors of
// static objects in other source files, and the order between files is not fixed: a global map
// could be filled before its own constructor had run. The language builds it once even when two
// threads arrive together.
Extra& Extras() {
    static Extra extra;
    return extra;
}

}  // namespace

void RegisterStrings(const StringRow* rows, size_t count) {
    Extra& extra = Extras();
    PlainLock hold(extra.lock);
    // emplace leaves an existing entry alone: if 3000 is registered as "A" and later as "B",
    // lookups keep giving "A". The same holds for an id that occurs twice in one table. Assigning
    // with operator[] would let the last one win.
    for (size_t i = 0; i < count; ++i) extra.texts.emplace(rows[i].id, rows[i].text);
}

// Narrows the half-open range [lo, hi) to the first row whose id is not below the one asked for,
// then checks whether that row is a match. For 141, which has no row, the search ends at index 2,
// the row of 142, so the registered texts are tried next.
TString<wchar_t> LoadResourceString(unsigned id) {
    size_t lo = 0, hi = sizeof(kStrings) / sizeof(kStrings[0]);
    while (lo < hi) {
        // Rounding down keeps mid below hi, so the row read exists and either branch shrinks the
        // range.
        size_t mid = (lo + hi) / 2;
        if (kStrings[mid].id < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    // The bound is tested first: for an id above the last row's 59393, lo equals the row count and
    // there is no row to read.
    if (lo < sizeof(kStrings) / sizeof(kStrings[0]) && kStrings[lo].id == id) return TString<wchar_t>(kStrings[lo].text);
    Extra& extra = Extras();
    PlainLock hold(extra.lock);
    auto found = extra.texts.find(id);
    if (found != extra.texts.end()) return TString<wchar_t>(found->second);
    // An id found nowhere is no failure. ID_PANE_CLOSE, for example, has no row in the main table
    // and stays empty unless some table registers it.
    return TString<wchar_t>();
}

// The format is known only at run time, so the compiler cannot check the arguments against it.
// IDS_CONFIRM_DELETE_WHICH, for instance, needs three wide strings and then an int, in that order;
// changing a text's placeholders means changing its callers too.
TString<wchar_t> FormatResourceString(unsigned id, ...) {
    TString<wchar_t> format = LoadResourceString(id);
    va_list args;
    // va_start needs the last named parameter, whose type must not change under the default
    // promotions: unsigned qualifies, a short or a reference would not.
    va_start(args, id);
    TString<wchar_t> out;
    out.FormatArgs(format.GetString(), args);
    va_end(args);
    return out;
}
