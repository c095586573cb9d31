"""Stands in for an instance of the program that is quitting: owns the application's name (argv[1]) on the
session bus, prints "ready", and leaves without answering the first call made to it."""

import os
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

REPLACE_NONE = 4  # DBUS_NAME_FLAG_DO_NOT_QUEUE
PRIMARY_OWNER = 1


def leave_at_a_call(connection, message, incoming):
    if incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL:
        os._exit(0)
    return message


bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
bus.add_filter(leave_at_a_call)
(owned,) = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                         GLib.Variant("(su)", (sys.argv[1], REPLACE_NONE)), GLib.VariantType("(u)"),
                         Gio.DBusCallFlags.NONE, -1, None).unpack()
if owned != PRIMARY_OWNER:
    sys.exit(2)
print("ready", flush=True)
GLib.MainLoop().run()
