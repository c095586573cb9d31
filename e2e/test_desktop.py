"""End-to-end tests of the desktop services: menu keys, second launch, clipboard guard, clean-up at quit
and when a signal ends the program."""

import fcntl
import json
import os
import select
import signal
import socket
import struct
import subprocess
import termios
import time
import unittest
import urllib.parse

import dbus

from frame_support import FrameApp
from harness import BINARY, PAGE_URL, PATIENCE, ROOT, Driver, Profile, RunningApp, app_pids, wait_until, x_keys, x_window

HERE = os.path.dirname(os.path.abspath(__file__))
HINT = "x-kde-passwordManagerHint"


def unread_bytes(sock):
    """Bytes that have reached the socket and wait to be read."""
    return struct.unpack("i", fcntl.ioctl(sock.fileno(), termios.FIONREAD, b"\0\0\0\0"))[0]


def xclip(*args):
    return subprocess.run(["xclip", "-selection", "clipboard", "-o", *args], capture_output=True, timeout=PATIENCE)


class DesktopServices(RunningApp):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.window = x_window("Corvinhall")

    def record(self, event):
        """Starts collecting the payloads of `event` in window.__seen[event]."""
        self.s.execute_async("""
            const name = arguments[0];
            window.__seen = window.__seen || {};
            const listening = name in window.__seen;
            window.__seen[name] = [];
            if (listening) done(true);
            else window.__CORVINHALL__.listen(name, (e) => window.__seen[name].push(e.payload)).then(() => done(true));""",
                             event)

    def seen(self, event, count):
        return self.s.wait_for("const l = window.__seen[arguments[0]]; return l.length >= arguments[1] ? l : null;",
                               event, count)

    def test_menu_keys_reach_the_page(self):
        self.assertIsNotNone(self.window, "window main not found")
        self.record("desktop-menu")
        x_keys(self.window, "ctrl+l", "ctrl+comma", "ctrl+shift+c", "ctrl+f", "ctrl+slash")
        self.assertEqual(self.seen("desktop-menu", 5), ["lock", "settings", "copy-password", "search", "shortcuts"])

    def test_a_second_launch_announces_its_backup(self):
        home = self.profile.env["HOME"]
        with open(os.path.join(home, "Family.CORVINHALL"), "wb") as f:
            f.write(b"0123456789")
        self.record("desktop-import-file")
        before = app_pids(self.profile)
        # A relative name means a file in the folder the second launch ran in.
        done = subprocess.run([BINARY, "notes.txt", "Family.CORVINHALL"], cwd=home, env=self.profile.env,
                              capture_output=True, timeout=PATIENCE)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        self.assertEqual(app_pids(self.profile), before)
        self.assertEqual(self.seen("desktop-import-file", 1),
                         [{"Ok": {"name": "Family.CORVINHALL", "folder": "home", "size": 10}}])
        self.assertEqual(self.s.invoke("import_picked"),
                         {"ok": True, "value": {"name": "Family.CORVINHALL", "folder": "home", "size": 10}})
        self.s.invoke("import_forget")

    def drag_files(self, paths):
        """Drags `paths` from another program's window onto window main and drops them."""
        source = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "drag_source.py"),
                                   *[p if "://" in p else "file://" + urllib.parse.quote(p) for p in paths]],
                                  env=self.profile.env, stdout=subprocess.PIPE)
        try:
            self.assertEqual(source.stdout.readline().strip(), b"ready")
            self.assertIsNotNone(x_window("Drag Source"))
            steps = [(1450, 150), (1440, 160), (1400, 180), (1200, 300), (900, 400), (600, 400), (590, 410)]
            subprocess.run(["xdotool", "mousemove", "--sync", *map(str, steps[0]), "mousedown", "1"], check=True)
            for x, y in steps[1:]:
                subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y)], check=True)
                time.sleep(0.1)
            subprocess.run(["xdotool", "mouseup", "1"], check=True)
            # The drop asks the source for the files after the button is released.
            ready, _, _ = select.select([source.stdout], [], [], PATIENCE)
            self.assertTrue(ready, "the drag did not end")
            self.assertEqual(source.stdout.readline().strip(), b"drag-end")
        finally:
            source.terminate()
            source.wait(10)

    def test_dropped_files_are_announced(self):
        home = self.profile.env["HOME"]
        for name, content in (("Drop.corvinhall", b"1234567"), ("notes.txt", b"n")):
            with open(os.path.join(home, name), "wb") as f:
                f.write(content)
        self.record("desktop-import-file")
        self.drag_files([os.path.join(home, "Drop.corvinhall")])
        self.assertEqual(self.seen("desktop-import-file", 1),
                         [{"Ok": {"name": "Drop.corvinhall", "folder": "home", "size": 7}}])
        self.drag_files([os.path.join(home, "Drop.corvinhall"), os.path.join(home, "notes.txt")])
        self.drag_files([os.path.join(home, "notes.txt")])
        # An item that is not a local file is still one of the items dropped.
        self.drag_files([os.path.join(home, "Drop.corvinhall"), "https://example.com/Other.corvinhall"])
        self.drag_files(["https://example.com/Other.corvinhall"])
        self.assertEqual(self.seen("desktop-import-file", 5)[1:],
                         [{"Err": {"message": "Drop one .corvinhall file at a time."}},
                          {"Err": {"message": "Choose the .corvinhall file you made on your phone."}},
                          {"Err": {"message": "Drop one .corvinhall file at a time."}},
                          {"Err": {"message": "Choose the .corvinhall file you made on your phone."}}])
        # The page stays where it was: the drop never navigates the web view.
        self.assertEqual(self.s.url(), PAGE_URL)
        self.s.invoke("import_forget")

    def test_a_secret_on_the_clipboard_carries_the_hint_and_is_cleared_once(self):
        s = self.s
        self.assertEqual(s.invoke("clipboard_write_secret", {"text": "correct horse battery"}), {"ok": True, "value": None})
        targets = xclip("-t", "TARGETS").stdout.decode().split()
        self.assertIn(HINT, targets)
        self.assertIn("UTF8_STRING", targets)
        self.assertEqual(xclip("-t", "UTF8_STRING").stdout, b"correct horse battery")
        self.assertEqual(xclip("-t", HINT).stdout, b"secret")

        self.assertEqual(s.invoke("clipboard_clear_if_ours"), {"ok": True, "value": True})
        self.assertNotEqual(xclip("-t", "UTF8_STRING").stdout, b"correct horse battery")
        self.assertEqual(s.invoke("clipboard_clear_if_ours"), {"ok": True, "value": False})

        # Text another program put there is left alone.
        self.assertEqual(s.invoke("clipboard_write_secret", {"text": "pw"}), {"ok": True, "value": None})
        other = subprocess.Popen(["xclip", "-selection", "clipboard", "-i"], stdin=subprocess.PIPE)
        other.communicate(b"shopping list", timeout=PATIENCE)
        self.assertTrue(wait_until(lambda: xclip().stdout == b"shopping list"))
        self.assertEqual(s.invoke("clipboard_clear_if_ours"), {"ok": True, "value": False})
        self.assertEqual(xclip().stdout, b"shopping list")


