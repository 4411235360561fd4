// The listings of the registry's tables, with the kept listings of pairs:
// see ServiceListing.h.
#include "server/service/ServiceListing.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "net/xmlrpc/Encoding.h"

namespace {

// What make gives for every instance of the table, in name order, that holds
// a definition the filter lets through. The statuses are those of the last
// refresh.
template <class T, class Make>
void ListInto(ObjArray<Ref<T>>* result, Ref<ServiceListing::DaemonTable> table, const TStrings<wchar_t>& filter,
              Make make) {
    if (!table) return;
    for (const Ref<DaemonInstance>& instance : table->Values()) {
        Ref<Sprocklet::Daemon> daemon = instance ? instance->GetDaemon() : Ref<Sprocklet::Daemon>();
        if (daemon && !ServiceRegistry::IsDaemonFilteredOut(filter, daemon)) result->Add(make(instance, daemon));
    }
}

template <class T, class Make>
IXmlRpcPrototypes::List<T> Listing(Ref<ServiceListing::DaemonTable> table, const TStrings<wchar_t>& filter, Make make) {
    IXmlRpcPrototypes::List<T> result = new ObjArray<Ref<T>>();
    ListInto(result.Get(), table, filter, make);
    return result;
}

// A listed service whose document is put together from its instance's
// printed parts (DaemonInstance::GetListed) instead of printed again on
// every call; the text is the one printing the pair gives. Changed after it
// was made, the pair is printed the usual way.
class ListedDaemon : public Kestrevane::DaemonWithStatus, public Net::XMLRPC::PrintedDocument {
public:
    explicit ListedDaemon(DaemonInstance::Listed listed) : m_listed(std::move(listed)) {
        SetDaemon(m_listed.daemon);
        SetStatus(m_listed.status);
    }

    // Whether the pair is still the one its parts were printed from.
    bool IsAsListed() const {
        return m_listed.daemonText && m_listed.statusText && m_listed.daemon && m_listed.status &&
               m_daemon.Get() == m_listed.daemon.Get() && m_status.Get() == m_listed.status.Get();
    }
    const DaemonInstance::Listed& GetListedParts() const { return m_listed; }

    bool AppendEscapedDocument(std::string* text) const override {
        if (!IsAsListed()) return false;
        TString<char> name = GetElementName();
        text->reserve(text->size() + m_listed.daemonText->size() + m_listed.statusText->size() +
                      2 * name.GetLength() + 16);
        *text += "&lt;";
        text->append(name.GetString(), name.GetLength());
        *text += "&gt;";
        *text += *m_listed.daemonText;
        *text += *m_listed.statusText;
        *text += "&lt;/";
        text->append(name.GetString(), name.GetLength());
        *text += "&gt;";
        return true;
    }

    size_t EscapedDocumentSize() const override {
        return (m_listed.daemonText ? m_listed.daemonText->size() : 0) +
               (m_listed.statusText ? m_listed.statusText->size() : 0) + 64;
    }

private:
    DaemonInstance::Listed m_listed;
};

// The listing's array: its pairs and, when it was made, the text of its
// array value, which stays its text while the array holds the same pairs,
// each unchanged.
class ListedDaemons : public ObjArray<Ref<Kestrevane::DaemonWithStatus>>, public Net::XMLRPC::PrintedArray {
public:
    using Pairs = std::vector<Ref<ListedDaemon>>;
    bool GetPrintedArray(TString<char>* text) const override {
        if (!m_made || GetCount() != m_made->size()) return false;
        for (uint32_t i = 0; i < GetCount(); ++i)
            if ((*this)[i].Get() != (*m_made)[i].Get() || !(*m_made)[i]->IsAsListed()) return false;
        *text = m_text;
        return true;
    }
    void SetPrintedArray(const TString<char>& text, std::shared_ptr<const Pairs> made) {
        m_text = text;
        m_made = std::move(made);
    }

private:
    TString<char> m_text;
    std::shared_ptr<const Pairs> m_made;
};

}  // namespace

