// Start order of automatic services: groups in the order of
// Control\ServiceGroupOrder "List", then services in unlisted groups, then
// services without a group; by tag and name within a group; and a service
// never before a service it depends on. Starts run one at a time, the next
// when the previous has left SERVICE_START_PENDING; delayed services follow
// all others.
#include <algorithm>

#include "platform/scmd/scmd.h"
#include "platform/textconv.h"

namespace scmd {

std::vector<std::wstring> Daemon::AutoStartOrder(bool delayed) const {
    std::vector<std::wstring> groups = GroupOrder();
    auto rank = [&](const ServiceConfig& c) -> size_t {
        if (c.group.empty()) return groups.size() + 1;
        for (size_t i = 0; i < groups.size(); ++i)
            if (platform::text::EqualNoCase(groups[i], c.group)) return i;
        return groups.size();
    };
    std::vector<const ServiceConfig*> list;
    for (const auto& [key, s] : services) {
        const ServiceConfig& c = s->config;
        if (c.start <= SERVICE_AUTO_START && c.delayed == delayed && !s->deletePending) list.push_back(&c);
    }
    std::stable_sort(list.begin(), list.end(), [&](const ServiceConfig* a, const ServiceConfig* b) {
        size_t ra = rank(*a), rb = rank(*b);
        if (ra != rb) return ra < rb;
        if (a->tag != b->tag) return a->tag < b->tag;
        return platform::text::Fold(a->name) < platform::text::Fold(b->name);
    });
    // Dependencies first: take the first service whose listed dependencies
    // are all placed; a cycle falls back to the plain order.
    std::vector<std::wstring> order;
    std::vector<bool> placed(list.size(), false);
    auto isPlaced = [&](const std::wstring& name) {
        for (size_t i = 0; i < list.size(); ++i)
            if (platform::text::EqualNoCase(list[i]->name, name)) return static_cast<bool>(placed[i]);
        return true;  // not in this list: not ours to order
    };
    for (size_t round = 0; round < list.size(); ++round) {
        size_t pick = list.size();
        for (size_t i = 0; i < list.size() && pick == list.size(); ++i) {
            if (placed[i]) continue;
            bool ready = true;
            for (const auto& d : list[i]->deps)
                if (!(d.size() && d[0] == L'+') && !isPlaced(d)) ready = false;
            if (ready) pick = i;
        }
        if (pick == list.size())
            for (size_t i = 0; i < list.size(); ++i)
                if (!placed[i]) {
                    pick = i;
                    break;
                }
        placed[pick] = true;
        order.push_back(list[pick]->name);
    }
    return order;
}

void Daemon::PumpAutoStart() {
    if (shuttingDown) return;
    for (;;) {
        if (!autoCurrent.empty()) {
            Service* cur = Find(autoCurrent);
            // A service that stays pending past the start time-out is
            // taken as hung on starting: the others do not wait for it.
            if (cur && cur->state == State::StartPending && Now() < autoSince + startTimeout) return;
            if (cur && cur->state == State::StartPending)
                Log("%s: hung on starting, next automatic start", platform::text::ToUtf8(autoCurrent).c_str());
            autoCurrent.clear();
        }
        std::deque<std::wstring>& queue = autoQueue.empty() ? delayedQueue : autoQueue;
        if (queue.empty()) return;
        std::wstring name = queue.front();
        queue.pop_front();
        Service* s = Find(name);
        if (!s || s->Active()) continue;
        DWORD e = EnterStart(*s, {}, -1);
        if (e) {
            Log("%s: automatic start failed, error %u", platform::text::ToUtf8(name).c_str(), e);
            continue;
        }
        autoCurrent = name;
        autoSince = Now();
    }
}

}  // namespace scmd
