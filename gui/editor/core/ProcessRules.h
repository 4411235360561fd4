// The rules of the program and process pages that need no widget: the
// choice tables (program types, window states, process groups, priority
// classes), the priority class of a trackbar position and back, the
// process group split into its prefix and name and joined again, the
// processors of the remote computer with the bit each stands for, and the
// affinity mask of the ticked processors.
//
// Pure functions and constant tables; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "Framework/String.h"
#include "remote/SystemTypes.h"

namespace process_rules {

// One entry of a choice table: its string id, its literal text and its value.
struct Choice {
    unsigned stringId;
    const wchar_t* text;
    int value;
};

// "X11 or Background Application" 0, "Console Application" 1. A program
// of the first kind is asked to stop by closing its X11 windows
// (WM_DELETE_WINDOW), or by SIGTERM to its process group when it has none
// (a service that does not interact with the desktop gets no display); a
// console program gets SIGTERM to its group. The stored values stay.
extern const std::vector<Choice> kProgramTypes;
// "Normal" 5 (the new program's state: its windows as it opens them, if it
// has any), "Hidden" 0, "Minimized" 6, "Force Minimized" 11, "Maximized" 3.
extern const std::vector<Choice> kWindowStates;
// "GLOBAL" 0, "LOCAL" 1.
extern const std::vector<Choice> kProcessGroups;
// By trackbar position: "Idle" 0x40, "Below Normal" 0x4000, "Normal" 0x20,
// "Above Normal" 0x8000, "High" 0x80, "Realtime" 0x100.
extern const std::vector<Choice> kPriorityClasses;

// The trackbar position of a priority class; 3 ("Above Normal") for a
// value the table does not hold.
int FindPriorityClassIndex(uint32_t priorityClass);
// The priority class at a trackbar position (clamped to the table).
uint32_t PriorityClassAt(int position);
// The literal text at a trackbar position (clamped to the table).
const wchar_t* PriorityTextAt(int position);

// A stored process group split at backslashes: with exactly two parts the
// prefix (upper case) and the name, true; otherwise false and both left.
bool SplitProcessGroup(const TString<wchar_t>& group, TString<wchar_t>* prefix, TString<wchar_t>* name);
// The group to store: prefix, a backslash and the name when both are
// non-empty; otherwise the stored group unchanged.
TString<wchar_t> JoinProcessGroup(const TString<wchar_t>& prefix, const TString<wchar_t>& name,
                                  const TString<wchar_t>& stored);

// One active processor of the remote computer: its name ("Processor %d",
// counted from 1 by its bit) and the bit of the affinity mask it stands for.
struct Processor {
    TString<wchar_t> name;
    int bit;
};

// The active processors of the system information, in bit order: every bit
// k below its Processors count (at most 64) that its ActiveMask holds.
// known is false when there is no system information or no processor part
// (the list could not be fetched), true otherwise.
std::vector<Processor> ActiveProcessors(Ref<Kestrevane::SystemInfo> info, bool* known = nullptr);

// Whether the processor is ticked for the mask (its own bit, a 64-bit test).
inline bool IsTicked(const Processor& p, uint64_t mask) { return (mask >> p.bit) & 1u; }

// The mask of the ticked processors: each ticked one's own bit; all ones
// when every processor is ticked (also for an empty list).
// REQUIRES: ticked.size() == processors.size().
uint64_t AffinityMask(const std::vector<Processor>& processors, const std::vector<bool>& ticked);

// The file name (with its extension) of a path on the server: the text
// after the last '/'.
TString<wchar_t> FileNameOf(const TString<wchar_t>& path);

}  // namespace process_rules
