"""A small window that offers the files named on its command line for dragging (text/uri-list)."""

import sys
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk, Gdk, GLib

uris = sys.argv[1:]
win = Gtk.Window(title="Drag Source")
win.set_default_size(200, 200)
win.move(1350, 50)
box = Gtk.EventBox()
label = Gtk.Label(label="drag me")
box.add(label)
win.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)], Gdk.DragAction.COPY)
def on_get(widget, context, data, info, time):
    data.set_uris(uris)
box.connect("drag-data-get", on_get)
box.connect("drag-end", lambda *a: (print("drag-end", flush=True)))
win.connect("destroy", Gtk.main_quit)
win.show_all()
print("ready", flush=True)
Gtk.main()
