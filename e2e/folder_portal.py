"""A desktop file-chooser portal of our own on the test's session bus, so the program's native
folder dialog (GTK_USE_PORTAL=1) can be answered without a window.

    portal = FolderPortal(profile)        # owns org.freedesktop.portal.Desktop on the profile's bus
    portal.answer(path)                   # the next dialog chooses `path` (None: the user cancels)
    ...                                   # the program shows its dialog
    call = portal.wait_call()             # what the program asked: {"method", "title", "options"}
    portal.stop()

Run as a script it is the service itself: it answers every OpenFile with the path in the answer
file and appends each call, as a JSON line, to the calls file.
"""

import json
import os
import subprocess
import sys
import tempfile

from harness import wait_until

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"

INTROSPECTION = """
<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.ProxyResolver">
    <method name="Lookup">
      <arg type="s" name="uri" direction="in"/>
      <arg type="as" name="proxies" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""


class FolderPortal:
    def __init__(self, profile):
        self.dir = tempfile.mkdtemp(prefix="portal-", dir=profile.root)
        self.answer_file = os.path.join(self.dir, "answer")
        self.calls_file = os.path.join(self.dir, "calls")
        self.seen = 0
        self.answer(None)
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), self.answer_file, self.calls_file],
                                     env=profile.env, stdout=subprocess.PIPE)
        # The service says "ready" once it owns the name.
        if self.proc.stdout.readline().strip() != b"ready":
            self.stop()
            raise RuntimeError("the file-chooser portal did not start")

    def answer(self, path):
        with open(self.answer_file + ".new", "w") as f:
            f.write("" if path is None else path)
        os.replace(self.answer_file + ".new", self.answer_file)

    def calls(self):
        if not os.path.exists(self.calls_file):
            return []
        with open(self.calls_file) as f:
            return [json.loads(line) for line in f if line.strip()]

    def wait_call(self, timeout=60):
        """The next dialog the program showed since the last one waited for, or None."""
        calls = wait_until(lambda: self.calls()[self.seen:], timeout)
        if not calls:
            return None
        self.seen += 1
        return calls[0]

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def serve(answer_file, calls_file):
    from gi.repository import Gio, GLib

    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)

    def respond(sender, handle, path):
        # A cancel still carries an empty "uris", as the desktop's own service sends it: the
        # toolkit reads that entry whatever the answer, and without it reads an unset pointer.
        uris = [GLib.filename_to_uri(path, None)] if path else []
        bus.emit_signal(sender, handle, "org.freedesktop.portal.Request", "Response",
                        GLib.Variant("(ua{sv})", (0 if path else 1, {"uris": GLib.Variant("as", uris)})))
        return False

    def on_call(connection, sender, path, interface, method, params, invocation):
        if interface.endswith("ProxyResolver"):
            invocation.return_value(GLib.Variant("(as)", (["direct://"],)))
            return
        parent, title, options = params.unpack()
        with open(calls_file, "a") as f:
            f.write(json.dumps({"method": method, "title": title, "parent": parent,
                                "options": {k: v for k, v in options.items() if isinstance(v, (str, bool, int))}})
                    + "\n")
        # The request object's path is fixed by the caller's name and its token.
        token = options.get("handle_token", "t")
        handle = f"{PATH}/request/{sender[1:].replace('.', '_')}/{token}"
        invocation.return_value(GLib.Variant("(o)", (handle,)))
        with open(answer_file) as f:
            chosen = f.read()
        # After the reply, as the real service answers once the user has chosen.
        GLib.timeout_add(200, respond, sender, handle, chosen)

    def on_get(connection, sender, path, interface, prop):
        if prop == "version":
            return GLib.Variant("u", 3 if interface.endswith("FileChooser") else 1)
        return None

    # With the portals on, the program's network stack asks for proxies here too: none.
    for info in node.interfaces:
        bus.register_object(PATH, info, on_call, on_get, None)
    loop = GLib.MainLoop()

    def acquired(*_):
        print("ready", flush=True)

    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, acquired, lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    serve(sys.argv[1], sys.argv[2])
