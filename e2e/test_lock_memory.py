"""End-to-end test that a lock and an exit leave no copy of the vault's key, the master password or the
backup's passphrase in any process of the program (its own, the engine's web and network processes).

Memory is read as the same user through /proc/PID/maps and /proc/PID/mem. The secrets are typed through
the X server, a key at a time, as a user types them: WebDriver's send-keys would carry each one whole
through the program's own automation code and leave copies there that no user's run has."""

import array
import base64
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import sheet_fixtures
from frame_support import FrameApp, fixture_backups
from harness import ROOT, app_pids, wait_until, x_keys, x_window

sys.path.insert(0, os.path.join(ROOT, "bench"))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import make_fixtures  # noqa: E402
from process_tree import is_running as has_memory, tree  # noqa: E402

CHUNK = 8 << 20
PAGE = os.sysconf("SC_PAGE_SIZE")


def vault_keys():
    """The fixture vault's data key, unwrapped with the key derived from its master password as the page
    does, and that derived key."""
    vault = make_fixtures.make_vault()["vault"]
    derived = make_fixtures.kdf(fixture_backups()["password"], base64.b64decode(vault["salt"]))
    data_key = base64.b64decode(make_fixtures.dec_text(derived, vault["wrapped_dek"]), validate=True)
    assert len(data_key) == 32
    return data_key, derived


def secrets():
    """Each secret as the bytes a copy of it would show: texts in UTF-8, Latin-1 (an engine's narrow
    strings) where it fits and UTF-16LE (its wide ones); keys raw, and the data key also as the Base64
    text it is wrapped as."""
    data_key, derived = vault_keys()
    texts = {"password": fixture_backups()["password"], "passphrase": fixture_backups()["passphrase"],
             "data key (Base64)": base64.b64encode(data_key).decode()}
    found = {"data key": data_key, "derived key": derived}
    for name, text in texts.items():
        for encoding in ("utf-8", "latin-1", "utf-16-le"):
            try:
                found[f"{name} ({encoding})"] = text.encode(encoding)
            except UnicodeEncodeError:
                pass
    return found


def readable_ranges(pid):
    """The mappings of `pid` that could hold what the run made: readable, with pages in memory, and not a
    file read from disk as it lies there (a library, a font)."""
    with open(f"/proc/{pid}/smaps") as f:
        lines = f.read().splitlines()
    mapping = None
    for line in lines:
        fields = line.split(maxsplit=5)
        if "-" in fields[0] and len(fields) >= 5:
            mapping = fields
            continue
        if fields[0] != "Rss:" or mapping is None or int(fields[1]) == 0:
            continue
        span, perms = mapping[0], mapping[1]
        path = mapping[5] if len(mapping) > 5 else ""
        if perms[0] != "r" or path in ("[vvar]", "[vvar_vclock]", "[vsyscall]"):
            continue
        if "w" not in perms and path.startswith("/") and os.path.isfile(path):
            continue
        start, end = (int(x, 16) for x in span.split("-"))
        yield start, end


