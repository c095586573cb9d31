"""End-to-end test of the installed program: a backup opened through the desktop entry, as a file
manager opens it, reaches the running window as a second launch.

It drives the tree that the install check (ctest -R Install, run by scripts/test before these tests)
leaves in build/install-check/prefix."""

import os
import shutil
import subprocess
import unittest

import gi

gi.require_version("GLib", "2.0")
from gi.repository import GLib  # noqa: E402

from frame_support import fixture_backups  # noqa: E402
from harness import BINARY, PATIENCE, ROOT, Driver, Profile, app_pids, unlocked_keyring, wait_until  # noqa: E402

PREFIX = os.path.join(ROOT, "build", "install-check", "prefix")
PROGRAM = os.path.join(PREFIX, "bin", "corvinhall")
ENTRY = os.path.join(PREFIX, "share", "applications", "app.corvinhall.desktop")


def entry_key(key):
    keys = GLib.KeyFile()
    keys.load_from_file(ENTRY, GLib.KeyFileFlags.NONE)
    return keys.get_string("Desktop Entry", key)


def checkout_as_built():
    """Where the build saw the checkout; a test run as another account may see it elsewhere."""
    with open(os.path.join(ROOT, "build", "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("CMAKE_HOME_DIRECTORY:"):
                return line.split("=", 1)[1].strip()
    return ROOT


def open_with_entry(path):
    """The command line the desktop runs to open one file with the entry: its Exec key with %f
    replaced by the path."""
    _, argv = GLib.shell_parse_argv(entry_key("Exec"))
    if argv.count("%f") != 1:
        raise AssertionError(f"the entry's Exec key has no single %f: {argv}")
    argv = [path if a == "%f" else a.replace("%%", "%") for a in argv]
    built = checkout_as_built()
    if built != ROOT and argv[0].startswith(built + os.sep):
        argv[0] = ROOT + argv[0][len(built):]
    return argv


def top_windows(**match):
    """Ids of the visible top-level windows whose name or class matches exactly."""
    (how, value), = match.items()
    out = subprocess.run(["xdotool", "search", "--onlyvisible", f"--{how}", f"^{value}$"],
                         capture_output=True, text=True).stdout
    return out.split()


def build_id(path):
    notes = subprocess.run(["readelf", "-n", path], capture_output=True, text=True, check=True).stdout
    ids = [line.split(":", 1)[1].strip() for line in notes.splitlines() if line.strip().startswith("Build ID:")]
    if len(ids) != 1:
        raise AssertionError(f"{path} carries no build ID")
    return ids[0]


class InstalledProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(PROGRAM):
            raise AssertionError(f"{PREFIX} holds no installed program: run `ctest --test-dir build -R Install`")
        # The installed program is stripped; its build ID still names the link it came from.
        if build_id(PROGRAM) != build_id(BINARY):
            raise AssertionError(f"{PROGRAM} is older than the build: run `ctest --test-dir build -R Install`")
        unlocked_keyring()

    def setUp(self):
        self.profile = Profile()
        self.driver = Driver(self.profile)
        self.s = None

    def tearDown(self):
        try:
            if self.s is not None:
                self.s.close()
        finally:
            self.driver.close()
            self.profile.remove()

    def test_a_backup_opened_through_the_desktop_entry_reaches_the_running_window(self):
        self.s = self.driver.session(binary=PROGRAM)
        self.assertEqual(self.s.wait_for_page(), "setup")
        self.s.answer_update_question()
        running = app_pids(self.profile, PROGRAM)
        self.assertEqual(len(running), 1)

        folder = os.path.join(self.profile.env["HOME"], "Downloads")
        os.makedirs(folder)
        backup = os.path.join(folder, "Family vault.corvinhall")
        shutil.copyfile(os.path.join(fixture_backups()["folder"], "v4.corvinhall"), backup)

        # The second launch hands the file over and ends.
        done = subprocess.run(open_with_entry(backup), env=self.profile.env, cwd=self.profile.env["HOME"],
                              capture_output=True, timeout=PATIENCE)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))

        # The import flow shows the picked file, which the host now holds.
        self.s.wait_for("const f = document.querySelector('[data-testid=chosen-file]');"
                        "return f && f.textContent === arguments[0];", "Family vault.corvinhall")
        self.assertEqual(self.s.invoke("import_picked"), {"ok": True, "value": {
            "name": "Family vault.corvinhall", "folder": "Downloads", "size": os.path.getsize(backup)}})

        # One program, one window, which the desktop matches to the entry by its class.
        self.assertEqual(app_pids(self.profile, PROGRAM), running)
        self.assertEqual(len(self.s.handles()), 1)
        self.assertEqual(len(wait_until(lambda: top_windows(name="Corvinhall"))), 1)
        self.assertEqual(len(top_windows(classname=entry_key("StartupWMClass"))), 1)

        # Nothing of the build tree besides the installed copy is loaded.
        with open(f"/proc/{running[0]}/maps") as f:
            mapped = {line.split(None, 5)[5].strip() for line in f if len(line.split(None, 5)) == 6}
        build = os.path.join(ROOT, "build") + os.sep
        self.assertEqual([p for p in mapped if p.startswith(build) and not p.startswith(PREFIX + os.sep)], [])
        self.s.invoke("import_forget")


if __name__ == "__main__":
    unittest.main()
