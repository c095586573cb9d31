"""Phone sync end to end: our scripted phone (tools/direct_sync_phone.py) reads the sheet's code
off the screen, connects to the host's link at the code's address inside the test's network
namespace, and pushes items and files into the open vault."""

import base64
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest
import uuid

from frame_support import FrameApp, fixture_backups
from harness import PATIENCE, ROOT, unlocked_keyring, x_keys, x_window
from test_sheets import decode_qr

sys.path.insert(0, os.path.join(ROOT, "tools"))
import make_fixtures as mf  # noqa: E402
import sync_phone as sp  # noqa: E402

PHONE = os.path.join(ROOT, "tools", "direct_sync_phone.py")
SHEET = "[data-testid=phone-sync-sheet]"
T_TITLE = "Sync with your phone"


def push_of(items, files, label="Phone login", wrong_hash=()):
    """A push of `items` new credentials and one document per entry of `files` (bytes); the
    documents whose index is in `wrong_hash` announce a content id their bytes do not have."""
    base = mf.make_vault()
    dek = base64.b64decode(base["dekBase64"])
    vault_id = base["vault"]["id"]
    keys = sp.sync_keys(dek)
    s = mf.Stream(f"direct-sync-e2e-{label}")
    wall = int(time.time() * 1000) - 60000
    records, served = [], {}
    stamp = "2026-12-01T00:00:00.000Z"
    for i in range(items):
        item_id = str(uuid.uuid4())
        row = {"id": item_id, "vault_id": vault_id, "label": f"{label} {i}", "category": "Other",
               "encrypted_data": mf.enc_text(dek, json.dumps({"username": f"user{i}", "password": "pw"}), s),
               "created_at": stamp, "updated_at": stamp}
        records.append({"v": 1, "kind": "credentials", "itemId": item_id, "rev": sp.rev(wall, i + 1, sp.PHONE),
                        "deleted": False, "conflictOf": None,
                        "hash": sp.content_hash(keys, dek, "credentials", row, {}), "row": row, "blobs": {}})
    for j, data in enumerate(files):
        item_id = str(uuid.uuid4())
        text = mf.enc_text(dek, base64.b64encode(data).decode(), s).encode()
        content_id = hashlib.sha256(text).hexdigest()
        if j in wrong_hash:
            served[content_id] = base64.b64encode(text[:-1] + b"A").decode()
        else:
            served[content_id] = base64.b64encode(text).decode()
        row = {"id": item_id, "vault_id": vault_id, "label": f"{label} file {j}", "category": "Other",
               "file_name": f"f{j}.bin", "file_type": "application/octet-stream", "file_size": len(data),
               "created_at": stamp, "updated_at": stamp}
        blobs = {"encrypted_file_path": {"id": content_id, "size": len(text)}}
        records.append({"v": 1, "kind": "documents", "itemId": item_id, "rev": sp.rev(wall, items + j + 1, sp.PHONE),
                        "deleted": False, "conflictOf": None,
                        "hash": sp.content_hash(keys, dek, "documents", row, {"encrypted_file_path": content_id}),
                        "row": row, "blobs": blobs})
    return {"envelope": None, "records": records, "files": served}, base["dekBase64"], vault_id


