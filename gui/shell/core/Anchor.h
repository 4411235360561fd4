// Anchored layout of a resizable dialog's controls, without widgets: how one
// control's rectangle follows a change of the window's client size.
//
// Flags: 1 top, 2 bottom, 4 left, 8 right: the control's edge keeps its
// distance to that edge of the window. An edge without its bit stays where
// it is (right, bottom) or follows the change (left, top). Each layout
// applies only the change since the previous one, so positions never drift.
#pragma once

namespace Anchor {

enum Flags { Top = 1, Bottom = 2, Left = 4, Right = 8 };

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const Rect& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
};

// The control's rectangle for the new client rectangle, given the one it had
// at the last layout.
Rect Follow(const Rect& control, const Rect& oldClient, const Rect& newClient, int flags);

}  // namespace Anchor
