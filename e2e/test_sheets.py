"""End-to-end tests of the import sheet and the receive-from-phone sheet on the
real program: backups imported into an existing copy, and vault copies sent
by a scripted phone of our own to the host's receiver, inside the test's own
network namespace."""

import os
import subprocess
import tempfile
import time
import unittest

import sheet_fixtures
from harness import (BINARY, CHOICE_LOOK, PATIENCE, ROOT, SHEET_TITLE_LOOK, Driver, Profile, RunningApp, choice_look,
                     sheet_title_look, x_keys, x_window)
from scripted_phone import CANCEL, CONFIRM, DONE, END, FAILED, KEY, ScriptedPhone

VAULT_ID = "6f1c1c1e-8d2a-4c55-9a55-0f6b1d1e0001"
TRAVEL_ID = "7a2b0000-0000-4000-8000-0000000000aa"
WORK_ID = "7a2b0000-0000-4000-8000-0000000000bb"

# Helpers that find controls by their accessible names, as a screen reader would.
FIND = """
const within = (testid) => testid ? document.querySelector(`[data-testid="${testid}"]`) : document;
// A scrim is a button out of the tab order; a choice of a radio group is out of it unless checked.
const reachable = (b) => b.getAttribute('tabindex') !== '-1' || b.getAttribute('role') === 'radio';
const byLabel = (root, tag, label) =>
  [...(root ? root.querySelectorAll(tag) : [])].filter((e) => e.getAttribute('aria-label') === label);
"""
CLICK = FIND + """
const [label, testid] = arguments;
const found = byLabel(within(testid), 'button', label).filter(reachable);
if (!found.length) return 'missing';
if (found[0].getAttribute('aria-disabled') === 'true') return 'disabled';
found[0].click();
return 'clicked';
"""
TYPE = FIND + """
const [label, value, testid] = arguments;
const field = byLabel(within(testid), 'input', label)[0];
if (!field) return false;
field.focus();
field.value = value;
field.dispatchEvent(new Event('input', {bubbles: true}));
return true;
"""
ENTER = FIND + """
const [label, testid] = arguments;
const field = byLabel(within(testid), 'input', label)[0];
if (!field) return false;
field.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true, cancelable: true}));
return true;
"""
STATE = FIND + """
const [label, testid] = arguments;
const found = byLabel(within(testid), 'button', label).filter(reachable);
return found.length ? (found[0].getAttribute('aria-disabled') === 'true' ? 'disabled' : 'enabled') : 'missing';
"""


# Notes each text the import sheet shows, in order, in web storage (the page that goes cannot be asked later).
WATCH_OLD_SHEET = """
localStorage.setItem('e2e_old_sheet', '[]');
const note = () => {
  const sheet = document.querySelector('[data-testid=import-sheet]');
  const seen = JSON.parse(localStorage.getItem('e2e_old_sheet') || '[]');
  const text = sheet ? sheet.textContent : '';
  if (text && seen[seen.length - 1] !== text) localStorage.setItem('e2e_old_sheet', JSON.stringify([...seen, text]));
};
new MutationObserver(note).observe(document.body, {childList: true, subtree: true, characterData: true});
note();
"""
TAKE_OLD_SHEET = """
const seen = JSON.parse(localStorage.getItem('e2e_old_sheet') || '[]');
localStorage.removeItem('e2e_old_sheet');
return seen;
"""


def decode_qr(png):
    """The text of the QR code in a screenshot, read by an independent decoder (zbar)."""
    with tempfile.NamedTemporaryFile(suffix=".png") as f:
        f.write(png)
        f.flush()
        out = subprocess.run(["zbarimg", "--quiet", "--raw", f.name], capture_output=True, timeout=30)
    return out.stdout.decode().strip()


