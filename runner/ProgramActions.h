// The runner's actions that stop, start and run programs: Restart and
// RunPrograms (their bodies are members of the model's action classes).
//
// RunPrograms runs its processes one after another on a thread of its own
// and waits for that run for a bounded time, so a long-running process does
// not hold up the supervision of every program of the service; the run
// goes on in the background after the wait.
#pragma once

#include <cstdint>

namespace Sprocklet {

// How long RunPrograms waits for its processes before it returns, in
// milliseconds (30000 unless changed). Any thread.
uint32_t GetRunProgramsWaitLimit();
void SetRunProgramsWaitLimit(uint32_t milliseconds);

}  // namespace Sprocklet
