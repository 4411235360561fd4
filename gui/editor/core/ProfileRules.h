// The rules of the dependencies and hardware profiles pages without widgets:
// which candidate list a service goes to, which candidates are ticked, and
// what the ticked candidates save.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "Framework/String.h"

namespace ProfileRules {

// Whether a service of that type is listed under "Drivers": kernel (1) and
// file-system (2) drivers; every other type (a recognizer driver included)
// is listed under "Services".
bool IsDriverList(uint32_t type);

// Whether the name is one of the list's items, exactly (case counts).
bool Contains(const TStrings<wchar_t>& list, const TString<wchar_t>& name);

// Whether a profile is ticked: every profile when the settings have no
// list, else the ones the list names exactly.
bool ProfileTicked(const Ref<TStrings<wchar_t>>& profiles, const TString<wchar_t>& name);

// The list a definition keeps for the profiles shown (name, ticked), in
// their order: none (every profile) when all are ticked, also when none are
// shown; else the ticked ones, which may be none.
Ref<TStrings<wchar_t>> ProfilesToSave(const std::vector<std::pair<TString<wchar_t>, bool>>& shown);

}  // namespace ProfileRules
