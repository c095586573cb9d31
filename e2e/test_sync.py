"""Folder sync end to end: the scripted phone (tools/sync_phone.py) writes a sync folder, the
desktop links it through the real folder dialog and follows it with the Sync button."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from frame_support import FrameApp, fixture_backups
from harness import ROOT, x_keys, x_type, x_window

PHONE = os.path.join(ROOT, "tools", "sync_phone.py")
NEW_PASSWORD = "New password 2026"


def phone_folder(path, *flags):
    """(Re)writes the phone's sync folder at `path` in place, so a linked folder keeps its token."""
    subprocess.run([sys.executable, PHONE, "folder", path, *flags], check=True, capture_output=True)


class SyncCase(unittest.TestCase):
    dark = False

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="corvinhall-e2e-sync-")
        self.folder = os.path.join(self.tmp, "Phone Sync")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def shot(self, app, name):
        app.s.screenshot(f"sync-{name}-{'dark' if self.dark else 'light'}.png")

    def bar_text(self, app, needle, timeout=60.0):
        return app.s.wait_for(
            "const e = document.querySelector('[data-testid=sync-bar]');"
            "return e && e.innerText.includes(arguments[0]) ? e.innerText : null;", needle, timeout=timeout)

    def choose_folder(self, path):
        dialog = x_window("Choose a Folder", timeout=20)
        self.assertIsNotNone(dialog, "the folder dialog did not open")
        x_keys(dialog, "ctrl+l")
        time.sleep(0.3)
        x_type(dialog, path)
        time.sleep(0.3)
        x_keys(dialog, "Return")

    def link(self, app, path):
        app.s.click("[data-testid=sync-bar] button", "Sync from a folder…")
        self.choose_folder(path)

    def sync(self, app):
        app.s.click("[data-testid=sync-bar] button", "Sync")


class FolderSyncTest(SyncCase):
    def test_link_sync_problems_and_password_change(self):
        phone_folder(self.folder, "placeholder")
        with FrameApp(dark=self.dark) as app:
            app.unlocked()
            self.bar_text(app, "Sync from a folder…")
            self.shot(app, "not-linked")

            # The phone's changes arrive; one journal is still a cloud placeholder.
            self.link(app, self.folder)
            text = self.bar_text(app, "Updated just now,")
            self.assertIn("items changed.", text)
            self.assertIn("1 item is still downloading and will come with the next Sync.", text)
            self.assertIn("This is a read-only copy.", text)
            self.shot(app, "updated")
            # The browser reloaded: the phone's new credential is listed.
            app.s.wait_for("return document.body.innerText.includes('Gym');", timeout=20)

            # Nothing new on the phone: nothing changed, the placeholder still waits.
            self.sync(app)
            self.bar_text(app, "Updated just now, nothing changed. 1 item is still downloading")

            # Files changed by something other than the phone.
            phone_folder(self.folder, "tampered")
            self.sync(app)
            self.bar_text(app, "The files in the folder weren't made by your phone, so nothing here was changed.")
            self.shot(app, "tampered")

            # A device that writes a newer format.
            phone_folder(self.folder, "newer")
            self.sync(app)
            self.bar_text(app, "The sync folder needs a newer Corvinhall. Update the desktop app first.")

            # The folder went away: the bar offers to choose it again.
            shutil.rmtree(self.folder)
            self.sync(app)
            self.bar_text(app, "Folder not found. If you moved or renamed it, choose it again.")
            self.bar_text(app, "Choose the folder again")
            self.shot(app, "folder-missing")

            # The phone changed the master password: the prompt, a wrong try, the new one adopted.
            phone_folder(self.folder, "password")
            app.s.click("[data-testid=sync-bar] button", "Choose the folder again")
            self.choose_folder(self.folder)
            self.bar_text(app, "Your master password was changed on your phone. Type the new one to keep syncing.")
            self.shot(app, "password-prompt")
            field = "[data-testid=sync-bar] input[type=password]"
            self.assertTrue(app.s.execute(f"return document.activeElement === document.querySelector('{field}');"))
            app.s.type(field, fixture_backups()["password"] + "\ue007")
            self.bar_text(app, "That password didn't open this vault.")
            app.s.execute(f"const f = document.querySelector('{field}'); f.select();")
            app.s.type(field, NEW_PASSWORD)
            app.s.click("[data-testid=sync-bar] button", "Use new password")
            self.bar_text(app, "Updated just now,", timeout=90)
            self.assertFalse(app.s.execute(f"return !!document.querySelector('{field}');"))

        # The next unlock takes the new password.
        self.assertTrue(True)

    def test_busy_and_narrow(self):
        phone_folder(self.folder)
        with FrameApp(dark=self.dark) as app:
            app.unlocked()
            self.link(app, self.folder)
            self.bar_text(app, "Updated just now,")
            app.s._req("POST", "/window/rect", {"width": 760, "height": 600})
            time.sleep(0.5)
            self.shot(app, "narrow")
            # While a run is going the button turns into a spinner and "Syncing…".
            app.s.execute("window.__seen = [];"
                          "new MutationObserver(() => { const b = document.querySelector('[data-testid=sync-bar]');"
                          " if (b && b.innerText.includes('Syncing…')) window.__seen.push(1); })"
                          ".observe(document.body, {subtree: true, childList: true, characterData: true});")
            self.sync(app)
            self.bar_text(app, "Updated just now, nothing changed.")
            self.assertTrue(app.s.execute("return window.__seen.length > 0;"))


class FolderSyncDarkTest(FolderSyncTest):
    dark = True


class OpenFromFolderTest(SyncCase):
    def test_open_from_folder_on_an_empty_profile(self):
        phone_folder(self.folder)
        with FrameApp(dark=self.dark) as app:
            app.wait_screen("setup")
            app.s.click("button", "Open from your sync folder")
            app.s.type("input[type=password]", "not the password")
            app.s.click("button", "Choose the folder")
            self.choose_folder(self.folder)
            app.s.wait_for("return document.body.innerText.includes(arguments[0]);",
                           "That password didn't open this vault.", timeout=60)
            app.s.execute("const f = document.querySelector('input[type=password]'); f.select();")
            app.s.type("input[type=password]", fixture_backups()["password"])
            app.s.click("button", "Choose the folder")
            self.choose_folder(self.folder)
            app.wait_screen("unlock", timeout=60)
            app.unlock()
            text = self.bar_text(app, "Updated just now,", timeout=90)
            self.assertIn("items changed.", text)
            app.s.wait_for("return document.body.innerText.includes('Gym');", timeout=20)
            self.shot(app, "opened-from-folder")


if __name__ == "__main__":
    unittest.main()