class MockLogind:
    """The login manager, mocked on the private session bus, which the program takes for the system bus."""

    MANAGER = "org.freedesktop.login1.Manager"
    SESSION_PATH = "/org/freedesktop/login1/session/c1"

    def __init__(self, env):
        self.proc = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--system", "-t", "logind"], env=env,
                                     stdout=subprocess.DEVNULL)
        self.bus = dbus.bus.BusConnection(env["DBUS_SYSTEM_BUS_ADDRESS"])
        if not wait_until(lambda: self.bus.name_has_owner("org.freedesktop.login1")):
            raise RuntimeError("the mock login manager did not start")
        self.manager = self.bus.get_object("org.freedesktop.login1", "/org/freedesktop/login1")
        mock = dbus.Interface(self.manager, "org.freedesktop.DBus.Mock")
        mock.AddSession("c1", "seat0", os.getuid(), "owner", True)
        mock.AddMethod(self.MANAGER, "GetSessionByPID", "u", "o", f"ret = '{self.SESSION_PATH}'")

    def inhibitors(self):
        return [i for i in self.manager.ListInhibitors(dbus_interface=self.MANAGER) if i[1] == "Corvinhall"]

    def prepare_for_sleep(self, starting):
        self.manager.EmitSignal(self.MANAGER, "PrepareForSleep", "b", [dbus.Boolean(starting)],
                                dbus_interface="org.freedesktop.DBus.Mock")

    def lock_session(self):
        session = self.bus.get_object("org.freedesktop.login1", self.SESSION_PATH)
        session.Lock(dbus_interface="org.freedesktop.login1.Session")

    def stop(self):
        self.bus.close()
        self.proc.terminate()
        self.proc.wait(10)