class SheetTest(RunningApp):
    """One running program per class, in a fresh profile, light or dark; a console error fails a test."""

    DARK = False

    @classmethod
    def setUpClass(cls):
        cls.profile = Profile()
        # The page follows the system colour scheme, which GTK hands to the web view.
        cls.profile.env["GTK_THEME"] = "Adwaita:dark" if cls.DARK else "Adwaita"
        cls.backups = sheet_fixtures.make(os.path.join(cls.profile.env["HOME"], "Backups"))
        cls.driver = Driver(cls.profile)
        try:
            cls.s = cls.driver.session()
            cls.s.wait_for_page()
            cls.s.answer_update_question("No")
            cls.s._req("POST", "/window/rect", {"width": 1200, "height": 800})
        except BaseException:
            cls.tearDownClass()
            raise

    # ---- the page ----
    def text(self, testid=None):
        return self.s.execute(
            "const e = arguments[0] ? document.querySelector(`[data-testid=\"${arguments[0]}\"]`) : document.body;"
            "return e ? e.textContent : null;", testid)

    def wait_text(self, needle, testid=None, timeout=PATIENCE):
        try:
            return self.s.wait_for(
                "const e = arguments[1] ? document.querySelector(`[data-testid=\"${arguments[1]}\"]`) : document.body;"
                "return e && e.textContent.includes(arguments[0]) ? e.textContent : null;", needle, testid, timeout=timeout)
        except AssertionError:
            # Say what was on the page instead.
            shown = self.s.execute("return document.body.textContent;")
            state = self.s.invoke("transfer_state").get("value")
            raise AssertionError(f"{needle!r} never showed in {testid}; the page showed {shown!r}; "
                                 f"the receive state was {state!r}") from None

    def wait_gone(self, testid, timeout=PATIENCE):
        self.s.wait_for("return !document.querySelector(`[data-testid=\"${arguments[0]}\"]`);", testid,
                        timeout=timeout)

    def click(self, label, testid=None):
        self.assertEqual(self.s.execute(CLICK, label, testid), "clicked", label)

    def button_state(self, label, testid=None):
        return self.s.execute(STATE, label, testid)

    def type(self, label, value, testid=None):
        self.assertTrue(self.s.execute(TYPE, label, value, testid), label)

    def enter(self, label, testid=None):
        self.assertTrue(self.s.execute(ENTER, label, testid), label)

    def shot(self, name):
        return self.s.screenshot(f"sheets-{name}-{'dark' if self.DARK else 'light'}.png")

    def db_first(self, sql, *params):
        answer = self.s.invoke("db_first", {"sql": sql, "params": list(params)})
        self.assertTrue(answer["ok"], answer)
        return answer["value"]

    # ---- the frame around the sheets ----
    def second_launch(self, path):
        done = subprocess.run([BINARY, path], env=self.profile.env, capture_output=True, timeout=PATIENCE)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))

    def wait_screen(self, name, timeout=PATIENCE):
        self.s.wait_for("const v = document.querySelector('[data-testid^=\"screen-\"]');"
                        "return v && v.getAttribute('data-testid') === arguments[0];", f"screen-{name}", timeout=timeout)

    def unlock(self):
        self.wait_screen("unlock", timeout=60)
        self.type("Master password", sheet_fixtures.MASTER_PASSWORD)
        self.enter("Master password")
        self.wait_screen("browser", timeout=60)
        # The frame marks the screen before the browser's own code has drawn it.
        self.s.wait_for("return !!document.querySelector('[data-desktop-list]');")

    def menu_item(self, downs):
        """Opens the window's File menu from the keyboard and activates its item `downs` places down."""
        window = x_window("Corvinhall")
        self.assertIsNotNone(window)
        x_keys(window, "F10", *(["Down"] * downs), "Return")

    def on_unlock_screen(self):
        return self.s.execute("return !!document.querySelector('[data-testid=screen-unlock]');")

    def open_large_backup(self, items):
        """A large backup with real files, opened in the import sheet up to its Import button."""
        self.restore_first_copy(self.backups["base"])
        folder = os.path.join(self.profile.env["HOME"], "Large")
        os.makedirs(folder, exist_ok=True)
        backup = os.path.join(folder, "Large.corvinhall")
        subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "tools", "make_browser_vault.py"), backup,
                        os.path.join(folder, "large.json"), "--items", str(items)], check=True, timeout=300)
        self.second_launch(backup)
        self.wait_text("Large.corvinhall", "import-sheet")
        self.s.wait_for("return document.activeElement.getAttribute('aria-label') === 'Backup passphrase';")
        self.type("Backup passphrase", sheet_fixtures.PASSPHRASE, "import-sheet")
        self.enter("Backup passphrase", "import-sheet")
        self.wait_text("It will be added as a new vault", "import-sheet", timeout=120)

    def restore_first_copy(self, backup):
        """With no vault on the computer, the set-up screen restores the first copy."""
        self.wait_screen("setup")
        self.second_launch(backup["path"])
        self.s.wait_for("const f = document.querySelector('[data-testid=chosen-file]');"
                        "return f && f.textContent === arguments[0];", os.path.basename(backup["path"]))
        self.type("Backup passphrase", sheet_fixtures.PASSPHRASE)
        self.enter("Backup passphrase")
        self.unlock()


