// The news feed: the RSS document classes, the cache, the merge of fetched
// feeds as a table of scenarios, the menu and the balloon, against the
// maker's site served by Python's http.server.
#include "Framework/MD5.h"
#include "gui/shell/core/NewsFeed.h"
#include "gui/shell/core/Strings.h"
#include "tests/gui/core/GuiTestSupport.h"
#include "tests/xmlrpc/RpcTestSupport.h"

using guitest::AppHome;
using guitest::RecordingOpener;
using guitest::ScriptedPrompter;
using guitest::Text;
using guitest::Wide;

namespace {

// A null guid leaves the whole element out, so the parser has to make a key of its own. The minute
// is n % 10, so Item(1) is dated 10:01:00, and items ten apart share a date. Nothing is escaped
// here: the description must already be valid XML text.
std::string Item(int n, const char* guid = nullptr, const char* description = "News") {
    std::string g = guid ? std::string("<guid>") + guid + "</guid>" : "";
    return "<item><title>Item " + std::to_string(n) + "</title><link>http://news.example/" + std::to_string(n) +
           "</link><description>" + description + "</description>" + g +
           "<pubDate>Tue, 3 Mar 2009 10:0" + std::to_string(n % 10) + ":00 GMT</pubDate></item>";
}

// The items go in the order given. An empty list still gives a well-formed channel with a title
// and a link, which the empty-channel case relies on.
std::string Feed(const std::vector<std::string>& items) {
    std::string body = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Kestrevane News</title>"
                       "<link>http://news.example/</link>";
    for (const std::string& i : items) body += i;
    return body + "</channel></rss>";
}

// Both ends are included. The guid depends on the number alone, so Items(1, 5) and Items(1, 6)
// share g1 to g5 and differ only by g6, which is how the merge tests get "the same feed with one
// new item".
std::vector<std::string> Items(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) out.push_back(Item(i, ("g" + std::to_string(i)).c_str()));
    return out;
}

// Gives a null reference when loading fails, so callers can test the result for both outcomes.
Ref<RssFeed> Parse(const std::string& text) {
    Ref<RssFeed> feed = new RssFeed();
    if (!SerializableObject::LoadFromBuffer(text.data(), static_cast<uint32_t>(text.size()),
                                            Ref<SerializableObject>(feed.Get())))
        return Ref<RssFeed>();
    return feed;
}

// The menu's item entries: "text|checked".
std::vector<std::string> MenuItems(NewsHolder& news) {
    std::vector<std::string> out;
    // The id test drops the fixed commands, and the kind test drops the separators. BuildMenu
    // raises a message box when no feed is held, so a test that may get there needs a
    // ScriptedPrompter in place.
    for (const NewsMenuEntry& e : news.BuildMenu())
        if (e.kind == NewsMenuEntry::Command && e.id >= NewsHolder::kFirstItem)
            out.push_back(Text(e.text) + (e.checked ? "|x" : "|"));
    return out;
}

// Serves a feed and fetches it into the holder.
bool Serve(guitest::WebSite& site, NewsHolder& news, const std::string& body) {
    // The path is the same on each call, so a new body replaces the feed served before it. The
    // result says that the site replied, not that the reply was a feed: an HTML page also gives
    // true.
    site.Put("news/feed.xml", body);
    return news.Fetch(Wide(site.Url("/news/feed.xml")), Ref<Net::Address>());
}

}  // namespace

TEST(RssDocument, ItemsChannelsAndDatesRoundTrip) {
    // The third item has only a title, so the round trip also covers elements that are absent from
    // the input.
    Ref<RssFeed> feed = Parse(Feed({Item(1, "a"), Item(2, "b"), "<item><title>No author</title></item>"}));
    ASSERT_TRUE(feed);
    ASSERT_EQ(feed->GetChannelCount(), 1u);
    Ref<Net::RSS::Channel> channel = *feed->ItemAt(0);
    ASSERT_EQ(channel->GetItemCount(), 3u);
    Ref<Net::RSS::Item> first = *channel->ItemAt(0);
    EXPECT_EQ(Text(first->title), "Item 1");
    EXPECT_TRUE(first->author.IsEmpty());
    EXPECT_EQ(first->pubDate.GetValue(), 1236074460u);  // Tue, 3 Mar 2009 10:01:00 UTC
    std::string saved = rpctest::Xml(feed.Get());
    // rfind with position 0 can match only at the start, so this is a prefix test: the saved text
    // begins with the root, with no XML declaration before it.
    EXPECT_EQ(saved.rfind("<Rss><channel><title>Kestrevane News</title>", 0), 0u) << saved;
    // The input had neither an author nor a readDate. Both are written all the same, the author as
    // an empty element and the date as time zero.
    EXPECT_NE(saved.find("<author></author>"), std::string::npos);
    EXPECT_NE(saved.find("<pubDate>Tue, 3 Mar 2009 10:01:00 GMT</pubDate>"), std::string::npos);
    EXPECT_NE(saved.find("<readDate>Thu, 1 Jan 1970 00:00:00 GMT</readDate>"), std::string::npos);
    EXPECT_LT(saved.find("Item 1"), saved.find("Item 2"));
    Ref<RssFeed> again = Parse(saved);
    ASSERT_TRUE(again);
    // Saving what was just loaded must give the same text, or the cache would change a little with
    // each load and save.
    EXPECT_EQ(rpctest::Xml(again.Get()), saved);
    Ref<Net::RSS::Item> back = *(*again->ItemAt(0))->ItemAt(0);
    // The parser has to create the cached kind of item, since that is the type that carries the
    // read date. A read date of zero means unread.
    auto* cached = dynamic_cast<Net::RSS::Cached::Item*>(back.Get());
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->readDate.GetValue(), 0u);
    EXPECT_FALSE(cached->IsRead());

    // The root's name in any case; any other root is no feed.
    EXPECT_TRUE(Parse("<RSS><channel/></RSS>"));
    EXPECT_FALSE(Parse("<feed><channel/></feed>"));
    EXPECT_FALSE(Parse("not xml"));
}

