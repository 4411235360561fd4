// How a report list whose columns follow their texts shares its width out,
// without widgets: every column asks for the room its widest text needs.
//   - When all of them fit, each gets what it asks for and the room left is
//     shared by the columns' fractions (the last column takes what rounding
//     leaves), so the columns fill the list exactly.
//   - When they do not fit, a column that may give up part of its room
//     first (least below its need: a column of figures whose title is wider
//     than its figures) does so, the widest of them cut alike, down to its
//     least; so the names in the other columns stay whole while there is room
//     to give.
//   - When that is not enough, those columns go on down to their floor (a
//     column of figures to an ellipsis: its cells show their whole text as
//     their tooltip), again the widest first, when that keeps the other
//     columns whole.
//   - When not even that would, those columns keep their least (cutting
//     them gains nothing), the other columns that ask for little keep all of
//     it, and the widest ones are cut to one common width, so no column is
//     cut while a wider one keeps more than it.
// A list may go further before the names in the widest columns are cut
// (the other texts first, the rows' names last): with last rooms given,
//   - the columns whose last room is below their floor (the other texts)
//     are cut alike, the widest first, down to it, when that keeps the
//     remaining columns (the names) whole, the figures at their floor;
//   - when not even that would, those columns stay at their last room and
//     the remaining ones are cut alike.
// Cutting the others helps nothing when a name is cut anyway: with shares
// given, when the columns kept whole the longest (their last room is their
// need) could not be whole even with every other column at its last room,
// those asking for more than their share are cut first, down to the larger
// of their share and what the others leave them whole; then the steps above
// run with those columns asking for that room.
// The widths always add up to the list's width (a list never scrolls
// sideways), unless that width is 0 or less (all widths 0).
#pragma once

#include <vector>

// least: per column the room it may be cut to before any other column is
// cut (at most its need); floor: the room it may then be cut to before the
// widest columns are cut (at most its least); last: the room it may be cut
// to, after every floor, before the columns that keep theirs are cut (at
// most its floor; empty: the widest columns are cut alike after the
// floors); share: the room a column kept whole the longest is cut to first
// when it cannot be whole anyway (only with last rooms; a negative entry:
// none). Missing entries (or empty vectors) are the need, the least, the
// floor and no share.
std::vector<int> FitColumnWidths(const std::vector<int>& needs, const std::vector<float>& fractions, int width,
                                 const std::vector<int>& least = {}, const std::vector<int>& floor = {},
                                 const std::vector<int>& last = {}, const std::vector<int>& share = {});