class ImportIntoExistingCopy(SheetTest):
    def open_import(self, backup):
        self.second_launch(backup["path"])
        self.wait_text(os.path.basename(backup["path"]), "import-sheet")
        # The field takes the focus once the page has settled after the sheet came up
        # (until then the browser behind still has its keys).
        self.s.wait_for("return document.activeElement.getAttribute('aria-label') === 'Backup passphrase';")

    def open_with_passphrase(self, backup, passphrase=sheet_fixtures.PASSPHRASE):
        self.open_import(backup)
        self.type("Backup passphrase", passphrase, "import-sheet")
        self.enter("Backup passphrase", "import-sheet")

    def checked_vault(self):
        return self.s.execute("const g = document.querySelector('[role=radiogroup][aria-label=Vault]');"
                              "const r = g && g.querySelector('[role=radio][aria-checked=true]');"
                              "return r && r.getAttribute('aria-label');")

    def copy_time(self, vault_id):
        row = self.db_first("SELECT backup_created_at FROM desktop_copies WHERE vault_id = ?", vault_id)
        return row and row["backup_created_at"]

    def import_and_reload(self, vault_id, created_at):
        """Imports; the replaced vault was the open one, so the page locks and reloads."""
        self.s.execute("window.__before_reload = true;")
        self.click("Import", "import-sheet")
        self.s.wait_for("return window.__before_reload === undefined;", timeout=60)
        self.unlock()
        self.assertEqual(self.copy_time(vault_id), created_at)

    def test_imports_into_an_existing_copy(self):
        b = self.backups
        self.restore_first_copy(b["base"])
        self.assertEqual(self.copy_time(VAULT_ID), b["base"]["createdAt"])

        with self.subTest("the menu opens the sheet on its choose step; Escape closes it"):
            self.menu_item(1)
            self.wait_text("Choose the backup file", "import-sheet")
            self.assertEqual(sheet_title_look(self.s, "[data-testid=import-sheet]"), SHEET_TITLE_LOOK)
            self.shot("import-choose")
            x_keys(x_window("Corvinhall"), "Escape")
            self.wait_gone("import-sheet")

        with self.subTest("the same backup again is up to date"):
            self.open_import(b["base"])
            # The passphrase field has the focus at once, and Enter opens the backup.
            self.s.wait_for("return document.activeElement.getAttribute('aria-label') === 'Backup passphrase';")
            self.shot("import-passphrase")
            self.type("Backup passphrase", sheet_fixtures.PASSPHRASE, "import-sheet")
            x_keys(x_window("Corvinhall"), "Return")
            self.wait_text("Already up to date. Nothing changed.", "import-sheet")
            self.assertEqual(self.button_state("Import", "import-sheet"), "missing")
            self.shot("import-up-to-date")
            self.click("Close", "import-sheet")
            self.wait_gone("import-sheet")

        with self.subTest("an older backup is refused with the copy's time"):
            self.open_with_passphrase(b["older"])
            text = self.wait_text("This backup is older than your desktop copy", "import-sheet")
            self.assertIn("January 22, 2026", text)
            self.shot("import-older")
            self.click("Close", "import-sheet")
            self.wait_gone("import-sheet")

        with self.subTest("a wrong passphrase keeps what was typed"):
            self.open_with_passphrase(b["fewer"], "not the passphrase")
            self.wait_text("That passphrase didn't open this backup.", "import-sheet")
            self.assertEqual(self.s.execute("return document.querySelector('[data-testid=import-sheet] input').value"),
                             "not the passphrase")
            self.shot("import-wrong-passphrase")

        with self.subTest("one item fewer is said, and needs no word"):
            self.type("Backup passphrase", sheet_fixtures.PASSPHRASE, "import-sheet")
            self.enter("Backup passphrase", "import-sheet")
            text = self.wait_text("This backup has 12 items. Your desktop copy has 13.", "import-sheet")
            self.assertIn("That's 1 fewer item than your desktop copy.", text)
            self.assertEqual(self.button_state("Import", "import-sheet"), "enabled")
            self.shot("import-review-fewer")
            self.import_and_reload(VAULT_ID, b["fewer"]["createdAt"])

        with self.subTest("a much smaller backup needs IMPORT typed"):
            self.open_with_passphrase(b["shrink"])
            self.wait_text("This backup has a lot fewer items (9 instead of 12). Import anyway?", "import-sheet")
            self.assertEqual(self.button_state("Import", "import-sheet"), "disabled")
            self.type("Type IMPORT to continue", "import", "import-sheet")
            self.assertEqual(self.button_state("Import", "import-sheet"), "disabled")
            self.type("Type IMPORT to continue", "  IMPORT ", "import-sheet")
            self.assertEqual(self.button_state("Import", "import-sheet"), "enabled")
            self.shot("import-review-shrink")
            # A narrow window: the sheet keeps inside it, nothing clipped. The page gets the new width a while
            # after the window does, so both are read together once it has.
            wide = self.s.execute("return window.innerWidth")
            self.s._req("POST", "/window/rect", {"width": 520, "height": 800})
            self.s.wait_for("return window.innerWidth !== arguments[0];", wide)
            right, width = self.s.execute(
                "return [document.querySelector('[data-testid=import-sheet]').getBoundingClientRect().right,"
                " window.innerWidth];")
            self.assertLessEqual(right, width)
            self.shot("import-review-shrink-narrow")
            self.s._req("POST", "/window/rect", {"width": 1200, "height": 800})
            self.s.wait_for("return window.innerWidth === arguments[0];", wide)
            self.import_and_reload(VAULT_ID, b["shrink"]["createdAt"])

        with self.subTest("another vault is added, and its file deleted on request"):
            self.open_import(b["travel"])
            self.type("Backup passphrase", sheet_fixtures.PASSPHRASE, "import-sheet")
            self.enter("Backup passphrase", "import-sheet")
            # Opening derives the backup key, which takes a moment: the step can be seen.
            self.wait_text("Opening the backup…", "import-sheet")
            self.shot("import-opening")
            self.wait_text("This backup has 13 items. It will be added as a new vault, Travel.", "import-sheet")
            self.shot("import-review-add")
            # The unlocked vault's page gives way to a fresh one, on which the added vault is the chosen one,
            # locked, and the sheet shows the import's result: there only, never first on the page that goes.
            # What the old page's sheet showed is noted in web storage, which the fresh page shares.
            self.s.execute(WATCH_OLD_SHEET)
            self.s.execute("window.__before_reload = true;")
            self.click("Import", "import-sheet")
            self.s.wait_for("return window.__before_reload === undefined;", timeout=60)
            self.wait_text("Import done.", "import-sheet", timeout=60)
            self.wait_text("Delete the backup file from Backups now?", "import-sheet")
            seen = self.s.execute(TAKE_OLD_SHEET)
            self.assertTrue(any("Importing" in t for t in seen), seen)
            self.assertFalse([t for t in seen if "Import done." in t], seen)
            # The sheet leaves the unlock card's vault name in sight.
            self.wait_screen("unlock", timeout=60)
            name, sheet = self.s.execute(
                "const h = [...document.querySelectorAll('h1, [role=heading]')].find((e) => e.textContent === 'Travel');"
                "const s = document.querySelector('[data-testid=import-sheet]');"
                "const box = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };"
                "return [h ? box(h) : null, box(s)];")
            self.assertIsNotNone(name, "the unlock card names the added vault")
            self.assertTrue(name[3] <= sheet[1] or sheet[3] <= name[1] or name[2] <= sheet[0] or sheet[2] <= name[0],
                            f"the sheet {sheet} covers the vault name {name}")
            self.assertGreaterEqual(name[1], 0)
            self.shot("import-done")
            self.assertTrue(os.path.exists(b["travel"]["path"]))
            self.click("Delete the file", "import-sheet")
            self.wait_text("The backup file was deleted.", "import-sheet")
            self.assertFalse(os.path.exists(b["travel"]["path"]))
            self.shot("import-deleted")
            self.assertEqual(self.copy_time(TRAVEL_ID), b["travel"]["createdAt"])
            self.click("Close", "import-sheet")
            self.wait_gone("import-sheet")
            # The added vault is now the chosen one, locked; the arrow keys choose the other vault.
            self.wait_screen("unlock", timeout=60)
            self.assertEqual(self.checked_vault(), "Travel")
            # The password field takes the focus on arrival; only then is the choice focused, or the arrival would
            # take the focus back before the key.
            self.s.wait_for("return document.activeElement.getAttribute('aria-label') === 'Master password';")
            self.s.execute("document.querySelector('[role=radio][aria-checked=true]').focus();")
            self.s.wait_for("return document.activeElement.getAttribute('aria-checked') === 'true';")
            x_keys(x_window("Corvinhall"), "Left")
            self.s.wait_for("return document.querySelector('h1, [role=heading]').textContent === 'Family vault';")
            self.assertEqual(self.checked_vault(), "Family vault")
            x_keys(x_window("Corvinhall"), "Right")
            self.s.wait_for("return document.querySelector('h1, [role=heading]').textContent === 'Travel';")
            self.assertEqual(self.s.execute("return document.activeElement.getAttribute('aria-label');"), "Travel")
            self.assertEqual(choice_look(self.s, "[data-testid=screen-unlock]"), CHOICE_LOOK)
            self.shot("unlock-vault-choice")
            self.unlock()

        with self.subTest("a backup that names no vault replaces the chosen one"):
            self.open_with_passphrase(b["unnamed"])
            self.wait_text("choose where it goes", "import-sheet")
            self.assertEqual(self.button_state("Import", "import-sheet"), "disabled")
            self.click("Replace Family vault", "import-sheet")
            self.wait_text("This backup is older than your desktop copy", "import-sheet")
            self.assertEqual(self.button_state("Import", "import-sheet"), "disabled")
            self.shot("import-target-older")
            self.click("Replace Travel", "import-sheet")
            self.wait_text("That's 2 fewer items than your desktop copy.", "import-sheet")
            self.assertEqual(self.button_state("Import", "import-sheet"), "enabled")
            self.assertEqual(choice_look(self.s, "[data-testid=import-sheet]"), CHOICE_LOOK)
            self.shot("import-target")
            self.import_and_reload(TRAVEL_ID, b["unnamed"]["createdAt"])
            self.assertEqual(self.copy_time(VAULT_ID), b["shrink"]["createdAt"])


