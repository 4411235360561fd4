// The news feed's document classes and their XML form (RSS 2.0):
// Net::RSS::Item, Channel and Feed, and the cached variants of the news
// cache "News.xml", which add to every item when it was read and when it
// was deleted (RssFeed is the application's feed).
//
// Every field is written as a child element with UTF-8 text, also when
// empty; dates use "%a, %#d %b %Y %H:%M:%S GMT" in UTC (0 is written as the
// first second of 1970 and reads back as 0; a missing or empty date reads
// as 0). A text field is read from the child element of its name, else from
// an attribute of that name, else empty; unknown elements are ignored.
//
// Objects are not synchronised: the news holder's lock guards a feed.
#pragma once

#include "Framework/Serializable.h"

namespace Net {
namespace RSS {

// The date format of every RSS date.
extern const wchar_t* const kDateFormat;

class Item : public SerializableObject {
    KV_DECLARE_CLASS(Item, SerializableObject)
public:
    Item() = default;
    // "title", "link", "description", "author", "category", "comments",
    // "enclosure", "guid", "source", "pubDate".
    void Save(TiXmlElement* element) override;
    // False only without an element.
    bool Load(TiXmlElement* element) override;

    TString<wchar_t> title;
    TString<wchar_t> link;
    TString<wchar_t> description;
    TString<wchar_t> author;
    TString<wchar_t> category;
    TString<wchar_t> comments;
    TString<wchar_t> enclosure;
    TString<wchar_t> guid;
    TString<wchar_t> source;
    CDateTime pubDate;
};

class Channel : public SerializableObject {
    KV_DECLARE_CLASS(Channel, SerializableObject)
public:
    Channel() = default;
    // The nine fields, then one "item" element per item in list order.
    void Save(TiXmlElement* element) override;
    // The nine fields, then every "item" child in document order appended
    // (a channel that has items keeps them). False only without an element.
    bool Load(TiXmlElement* element) override;

    Ref<ObjArray<Ref<Item>>> GetItems();
    uint32_t GetItemCount() { return GetItems()->GetCount(); }
    Ref<Item>* ItemAt(uint32_t index);
    void SetAt(uint32_t index, Ref<Item> item);
    void Add(Ref<Item> item);
    // Without a name the default; with one, what CreateObject makes for it
    // when that is an "Item", else the default. A cached channel always
    // makes a cached item.
    virtual Ref<Item> CreateItem(const char* name, Ref<Item> def);

    TString<wchar_t> title;
    TString<wchar_t> link;
    TString<wchar_t> description;
    TString<wchar_t> language;
    CDateTime pubDate;
    CDateTime lastBuildDate;
    TString<wchar_t> generator;
    TString<wchar_t> managingEditor;
    TString<wchar_t> webMaster;

private:
    Ref<ObjArray<Ref<Item>>> m_items;
};

class Feed : public SerializableObject {
    KV_DECLARE_CLASS(Feed, SerializableObject)
public:
    Feed() = default;
    // One "channel" element per channel.
    void Save(TiXmlElement* element) override;
    // Every "channel" child in document order appended. False only without
    // an element.
    bool Load(TiXmlElement* element) override;
    // "Rss"; a root named "rss" in any case loads.
    TString<char> GetElementName() const override { return TString<char>("Rss"); }
    bool CanLoad(const char* name) const override { return NameEquals(name, "Rss"); }

    Ref<ObjArray<Ref<Channel>>> GetChannels();
    uint32_t GetChannelCount() { return GetChannels()->GetCount(); }
    Ref<Channel>* ItemAt(uint32_t index);
    void SetAt(uint32_t index, Ref<Channel> channel);
    void Add(Ref<Channel> channel);
    virtual Ref<Channel> CreateItem(const char* name, Ref<Channel> def);

private:
    Ref<ObjArray<Ref<Channel>>> m_channels;
};

namespace Cached {

class Item : public Net::RSS::Item {
    KV_DECLARE_CLASS(Item, Net::RSS::Item)
public:
    Item() = default;
    // The item's fields, then "readDate" and "deletedDate".
    void Save(TiXmlElement* element) override;
    // The item's fields and both dates; an item without guid gets the MD5 of
    // title + description + pubDate (as written) in UTF-16 as its key.
    bool Load(TiXmlElement* element) override;

    // The same item: the guids are equal.
    bool IsSame(const Object* other) const override;
    bool IsRead() const { return readDate.GetValue() != 0; }
    bool IsDeleted() const { return deletedDate.GetValue() != 0; }

    CDateTime readDate;
    CDateTime deletedDate;
};

class Channel : public Net::RSS::Channel {
    KV_DECLARE_CLASS(Channel, Net::RSS::Channel)
public:
    Ref<Net::RSS::Item> CreateItem(const char* name, Ref<Net::RSS::Item> def) override;
};

class Feed : public Net::RSS::Feed {
    KV_DECLARE_CLASS(Feed, Net::RSS::Feed)
public:
    Ref<Net::RSS::Channel> CreateItem(const char* name, Ref<Net::RSS::Channel> def) override;
};

}  // namespace Cached

// The key of an item without guid: the MD5 (32 lower-case hexadecimal
// digits) of the UTF-16LE bytes of title + description + the pubDate text.
TString<wchar_t> ItemKey(const TString<wchar_t>& title, const TString<wchar_t>& description,
                         const CDateTime& pubDate);

}  // namespace RSS
}  // namespace Net

// The application's news feed: a cached feed of cached channels and items.
class RssFeed : public Net::RSS::Cached::Feed {
    KV_DECLARE_CLASS(RssFeed, Net::RSS::Cached::Feed)
public:
    // Items whose readDate is 0, over all channels (deleted ones included).
    uint32_t CountUnread();
};