class Locking(unittest.TestCase):
    def test_session_events_lock_the_page_and_the_reloaded_page_learns_why(self):
        profile = Profile()
        profile.env["DBUS_SYSTEM_BUS_ADDRESS"] = profile.env["DBUS_SESSION_BUS_ADDRESS"]
        logind = MockLogind(profile.env)
        driver = Driver(profile)
        s = None
        try:
            s = driver.session()
            s.wait_for_page()
            self.assertTrue(wait_until(lambda: len(logind.inhibitors()) == 1), "no delay inhibitor was taken")
            caches = os.path.join(profile.data_dir, "caches")
            os.makedirs(os.path.join(caches, "nested"))
            with open(os.path.join(caches, "nested", "page.bin"), "w") as f:
                f.write("x")
            self.assertEqual(s.invoke("clipboard_write_secret", {"text": "s3cret"}), {"ok": True, "value": None})
            s.execute_async("""
                window.__locks = [];
                window.__CORVINHALL__.listen('lock-now', (e) => window.__locks.push(e.payload)).then(() => done(1));""")

            logind.prepare_for_sleep(True)
            self.assertEqual(s.wait_for("return window.__locks.length ? window.__locks : null;"), ["sleep"])
            self.assertEqual(os.listdir(caches), [])
            self.assertNotEqual(xclip().stdout, b"s3cret")
            self.assertTrue(wait_until(lambda: not logind.inhibitors()), "the inhibitor outlived the lock")
            logind.prepare_for_sleep(False)
            self.assertTrue(wait_until(lambda: len(logind.inhibitors()) == 1), "not taken again after resume")
            logind.lock_session()
            self.assertEqual(s.wait_for("return window.__locks.length > 1 ? window.__locks : null;"),
                             ["sleep", "screen-lock"])

            # The page locks itself: the cause is kept across the reload and handed out once.
            s.execute("window.__before_reload = true;")
            s.ask_fresh_page("screen-lock")
            s.wait_for("return window.__before_reload === undefined;")
            s.wait_for_page()
            # The reloaded page took the kept cause at its start (test_frame shows it on the unlock screen);
            # it is handed out once.
            self.assertEqual(s.invoke("lock_cause_take"), {"ok": True, "value": None})
        finally:
            # A program left running would take every later launch as its second launch.
            if s is not None:
                s.close()
            driver.close()
            logind.stop()
            profile.remove()


