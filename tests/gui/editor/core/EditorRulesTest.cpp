// The editor's rules without widgets: strict number fields, the Up/Down
// moves of lists, the OK decision, the default definition, the processor
// names and the caption.
#include <gtest/gtest.h>

#include "gui/editor/core/EditorRules.h"
#include "gui/editor/core/Exchange.h"
#include "gui/shell/core/RowMoves.h"
#include "gui/shell/core/Strings.h"
#include "model/Recovery.h"
#include "model/Settings.h"
#include "remote/SystemTypes.h"

namespace {

// Text and Wide convert between the plain literals of the tables and the wide text the rules take.
std::string Text(const TString<wchar_t>& s) { return s.ToUtf8().GetString(); }
TString<wchar_t> Wide(const char* s) { return TString<char>(s).ToWide(); }

// The two refusals differ: OutOfRange is a number that fits 64 bits but not the limits, NotANumber
// is anything else. That is why 9223372036854775808, one above the largest int64, counts as
// NotANumber.
TEST(EditorExchange, NumbersAreReadIn64BitsAndRangeCheckedBeforeNarrowing) {
    struct Case {
        const char* text;
        int64_t min, max;
        FieldResult result;
        int64_t value;
    } cases[] = {
        {"8080", 0, 65535, FieldResult::Ok, 8080},
        {"  42  ", 0, 100, FieldResult::Ok, 42},
        {"-5", -10, 10, FieldResult::Ok, -5},
        {"+7", 0, 10, FieldResult::Ok, 7},
        // 70000 is no port: it is refused, never taken as 70000 - 65536 = 4464.
        {"70000", 0, 65535, FieldResult::OutOfRange, 0},
        // 40000 in a 0..32767 field is refused (a 16-bit narrowing would make it negative).
        {"40000", 0, 32767, FieldResult::OutOfRange, 0},
        {"4294967296", 0, UINT32_MAX, FieldResult::OutOfRange, 0},
        {"9223372036854775807", 0, INT64_MAX, FieldResult::Ok, INT64_MAX},
        {"-9223372036854775808", INT64_MIN, 0, FieldResult::Ok, INT64_MIN},
        {"9223372036854775808", 0, INT64_MAX, FieldResult::NotANumber, 0},
        {"99999999999999999999", 0, INT64_MAX, FieldResult::NotANumber, 0},
        {"", 0, 10, FieldResult::NotANumber, 0},
        {"  ", 0, 10, FieldResult::NotANumber, 0},
        {"12a", 0, 100, FieldResult::NotANumber, 0},
        {"0x10", 0, 100, FieldResult::NotANumber, 0},
        {"1 2", 0, 100, FieldResult::NotANumber, 0},
        {"-", 0, 100, FieldResult::NotANumber, 0},
        {"1.5", 0, 100, FieldResult::NotANumber, 0},
    };
    for (const Case& c : cases) {
        // The result is compared for accepted text alone, and the fresh variable keeps one row
        // from seeing the value of another.
        int64_t value = 0;
        EXPECT_EQ(ParseNumber(Wide(c.text), c.min, c.max, &value), c.result) << c.text;
        if (c.result == FieldResult::Ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    // The unsigned reader has to refuse a minus sign itself. The C library's unsigned conversions
    // accept "-1" and wrap it to the largest value.
    uint64_t u = 0;
    EXPECT_EQ(ParseUnsignedNumber(Wide("-1"), 0, 10, &u), FieldResult::NotANumber);
    EXPECT_EQ(ParseUnsignedNumber(Wide("18446744073709551615"), 0, UINT64_MAX, &u), FieldResult::Ok);
    EXPECT_EQ(u, UINT64_MAX);
    EXPECT_EQ(ParseUnsignedNumber(Wide("18446744073709551616"), 0, UINT64_MAX, &u), FieldResult::NotANumber);
}

TEST(ListRowMoves, UpAndDownStopAtTheEdgesAndMoveBlocksInOrder) {
    using Moves = std::vector<std::pair<int, int>>;
    // Rows 0 and 2 of three: Up stops at once (row 0 is at the top).
    EXPECT_EQ(PlanMoveUp({0, 2}), Moves{});
    // A pair is a row and its new place. Row 1 goes first and leaves place 1 free for row 2, so
    // the block keeps its order.
    EXPECT_EQ(PlanMoveUp({1, 2}), (Moves{{1, 0}, {2, 1}}));
    EXPECT_EQ(PlanMoveUp({}), Moves{});
    // Down walks from the last selected row; the last row stops it.
    EXPECT_EQ(PlanMoveDown({0, 1}, 3), (Moves{{1, 2}, {0, 1}}));
    // Row 2 is the last of three and is looked at first, so the plan ends empty and row 0 stays
    // where it is, although there is room below it.
    EXPECT_EQ(PlanMoveDown({0, 2}, 3), Moves{});
    EXPECT_EQ(PlanMoveDown({1}, 2), Moves{});
    EXPECT_EQ(PlanMoveDown({0}, 2), (Moves{{0, 1}}));
}

TEST(EditorRules, OkClosesAnUnchangedDefinitionWithoutAskingAndAsksOtherwise) {
    // The decision compares the saved texts, not the objects, so any difference in the text counts
    // as a change.
    TString<char> a("<?xml version=\"1.0\" ?><Daemon/>"), b("<?xml version=\"1.0\" ?><Daemon><Definition/></Daemon>");
    EXPECT_EQ(DecideEditorCommit(false, a, a), EditorCommit::CloseUnchanged);
    EXPECT_EQ(DecideEditorCommit(false, b, a), EditorCommit::AskUpdate);
    // A new service is always asked for and installed, changed or not.
    EXPECT_EQ(DecideEditorCommit(true, a, a), EditorCommit::AskCreate);
}

// Covers what a new service starts with. The objects are checked before they are followed further,
// so a missing part is a failed check and not a crash.
TEST(EditorRules, TheDefaultDefinitionIsARunnerServiceWithThreeRestartsAndNoPrograms) {
    Ref<Sprocklet::Daemon> daemon = CreateDefaultDaemon();
    ASSERT_TRUE(daemon->GetDefinition());
    EXPECT_TRUE(daemon->IsManagedService());
    // The programs are absent, not an empty list, so code that reads a new definition has to
    // expect null here.
    EXPECT_FALSE(daemon->GetDefinition()->GetPrograms());
    Ref<Sprocklet::Recovery> recovery = daemon->GetDefinition()->GetAdvanced()->GetRecovery();
    ASSERT_TRUE(recovery);
    ASSERT_EQ(recovery->GetCount(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        // The cast gives null for another kind of action, so the assertion below also checks the
        // kind.
        Ref<Sprocklet::RestartDaemon> restart = Ref<Sprocklet::RestartDaemon>::CastFrom(recovery->ItemAt(i));
        ASSERT_TRUE(restart);
        EXPECT_EQ(restart->RestartDelay, 60u);
    }
    // Its text loads back into the same text (the editor compares texts).
    TString<char> text = DefinitionText(daemon.Get());
    // If a clone printed differently, the editor would take an untouched definition for a changed
    // one and ask about an update on OK.
    Ref<Sprocklet::Daemon> again = daemon->Clone();
    ASSERT_TRUE(again);
    EXPECT_STREQ(DefinitionText(again.Get()).GetString(), text.GetString());
}

// Bit n of the mask is shown as number n + 1: 10 is 2 + 8, bits 1 and 3, so processors 2 and 4.
TEST(EditorRules, ProcessorNamesFollowTheActiveMaskBelowTheCount) {
    // The count limits the mask: 0xFF with two processors gives two names, and with none an empty
    // list. With 70 processors the rows above 63 have no bit in the mask and get no name, while
    // bit 63 still gives "Processor 64".
    struct Case {
        uint64_t processors, mask;
        std::vector<std::string> names;
    } cases[] = {
        {4, 10, {"Processor 2", "Processor 4"}},
        {2, 0xFF, {"Processor 1", "Processor 2"}},
        {0, 0xFF, {}},
        {70, ~uint64_t(0) & (uint64_t(1) << 63), {"Processor 64"}},
    };
    for (const Case& c : cases) {
        Ref<Kestrevane::SystemInfo> info = new Kestrevane::SystemInfo();
        Ref<Kestrevane::ProcessorInfo> cpu = new Kestrevane::ProcessorInfo();
        cpu->Processors = c.processors;
        cpu->ActiveMask = c.mask;
        info->SetProcessorInfo(cpu);
        TStrings<wchar_t> names = ProcessorNamesFrom(info.Get());
        std::vector<std::string> got;
        for (uint32_t i = 0; i < names.GetCount(); ++i) got.push_back(Text(names[i]));
        EXPECT_EQ(got, c.names) << c.processors << " " << c.mask;
    }
    // Information without a processor part and no information at all both give an empty list, so
    // the caller needs no null check.
    Ref<Kestrevane::SystemInfo> bare = new Kestrevane::SystemInfo();
    EXPECT_EQ(ProcessorNamesFrom(bare.Get()).GetCount(), 0u);
    EXPECT_EQ(ProcessorNamesFrom(nullptr).GetCount(), 0u);
}

TEST(EditorRules, CaptionsTreeTextsAndRegisteredStrings) {
    // The name is used in the caption of an existing service alone. For a new one "x" is ignored.
    EXPECT_EQ(Text(EditorCaption(true, Wide("x"))), "Create New Service");
    EXPECT_EQ(Text(EditorCaption(false, Wide("web"))), "Modify Service 'web'");
    EXPECT_EQ(Text(EditorPageText(EditorPage::Service)), "Service");
    EXPECT_EQ(Text(EditorPageText(EditorPage::NotificationAccounts)), "Notification Accounts");
    EXPECT_EQ(Text(EditorPageText(EditorPage::ProgramPopups)), "Popups");
    EXPECT_EQ(GetEditorPageInfo(EditorPage::Programs).idd, 252);
    // The editor's table is found after the main one; the main one's texts stay.
    EXPECT_EQ(Text(LoadResourceString(IDS_EDITOR_CHECK)), "Check");
    EXPECT_EQ(Text(LoadResourceString(IDS_UPDATE)), "Update");
    // An id found in neither table gives empty text, not an error.
    EXPECT_EQ(Text(LoadResourceString(1)), "");
}

}  // namespace
