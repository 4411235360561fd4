// The controls of a top-level window as its program exposes them through
// the accessibility bus (AT-SPI2). X windows carry no buttons or static
// texts of their own; a program that exposes an accessible tree lets the
// desktop functions see its push buttons ("Button") and labels ("Static")
// as child windows.
//
// A control's handle is virtual: a marker bit, the X window of its dialog
// and the control's place in that dialog's tree. The tree of a dialog is
// read again each time its first child is asked for (the start of every
// walk over it) and kept until then; trees of windows that are gone are
// dropped.
//
// The bus is used only when the display names one (AT_SPI_BUS on its root
// window) or a session bus is set (DBUS_SESSION_BUS_ADDRESS); each call on
// it is bounded by a time-out.
//
// Thread safety: every function may be called from any thread (one lock
// guards the bus and the trees). The caller must not hold the display lock.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "platform/desktop.h"

namespace platform {
namespace a11y {

// Whether the handle is a control's.
bool IsControl(HWND window);
// The dialog window a control belongs to.
Window DialogOf(HWND control);
// Reads the tree of the dialog (pid: its program, title: its title;
// displayNamesBus: the display's root window names an accessibility bus).
// False when no bus is known or the program exposes no tree for the window
// (nothing else changes); otherwise true and *first is its first control,
// null when it has none.
bool FirstControl(Window dialog, DWORD pid, const std::wstring& title, bool displayNamesBus, HWND* first);
// The first control inside a control, and the control after it among its
// siblings; null when none or when the control is no longer known.
HWND FirstChild(HWND control);
HWND NextSibling(HWND control);
// Whether the control is known (its dialog's tree holds it).
bool Exists(HWND control);
// "Button", "Static" or empty; false for an unknown control.
bool ClassName(HWND control, std::wstring* name);
// Its caption or text; false for an unknown control.
bool Text(HWND control, std::wstring* text);
// The command id of a button (100 and up), 0 for other controls.
int ControlId(HWND control);
// The dialogs whose trees are kept, and dropping the trees of some (those
// whose windows are gone).
std::vector<Window> Dialogs();
void Drop(const std::vector<Window>& dialogs);
// Presses the button with that command id in the dialog's current tree.
// False with last error 1400 when there is no such button, 50 when it
// cannot be pressed.
bool Press(Window dialog, int id);

}  // namespace a11y
}  // namespace platform