// A kept listing: the table, its services (in order) and the filter it was
// made for, its pairs (each with the printed parts it was made of) and where
// each pair's service stands among the services, and its text. All are
// held, so no address is taken by another while it is kept. The pairs are
// shared by every listing that takes them: no one may change them.
struct ServiceListing::ListingText {
    Ref<DaemonTable> table;
    std::vector<Ref<DaemonInstance>> instances;
    TStrings<wchar_t> filter;
    std::shared_ptr<ListedDaemons::Pairs> pairs = std::make_shared<ListedDaemons::Pairs>();
    std::vector<size_t> positions;
    TString<char> text;
    // The pairs as the array every caller is given while the listing is
    // current (one array for all: no one may change it).
    Ref<ListedDaemons> array;
    // The table's change count and the instances' (DaemonInstance::
    // GetListedChangeCount) as read before the listing was last found
    // current: for a call that read no higher counts, it is current without
    // looking at its services again. Under the kept listings' lock.
    mutable uint64_t tableChanges = 0;
    mutable uint64_t listedChanges = 0;
    mutable bool counted = false;
};

ServiceListing::List<Sprocklet::Daemon> ServiceListing::Daemons(Ref<DaemonTable> table,
                                                                const TStrings<wchar_t>& filter) {
    return Listing<Sprocklet::Daemon>(table, filter,
                                      [](const Ref<DaemonInstance>&, Ref<Sprocklet::Daemon> daemon) { return daemon; });
}

ServiceListing::List<Kestrevane::DaemonStatus> ServiceListing::Statuses(Ref<DaemonTable> table,
                                                                        const TStrings<wchar_t>& filter) {
    return Listing<Kestrevane::DaemonStatus>(
        table, filter,
        [](const Ref<DaemonInstance>& instance, Ref<Sprocklet::Daemon>) { return instance->GetStatus(); });
}

ServiceListing::List<Kestrevane::DaemonWithStatus> ServiceListing::Pairs(Ref<DaemonTable> table,
                                                                       const TStrings<wchar_t>& filter) {
    return Listing<Kestrevane::DaemonWithStatus>(
        table, filter, [](const Ref<DaemonInstance>& instance, Ref<Sprocklet::Daemon> daemon) {
            Ref<Kestrevane::DaemonWithStatus> pair = Kestrevane::DaemonWithStatus::Create();
            pair->SetDaemon(daemon);
            pair->SetStatus(instance->GetStatus());
            return pair;
        });
}

// The steps of DaemonsWithStatus, each on the listing it is given.
struct ServiceListing::Steps {
    using Pairs = ListedDaemons::Pairs;
    // The table's change count and the instances' (see ListingText).
    struct Counts {
        uint64_t table = 0;
        uint64_t listed = 0;
    };
    // A kept listing, and whether it is current.
    struct Found {
        std::shared_ptr<const ListingText> kept;
        bool current = false;
    };

    static Counts Read(const Ref<DaemonTable>& table) {
        return Counts{table ? table->GetChangeCount() : 0, DaemonInstance::GetListedChangeCount()};
    }

    static bool IsFor(const ListingText& listing, const Ref<DaemonTable>& table, const TStrings<wchar_t>& filter) {
        if (listing.table != table || listing.filter.GetCount() != filter.GetCount()) return false;
        for (uint32_t i = 0; i < filter.GetCount(); ++i)
            if (!(listing.filter[i] == filter[i].GetString())) return false;
        return true;
    }

    // The kept listing of the table and filter; current when it was found
    // current after the counts were read (it then shows every change they
    // count) and none of its pairs was changed by a caller (they are shared;
    // such a pair is looked at again).
    static Found Find(ServiceListing& listing, const Ref<DaemonTable>& table, const TStrings<wchar_t>& filter,
                      const Counts& counts) {
        Found found;
        if (!table) return found;
        {
            PlainLock lock(listing.m_listingTextLock);
            for (const std::shared_ptr<const ListingText>& text : listing.m_listingTexts)
                if (IsFor(*text, table, filter)) {
                    found.kept = text;
                    found.current = text->counted && text->tableChanges >= counts.table &&
                                    text->listedChanges >= counts.listed;
                    break;
                }
        }
        for (size_t i = 0; found.current && i < found.kept->pairs->size(); ++i)
            if (!(*found.kept->pairs)[i]->IsAsListed()) found.current = false;
        return found;
    }