TEST(RssDocument, AnItemWithoutGuidKeepsItsKeyWhileTitleTextAndDateStay) {
    Ref<RssFeed> one = Parse(Feed({Item(1)}));
    Ref<RssFeed> two = Parse(Feed({Item(1)}));
    Ref<RssFeed> changed = Parse(Feed({Item(1, nullptr, "Other text")}));
    // Takes the guid of the first item in the first channel. These feeds carry none, so what comes
    // back is the key the parser filled in.
    auto key = [](Ref<RssFeed> f) { return Text((*(*f->ItemAt(0))->ItemAt(0))->guid); };
    EXPECT_EQ(key(one), key(two));
    EXPECT_NE(key(one), key(changed));
    // An MD5 digest has 16 bytes, written as 32 hexadecimal digits.
    EXPECT_EQ(key(one).size(), 32u);
    // The key is the MD5 of the UTF-16LE text.
    EXPECT_EQ(key(one), Text(Net::RSS::ItemKey(L"Item 1", L"News", CDateTime(static_cast<uint64_t>(1236074460)))));
    // The hashed text is title, description and date, joined with nothing between them. Here the
    // description is empty and the date is time zero, so "a" is followed directly by the date: 29
    // characters, or 58 bytes as UTF-16LE.
    std::string text = "a" "Thu, 1 Jan 1970 00:00:00 GMT", utf16;
    // The braces matter: they make a string of two characters, the letter and a zero byte. With
    // parentheses the same arguments would mean a count and a fill character.
    for (char c : text) utf16 += std::string{c, '\0'};
    EXPECT_EQ(Text(Net::RSS::ItemKey(L"a", L"", CDateTime())), Text(MD5::HexDigestWide(utf16.data(), utf16.size())));
}

// The site is shared by the scenarios, but each block sets up its own AppHome before it makes a
// holder. That keeps the caches apart: Item 1 is read in the second scenario and unread again in
// the third.
TEST(NewsFeed, MergeScenarios) {
    guitest::WebSite site;
    {
        // First start, no cache, a feed of five: the feed is held and cached;
        // the balloon counts five.
        AppHome home;
        NewsHolder news;
        EXPECT_TRUE(Serve(site, news, Feed(Items(1, 5))));
        EXPECT_TRUE(guitest::Exists(home.Data("News.xml")));
        NewsBalloon balloon = news.GetBalloon();
        EXPECT_TRUE(balloon.show);
        EXPECT_EQ(Text(balloon.title), "RSS News Feed");
        EXPECT_EQ(Text(balloon.text), "You have 5 unread news items");
    }
    {
        // A restart with a cache of five (two read) and a feed with one new
        // item: four unread, six in the menu, two checked.
        AppHome home;
        ScriptedPrompter prompter;
        RecordingOpener opener;
        {
            // The inner block ends the first holder before the second is made, so the second can
            // learn which items were read only from the cache file.
            NewsHolder first;
            ASSERT_TRUE(Serve(site, first, Feed(Items(1, 5))));
            // Choosing an item opens its link and marks it read. The offset counts from zero, so +
            // 0 is Item 1 and + 3 is Item 4.
            first.Choose(NewsHolder::kFirstItem + 0);
            first.Choose(NewsHolder::kFirstItem + 3);
            EXPECT_EQ(opener.opened, (std::vector<std::string>{"http://news.example/1", "http://news.example/4"}));
        }
        NewsHolder news;
        ASSERT_TRUE(Serve(site, news, Feed(Items(1, 6))));
        // Five cached items and the new g6 make six; less the two that were read, four are left.
        EXPECT_EQ(Text(news.GetBalloon().text), "You have 4 unread news items");
        std::vector<std::string> menu = MenuItems(news);
        ASSERT_EQ(menu.size(), 6u);
        // An entry is the title, a tab and the date; the check mark stands for "read".
        EXPECT_EQ(menu[0], "Item 1\t03-Mar-2009|x");
        EXPECT_EQ(menu[3], "Item 4\t03-Mar-2009|x");
        EXPECT_EQ(menu[5], "Item 6\t03-Mar-2009|");
    }
    {
        // Deleting the read items hides them; a later fetch does not bring
        // them back. Marking all read leaves nothing for the balloon.
        AppHome home;
        ScriptedPrompter prompter;
        RecordingOpener opener;
        NewsHolder news;
        ASSERT_TRUE(Serve(site, news, Feed(Items(1, 3))));
        news.Choose(NewsHolder::kFirstItem + 1);
        news.Choose(NewsHolder::kDeleteRead);
        EXPECT_EQ(MenuItems(news), (std::vector<std::string>{"Item 1\t03-Mar-2009|", "Item 3\t03-Mar-2009|"}));
        // The feed still offers g2, so the holder has to remember the deletion: dropping the item
        // from its list alone would let this merge add it again as new.
        ASSERT_TRUE(Serve(site, news, Feed(Items(1, 3))));
        EXPECT_EQ(MenuItems(news).size(), 2u);
        news.Choose(NewsHolder::kMarkAllRead);
        EXPECT_TRUE(Serve(site, news, Feed(Items(1, 3)))) << "the message is sent all the same";
        EXPECT_FALSE(news.GetBalloon().show);
        EXPECT_EQ(Text(news.GetBalloon().text), "");
        // One new item: "1 unread news item".
        ASSERT_TRUE(Serve(site, news, Feed(Items(1, 4))));
        EXPECT_EQ(Text(news.GetBalloon().text), "You have 1 unread news item");
    }
}

