/*
 * Decides which profiles show as ticked and which list is stored for them, an absent list standing
 * for every profile.
 */
#include "gui/editor/core/ProfileRules.h"

namespace ProfileRules {

bool IsDriverList(uint32_t type) { return type == 1 || type == 2; }

bool Contains(const TStrings<wchar_t>& list, const TString<wchar_t>& name) {
    for (uint32_t i = 0; i < list.GetCount(); ++i)
        if (list[i].Compare(name.GetString()) == 0) return true;
    return false;
}

bool ProfileTicked(const Ref<TStrings<wchar_t>>& profiles, const TString<wchar_t>& name) {
    return !profiles || Contains(*profiles, name);
}

Ref<TStrings<wchar_t>> ProfilesToSave(const std::vector<std::pair<TString<wchar_t>, bool>>& shown) {
    Ref<TStrings<wchar_t>> ticked = new TStrings<wchar_t>();
    for (const auto& [name, on] : shown)
        if (on) ticked->Add(name);
    // An empty list differs from none: with two profiles shown and neither ticked, ProfileTicked
    // later answers false for both.
    if (ticked->GetCount() == shown.size()) return Ref<TStrings<wchar_t>>();
    return ticked;
}

}  // namespace ProfileRules
