// The listings of a registry's table on their own, without a server: the
// definitions, statuses and pairs in name order through a filter, and the
// kept listings of pairs, one per table and filter, given again only while
// nothing they show has changed. The tables are another computer's, filled
// and reported on as its runners would.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/xmlrpc/Encoding.h"
#include "server/service/ServiceListing.h"
#include "tests/server/CallFrom.h"
#include "tests/server/ServerSupport.h"

using namespace server_test;

namespace {

using Pairs = ServiceListing::List<Kestrevane::DaemonWithStatus>;

std::string Names(const Pairs& pairs) {
    std::string all;
    for (uint32_t i = 0; i < pairs->GetCount(); ++i) all += Narrow((*pairs)[i]->GetDaemon()->GetName()) + ";";
    return all;
}

// The text the listing's array is sent as.
std::string Printed(const Pairs& pairs) { return Text(Net::XMLRPC::ObjectsToValue(pairs.Get())->GetText()); }

// The text of the same pairs made afresh and printed the usual way.
std::string PrintedAfresh(const Pairs& pairs) {
    ObjArray<Ref<Kestrevane::DaemonWithStatus>> fresh;
    for (uint32_t i = 0; i < pairs->GetCount(); ++i) {
        Ref<Kestrevane::DaemonWithStatus> pair = Kestrevane::DaemonWithStatus::Create();
        pair->SetDaemon((*pairs)[i]->GetDaemon());
        pair->SetStatus((*pairs)[i]->GetStatus());
        fresh.Add(pair);
    }
    return Text(Net::XMLRPC::ObjectsToValue(&fresh)->GetText());
}

class ServiceListingTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"charlie", "alpha", "bravo"}) registry.AddDaemon(there, RunnerDaemon(name), {});
        table = registry.GetServer(L"10.1.2.3", false);
        ASSERT_TRUE(table);
    }
    // A report of the named service's runner with the process id given.
    void Report(const char* name, uint32_t pid) {
        Ref<Kestrevane::DaemonStatus> status = new Kestrevane::DaemonStatus();
        status->SetMain(new Kestrevane::ProcessStatus());
        status->GetMain()->ProcessId = pid;
        registry.TakeReport(there, Wide(name), status);
    }

    ServiceRegistry registry{[] { return Ref<Kestrevane::Config>(); }};
    Ref<Net::XMLRPC::Request> there = CallFrom("10.1.2.3");
    Ref<ServiceRegistry::DaemonTable> table;
    ServiceListing listing;
};

TEST_F(ServiceListingTest, EachListShowsTheTablesServicesInNameOrderThroughTheFilter) {
    struct Row {
        TStrings<wchar_t> filter;
        std::string names;
    } rows[] = {
        {Filter({}), "alpha;bravo;charlie;"},
        {Filter({"bravo"}), "bravo;"},
        {Filter({"charlie", "alpha"}), "alpha;charlie;"},
        {Filter({"TYPE=SPROCKLET"}), "alpha;bravo;charlie;"},
        {Filter({"nobody"}), ""},
    };
    Report("bravo", 4242);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.names);
        std::string daemons, statuses;
        auto definitions = ServiceListing::Daemons(table, row.filter);
        for (uint32_t i = 0; i < definitions->GetCount(); ++i) daemons += Narrow((*definitions)[i]->GetName()) + ";";
        EXPECT_EQ(daemons, row.names);
        // A status is listed in its service's place: only bravo's runner
        // reported.
        auto states = ServiceListing::Statuses(table, row.filter);
        ASSERT_EQ(states->GetCount(), definitions->GetCount());
        for (uint32_t i = 0; i < states->GetCount(); ++i) {
            bool bravo = Narrow((*definitions)[i]->GetName()) == "bravo";
            EXPECT_EQ((*states)[i]->GetMain()->ProcessId, bravo ? 4242u : 0u);
        }
        EXPECT_EQ(Names(listing.DaemonsWithStatus(table, row.filter)), row.names);
    }
    // A listed status is a copy: changing it changes nothing listed later.
    (*ServiceListing::Statuses(table, Filter({"bravo"})))[0]->GetMain()->ProcessId = 7;
    EXPECT_EQ((*ServiceListing::Statuses(table, Filter({"bravo"})))[0]->GetMain()->ProcessId, 4242u);

    // Without a table every list is empty, and nothing is kept for it.
    listing.Forget();
    Ref<ServiceRegistry::DaemonTable> none;
    EXPECT_EQ(ServiceListing::Daemons(none, Filter({}))->GetCount(), 0u);
    EXPECT_EQ(ServiceListing::Statuses(none, Filter({}))->GetCount(), 0u);
    EXPECT_EQ(listing.DaemonsWithStatus(none, Filter({}))->GetCount(), 0u);
    EXPECT_EQ(listing.GetKeptCount(), 0u);
}

