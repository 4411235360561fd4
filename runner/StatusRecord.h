// The status record of one process for the status report: its figures,
// its counters and its entry in the system's process list.
//
// Called on the thread that samples the counters (the supervising thread
// for programs, the service body for the runner itself).
#pragma once

#include "Framework/System/Win32/Counters.h"
#include "remote/StatusTypes.h"

namespace Sprocklet {

// The processor share a status carries is the one over the last second,
// whether its counter was sampled every half second or every second.
constexpr uint32_t kStatusShareSpanMs = 1000;

// The counters of a process whose records are made here keep only what a
// record reads: the newest memory sample, and the processor samples back to
// the share's span.
inline Ref<Counters::Memory> NewStatusMemoryCounter(int32_t windowSeconds) {
    return new Counters::Memory(windowSeconds, 0);
}
inline Ref<Counters::Processor> NewStatusProcessorCounter(int32_t windowSeconds) {
    return new Counters::Processor(windowSeconds, kStatusShareSpanMs);
}

// A new record: Name as given, the process's id, priorities, affinity and
// object counts, Cpu as the processor share of the last second, Memory as
// the newest memory sample (KB, 0 without one), and the figures of its
// entry in the process list (0 when it has none).
Ref<Kestrevane::ProcessStatus> FillProcessStatus(Ref<CProcess> process, Ref<Counters::Memory> memory,
                                                 Ref<Counters::Processor> processor, const TString<wchar_t>& name);

}  // namespace Sprocklet
