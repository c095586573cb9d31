"""End-to-end tests of the settings sheet and the update question on the real program."""

import datetime
import subprocess
import time
import unittest

from frame_support import FrameApp, fixture_backups
from harness import Driver, Profile, RunningApp, unlocked_keyring, x_keys, x_window

ASK = ("Check for updates automatically? This contacts updates.corvinhall.app, which sees your internet "
       "address and app version. Nothing from your vault is sent.")
OFFLINE = "Couldn't check for updates. Try again later."
LIGHT_BG = "rgb(248, 246, 241)"
DARK_BG = "rgb(15, 20, 32)"

PROMPT = "const d = document.querySelector('[role=alertdialog]'); return d ? d.getAttribute('aria-label') : null;"
NO_PROMPT = "return document.querySelector('[role=alertdialog]') === null;"
SHEET = "return document.querySelector('[role=dialog][aria-label=Settings]') !== null;"
NO_SHEET = "return document.querySelector('[role=dialog][aria-label=Settings]') === null;"
STORED = "return window.localStorage.getItem(arguments[0]);"
BACKGROUND = "return getComputedStyle(document.body).backgroundColor;"
CHOICES = """
    return [...document.querySelectorAll('[role=radiogroup]')].map(g => [g.getAttribute('aria-label'),
      [...g.querySelectorAll('[role=radio]')].filter(r => r.getAttribute('aria-checked') === 'true')
        .map(r => r.getAttribute('aria-label'))[0] || null]);"""
# The choices once the stored idle time has been read (the sheet reads it after it opens).
READ_CHOICES = "const c = (() => {" + CHOICES + "})(); return c[1][1] === null ? null : c;"
FOCUSED = "return document.activeElement && document.activeElement.getAttribute('aria-label');"


def open_settings(s, window):
    """Ctrl+, opens the sheet. Right after a load the page may not have subscribed to the menu
    yet and the shortcut is lost; pressing it again while the sheet is open changes nothing."""
    for _ in range(10):
        x_keys(window, "ctrl+comma")
        try:
            return s.wait_for(SHEET, timeout=1.5)
        except AssertionError:
            pass
    return s.wait_for(SHEET)


class SettingsCase(RunningApp):
    # Whether the first-start question is left for the test to answer.
    keep_question = False
    # The toolkit theme the program starts with; a dark one makes the system's scheme dark.
    gtk_theme = None

    @classmethod
    def setUpClass(cls):
        if not cls.keep_question and cls.gtk_theme is None:
            super().setUpClass()
        else:
            cls.profile = Profile()
            if cls.gtk_theme:
                cls.profile.env["GTK_THEME"] = cls.gtk_theme
            cls.driver = Driver(cls.profile)
            try:
                cls.s = cls.driver.session()
                cls.s.wait_for_page()
            except BaseException:
                cls.tearDownClass()
                raise
        cls.window = x_window("Corvinhall")

    def keys(self, *keys):
        x_keys(self.window, *keys)

    def stored(self, key):
        return self.s.execute(STORED, key)

    def answer_question(self, keys):
        self.assertEqual(self.s.wait_for(PROMPT), ASK)
        self.keys(*keys)
        self.s.wait_for(NO_PROMPT)

    def open_settings(self):
        open_settings(self.s, self.window)

    def assert_sheet_fits_narrow_window(self, name):
        """At a small window the sheet stays inside it and scrolls; Done is still reachable."""
        s = self.s
        subprocess.run(["xdotool", "windowsize", "--sync", self.window, "520", "560"], check=True)
        try:
            s.wait_for("return window.innerWidth <= 520;")
            box = s.execute("const r = document.querySelector('[role=dialog]').getBoundingClientRect();"
                            "return [r.left, r.top, r.right, r.bottom, innerWidth, innerHeight];")
            left, top, right, bottom, width, height = box
            self.assertTrue(left >= 0 and top >= 0 and right <= width and bottom <= height, box)
            s.execute("document.querySelector('[role=dialog] [aria-label=Done]:not([tabindex=\"-1\"])')"
                      ".scrollIntoView();")
            s.screenshot(name)
        finally:
            subprocess.run(["xdotool", "windowsize", "--sync", self.window, "1200", "800"], check=True)
            s.wait_for("return window.innerWidth === 1200;")
        s.execute("document.querySelector('[role=dialog]').scrollTop = 0;")

    def wait_focus(self, name):
        return self.s.wait_for("const e = document.activeElement; return !!e && e.getAttribute('aria-label') === arguments[0];",
                               name)

    def wait_background(self, colour):
        return self.s.wait_for("return getComputedStyle(document.body).backgroundColor === arguments[0];", colour)


