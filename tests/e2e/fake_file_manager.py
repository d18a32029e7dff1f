#!/usr/bin/python3
"""Plays the desktop's file manager on the session bus of DBUS_SESSION_BUS_ADDRESS: owns
org.freedesktop.FileManager1 and appends each call it gets to the file named by its argument, one
JSON line per call. Prints "ready" once it owns the name; ends when its standard input closes, or
after ten minutes. Needs Debian's python3-gi (run it with /usr/bin/python3)."""
import json
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.FileManager1"
NODE = Gio.DBusNodeInfo.new_for_xml(f"""
<node>
  <interface name="{NAME}">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItemProperties">
      <arg type="as" direction="in"/><arg type="s" direction="in"/>
    </method>
  </interface>
</node>""")


def main():
    log = sys.argv[1]
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def called(connection, sender, path, interface, method, parameters, invocation):
        with open(log, "a", encoding="utf-8") as f:
            f.write(json.dumps({"method": method, "args": parameters.unpack()}) + "\n")
        invocation.return_value(None)

    bus.register_object("/org/freedesktop/FileManager1", NODE.interfaces[0], called, None, None)
    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: print("ready", flush=True), lambda *_: loop.quit())
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.HUP | GLib.IOCondition.IN, lambda *_: loop.quit())
    GLib.timeout_add_seconds(600, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