    // Whether the table holds the kept listing's services, in its order
    // (compared where they are: no copy of the list).
    static bool HoldsSame(DaemonTable& table, const ListingText& kept) {
        bool same = true;
        size_t at = 0;
        table.ForEach([&](const TString<wchar_t>&, const Ref<DaemonInstance>& instance) {
            if (at >= kept.instances.size() || kept.instances[at] != instance) same = false;
            ++at;
        });
        return same && at == kept.instances.size();
    }

    // A report makes new parts whether or not what they print changed (a
    // runner's figures often stay the same from one second to the next):
    // the pairs with the new parts of those that print the very same text as
    // the kept ones (null when no part is new), so that the kept text (and
    // with it the reply's body) stays. same is cleared when a part prints
    // another text, or its service is now filtered out.
    static std::shared_ptr<Pairs> Renewed(const ListingText& kept, const TStrings<wchar_t>& filter, bool* same) {
        std::shared_ptr<Pairs> renewed;
        for (size_t i = 0; i < kept.pairs->size(); ++i) {
            const Ref<ListedDaemon>& pair = (*kept.pairs)[i];
            const Ref<DaemonInstance>& instance = kept.instances[kept.positions[i]];
            if (pair->IsAsListed() && instance->IsListedAs(pair->GetListedParts())) continue;
            DaemonInstance::Listed now = instance->GetListed();
            const DaemonInstance::Listed& was = pair->GetListedParts();
            *same = now.daemon && now.daemonText && now.statusText && was.daemonText && was.statusText &&
                    *now.daemonText == *was.daemonText && *now.statusText == *was.statusText &&
                    !ServiceRegistry::IsDaemonFilteredOut(filter, now.daemon);
            if (!*same) return nullptr;
            if (!renewed) renewed = std::make_shared<Pairs>(*kept.pairs);
            (*renewed)[i] = Ref<ListedDaemon>(new ListedDaemon(std::move(now)));
        }
        return renewed;
    }

    // The kept listing with its renewed pairs, kept in its place, and its
    // array.
    static Ref<ListedDaemons> KeepRenewed(ServiceListing& listing, const ListingText& kept,
                                          std::shared_ptr<Pairs> renewed, const TStrings<wchar_t>& filter,
                                          const Counts& counts) {
        auto fresh = std::make_shared<ListingText>(kept);
        fresh->pairs = renewed;
        fresh->array = new ListedDaemons();
        fresh->array->Reserve(static_cast<uint32_t>(renewed->size()));
        for (const Ref<ListedDaemon>& pair : *renewed) fresh->array->Add(Ref<Kestrevane::DaemonWithStatus>(pair.Get()));
        fresh->array->SetPrintedArray(kept.text, renewed);
        fresh->tableChanges = counts.table;
        fresh->listedChanges = counts.listed;
        fresh->counted = true;
        PlainLock lock(listing.m_listingTextLock);
        for (std::shared_ptr<const ListingText>& text : listing.m_listingTexts)
            if (IsFor(*text, kept.table, filter)) text = fresh;
        return fresh->array;
    }

    // The kept listing found current for the counts. Counts only ever go
    // forward: one read earlier by a slower caller would undo a later one's.
    static void Counted(ServiceListing& listing, const ListingText& kept, const Counts& counts) {
        PlainLock lock(listing.m_listingTextLock);
        if (!kept.counted || (counts.table >= kept.tableChanges && counts.listed >= kept.listedChanges)) {
            kept.tableChanges = counts.table;
            kept.listedChanges = counts.listed;
            kept.counted = true;
        }
    }

