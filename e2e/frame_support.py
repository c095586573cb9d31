"""Helpers for end-to-end tests of the page's screens: a program with a fresh profile, a fixture
backup restored through the picked-file path, an unlocked vault, light and dark runs.

    with FrameApp() as app:                  # fresh profile, update question answered "No"
        app.restore_fixture()                # unlock screen of the restored fixture vault
        app.unlock()                         # the vault browser
        app.s.screenshot(...)

    with FrameApp(dark=True) as app: ...     # the system colour scheme is dark for this run

The fixture backup is tools/make_fixtures.py's "v4.corvinhall" (made once per run); its passphrase
and master password come from the same tool.
"""

import atexit
import os
import shutil
import subprocess
import sys
import tempfile

from harness import BINARY, PATIENCE, ROOT, Driver, Profile, unlocked_keyring, wait_until

sys.path.insert(0, os.path.join(ROOT, "tools"))
import make_fixtures  # noqa: E402

_backups = None


def fixture_backups():
    """The folder of backups the fixture generator makes, with its index (made once per run)."""
    global _backups
    if _backups is None:
        folder = tempfile.mkdtemp(prefix="corvinhall-e2e-backups-")
        atexit.register(shutil.rmtree, folder, True)
        make_fixtures.make_backups(folder)
        import json
        with open(os.path.join(folder, "index.json"), encoding="utf-8") as f:
            index = json.load(f)
        vault = make_fixtures.make_vault()
        _backups = {"folder": folder, "index": index, "passphrase": index["passphrase"],
                    "password": vault["password"], "vaultName": vault["vault"]["name"],
                    "vaultId": index["vaultId"]}
    return _backups


def fixture_entry(name):
    return next(e for e in fixture_backups()["index"]["fixtures"] if e["name"] == name)


# The page's appearance follows the system scheme; GTK hands the theme's variant to the web view.
LIGHT = "Adwaita"
DARK = "Adwaita:dark"


class FrameApp:
    """The program on a fresh profile (or a given one), driven through WebDriver, with the run's
    unlocked keyring (the program keeps its database key there)."""

    def __init__(self, profile=None, dark=False, env=None, answer_updates="No", binary=None):
        self.own_profile = profile is None
        self.binary = binary
        self.profile = profile or Profile()
        self.profile.env["GTK_THEME"] = DARK if dark else LIGHT
        self.profile.env.update(env or {})
        self.answer_updates = answer_updates
        self.driver = None
        self.s = None

    def __enter__(self):
        try:
            unlocked_keyring()
            self.driver = Driver(self.profile)
            self.start()
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise
        return self

    def start(self):
        """Starts the program (again) in this profile and waits for its first screen."""
        self.s = self.driver.session(binary=self.binary)
        self.s.wait_for_page()
        if self.answer_updates:
            self.s.answer_update_question(self.answer_updates)
        return self.s

    def stop(self):
        if self.s is not None:
            self.s.close()
            self.s = None
        wait_until(lambda: not _running(self.profile))

    def __exit__(self, *exc):
        try:
            if self.s is not None:
                self.s.close()
        finally:
            try:
                if self.driver is not None:
                    self.driver.close()
            finally:
                # The next launch in this session would find the program still going and hand itself to it.
                wait_until(lambda: not _running(self.profile))
                if self.own_profile:
                    self.profile.remove()
        return False

    # ---- screens ----

    def screen(self):
        return self.s.wait_for_page()

    def wait_screen(self, name, timeout=PATIENCE):
        return self.s.wait_for("const v = document.querySelector('[data-testid^=\"screen-\"]');"
                               "return v && v.getAttribute('data-testid') === arguments[0];",
                               f"screen-{name}", timeout=timeout)

    def hand_over_file(self, path):
        """Names a file in a second launch of the program: the host makes it the picked backup
        and the page receives it as a file to import."""
        done = subprocess.run([BINARY, path], env=self.profile.env, capture_output=True, timeout=PATIENCE)
        if done.returncode != 0:
            raise AssertionError(done.stderr.decode(errors="replace"))

    def copy_fixture(self, name="v4.corvinhall"):
        target = os.path.join(self.profile.env["HOME"], name)
        shutil.copyfile(os.path.join(fixture_backups()["folder"], name), target)
        return target

    def restore_fixture(self, name="v4.corvinhall"):
        """On the setup screen: hands over the fixture backup (the picked-file path), types its
        passphrase and restores it. Ends on the unlock screen; answers every label the restore
        button showed on the way, in order."""
        self.wait_screen("setup")
        self.hand_over_file(self.copy_fixture(name))
        self.s.wait_for("const f = document.querySelector('[data-testid=chosen-file]');"
                        "return f && f.textContent === arguments[0];", name)
        self.s.type("input[type=password]", fixture_backups()["passphrase"])
        self.s.execute("""
            window.__restoreLabels = [];
            const note = () => {
              const b = [...document.querySelectorAll('button')].find(e => e.getAttribute('aria-busy') === 'true');
              const text = b && b.textContent.trim();
              if (text && window.__restoreLabels[window.__restoreLabels.length - 1] !== text) window.__restoreLabels.push(text);
            };
            new MutationObserver(note).observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});""")
        self.s.click("button", "Restore from your phone backup")
        self.wait_screen("unlock", timeout=120)
        return self.s.execute("return window.__restoreLabels;")

    def unlock(self, password=None):
        """Types the master password on the unlock screen and waits for the vault browser."""
        self.type_password(password or fixture_backups()["password"])
        self.wait_screen("browser")
        # The frame marks the screen before the browser's own code has drawn it.
        self.s.wait_for("return !!document.querySelector('[data-desktop-list]');")

    def type_password(self, password):
        self.wait_screen("unlock")
        self.s.type("input[type=password]", password + "\ue007")  # Enter

    def unlocked(self):
        """Restores the fixture and unlocks it."""
        self.restore_fixture()
        self.unlock()
        return self


def _running(profile):
    from harness import app_pids
    return app_pids(profile)
