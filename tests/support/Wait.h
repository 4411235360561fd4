// Waiting in a test for an event, with a deadline and a poll interval:
// WaitFor(condition, ms, stepMs) (tests/support/Deadline.h).
#pragma once

#include "tests/support/Deadline.h"

using kvtest::WaitFor;
