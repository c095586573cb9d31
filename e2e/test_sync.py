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

    def settle(self, app):
        """Waits until nothing covers the screen; the update question may come up late."""
        for _ in range(3):
            state = app.s.wait_for(
                "if (document.querySelector('[role=alertdialog]')) return 'question';"
                "const v = document.querySelector('[data-testid^=\"screen-\"]');"
                "return v && !v.closest('[inert]') ? 'free' : null;", timeout=60)
            if state == "free":
                return
            app.s.answer_update_question("No")

    def link(self, app, path):
        app.s.click("[data-testid=sync-bar] button", "Sync from a folder…")
        self.choose_folder(path)

    def sync(self, app):
        app.s.click("[data-testid=sync-bar] button", "Sync")


class FolderSyncTest(SyncCase):
    def open_from_folder(self, app):
        """On an empty profile: opens the phone's vault from its folder (a wrong password first) and unlocks it."""
        app.wait_screen("setup")
        self.settle(app)
        app.s.click("button", "Open from your sync folder")
        app.s.type("input[type=password]", "not the password")
        app.s.click("button", "Choose the folder")
        self.choose_folder(self.folder)
        app.s.wait_for("return document.body.innerText.includes(arguments[0]);",
                       "That password didn't open this vault.", timeout=120)
        app.s.execute("const f = document.querySelector('input[type=password]'); f.select();")
        app.s.type("input[type=password]", fixture_backups()["password"])
        app.s.click("button", "Choose the folder")
        self.choose_folder(self.folder)
        app.wait_screen("unlock", timeout=180)
        app.unlock()

    def test_open_link_sync_problems_and_password_change(self):
        phone_folder(self.folder, "placeholder")
        with FrameApp(dark=self.dark) as app:
            self.open_from_folder(app)

            # The first sync brings every item; one journal is still a cloud placeholder.
            text = self.bar_text(app, "Updated just now,", timeout=180)
            self.assertIn("items changed.", text)
            self.assertIn("1 item is still downloading and will come with the next Sync.", text)
            self.assertIn("This is a read-only copy.", text)
            self.shot(app, "updated")
            app.s.wait_for("return document.body.innerText.includes('Gym');", timeout=30)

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
            self.bar_text(app, "That password didn't open this vault.", timeout=120)
            app.s.execute(f"const f = document.querySelector('{field}'); f.select();")
            app.s.type(field, NEW_PASSWORD)
            app.s.click("[data-testid=sync-bar] button", "Use new password")
            self.bar_text(app, "Updated just now,", timeout=180)
            self.assertFalse(app.s.execute(f"return !!document.querySelector('{field}');"))

            # A narrow window: the bar wraps, nothing is cut.
            app.s._req("POST", "/window/rect", {"width": 760, "height": 600})
            time.sleep(0.5)
            self.shot(app, "narrow")


class FolderSyncDarkTest(FolderSyncTest):
    dark = True


class NotLinkedTest(SyncCase):
    def test_not_linked_bar_links_a_folder(self):
        phone_folder(self.folder)
        with FrameApp(dark=self.dark) as app:
            app.unlocked()
            self.bar_text(app, "Sync from a folder…")
            self.shot(app, "not-linked")
            self.link(app, self.folder)
            self.bar_text(app, "Updated just now,", timeout=180)


if __name__ == "__main__":
    unittest.main()
