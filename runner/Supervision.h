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

}  // namespace Sprocklet
