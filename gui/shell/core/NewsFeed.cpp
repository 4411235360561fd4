/*
 * Keeps one news feed in memory and in a cache file, and turns it into a menu and an unread
 * balloon. A fetch has two steps: Download reads and parses the page without touching the held
 * feed, then Apply passes the result to Merge, which adds the new items and writes the cache.
 * BuildMenu gives each listed item an id made from its index, and Choose turns that id back into
 * the item. Merge, BuildMenu, Choose and GetBalloon share m_feed and hold its lock while they work
 * on it.
 */
#include "gui/shell/core/NewsFeed.h"

#include "Framework/Debug.h"
#include "gui/shell/core/AppFolders.h"
#include "gui/shell/core/Config.h"
#include "gui/shell/core/Prompter.h"
#include "gui/shell/core/SettingsFiles.h"
#include "gui/shell/core/Strings.h"
#include "gui/shell/core/WebFetch.h"

namespace {

// Null when the item is not of the cached kind, which is the one with read and deleted dates; the
// callers test for it.
Net::RSS::Cached::Item* AsCached(const Ref<Net::RSS::Item>& item) {
    return dynamic_cast<Net::RSS::Cached::Item*>(item.Get());
}

Ref<Net::RSS::Channel> FirstChannel(Ref<RssFeed> feed) {
    if (!feed || feed->GetChannelCount() == 0) return Ref<Net::RSS::Channel>();
    return *feed->ItemAt(0);
}

}  // namespace

Ref<RssFeed> LoadNewsCache() {
    TString<wchar_t> path = GetNewsCachePath();
    if (path.IsEmpty()) return Ref<RssFeed>();
    // The feed is created first and filled in place by the load. If loading fails it is dropped,
    // so callers get an empty reference and not a half-read feed.
    Ref<RssFeed> feed = new RssFeed();
    if (!SerializableObject::LoadFromFile(path.ToUtf8().GetString(), Ref<SerializableObject>(feed.Get())))
        return Ref<RssFeed>();
    return feed;
}

bool SaveNewsCache(Ref<RssFeed> feed) {
    TString<wchar_t> path = GetNewsCachePath();
    if (!feed || path.IsEmpty()) return false;
    return SettingsFiles::SaveDocument(path, feed.Get());
}

TString<wchar_t> GetNewsFeedUrl() { return GetWebSiteUrl() + L"/news/feed.xml"; }

Ref<RssFeed> NewsHolder::GetFeed() { return m_feed.Get(); }

uint32_t NewsHolder::Merge(Ref<RssFeed> fetched) {
    // The count starts at 1, but a feed taken from the cache replaces that with its unread items.
    // A cache with 3 unread items and a fetch with 2 unknown ones give 3 + 2 = 5.
    uint32_t count = 1;
    if (!fetched) return count;
    MutexLock lock(m_feed);
    Ref<RssFeed>& held = m_feed.Value();
    if (!held) {
        if (Ref<RssFeed> cached = LoadNewsCache()) {
            held = cached;
            count = cached->CountUnread();
        }
    }
    // Reached with nothing held only when the cache gave no feed either. A feed just taken from
    // the cache goes on to the branch below and is merged with the fetched one.
    if (!held) {
        held = fetched;
    } else if (held->GetChannelCount() > 0 && fetched->GetChannelCount() > 0) {
        Ref<Net::RSS::Channel> mine = *held->ItemAt(0);
        Ref<Net::RSS::Channel> theirs = *fetched->ItemAt(0);
        Ref<ObjArray<Ref<Net::RSS::Item>>> known = mine->GetItems();
        Ref<ObjArray<Ref<Net::RSS::Item>>> incoming = theirs->GetItems();
        for (uint32_t i = 0; i < incoming->GetCount(); ++i) {
            Ref<Net::RSS::Item> item = (*incoming)[i];
            bool seen = false;
            // The search also covers items marked as deleted, so an item the user deleted is still
            // known and a later fetch does not bring it back.
            for (uint32_t k = 0; k < known->GetCount() && !seen; ++k) seen = (*known)[k]->IsSame(item.Get());
            if (seen) continue;
            // The item came from the fetched channel, so its owner is changed to the held channel
            // before it is added there.
            item->SetOwner(mine.Get());
            mine->Add(item);
            ++count;
        }
    }
    SaveNewsCache(held);
    return count;
}

NewsDownload NewsHolder::Download(const TString<wchar_t>& url, Ref<Net::Address> proxy) {
    NewsDownload download;
    try {
        WebPage page = FetchWebPage(url, proxy);
        // Set only once the fetch has returned: an exception skips it and leaves reached false,
        // while a page without a response returns with reached true and merge false.
        download.reached = true;
        if (!page.responded) return download;
        Ref<RssFeed> fetched = new RssFeed();
        if (SerializableObject::LoadFromBuffer(page.body.GetString(), page.body.GetLength(),
                                               Ref<SerializableObject>(fetched.Get())))
            download.feed = fetched;
        // Set even when the body did not parse. The feed is then empty, Merge returns 1 without
        // changing anything, and Apply still answers true.
        download.merge = true;
    } catch (const BaseRef&) {
        Debug::Print(L"The news feed '%ls' could not be fetched", url.GetString());
    }
    return download;
}