class ImportIntoExistingCopyDark(ImportIntoExistingCopy):
    DARK = True


class ImportingStep(SheetTest):
    """A backup large enough that its import takes a while: the step is pictured while it shows."""

    ITEMS = 3000

    def test_the_importing_step_shows_progress(self):
        self.open_large_backup(self.ITEMS)
        self.click("Import", "import-sheet")
        progress = self.s.wait_for("""
            const p = document.querySelector('[data-testid=import-sheet] [role=progressbar]');
            return p && p.textContent;""", timeout=120)
        self.assertRegex(progress, r"^Importing\u2026 \d+ of \d+$")
        _, importing = self.shot("import-importing")
        # The picture was taken while the step showed: it shows still.
        self.assertTrue(self.s.execute("return !!document.querySelector('[data-testid=import-sheet] [role=progressbar]');"),
                        "the import ended before the picture")
        self.wait_text("Import done.", "import-sheet", timeout=600)
        _, done = self.shot("import-importing-done")
        self.assertNotEqual(importing, done, "the importing picture shows the done step")
        self.click("Keep it", "import-sheet")
        self.click("Close", "import-sheet")
        self.wait_gone("import-sheet")


class ImportingStepDark(ImportingStep):
    DARK = True


class LockMidImport(SheetTest):
    """A lock while a backup's files are being staged."""

    def test_a_lock_mid_import_leaves_nothing_staged_and_nothing_in_the_console(self):
        self.open_large_backup(300)
        self.s.execute("window.__before_reload = true;")
        self.click("Import", "import-sheet")
        # The backup's large files go first: the lock comes while their writes are on their way.
        self.s.wait_for("return !!document.querySelector('[data-testid=import-sheet] [role=progressbar]');",
                        timeout=120)
        x_keys(x_window("Corvinhall"), "ctrl+l")
        self.s.wait_for("return window.__before_reload === undefined;", timeout=60)
        self.s.wait_for_page()
        self.assertTrue(self.on_unlock_screen())
        # Writes that were on their way when the lock came have all been answered by now.
        self.s.invoke("lock_cause_take")
        self.assertFalse(os.path.exists(os.path.join(self.profile.data_dir, "import-files")))
        self.assertIsNone(self.db_first("SELECT id FROM vaults WHERE name = 'Browser vault'"))
        # The console is checked as the test ends: no failed request of the locked page shows there.