class Quit(unittest.TestCase):
    def test_quitting_from_the_menu_empties_the_caches(self):
        profile = Profile()
        driver = Driver(profile)
        try:
            s = driver.session()
            s.wait_for_page()
            caches = os.path.join(profile.data_dir, "caches")
            outside = os.path.join(profile.root, "outside")
            os.makedirs(os.path.join(caches, "nested", "deeper"))
            os.makedirs(outside)
            for path in (os.path.join(caches, "a.bin"), os.path.join(caches, "nested", "deeper", "b.bin"),
                         os.path.join(outside, "keep.txt")):
                with open(path, "w") as f:
                    f.write("x")
            os.symlink(outside, os.path.join(caches, "link"))
            self.assertEqual(len(app_pids(profile)), 1)

            x_keys(x_window("Corvinhall"), "ctrl+q")
            self.assertTrue(wait_until(lambda: not app_pids(profile)), "the program did not end")
            self.assertEqual(os.listdir(caches), [])
            self.assertTrue(os.path.exists(os.path.join(outside, "keep.txt")))
            self.assertTrue(os.path.exists(os.path.join(profile.data_dir, "webview")))
        finally:
            driver.close()
            profile.remove()

    def test_quitting_does_not_wait_for_a_stalled_command(self):
        profile = Profile()
        driver = Driver(profile)
        try:
            s = driver.session()
            s.wait_for_page()
            listening = s.link_listen()
            if listening == {"ok": False, "value": "no-wifi"}:
                self.skipTest("the program reports no local network address")
            self.assertTrue(listening["ok"], listening)
            peer = socket.socket()
            peer.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            peer.connect(("127.0.0.1", listening["value"]["port"]))
            try:
                s.wait_for("return window.__messages.length >= 1")
                # The peer never reads: the write stalls in the command's task.
                s.execute("window.__CORVINHALL__.invoke('link_send', new Uint8Array(64 << 20))"
                          ".then(() => {}, () => {});")
                # The write has begun once bytes wait unread at the peer; 64 MiB never fit there.
                self.assertTrue(wait_until(lambda: unread_bytes(peer) > 0), "the write never began")
                x_keys(x_window("Corvinhall"), "ctrl+q")
                # A program that waits for the stalled write never ends.
                self.assertTrue(wait_until(lambda: not app_pids(profile)),
                                "the program waited for the stalled write before it ended")
            finally:
                peer.close()
        finally:
            driver.close()
            profile.remove()


class LaunchBesideALeavingInstance(unittest.TestCase):
    def test_a_launch_runs_on_its_own_when_the_instance_it_finds_leaves_unanswered(self):
        # An instance that is quitting still owns the name when the launch asks it, and goes without an answer.
        with open(os.path.join(ROOT, "config", "app.json"), encoding="utf-8") as f:
            name = json.load(f)["identifier"]
        standin = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "leaving_instance.py"), name],
                                   stdout=subprocess.PIPE)
        try:
            self.assertEqual(standin.stdout.readline(), b"ready\n")
            with FrameApp() as app:
                # The launch called the stand-in, which left, and then became the running instance itself.
                self.assertEqual(standin.wait(PATIENCE), 0)
                self.assertEqual(app.screen(), "setup")
                self.assertTrue(x_window("Corvinhall"))
        finally:
            if standin.poll() is None:
                standin.kill()
            standin.wait()
            standin.stdout.close()