class PhoneSyncCase(unittest.TestCase):
    dark = False

    @classmethod
    def setUpClass(cls):
        # Restoring stores the database key, which needs an unlocked keyring as a desktop login leaves it.
        unlocked_keyring()

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="corvinhall-e2e-phone-sync-")

    def unlocked(self, app):
        app.unlocked()
        app.s._req("POST", "/window/rect", {"width": 1200, "height": 800})
        time.sleep(0.5)

    def shot(self, app, name):
        return app.s.screenshot(f"phone-sync-{name}-{'dark' if self.dark else 'light'}.png")

    def sheet_text(self, app, needle, timeout=PATIENCE):
        return app.s.wait_for(
            f"const e = document.querySelector('{SHEET}');"
            "return e && e.innerText.includes(arguments[0]) ? e.innerText : null;", needle, timeout=timeout)

    def bar_text(self, app, needle):
        return app.s.wait_for("const e = document.querySelector('[data-testid=sync-bar]');"
                              "return e && e.innerText.includes('Updated just now')"
                              " && e.innerText.includes(arguments[0]) ? e.innerText : null;", needle)

    def open_sheet(self, app):
        # The phone link is disabled while the bar is busy (reading its state when it comes up).
        app.s.wait_for("""
            const link = [...document.querySelectorAll('[data-testid=sync-bar] button')]
              .find((b) => b.textContent.trim() === arguments[0] || b.getAttribute('aria-label') === arguments[0]);
            return !!link && link.getAttribute('aria-disabled') !== 'true' && !link.disabled;""",
                       "Sync with your phone…")
        # A click while the bar is still laying itself out after the unlock or a resize can
        # land beside the moving link; a person would click again.
        for attempt in range(3):
            app.s.click("[data-testid=sync-bar] button", "Sync with your phone…")
            try:
                # The last click is given all the time the sheet may need.
                self.sheet_text(app, T_TITLE, timeout=5 if attempt < 2 else PATIENCE)
                return
            except AssertionError:
                if attempt == 2:
                    raise

    def show_code(self, app, button="Show the code", shot="waiting"):
        app.s.click(f"{SHEET} button", button)
        app.s.wait_for(f"return !!document.querySelector('{SHEET} svg[role=img]');")
        _, png = self.shot(app, shot)
        code = decode_qr(png)
        self.assertTrue(code.startswith("corvinhall-sync:1:"), code)
        return code

    def phone(self, code, push, dek, vault_id, *extra):
        path = os.path.join(self.tmp, f"push-{time.monotonic_ns()}.json")
        with open(path, "w") as f:
            json.dump(push, f)
        return subprocess.Popen([sys.executable, PHONE, code, "--dek-b64", dek, "--vault-id", vault_id,
                                 "--push", path, "--name", "Test phone", *extra],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def finished(self, proc, timeout=120):
        out, err = proc.communicate(timeout=timeout)
        return proc.returncode, [json.loads(line) for line in out.decode().splitlines() if line.strip()], err.decode()


class PhoneSyncTest(PhoneSyncCase):
    def test_sync_items_and_files_then_again_at_once(self):
        push, dek, vault_id = push_of(12, [b"", os.urandom(300_000), os.urandom(2000)], wrong_hash={2})
        with FrameApp(dark=self.dark) as app:
            self.unlocked(app)
            self.open_sheet(app)
            self.shot(app, "intro")
            code = self.show_code(app)
            proc = self.phone(code, push, dek, vault_id)
            rc, events, err = self.finished(proc)
            self.assertEqual((rc, err), (0, ""), events)
            merged = next(e for e in events if e["event"] == "merged")
            self.assertEqual(merged["applied"], 14)
            text = self.sheet_text(app, "14 changes from Test phone.")
            self.assertIn("One item didn't come across this time. Sync again to bring it.", text)
            self.shot(app, "done")
            app.s.click(f"{SHEET} button", "Done")
            self.bar_text(app, "14 items changed")
            app.s.wait_for("return document.body.innerText.includes('Phone login 0');")

            # A phone holding another key fails the sync; "Sync again" at once starts a fresh code
            # whose link the ended session's late close leaves alone.
            self.open_sheet(app)
            code = self.show_code(app)
            rc, events, err = self.finished(self.phone(code, push, dek, vault_id, "--fault", "wrong-key"))
            self.assertEqual(rc, 0, (events, err))
            self.sheet_text(app, "Your phone doesn't have this vault open.")
            self.shot(app, "failed")
            again = self.show_code(app, "Sync again")
            self.assertNotEqual(again, code)
            second, _, _ = push_of(2, [], label="Second run")
            rc, events, err = self.finished(self.phone(again, second, dek, vault_id))
            self.assertEqual((rc, err), (0, ""), events)
            self.sheet_text(app, "2 changes from Test phone.")
            app.s.click(f"{SHEET} button", "Done")
            self.bar_text(app, "2 items changed")

            # The same push once more is up to date: the phone answers MERGED {0, 0} with DONE
            # at once, and the sync still ends done and reaches the bar.
            self.open_sheet(app)
            code = self.show_code(app)
            rc, events, err = self.finished(self.phone(code, second, dek, vault_id))
            self.assertEqual((rc, err), (0, ""), events)
            merged = next(e for e in events if e["event"] == "merged")
            self.assertEqual((merged["applied"], merged["restamped"]), (0, 0))
            self.sheet_text(app, "Already up to date with Test phone.")
            self.shot(app, "up-to-date")
            app.s.click(f"{SHEET} button", "Done")
            self.bar_text(app, "nothing changed")


class PhoneSyncLockTest(PhoneSyncCase):
    def test_lock_during_the_merge_rolls_back(self):
        push, dek, vault_id = push_of(5, [os.urandom(5000)], label="Rolled back")
        with FrameApp(dark=self.dark) as app:
            self.unlocked(app)
            app.s._req("POST", "/window/rect", {"width": 760, "height": 600})
            time.sleep(0.5)
            self.open_sheet(app)
            code = self.show_code(app, shot="waiting-narrow")
            proc = self.phone(code, push, dek, vault_id, "--pause-on-file")
            # The phone holds the file back: the desktop is inside its write session now.
            line = proc.stdout.readline()
            while line and json.loads(line)["event"] != "paused":
                line = proc.stdout.readline()
            self.sheet_text(app, "Getting changes from Test phone…")
            self.shot(app, "syncing-narrow")
            # The old page shows its own unlock screen while the phone is told: the fresh page is waited for.
            app.s.execute("window.__before_reload = true;")
            x_keys(x_window("Corvinhall"), "ctrl+l")
            app.s.wait_for("return window.__before_reload === undefined;")
            app.wait_screen("unlock")
            proc.stdin.write(b"\n")
            proc.stdin.flush()
            self.finished(proc)
            app.unlock()
            app.s.wait_for("return document.body.innerText.includes('Bank');")
            self.assertFalse(app.s.execute("return document.body.innerText.includes('Rolled back');"))


class PhoneSyncStopTest(PhoneSyncCase):
    """The phone is told "cancelled" when the user cancels or the vault locks while a file comes
    in, and nothing comes after that message but the close."""
    ROUNDS = 20
    # The phone streams the held file at this pace, so that chunks and acknowledgements are still
    # on their way when the sync is stopped; the announced size lasts the stream minutes.
    RATE_MIB = 32
    SIZE = 4096 * 1048576

    def told_then_closed(self, proc, what):
        rc, events, err = self.finished(proc)
        ended = next((e for e in events if e["event"] == "ended"), None)
        self.assertIsNotNone(ended, (what, events, err))
        seen = ended["seen"]
        self.assertEqual(seen[-1:], [{"kind": "FAIL", "reason": "cancelled"}], (what, ended))
        self.assertEqual([e for e in seen[:-1] if e["kind"] not in ("FILE_ACK", "PING")], [], (what, ended))
        # The stop came while chunks were still coming in.
        self.assertFalse(ended["ran_out"], (what, ended))
        self.assertEqual(rc, 0, (what, events, err))
        return len(seen) - 1

    def mid_file(self, code, push, dek, vault_id):
        """Starts the phone and waits until the desktop acknowledged part of the held file."""
        proc = self.phone(code, push, dek, vault_id, "--hold-mid-file", "--hold-rate", str(self.RATE_MIB))
        line = proc.stdout.readline()
        while line and json.loads(line)["event"] != "mid-file":
            line = proc.stdout.readline()
        if not line:
            # Read only once the phone has ended: its error output stays open until then.
            self.fail(str(self.finished(proc)))
        return proc

    def test_cancel_and_lock_mid_file_tell_the_phone_last(self):
        push, dek, vault_id = push_of(0, [b"x"], label="Held file")
        # The file the phone announces is far larger than it will ever send.
        push["records"][0]["blobs"]["encrypted_file_path"]["size"] = self.SIZE
        push["files"] = {}
        acks_after = []
        with FrameApp() as app:
            self.unlocked(app)
            for round in range(self.ROUNDS):
                self.open_sheet(app)
                proc = self.mid_file(self.show_code(app), push, dek, vault_id)
                app.s.click(f"{SHEET} button", "Cancel")
                acks_after.append(self.told_then_closed(proc, f"cancel {round}"))
                app.s.wait_for(f"return !document.querySelector('{SHEET}');")

                self.open_sheet(app)
                proc = self.mid_file(self.show_code(app), push, dek, vault_id)
                # The fresh page comes in a new view, shown once it has drawn.
                app.s.execute("window.__before_reload = true;")
                x_keys(x_window("Corvinhall"), "ctrl+l")
                acks_after.append(self.told_then_closed(proc, f"lock {round}"))
                app.s.wait_for("return window.__before_reload === undefined;")
                app.unlock()
        print(f"acknowledgements between mid-file and the failure: {acks_after}", file=sys.stderr)


# Presses "Sync again" in the very task the failure shows in: the new session's listen then races
# the failed session's last send to the host.
PRESS_AGAIN_AT_ONCE = """
    window.__pressedAgain = 0;
    const pressed = new WeakSet();
    new MutationObserver(() => {
      const again = [...document.querySelectorAll('[data-testid=phone-sync-sheet] button')]
        .find((b) => b.getAttribute('aria-label') === 'Sync again' || b.textContent.trim() === 'Sync again');
      if (!again || pressed.has(again)) return;
      pressed.add(again);
      window.__pressedAgain += 1;
      again.click();
    }).observe(document.body, {childList: true, subtree: true, characterData: true});"""


class PhoneSyncAgainTest(PhoneSyncCase):
    ROUNDS = 5

    def test_sync_again_at_once_still_tells_the_phone(self):
        push, dek, vault_id = push_of(1, [], label="Again")
        with FrameApp() as app:
            self.unlocked(app)
            self.open_sheet(app)
            code = self.show_code(app)
            app.s.execute(PRESS_AGAIN_AT_ONCE)
            for round in range(self.ROUNDS):
                # A phone holding another key is refused "other-vault", and must hear it.
                rc, events, err = self.finished(self.phone(code, push, dek, vault_id, "--fault", "wrong-key"))
                self.assertEqual(rc, 0, (round, events, err))
                self.assertEqual(events[-1], {"event": "refused", "reason": "other-vault"}, round)
                app.s.wait_for("return window.__pressedAgain === arguments[0]"
                               f" && !!document.querySelector('{SHEET} svg[role=img]');", round + 1)
                _, png = self.shot(app, "again-at-once")
                again = decode_qr(png)
                self.assertTrue(again.startswith("corvinhall-sync:1:"), again)
                self.assertNotEqual(again, code)
                code = again
            # The last code still takes a phone: no late close of an ended link cut it off.
            rc, events, err = self.finished(self.phone(code, push, dek, vault_id))
            self.assertEqual((rc, err), (0, ""), events)
            self.sheet_text(app, "1 change from Test phone.")


class PhoneSyncDarkTest(PhoneSyncTest):
    dark = True


if __name__ == "__main__":
    unittest.main()