class FirstStart(SettingsCase):
    keep_question = True

    def test_the_question_is_asked_once_and_escape_answers_no(self):
        s = self.s
        self.assertEqual(s.wait_for(PROMPT), ASK)
        # The safe answer has the focus; the question covers the page.
        self.wait_focus("No")
        s.screenshot("update-question-light.png")
        self.keys("Escape")
        s.wait_for(NO_PROMPT)
        self.assertEqual(self.stored("desktop_update_checks"), "off")

        s.execute("location.reload()")
        s.wait_for_page()
        self.open_settings()
        self.assertEqual(s.execute(PROMPT), None)
        self.assertIn(["Updates", "Don't check"], s.execute(CHOICES))



class DamagedSettings(SettingsCase):
    def test_damaged_settings_fall_back_to_their_defaults(self):
        s = self.s
        s.execute("""
            localStorage.setItem('corvinhall_desktop_appearance', 'purple');
            localStorage.setItem('desktop_update_checks', 'maybe');
            localStorage.setItem('auto_lock_timeout_ms', '-5');
            location.reload();""")
        # Asked again, as on a first start; the page follows the (light) system.
        self.assertEqual(s.wait_for(PROMPT), ASK)
        self.wait_background(LIGHT_BG)
        self.keys("Escape")
        s.wait_for(NO_PROMPT)
        self.open_settings()
        self.assertEqual(s.wait_for(READ_CHOICES), [["Appearance", "Match system"], ["Lock after no use", "5 minutes"],
                                              ["Updates", "Don't check"]])


class AppearanceAndIdle(SettingsCase):
    def test_appearance_changes_the_page_at_once_and_is_kept(self):
        s = self.s
        self.open_settings()
        self.assertEqual(s.wait_for(READ_CHOICES), [["Appearance", "Match system"], ["Lock after no use", "5 minutes"],
                                              ["Updates", "Don't check"]])
        self.wait_focus("Match system")
        text = s.execute("return document.querySelector('[role=dialog]').innerText;")
        for line in ("APPEARANCE", "LOCK AFTER NO USE", "UPDATES", "ABOUT THIS COPY", "Corvinhall for desktop 1.0.0",
                     "Help \u203a Check for updates always works."):
            self.assertIn(line, text)

        self.keys("Right")
        self.wait_background(LIGHT_BG)
        self.assertEqual(self.stored("corvinhall_desktop_appearance"), "light")
        s.screenshot("settings-light.png")

        self.keys("Right")
        self.wait_background(DARK_BG)
        self.assertEqual(self.stored("corvinhall_desktop_appearance"), "dark")
        self.assertIn(["Appearance", "Dark"], s.execute(CHOICES))
        s.screenshot("settings-dark.png")
        self.assert_sheet_fits_narrow_window("settings-dark-narrow.png")

        # The choice is applied again when the page loads.
        s.execute("location.reload()")
        self.wait_background(DARK_BG)

        # Following the system removes the choice.
        self.open_settings()
        self.wait_focus("Dark")
        self.keys("Right")
        self.wait_background(LIGHT_BG)
        self.assertIsNone(self.stored("corvinhall_desktop_appearance"))
        self.assertIn(["Appearance", "Match system"], s.execute(CHOICES))

    def test_idle_period_is_stored_and_done_closes(self):
        s = self.s
        if s.execute(SHEET) is False:
            self.open_settings()
        # Tab goes from the appearance group to the idle group, whose checked choice takes the focus.
        s.execute("[...document.querySelectorAll('[role=radio]')].find(r => r.getAttribute('aria-label') === "
                  "'Match system').focus();")
        self.keys("Tab")
        self.assertEqual(s.execute(FOCUSED), "5 minutes")
        self.keys("Right")
        s.wait_for("return window.localStorage.getItem('auto_lock_timeout_ms') === '900000';")
        self.assertIn(["Lock after no use", "15 minutes"], s.execute(CHOICES))
        self.keys("Tab", "Tab", "Return")
        s.wait_for(NO_SHEET)


