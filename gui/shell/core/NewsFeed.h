// The news of the maker's web site: the feed the main frame holds, its
// fetch and merge into the cache "News.xml", the news menu's entries and
// choices, and the balloon that counts unread items. No windows: the frame
// shows the menu and the balloon these functions describe.
//
// Threads: the frame thread fetches (download and parsing without the news
// lock, the merge and the cache write under it); the user-interface thread
// takes the lock for the menu and the balloon. The lock is re-entrant, so a
// fetch started from the menu runs inside it.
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
    // Downloads the feed at the address through the proxy and merges it.
    // True when the balloon is to be signalled (a reply came, whatever its
    // body); false when the download failed (silently).
    bool Fetch(const TString<wchar_t>& url, Ref<Net::Address> proxy);
    // Fetch of GetNewsFeedUrl through the proxy the settings choose.
    bool FetchDefault();

    // The menu for the feed held: empty when its first channel has no item.
    std::vector<NewsMenuEntry> BuildMenu();
    // Carries out the choice of an entry: opens the item (marking it read),
    // the feed's page, fetches, marks all read or deletes the read items.
    void Choose(unsigned id);

    NewsBalloon GetBalloon();

private:
    Mutex<Ref<RssFeed>, 1> m_feed;
};
