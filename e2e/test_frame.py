"""End-to-end tests of the page's frame: first start, setup and restore, unlock with its lockout,
the locks (user, system, idle) and the cause shown after them, requests while locked, the error screen."""

import math
import os
import re
import subprocess
import time
import unittest

from frame_support import FrameApp, fixture_backups, fixture_entry
from harness import PATIENCE, Profile, png_size, wait_until, x_keys, x_window
from test_desktop import MockLogind, xclip

UNLOCK_FIRST = "Unlock Corvinhall first, then import."
LOCKOUT = re.compile(r"^Too many tries\. Try again in (\d+) seconds\.$")


def text_of(s, selector):
    return s.execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", selector)


def marked_reload(s, action):
    """Runs `action`, then waits until the page was replaced by a fresh one."""
    s.execute("window.__before_reload = true;")
    action()
    s.wait_for("return window.__before_reload === undefined;")


def field_look(s):
    """How the master-password field is drawn, and whether it has the focus and takes typing."""
    return s.execute("""
        const field = document.querySelector('input[type=password]');
        const frame = getComputedStyle(field.parentElement);
        return {focused: document.activeElement === field, editable: !field.readOnly, opacity: frame.opacity,
                border: frame.borderTopColor, cursor: getComputedStyle(field).cursor};""")


def shot(s, name):
    path, png = s.screenshot(name)
    assert os.path.getsize(path) > 1000
    return png


class FirstStart(unittest.TestCase):
    def test_question_setup_restore_unlock_and_the_users_lock(self):
        with FrameApp(answer_updates=None) as app:
            s = app.s
            # The update question covers the setup screen, which stays inert until it is answered.
            self.assertEqual(app.screen(), "setup")
            self.assertIn("Check for updates automatically?", s.wait_for(
                "const d = document.querySelector('[role=alertdialog]'); return d && d.textContent;"))
            self.assertTrue(s.execute("return document.querySelector('[data-testid=screen-setup]').inert;"))
            shot(s, "frame-update-question-light.png")
            s.answer_update_question("No")
            s.wait_for("return !document.querySelector('[data-testid=screen-setup]').inert;")
            self.assertEqual(s.execute("return localStorage.getItem('desktop_update_checks');"), "off")
            self.assertEqual(text_of(s, "[role=heading]"), "Corvinhall on this computer")
            self.assertEqual(png_size(shot(s, "frame-setup-light.png")), (1200, 800))

            # Every action is reachable by keyboard: the first Tab lands on the restore button.
            s.execute("document.activeElement && document.activeElement.blur();")
            x_keys(x_window("Corvinhall"), "Tab")
            self.assertEqual(s.execute("return document.activeElement.textContent.trim();"),
                             "Restore from your phone backup")

            # A narrow window still shows the whole card, nothing cut off sideways.
            s._req("POST", "/window/rect", {"width": 520, "height": 760})
            self.assertTrue(wait_until(lambda: s.execute("return window.innerWidth;") <= 520))
            self.assertTrue(s.execute("""
                return [...document.querySelectorAll('[data-testid=screen-setup] *')]
                  .every(e => e.getBoundingClientRect().right <= window.innerWidth + 0.5);"""))
            shot(s, "frame-setup-narrow-light.png")
            s._req("POST", "/window/rect", {"width": 1200, "height": 800})

            labels = app.restore_fixture()
            items = fixture_entry("v4.corvinhall")["items"]
            self.assertEqual(labels[-1], f"Importing\u2026 {items} of {items}", labels)
            self.assertTrue(all(re.fullmatch(r"Restoring your vault\u2026|Importing\u2026 \d+ of \d+", l) for l in labels),
                            labels)
            self.assertEqual(text_of(s, "[role=heading]"), fixture_backups()["vaultName"])
            self.assertIsNone(text_of(s, "[data-testid=lock-cause]"))
            s.wait_for("return document.activeElement.type === 'password';")

            app.unlock()
            # The user's lock (Ctrl+L) reloads the page onto the unlock screen with no cause.
            marked_reload(s, lambda: x_keys(x_window("Corvinhall"), "ctrl+l"))
            app.wait_screen("unlock")
            time.sleep(0.3)
            self.assertIsNone(text_of(s, "[data-testid=lock-cause]"))
            self.assertEqual(s.url(), "corvinhall://localhost/desktop")


