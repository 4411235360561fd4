"""A message box of a toolkit that exposes its controls on the accessibility
bus: title and text from the command line, the buttons Cancel and OK.
Leaves with 0 for OK, 1 for Cancel, 2 when the window is closed."""
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402

box = Gtk.MessageDialog(message_type=Gtk.MessageType.ERROR, buttons=Gtk.ButtonsType.OK_CANCEL, text=sys.argv[2])
box.set_title(sys.argv[1])
answer = box.run()
sys.exit({Gtk.ResponseType.OK: 0, Gtk.ResponseType.CANCEL: 1}.get(answer, 2))