class ReceiveFromPhone(SheetTest):
    """The first test receives into a computer without a vault; the later ones into an unlocked copy."""

    def open_receive(self):
        # A sheet left open by an earlier test that failed is closed first.
        if self.s.execute("return !!document.querySelector('[data-testid=receive-sheet], [data-testid=import-sheet]');"):
            x_keys(x_window("Corvinhall"), "Escape")
            self.wait_gone("receive-sheet")
        if self.s.execute("return [...document.querySelectorAll('button')]"
                          ".some((b) => b.getAttribute('aria-label') === 'Receive from your phone');"):
            self.click("Receive from your phone")
        else:
            if self.on_unlock_screen():
                self.unlock()
            self.menu_item(2)
        self.wait_text("Show the code", "receive-sheet")

    def show_code(self):
        self.click("Show the code", "receive-sheet")
        self.wait_text("Scan this with your phone", "receive-sheet")
        state = self.s.invoke("transfer_state")["value"]
        self.assertEqual(state["phase"], "waiting")
        return state["code"]

    def pair(self, code, shot=None):
        phone = ScriptedPhone(code)
        number = phone.connect()
        self.wait_text(f"both show {number[:3]} {number[3:]}?", "receive-sheet")
        self.assertEqual(self.s.execute("return document.querySelector('[data-testid=match-number]').textContent"),
                         f"{number[:3]} {number[3:]}")
        if shot:
            self.assertEqual(self.number_lines(), 1)
            self.shot(shot)
            # In a window so narrow that the question takes two lines, the number still keeps to one.
            try:
                self.s._req("POST", "/window/rect", {"width": 400, "height": 800})
                self.s.wait_for("return window.innerWidth === 400;")
                self.assertGreater(self.s.execute(
                    "return document.querySelector('[data-testid=match-question-number]').parentElement"
                    ".getBoundingClientRect().height;"), 20)
                self.assertEqual(self.number_lines(), 1)
                self.shot(shot + "-narrow")
            finally:
                self.s._req("POST", "/window/rect", {"width": 1200, "height": 800})
                self.s.wait_for("return window.innerWidth === 1200;")
        self.click("They match", "receive-sheet")
        self.wait_text("Waiting for your phone…", "receive-sheet")
        if shot:
            self.shot("receive-waiting-for-phone")
        self.assertEqual(phone.receive()[0], CONFIRM)
        phone.send(CONFIRM)
        self.wait_text("Your phone is getting the vault ready…", "receive-sheet")
        return phone

    def number_lines(self):
        """The lines that the number in the question runs over."""
        return self.s.execute("return new Set([...document.querySelector('[data-testid=match-question-number]')"
                              ".getClientRects()].map(r => Math.round(r.top))).size;")

    def send_until(self, phone, data, start, stop, words="Receiving your vault…"):
        """Sends data[start:stop] and waits until the sheet shows it. The host reports progress at
        most every 250 ms (counted from the session's start), so each send waits out that time."""
        time.sleep(0.3)
        phone.send_data(data, start, stop - 1)
        self.wait_text(f"{words} {(stop - 1) * 100 // len(data)}%", "receive-sheet")
        time.sleep(0.3)
        phone.send_data(data, stop - 1, stop)
        self.wait_text(f"{words} {stop * 100 // len(data)}%", "receive-sheet")

    def test_1_receives_a_vault_and_imports_it(self):
        work = self.backups["work"]
        data = open(work["path"], "rb").read()
        self.wait_screen("setup")
        self.open_receive()
        self.assertEqual(sheet_title_look(self.s, "[data-testid=receive-sheet]"), SHEET_TITLE_LOOK)
        self.shot("receive-intro")
        code = self.show_code()
        self.assertRegex(self.text("code-expiry"), r"^This code works for (3:00|2:5\d)$")
        _, png = self.shot("receive-waiting")
        # The image gives back the host's pairing text, read by a decoder of its own.
        self.assertEqual(decode_qr(png), code)
        phone = self.pair(code, shot="receive-number")
        self.shot("receive-preparing")
        self.assertEqual(phone.offer(WORK_ID, "work-copy-0123456789", len(data)), 0)
        phone.send(KEY, sheet_fixtures.PASSPHRASE.encode())
        self.send_until(phone, data, 0, len(data) // 2)
        self.shot("receive-transferring")
        phone.send_data(data, len(data) // 2, len(data))
        phone.send_json(END, {"bytes": len(data)})
        # The received copy goes to the import sheet with the phone's key.
        text = self.wait_text("It will be added as a new vault, Work.", "import-sheet")
        self.assertIn("Sent from your phone", text)
        self.shot("receive-review")
        self.click("Import", "import-sheet")
        self.wait_text("Your vault is on this computer.", "import-sheet", timeout=60)
        self.shot("receive-done")
        self.assertEqual(phone.receive_not_ack()[0], DONE)
        phone.close()
        self.click("Close", "import-sheet")
        self.wait_gone("import-sheet")
        self.assertEqual(self.db_first("SELECT name FROM vaults WHERE id = ?", WORK_ID), {"name": "Work"})
        self.assertFalse(os.path.exists(os.path.join(self.profile.data_dir, "transfer-incoming")))

    def test_2_a_broken_transfer_resumes_with_a_new_code(self):
        data = open(self.backups["work"]["path"], "rb").read()
        copy_id = "work-copy-resumed-0001"
        self.open_receive()
        phone = self.pair(self.show_code())
        self.assertEqual(phone.offer(WORK_ID, copy_id, len(data)), 0)
        phone.send(KEY, sheet_fixtures.PASSPHRASE.encode())
        self.send_until(phone, data, 0, len(data) // 2)
        phone.close()
        text = self.wait_text("The connection dropped. Make a new code and scan it with your phone.", "receive-sheet")
        self.assertIn("It picks up where it stopped.", text)
        # A resumable drop is said in the normal text colour, not as a danger.
        colour = self.s.execute("return getComputedStyle(document.querySelector('[data-testid=receive-failure]')).color")
        self.assertNotIn("239, 68, 68", colour)
        self.shot("receive-resumable")
        self.click("Make a new code", "receive-sheet")
        self.wait_text("Scan this with your phone", "receive-sheet")
        phone = self.pair(self.s.invoke("transfer_state")["value"]["code"])
        start = phone.offer(WORK_ID, copy_id, len(data))
        self.assertGreater(start, 0)
        self.assertLessEqual(start, len(data) // 2)
        phone.send(KEY, sheet_fixtures.PASSPHRASE.encode())
        middle = (start + len(data)) // 2
        self.send_until(phone, data, start, middle, "Picking up where it stopped…")
        self.shot("receive-resuming")
        phone.send_data(data, middle, len(data))
        phone.send_json(END, {"bytes": len(data)})
        # The same copy as before: nothing to change, which counts as saved.
        self.wait_text("Already up to date. Nothing changed.", "import-sheet", timeout=60)
        self.assertEqual(phone.receive_not_ack()[0], DONE)
        phone.close()
        self.click("Close", "import-sheet")
        self.wait_gone("import-sheet")

    def test_3_numbers_that_do_not_match_end_the_transfer(self):
        self.open_receive()
        phone = ScriptedPhone(self.show_code())
        phone.connect()
        self.wait_text("Compare the number on both screens", "receive-sheet")
        self.click("They don't match", "receive-sheet")
        self.wait_gone("receive-sheet")
        self.assertEqual(phone.receive()[0], CANCEL)
        phone.close()
        self.assertIsNone(self.s.invoke("transfer_state")["value"])

    def test_4_a_lock_mid_transfer_keeps_nothing_but_the_part_to_resume(self):
        data = open(self.backups["work"]["path"], "rb").read()
        vaults = self.db_first("SELECT COUNT(*) AS n FROM vaults")
        self.open_receive()
        phone = self.pair(self.show_code())
        phone.offer(WORK_ID, "work-copy-locked-0001", len(data))
        phone.send(KEY, sheet_fixtures.PASSPHRASE.encode())
        self.send_until(phone, data, 0, len(data) // 2)
        self.s.execute("window.__before_reload = true;")
        x_keys(x_window("Corvinhall"), "ctrl+l")
        # The lock reloads the page: the sheet is gone and the copy stays locked.
        self.s.wait_for("return window.__before_reload === undefined;")
        self.wait_screen("unlock")
        self.assertIsNone(self.s.execute("return document.querySelector('[data-testid=receive-sheet]');"))
        # The sheet's cancel and the host's own lock clean-up race; either way the session is over.
        state = self.s.invoke("transfer_state")["value"]
        self.assertTrue(state is None or state["phase"] == "failed", state)
        self.assertEqual(self.db_first("SELECT COUNT(*) AS n FROM vaults"), vaults)
        self.assertFalse(os.path.exists(os.path.join(self.profile.data_dir, "import-files")))
        phone.close()


    def test_5_a_wrong_key_from_the_phone_changes_nothing(self):
        data = open(self.backups["work"]["path"], "rb").read()
        self.open_receive()
        phone = self.pair(self.show_code())
        phone.offer(WORK_ID, "work-copy-wrong-key-01", len(data))
        phone.send(KEY, "not the passphrase of this copy".encode())
        phone.send_data(data, 0, len(data))
        phone.send_json(END, {"bytes": len(data)})
        # The import sheet opens the copy with the key and says why it could not.
        self.wait_text("That passphrase didn't open this backup.", "import-sheet", timeout=60)
        self.shot("receive-wrong-key")
        self.assertEqual(phone.receive_not_ack()[0], FAILED)
        phone.close()
        self.click("Close", "import-sheet")
        self.wait_gone("import-sheet")
        self.assertFalse(os.path.exists(os.path.join(self.profile.data_dir, "transfer-incoming")))


class ReceiveFromPhoneDark(ReceiveFromPhone):
    DARK = True


if __name__ == "__main__":
    unittest.main()
