// The runner's run-time of the model's objects: one for the program,
// installed by Install. Its operations are defined beside their subjects
// (runner/RunTime.h lists the files).
#include "runner/RunTime.h"

namespace Sprocklet {

void RunnerRunTime::Install() {
    // Never destroyed: a thread still running at the program's exit may ask.
    static RunnerRunTime* runTime = new RunnerRunTime();
    RunTime::Install(runTime);
}

}  // namespace Sprocklet