class DarkSystem(SettingsCase):
    keep_question = True
    gtk_theme = "Adwaita:dark"

    def test_match_system_follows_a_dark_system(self):
        s = self.s
        self.assertEqual(s.wait_for(PROMPT), ASK)
        self.wait_background(DARK_BG)
        s.screenshot("update-question-dark.png")
        self.keys("Escape")
        s.wait_for(NO_PROMPT)
        self.open_settings()
        self.assertIn(["Appearance", "Match system"], s.execute(CHOICES))
        s.click("[role=radio]", "Light")
        self.wait_background(LIGHT_BG)
        s.click("[role=radio]", "Match system")
        self.wait_background(DARK_BG)
        self.assertIsNone(self.stored("corvinhall_desktop_appearance"))


class UpdateChecks(SettingsCase):
    keep_question = True

    def assert_quiet_check_said_nothing(self):
        # A check of our own, started after the page's quiet one, fails the same way; by the time
        # it has, the page's has too, and was silent.
        self.assertEqual(self.s.invoke("update_check"), {"ok": False, "value": "offline"})
        time.sleep(0.3)
        self.assertTrue(self.s.execute(NO_PROMPT))

    def test_checks_on_request_and_quietly_when_chosen(self):
        s = self.s
        # Tab from the focused "No" to "Check automatically": stored, then a quiet check that
        # reaches no network and so shows nothing.
        self.answer_question(["Tab", "Return"])
        self.assertEqual(self.stored("desktop_update_checks"), "on")
        self.assert_quiet_check_said_nothing()
        # Every load with the setting "on" checks quietly too.
        s.execute("location.reload()")
        s.wait_for_page()
        self.assert_quiet_check_said_nothing()
        # Help > Check for updates... is a loud check: it says why it could not check.
        self.keys("F10", "Left", "Up", "Return")
        self.assertEqual(s.wait_for(PROMPT), OFFLINE)
        s.screenshot("update-offline-light.png")
        self.keys("Return")
        s.wait_for(NO_PROMPT)

        self.open_settings()
        self.assertIn(["Updates", "Check automatically"], s.execute(CHOICES))
        s.execute("[...document.querySelectorAll('[role=radio]')].find(r => r.getAttribute('aria-label') === "
                  "\"Don't check\").click();")
        s.wait_for(STORED.replace("return ", "return 'off' === "), "desktop_update_checks")
        self.assertIn(["Updates", "Don't check"], s.execute(CHOICES))


# The sheet's frame, one choice of each state, a section label and the heading, as drawn.
SHEET_STYLE = """
    const px = (e, ...names) => { const st = getComputedStyle(e); return names.map(n => st.getPropertyValue(n)); };
    const sheet = document.querySelector('[role=dialog][aria-label=Settings]');
    const radios = [...sheet.querySelectorAll('[role=radio]')];
    const checked = radios.find(r => r.getAttribute('aria-checked') === 'true');
    const unchecked = radios.find(r => r.getAttribute('aria-checked') === 'false');
    const label = [...sheet.querySelectorAll('[role=heading]')].find(h => h.textContent === 'Appearance');
    return {
      sheet: px(sheet, 'width', 'border-top-left-radius', 'padding-top', 'border-top-width', 'border-top-color',
                'background-color'),
      scrim: px(sheet.previousElementSibling, 'background-color'),
      level: px(sheet.parentElement, 'z-index'),
      checked: px(checked, 'border-top-color', 'background-color', 'border-top-left-radius', 'padding-top',
                  'padding-left', 'margin-right', 'margin-bottom'),
      unchecked: px(unchecked, 'border-top-color', 'background-color'),
      label: px(label, 'text-transform', 'font-size', 'font-weight', 'color', 'margin-top', 'margin-bottom'),
      heading: px(sheet.querySelector('[role=heading]'), 'font-size', 'font-weight', 'margin-bottom'),
    };"""

