// scmd's names of the service states, as its log ("NAME: old -> new") and
// `scmd list` and `query` show them: walked over every value a state may
// take and some it may not. Each state has a name of its own; a value that
// is no state has none (the verbs then print "?").
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/scmd/scmd.h"

TEST(ScmdStateNames, EachStateHasItsOwnNameAndNoOtherValueHasOne) {
    struct Row {
        DWORD value;
        const char* name;  // null: no state
    } rows[] = {
        {0, nullptr},
        {SERVICE_STOPPED, "stopped"},
        {SERVICE_START_PENDING, "start-pending"},
        {SERVICE_STOP_PENDING, "stop-pending"},
        {SERVICE_RUNNING, "running"},
        {SERVICE_CONTINUE_PENDING, "continue-pending"},
        {SERVICE_PAUSE_PENDING, "pause-pending"},
        {SERVICE_PAUSED, "paused"},
        {SERVICE_PAUSED + 1, nullptr},
        {0x100, nullptr},
        {0xFFFFFFFFu, nullptr},
    };
    std::set<std::string> seen;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        const char* name = scmd::StateName(static_cast<scmd::State>(row.value));
        if (!row.name) {
            EXPECT_EQ(name, nullptr);
            continue;
        }
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, row.name);
        EXPECT_TRUE(seen.insert(name).second) << "a name two states share: " << name;
    }
}