NewsDownload NewsHolder::DownloadDefault() {
    TString<wchar_t> url = GetNewsFeedUrl();
    return Download(url, ChooseProxy(Config::Get(), url));
}

bool NewsHolder::Apply(const NewsDownload& download) {
    if (!download.reached) return false;
    if (!download.merge) return true;
    return Merge(download.feed) > 0;
}

bool NewsHolder::Fetch(const TString<wchar_t>& url, Ref<Net::Address> proxy) { return Apply(Download(url, proxy)); }

bool NewsHolder::FetchDefault() { return Apply(DownloadDefault()); }

std::vector<NewsMenuEntry> NewsHolder::BuildMenu() {
    std::vector<NewsMenuEntry> menu;
    MutexLock lock(m_feed);
    Ref<Net::RSS::Channel> channel = FirstChannel(m_feed.Value());
    if (!channel) {
        MessageBoxIds(IDS_NEWS_ERROR, IDS_NEWS_UPDATE, MB_ICONINFORMATION);
        return menu;
    }
    Ref<ObjArray<Ref<Net::RSS::Item>>> items = channel->GetItems();
    if (items->GetCount() == 0) return menu;
    auto command = [&menu](unsigned id, const TString<wchar_t>& text, bool checked) {
        NewsMenuEntry entry;
        entry.id = id;
        entry.text = text;
        entry.checked = checked;
        menu.push_back(entry);
    };
    auto separator = [&menu]() {
        NewsMenuEntry entry;
        entry.kind = NewsMenuEntry::Separator;
        menu.push_back(entry);
    };
    command(kReadOnline, LoadResourceString(IDS_NEWS_READ_ONLINE), false);
    separator();
    // Tells whether an item made it into the menu; without one, the separator after the items
    // would directly follow the one before them.
    bool listed = false;
    for (uint32_t i = 0; i < items->GetCount(); ++i) {
        Net::RSS::Cached::Item* item = AsCached((*items)[i]);
        if (!item || item->IsDeleted()) continue;
        // The id uses the index in the whole item list, skipped items included, because Choose
        // looks it up in that same list. If item 0 is deleted, items 1 and 2 get the ids 10001 and
        // 10002.
        command(kFirstItem + i, item->title + L"\t" + item->pubDate.Format(L"%d-%b-%Y"), item->IsRead());
        listed = true;
    }
    if (listed) separator();
    command(kUpdateNow, LoadResourceString(IDS_NEWS_UPDATE_NOW), false);
    command(kMarkAllRead, LoadResourceString(IDS_NEWS_MARK_ALL_READ), false);
    separator();
    command(kDeleteRead, LoadResourceString(IDS_NEWS_DELETE_READ), false);
    return menu;
}

void NewsHolder::Choose(unsigned id) {
    MutexLock lock(m_feed);
    Ref<RssFeed> feed = m_feed.Value();
    Ref<Net::RSS::Channel> channel = FirstChannel(feed);
    CDateTime now = CDateTime::NowGmt();
    if (id == kReadOnline) {
        OpenWebAddress(GetNewsFeedUrl());
    } else if (id == kMarkAllRead || id == kDeleteRead) {
        if (!channel) return;
        Ref<ObjArray<Ref<Net::RSS::Item>>> items = channel->GetItems();
        for (uint32_t i = 0; i < items->GetCount(); ++i) {
            Net::RSS::Cached::Item* item = AsCached((*items)[i]);
            if (!item) continue;
            // Items already read keep their first read date here, unlike an item opened from the
            // menu, whose date is set again.
            if (id == kMarkAllRead && !item->IsRead()) item->readDate = now;
            // Deleting only sets a date. The item stays in the list, which keeps the indexes
            // behind the menu ids unchanged and lets Merge recognise it.
            if (id == kDeleteRead && item->IsRead() && !item->IsDeleted()) item->deletedDate = now;
        }
        SaveNewsCache(feed);
    } else if (id >= kFirstItem && channel) {
        // An id past the last item is expected to give no slot, and the choice is then ignored.
        Ref<Net::RSS::Item>* slot = channel->ItemAt(id - kFirstItem);
        Net::RSS::Cached::Item* item = slot ? AsCached(*slot) : nullptr;
        if (!item) return;
        item->readDate = now;
        // The read mark is saved before the address is opened, so it does not depend on whether
        // opening succeeds.
        SaveNewsCache(feed);
        OpenWebAddress(item->link);
    }
}

NewsBalloon NewsHolder::GetBalloon() {
    NewsBalloon balloon;
    MutexLock lock(m_feed);
    Ref<RssFeed> feed = m_feed.Value();
    uint32_t unread = feed ? feed->CountUnread() : 0;
    if (unread == 0) return balloon;
    balloon.show = true;
    balloon.title = LoadResourceString(IDS_NEWS_BALLOON_TITLE);
    balloon.text = unread == 1 ? LoadResourceString(IDS_NEWS_UNREAD_ONE)
                               : FormatResourceString(IDS_NEWS_UNREAD_MANY, static_cast<int>(unread));
    return balloon;
}
