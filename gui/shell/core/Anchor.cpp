/*
 * Shifts or holds each edge by the client's growth: Right alone moves a control, Left with Right
 * widens it by dW.
 */
#include "gui/shell/core/Anchor.h"

namespace Anchor {

Rect Follow(const Rect& control, const Rect& oldClient, const Rect& newClient, int flags) {
    int dW = newClient.Width() - oldClient.Width();
    int dH = newClient.Height() - oldClient.Height();
    Rect r = control;
    if (!(flags & Left)) r.left += dW;
    if (flags & Right) r.right += dW;
    if (!(flags & Top)) r.top += dH;
    if (flags & Bottom) r.bottom += dH;
    return r;
}

}  // namespace Anchor
