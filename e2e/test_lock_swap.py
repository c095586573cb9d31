"""End-to-end tests of the moment a lock swaps the page for a fresh one: what the user types meanwhile
goes nowhere, a page whose engine process dies is locked as Ctrl+L locks it, and a lock by the system covers
the vault before the page has answered."""

import os
import signal
import subprocess
import sys
import time
import unittest

from PIL import ImageGrab

from accessible_tree import focused_password_length
from frame_support import FrameApp
from harness import OUTPUT, PATIENCE, ROOT, Profile, app_pids, wait_until, x_keys, x_type, x_window
from test_desktop import MockLogind
from test_lock_frames import (VaultSight, grab, light_share, load, same_share, threads, type_password_by_x,
                              unlocked_with_references, web_processes)

sys.path.insert(0, os.path.join(ROOT, "bench"))
from process_tree import is_running as alive, stat_fields  # noqa: E402

FIELD = "document.querySelector('[data-testid=screen-unlock] input[type=password]')"


def clipboard():
    done = subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True, timeout=PATIENCE)
    return done.stdout.decode(errors="replace") if done.returncode == 0 else ""


def held(pid):
    """Whether the process is stopped by a signal."""
    fields = stat_fields(pid)
    return fields is not None and fields[0] == "T"


class KeysDuringALock(unittest.TestCase):
    def test_keys_typed_while_the_page_is_replaced_never_reach_the_new_one(self):
        with FrameApp() as app:
            s = app.s
            app.unlocked()
            window = x_window("Corvinhall")
            [main] = app_pids(app.profile)
            self.addCleanup(lambda: alive(main) and os.kill(main, signal.SIGKILL))
            for round, (early, late) in enumerate((("abcdefghijklmnop", "ABCDEFGHIJKLMNOP"),
                                                   ("qrstuvwxyz", "QRSTUVWXYZ"))):
                old = web_processes(main)
                s.execute("window.__before_reload = true;")
                x_keys(window, "ctrl+l")
                # The new page's process, held once it has started (the engine aborts the program when a
                # process it starts dies before it has reported in): the keys typed meanwhile meet the new view,
                # which cannot be shown before its page has drawn. The session waits for it meanwhile, so the keys
                # go through the X server.
                fresh = wait_until(lambda: [p for p in web_processes(main) if p not in old and threads(p) >= 4],
                                   interval=0.002)
                self.assertTrue(fresh, f"round {round}: no new page process")
                os.kill(fresh[0], signal.SIGSTOP)
                try:
                    self.assertTrue(wait_until(lambda: held(fresh[0])))
                    x_type(window, early)
                finally:
                    os.kill(fresh[0], signal.SIGCONT)
                s.wait_for("return window.__before_reload === undefined;")
                app.wait_screen("unlock")
                s.wait_shown()
                self.assertEqual(s.execute(f"return {FIELD}.value;"), "", f"round {round}: keys reached the new page")
                s.wait_for(f"return document.activeElement === {FIELD};")
                x_type(window, late)
                # The keys are all in once the last one is; what came before it is there in order.
                s.wait_for(f"return {FIELD}.value.endsWith(arguments[0]);", late[-1])
                self.assertEqual(s.execute(f"return {FIELD}.value;"), late, f"round {round}")
                x_keys(window, "ctrl+a", "BackSpace")
                s.wait_for(f"return {FIELD}.value === '';")
                app.unlock()
            self.assertEqual(app.driver.console_errors(s), [])


class DeadPage(unittest.TestCase):
    def test_a_page_whose_process_dies_is_locked_as_ctrl_l_locks_it(self):
        with FrameApp() as app:
            s = app.s
            window, box, mark, locked, locked_ink, browser = unlocked_with_references(app)
            data = app.profile.data_dir
            [main] = app_pids(app.profile)
            self.addCleanup(lambda: alive(main) and os.kill(main, signal.SIGKILL))
            [page] = web_processes(main)
            # What an unlocked page leaves with the host: a copied password, an import under way with a
            # file staged for it, and a cached file.
            self.assertEqual(s.invoke("clipboard_write_secret", {"text": "copied-secret"}), {"ok": True, "value": None})
            self.assertTrue(wait_until(lambda: clipboard() == "copied-secret"))
            self.assertTrue(s.invoke("db_import_begin")["ok"])
            staged = s.invoke("import_stage_write", raw=list(b"staged"),
                              headers={"qz-name": "0123456789abcdef.enc", "qz-append": "0"})
            self.assertTrue(staged["ok"], staged)
            self.assertTrue(os.path.exists(os.path.join(data, "vault.sqlite.importing")))
            self.assertTrue(os.listdir(os.path.join(data, "import-files")))
            os.makedirs(os.path.join(data, "caches"), exist_ok=True)
            with open(os.path.join(data, "caches", "viewer.bin"), "wb") as f:
                f.write(b"cached")

            # A crash of a page under automation ends the automation session (the engine's rule): from
            # here on the program is read from the outside and driven by the X server's keys.
            s.open = False
            os.kill(page, signal.SIGKILL)

            self.assertTrue(wait_until(lambda: clipboard() == ""), "the copied password stayed")
            self.assertTrue(wait_until(lambda: not os.path.exists(os.path.join(data, "vault.sqlite.importing"))),
                            "the import stayed open")
            self.assertFalse(os.path.exists(os.path.join(data, "import-files")), "a staged file stayed")
            self.assertEqual(os.listdir(os.path.join(data, "caches")), [])
            # The page comes back in a new process, locked: on its unlock screen, opened by the password.
            self.assertTrue(wait_until(lambda: [p for p in web_processes(main) if p != page]), "no page came back")
            self.assertTrue(wait_until(lambda: same_share(grab(box).crop(mark), locked, locked_ink) >= 0.95),
                            "the page did not come back on its unlock screen")
            self.assertTrue(type_password_by_x(window, box, browser), "the vault did not open")
            self.assertTrue(alive(main), "the program ended")
            x_keys(window, "ctrl+q")
            self.assertTrue(wait_until(lambda: not alive(main)), "the program did not end")