def present_runs(pagemap, ranges):
    """The runs of pages of `ranges` that are in memory or swapped out; untouched pages read as zeros and
    the engine reserves gigabytes of them."""
    for start, end in ranges:
        run = None
        for first in range(start // PAGE, end // PAGE, 1 << 16):
            count = min(1 << 16, end // PAGE - first)
            pagemap.seek(first * 8)
            entries = array.array("Q", pagemap.read(count * 8))
            for i, entry in enumerate(entries):
                page = (first + i) * PAGE
                if not entry >> 62:
                    continue
                if run and run[1] == page:
                    run = (run[0], page + PAGE)
                else:
                    if run:
                        yield run
                    run = (page, page + PAGE)
        if run:
            yield run


def copies_in(pid, needles):
    """How many times each needle lies in the memory of `pid`, and how many bytes were read; ({}, 0) once
    the process is gone. A process that is there but cannot be read fails the search."""
    counts, read = {}, 0
    longest = max(len(n) for n in needles.values())
    try:
        ranges = list(readable_ranges(pid))
        mem = open(f"/proc/{pid}/mem", "rb", buffering=0)
    except OSError:
        if not has_memory(pid):
            return counts, read  # ended meanwhile
        raise
    with mem, open(f"/proc/{pid}/pagemap", "rb", buffering=0) as pagemap:
        for start, end in present_runs(pagemap, ranges):
            at, tail = start, b""
            while at < end:
                try:
                    mem.seek(at)
                    block = mem.read(min(CHUNK, end - at))
                except OSError:
                    break
                if not block:
                    break
                read += len(block)
                data = tail + block
                for name, needle in needles.items():
                    hits = data.count(needle)
                    if hits:
                        counts[name] = counts.get(name, 0) + hits
                # What straddles two blocks is found once: the tail is shorter than any needle.
                tail = data[-(longest - 1):]
                at += len(block)
    return counts, read


def process_name(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return os.path.basename(f.read().split(b"\0")[0].decode())
    except OSError:
        return "?"


def copies(pids, needles):
    """{"name pid": {secret: count}} for each process that holds any copy."""
    out = {}
    for pid in pids:
        found, read = copies_in(pid, needles)
        print(f"{process_name(pid)} {pid}: {read >> 20} MiB read, {found}", file=sys.stderr)
        if found:
            out[f"{process_name(pid)} {pid}"] = found
    return out


def program_processes(profile):
    [main] = app_pids(profile)
    return main, tree(main)


class SecretsAfterLock(unittest.TestCase):
    def type_secret(self, app, window, text, field="input[type=password]"):
        """Focuses the page's password field (or `field`) and types `text` through the X server."""
        # A page takes no keys until the window shows it.
        app.s.wait_shown()
        app.s.execute("document.querySelector(arguments[0]).focus();", field)
        app.s.wait_for("return document.activeElement === document.querySelector(arguments[0]);", field)
        # A key at a time, each once the page has taken the one before: on a busy machine a burst loses keys
        # whose mapping xdotool made for them alone. Only the count is read back.
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
        for typed, char in enumerate(text, 1):
            subprocess.run(["xdotool", "type", "--delay", "40", char], check=True)
            app.s.wait_for("return document.activeElement.value.length === arguments[0];",
                           len(text[:typed].encode("utf-16-le")) // 2)

    def unlock(self, app, window):
        app.wait_screen("unlock")
        self.type_secret(app, window, fixture_backups()["password"])
        x_keys(window, "Return")
        app.wait_screen("browser")
        app.s.wait_for("return !!document.querySelector('[data-desktop-list]');")

    def restored_and_unlocked(self, app, window, needles):
        """Restores the fixture through the setup screen and unlocks it, typing the secrets; answers the web
        processes where the search finds the key the unlocked page keeps."""
        s = app.s
        app.wait_screen("setup")
        app.hand_over_file(app.copy_fixture())
        s.wait_for("return !!document.querySelector('[data-testid=chosen-file]');")
        self.type_secret(app, window, fixture_backups()["passphrase"])
        s.click("button", "Restore from your phone backup")
        app.wait_screen("unlock", timeout=120)
        self.unlock(app, window)
        _, pids = program_processes(app.profile)
        unlocked = copies(pids, needles)
        page = [int(name.split()[1]) for name, found in unlocked.items()
                if name.startswith("WebKitWebProcess") and found.get("data key")]
        self.assertTrue(page, unlocked)
        print(f"\nwhile unlocked: {unlocked}", file=sys.stderr)
        return page

    def assert_page_process_replaced(self, app, page):
        """The page that held the key ran in a process that has ended (a zombie not yet reaped has no memory
        left); the page now shown runs in another."""
        self.assertTrue(wait_until(lambda: not any(has_memory(pid) for pid in page)),
                        f"the page's old process {page} still runs")
        _, pids = program_processes(app.profile)
        running = [pid for pid in pids if has_memory(pid)]
        self.assertTrue(any(process_name(pid).startswith("WebKitWebProcess") for pid in running), running)
        self.assertFalse(set(page) & set(running), running)
        return pids

    def test_a_lock_and_an_exit_leave_no_key_or_password_in_any_process(self):
        needles = secrets()
        with FrameApp() as app:
            s = app.s
            window = x_window("Corvinhall")
            # The search finds the key where the unlocked page keeps it.
            page = self.restored_and_unlocked(app, window, needles)

            s.execute("window.__before_reload = true;")
            x_keys(window, "ctrl+l")
            s.wait_for("return window.__before_reload === undefined;")
            app.wait_screen("unlock")
            pids = self.assert_page_process_replaced(app, page)
            self.assertEqual(copies(pids, needles), {})
            # The fresh page still works: its unlock opens the vault again.
            self.unlock(app, window)

            # At exit: whatever still runs once the program's own process has ended holds nothing.
            main, pids = program_processes(app.profile)
            self.assertEqual(app.driver.console_errors(s), [])
            s.open = False  # the session ends with the program
            x_keys(window, "ctrl+q")
            self.assertTrue(wait_until(lambda: not os.path.exists(f"/proc/{main}/exe"), interval=0.002),
                            "the program did not end")
            left = copies([pid for pid in pids if pid != main], needles)
            self.assertEqual(left, {})

    def test_an_import_that_shows_another_vault_leaves_no_key_of_the_first(self):
        needles = secrets()
        backups = tempfile.mkdtemp(prefix="corvinhall-e2e-other-")
        self.addCleanup(shutil.rmtree, backups, True)
        travel = sheet_fixtures.make(backups)["travel"]
        with FrameApp() as app:
            s = app.s
            window = x_window("Corvinhall")
            page = self.restored_and_unlocked(app, window, needles)

            # A backup of another vault, imported through the import sheet while the first one is unlocked.
            app.hand_over_file(travel["path"])
            s.wait_for("const e = document.querySelector('[data-testid=import-sheet]');"
                       "return e && e.textContent.includes('Travel.corvinhall');")
            self.type_secret(app, window, sheet_fixtures.PASSPHRASE, "[data-testid=import-sheet] input")
            x_keys(window, "Return")
            s.wait_for("return document.querySelector('[data-testid=import-sheet]').textContent"
                       ".includes('It will be added as a new vault, Travel.');", timeout=120)
            s.execute("window.__before_reload = true;")
            s.click("[data-testid=import-sheet] button", "Import")

            # A page of its own process shows the import's result over the imported vault's unlock screen.
            s.wait_for("return window.__before_reload === undefined;", timeout=120)
            s.wait_for("const e = document.querySelector('[data-testid=import-sheet]');"
                       "return e && e.textContent.includes('Import done.');")
            for label in ("Keep it", "Close"):
                # Pressed as soon as the sheet has it, while the sheet may still be coming up.
                s.wait_for("const b = [...document.querySelectorAll('[data-testid=import-sheet] button')]"
                           ".find(e => e.textContent.trim() === arguments[0]); if (b) b.click(); return !!b;", label)
            s.wait_for("return !document.querySelector('[data-testid=import-sheet]');")
            app.wait_screen("unlock")
            s.wait_for("return document.querySelector('[role=heading]').textContent === 'Travel';")
            pids = self.assert_page_process_replaced(app, page)
            self.assertEqual(copies(pids, needles), {})
            self.assertEqual(app.driver.console_errors(s), [])


if __name__ == "__main__":
    unittest.main()
