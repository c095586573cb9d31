"""Folder sync end to end: the scripted phone (tools/sync_phone.py) writes a sync folder, the
desktop links it through its native folder dialog and follows it with the Sync button.

The dialog goes through the desktop file-chooser portal (GTK_USE_PORTAL=1); e2e/folder_portal.py
answers it on the test's bus with the folder the test names, as a user choosing it would."""

import os
import shutil
import subprocess
import sys
import unittest

from folder_portal import FolderPortal
from frame_support import FrameApp, fixture_backups
from harness import ROOT, Profile, wait_until, x_keys, x_window

PHONE = os.path.join(ROOT, "tools", "sync_phone.py")
NEW_PASSWORD = "New password 2026"
BAR = "[data-testid=sync-bar]"


def phone_folder(path, *flags):
    """(Re)writes the phone's sync folder at `path`, as the phone and the cloud app leave it."""
    subprocess.run([sys.executable, PHONE, "folder", path, *flags], check=True, capture_output=True)


class SyncCase(unittest.TestCase):
    dark = False

    def setUp(self):
        self.profile = Profile()
        self.folder = os.path.join(self.profile.env["HOME"], "Phone Sync")
        self.portal = FolderPortal(self.profile)

    def tearDown(self):
        self.portal.stop()
        self.profile.remove()

    def app(self):
        return FrameApp(profile=self.profile, dark=self.dark, env={"GTK_USE_PORTAL": "1"})

    def shot(self, app, name):
        app.s.screenshot(f"sync-{name}-{'dark' if self.dark else 'light'}.png")

    def bar_text(self, app, needle, timeout=180.0):
        try:
            return app.s.wait_for(
                f"const e = document.querySelector('{BAR}');"
                "return e && e.innerText.includes(arguments[0]) ? e.innerText : null;", needle, timeout=timeout)
        except AssertionError:
            self.shot(app, "failed")
            shown = app.s.execute(f"const e = document.querySelector('{BAR}'); return e && e.innerText;")
            raise AssertionError(f"the sync bar never showed {needle!r}; it shows {shown!r}") from None

    def choose_folder(self, app, path, selector, text):
        """Presses the control that opens the folder dialog; the dialog answers `path` (None: cancelled)."""
        self.portal.answer(path)
        app.s.click(selector, text, timeout=60)
        call = self.portal.wait_call(timeout=60)
        self.assertIsNotNone(call, "the folder dialog did not open")
        self.assertEqual(call["title"], "Choose a Folder")
        self.assertTrue(call["options"].get("directory"), call)
        self.assertTrue(call["options"].get("modal"), call)
        self.assertTrue(call["parent"].startswith("x11:"), call)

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

    def sync(self, app):
        app.s.wait_for(f"const b = [...document.querySelectorAll('{BAR} button')].find(e => e.textContent.trim() === 'Sync');"
                       "return b && !b.disabled;", timeout=180)
        app.s.click(f"{BAR} button", "Sync")


class FolderSyncTest(SyncCase):
    def open_from_folder(self, app):
        """On an empty profile: opens the phone's vault from its folder (a wrong password first) and unlocks it."""
        app.wait_screen("setup")
        self.settle(app)
        app.s.click("button", "Open from your sync folder")
        app.s.type("input[type=password]", "not the password")
        self.choose_folder(app, self.folder, "button", "Choose the folder")
        app.s.wait_for("return document.body.innerText.includes(arguments[0]);",
                       "That password didn't open this vault.", timeout=120)
        app.s.execute("const f = document.querySelector('input[type=password]'); f.select();")
        app.s.type("input[type=password]", fixture_backups()["password"])
        self.choose_folder(app, self.folder, "button", "Choose the folder")
        app.wait_screen("unlock", timeout=180)
        app.unlock()

    def test_open_link_sync_problems_and_password_change(self):
        phone_folder(self.folder, "placeholder")
        with self.app() as app:
            self.open_from_folder(app)

            # The first sync brings every item; one journal is still a cloud placeholder.
            text = self.bar_text(app, "Updated just now,")
            self.assertIn("items changed.", text)
            self.assertIn("1 item is still downloading and will come with the next Sync.", text)
            self.assertIn("This is a read-only copy.", text)
            self.shot(app, "updated")
            app.s.wait_for("return document.body.innerText.includes('Gym');")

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
            self.choose_folder(app, self.folder, f"{BAR} button", "Choose the folder again")
            self.bar_text(app, "Your master password was changed on your phone. Type the new one to keep syncing.")
            self.shot(app, "password-prompt")
            field = f"{BAR} input[type=password]"
            self.assertTrue(app.s.execute(f"return document.activeElement === document.querySelector('{field}');"))
            # The focused field shows the focus ring, as every field does.
            self.assertEqual(app.s.execute(f"const st = getComputedStyle(document.querySelector('{field}'));"
                                           "return [st.outlineStyle, st.outlineWidth];"), ["solid", "2px"])
            app.s.type(field, fixture_backups()["password"])
            app.s.click(f"{BAR} button", "Use new password")
            self.bar_text(app, "That password didn't open this vault.")
            self.assertTrue(app.s.execute(f"return !!document.querySelector('{field}');"), "the prompt went away")
            app.s.execute(f"const f = document.querySelector('{field}'); f.select();")
            app.s.type(field, NEW_PASSWORD)
            app.s.click(f"{BAR} button", "Use new password")
            # The prompt goes once the new password is adopted; the sync after it then finishes.
            app.s.wait_for(
                f"const e = document.querySelector('{BAR}');"
                f"return !document.querySelector('{field}') && !e.innerText.includes('Syncing…')"
                " && e.innerText.includes('Updated just now,');", timeout=180)
            self.assertNotIn("didn't open", app.s.execute(f"return document.querySelector('{BAR}').innerText;"))

            # A narrow window: the bar wraps, nothing is cut.
            app.s._req("POST", "/window/rect", {"width": 760, "height": 600})
            app.s.wait_for("return window.innerWidth <= 760;")
            self.shot(app, "narrow")


