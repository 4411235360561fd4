/*
 * Plans one-step row moves as (from, to) pairs without touching a list: rows 2 and 3 moved up give
 * (2, 1), (3, 2), each vacating the next one's target.
 */
#include "gui/shell/core/RowMoves.h"

std::vector<std::pair<int, int>> PlanMoveUp(const std::vector<int>& selected) {
    std::vector<std::pair<int, int>> moves;
    for (int row : selected) {
        if (row <= 0) break;
        moves.emplace_back(row, row - 1);
    }
    return moves;
}

std::vector<std::pair<int, int>> PlanMoveDown(const std::vector<int>& selected, int rowCount) {
    std::vector<std::pair<int, int>> moves;
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
        if (*it >= rowCount - 1) break;
        moves.emplace_back(*it, *it + 1);
    }
    return moves;
}