# [scheme, surface, border, text muted, checked background]
SCHEMES = [
    ("light", "rgb(255, 255, 255)", "rgb(229, 225, 218)", "rgb(107, 114, 128)", "rgba(27, 42, 74, 0.08)"),
    ("dark", "rgb(26, 35, 50)", "rgb(42, 52, 68)", "rgb(156, 163, 175)", "rgba(212, 163, 90, 0.18)"),
]
ACCENT = "rgb(212, 163, 90)"


class WithACopy(unittest.TestCase):
    """The sheet over the unlock screen of a restored copy."""

    @classmethod
    def setUpClass(cls):
        # The restore keeps the vault's key in the keyring, which must not stop to ask for a password.
        unlocked_keyring()

    def test_about_this_copy_an_idle_time_of_no_option_escape_and_the_scrim(self):
        with FrameApp() as app:
            s = app.s
            window = x_window("Corvinhall")
            s.execute("localStorage.setItem('auto_lock_timeout_ms', '120000');")
            app.restore_fixture()
            open_settings(s, window)
            # One line per copy: its name and the day it was restored, then the version (read when
            # the sheet opened, as the idle time is).
            text = s.wait_for("const t = document.querySelector('[role=dialog]').innerText;"
                              "return t.includes('Corvinhall for desktop') ? t : null;")
            name = fixture_backups()["vaultName"]
            line = next((l for l in text.split("\n") if l.startswith(name + " \u00b7 restored ")), None)
            self.assertIsNotNone(line, text)
            today = datetime.date.today()
            self.assertRegex(line[len(name + " \u00b7 restored "):],
                             rf"^(?=.*\b{today.day}\b)(?=.*\b{today.strftime('%b')}\b)(?=.*\b{today.year}\b)")
            self.assertLess(text.index(line), text.index("Corvinhall for desktop 1.0.0"))
            self.assertLess(text.index("Corvinhall for desktop 1.0.0"),
                            text.index("To add or change something, use your phone."))

            # A stored time that is none of the options marks none of them.
            self.assertEqual(s.execute(CHOICES), [["Appearance", "Match system"], ["Lock after no use", None],
                                                  ["Updates", "Don't check"]])
            self.assertEqual(self.stored(s, "auto_lock_timeout_ms"), "120000")

            for scheme, surface, border, muted, checked_bg in SCHEMES:
                with self.subTest(scheme=scheme):
                    s.click("[role=radio]", scheme.capitalize())
                    style = s.wait_for(f"const r = (() => {{ {SHEET_STYLE} }})();"
                                       f"return r.sheet[5] === '{surface}' ? r : null;")
                    self.assertEqual(style["sheet"], ["460px", "14px", "22px", "1px", border, surface])
                    self.assertEqual(style["scrim"], ["rgba(0, 0, 0, 0.35)"])
                    self.assertEqual(style["level"], ["30"])
                    self.assertEqual(style["checked"], [ACCENT, checked_bg, "8px", "7px", "12px", "8px", "8px"])
                    self.assertEqual(style["unchecked"], [border, "rgba(0, 0, 0, 0)"])
                    self.assertEqual(style["label"], ["uppercase", "12px", "600", muted, "16px", "8px"])
                    self.assertEqual(style["heading"], ["18px", "600", "6px"])
                    s.screenshot(f"settings-copy-{scheme}.png")
            s.click("[role=radio]", "Match system")

            # Escape leaves the sheet open; a click on the scrim, outside the sheet, closes it.
            x_keys(window, "Escape")
            time.sleep(0.3)
            self.assertTrue(s.execute(SHEET))
            s._req("POST", "/actions", {"actions": [{
                "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                "actions": [{"type": "pointerMove", "x": 12, "y": 12, "origin": "viewport"},
                            {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]})
            s.wait_for(NO_SHEET)
            app.wait_screen("unlock")

    @staticmethod
    def stored(s, key):
        return s.execute(STORED, key)


if __name__ == "__main__":
    unittest.main()
