/*
 * Translates stored process settings into what lists, a trackbar and check boxes show, and back. A
 * priority class's index in its table is its trackbar position, so the lookups by value and by
 * position depend on the same row order. For affinity, ActiveProcessors yields the bits, the
 * caller keeps one tick for each, and AffinityMask folds both into a mask.
 */
#include "gui/editor/core/ProcessRules.h"

#include <string>

#include "gui/editor/core/ProgramStrings.h"

using namespace program_strings;

namespace process_rules {

const std::vector<Choice> kProgramTypes = {
    {IDS_WINDOWED_APPLICATION, L"X11 or Background Application", 0},
    {IDS_CONSOLE_APPLICATION, L"Console Application", 1},
};

const std::vector<Choice> kWindowStates = {
    {IDS_SHOW_VISIBLE, L"Normal", 5},           {IDS_SHOW_HIDDEN, L"Hidden", 0},
    {IDS_SHOW_MINIMIZED, L"Minimized", 6},      {IDS_SHOW_FORCE_MINIMIZED, L"Force Minimized", 11},
    {IDS_SHOW_MAXIMIZED, L"Maximized", 3},
};

const std::vector<Choice> kProcessGroups = {
    {IDS_GROUP_GLOBAL, L"GLOBAL", 0},
    {IDS_GROUP_LOCAL, L"LOCAL", 1},
};

// Rows run from lowest to highest priority, not by number, so moving one changes what a trackbar
// position stores and which class the fallback index 3 means.
const std::vector<Choice> kPriorityClasses = {
    {IDS_PRIORITY_IDLE, L"Idle", 0x40},
    {IDS_PRIORITY_BELOW_NORMAL, L"Below Normal", 0x4000},
    {IDS_PRIORITY_NORMAL, L"Normal", 0x20},
    {IDS_PRIORITY_ABOVE_NORMAL, L"Above Normal", 0x8000},
    {IDS_PRIORITY_HIGH, L"High", 0x80},
    {IDS_PRIORITY_REALTIME, L"Realtime", 0x100},
};

int FindPriorityClassIndex(uint32_t priorityClass) {
    for (size_t i = 0; i < kPriorityClasses.size(); ++i)
        if (static_cast<uint32_t>(kPriorityClasses[i].value) == priorityClass) return static_cast<int>(i);
    return 3;
}

namespace {
// With six rows, 9 becomes 5 and -2 becomes 0; the table must hold at least one row.
int Clamp(int position) {
    int last = static_cast<int>(kPriorityClasses.size()) - 1;
    return position < 0 ? 0 : position > last ? last : position;
}
}  // namespace

uint32_t PriorityClassAt(int position) { return static_cast<uint32_t>(kPriorityClasses[Clamp(position)].value); }

const wchar_t* PriorityTextAt(int position) { return kPriorityClasses[Clamp(position)].text; }

bool SplitProcessGroup(const TString<wchar_t>& group, TString<wchar_t>* prefix, TString<wchar_t>* name) {
    TStrings<wchar_t> parts = group.Split(L'\\');
    if (parts.GetCount() != 2) return false;
    *prefix = parts[0].ToUpper();
    *name = parts[1];
    return true;
}

TString<wchar_t> JoinProcessGroup(const TString<wchar_t>& prefix, const TString<wchar_t>& name,
                                  const TString<wchar_t>& stored) {
    // A group that SplitProcessGroup could not take apart thus survives a save made with an empty
    // half.
    if (prefix.IsEmpty() || name.IsEmpty()) return stored;
    return prefix + L"\\" + name;
}

std::vector<Processor> ActiveProcessors(Ref<Kestrevane::SystemInfo> info, bool* known) {
    std::vector<Processor> result;
    Ref<Kestrevane::ProcessorInfo> cpu = info ? info->GetProcessorInfo() : Ref<Kestrevane::ProcessorInfo>();
    if (known) *known = static_cast<bool>(cpu);
    if (!cpu) return result;
    // The limit of 64 keeps the bit inside the 64-bit mask. With 4 processors and mask 0xB, bits
    // 0, 1 and 3 appear as Processor 1, 2 and 4.
    for (uint64_t k = 0; k < cpu->Processors && k < 64; ++k) {
        if (!((cpu->ActiveMask >> k) & 1u)) continue;
        std::wstring name = L"Processor " + std::to_wstring(k + 1);
        result.push_back({TString<wchar_t>(name.c_str()), static_cast<int>(k)});
    }
    return result;
}

uint64_t AffinityMask(const std::vector<Processor>& processors, const std::vector<bool>& ticked) {
    uint64_t mask = 0;
    bool all = true;
    for (size_t i = 0; i < processors.size(); ++i) {
        if (ticked[i])
            mask |= uint64_t(1) << processors[i].bit;
        else
            all = false;
    }
    // Bits 0 and 1 both ticked give all ones, not 3; only bit 1 ticked gives 2.
    return all ? ~uint64_t(0) : mask;
}

TString<wchar_t> FileNameOf(const TString<wchar_t>& path) {
    int slash = path.ReverseFind(L'/');
    return slash < 0 ? path : path.Mid(slash + 1);
}

}  // namespace process_rules
