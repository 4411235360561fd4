"""What a screen reader reads of a running program, over the accessibility
bus (AT-SPI), for the desktop application's tests:

  atspi_tree.py enable
      turns the toolkits' accessibility on (org.a11y.Status IsEnabled on the
      session bus), as a screen reader does when it starts;
  atspi_tree.py dump APPLICATION
      every object of the running program of that name, depth first, one a
      line: depth, role, name, description, states (showing, enabled),
      extents on the screen (x y width height), separated by tabs.

Exits with 1 when the program is not on the bus."""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402


def enable():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                  GLib.Variant("(ssv)", ("org.a11y.Status", "IsEnabled", GLib.Variant("b", True))),
                  None, Gio.DBusCallFlags.NONE, 10000, None)


def clean(text):
    return (text or "").replace("\t", " ").replace("\n", "\\n")


def dump(node, depth, out):
    try:
        role = node.get_role_name()
        name = node.get_name()
        description = node.get_description()
        states = node.get_state_set()
        flags = [word for word, state in (("showing", Atspi.StateType.SHOWING),
                                          ("enabled", Atspi.StateType.ENABLED)) if states.contains(state)]
        component = node.get_component_iface()
        box = component.get_extents(Atspi.CoordType.SCREEN) if component else None
        where = "%d %d %d %d" % (box.x, box.y, box.width, box.height) if box else ""
        out.append("\t".join([str(depth), clean(role), clean(name), clean(description), ",".join(flags), where]))
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            if child is not None:
                dump(child, depth + 1, out)
    except GLib.Error as error:
        out.append("%d\terror\t%s\t\t\t" % (depth, clean(str(error))))


def main():
    if sys.argv[1] == "enable":
        enable()
        return 0
    Atspi.set_timeout(5000, 10000)
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(i)
        if application is not None and application.get_name() == sys.argv[2]:
            out = []
            dump(application, 0, out)
            print("\n".join(out))
            return 0
    return 1


sys.exit(main())
