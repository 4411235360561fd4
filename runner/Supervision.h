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
// does not wait for the next pass), while some program wants a pass every
// cycle; up to twice that otherwise (see QuietPassDue). A change holds from
// the next pass on. Any thread.
uint32_t GetSupervisionCycle();
void SetSupervisionCycle(uint32_t milliseconds);

class Program;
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
// milliseconds; 0, the start, when not known) and how long the reports are
// apart (0 when not known: taken as two cycles). A pass builds and hands
// over the records only when the report comes before the next pass is due
// (or when the time is not known or already past). The programs' counters
// are sampled at every pass all the same. Any thread.
void SetNextReportDue(uint64_t tickMs, uint32_t intervalMs = 0);

// The report thread's own quiet passes. While every program simply runs,
// a pass has nothing to do but sample the programs for the report's list and
// look whether that is still so; the report thread then makes that pass
// itself just before its report (ReportQuietPass), so that a quiet runner
// wakes once a second rather than twice. The supervising thread meanwhile
// waits only for the end of a process and its wake event (a stop, a pause, a
// fresh list, or the report's pass asking for its own), and makes a pass
// itself only when the report's passes stop coming for a while
// (kReportPassesGraceCycles). Declared by the report thread when it starts
// reporting and withdrawn when it ends; without it (as in tests of the
// passes alone) the supervising thread makes every pass. Any thread.
void SetQuietPassesByReport(bool byReport);
// The quiet pass on the report's thread: the programs are sampled and their
// status list handed over when list is true (and the list becomes wanted),
// only looked at otherwise. A program that wants a pass every cycle, or a
// process the supervising thread does not wait for, brings its pass at once.
// False, and nothing done, unless the supervising thread has left the passes
// to the report (it is in its wait with every program running quietly) or
// when it takes them back meanwhile (a process ended): the report then goes
// with the list held.
bool ReportQuietPass(Programs* programs, bool list);

// Whether a program wants a pass every cycle: a process that does not run
// (a start, a restart or a crash action still to come; a disabled program,
// one without a process), a paused one, a schedule, pop-up rules, or an event
// other than the crash and the start and stop events (the processor and
// memory events sample at every step). A running program with none of these
// has nothing a pass can do but sample it: its crash is stepped the moment
// it happens. Supervising thread (or any while the thread does not run).
bool WantsEveryCycle(Program& program);

// The passes come once a cycle while some program wants them; otherwise
// every other cycle (once a second), as often as the report reads them: the
// wake-ups of a runner whose programs simply run are what it costs. Such a
// quiet pass is placed just before the next report (or the one after it when
// this pass served that one), never sooner than one cycle nor much later than
// two cycles after the pass at start, so that the report still reads a list
// made moments before. The end of a process
// is stepped at once either way; a step that leaves its program wanting
// passes brings the next one back onto the cycle. Exposed for tests.
uint64_t QuietPassDue(uint64_t start, uint32_t cycle, bool listWanted, uint64_t reportDue, uint32_t reportInterval);

}  // namespace Sprocklet
