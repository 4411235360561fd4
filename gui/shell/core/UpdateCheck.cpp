/*
 * Asks the version page for the newest version, turns its answer into one of three outcomes and
 * shows the matching message box. FetchVersionPage does the network wait and ShowUpdateOutcome the
 * user interface; the WebPage handed from one to the other carries the whole result, so the two
 * can run on different threads. RunUpdateCheck does both in turn on the calling thread.
 */
#include "gui/shell/core/UpdateCheck.h"

#include <cstdlib>

#include "Framework/Debug.h"
#include "gui/shell/core/Prompter.h"
#include "gui/shell/core/Strings.h"
#include "net/http/URL.h"

TString<wchar_t> BuildVersionCheckUrl(const TString<wchar_t>& site, const AppVersion& own) {
    // Only the special build is free text, so it alone is encoded; a space or "&" in it would
    // otherwise break the query.
    TString<char> query = TString<char>::Formatted(
        "/services/checkVersion.php?product=sprocklet&current=%u.%u.%u.%s", own.major, own.minor, own.build,
        Net::HTTP::URL::Encode(own.specialBuild.ToUtf8()).GetString());
    return site + query.ToWide();
}

TString<wchar_t> GetDownloadPageUrl(const TString<wchar_t>& site) { return site + L"/downloads/"; }

VersionAnswer ParseVersionAnswer(const TString<char>& body) {
    VersionAnswer answer;
    TStrings<char> fields = body.Split(',');
    if (fields.GetCount() < 2) return answer;
    TStrings<char> parts = fields[0].Trim().Split('.');
    if (parts.GetCount() < 3) return answer;
    auto number = [](const TString<char>& text) {
        // Reading stops at the first character that is not a digit: "12b" gives 12 and "x" gives
        // 0.
        return static_cast<uint32_t>(strtoul(text.Trim().GetString(), nullptr, 10));
    };
    answer.major = number(parts[0]);
    answer.minor = number(parts[1]);
    answer.build = number(parts[2]);
    answer.downloadUrl = fields[1].Trim().ToWide();
    answer.valid = true;
    return answer;
}

// Major and minor fill the upper 32 bits, so they outweigh any build: 2.1.0 has 131073 there and
// 1.9.500 has 65545, which makes 2.1.0 the newer one. Equal versions are not newer. The casts to
// 64 bits come before the shift, which would otherwise lose the upper half.
bool IsNewerVersion(const VersionAnswer& answer, const AppVersion& own) {
    uint64_t remote = (static_cast<uint64_t>(static_cast<uint32_t>(answer.major * 65536u + answer.minor)) << 32) +
                      answer.build;
    uint64_t mine = (static_cast<uint64_t>(static_cast<uint32_t>(own.major * 65536u + own.minor)) << 32) +
                    (own.build & 0xFFFFu);
    return remote > mine;
}

UpdateOutcome DecideUpdate(const WebPage& page, const AppVersion& own, VersionAnswer* answer) {
    VersionAnswer parsed;
    // The body is parsed only for a complete reply with status 200, so the text of an error page
    // is never taken for a version.
    if (page.responded && page.status == 200 && !page.body.IsEmpty()) parsed = ParseVersionAnswer(page.body);
    if (answer) *answer = parsed;
    if (!parsed.valid) return UpdateOutcome::Error;
    return IsNewerVersion(parsed, own) ? UpdateOutcome::Newer : UpdateOutcome::Latest;
}

WebPage FetchVersionPage(const TString<wchar_t>& site, const AppVersion& own) {
    TString<wchar_t> url = BuildVersionCheckUrl(site, own);
    WebPage page;
    try {
        page = FetchWebPage(url, ChooseProxy(Config::Get(), url));
    } catch (const BaseRef&) {
        // The error ends here: page keeps its default state without a reply, which DecideUpdate
        // turns into Error.
        Debug::Print(L"The version check at '%ls' failed", url.GetString());
    }
    return page;
}

void ShowUpdateOutcome(const TString<wchar_t>& site, const AppVersion& own, const WebPage& page) {
    VersionAnswer answer;
    switch (DecideUpdate(page, own, &answer)) {
    case UpdateOutcome::Error:
        // Without a valid answer there is no download address to use, so the general download page
        // is offered instead.
        if (MessageBoxIds(IDS_UPDATE_CHECK_ERROR, IDS_UPDATE_CHECK, MB_YESNO | MB_ICONERROR) == IDYES)
            OpenWebAddress(GetDownloadPageUrl(site));
        break;
    case UpdateOutcome::Newer:
        if (GetPrompter().MessageBox(FormatResourceString(IDS_UPDATE_AVAILABLE, answer.major % 65536,
                                                          answer.minor % 65536, answer.build % 65536),
                                     LoadResourceString(IDS_UPDATE_CHECK), MB_YESNO | MB_ICONINFORMATION) == IDYES)
            OpenWebAddress(answer.downloadUrl);
        break;
    case UpdateOutcome::Latest:
        MessageBoxIds(IDS_UPDATE_LATEST, IDS_UPDATE_CHECK, MB_ICONINFORMATION);
        break;
    }
}

void RunUpdateCheck() {
    TString<wchar_t> site = GetWebSiteUrl();
    AppVersion own = ReadOwnVersion();
    ShowUpdateOutcome(site, own, FetchVersionPage(site, own));
}
