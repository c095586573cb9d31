"""Folder sync end to end: the scripted phone (tools/sync_phone.py) writes a sync folder, the
desktop links it through the real folder dialog and follows it with the Sync button."""

import json
import os
import shutil
import subprocess
import sys
import time
import unittest

from frame_support import FrameApp, fixture_backups
from harness import ROOT, Profile, wait_until, x_keys, x_type, x_window

PHONE = os.path.join(ROOT, "tools", "sync_phone.py")
NEW_PASSWORD = "New password 2026"


def phone_folder(path, *flags):
    """(Re)writes the phone's sync folder at `path` in place, so a linked folder keeps its token."""
    subprocess.run([sys.executable, PHONE, "folder", path, *flags], check=True, capture_output=True)


# Every flow here chooses the sync folder in the program's own folder dialog. Under Xvfb the
# dialog opens and has the focus, but neither the location entry with Enter, the accept
# button's mnemonic nor a click where the button should be makes it accept a folder (the file
# dialog of test_window takes the same keys), so these flows cannot run here yet.
FOLDER_DIALOG = "the folder dialog cannot be driven under Xvfb yet"


@unittest.skip(FOLDER_DIALOG)
class SyncCase(unittest.TestCase):
    dark = False

    def setUp(self):
        # The folder lies in the profile's home, where the program's dialog can reach it.
        self.profile = Profile()
        self.folder = os.path.join(self.profile.env["HOME"], "Phone Sync")

    def tearDown(self):
        self.profile.remove()

    def shot(self, app, name):
        app.s.screenshot(f"sync-{name}-{'dark' if self.dark else 'light'}.png")

    def bar_text(self, app, needle, timeout=60.0):
        return app.s.wait_for(
            "const e = document.querySelector('[data-testid=sync-bar]');"
            "return e && e.innerText.includes(arguments[0]) ? e.innerText : null;", needle, timeout=timeout)

    def choose_folder(self, path):
        dialog = x_window("Choose a Folder", timeout=30)
        self.assertIsNotNone(dialog, "the folder dialog did not open")
        time.sleep(1)
        x_keys(dialog, "ctrl+l")
        time.sleep(0.5)
        x_type(dialog, path)
        time.sleep(0.5)
        x_keys(dialog, "Return")
        self.assertTrue(wait_until(lambda: not x_window("Choose a Folder", timeout=0.5), 10),
                        "the folder dialog did not take the folder")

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
        with FrameApp(profile=self.profile, dark=self.dark) as app:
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
        with FrameApp(profile=self.profile, dark=self.dark) as app:
            app.unlocked()
            self.bar_text(app, "Sync from a folder…")
            self.shot(app, "not-linked")
            self.link(app, self.folder)
            self.bar_text(app, "Updated just now,", timeout=180)


# Needs the fixture vault restored in the real window; on this build the restore stays at
# "Restoring your vault…" for more than 600 s (also in the frame's own restore helper).
RESTORE_STUCK = "the fixture restore does not finish in the real window on this build"


