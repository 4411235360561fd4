// The string table: texts by id, formatting with wide arguments.
#include "gui/shell/core/Strings.h"
#include "tests/gui/core/GuiTestSupport.h"

using guitest::Text;

// Looks up texts by id and fills their placeholders with wide strings or numbers, comparing the
// results as UTF-8.
TEST(StringTable, TextsByIdAndFormats) {
    EXPECT_EQ(Text(LoadResourceString(IDS_READY_STATUS)), "Ready");
    EXPECT_EQ(Text(LoadResourceString(IDS_CONFIRM_DISCONNECT)),
              "Are you sure you want to disconnect from the remote computer?");
    // An id without a text gives an empty string, not an error, and so does 0.
    EXPECT_EQ(Text(LoadResourceString(1)), "");
    EXPECT_EQ(Text(LoadResourceString(0)), "");
    EXPECT_EQ(Text(FormatResourceString(IDS_CONNECT_FAILED, L"h\u00f6st", L"Refused")),
              "Unable to connect to 'h\u00f6st' due to the following reason:\n\nRefused");
    EXPECT_EQ(Text(FormatResourceString(IDS_NEWS_UNREAD_MANY, 12)), "You have 12 unread news items");
}