# Texts of the setup screen that are cut: wider than their own box, or reaching past the window's edge.
CUT_TEXTS = """
    return [...document.querySelectorAll('[data-testid=screen-setup] *')]
      .filter(e => [...e.childNodes].some(n => n.nodeType === Node.TEXT_NODE && n.data.trim()))
      .filter(e => e.scrollWidth > e.clientWidth + 0.5 || e.getBoundingClientRect().right > window.innerWidth + 0.5)
      .map(e => e.textContent.trim());"""


class NarrowSetup(unittest.TestCase):
    """The setup screen in windows narrower than its card, light and dark: every text whole, labels wrapped."""

    def run_narrow(self, dark):
        scheme = "dark" if dark else "light"
        with FrameApp(dark=dark) as app:
            s = app.s
            app.wait_screen("setup")
            for chosen in (False, True):
                if chosen:
                    app.hand_over_file(app.copy_fixture())
                    s.wait_for("return !!document.querySelector('[data-testid=chosen-file]');")
                for width in (400, 520, 1200):
                    with self.subTest(width=width, chosen=chosen):
                        s._req("POST", "/window/rect", {"width": width, "height": 800})
                        s.wait_for("return window.innerWidth === arguments[0];", width)
                        self.assertEqual(s.execute(CUT_TEXTS), [])
                        heights = s.execute("""
                            return Object.fromEntries([...document.querySelectorAll('[data-testid=screen-setup] button')]
                              .map(b => [b.textContent.trim(), Math.round(b.getBoundingClientRect().height)]));""")
                        if not chosen:
                            # The case arises: at 400 the receive button's label takes a second line; wide, one.
                            self.assertEqual(heights["Receive from your phone"] > 48, width == 400, heights)
                        if width < 1200:
                            shot(s, f"frame-setup-{width}{'-chosen' if chosen else ''}-{scheme}.png")
            self.assertEqual(app.driver.console_errors(s), [])

    def test_light(self):
        self.run_narrow(False)

    def test_dark(self):
        self.run_narrow(True)