// The kept listing is given again (the same pairs, the same text) while its
// table holds the same services, each as it was listed; a report, a service
// added or one gone gives a new listing, and every text is the one printing
// its pairs afresh gives.
TEST_F(ServiceListingTest, AKeptListingIsGivenAgainUntilWhatItShowsChanges) {
    Pairs first = listing.DaemonsWithStatus(table, Filter({}));
    ASSERT_EQ(Names(first), "alpha;bravo;charlie;");
    EXPECT_EQ(Printed(first), PrintedAfresh(first));
    Pairs again = listing.DaemonsWithStatus(table, Filter({}));
    ASSERT_EQ(again->GetCount(), first->GetCount());
    for (uint32_t i = 0; i < first->GetCount(); ++i) EXPECT_EQ((*again)[i].Get(), (*first)[i].Get());
    EXPECT_EQ(Net::XMLRPC::ObjectsToValue(again.Get())->GetText().GetCharacters().Get(),
              Net::XMLRPC::ObjectsToValue(first.Get())->GetText().GetCharacters().Get());

    Report("bravo", 4242);
    Pairs reported = listing.DaemonsWithStatus(table, Filter({}));
    EXPECT_EQ((*reported)[1]->GetStatus()->GetMain()->ProcessId, 4242u);
    EXPECT_NE(Printed(reported).find("ProcessId=&quot;4242&quot;"), std::string::npos);
    EXPECT_EQ(Printed(reported), PrintedAfresh(reported));
    // The one before still prints what it was made of.
    EXPECT_EQ(Printed(first), PrintedAfresh(first));
    EXPECT_EQ(Printed(first).find("4242"), std::string::npos);

    registry.AddDaemon(there, RunnerDaemon("delta"), {});
    Pairs added = listing.DaemonsWithStatus(table, Filter({}));
    EXPECT_EQ(Names(added), "alpha;bravo;charlie;delta;");
    EXPECT_EQ(Printed(added), PrintedAfresh(added));

    registry.Unregister(there, RunnerDaemon("alpha"));
    Pairs gone = listing.DaemonsWithStatus(table, Filter({}));
    EXPECT_EQ(Names(gone), "bravo;charlie;delta;");
    EXPECT_EQ(Printed(gone), PrintedAfresh(gone));
    EXPECT_EQ(listing.GetKeptCount(), 1u);
}

// Clients that list at once after a report (many clients polling): every
// one is given the listing with the report in it, and all the same one,
// made once (each made afresh would be printed and packed again). The
// callers wait a minute at most for the one making it, not the usual 20 ms:
// a loaded machine (or the thread sanitizer) may hold the maker longer, and
// then each caller rightly makes its own.
TEST_F(ServiceListingTest, CallersAtOnceAfterAReportAllGetTheOneListingWithIt) {
    constexpr int kCallers = 8;
    ServiceListing patient{std::chrono::minutes(1)};
    patient.DaemonsWithStatus(table, Filter({}));
    for (uint32_t pid = 100; pid < 120; ++pid) {
        SCOPED_TRACE(pid);
        Report("bravo", pid);
        std::vector<Pairs> got(kCallers);
        std::atomic<int> ready{0};
        std::vector<std::thread> callers;
        for (int i = 0; i < kCallers; ++i)
            callers.emplace_back([&, i] {
                ready.fetch_add(1);
                while (ready.load() < kCallers) std::this_thread::yield();
                got[i] = patient.DaemonsWithStatus(table, Filter({}));
            });
        for (std::thread& caller : callers) caller.join();
        auto text = [](const Pairs& pairs) { return Net::XMLRPC::ObjectsToValue(pairs.Get())->GetText(); };
        for (int i = 0; i < kCallers; ++i) {
            ASSERT_EQ(Names(got[i]), "alpha;bravo;charlie;");
            EXPECT_EQ((*got[i])[1]->GetStatus()->GetMain()->ProcessId, pid);
            EXPECT_EQ(text(got[i]).GetCharacters().Get(), text(got[0]).GetCharacters().Get()) << i;
        }
        EXPECT_EQ(Printed(got[0]), PrintedAfresh(got[0]));
    }
}

// Clients polling with filters (and tables) of their own each keep their
// listing, up to the most kept; Forget drops them all.
TEST_F(ServiceListingTest, EachTableAndFilterKeepsItsOwnListingUpToTheMost) {
    registry.AddDaemon(CallFrom("10.1.2.4"), RunnerDaemon("alpha"), {});
    Ref<ServiceRegistry::DaemonTable> other = registry.GetServer(L"10.1.2.4", false);
    ASSERT_TRUE(other);
    struct Row {
        Ref<ServiceRegistry::DaemonTable> table;
        TStrings<wchar_t> filter;
        std::string names;
    } rows[] = {
        {table, Filter({}), "alpha;bravo;charlie;"},
        {table, Filter({"alpha"}), "alpha;"},
        {table, Filter({"bravo", "charlie"}), "bravo;charlie;"},
        {other, Filter({"alpha"}), "alpha;"},
    };
    std::vector<Pairs> first;
    for (const Row& row : rows) first.push_back(listing.DaemonsWithStatus(row.table, row.filter));
    EXPECT_EQ(listing.GetKeptCount(), 4u);
    for (int turn = 0; turn < 2; ++turn) {
        for (size_t r = 0; r < first.size(); ++r) {
            SCOPED_TRACE(rows[r].names);
            Pairs again = listing.DaemonsWithStatus(rows[r].table, rows[r].filter);
            EXPECT_EQ(Names(again), rows[r].names);
            ASSERT_EQ(again->GetCount(), first[r]->GetCount());
            EXPECT_EQ((*again)[0].Get(), (*first[r])[0].Get());
        }
    }
    // The other computer's alpha is its own.
    EXPECT_EQ((*first[3])[0]->GetDaemon().Get(), other->Find(L"alpha")->GetDaemon().Get());
    EXPECT_NE((*first[3])[0]->GetDaemon().Get(), table->Find(L"alpha")->GetDaemon().Get());

    for (int i = 0; i < 12; ++i) {
        std::string name = "filter-" + std::to_string(i);
        listing.DaemonsWithStatus(table, Filter({name.c_str()}));
    }
    EXPECT_EQ(listing.GetKeptCount(), ServiceListing::kKeptListings);
    listing.Forget();
    EXPECT_EQ(listing.GetKeptCount(), 0u);
    EXPECT_EQ(Names(listing.DaemonsWithStatus(table, Filter({"alpha"}))), "alpha;");
}

}  // namespace