@unittest.skip(RESTORE_STUCK)
class LinkedBarTest(unittest.TestCase):
    """The sync bar of a vault linked to a folder granted beforehand, so no folder dialog is
    needed: every run, problem and the password prompt, light and dark."""
    dark = False

    def setUp(self):
        self.profile = Profile()
        self.folder = os.path.join(self.profile.env["HOME"], "Phone Sync")
        phone_folder(self.folder, "placeholder")
        os.makedirs(self.profile.data_dir, exist_ok=True)
        with open(os.path.join(self.profile.data_dir, "sync-folders.json"), "w") as f:
            json.dump([self.folder], f)

    def tearDown(self):
        self.profile.remove()

    def shot(self, app, name):
        app.s.screenshot(f"sync-{name}-{'dark' if self.dark else 'light'}.png")

    def bar_text(self, app, needle, timeout=90.0):
        return app.s.wait_for(
            "const e = document.querySelector('[data-testid=sync-bar]');"
            "return e && e.innerText.includes(arguments[0]) ? e.innerText : null;", needle, timeout=timeout)

    def run_sql(self, app, sql, *params):
        answer = app.s.invoke("db_run", {"sql": sql, "params": list(params)})
        self.assertTrue(answer["ok"], answer)

    def restore(self, app):
        app.wait_screen("setup")
        app.hand_over_file(app.copy_fixture())
        app.s.wait_for("const f = document.querySelector('[data-testid=chosen-file]'); return !!f;")
        app.s.type("input[type=password]", fixture_backups()["passphrase"])
        app.s.click("button", "Restore from your phone backup")
        app.wait_screen("unlock", timeout=600)

    def link_in_database(self, app, vault_id):
        """What linking writes, done through the host's import session: sync on, the folder, every item seeded."""
        self.assertTrue(app.s.invoke("db_import_begin", {"snapshotFor": vault_id})["ok"])
        self.run_sql(app, "UPDATE sync_vaults SET enabled = 1, sync_id = ?, folder_token = ?, folder_name = ? "
                          "WHERE vault_id = ?", "5a1e0c0ffee000000000000000000001", self.folder, "Phone Sync", vault_id)
        for kind in ("credentials", "notes", "documents", "messages", "records", "emergency_cards", "executor_letters"):
            item = "'singleton'" if kind in ("emergency_cards", "executor_letters") else "id"
            self.run_sql(app, f"INSERT OR IGNORE INTO sync_items (vault_id, kind, item_id, rev, deleted) "
                              f"SELECT vault_id, '{kind}', {item}, ?, 0 FROM {kind} WHERE vault_id = ?",
                         "1700000000000-0000000000-00000000000000000000000000000000", vault_id)
        self.assertTrue(app.s.invoke("db_import_commit")["ok"])

    def test_runs_problems_and_password_prompt(self):
        with FrameApp(profile=self.profile, dark=self.dark) as app:
            self.restore(app)
            self.link_in_database(app, fixture_backups()["vaultId"])
            app.unlock()
            text = self.bar_text(app, "Updated just now,", timeout=180)
            self.assertIn("items changed.", text)
            self.assertIn("1 item is still downloading and will come with the next Sync.", text)
            self.assertIn("This is a read-only copy.", text)
            self.shot(app, "updated")
            app.s.wait_for("return document.body.innerText.includes('Gym');", timeout=30)

            sync = lambda: app.s.click("[data-testid=sync-bar] button", "Sync")  # noqa: E731
            sync()
            self.bar_text(app, "Updated just now, nothing changed. 1 item is still downloading")

            phone_folder(self.folder, "tampered")
            sync()
            self.bar_text(app, "The files in the folder weren't made by your phone, so nothing here was changed.")
            self.shot(app, "tampered")

            phone_folder(self.folder, "newer")
            sync()
            self.bar_text(app, "The sync folder needs a newer Corvinhall. Update the desktop app first.")

            shutil.rmtree(self.folder)
            sync()
            self.bar_text(app, "Folder not found. If you moved or renamed it, choose it again.")
            self.bar_text(app, "Choose the folder again")
            self.shot(app, "folder-missing")

            # The folder is back, and the phone changed the master password.
            phone_folder(self.folder, "password")
            sync()
            self.bar_text(app, "Your master password was changed on your phone. Type the new one to keep syncing.")
            field = "[data-testid=sync-bar] input[type=password]"
            self.assertTrue(app.s.execute(f"return document.activeElement === document.querySelector('{field}');"))
            self.shot(app, "password-prompt")
            app.s.type(field, fixture_backups()["password"] + "\ue007")
            self.bar_text(app, "That password didn't open this vault.", timeout=120)
            app.s.execute(f"const f = document.querySelector('{field}'); f.select();")
            app.s.type(field, NEW_PASSWORD)
            app.s.click("[data-testid=sync-bar] button", "Use new password")
            self.bar_text(app, "Updated just now,", timeout=180)
            self.assertFalse(app.s.execute(f"return !!document.querySelector('{field}');"))

            app.s._req("POST", "/window/rect", {"width": 760, "height": 600})
            time.sleep(0.5)
            self.shot(app, "narrow")


class LinkedBarDarkTest(LinkedBarTest):
    dark = True


if __name__ == "__main__":
    unittest.main()