class SystemLockOfAHeldPage(unittest.TestCase):
    """The login manager locks the session while the page cannot answer (its process held): the window stops
    showing the vault all the same, and once the page goes on, it locks and the vault opens again."""

    def lock_a_held_page(self, name, send, dark):
        profile = Profile()
        profile.env["DBUS_SYSTEM_BUS_ADDRESS"] = profile.env["DBUS_SESSION_BUS_ADDRESS"]
        self.addCleanup(profile.remove)
        logind = MockLogind(profile.env)
        self.addCleanup(logind.stop)
        with FrameApp(profile, dark=dark) as app:
            window, box, _, _, _, browser = unlocked_with_references(app)
            vault = VaultSight(app.s, box, browser)
            self.assertTrue(wait_until(lambda: len(logind.inhibitors()) == 1), "the program does not watch the session")
            [main] = app_pids(profile)
            [page] = web_processes(main)
            try:
                # The session's commands run in the page's process: from here on the window is read from the X
                # server, and driven by its keys.
                app.s.open = False
                os.kill(page, signal.SIGSTOP)
                self.assertTrue(wait_until(lambda: held(page)), "the page's process was not held")
                self.assertGreaterEqual(vault.share(grab(box)), 0.8, "the window does not show the vault to begin with")

                sent = time.monotonic()
                send(logind)
                last = None

                def covered():
                    nonlocal last
                    at = time.monotonic()
                    if vault.share(grab(box)) < 0.8:
                        return True
                    last = at
                    return False

                gone = wait_until(covered, interval=0.01)
                page_held = held(page)
                if not gone:
                    shown = f"still shown after {time.monotonic() - sent:.0f} s"
                    ImageGrab.grab(xdisplay=os.environ["DISPLAY"]).crop(box).save(
                        os.path.join(OUTPUT, f"system-lock-{name}-held.png"))
                elif last is None:
                    shown = "not shown after the signal"
                else:
                    shown = f"last shown {last - sent:.2f} s after the signal"
                print(f"\n{name}: the vault {shown}, {load()}", file=sys.stderr)
                self.assertTrue(gone, f"{name}: the window still showed the vault {PATIENCE:.0f} s after the login "
                                      f"manager's signal, while the page's process was held")
                self.assertTrue(page_held, f"{name}: the page's process went on before the vault was covered")

                # The cover stays while the page is held: the window's own background, dark in the dark appearance.
                ImageGrab.grab(xdisplay=os.environ["DISPLAY"]).crop(box).save(
                    os.path.join(OUTPUT, f"system-lock-{name}-covered.png"))
                until = time.monotonic() + 3
                while time.monotonic() < until:
                    frame = grab(box)
                    self.assertLess(vault.share(frame), 0.8, f"{name}: the vault came back while the page was held")
                    if dark:
                        self.assertLess(light_share(frame), 0.05, f"{name}: a light cover in the dark appearance")
                self.assertTrue(held(page))
                os.kill(page, signal.SIGCONT)

                # The page locks, and a fresh page (in a new process) comes on its unlock screen, which tells why
                # (its title stands lower): the window shows it and gives its password field the keyboard. The
                # vault opens again.
                came = wait_until(lambda: not alive(page) and len(web_processes(main)) == 1
                                  and focused_password_length() is not None)
                self.assertTrue(came, f"{name}: no fresh page came on its unlock screen: {web_processes(main)}")
                self.assertLess(vault.share(grab(box)), 0.8, f"{name}: the fresh page shows the vault")
                ImageGrab.grab(xdisplay=os.environ["DISPLAY"]).crop(box).save(
                    os.path.join(OUTPUT, f"system-lock-{name}-unlock.png"))
                self.assertTrue(type_password_by_x(window, box, browser), f"{name}: the vault did not open")
                self.assertEqual(app.driver.console_errors(), [])
                x_keys(window, "ctrl+q")
                self.assertTrue(wait_until(lambda: not alive(main)), "the program did not end")
            finally:
                # A held process would outlive the program, and a program left running would take the next
                # launch in this profile as its own.
                for pid in (page, main):
                    if alive(pid):
                        os.kill(pid, signal.SIGKILL)

    def test_a_screen_lock_covers_the_vault_before_the_page_answers(self):
        self.lock_a_held_page("screen-lock", lambda logind: logind.lock_session(), dark=False)

    def test_sleep_covers_the_vault_before_the_page_answers(self):
        self.lock_a_held_page("sleep", lambda logind: logind.prepare_for_sleep(True), dark=True)


if __name__ == "__main__":
    unittest.main()
