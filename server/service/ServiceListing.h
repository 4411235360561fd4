// ServiceListing: the listings of a table of the registry of managed
// services (ServiceRegistry.h) that the remote methods hand out: the
// definitions, the statuses, and the pairs of both. Each lists, in name
// order, every instance that holds a definition the filter lets through
// (ServiceRegistry::IsDaemonFilteredOut), with the statuses of the last
// refresh or report.
//
// Between two reports the pairs are asked for many times over, so the last
// listings of pairs are kept, one per table and filter asked for lately,
// each with its text: a table with the same services, each still with the
// very parts it was listed with, gives the kept listing again.
//
// Threads: any number of connection threads list at once. The kept
// listings have their own lock, taken after the registry's server-map lock
// (Forget runs under it while a service is removed). A listing out of date is
// brought up to date by one caller at a time; the others wait for it (with a
// deadline) instead of each making the same listing again.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/threadsafety.h"
#include "server/service/IXmlRpcPrototypes.h"
#include "server/service/ServiceRegistry.h"

class ServiceListing {
public:
    using DaemonTable = ServiceRegistry::DaemonTable;
    template <class T>
    using List = IXmlRpcPrototypes::List<T>;

    // The most listings kept at once, each for a table and filter of its own.
    static constexpr size_t kKeptListings = 8;

    // How long a caller waits for another that is bringing the listing up
    // to date (a listing of 100 services is made in about a millisecond);
    // past it the caller makes its own.
    static constexpr std::chrono::milliseconds kMakingWait{20};

    explicit ServiceListing(std::chrono::milliseconds makingWait = kMakingWait) : m_makingWait(makingWait) {}
    ServiceListing(const ServiceListing&) = delete;
    ServiceListing& operator=(const ServiceListing&) = delete;

    // The definitions and the statuses (copies, as DaemonInstance::GetStatus
    // gives them) of a table; an empty list without one.
    static List<Sprocklet::Daemon> Daemons(Ref<DaemonTable> table, const TStrings<wchar_t>& filter);
    static List<Kestrevane::DaemonStatus> Statuses(Ref<DaemonTable> table, const TStrings<wchar_t>& filter);
    // The pairs of a table made anew, none kept and nothing printed into its
    // instances: for another computer's table, whose entries then hold only
    // what the total of those tables counts (ServiceRegistry.h).
    static List<Kestrevane::DaemonWithStatus> Pairs(Ref<DaemonTable> table, const TStrings<wchar_t>& filter);
    // The pairs of a table, with the text of their array (the kept one when
    // nothing it was made of has changed); an empty list without a table.
    // The kept array is given to every caller while it is current: no one
    // may change it or its pairs.
    List<Kestrevane::DaemonWithStatus> DaemonsWithStatus(Ref<DaemonTable> table, const TStrings<wchar_t>& filter);
    // Drops the kept listings (their instances would keep their service
    // handles, and a new pass has new tables).
    void Forget();
    // How many listings are kept, for the tests.
    size_t GetKeptCount();

private:
    struct ListingText;
    // The steps of DaemonsWithStatus (ServiceListing.cpp).
    struct Steps;
    PlainMutex m_listingTextLock;
    std::vector<std::shared_ptr<const ListingText>> m_listingTexts GUARDED_BY(m_listingTextLock);
    // Held by the one caller bringing a listing up to date, outside the
    // other lock (see DaemonsWithStatus).
    TimedMutex m_making;
    const std::chrono::milliseconds m_makingWait;
};