class Lockout(unittest.TestCase):
    def run_lockout(self, dark):
        scheme = "dark" if dark else "light"
        with FrameApp(dark=dark) as app:
            s = app.s
            self.assertEqual(s.execute("return matchMedia('(prefers-color-scheme: dark)').matches;"), dark)
            shot(s, f"frame-setup-{scheme}.png")
            app.restore_fixture()
            shot(s, f"frame-unlock-{scheme}.png")
            for expected in ("That password isn't right. 2 tries before a short wait.",
                             "That password isn't right. 1 try before a short wait."):
                app.type_password("not the password")
                self.assertEqual(s.wait_for("return document.querySelector('[data-testid=unlock-error]')?.textContent;"),
                                 expected)
                s.wait_for("return document.querySelector('input[type=password]').value === '';")
            before = time.monotonic()
            app.type_password("not the password")
            shown = s.wait_for("const t = document.querySelector('[data-testid=unlock-error]')?.textContent;"
                               "return t && t.startsWith('Too many') ? t : null;")
            self.assertRegex(shown, LOCKOUT)
            # A 30 s wait, less what has passed since the password went in, however slowly it showed.
            left = int(LOCKOUT.match(shown).group(1))
            self.assertLessEqual(left, 30)
            self.assertGreaterEqual(left, 30 - math.ceil(time.monotonic() - before))
            self.assertTrue(s.execute("return document.querySelector('input[type=password]').readOnly;"))
            self.assertTrue(s.execute(
                "return [...document.querySelectorAll('button')].find(b => b.textContent.trim() === 'Unlock').disabled"
                " || [...document.querySelectorAll('button')].find(b => b.textContent.trim() === 'Unlock')"
                ".getAttribute('aria-disabled') === 'true';"))
            # Not editable, and drawn so: the disabled look, also while the field has the focus.
            s.execute("document.querySelector('input[type=password]').focus();")
            disabled = {"focused": True, "editable": False, "opacity": "0.5", "cursor": "default",
                        "border": "rgb(42, 52, 68)" if dark else "rgb(229, 225, 218)"}
            self.assertEqual(field_look(s), disabled)
            shot(s, f"frame-unlock-lockout-{scheme}.png")

            # The wait survives a reload and keeps counting down; the field, focused on arrival, still looks disabled.
            time.sleep(2)
            marked_reload(s, lambda: s.execute("location.reload();"))
            app.wait_screen("unlock")
            again = s.wait_for("return document.querySelector('[data-testid=unlock-error]')?.textContent;")
            self.assertRegex(again, LOCKOUT)
            self.assertLessEqual(int(LOCKOUT.match(again).group(1)), 28)
            s.wait_for("return document.activeElement === document.querySelector('input[type=password]');")
            self.assertEqual(field_look(s), disabled)

            # When the wait ends the field comes back by itself, with the focused field's accent border.
            # A stored wait of a few seconds stands in for the rest of the 30.
            marked_reload(s, lambda: s.execute(
                "localStorage.setItem('corvinhall_lockout_state', JSON.stringify({attempts: 3, until: Date.now() + 3000}));"
                "location.reload();"))
            app.wait_screen("unlock")
            s.wait_for("return document.activeElement === document.querySelector('input[type=password]');")
            self.assertEqual(field_look(s), disabled)
            s.wait_for("return !document.querySelector('input[type=password]').readOnly;")
            self.assertIsNone(text_of(s, "[data-testid=unlock-error]"))
            self.assertEqual(field_look(s), {"focused": True, "editable": True, "opacity": "1", "cursor": "text",
                                             "border": "rgb(212, 163, 90)"})
            return app

    def test_three_wrong_passwords_wait_30_seconds_across_a_reload(self):
        self.run_lockout(dark=False)

    def test_dark_screens(self):
        self.run_lockout(dark=True)
        with FrameApp(dark=True) as app:
            s = app.s
            app.unlocked()
            # The host keeps the cause of a lock across the reload it makes.
            marked_reload(s, lambda: s.ask_fresh_page("screen-lock"))
            self.assertEqual(s.wait_for("return document.querySelector('[data-testid=lock-cause]')?.textContent;"),
                             "Corvinhall locked because your computer locked.")
            shot(s, "frame-unlock-cause-dark.png")


class Locks(unittest.TestCase):
    def test_sleep_locks_with_its_cause(self):
        profile = Profile()
        profile.env["DBUS_SYSTEM_BUS_ADDRESS"] = profile.env["DBUS_SESSION_BUS_ADDRESS"]
        logind = MockLogind(profile.env)
        try:
            with FrameApp(profile=profile) as app:
                s = app.s
                app.unlocked()
                self.assertTrue(wait_until(lambda: len(logind.inhibitors()) == 1), "no delay inhibitor was taken")
                marked_reload(s, lambda: logind.prepare_for_sleep(True))
                app.wait_screen("unlock")
                self.assertEqual(
                    s.wait_for("return document.querySelector('[data-testid=lock-cause]')?.textContent;"),
                    "Corvinhall locked because your computer went to sleep.")
                self.assertEqual(s.execute("return document.querySelector('[data-testid=lock-cause]').getAttribute('role');"),
                                 "alert")
                shot(s, "frame-unlock-cause-light.png")
                logind.prepare_for_sleep(False)
                # A "lock-now" while locked changes nothing on the page.
                s.execute("window.__still_here = true;")
                logind.lock_session()
                time.sleep(1)
                self.assertTrue(s.execute("return window.__still_here === true;"))
                # A successful unlock clears the cause.
                app.unlock()
                marked_reload(s, lambda: x_keys(x_window("Corvinhall"), "ctrl+l"))
                app.wait_screen("unlock")
                time.sleep(0.3)
                self.assertIsNone(text_of(s, "[data-testid=lock-cause]"))
        finally:
            logind.stop()
            profile.remove()

    def test_idle_lock_fires_after_the_stored_period(self):
        with FrameApp() as app:
            s = app.s
            s.execute("localStorage.setItem('auto_lock_timeout_ms', '60000');")
            app.unlocked()
            started = time.monotonic()
            s.execute("window.__before_reload = true;")
            s.wait_for("return window.__before_reload === undefined;", timeout=60 + PATIENCE, interval=0.5)
            self.assertGreater(time.monotonic() - started, 55)
            app.wait_screen("unlock")
            self.assertEqual(s.wait_for("return document.querySelector('[data-testid=lock-cause]')?.textContent;"),
                             "Corvinhall locked because it wasn't used for a while.")