class EndBySignal(unittest.TestCase):
    """A logout (SIGTERM), a closed terminal (SIGHUP) and Ctrl+C (SIGINT) end the program as Quit does."""

    PASSWORD = "p@ss w\u00f6rd"  # the fixture's "Bank" login

    def launch(self, profile):
        """The program started through a shell that writes its exit status to a file once it ends."""
        status = os.path.join(profile.root, "status")
        if os.path.exists(status):
            os.remove(status)
        wrapper = os.path.join(profile.root, "run-and-report")
        with open(wrapper, "w") as f:
            f.write(f'#!/bin/sh\n"{BINARY}" "$@"\necho $? > "{status}.part" && mv "{status}.part" "{status}"\n')
        os.chmod(wrapper, 0o700)
        return FrameApp(profile, binary=wrapper).__enter__(), status

    def put_in_the_cache(self, profile):
        """What the program would keep in its cache folder, put there by hand (the viewer holds its documents
        in page memory); answers the folder."""
        caches = os.path.join(profile.data_dir, "caches")
        os.makedirs(os.path.join(caches, "viewer"), exist_ok=True)
        with open(os.path.join(caches, "viewer", "passport.pdf"), "wb") as f:
            f.write(b"%PDF decrypted")
        return caches

    def end_with(self, app, sig, status):
        """Sends `sig` to the program once the page logged no error, and waits for the program to end."""
        self.assertEqual(app.driver.console_errors(app.s), [])
        app.s.open = False  # the session ends with the program
        [pid] = app_pids(app.profile)
        os.kill(pid, sig)
        self.assertTrue(wait_until(lambda: os.path.exists(status)), "the program did not end")
        with open(status) as f:
            self.assertEqual(f.read().strip(), "0")

    def open_document_and_copy_the_password(self, app):
        """The fixture's passport open in the viewer, and a password on the clipboard through the
        guard (as the page copies one, without its own 30 s clear)."""
        s = app.s
        s.execute("""
            [...document.querySelectorAll('[aria-label="Kinds of items"] button')]
              .find(e => e.getAttribute('aria-label').startsWith('Documents, ')).click();""")
        s.click(".qz-item-list button[aria-label^='Passport, ']")
        s.wait_for("return document.querySelector('.qz-details-scroll [role=heading]')?.textContent === 'Passport';")
        s.click(".qz-details-scroll button", "Open")
        s.wait_for("return !!document.querySelector('[role=dialog][aria-label=\"passport.pdf\"]');")
        self.assertEqual(s.invoke("clipboard_write_secret", {"text": self.PASSWORD}), {"ok": True, "value": None})
        self.assertEqual(xclip().stdout, self.PASSWORD.encode())

    def test_each_signal_runs_the_exit_path_and_ends_with_status_0(self):
        profile = Profile()
        try:
            for number, sig in enumerate((signal.SIGTERM, signal.SIGHUP, signal.SIGINT)):
                with self.subTest(signal=sig.name):
                    app, status = self.launch(profile)
                    watch = None
                    try:
                        if number == 0:
                            app.restore_fixture()
                        app.unlock()
                        self.open_document_and_copy_the_password(app)
                        caches = self.put_in_the_cache(profile)
                        watch = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "selection_watch.py")],
                                                 stdout=subprocess.PIPE, env=profile.env)
                        self.assertEqual(watch.stdout.readline().strip(), b"ready")
                        self.end_with(app, sig, status)
                        self.assertEqual(os.listdir(caches), [])
                        self.assertNotEqual(xclip().stdout, self.PASSWORD.encode())
                        # The program emptied the clipboard itself before it left, rather than the
                        # display server dropping it with the program's connection.
                        ready, _, _ = select.select([watch.stdout], [], [], PATIENCE)
                        self.assertTrue(ready, "the clipboard's owner never changed")
                        self.assertEqual(watch.stdout.readline().strip(), b"set 0")
                    finally:
                        if watch is not None:
                            watch.kill()
                            watch.wait()
                        app.__exit__(None, None, None)
        finally:
            profile.remove()

    def test_a_signal_while_the_print_dialog_is_open_still_runs_the_exit_path(self):
        # The dialog runs a loop of its own, which would hold the end back until someone closed it.
        profile = Profile()
        try:
            app, status = self.launch(profile)
            try:
                caches = self.put_in_the_cache(profile)
                self.assertEqual(app.s.invoke("print_page"), {"ok": True, "value": None})
                self.assertIsNotNone(x_window("Print"), "the print dialog did not open")
                self.end_with(app, signal.SIGTERM, status)
                self.assertEqual(os.listdir(caches), [])
            finally:
                app.__exit__(None, None, None)
        finally:
            profile.remove()


if __name__ == "__main__":
    unittest.main()
