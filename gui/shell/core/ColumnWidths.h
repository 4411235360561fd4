// How a report list whose columns follow their texts shares its width out,
// without widgets: every column asks for the room its widest text needs.
//   - When all of them fit, each gets what it asks for and the room left is
//     shared by the columns' fractions (the last column takes what rounding
//     leaves), so the columns fill the list exactly.
//   - When they do not fit, the columns that ask for little keep all of it
//     and the widest ones are cut to one common width, so no column is cut
//     while a wider one keeps more than it.
// The widths always add up to the list's width (a list never scrolls
// sideways), unless that width is 0 or less (all widths 0).
#pragma once

#include <vector>

std::vector<int> FitColumnWidths(const std::vector<int>& needs, const std::vector<float>& fractions, int width);
