// Process control helpers of the runner that are not members of the model.
#pragma once

#include "platform/types.h"

namespace Sprocklet {

// The console control handler installed when the runner gives a console
// program a console: TRUE (handled, so the runner's own handler does not
// see it) for Ctrl-C, Ctrl-Break, close, logoff and shutdown.
BOOL ChildConsoleCtrlHandler(DWORD ctrlType);

}  // namespace Sprocklet
