// The model's run-time is an interface with no bodies of its own (its hooks
// are pure): a run-time that leaves a hook out cannot be made, so the runner
// cannot forget one and silently do nothing. The do-nothing run-time is one
// of its own, and it is what a program that installs none (one linking only
// the model, as the desktop application and the server do) runs its objects
// with.
#include <gtest/gtest.h>

#include <type_traits>

#include "model/RunTime.h"

using namespace Sprocklet;

static_assert(std::is_abstract_v<RunTime>, "the run-time interface has no bodies");

TEST(RunTimeInterface, AProgramThatInstallsNoneRunsItsObjectsWithTheNeutralOne) {
    EXPECT_EQ(&RunTime::Current(), &RunTime::Neutral());
    EXPECT_EQ(&RunTime::Neutral(), &RunTime::Neutral()) << "one neutral run-time for the program";
}
