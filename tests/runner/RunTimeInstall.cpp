// The runner's tests run the model's objects as the runner program does: with
// the runner's run-time, installed before any test reads a definition.
#include "runner/RunTime.h"

namespace {

[[maybe_unused]] const bool installed = (Sprocklet::RunnerRunTime::Install(), true);

}  // namespace
