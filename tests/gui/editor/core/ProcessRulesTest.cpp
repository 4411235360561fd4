// The process page's rules as tables: priority classes and trackbar
// positions, the choice tables, process groups, the processors of a system
// information with their real bits, and the affinity mask of the ticks.
#include <gtest/gtest.h>

#include "gui/editor/core/ProcessRules.h"
#include "gui/shell/core/Strings.h"
#include "tests/gui/core/GuiTestSupport.h"

using guitest::Text;
using guitest::Wide;
using namespace process_rules;

namespace {

// Tables check how stored process settings turn into what the page shows and back again:
// priorities, choices, group names and processor ticks. Info wraps a processor count and an active
// mask in the smallest system information ActiveProcessors can read, and Names flattens the
// resulting list for comparison. That same list then feeds AffinityMask and IsTicked, which work
// with each processor's own bit instead of its place in the list.
Ref<Kestrevane::SystemInfo> Info(uint64_t processors, uint64_t activeMask) {
    Ref<Kestrevane::SystemInfo> info = new Kestrevane::SystemInfo();
    Ref<Kestrevane::ProcessorInfo> cpu = new Kestrevane::ProcessorInfo();
    cpu->Processors = processors;
    cpu->ActiveMask = activeMask;
    info->SetProcessorInfo(cpu);
    return info;
}

// Joins name and bit, as in "Processor 2@1", so one comparison covers both. The number in the name
// counts from one and the bit from zero.
std::vector<std::string> Names(const std::vector<Processor>& list) {
    std::vector<std::string> out;
    for (const Processor& p : list) out.push_back(Text(p.name) + "@" + std::to_string(p.bit));
    return out;
}

}  // namespace

// Positions follow rank and not numeric size: 0x4000 sits at 1, below 0x20 at 2. A position
// therefore has to come from a table lookup, not from comparing values.
TEST(ProcessRules, PriorityClassesMapToTrackbarPositionsAndBack) {
    struct Case {
        uint32_t value;
        int position;
        const char* text;
    } cases[] = {
        {0x40, 0, "Idle"},    {0x4000, 1, "Below Normal"}, {0x20, 2, "Normal"},
        {0x8000, 3, "Above Normal"}, {0x80, 4, "High"},    {0x100, 5, "Realtime"},
        // Not in the table: "Above Normal", as the page has always shown it.
        {0, 3, "Above Normal"},  {0x21, 3, "Above Normal"}, {0xFFFFFFFF, 3, "Above Normal"},
    };
    for (const Case& c : cases) {
        int position = FindPriorityClassIndex(c.value);
        EXPECT_EQ(position, c.position) << c.value;
        EXPECT_EQ(Text(TString<wchar_t>(PriorityTextAt(position))), c.text);
    }
    // Going from position to class and back must return the same position, or a trackbar left
    // alone would move when the page is loaded again.
    for (int position = 0; position < 6; ++position)
        EXPECT_EQ(FindPriorityClassIndex(PriorityClassAt(position)), position);
    // Every table text is also the string table's text of its id.
    for (const auto* table : {&kProgramTypes, &kWindowStates, &kProcessGroups, &kPriorityClasses})
        for (const Choice& c : *table) EXPECT_EQ(Text(LoadResourceString(c.stringId)), Text(c.text)) << c.stringId;
}

// Order is checked along with the values, since both sides are vectors. A choice's value is not
// its index: "Hidden" is second in its list but carries 0.
TEST(ProcessRules, WindowStatesAndProgramTypesCarryTheModelsValues) {
    std::vector<std::pair<std::string, int>> states, types;
    for (const Choice& c : kWindowStates) states.push_back({Text(c.text), c.value});
    for (const Choice& c : kProgramTypes) types.push_back({Text(c.text), c.value});
    EXPECT_EQ(states, (std::vector<std::pair<std::string, int>>{
                          {"Normal", 5}, {"Hidden", 0}, {"Minimized", 6}, {"Force Minimized", 11}, {"Maximized", 3}}));
    EXPECT_EQ(types, (std::vector<std::pair<std::string, int>>{{"X11 or Background Application", 0}, {"Console Application", 1}}));
}

// A split needs exactly one backslash: none or two is refused, while an empty prefix is accepted.
// Only the prefix is upper-cased; the name keeps its case.
TEST(ProcessRules, ProcessGroupsSplitIntoAnUpperCasePrefixAndAName) {
    struct Case {
        const char* stored;
        bool split;
        const char* prefix;
        const char* name;
    } cases[] = {
        {"Local\\Builds", true, "LOCAL", "Builds"},
        {"GLOBAL\\x", true, "GLOBAL", "x"},
        {"other\\x", true, "OTHER", "x"},
        {"", false, "keep", "keep"},
        {"NoSeparator", false, "keep", "keep"},
        {"a\\b\\c", false, "keep", "keep"},
        {"\\name", true, "", "name"},
    };
    for (const Case& c : cases) {
        // Both outputs start as "keep", so the refused rows also prove that a failed split leaves
        // the caller's strings untouched.
        TString<wchar_t> prefix = Wide("keep"), name = Wide("keep");
        EXPECT_EQ(SplitProcessGroup(Wide(c.stored), &prefix, &name), c.split) << c.stored;
        EXPECT_EQ(Text(prefix), c.prefix) << c.stored;
        EXPECT_EQ(Text(name), c.name) << c.stored;
    }
    // The third argument is what comes back when the name is empty: "Local\old" is returned as
    // stored, without upper-casing its prefix.
    EXPECT_EQ(Text(JoinProcessGroup(Wide("LOCAL"), Wide("Builds"), Wide("old"))), "LOCAL\\Builds");
    EXPECT_EQ(Text(JoinProcessGroup(Wide("LOCAL"), Wide(""), Wide("Local\\old"))), "Local\\old");
    EXPECT_EQ(Text(JoinProcessGroup(Wide(""), Wide("x"), Wide(""))), "");
}

