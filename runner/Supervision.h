// The supervising thread's cycle. Everything periodic (schedules, counters,
// the events that sample the processes, pop-up answers, the status list)
// runs once per cycle; between two passes the thread sleeps until the next
// one is due, the end of a supervised process (handled at once, so a crash
// is restarted without waiting for the pass) or a stop or pause request.
#pragma once

#include <cstdint>

namespace Sprocklet {

// The time from the start of one pass to the start of the next, in
// milliseconds (500 unless changed; tests lengthen it to show that a crash
// does not wait for the next pass). A change holds from the next pass on.
// Any thread.
uint32_t GetSupervisionCycle();
void SetSupervisionCycle(uint32_t milliseconds);

class Programs;

// The programs' status list (their samples and status records) is read by
// the status report alone. While the central server cannot be reached no
// report is sent, and the passes do not sample the programs for a list that
// nobody reads: the report clears "wanted" when its connection fails. Before
// its first report to a server that answers again it asks for a fresh list
// (RefreshStatusList), so that report carries the programs as they are now.
// Wanted unless cleared. Any thread.
bool IsStatusListWanted();
void SetStatusListWanted(bool wanted);
// Makes the list wanted and has the supervising thread of programs build
// and hand over a fresh one at once (between two passes; a pass under way
// finishes first), waiting for it at most timeoutMs. True when a list was
// handed over meanwhile. Without programs or their thread: false at once.
bool RefreshStatusList(Programs* programs, uint32_t timeoutMs);

// When the next report reads the status list (GetTickCount64's clock, in
// milliseconds; 0, the start, when not known). The report reads the list once
// a second while the passes come twice as often: a pass builds and hands over
// the records only when the report comes before the next pass is due (or
// when the time is not known or already past), so each report still gets a
// list at most one cycle old. The programs' counters are sampled at every
// pass all the same (the processor share over the last second is the mean of
// the cycle's samples). Any thread.
void SetNextReportDue(uint64_t tickMs);

}  // namespace Sprocklet
