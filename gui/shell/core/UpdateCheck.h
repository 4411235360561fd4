// The update check (Help > Check for Updates): asks the maker's version
// page whether a newer desktop application exists and offers its download
// page. The download and the decision are apart, so the window downloads on
// a worker. The decision is made here without windows; the boxes go through the
// Prompter and the pages open through the UrlOpener.
#pragma once

#include "gui/shell/core/AppVersion.h"
#include "gui/shell/core/WebFetch.h"

// The version page's address for the version:
// "<site>/services/checkVersion.php?product=sprocklet&current=M.m.b.<special>"
// (the special build text percent-encoded).
TString<wchar_t> BuildVersionCheckUrl(const TString<wchar_t>& site, const AppVersion& own);
// "<site>/downloads/".
TString<wchar_t> GetDownloadPageUrl(const TString<wchar_t>& site);

// The version page's answer: comma-separated fields, the newest version
// (major.minor.build, each part read as an unsigned decimal, a part that is
// not a number giving 0, a fourth part ignored) and the download page.
struct VersionAnswer {
    bool valid = false;  // two fields and three version parts
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;
    TString<wchar_t> downloadUrl;
};
VersionAnswer ParseVersionAnswer(const TString<char>& body);

// Whether the answer's version is newer than the own one, compared as 64-bit
// numbers ((major * 65536 + minor) as 32 bits, then the build: all 32 bits of
// the answer's, the 16 of the own).
bool IsNewerVersion(const VersionAnswer& answer, const AppVersion& own);

enum class UpdateOutcome { Error, Newer, Latest };
// Error for no reply, a status other than 200, an empty body or an answer
// that is not valid.
UpdateOutcome DecideUpdate(const WebPage& page, const AppVersion& own, VersionAnswer* answer);

// The version page for the own version, downloaded through the proxy the
// settings choose (the network wait: never on the user-interface thread); a
// failed download gives a page without reply (logged).
WebPage FetchVersionPage(const TString<wchar_t>& site, const AppVersion& own);
// Decides on the page and shows the message box, opening the page chosen
// (user-interface thread).
void ShowUpdateOutcome(const TString<wchar_t>& site, const AppVersion& own, const WebPage& page);
// The whole command in one: fetch, decide, and the message boxes with their
// pages (the desktop window runs the fetch on a worker instead).
void RunUpdateCheck();
