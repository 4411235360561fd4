// The news of the maker's web site: the feed the main frame holds, its
// fetch and merge into the cache "News.xml", the news menu's entries and
// choices, and the balloon that counts unread items. No windows: the frame
// shows the menu and the balloon these functions describe.
//
// Threads: a download (Download, no lock and no state) runs on the frame
// thread or on a worker, never on the user-interface thread; its result is
// merged (Apply: the merge and the cache write under the news lock) where it
// is wanted. The user-interface thread takes the lock for the menu, the
// choices and the balloon.
#pragma once

#include <vector>

#include "Framework/Mutex.h"
#include "gui/shell/core/Rss.h"
#include "net/Address.h"

// The cache file's feed; empty when the file is missing or does not load.
Ref<RssFeed> LoadNewsCache();
// Writes the feed to the cache file (through a temporary file).
bool SaveNewsCache(Ref<RssFeed> feed);
// The feed's address: "<site>/news/feed.xml".
TString<wchar_t> GetNewsFeedUrl();

// What one download of the feed brought.
struct NewsDownload {
    bool reached = false;  // the site was reached (no network error, no time-out)
    bool merge = false;    // a complete reply came: its feed (if any) is merged
    Ref<RssFeed> feed;     // the reply's feed, empty when it is none
};

// One entry of the news menu.
struct NewsMenuEntry {
    enum Kind { Command, Separator };
    Kind kind = Command;
    unsigned id = 0;  // 100..103, or 10000 + the item's index in the first channel
    TString<wchar_t> text;
    bool checked = false;
};

// What the balloon under the news button says.
struct NewsBalloon {
    bool show = false;
    TString<wchar_t> title;
    TString<wchar_t> text;
};

class NewsHolder {
public:
    static constexpr unsigned kReadOnline = 100;
    static constexpr unsigned kUpdateNow = 101;
    static constexpr unsigned kMarkAllRead = 102;
    static constexpr unsigned kDeleteRead = 103;
    static constexpr unsigned kFirstItem = 10000;

    NewsHolder() = default;

    // The feed held, or empty.
    Ref<RssFeed> GetFeed();
    MutexBase& GetLock() { return m_feed; }

    // Merges a fetched feed (Algorithms of the news feed): without a held
    // feed the cache is taken first (the count becomes its unread items),
    // else the fetched feed is held; with both, the fetched first channel's
    // items that the held first channel lacks (by guid) are appended, each
    // adding 1. The held feed is then written to the cache. Returns the
    // count, which starts at 1. An empty fetched feed changes nothing.
    uint32_t Merge(Ref<RssFeed> fetched);
    // Downloads the feed at the address through the proxy (the network
    // wait; any thread but the user-interface thread). A failure is logged.
    static NewsDownload Download(const TString<wchar_t>& url, Ref<Net::Address> proxy);
    // Download of GetNewsFeedUrl through the proxy the settings choose.
    static NewsDownload DownloadDefault();
    // Merges what a download brought. True when the balloon is to be
    // signalled (the site was reached, whatever its reply); false when the
    // download failed (silently).
    bool Apply(const NewsDownload& download);
    // Download and Apply in one (the frame thread's periodic fetch).
    bool Fetch(const TString<wchar_t>& url, Ref<Net::Address> proxy);
    bool FetchDefault();

    // The menu for the feed held: empty when its first channel has no item;
    // without a channel the error box is shown. It does not download: the
    // caller fetches first where no feed is held.
    std::vector<NewsMenuEntry> BuildMenu();
    // Carries out the choice of an entry: opens the item (marking it read),
    // the feed's page, marks all read or deletes the read items. kUpdateNow
    // is the caller's: a download on a worker, then Apply.
    void Choose(unsigned id);

    NewsBalloon GetBalloon();

private:
    Mutex<Ref<RssFeed>, 1> m_feed;
};