class FolderSyncDarkTest(FolderSyncTest):
    dark = True


class NotLinkedTest(SyncCase):
    def test_a_cancelled_dialog_links_nothing_then_the_folder_links_and_syncs(self):
        phone_folder(self.folder, "placeholder")
        with self.app() as app:
            app.unlocked()
            self.bar_text(app, "Sync from a folder…")
            self.shot(app, "not-linked")

            self.choose_folder(app, None, f"{BAR} button", "Sync from a folder…")
            app.s.wait_for(f"const b = [...document.querySelectorAll('{BAR} button')]"
                           ".find(e => e.textContent.includes('Sync from a folder…')); return b && !b.disabled;",
                           timeout=60)
            self.assertNotIn("Updated", app.s.execute(f"return document.querySelector('{BAR}').innerText;"))

            self.choose_folder(app, self.folder, f"{BAR} button", "Sync from a folder…")
            text = self.bar_text(app, "Updated just now,")
            self.assertRegex(text, r"Updated just now, [1-9][0-9]* items? changed\.")
            self.assertIn("1 item is still downloading and will come with the next Sync.", text)
            self.assertIn("This is a read-only copy.", text)
            app.s.wait_for("return document.body.innerText.includes('Gym');", timeout=60)
            self.assertTrue(app.s.execute(f"return !!document.querySelector('{BAR}').innerText.includes('Sync');"))
            self.shot(app, "linked")


class NotLinkedDarkTest(NotLinkedTest):
    dark = True


class LockDuringSyncTest(SyncCase):
    def test_after_a_lock_during_a_sync_the_window_still_answers(self):
        # Large enough that the first sync is still running when the lock comes.
        subprocess.run([sys.executable, PHONE, "bench", self.folder, "10000", "200", str(1 << 20)],
                       check=True, capture_output=True)
        with self.app() as app:
            app.unlocked()
            self.choose_folder(app, self.folder, f"{BAR} button", "Sync from a folder…")
            self.bar_text(app, "Syncing…")
            # The menu's accelerator takes the key before the page. What the bar said then is kept
            # where the fresh page can read it.
            app.s.execute_async(f"""
                window.__beforeLock = true;
                localStorage.removeItem('e2e-bar-at-lock');
                window.__CORVINHALL__.listen('desktop-menu', (e) => {{
                  if (e.payload === 'lock' && localStorage.getItem('e2e-bar-at-lock') === null)
                    localStorage.setItem('e2e-bar-at-lock', document.querySelector('{BAR}').innerText);
                }}).then(() => done(true));""")
            window = x_window("Corvinhall")

            # A key pressed just after the folder dialog may be lost before it reaches the window:
            # it is pressed again until the page takes it.
            def taken():
                if len(app.s.handles()) > 1:
                    return True
                if app.s.execute("return localStorage.getItem('e2e-bar-at-lock') !== null;"):
                    return True
                x_keys(window, "ctrl+l")
                return False

            self.assertTrue(wait_until(taken, interval=1.0), "Ctrl+L never locked the page")
            app.s.wait_for("return !window.__beforeLock && !!document.querySelector('[data-testid=screen-unlock]');")
            self.assertIn("Syncing…", app.s.execute("return localStorage.getItem('e2e-bar-at-lock');"),
                          "the sync had ended before the lock")
            app.unlock()

            # Each command has a bound of its own, so one that never answers fails the test.
            self.assertEqual(app.s.execute("return 6 * 7;", timeout=60), 42)
            self.assertEqual(app.s.execute_async("setTimeout(() => done('later'), 10);", timeout=60), "later")
            app.s.find("[data-desktop-list]", timeout=60)
            app.s.click('[aria-label="Kinds of items"] button[aria-label^="Passwords, "]', timeout=60)
            app.s.wait_for("return document.body.innerText.includes('PASSWORDS \u00b7');", timeout=60)
            # The fresh page syncs the linked folder again, and ends it.
            self.bar_text(app, "Updated just now,")


if __name__ == "__main__":
    unittest.main()
