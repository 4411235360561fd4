/*
 * Reads and writes a news feed as nested XML, feed to channels to items, and gives cached items an
 * identity. Load makes its children through the virtual CreateItem, so a cached feed gets cached
 * channels and these get cached items with no loading loop of their own. Each child is given its
 * owner, loaded and then appended. Cached items add two dates and fill an empty guid with a
 * digest; IsSame compares guids, and CountUnread walks the whole tree.
 */
#include "gui/shell/core/Rss.h"

#include <vector>

#include "Framework/MD5.h"

namespace Net {
namespace RSS {

// Also feeds the text that ItemKey hashes, so changing it changes the keys of items that come
// without a guid.
const wchar_t* const kDateFormat = L"%a, %#d %b %Y %H:%M:%S GMT";

namespace {

TString<wchar_t> ReadText(TiXmlElement* element, const char* name) {
    return XmlReadString(element, name, TString<wchar_t>());
}

CDateTime ReadDate(TiXmlElement* element, const char* name) {
    return XmlReadDateTime(element, name, CDateTime(), kDateFormat);
}

}  // namespace

// Turns the text into UTF-16 bytes by hand, low byte first, so that the key is the same whether
// wchar_t has two bytes or four. The three parts are joined in this order with no separator;
// changing that changes the keys.
TString<wchar_t> ItemKey(const TString<wchar_t>& title, const TString<wchar_t>& description,
                         const CDateTime& pubDate) {
    TString<wchar_t> text = title + description + pubDate.Format(kDateFormat);
    std::vector<unsigned char> bytes;
    for (const wchar_t* p = text.GetString(); *p; ++p) {
        uint32_t c = static_cast<uint32_t>(*p);
        auto unit = [&bytes](uint32_t u) {
            bytes.push_back(static_cast<unsigned char>(u & 0xFF));
            bytes.push_back(static_cast<unsigned char>((u >> 8) & 0xFF));
        };
        // Reached only where wchar_t is wider than 16 bits; on other platforms the surrogates are
        // already in the text and pass through below. Example: 0x1F600 less 0x10000 is 0xF600,
        // which gives the units 0xD83D and 0xDE00, stored as 3D D8 00 DE.
        if (c >= 0x10000 && c <= 0x10FFFF) {
            c -= 0x10000;
            unit(0xD800 | (c >> 10));
            unit(0xDC00 | (c & 0x3FF));
        } else {
            // A value beyond the Unicode range becomes the replacement character, so each input
            // still yields whole 16-bit units.
            unit(c > 0x10FFFF ? 0xFFFD : c);
        }
    }
    return MD5::HexDigestWide(bytes.data(), bytes.size());
}

// ---- Item ----

void Item::Save(TiXmlElement* element) {
    XmlWriteString(element, "title", title);
    XmlWriteString(element, "link", link);
    XmlWriteString(element, "description", description);
    XmlWriteString(element, "author", author);
    XmlWriteString(element, "category", category);
    XmlWriteString(element, "comments", comments);
    XmlWriteString(element, "enclosure", enclosure);
    XmlWriteString(element, "guid", guid);
    XmlWriteString(element, "source", source);
    XmlWriteDateTime(element, "pubDate", pubDate, kDateFormat);
}

// Overwrites every field, a missing one with an empty text or a zero date, so nothing from an
// earlier load remains.
bool Item::Load(TiXmlElement* element) {
    if (!element) return false;
    title = ReadText(element, "title");
    link = ReadText(element, "link");
    description = ReadText(element, "description");
    author = ReadText(element, "author");
    category = ReadText(element, "category");
    comments = ReadText(element, "comments");
    enclosure = ReadText(element, "enclosure");
    guid = ReadText(element, "guid");
    source = ReadText(element, "source");
    pubDate = ReadDate(element, "pubDate");
    return true;
}

// ---- Channel ----

void Channel::Save(TiXmlElement* element) {
    XmlWriteString(element, "title", title);
    XmlWriteString(element, "link", link);
    XmlWriteString(element, "description", description);
    XmlWriteString(element, "language", language);
    XmlWriteDateTime(element, "pubDate", pubDate, kDateFormat);
    XmlWriteDateTime(element, "lastBuildDate", lastBuildDate, kDateFormat);
    XmlWriteString(element, "generator", generator);
    XmlWriteString(element, "managingEditor", managingEditor);
    XmlWriteString(element, "webMaster", webMaster);
    Ref<ObjArray<Ref<Item>>> items = GetItems();
    for (uint32_t i = 0; i < items->GetCount(); ++i) (*items)[i]->Save(XmlAddElement(element, "item"));
}

bool Channel::Load(TiXmlElement* element) {
    if (!element) return false;
    title = ReadText(element, "title");
    link = ReadText(element, "link");
    description = ReadText(element, "description");
    language = ReadText(element, "language");
    pubDate = ReadDate(element, "pubDate");
    lastBuildDate = ReadDate(element, "lastBuildDate");
    generator = ReadText(element, "generator");
    managingEditor = ReadText(element, "managingEditor");
    webMaster = ReadText(element, "webMaster");
    for (TiXmlElement* child = element->FirstChildElement("item"); child; child = child->NextSiblingElement("item")) {
        // The plain item is only a default: the base CreateItem hands it back, while the cached
        // channel ignores it and makes its own kind.
        Ref<Item> item = CreateItem(nullptr, Ref<Item>(new Item()));
        if (!item) continue;
        item->SetOwner(this);
        item->Load(child);
        GetItems()->Add(item);
    }
    return true;
}

// Makes the list on first use, so callers need no null check. The result refers to the channel's
// own list, not a copy: Load and Add fill the channel through it.
Ref<ObjArray<Ref<Item>>> Channel::GetItems() {
    if (!m_items) m_items = new ObjArray<Ref<Item>>();
    return m_items;
}

// Gives the address of the slot itself, so that SetAt can assign through it, or null when the
// index is past the end.
Ref<Item>* Channel::ItemAt(uint32_t index) {
    Ref<ObjArray<Ref<Item>>> items = GetItems();
    return index < items->GetCount() ? &(*items)[index] : nullptr;
}

// Only replaces: an index past the end is ignored and the list does not grow.
void Channel::SetAt(uint32_t index, Ref<Item> item) {
    if (Ref<Item>* slot = ItemAt(index)) *slot = item;
}

// The item must not be an empty reference, since Save uses each entry without a check.
void Channel::Add(Ref<Item> item) { GetItems()->Add(item); }

// An object of another class fails the cast and the default is returned, so the result is empty
// only when def is.
Ref<Item> Channel::CreateItem(const char* name, Ref<Item> def) {
    if (!name) return def;
    Ref<Object> made = CreateObject(name, Ref<Object>(def.Get()));
    Ref<Item> item = Ref<Item>::CastFrom(made);
    return item ? item : def;
}

// ---- Feed ----

void Feed::Save(TiXmlElement* element) {
    Ref<ObjArray<Ref<Channel>>> channels = GetChannels();
    for (uint32_t i = 0; i < channels->GetCount(); ++i) (*channels)[i]->Save(XmlAddElement(element, "channel"));
}

bool Feed::Load(TiXmlElement* element) {
    if (!element) return false;
    for (TiXmlElement* child = element->FirstChildElement("channel"); child;
         child = child->NextSiblingElement("channel")) {
        Ref<Channel> channel = CreateItem(nullptr, Ref<Channel>(new Channel()));
        if (!channel) continue;
        channel->SetOwner(this);
        channel->Load(child);
        GetChannels()->Add(channel);
    }
    return true;
}

Ref<ObjArray<Ref<Channel>>> Feed::GetChannels() {
    if (!m_channels) m_channels = new ObjArray<Ref<Channel>>();
    return m_channels;
}

Ref<Channel>* Feed::ItemAt(uint32_t index) {
    Ref<ObjArray<Ref<Channel>>> channels = GetChannels();
    return index < channels->GetCount() ? &(*channels)[index] : nullptr;
}

void Feed::SetAt(uint32_t index, Ref<Channel> channel) {
    if (Ref<Channel>* slot = ItemAt(index)) *slot = channel;
}

// The channel must not be an empty reference: Save and CountUnread both use each entry unchecked.
void Feed::Add(Ref<Channel> channel) { GetChannels()->Add(channel); }

Ref<Channel> Feed::CreateItem(const char* name, Ref<Channel> def) {
    if (!name) return def;
    Ref<Channel> channel = Ref<Channel>::CastFrom(CreateObject(name, Ref<Object>(def.Get())));
    return channel ? channel : def;
}

// ---- cached variants ----

namespace Cached {

void Item::Save(TiXmlElement* element) {
    Net::RSS::Item::Save(element);
    XmlWriteDateTime(element, "readDate", readDate, kDateFormat);
    XmlWriteDateTime(element, "deletedDate", deletedDate, kDateFormat);
}

bool Item::Load(TiXmlElement* element) {
    if (!Net::RSS::Item::Load(element)) return false;
    readDate = ReadDate(element, "readDate");
    deletedDate = ReadDate(element, "deletedDate");
    // Must follow the base Load, which fills the three fields hashed here. The next Save writes
    // the key as the guid, so later loads take it as it stands.
    if (guid.IsEmpty()) guid = ItemKey(title, description, pubDate);
    return true;
}

// Casts to the plain item class, so a cached item can also be compared with one that is not
// cached. Null or an object of another class gives false.
bool Item::IsSame(const Object* other) const {
    const auto* item = dynamic_cast<const Net::RSS::Item*>(other);
    return item && guid.Compare(item->guid.GetString()) == 0;
}

// Ignores both arguments. Were the default returned instead, loaded items would have no place for
// their read and deleted dates.
Ref<Net::RSS::Item> Channel::CreateItem(const char*, Ref<Net::RSS::Item>) {
    Ref<Net::RSS::Item> item(new Cached::Item());
    item->SetOwner(this);
    return item;
}

Ref<Net::RSS::Channel> Feed::CreateItem(const char*, Ref<Net::RSS::Channel>) {
    Ref<Net::RSS::Channel> channel(new Cached::Channel());
    channel->SetOwner(this);
    return channel;
}

}  // namespace Cached
}  // namespace RSS
}  // namespace Net

uint32_t RssFeed::CountUnread() {
    uint32_t count = 0;
    Ref<ObjArray<Ref<Net::RSS::Channel>>> channels = GetChannels();
    for (uint32_t c = 0; c < channels->GetCount(); ++c) {
        Ref<ObjArray<Ref<Net::RSS::Item>>> items = (*channels)[c]->GetItems();
        for (uint32_t i = 0; i < items->GetCount(); ++i) {
            // An item that is not a cached one has no read date and counts as unread: one read,
            // one unread and one plain item give 2.
            auto* cached = dynamic_cast<Net::RSS::Cached::Item*>((*items)[i].Get());
            if (!cached || !cached->IsRead()) ++count;
        }
    }
    return count;
}
