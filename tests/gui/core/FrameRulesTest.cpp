// The main frame's rules without windows: 16-bit number fields, the network
// answers of the wizard and the preferences, the command states, tool tips
// and the User-Agent text.
#include "GuiTestSupport.h"
#include "gui/shell/core/FrameRules.h"
#include "gui/shell/core/Strings.h"

using namespace guitest;

// Because the range is checked after the narrowing, large numbers can pass. 70000 - 65536 = 4464
// is accepted and 65536 and 4294967296 both become 0, while 40000 turns into -25536 and is out of
// range. The number with twenty nines does not fit 64 bits and counts as no number.
TEST(FrameRules, ShortFieldsAreReadAs64BitsThenNarrowedThenRangeChecked) {
    struct Row {
        const char* text;
        FieldResult result;
        int16_t value;
    } rows[] = {
        {"8080", FieldResult::Ok, 8080},       {" 60 ", FieldResult::Ok, 60},
        {"0", FieldResult::Ok, 0},             {"32767", FieldResult::Ok, 32767},
        {"70000", FieldResult::Ok, 4464},      {"40000", FieldResult::OutOfRange, 0},
        {"-1", FieldResult::OutOfRange, 0},    {"65536", FieldResult::Ok, 0},
        {"", FieldResult::NotANumber, 0},      {"12a", FieldResult::NotANumber, 0},
        {"+", FieldResult::NotANumber, 0},     {"99999999999999999999", FieldResult::NotANumber, 0},
        {"4294967296", FieldResult::Ok, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // -7 lies outside the permitted range, so it cannot come from a successful read. If it is
        // still there after a failure, the output was left alone.
        int16_t value = -7;
        EXPECT_EQ(ParseShortField(Wide(row.text), 0, 32767, &value), row.result);
        if (row.result == FieldResult::Ok) EXPECT_EQ(value, row.value);
        else EXPECT_EQ(value, -7);
    }
}

// The interval is kept from 60 to 1440, both included, and anything else becomes 60: 1441 goes to
// 60 too, not to the nearest limit. It is corrected silently and also with the system settings,
// where address and port are not checked at all.
TEST(FrameRules, NetworkAnswersValidateAndBecomeTheProxy) {
    struct Row {
        bool system;
        const char* address;
        int16_t port, interval;
        unsigned error;
        int control;
        int16_t interval_after;
        bool proxy;
    } rows[] = {
        {true, "", 0, 60, 0, 0, 60, false},
        {true, "ignored", 8080, 30, 0, 0, 60, false},
        {false, "", 8080, 90, IDS_PROXY_SERVER_EMPTY, IDC_PROXY_ADDRESS, 90, false},
        {false, "p", 0, 90, IDS_PROXY_PORT_ZERO, IDC_PROXY_PORT, 90, false},
        {false, "p", 8080, 1440, 0, 0, 1440, true},
        {false, "p", 8080, 1441, 0, 0, 60, true},
        {false, "p", 8080, 59, 0, 0, 60, true},
    };
    for (const Row& row : rows) {
        NetworkAnswers a;
        a.useSystemSettings = row.system;
        a.proxyAddress = Wide(row.address);
        a.proxyPort = row.port;
        a.newsInterval = row.interval;
        // The call may change its argument: a corrected interval is written back into the answers,
        // so they have to be read after it.
        ValidationError e = ValidateNetworkAnswers(a);
        EXPECT_EQ(e.textId, row.error);
        EXPECT_EQ(e.controlId, row.control);
        EXPECT_EQ(a.newsInterval, row.interval_after);
        // A text id of 0 means valid. Only then is a proxy built, and its reference stays empty
        // when the system settings are used.
        if (!e.textId) {
            Ref<ProxyConfig> proxy = ProxyFromAnswers(a);
            EXPECT_EQ(bool(proxy), row.proxy);
            if (proxy) {
                EXPECT_EQ(Text(proxy->Server), row.address);
                EXPECT_EQ(proxy->Port, row.port);
            }
        }
    }
}

// The flags in each row stand in the order of the checks below. A missing target overrules the
// other two inputs, so the first row expects nothing although it is logged on and local.
TEST(FrameRules, CommandStatesFollowTheTargetConnection) {
    struct Row {
        bool proxy, loggedOn, local;
        CommandStates want;
    } rows[] = {
        // No target: nothing (the services' desktop is never offered here).
        {false, true, true, {false, false, false, false, false, false, false, false, false}},
        // The local connection logged on: close, edit, delete.
        {true, true, true, {false, true, true, true, false, false, false, false, false}},
        // A remote connection logged on: everything but restore and session 0.
        {true, true, false, {false, true, true, true, true, true, true, true, false}},
        // A remote connection not logged on: restore, edit, delete, wake.
        {true, false, false, {true, false, true, true, true, false, false, false, false}},
    };
    for (const Row& row : rows) {
        CommandStates s = ComputeCommandStates(row.proxy, row.loggedOn, row.local);
        // Each command is compared on its own, so a failure names the one that is wrong.
        EXPECT_EQ(s.restore, row.want.restore);
        EXPECT_EQ(s.close, row.want.close);
        EXPECT_EQ(s.edit, row.want.edit);
        EXPECT_EQ(s.remove, row.want.remove);
        EXPECT_EQ(s.wake, row.want.wake);
        EXPECT_EQ(s.sleep, row.want.sleep);
        EXPECT_EQ(s.restart, row.want.restart);
        EXPECT_EQ(s.shutdown, row.want.shutdown);
        EXPECT_EQ(s.session0, row.want.session0);
    }
}

TEST(FrameRules, ToolTipsAndTheUserAgent) {
    EXPECT_EQ(Text(CommandToolTip(ID_CONNECTION_OPEN)), "Adds a connection to a computer");
    EXPECT_TRUE(CommandToolTip(31999).IsEmpty());
    // The loop takes the ids between the two as one run of numbers. An id without a text passes as
    // well, since its length is 0.
    for (unsigned id = ID_VIEW_SERVERLIST; id <= ID_VIEW_STATUS_BAR; ++id) EXPECT_LE(CommandToolTip(id).GetLength(), 79u);
    AppVersion v;
    v.major = 1;
    v.minor = 4;
    v.build = 5539;
    v.specialBuild = L"GA";
    EXPECT_EQ(Text(BuildUserAgentText(v)), "KVUI 64 GA/1.4.5539");
    v.specialBuild = L"";
    // An empty special build leaves the space before the slash in place; the text is not tidied
    // up.
    EXPECT_EQ(Text(BuildUserAgentText(v)), "KVUI 64 /1.4.5539");
}

// All divisions drop the remainder. For 1024 x 768 the height is 691 (from 691.2), the width 691 *
// 4 / 3 = 921, and the margins are 103 / 2 = 51 and 77 / 2 = 38. For 800 x 1000 the width would be
// 1200, so it is cut to 800. The origin of the available area is added last: 100 + 178 = 278 in
// the final row.
TEST(FrameRules, TheFrameTakesNineTenthsOfTheScreensHeightAndFourThirdsOfThatCentred) {
    struct Row {
        QRect available, frame;
    } rows[] = {
        {QRect(0, 0, 1920, 1080), QRect(312, 54, 1296, 972)},
        {QRect(0, 0, 1280, 800), QRect(160, 40, 960, 720)},
        {QRect(0, 0, 1024, 768), QRect(51, 38, 921, 691)},
        {QRect(0, 0, 800, 1000), QRect(0, 50, 800, 900)},     // narrow: the whole width
        {QRect(100, 30, 1280, 770), QRect(278, 68, 924, 693)},  // after a panel
    };
    for (const Row& r : rows) EXPECT_EQ(MainFrameGeometry(r.available), r.frame) << r.available.width();
}
