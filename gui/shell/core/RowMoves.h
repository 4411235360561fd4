// The Up and Down buttons of the lists, without a widget: which rows
// move where. Up walks the selected rows in ascending order and stops at the
// first one already at the top; Down walks them in descending order and stops
// at the first one already at the bottom. A selection that holds the first
// row (Up) or the last row (Down) therefore moves nothing.
#pragma once

#include <utility>
#include <vector>

// The moves (from, to) in the order they are made. selected: the selected
// rows, ascending.
std::vector<std::pair<int, int>> PlanMoveUp(const std::vector<int>& selected);
std::vector<std::pair<int, int>> PlanMoveDown(const std::vector<int>& selected, int rowCount);
