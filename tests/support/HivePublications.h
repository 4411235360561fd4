// Counts the changes root commits to the machine hive, as its readers see
// them: each committed change is published as a new public copy renamed over
// the old one ("HKLM.public.db" beside the hive).
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/stateroot.h"

class HivePublications {
public:
    HivePublications() {
        std::string hive = platform::state::HivePath(true);
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // The new copy's creation is watched too: otherwise two renames in a
        // row would be read as one (the kernel merges an event that repeats
        // the last one queued).
        if (m_fd >= 0) inotify_add_watch(m_fd, hive.substr(0, hive.rfind('/')).c_str(), IN_MOVED_TO | IN_CREATE);
    }
    ~HivePublications() {
        if (m_fd >= 0) close(m_fd);
    }
    HivePublications(const HivePublications&) = delete;
    HivePublications& operator=(const HivePublications&) = delete;

    bool Ok() const { return m_fd >= 0; }

    // Publications since the last call (a publication is over when the
    // writer's call returns: its rename is queued by then).
    int Take() {
        int count = 0;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            ssize_t n = read(m_fd, buffer, sizeof buffer);
            if (n <= 0) return count;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_MOVED_TO) && event->len && strcmp(event->name, "HKLM.public.db") == 0) ++count;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd = -1;
};