TEST(NewsFeed, AFailedFetchIsSilentAndAReplyThatIsNoFeedStillSignals) {
    AppHome home;
    ScriptedPrompter prompter;
    NewsHolder news;
    int port = guitest::FreePort();
    // Nothing listens on that port, so the connection is refused and Fetch reports false without a
    // box.
    EXPECT_FALSE(news.Fetch(Wide("http://127.0.0.1:" + std::to_string(port) + "/news/feed.xml"), Ref<Net::Address>()));
    guitest::WebSite site;
    EXPECT_TRUE(Serve(site, news, "<html>not a feed</html>"));
    // A reply that does not parse leaves the holder without a feed and writes no cache file,
    // although Fetch returned true.
    EXPECT_FALSE(news.GetFeed());
    EXPECT_FALSE(guitest::Exists(home.Data("News.xml")));
    EXPECT_TRUE(prompter.boxes.empty());
}

TEST(NewsFeed, TheMenuOffersItsCommandsAndOnlyWebLinksOpen) {
    AppHome home;
    guitest::WebSite site;
    Config::Get()->WebSite = Wide(site.Url());
    ScriptedPrompter prompter;
    RecordingOpener opener;
    NewsHolder news;
    // No feed yet: the menu does not download (the window does, on a
    // worker, before it asks for the menu); with nothing held, the box.
    EXPECT_TRUE(news.BuildMenu().empty());
    EXPECT_FALSE(news.GetFeed());
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].caption, "News Update");
    EXPECT_EQ(prompter.boxes[0].text, "There appears to be an error updating the from the news source.\n"
                                      "Perhaps you are behind a proxy server or the network is down?");

    ASSERT_TRUE(Serve(site, news,
                      Feed({Item(1, "g1"),
                            "<item><title>Evil</title><guid>e</guid><link>javascript:alert(1)</link></item>"})));
    std::vector<NewsMenuEntry> menu = news.BuildMenu();
    std::vector<unsigned> ids;
    // Separators are noted as 0, so one comparison covers the ids, their order and the grouping.
    // Positions 5, 6 and 8 are therefore the commands 101, 102 and 103 checked below.
    for (const NewsMenuEntry& e : menu) ids.push_back(e.kind == NewsMenuEntry::Separator ? 0 : e.id);
    EXPECT_EQ(ids, (std::vector<unsigned>{100, 0, 10000, 10001, 0, 101, 102, 0, 103}));
    EXPECT_EQ(Text(menu[5].text), "&Update Now...");
    EXPECT_EQ(Text(menu[6].text), "&Mark All Read");
    EXPECT_EQ(Text(menu[8].text), "&Delete All Read Items");
    // 10001 is the second item, the one whose link has the javascript: scheme.
    news.Choose(10001);
    EXPECT_TRUE(opener.opened.empty()) << "a javascript: link is not opened";
    news.Choose(100);
    EXPECT_EQ(opener.opened, std::vector<std::string>{site.Url("/news/feed.xml")});
    // An empty channel shows nothing.
    std::remove(home.Data("News.xml").c_str());
    NewsHolder empty;
    ASSERT_TRUE(Serve(site, empty, Feed({})));
    EXPECT_TRUE(empty.BuildMenu().empty());
}