// Mask 10 is binary 1010, so bits 1 and 3 give processors 2 and 4. Bits beyond the processor count
// are ignored: a count of 2 with mask 0xFF yields two entries.
TEST(ProcessRules, ProcessorsKeepTheirOwnBitsWhenTheActiveMaskHasGaps) {
    struct Case {
        uint64_t processors, active;
        std::vector<std::string> names;
    } cases[] = {
        {4, 0xF, {"Processor 1@0", "Processor 2@1", "Processor 3@2", "Processor 4@3"}},
        {4, 10, {"Processor 2@1", "Processor 4@3"}},
        {2, 0xFF, {"Processor 1@0", "Processor 2@1"}},
        {0, 0xFF, {}},
        {64, uint64_t(1) << 63, {"Processor 64@63"}},
        {100, uint64_t(1) << 63, {"Processor 64@63"}},  // numbers past 64 have no bit
    };
    for (const Case& c : cases) {
        // Starts false so that the call itself has to set it. A count of zero still reports known,
        // which keeps an empty list apart from missing information.
        bool known = false;
        EXPECT_EQ(Names(ActiveProcessors(Info(c.processors, c.active), &known)), c.names) << c.active;
        EXPECT_TRUE(known);
    }
    bool known = true;
    // A null reference and a system information without processor information both give an empty
    // list and count as unknown.
    EXPECT_TRUE(ActiveProcessors(Ref<Kestrevane::SystemInfo>(), &known).empty());
    EXPECT_FALSE(known);
    EXPECT_TRUE(ActiveProcessors(new Kestrevane::SystemInfo(), &known).empty());
    EXPECT_FALSE(known);
}

// The ticks run parallel to the list, and each tick contributes its processor's own bit. Ticking
// every entry gives all ones instead of the sum of the bits, even when the list has gaps.
TEST(ProcessRules, TheAffinityMaskHoldsTheBitsOfTheTickedProcessors) {
    std::vector<Processor> four = ActiveProcessors(Info(4, 0xF));
    std::vector<Processor> gaps = ActiveProcessors(Info(4, 10));  // processors 2 and 4
    std::vector<Processor> many = ActiveProcessors(Info(64, ~uint64_t(0)));
    struct Case {
        const std::vector<Processor>* list;
        std::vector<bool> ticked;
        uint64_t mask;
    } cases[] = {
        {&four, {true, true, false, false}, 3},
        {&four, {true, true, true, true}, ~uint64_t(0)},  // all ticked: no mask
        {&four, {false, false, false, false}, 0},
        {&gaps, {true, false}, 2},   // "Processor 2" is bit 1, not bit 0
        {&gaps, {false, true}, 8},   // "Processor 4" is bit 3
        {&gaps, {true, true}, ~uint64_t(0)},
    };
    for (const Case& c : cases) EXPECT_EQ(AffinityMask(*c.list, c.ticked), c.mask);
    // Index 32 is the 33rd processor and must give bit 32, which does not fit in a 32-bit mask.
    std::vector<bool> only33(64, false);
    only33[32] = true;
    EXPECT_EQ(AffinityMask(many, only33), uint64_t(1) << 32);
    // With no processors there is none left unticked, so the result is the same all ones as for a
    // full set of ticks.
    EXPECT_EQ(AffinityMask({}, {}), ~uint64_t(0));

    // Loading ticks each processor by its own bit.
    std::vector<bool> ticks;
    // Mask 8 is bit 3 alone, so "Processor 2" stays unticked and "Processor 4" is ticked.
    for (const Processor& p : gaps) ticks.push_back(IsTicked(p, 8));
    EXPECT_EQ(ticks, (std::vector<bool>{false, true}));
    // The all-ones mask must load as every box ticked, mirroring what AffinityMask returns for a
    // full set.
    for (const Processor& p : four) EXPECT_TRUE(IsTicked(p, ~uint64_t(0)));
}

// Only '/' divides a path here: a backslash stays in the name, a path without a slash is returned
// whole, and one ending in a slash has an empty name.
TEST(ProcessRules, FileNamesAreTheTextAfterTheLastSlash) {
    EXPECT_EQ(Text(FileNameOf(Wide("/opt/app/worker.sh"))), "worker.sh");
    EXPECT_EQ(Text(FileNameOf(Wide("worker"))), "worker");
    EXPECT_EQ(Text(FileNameOf(Wide("/opt/we\\ird.exe"))), "we\\ird.exe");
    EXPECT_EQ(Text(FileNameOf(Wide("/opt/"))), "");
}