class Requests(unittest.TestCase):
    def test_a_second_launch_file_while_locked_asks_to_unlock_first(self):
        with FrameApp() as app:
            s = app.s
            app.restore_fixture()
            app.hand_over_file(app.copy_fixture("v4-newer.corvinhall"))
            dialog = s.wait_for("return document.querySelector('[role=alertdialog]')?.textContent;")
            self.assertIn(UNLOCK_FIRST, dialog)
            s.wait_for("return document.querySelector('[data-testid=screen-unlock]').inert;")
            s.click("[role=alertdialog] button", "Close")
            s.wait_for("return !document.querySelector('[role=alertdialog]');")
            self.assertEqual(app.screen(), "unlock")

    def test_a_second_launch_naming_no_backup_changes_nothing(self):
        with FrameApp() as app:
            s = app.s
            notes = os.path.join(app.profile.env["HOME"], "notes.corvinhall.txt")
            with open(notes, "w") as f:
                f.write("x")
            # A second launch naming no backup sends nothing; a drop of one is refused by the host.
            app.hand_over_file(notes)
            time.sleep(0.5)
            self.assertFalse(s.execute("return !!document.querySelector('[role=alertdialog]');"))
            self.assertEqual(app.screen(), "setup")


class ErrorScreen(unittest.TestCase):
    # Makes the component that draws the main content throw on its next render, through the
    # page framework's own component records (the test reaches them from the page's root).
    FORCE = """
        const target = document.querySelector('[data-testid^="screen-"]');
        const seen = new Set();
        const find = (vnode) => {
          if (!vnode || typeof vnode !== 'object' || seen.has(vnode)) return null;
          seen.add(vnode);
          if (vnode.__c && vnode.__e === target && typeof vnode.type === 'function') return vnode.__c;
          for (const child of vnode.__k || []) { const hit = find(child); if (hit) return hit; }
          return null;
        };
        const component = find(document.getElementById('root').__k);
        if (!component) return false;
        component.render = () => { throw new Error('forced render error'); };
        component.forceUpdate();
        return true;"""

    def test_a_render_error_shows_the_error_screen_and_locks(self):
        for dark in (False, True):
            scheme = "dark" if dark else "light"
            with self.subTest(scheme=scheme), FrameApp(dark=dark) as app:
                s = app.s
                app.unlocked()
                caches = os.path.join(app.profile.data_dir, "caches")
                os.makedirs(caches, exist_ok=True)
                with open(os.path.join(caches, "page.bin"), "w") as f:
                    f.write("decrypted")
                self.assertEqual(s.invoke("clipboard_write_secret", {"text": "s3cret pass"}), {"ok": True, "value": None})

                self.assertTrue(s.execute(self.FORCE))
                self.assertEqual(app.screen(), "error")
                self.assertEqual(text_of(s, "[data-testid=screen-error] h1"), "Something went wrong")
                self.assertEqual(text_of(s, "[data-testid=screen-error] p"),
                                 "Corvinhall encountered an unexpected error. Your data is safe.")
                shot(s, f"frame-error-{scheme}.png")
                # The lock ran: the host emptied its cache and our secret left the clipboard.
                self.assertTrue(wait_until(lambda: os.listdir(caches) == []), os.listdir(caches))
                self.assertTrue(wait_until(lambda: xclip().stdout != b"s3cret pass"), "the secret stayed")

                # Try Again starts a fresh page, on the unlock screen. Pressed from the keyboard through the X
                # server: the press ends the view it was sent to, so no command waits on that view for an answer.
                s.wait_for("const b = [...document.querySelectorAll('[data-testid=screen-error] button')]"
                           "  .find(b => b.textContent.trim() === 'Try Again');"
                           "b?.focus(); return !!b && document.activeElement === b;")
                marked_reload(s, lambda: x_keys(x_window("Corvinhall"), "Return"))
                self.assertEqual(app.screen(), "unlock")


if __name__ == "__main__":
    unittest.main()
