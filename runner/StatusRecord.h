// The status record of one process for the status report: its figures,
// its counters and its entry in the system's process list.
//
// Called on the thread that samples the counters (the supervising thread
// for programs, the service body for the runner itself).
#pragma once

#include "Framework/System/Win32/Counters.h"
#include "remote/StatusTypes.h"

namespace Sprocklet {

// A new record: Name as given, the process's id, priorities, affinity and
// object counts, Cpu as the processor share of the last second, Memory as
// the newest memory sample (KB, 0 without one), and the figures of its
// entry in the process list (0 when it has none).
Ref<Kestrevane::ProcessStatus> FillProcessStatus(Ref<CProcess> process, Ref<Counters::Memory> memory,
                                                 Ref<Counters::Processor> processor, const TString<wchar_t>& name);

}  // namespace Sprocklet
