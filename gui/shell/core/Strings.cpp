#include "gui/shell/core/Strings.h"

#include <cstdarg>

namespace {

struct Row {
    unsigned id;
    const wchar_t* text;
};

// Sorted by id.
const Row kStrings[] = {
    {IDS_UPDATE_CHECK, L"Update Check"},
    {IDS_UPDATE_CHECK_ERROR,
     L"There was an error checking the version, would you like to go to the download page instead?"},
    {IDS_UPDATE_LATEST, L"You appear to be running the latest version."},
    {IDS_UPDATE_AVAILABLE, L"Version %d.%d build %d is available.\n\nWould you like to go to the download page?"},
    {IDS_CONFIRM, L"Confirm"},
    {IDS_CONFIRM_DISCONNECT, L"Are you sure you want to disconnect from the remote computer?"},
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
    {IDS_LOGON, L"Logon"},
    {IDS_AUTOMATIC_LOGON, L"Automatic Logon"},
    {IDS_AUTOMATIC_LOGON_RETRY, L"Automatic logon will be retried next time."},
    {IDS_CONNECTION, L"Connection"},
    {IDS_CONNECT_FAILED, L"Unable to connect to '%ls' due to the following reason:\n\n%ls"},
    {IDS_AUTOMATIC_LOGON_FAILED,
     L"Automatic logon failed on '%ls' due to the following reason:\n\n%ls\n\nWould you like to switch over to "
     L"Manual logon from now on?"},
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
    {IDS_READY_STATUS, L"Ready"},
};

}  // namespace

TString<wchar_t> LoadResourceString(unsigned id) {
    size_t lo = 0, hi = sizeof(kStrings) / sizeof(kStrings[0]);
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (kStrings[mid].id < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < sizeof(kStrings) / sizeof(kStrings[0]) && kStrings[lo].id == id) return TString<wchar_t>(kStrings[lo].text);
    return TString<wchar_t>();
}

TString<wchar_t> FormatResourceString(unsigned id, ...) {
    TString<wchar_t> format = LoadResourceString(id);
    va_list args;
    va_start(args, id);
    TString<wchar_t> out;
    out.FormatArgs(format.GetString(), args);
    va_end(args);
    return out;
}