    // A new listing of the table's services, its pairs made from their
    // printed parts and its text printed once.
    static std::shared_ptr<ListingText> Make(const Ref<DaemonTable>& table, const TStrings<wchar_t>& filter,
                                             const Counts& counts) {
        std::vector<Ref<DaemonInstance>> instances = table ? table->Values() : std::vector<Ref<DaemonInstance>>();
        auto fresh = std::make_shared<ListingText>();
        Ref<ListedDaemons> result = new ListedDaemons();
        result->Reserve(static_cast<uint32_t>(instances.size()));
        for (size_t i = 0; i < instances.size(); ++i) {
            const Ref<DaemonInstance>& instance = instances[i];
            Ref<Sprocklet::Daemon> daemon = instance ? instance->GetDaemon() : Ref<Sprocklet::Daemon>();
            if (!daemon || ServiceRegistry::IsDaemonFilteredOut(filter, daemon)) continue;
            fresh->pairs->push_back(Ref<ListedDaemon>(new ListedDaemon(instance->GetListed())));
            fresh->positions.push_back(i);
            result->Add(Ref<Kestrevane::DaemonWithStatus>(fresh->pairs->back().Get()));
        }
        fresh->text = Net::XMLRPC::ObjectsToValue<Kestrevane::DaemonWithStatus>(result.Get())->GetText();
        fresh->table = table;
        fresh->instances = std::move(instances);
        fresh->filter = filter;
        fresh->tableChanges = counts.table;
        fresh->listedChanges = counts.listed;
        fresh->counted = true;
        result->SetPrintedArray(fresh->text, fresh->pairs);
        fresh->array = result;
        return fresh;
    }

    // Keeps a new listing first: the one of the same table and filter is
    // replaced; past the most kept, the one asked for least lately goes.
    static void Keep(ServiceListing& listing, std::shared_ptr<const ListingText> fresh) {
        PlainLock lock(listing.m_listingTextLock);
        std::vector<std::shared_ptr<const ListingText>>& texts = listing.m_listingTexts;
        texts.erase(std::remove_if(texts.begin(), texts.end(),
                                   [&](const std::shared_ptr<const ListingText>& text) {
                                       return IsFor(*text, fresh->table, fresh->filter);
                                   }),
                    texts.end());
        if (texts.size() >= kKeptListings) texts.pop_back();
        texts.insert(texts.begin(), std::move(fresh));
    }
};

ServiceListing::List<Kestrevane::DaemonWithStatus> ServiceListing::DaemonsWithStatus(Ref<DaemonTable> table,
                                                                                   const TStrings<wchar_t>& filter) {
    // Between two reports a listing is asked for many times over: its pairs,
    // their array and its text are made once for the parts they are made of,
    // and kept. The same table with the same services and filter, each listed
    // service still with the very parts it was listed with, gives the kept
    // ones. A listing is kept for each table and filter asked for lately, so
    // that clients polling with filters of their own do not undo each
    // other's.
    // The counts are read before anything is looked at: a change after this
    // is seen by the next call.
    Steps::Counts counts = Steps::Read(table);
    Steps::Found found = Steps::Find(*this, table, filter, counts);
    if (found.current) return found.kept->array;
    // Out of date (a report came in): one caller at a time brings it up to
    // date, and those that come meanwhile wait for it and take what it made,
    // when it was made from what the table held after they were called.
    // Each making their own, they would print and send as many listings,
    // each packed once more. Past the deadline a caller makes its own.
    TimedLock making(m_making, std::defer_lock);
    if (table && making.TryLockFor(m_makingWait)) {
        found = Steps::Find(*this, table, filter, counts);
        if (found.current) return found.kept->array;
        // What is made now shows the changes counted until now.
        counts = Steps::Read(table);
    }
    if (found.kept && Steps::HoldsSame(*table, *found.kept)) {
        bool same = true;
        std::shared_ptr<Steps::Pairs> renewed = Steps::Renewed(*found.kept, filter, &same);
        if (same && renewed) return Steps::KeepRenewed(*this, *found.kept, renewed, filter, counts);
        if (same) {
            Steps::Counted(*this, *found.kept, counts);
            return found.kept->array;
        }
    }
    std::shared_ptr<ListingText> fresh = Steps::Make(table, filter, counts);
    Ref<ListedDaemons> result = fresh->array;
    if (table) Steps::Keep(*this, std::move(fresh));
    return result;
}

void ServiceListing::Forget() {
    PlainLock lock(m_listingTextLock);
    m_listingTexts.clear();
}

size_t ServiceListing::GetKeptCount() {
    PlainLock lock(m_listingTextLock);
    return m_listingTexts.size();
}
