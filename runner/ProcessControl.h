// Process control helpers of the runner that are not members of the model.
#pragma once

#include "Framework/Object.h"
#include "platform/types.h"

namespace Kestrevane {
class ProcessStatus;
}

namespace Sprocklet {

// The console control handler installed when the runner gives a console
// program a console: TRUE (handled, so the runner's own handler does not
// see it) for Ctrl-C, Ctrl-Break, close, logoff and shutdown.
BOOL ChildConsoleCtrlHandler(DWORD ctrlType);

class Process;
// The status record of a process (Name empty); empty without a processor
// counter. Takes the process's lock.
Ref<Kestrevane::ProcessStatus> ProcessStatusOf(Process& process);

}  // namespace Sprocklet
