"""End-to-end tests of the desktop services: menu keys, second launch, clipboard guard, clean-up at quit."""

import os
import subprocess
import unittest

from harness import BINARY, Driver, Profile, RunningApp, app_pids, wait_until, x_keys, x_window

HINT = "x-kde-passwordManagerHint"


def xclip(*args):
    return subprocess.run(["xclip", "-selection", "clipboard", "-o", *args], capture_output=True, timeout=10)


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
            window.__seen[name] = [];
            window.__CORVINHALL__.listen(name, (e) => window.__seen[name].push(e.payload)).then(() => done(true));""",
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
                              capture_output=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        self.assertEqual(app_pids(self.profile), before)
        self.assertEqual(self.seen("desktop-import-file", 1),
                         [{"Ok": {"name": "Family.CORVINHALL", "folder": "home", "size": 10}}])
        self.assertEqual(self.s.invoke("import_picked"),
                         {"ok": True, "value": {"name": "Family.CORVINHALL", "folder": "home", "size": 10}})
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
        other.communicate(b"shopping list", timeout=10)
        self.assertTrue(wait_until(lambda: xclip().stdout == b"shopping list", 10))
        self.assertEqual(s.invoke("clipboard_clear_if_ours"), {"ok": True, "value": False})
        self.assertEqual(xclip().stdout, b"shopping list")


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
            self.assertTrue(wait_until(lambda: not app_pids(profile), 15), "the program did not end")
            self.assertEqual(os.listdir(caches), [])
            self.assertTrue(os.path.exists(os.path.join(outside, "keep.txt")))
            self.assertTrue(os.path.exists(os.path.join(profile.data_dir, "webview")))
        finally:
            driver.close()
            profile.remove()


if __name__ == "__main__":
    unittest.main()
