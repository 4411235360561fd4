// What the runner adds to the environment of a program it starts.
//
// Called on the thread that starts the program (the supervising thread).
#pragma once

#include "model/Programs.h"

namespace Sprocklet {

// The affinity as processor numbers from 1: "All", "None", or runs such as
// "1-2,4".
TString<wchar_t> FormatAffinityMask(uint64_t mask);

// A new list for one start of the program: a copy of the program's
// variables (none without Environment), then the SERVICE_ variables of the
// current service (its settings, when it has a definition with settings)
// and of the program's process. The program's own list is not changed.
Ref<EnvironmentVariables> BuildStartEnvironment(Program& program);

}  // namespace Sprocklet
