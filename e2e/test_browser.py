"""End-to-end tests of the vault browser on the real program: a vault of about
10,000 items of every kind (tools/make_browser_vault.py, a few that do not
decrypt) restored through the picked-file path and unlocked, then browsed,
searched, worked with the keyboard and the menu, copied, printed and viewed."""

import base64
import json
import os
import subprocess
import tempfile
import time
import unittest

from accessible_tree import overlay_controls
from frame_support import FrameApp
from harness import CHOICE_LOOK, OUTPUT, PATIENCE, ROOT, choice_look, unlocked_keyring, wait_until, x_keys, x_window

KEY = {"enter": "\ue007", "escape": "\ue00c", "down": "\ue015", "up": "\ue013", "ctrl": "\ue009", "shift": "\ue008"}

_fixture = None


def browser_fixture():
    """The large backup and what it must show (made once per run)."""
    global _fixture
    if _fixture is None:
        folder = tempfile.mkdtemp(prefix="corvinhall-e2e-browser-")
        backup = os.path.join(folder, "browser.corvinhall")
        expect = os.path.join(folder, "browser.json")
        subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "tools", "make_browser_vault.py"), backup, expect],
                       check=True, timeout=300)
        with open(expect, encoding="utf-8") as f:
            _fixture = {"backup": backup, **json.load(f)}
    return _fixture


def _pdf_complete(path):
    with open(path, "rb") as f:
        return b"%%EOF" in f.read()[-1024:]


def xclip_out():
    done = subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True, timeout=PATIENCE)
    return done.stdout.decode(errors="replace") if done.returncode == 0 else None


class BrowserTest(unittest.TestCase):
    """One program per class with the large vault restored and unlocked, at 1200 by 800."""

    DARK = False

    @classmethod
    def setUpClass(cls):
        unlocked_keyring()
        cls.fx = browser_fixture()
        cls.app = FrameApp(dark=cls.DARK).__enter__()
        try:
            cls.s = cls.app.s
            cls.s._req("POST", "/timeouts", {"script": 120000})
            cls.s._req("POST", "/window/rect", {"width": 1200, "height": 800})
            cls.restore_and_unlock()
        except BaseException:
            cls.app.__exit__(None, None, None)
            raise

    @classmethod
    def restore_and_unlock(cls):
        app, s = cls.app, cls.s
        app.wait_screen("setup")
        app.hand_over_file(cls.fx["backup"])
        s.wait_for("const f = document.querySelector('[data-testid=chosen-file]'); return f && f.textContent;")
        s.type("input[type=password]", cls.fx["passphrase"])
        s.click("button", "Restore from your phone backup")
        app.wait_screen("unlock", timeout=600)
        app.unlock(cls.fx["password"])
        cls.wait_rows()

    @classmethod
    def wait_rows(cls):
        cls.s.wait_for("return document.querySelector('.qz-details-scroll') !== null", timeout=120)

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)

    def setUp(self):
        self.s._req("DELETE", "/actions")
        self.app.driver.console_errors(self.s)
        self.app.driver.allowed_console_errors = []
        self.reset()

    def tearDown(self):
        errors = self.app.driver.console_errors(self.s)
        self.app.driver.allowed_console_errors = []
        if errors:
            self.fail("console errors in the page:\n  " + "\n  ".join(errors))

    # ---- the page ----
    def reset(self):
        """Unlocked, no overlay open, the query empty, section Passwords."""
        if self.s.execute("return !!document.querySelector('[data-testid=screen-unlock]');"):
            self.app.unlock(self.fx["password"])
            self.wait_rows()
        for _ in range(3):
            if not self.s.execute("return !!document.querySelector('[role=dialog], [role=alertdialog]');"):
                break
            self.keys(KEY["escape"])
        self.select_section("Passwords")

    def keys(self, *seq, hold=()):
        """Presses keys through WebDriver, holding the modifiers in `hold` around each."""
        actions = []
        for k in hold:
            actions.append({"type": "keyDown", "value": k})
        for k in seq:
            actions += [{"type": "keyDown", "value": k}, {"type": "keyUp", "value": k}]
        for k in reversed(hold):
            actions.append({"type": "keyUp", "value": k})
        self.s._req("POST", "/actions", {"actions": [{"type": "key", "id": "kb", "actions": actions}]})
        self.s._req("DELETE", "/actions")

    def window(self):
        return x_window("Corvinhall")

    def select_section(self, title):
        self.s.execute("""
            const b = [...document.querySelectorAll('[aria-label="Kinds of items"] button')]
              .find(e => e.getAttribute('aria-label').startsWith(arguments[0] + ', '));
            b.click();""", title)
        self.s.wait_for("return document.body.innerText.includes(arguments[0].toUpperCase() + ' \u00b7');", title)

    def sections(self):
        return self.s.execute(
            "return [...document.querySelectorAll('[aria-label=\"Kinds of items\"] button')]"
            ".map(b => b.getAttribute('aria-label'));")

    def heading(self):
        return self.s.execute("const h = document.querySelector('[data-desktop-list] [role=heading]');"
                              "return h && h.textContent;")

    def title(self):
        return self.s.execute("const h = document.querySelector('.qz-details-scroll [role=heading]');"
                              "return h && h.textContent;")

    def search(self, text):
        """Sets the query as typing would; `type_query` types it key by key."""
        self.s.execute("""
            const i = document.querySelector('[data-desktop-list] input');
            i.focus();
            i.value = arguments[0];
            i.dispatchEvent(new Event('input', {bubbles: true}));""", text)

    def type_query(self, text):
        self.search("")
        self.s.type("[data-desktop-list] input", text)

    def press(self, label):
        self.s.click("button", label)

    def shot(self, name):
        return self.s.screenshot(f"browser-{name}-{'dark' if self.DARK else 'light'}.png")

    def open_row(self, section, title):
        self.select_section(section)
        self.search(title)
        self.choose(title)

    def choose(self, title):
        """Presses the list row of that exact title."""
        self.s.wait_for("""
            const row = [...document.querySelectorAll('.qz-item-list button')].find(b =>
              b.getAttribute('aria-label') === arguments[0] || b.getAttribute('aria-label').startsWith(arguments[0] + ', '));
            if (row) row.click();
            return !!row;""", title)
        self.s.wait_for("return document.querySelector('.qz-details-scroll [role=heading]')?.textContent === arguments[0]",
                        title)

    def show_row(self, section, title):
        """Shows that row of the section, or the section's first row when title is None."""
        if title is not None:
            self.open_row(section, title)
            return
        self.search("")
        self.select_section(section)
        self.s.wait_for("return !!document.querySelector('.qz-details-scroll [role=heading]');")

    # ---- the keyboard focus ----
    def x(self, *keys):
        """Presses keys through the X server, as a person at the keyboard would."""
        x_keys(self.window(), *keys)

    def focus_list_by_keyboard(self):
        """Ctrl+F, then Tab from the search field: the list's one stop is its selected row."""
        self.x("ctrl+f")
        self.s.wait_for("return document.activeElement === document.querySelector('[data-desktop-list] input');")
        self.x("Tab")
        return self.focused_row()

    def tab_to(self, within, label):
        """Presses Tab, one press at a time, until the control named `label` in `within` has the focus."""
        for _ in range(20):
            if self.s.execute("const e = document.activeElement;"
                              "return e.getAttribute('aria-label') === arguments[1] && !!e.closest(arguments[0]);",
                              within, label):
                return
            self.s.execute("window.__tabbedFrom = document.activeElement;")
            self.x("Tab")
            self.s.wait_for("return document.activeElement !== window.__tabbedFrom;")
        self.fail(f"Tab never reached {label}")

    def focused_row(self, index=None):
        """The row with the focus once it is the selected row, in view, marked chosen and shown in the
        details pane (at `index` when given); fails with what has the focus when it never is."""
        try:
            return self.s.wait_for(f"const r = (() => {{ {FOCUSED_ROW} }})();"
                                   "return r && r.settled && (arguments[0] === null || r.index === arguments[0]) ? r : null;",
                                   index)
        except AssertionError:
            self.fail(f"the focus is not on the selected row{'' if index is None else f' at {index}'}: "
                      + repr(self.s.execute(FOCUS_NOW)))

    def list_rows(self):
        """The drawn rows of the list: title, whether title and subtitle are cut, the subtitle's share of the row,
        the room it has for its text and the room it holds beyond its text, and whether a subtitle dropped out
        (off the title's line, out of sight); a subtitle that dropped out counts as none."""
        return self.s.execute("""
            return [...document.querySelectorAll('.qz-item-list button')].map(b => {
              const [title, held] = b.querySelectorAll('.ch-text');
              const line = title.parentElement.getBoundingClientRect();
              const sub = held && held.getBoundingClientRect().top < line.bottom ? held : undefined;
              const dropped = !!held && !sub && held.getBoundingClientRect().top >= line.bottom;
              const text = document.createRange();
              if (sub) text.selectNodeContents(sub);
              const subCut = !!sub && sub.scrollWidth > sub.clientWidth;
              return {title: title.textContent, titleCut: title.scrollWidth > title.clientWidth, subCut, dropped,
                      subShare: sub ? sub.getBoundingClientRect().width / b.getBoundingClientRect().width : 0,
                      // Room the subtitle has for its text, and what of it the text leaves.
                      subRoom: sub ? sub.clientWidth - parseFloat(getComputedStyle(sub).paddingLeft) : 0,
                      subSpare: sub && !subCut ? sub.clientWidth - parseFloat(getComputedStyle(sub).paddingLeft)
                                                 - text.getBoundingClientRect().width : 0};
            });""")


# Where the focus is: a row of the list with its place, look and whether it is the selected one, shown in the
# details pane and in view; null when it is elsewhere.
FOCUSED_ROW = """
    const e = document.activeElement;
    const list = document.querySelector('.qz-item-list');
    if (!e || !list || !list.contains(e)) return null;
    const r = e.getBoundingClientRect(), l = list.getBoundingClientRect();
    const st = getComputedStyle(e);
    const label = e.getAttribute('aria-label');
    const title = document.querySelector('.qz-details-scroll [role=heading]')?.textContent ?? null;
    const shown = title !== null && (label === title || label.startsWith(title + ', '));
    const inView = r.top >= l.top - 0.5 && r.bottom <= l.bottom + 0.5;
    const selected = e.getAttribute('aria-selected') === 'true';
    return {label, index: Math.round(parseFloat(e.style.top) / 32), selected, tabbable: e.tabIndex === 0, shown, inView,
            ring: [st.outlineStyle, st.outlineWidth], settled: selected && shown && inView && e.tabIndex === 0,
            rows: list.querySelectorAll('button').length, perView: Math.floor(l.height / 32)};"""
FOCUS_NOW = """
    const e = document.activeElement;
    return e && [e.tagName, e.getAttribute('aria-label'), e.getAttribute('aria-selected'), e.style.top];"""


# Each overlay of the window: what it is called, where the focus is when it opens (the list's selected row, a
# picture's row, the sync bar's phone link, the unlock screen's field), the keys that open it, what it is, and
# what shows it has finished coming up (None: at once), and the keys that close it (None: Tab to its Done and
# press it).
MODALS = (
    ("shortcut list", "row", ["ctrl+slash"], "[role=dialog][aria-label='Keyboard shortcuts']", None, ["Escape"]),
    ("print confirmation", "row", ["ctrl+p"], "[role=alertdialog]", None, ["Escape"]),
    ("document viewer", "picture row", ["Return"], "[role=dialog]",
     "const i = document.querySelector('[role=dialog] img'); return !!i && i.complete;", ["Escape"]),
    ("phone sync sheet", "phone link", ["Return"], "[data-testid=phone-sync-sheet]", None, ["Escape"]),
    ("settings", "row", ["ctrl+comma"], "[role=dialog][aria-label=Settings]", None, None),
    ("import sheet", "row", ["F10", "Down", "Return"], "[data-testid=import-sheet]", None, ["Escape"]),
    ("receive sheet", "row", ["F10", "Down", "Down", "Return"], "[data-testid=receive-sheet]", None, ["Escape"]),
    ("update prompt", "row", ["F10", "Left", "Up", "Return"], "[role=alertdialog]", None, ["Escape"]),
    # Import asked for while the vault is locked: the message "Unlock Corvinhall first, then import."
    ("message dialog", "unlock field", ["F10", "Down", "Return"], "[role=alertdialog]", None, ["Escape"]),
)
DIALOG_COUNT = "return document.querySelectorAll('[role=dialog], [role=alertdialog]').length;"
# Controls of the page outside the overlay that are not inert.
REACHABLE_OUTSIDE = """
    const d = document.querySelector(arguments[0]);
    return [...document.querySelectorAll('button, input, select, textarea, a[href], video, audio, [tabindex]')]
      .filter(e => e.tabIndex >= 0 && !d.contains(e) && !e.closest('[inert]'))
      .map(e => e.tagName + ' ' + (e.getAttribute('aria-label') || e.textContent.slice(0, 30)));"""
# The controls inside the overlay that Tab stops at.
TAB_STOPS = """
    const d = document.querySelector(arguments[0]);
    return [...d.querySelectorAll('button, input, select, textarea, a[href], [tabindex]')]
      .filter(e => e.tabIndex >= 0 && !e.disabled && e.getClientRects().length > 0).length;"""
# Counts Tab presses as they end, with where each one left the focus.
TRAP_WATCH = """
    window.__trap = {keys: 0, outside: [], stops: new Set(), selector: arguments[0]};
    if (!window.__trapWatch) {
      window.__trapWatch = (e) => {
        const t = window.__trap;
        if (e.key !== 'Tab' || !t) return;
        t.keys++;
        const a = document.activeElement;
        if (document.querySelector(t.selector)?.contains(a)) t.stops.add(a);
        else t.outside.push(a ? a.tagName + ' ' + (a.getAttribute('aria-label') || '') : 'nothing');
      };
      window.addEventListener('keyup', window.__trapWatch, true);
    }"""

# Logs where each Tab press left the focus as it ends: "player" (the focus is on the audio or video element, or
# on one of its own controls), another control of the dialog by its name, or "outside" (the focus left the
# dialog or the page).
TAB_LOG = """
    window.__tabs = [];
    if (!window.__tabLog) {
      window.__tabLog = (e) => {
        if (e.key !== 'Tab' || !window.__tabs) return;
        const a = document.activeElement, d = document.querySelector('[role=dialog]');
        window.__tabs.push(!document.hasFocus() || !d || !a || !d.contains(a) ? 'outside'
                           : a instanceof HTMLMediaElement ? 'player' : a.getAttribute('aria-label') || a.tagName);
      };
      window.addEventListener('keyup', window.__tabLog, true);
    }"""

# A row of every section: the section and the title to open (None: the section's first row).
SECTION_ROWS = (("Passwords", "Aardvark Bank"), ("Documents", "Will, 30 pages"), ("Notes", None),
                ("Messages", "For Ben on his birthday"), ("Emergency card", None),
                ("Crypto recovery phrases", "Seed Phrase 1"), ("Professional contacts", "Professional Contact 1"),
                ("Subscriptions and bills", "Subscription 1"), ("Final wishes", "Final Wishes 1"),
                ("Pet care", "Pet Care 1"), ("Where things are", "Asset Location 1"))


# Words of the details pane that a line break cut in two: each word of each text must sit on one line.
BROKEN_WORDS = """
    const root = document.querySelector(arguments[0]);
    const broken = [];
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (const m of node.data.matchAll(/\\S+/g)) {
        const range = document.createRange();
        range.setStart(node, m.index);
        range.setEnd(node, m.index + m[0].length);
        const tops = new Set([...range.getClientRects()].filter(r => r.width > 0).map(r => Math.round(r.top)));
        if (tops.size > 1) broken.push(m[0]);
      }
    }
    return broken;"""


# Where each field row of the details pane puts its buttons: beside its value or under it, and how wide the value is.
BUTTON_PLACES = """
    const groups = [...document.querySelectorAll('.qz-details-scroll button')]
      .filter(b => ['Copy', 'Show', 'Hide'].includes(b.textContent.trim()))
      .map(b => b.parentElement);
    return [...new Set(groups)].map(g => {
      const value = g.parentElement.firstElementChild.getBoundingClientRect();
      return {beside: g.getBoundingClientRect().top < value.bottom, value: Math.round(value.width),
              buttons: [...g.children].map(b => b.textContent.trim()).join('+')};
    });"""


# Where the panes lie in the window, and what of the details pane's text lies outside it.
PANE_PLACES = """
    const rect = (e) => {
      const r = e.getBoundingClientRect();
      return {left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: Math.round(r.width)};
    };
    const scroller = document.querySelector('.qz-details-scroll');
    const details = scroller.parentElement;
    const outside = [];
    const walker = document.createTreeWalker(details, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.data.trim()) continue;
      // The text's own box: a line cut with an ellipsis shows no more than that.
      const r = node.parentElement.getBoundingClientRect();
      if (r.width > 0 && (r.left < -0.5 || r.right > window.innerWidth + 0.5)) outside.push(node.data);
    }
    return {sidebar: rect(document.querySelector('[aria-label="Kinds of items"]').parentElement),
            list: rect(document.querySelector('[data-desktop-list]').parentElement),
            details: rect(details), content: rect(scroller.firstElementChild), outside,
            scroll: [scroller.scrollWidth, scroller.clientWidth],
            window: {width: window.innerWidth, height: window.innerHeight}};"""


# The list's rows wholly in view (inside its scroller, its pane and the window), and how much of the failed-items
# line is in view and whether all its text can be read there (in view, or by scrolling the line).
LIST_IN_VIEW = """
    const pane = document.querySelector('[data-desktop-list]').parentElement.getBoundingClientRect();
    const scroller = document.querySelector('.qz-item-list').getBoundingClientRect();
    const top = Math.max(pane.top, scroller.top, 0);
    const bottom = Math.min(pane.bottom, scroller.bottom, window.innerHeight);
    const rows = [...document.querySelectorAll('.qz-item-list button')].filter(b => {
      const r = b.getBoundingClientRect();
      return r.height > 0 && r.top >= top - 0.5 && r.bottom <= bottom + 0.5;
    }).length;
    const line = document.querySelector('[data-desktop-list] [role=alert]');
    let alert = null;
    if (line) {
      const r = line.getBoundingClientRect();
      const shown = Math.min(r.bottom, pane.bottom, window.innerHeight) - Math.max(r.top, pane.top);
      const whole = line.scrollHeight <= line.clientHeight + 1 || getComputedStyle(line).overflowY === 'auto';
      alert = {text: line.textContent, shown, whole, box: [r.top, r.bottom], pane: [pane.top, pane.bottom]};
    }
    return {rows, alert, list: [scroller.top, scroller.bottom]};"""

def region(png_path, box):
    """The pixels of a screenshot inside box (left, top, right, bottom), as bytes."""
    from PIL import Image
    with Image.open(png_path) as image:
        return image.convert("RGB").crop(box).tobytes()


class ScreenWalk:
    """What a walk of the browser in the real window found: pictured light and dark, measured where it can be."""

    def test_a_sheet_over_a_long_list_hides_the_lists_scroll_bar(self):
        self.select_section("Passwords")
        self.assertEqual(self.heading(), f"PASSWORDS \u00b7 {self.fx['counts']['passwords']}")
        self.assertGreaterEqual(self.fx["counts"]["passwords"], 5000)
        # The list shows a scroll bar of its own.
        self.assertGreater(self.s.execute(
            "const l = document.querySelector('.qz-item-list'); return l.offsetWidth - l.clientWidth;"), 0)
        # Each sheet, the key that opens it and its panel. Not the settings sheet: the rounded edges of its
        # choices that cross the bar are not drawn alike from one picture to the next.
        for sheet, key, dialog in (("shortcuts", "/", "[role=dialog]"), ("print", "p", "[role=alertdialog]")):
            with self.subTest(sheet=sheet):
                self.keys(key, hold=(KEY["ctrl"],))
                self.s.wait_for("return !!document.querySelector(arguments[0]);", dialog)
                try:
                    panel = self.s.execute("""
                        const r = document.querySelector(arguments[0]).getBoundingClientRect();
                        const l = document.querySelector('.qz-item-list').getBoundingClientRect();
                        return {panel: [r.left, r.top, r.right, r.bottom], barLeft: l.right - 10, barRight: l.right};""",
                                           dialog)
                    left, top, right, bottom = (round(v) for v in panel["panel"])
                    # The list's scroll bar runs under the sheet.
                    self.assertTrue(left < panel["barLeft"] and panel["barRight"] < right, panel)
                    pictures = []
                    for where in ("top", "middle", "end"):
                        self.s.execute("""
                            const l = document.querySelector('.qz-item-list');
                            l.scrollTop = {top: 0, middle: (l.scrollHeight - l.clientHeight) / 2, end: l.scrollHeight}[arguments[0]];""",
                                       where)
                        # Along the whole scroll bar, on the sheet and on its scrim, a press reaches the sheet, never the list.
                        self.assertEqual(self.s.execute("""
                            const l = document.querySelector('.qz-item-list');
                            const r = l.getBoundingClientRect();
                            const reached = [];
                            for (let y = Math.ceil(r.top); y < r.bottom; y += 8) {
                              const e = document.elementFromPoint(r.right - 4, y);
                              if (e && l.contains(e)) reached.push(y);
                            }
                            return reached;"""), [])
                        path, _ = self.shot(f"sheet-{sheet}-over-long-list-{where}")
                        # Inside the panel's rounded corners (radius 14).
                        pictures.append(region(path, (left + 14, top + 14, right - 14, bottom - 14)))
                    # Wherever the list behind stands, nothing of it shows on the sheet.
                    self.assertEqual(pictures[0], pictures[1])
                    self.assertEqual(pictures[0], pictures[2])
                finally:
                    self.keys(KEY["escape"])
                    self.s.wait_for("return !document.querySelector('[role=dialog], [role=alertdialog]');")

    def test_paging_keys_move_the_selection_and_the_focus_stays_on_it(self):
        count = self.fx["counts"]["passwords"]
        self.select_section("Passwords")
        row = self.focus_list_by_keyboard()
        self.assertEqual(row["index"], 0)
        # The focus is drawn: a ring inside the row.
        self.assertEqual(row["ring"], ["solid", "2px"])
        self.x("Page_Down")
        page = self.focused_row()["index"]
        # A page is more than a row and no more than the list shows at once.
        self.assertTrue(1 < page <= row["perView"], (page, row))
        self.shot("list-focus-paged")
        # Each press goes on from where the last one left the selection, the row taken out of the
        # drawing with the focus or not; Down goes on from there too.
        self.x("Page_Down")
        self.focused_row(2 * page)
        self.x(*["Page_Down"] * 5)
        self.focused_row(7 * page)
        self.x("Down")
        self.focused_row(7 * page + 1)
        self.x("Page_Up")
        row = self.focused_row(6 * page + 1)
        # Only the rows in view (and a few beyond) are drawn.
        self.assertLess(row["rows"], row["perView"] + 8)
        self.x("End")
        self.assertEqual(self.focused_row(count - 1)["ring"], ["solid", "2px"])
        self.shot("list-focus-end")
        self.x("Page_Down", "Down")
        self.focused_row(count - 1)
        self.x("Home")
        self.focused_row(0)
        self.x("Page_Up", "Up")
        self.focused_row(0)
        # The list is one stop of the Tab key: the next one is past it.
        self.x("Tab")
        self.s.wait_for("const e = document.activeElement;"
                        "return !!e && e !== document.body && !document.querySelector('.qz-item-list').contains(e);")

    def test_narrow_windows_keep_the_details_readable(self):
        # Window size, then the sidebar's and the list's drawn widths: from their set 232 and 340 the
        # list gives way first, then the sidebar, so that the details pane keeps 360 while it can. At
        # 990 and 1000 the field rows' buttons are about to move beside the values, and have.
        sizes = ((640, 700, 180, 180), (700, 700, 180, 180), (800, 700, 232, 208), (900, 700, 232, 308),
                 (990, 700, 232, 340), (1000, 700, 232, 340), (1200, 800, 232, 340))
        placements = {}
        try:
            for width, height, side, listed in sizes:
                with self.subTest(width=width):
                    self.s._req("POST", "/window/rect", {"width": width, "height": height})
                    self.s.wait_for("return window.innerWidth === arguments[0];", width)
                    for section, title in SECTION_ROWS:
                        self.show_row(section, title)
                        panes = self.s.execute("""
                            const w = (e) => Math.round(e.getBoundingClientRect().width);
                            return [w(document.querySelector('[aria-label="Kinds of items"]').parentElement),
                                    w(document.querySelector('[data-desktop-list]').parentElement)];""")
                        self.assertEqual(panes, [side, listed])
                        scroll = self.s.execute("""
                            const d = document.querySelector('.qz-details-scroll');
                            return [d.scrollWidth, d.clientWidth, document.documentElement.scrollWidth, window.innerWidth];""")
                        self.assertLessEqual(scroll[0], scroll[1], f"the details pane of {section} scrolls sideways")
                        self.assertLessEqual(scroll[2], scroll[3], "the window scrolls sideways")
                        self.assertEqual(self.s.execute(BROKEN_WORDS, ".qz-details-scroll"), [], section)
                        self.assertEqual(self.s.execute(BROKEN_WORDS, ".qz-details-scroll + *"), [], section)
                        # One placement of the buttons per width: beside every value, with room for it, or under.
                        placed = self.s.execute(BUTTON_PLACES)
                        placements.setdefault(width, set()).update(p["beside"] for p in placed)
                        self.assertLessEqual(len({p["beside"] for p in placed}), 1, (section, placed))
                        self.assertEqual([p for p in placed if p["beside"] and p["value"] < 140], [], section)
                        # The footer wraps at its spaces: four lines at the most.
                        self.assertLessEqual(self.s.execute(
                            "return document.querySelector('.qz-details-scroll + * .ch-text').getClientRects()[0].height;"), 64)
                        if width == 640:
                            self.shot(f"window-640-{section.lower().replace(' ', '-')}")
                    # Each section's heading keeps its count whole: only the title is cut to fit.
                    self.search("")
                    for section, _ in SECTION_ROWS:
                        self.select_section(section)
                        self.assertEqual(self.s.execute("""
                            const h = document.querySelector('[data-desktop-list] [role=heading]');
                            return h.scrollWidth - h.clientWidth;"""), 0, section)
                    # In the list as narrow as it is drawn, a title is cut only once its subtitle is down to its share.
                    self.select_section("Notes")
                    rows = self.list_rows()
                    self.assertEqual([r["title"] for r in rows if r["titleCut"] and r["subShare"] > 0.3], [])
                    # Nor is it cut beside a long subtitle cut to a stub of a few letters.
                    self.assertEqual([r["title"] for r in rows if r["titleCut"] and r["subCut"] and 1 < r["subRoom"] < 40], [])
                    # Whatever the title leaves, a subtitle shows whole or at least a few letters, or drops out
                    # whole; in search results too, where the section's icon takes room.
                    self.search("Bank")
                    self.s.wait_for("return document.querySelector('[data-desktop-list]').innerText.includes('SEARCH RESULTS');")
                    found = self.list_rows()
                    self.assertEqual([r["title"] for r in rows + found if r["subCut"] and r["subRoom"] < 36], [])
                    if width <= 700:
                        # The case arises where the list is drawn narrowest.
                        self.assertTrue(any(r["dropped"] for r in found), found)
                        self.shot(f"list-{width}-search")
                    self.search("")
                    self.open_row("Passwords", "Aardvark Bank")
                    self.shot(f"window-{width}x{height}")
            # The buttons go under the values in a narrow pane and stay beside them in a wide one.
            self.assertEqual({w: placements[w] for w in (640, 700, 1200)}, {640: {False}, 700: {False}, 1200: {True}})
        finally:
            self.s._req("POST", "/window/rect", {"width": 1200, "height": 800})
            self.s.wait_for("return window.innerWidth === 1200;")

    def test_under_640_wide_the_details_go_under_the_list(self):
        # Window width, whether the details pane stands under the other two, and the sidebar's and the
        # list's drawn widths.
        sizes = ((640, False, 180, 180), (639, True, 180, 459), (400, True, 180, 220))
        try:
            for width, stacked, side, listed in sizes:
                with self.subTest(width=width):
                    self.s._req("POST", "/window/rect", {"width": width, "height": 700})
                    self.s.wait_for("return window.innerWidth === arguments[0];", width)
                    for section, title in SECTION_ROWS:
                        self.show_row(section, title)
                        got = self.details_inside(width, stacked, section)
                        self.assertEqual([got["sidebar"]["width"], got["list"]["width"]], [side, listed], section)
                        if stacked:
                            self.assertEqual(self.s.execute(BROKEN_WORDS, ".qz-details-scroll"), [], section)
                    self.open_row("Passwords", "Aardvark Bank")
                    self.shot(f"stacked-{width}")
                    # The list's rows still choose what the pane shows.
                    self.search("")
                    self.select_section("Notes")
                    chosen = self.s.execute("""
                        const row = document.querySelectorAll('.qz-item-list button')[1];
                        row.click();
                        return row.getAttribute('aria-label');""")
                    self.s.wait_for("const t = document.querySelector('.qz-details-scroll [role=heading]')?.textContent;"
                                    "return !!t && (arguments[0] === t || arguments[0].startsWith(t + ', '));", chosen)
            with self.subTest(width="the narrowest the window allows"):
                self.s._req("POST", "/window/rect", {"width": 1, "height": 700})
                width = self.s.wait_for("return window.innerWidth < 400 && window.innerWidth;")
                self.search("Aardvark Bank")
                self.choose("Aardvark Bank")
                self.details_inside(width, True, "Aardvark Bank")
                self.shot("stacked-narrowest")
        finally:
            self.s._req("POST", "/window/rect", {"width": 1200, "height": 800})
            self.s.wait_for("return window.innerWidth === 1200;")

    def test_under_640_wide_a_section_with_failed_items_keeps_three_rows_in_view(self):
        sections = {"passwords": "Passwords", "notes": "Notes", "subscription": "Subscriptions and bills"}
        self.assertEqual(set(self.fx["failed"]), set(sections))
        try:
            self.s._req("POST", "/window/rect", {"width": 400, "height": 700})
            self.s.wait_for("return window.innerWidth === 400;")
            for key, section in sections.items():
                with self.subTest(section=section):
                    self.search("")
                    self.select_section(section)
                    got = self.s.wait_for(f"const r = (() => {{ {LIST_IN_VIEW} }})(); return r.alert ? r : null;")
                    self.assertTrue(got["alert"]["text"].startswith(f"{self.fx['failed'][key]} item"), got)
                    self.assertGreaterEqual(got["rows"], 3, got)
                    # The failed-items line is still there to read, whole or by scrolling it.
                    self.assertGreaterEqual(got["alert"]["shown"], 16, got)
                    self.assertTrue(got["alert"]["whole"], got)
            self.shot("stacked-400-failed-items")
        finally:
            self.s._req("POST", "/window/rect", {"width": 1200, "height": 800})
            self.s.wait_for("return window.innerWidth === 1200;")

    def details_inside(self, width, stacked, label):
        """Checks that the details pane and its text lie inside the window, under the list when stacked (at the
        window's width) or beside it, at a width that reads; answers where the panes lie."""
        got = self.s.execute(PANE_PLACES)
        details, content = got["details"], got["content"]
        self.assertEqual(details["top"] >= got["list"]["bottom"], stacked, got)
        self.assertGreaterEqual(details["left"], 0, got)
        self.assertLessEqual(details["right"], width, got)
        self.assertLessEqual(details["bottom"], got["window"]["height"], got)
        self.assertGreaterEqual(details["width"], width if stacked else 280, got)
        self.assertGreaterEqual(content["width"], details["width"] - 64, got)
        self.assertEqual(got["outside"], [], label)
        self.assertLessEqual(got["scroll"][0], got["scroll"][1], f"the details of {label} scroll sideways")
        return got

    def test_pdf_pages_stand_one_per_row_centred_16_apart(self):
        self.open_row("Documents", "Lease, 3 pages")
        self.s.click(".qz-details-scroll button", "Open")
        widths = {}
        for zoom in ("100%", "50%"):
            with self.subTest(zoom=zoom):
                if zoom != "100%":
                    self.s.click("[role=dialog] button", "Zoom out")
                    self.s.click("[role=dialog] button", "Zoom out")
                self.s.wait_for("return document.querySelector('[role=dialog]').innerText.includes(arguments[0]);", zoom)
                pages = self.s.wait_for("""
                    const body = document.querySelector('.qz-viewer-body');
                    const b = body.getBoundingClientRect();
                    const left = b.left + body.clientLeft, right = left + body.clientWidth;
                    const pages = [...document.querySelectorAll('.qz-pdf-pages canvas')].map(c => {
                      const r = c.getBoundingClientRect();
                      return {left: r.left - left, right: right - r.right, top: r.top, bottom: r.bottom, width: r.width};
                    });
                    return pages.length === 3 && pages;""", timeout=60)
                for n, page in enumerate(pages):
                    self.assertAlmostEqual(page["left"], page["right"], delta=1, msg=(n, page))
                    self.assertGreater(page["left"], 0, (n, page))
                for above, below in zip(pages, pages[1:]):
                    self.assertAlmostEqual(below["top"], above["bottom"] + 16, delta=0.5, msg=pages)
                widths[zoom] = pages[0]["width"]
                # The gap between the first two pages in the middle of the picture.
                self.s.execute("""
                    const body = document.querySelector('.qz-viewer-body');
                    const first = document.querySelector('.qz-pdf-pages canvas').getBoundingClientRect();
                    body.scrollTop += first.bottom - body.getBoundingClientRect().top - body.clientHeight / 2;""")
                self.shot(f"viewer-pdf-3-pages-{zoom[:-1]}")
        self.assertAlmostEqual(widths["50%"], widths["100%"] / 2, delta=1)
        self.keys(KEY["escape"])
        self.s.wait_for("return !document.querySelector('[role=dialog]');")

    def test_long_subtitles_leave_the_titles_whole(self):
        self.select_section("Notes")
        rows = self.list_rows()
        self.assertGreater(len(rows), 10)
        self.assertEqual([r["title"] for r in rows if r["titleCut"]], [])
        # The case arises: long subtitles are cut beside whole titles, and still show.
        self.assertTrue(any(r["subCut"] for r in rows))
        self.assertTrue(all(r["subShare"] > 0.2 for r in rows if r["subCut"]))
        self.shot("long-subtitles")
        # A title too long for its row is cut, but a short subtitle beside it leaves it all the room it does not use.
        self.select_section("Passwords")
        rows = self.list_rows()
        self.assertIn(self.fx["hostileTitle"], [r["title"] for r in rows if r["titleCut"] and not r["subCut"]])
        self.assertEqual([r["title"] for r in rows if r["titleCut"] and r["subSpare"] > 2], [])
        self.shot("long-title")

    def test_every_sheet_title_is_one_size(self):
        looks = {}
        for name, keys in (("shortcuts", "/"), ("settings", ",")):
            self.keys(keys, hold=(KEY["ctrl"],))
            self.s.wait_for("return !!document.querySelector('[role=dialog] [role=heading]');")
            looks[name] = self.s.execute("""
                const h = getComputedStyle(document.querySelector('[role=dialog] [role=heading]'));
                return [h.fontSize, h.fontWeight, h.lineHeight];""")
            self.shot(f"title-{name}")
            if name == "settings":
                # The settings sheet's choices look as every choice group does.
                self.assertEqual(choice_look(self.s), CHOICE_LOOK)
                self.s.click("[role=dialog] button", "Done")
            else:
                self.keys(KEY["escape"])
            self.s.wait_for("return !document.querySelector('[role=dialog]');")
        self.assertEqual(looks["shortcuts"], ["18px", "600", "24px"])
        self.assertEqual(looks["settings"], looks["shortcuts"])


    def test_every_overlay_keeps_tab_inside_and_gives_the_focus_back(self):
        for name, start, opening, selector, ready, closing in MODALS:
            with self.subTest(overlay=name):
                self.close_overlays()
                self.focus_start(start)
                self.s.execute("window.__start = document.activeElement;")
                self.x(*opening)
                self.s.wait_for("return !!document.querySelector(arguments[0]);", selector)
                if ready:
                    self.s.wait_for(ready, timeout=60)
                self.s.wait_for("return document.querySelector(arguments[0]).contains(document.activeElement);", selector)
                dialogs = self.s.execute(DIALOG_COUNT)
                self.assertEqual(self.s.execute(REACHABLE_OUTSIDE, selector), [], "controls outside it take the focus")
                self.s.execute(TRAP_WATCH, selector)
                self.x(*(["Tab"] * 30))
                self.s.wait_for("return window.__trap.keys === 30;")
                self.x(*(["shift+Tab"] * 30))
                self.s.wait_for("return window.__trap.keys === 60;")
                trap = self.s.execute("return {outside: window.__trap.outside, stops: window.__trap.stops.size,"
                                      " inside: document.querySelector(arguments[0]).contains(document.activeElement)};",
                                      selector)
                self.assertEqual(trap["outside"], [], "Tab or Shift+Tab left it")
                self.assertTrue(trap["inside"])
                # Tab went round every control it holds, not stuck on one.
                self.assertEqual(trap["stops"], self.s.execute(TAB_STOPS, selector))
                self.shot(f"modal-{name.replace(' ', '-')}")
                # A shortcut on the window opens nothing over it and moves no focus.
                self.x("ctrl+p")
                time.sleep(0.3)
                self.assertEqual(self.s.execute(DIALOG_COUNT), dialogs)
                self.assertTrue(self.s.execute("return document.querySelector(arguments[0]).contains(document.activeElement);",
                                               selector))
                if closing is None:
                    self.tab_to(selector, "Done")
                    closing = ["Return"]
                self.x(*closing)
                self.s.wait_for("return !document.querySelector(arguments[0]);", selector)
                self.s.wait_for("return document.activeElement === window.__start;")
        self.reset()

    def test_tab_goes_round_every_control_of_a_player(self):
        for title, tag in (("For Ben on his birthday", "audio"), ("Video for the family", "video")):
            if tag == "video" and not self.fx["hasVideo"]:
                continue
            with self.subTest(player=tag):
                self.reset()
                self.open_row("Messages", title)
                self.s.click(".qz-details-scroll button", "Play")
                self.s.wait_for(f"const m = document.querySelector('[role=dialog] {tag}'); return !!m && m.readyState >= 1;")
                # Stopped, so that its controls stay as they are while the keys go round them; its length known,
                # so that its time slider is among them.
                self.s.execute(f"document.querySelector('[role=dialog] {tag}').pause();")
                self.s.wait_for(f"const d = document.querySelector('[role=dialog] {tag}').duration;"
                                "return Number.isFinite(d) && d > 0;")
                self.s.wait_for("const e = document.activeElement;"
                                "return e.getAttribute('aria-label') === 'Close' && !!e.closest('[role=dialog]');")
                # The overlay's stops, the player counted as one: Close and the player.
                stops = self.s.execute(TAB_STOPS, "[role=dialog]") + 1
                self.assertEqual(stops, 2)
                # What the engine exposes inside the overlay, in its order: Close, the player and the player's own
                # controls (Play among them, shown as the player stopped, and the time slider).
                exposed = self.exposed_controls(title)
                self.assertEqual(exposed[:2], ["push button: Close", f"{tag}: {title}"], exposed)
                self.assertIn("push button: Play", exposed[2:])
                forward, named = self.tab_round("Tab", title, f"player-tab-{tag}")
                # On through the player, never out of the overlay, and back to Close: in more presses than the
                # overlay has stops, as the player's own controls took the focus one by one.
                self.assertEqual(forward[-1], "Close", forward)
                self.assertEqual(set(forward[:-1]), {"player"}, forward)
                self.assertGreater(len(forward), stops, forward)
                # Each press on to the next control the engine exposes, none left out, and round to Close: one press
                # a control.
                self.assertEqual(len(forward), len(exposed), named)
                self.assertEqual(named, exposed[1:] + exposed[:1])
                # Shift+Tab goes the same way back, from the player's last control.
                backward, named_back = self.tab_round("shift+Tab", title)
                self.assertEqual(backward, forward)
                self.assertEqual(named_back, exposed[:0:-1] + exposed[:1])
                self.assertEqual(self.s.execute("return document.querySelectorAll('[data-tab-waypoint]').length;"), 0)
                # The controls stayed the same all the while.
                self.assertEqual(overlay_controls(title)[0], exposed)
                self.x("Escape")
                self.s.wait_for("return !document.querySelector('[role=dialog]');")

    def exposed_controls(self, dialog):
        """The controls the engine exposes inside the open dialog named `dialog` that take the focus, in its order,
        once the player's own are there, its time slider among them."""
        def ready():
            found = overlay_controls(dialog)
            return found and "push button: Play" in found[0] and any(c.startswith("slider:") for c in found[0]) \
                and found[0]
        controls = wait_until(ready)
        self.assertTrue(controls, f"the engine never exposed the player's controls: {overlay_controls(dialog)!r}")
        return controls

    def focused_control(self, dialog):
        """The one control of the dialog named `dialog` that the engine has the focus on."""
        def one():
            found = overlay_controls(dialog)
            return found and len(found[1]) == 1 and found[1][0]
        return wait_until(one) or repr(overlay_controls(dialog))

    def tab_round(self, key, dialog, shot=None):
        """Presses `key` from Close, one press at a time, until the focus is on Close again or has left the
        overlay (30 presses at most): where each press left it as the page sees it, and which control the engine
        has the focus on after it ("outside" when the page has lost it). A screenshot `shot` after the third press."""
        self.s.execute(TAB_LOG)
        named = []
        for n in range(1, 31):
            self.x(key)
            log = self.s.wait_for("return window.__tabs.length === arguments[0] && window.__tabs;", n)
            named.append("outside" if log[-1] == "outside" else self.focused_control(dialog))
            if n == 3 and shot:
                self.shot(shot)
            if log[-1] != "player":
                return log, named
        return log, named

    def close_overlays(self):
        """Closes what an earlier case left open."""
        for _ in range(3):
            if self.s.execute("return !!document.querySelector('[role=dialog][aria-label=Settings]');"):
                self.s.click("[role=dialog] button", "Done")
            elif self.s.execute(DIALOG_COUNT):
                self.keys(KEY["escape"])
            else:
                return
            time.sleep(0.3)

    def focus_start(self, start):
        """Puts the focus where an overlay is opened from."""
        if start == "unlock field":
            # The page reloads once the vault locks: wait for the new one.
            self.s.execute("window.__beforeLock = true;")
            self.x("ctrl+l")
            self.s.wait_for("return !window.__beforeLock && !!document.querySelector('[data-testid=screen-unlock]');")
            self.s.wait_for("return document.activeElement?.matches('input[type=password]');")
            return
        if start == "phone link":
            # The link is disabled while the bar reads its state.
            self.s.wait_for("const b = document.querySelector('[data-testid=sync-bar] [aria-label=\"Sync with your phone\u2026\"]');"
                            "if (!b || b.getAttribute('aria-disabled') === 'true') return false;"
                            "b.focus(); return document.activeElement === b;")
            return
        if start == "picture row":
            self.open_row("Documents", "House key photo")
        else:
            self.search("")
            self.select_section("Passwords")
        self.focus_list_by_keyboard()


class BrowserLight(ScreenWalk, BrowserTest):
    def test_sections_counts_and_failed_items(self):
        c = self.fx["counts"]
        sections = self.sections()
        self.assertEqual(sections, [
            f"Passwords, {c['passwords']}", f"Documents, {c['documents']}", f"Notes, {c['notes']}",
            f"Messages, {c['messages']}", "Emergency card, 1",
            f"Crypto recovery phrases, {c['seed_phrase']}", f"Professional contacts, {c['professional_contact']}",
            f"Subscriptions and bills, {c['subscription']}", f"Final wishes, {c['final_wishes']}",
            f"Pet care, {c['pet_care']}", f"Where things are, {c['asset_location']}"])
        self.assertEqual(self.heading(), f"PASSWORDS \u00b7 {c['passwords']}")
        text = self.s.execute("return document.querySelector('[data-desktop-list]').innerText;")
        self.assertIn("3 items: This item couldn't be opened.", text)
        self.select_section("Subscriptions and bills")
        self.assertIn("1 item: This item couldn't be opened.",
                      self.s.execute("return document.querySelector('[data-desktop-list]').innerText;"))
        # Only the rows in view are drawn.
        drawn = self.s.execute("return document.querySelectorAll('.qz-item-list button').length;")
        self.assertLess(drawn, 60)
        # Hostile markup is text: nothing ran, no element was made from it.
        self.select_section("Passwords")
        self.assertIsNone(self.s.execute("return window.__xss || null;"))
        self.assertEqual(self.s.execute("return document.querySelectorAll('.qz-item-list img, .qz-item-list b').length;"), 0)
        self.assertIn(self.fx["hostileTitle"], self.s.execute("return document.body.innerText;"))

    def test_every_section_shows_its_details(self):
        for section, title, expected in [
            ("Passwords", "Aardvark Bank", ["USERNAME", "aardvark.user", "Saved site: example.co.uk",
                                            "Before pasting, check you're on example.co.uk."]),
            ("Documents", "Will, 30 pages", ["will.pdf", "Open", "EXPIRES"]),
            ("Notes", "Note", ["NOTE"]),
            ("Messages", "For Ben on his birthday", ["For Ben", "Audio \u00b7 1:35", "PLEASE WAIT UNTIL"]),
            ("Emergency card", "Ana Example", ["EMERGENCY CONTACT \u00b7 BROTHER", "Ben \u00b7 +1 555 0100",
                                               "Good Health \u00b7 GH-123", "DOCTOR"]),
            ("Crypto recovery phrases", "Seed Phrase 1",
             ["Recovery phrases open only on your phone, one word at a time."]),
            ("Professional contacts", "Professional Contact 1", ["FIRM OR PRACTICE", "Law & Co"]),
            ("Subscriptions and bills", "Subscription 1", ["HOW OFTEN", "Every 3 months"]),
            ("Final wishes", "Final Wishes 1", ["FUNERAL OR BURIAL"]),
            ("Pet care", "Pet Care 1", ["VET'S PHONE"]),
            ("Where things are", "Asset Location 1", ["COMBINATION OR CODE", "WHERE THE KEY IS"]),
        ]:
            with self.subTest(section=section):
                self.select_section(section)
                if section not in ("Notes", "Emergency card"):
                    self.search(title)
                    self.choose(title)
                self.s.wait_for("const h = document.querySelector('.qz-details-scroll [role=heading]');"
                                "return h && h.textContent.startsWith(arguments[0]);", title)
                text = self.s.execute("return document.querySelector('.qz-details-scroll').innerText;")
                for needle in expected:
                    self.assertIn(needle, text)
                self.shot(f"details-{section.lower().replace(' ', '-')}")
        # Nothing of a recovery phrase or a hidden combination is in the page.
        self.open_row("Where things are", "Asset Location 1")
        self.assertNotIn("47-11-01", self.s.execute("return document.documentElement.outerHTML;"))
        self.open_row("Crypto recovery phrases", "Seed Phrase 1")
        html = self.s.execute("return document.documentElement.outerHTML;")
        self.assertNotIn("abandon ability", html)
        self.assertNotIn("kept in the safe", html)
        self.assertEqual(self.s.execute(
            "return [...document.querySelectorAll('.qz-details-scroll button')].filter(b => b.textContent === 'Print').length;"), 0)

    def test_hidden_secrets_stay_out_of_the_page_until_shown(self):
        self.open_row("Passwords", "Aardvark Bank")
        secret = self.fx["known"]["password"]
        self.assertNotIn(secret, self.s.execute("return document.documentElement.outerHTML;"))
        self.assertEqual(self.s.execute(
            "return document.querySelector('[aria-label=\"Password, hidden\"]').textContent;"), "\u2022" * 16)
        self.s.click(".qz-details-scroll button", "Show")
        self.assertIn(secret, self.s.execute("return document.querySelector('.qz-details-scroll').innerText;"))
        self.shot("details-shown")
        self.search("")
        self.keys(KEY["down"])
        self.keys(KEY["up"])
        self.assertEqual(self.title(), "Aardvark Bank")
        self.assertNotIn(secret, self.s.execute("return document.documentElement.outerHTML;"))

    def test_search_across_sections(self):
        self.type_query("aardvark")
        self.s.wait_for("return document.body.innerText.includes('SEARCH RESULTS \u00b7 1')")
        self.assertEqual(self.title(), "Aardvark Bank")
        # The selected section is not marked while searching.
        self.assertFalse(self.s.execute(
            "return [...document.querySelectorAll('[aria-label=\"Kinds of items\"] button')]"
            ".some(b => b.getAttribute('aria-selected') === 'true');"))
        self.search("rex 1")
        self.s.wait_for("return document.body.innerText.includes('SEARCH RESULTS \u00b7')")
        self.shot("search")
        for secret in (self.fx["known"]["password"], "47-11-01", "abandon", "1111-2222"):
            self.search(secret)
            self.s.wait_for("return document.body.innerText.includes('No matches for ' + arguments[0] + '.')", secret)
        self.keys(KEY["escape"])
        self.assertEqual(self.s.execute("return document.querySelector('[data-desktop-list] input').value;"), "")

    def test_arrow_keys_enter_and_escape(self):
        self.open_row("Documents", "House key photo")
        self.search("")
        self.s.execute("document.querySelector('[data-desktop-list] input').focus();")
        first = self.title()
        self.keys(KEY["down"])
        second = self.title()
        self.assertNotEqual(first, second)
        self.keys(KEY["up"])
        self.assertEqual(self.title(), first)
        self.search("will, 30")
        self.keys(KEY["enter"])
        self.s.wait_for("return !!document.querySelector('[role=dialog][aria-label=\"will.pdf\"]');")
        self.keys(KEY["escape"])
        self.s.wait_for("return !document.querySelector('[role=dialog]');")
        self.assertEqual(self.s.execute("return document.querySelector('[data-desktop-list] input').value;"), "will, 30")
        # The selected row of a long list stands in the middle.
        self.search("")
        self.select_section("Notes")
        for _ in range(40):
            self.keys(KEY["down"])
        # The list scrolls to it after the keys: wait for it to stand still there.
        self.s.wait_for("""
            const list = document.querySelector('.qz-item-list').getBoundingClientRect();
            const row = [...document.querySelectorAll('.qz-item-list button')]
              .find(b => b.getAttribute('aria-selected') === 'true').getBoundingClientRect();
            return Math.abs((row.top + row.height / 2) - (list.top + list.height / 2)) < 20;""")

    def test_shortcut_list_through_the_menu_accelerator_opens_once(self):
        self.keys("/", hold=(KEY["ctrl"],))
        self.s.wait_for("return !!document.querySelector('[role=dialog][aria-label=\"Keyboard shortcuts\"]');")
        time.sleep(0.3)
        self.assertEqual(self.s.execute("return document.querySelectorAll('[role=dialog]').length;"), 1)
        text = self.s.execute("return document.querySelector('[role=dialog]').innerText;")
        for label in ("Search this vault", "Lock", "Copy username", "Copy password", "Show keyboard shortcuts",
                      "Print the item", "Settings", "Next item", "Previous item", "Open the document or message",
                      "Close, or clear the search", "Ctrl"):
            self.assertIn(label, text)
        self.shot("shortcuts")
        # Inert panes behind it take no focus.
        self.assertTrue(self.s.execute("return document.querySelector('[aria-label=\"Kinds of items\"]').closest('[inert]') !== null;"))
        self.keys(KEY["escape"])
        self.s.wait_for("return !document.querySelector('[role=dialog]');")
        self.keys("f", hold=(KEY["ctrl"],))
        self.s.wait_for("return document.activeElement === document.querySelector('[data-desktop-list] input');")

    def test_closing_an_overlay_gives_the_focus_back(self):
        self.select_section("Passwords")
        self.focus_list_by_keyboard()
        self.x("Page_Down")
        at = self.focused_row()["index"]
        dialog = "return !!document.querySelector(arguments[0]);"
        gone = "return !document.querySelector('[role=dialog], [role=alertdialog]');"
        # Each overlay, the keys that open it, what it is, and the keys that close it.
        overlays = (("shortcut list", ["ctrl+slash"], "[role=dialog][aria-label='Keyboard shortcuts']", ["Escape"]),
                    ("print confirmation", ["ctrl+p"], "[role=alertdialog]", ["Escape"]),
                    ("import sheet", ["F10", "Down", "Return"], "[data-testid=import-sheet]", ["Escape"]),
                    ("settings", ["ctrl+comma"], "[role=dialog][aria-label=Settings]", None))
        for name, opening, selector, closing in overlays:
            with self.subTest(overlay=name):
                self.x(*opening)
                self.s.wait_for(dialog, selector)
                # The focus went into it.
                self.s.wait_for("return document.querySelector(arguments[0]).contains(document.activeElement);", selector)
                if closing is None:
                    # Settings keeps Escape; its Done is reached with Tab.
                    self.tab_to(selector, "Done")
                    closing = ["Return"]
                self.x(*closing)
                self.s.wait_for(gone)
                self.focused_row(at)

        with self.subTest(overlay="document viewer"):
            self.select_section("Documents")
            self.focus_list_by_keyboard()
            self.x("Page_Down")
            at = self.focused_row()["index"]
            self.x("Return")
            self.s.wait_for("return !!document.querySelector('[role=dialog]');")
            self.x("Escape")
            self.s.wait_for(gone)
            self.focused_row(at)
            self.shot("list-focus-after-viewer")

        with self.subTest("from the search field, back to the search field"):
            self.x("ctrl+f")
            field = "return document.activeElement === document.querySelector('[data-desktop-list] input');"
            self.s.wait_for(field)
            self.x("ctrl+slash")
            self.s.wait_for(dialog, "[role=dialog]")
            self.x("Escape")
            self.s.wait_for(gone)
            self.s.wait_for(field)

        with self.subTest("from nowhere, to the selected row"):
            self.s.execute("document.activeElement.blur();")
            self.x("ctrl+slash")
            self.s.wait_for(dialog, "[role=dialog]")
            self.x("Escape")
            self.s.wait_for(gone)
            self.focused_row(at)

    def test_after_an_unlock_the_selected_row_has_the_focus(self):
        self.s.execute("window.__beforeLock = true;")
        self.x("ctrl+l")
        self.s.wait_for("const v = document.querySelector('[data-testid^=\"screen-\"]');"
                        "return !window.__beforeLock && v && v.getAttribute('data-testid') === 'screen-unlock';")
        self.app.unlock(self.fx["password"])
        self.wait_rows()
        self.assertEqual(self.focused_row(0)["ring"], ["solid", "2px"])
        self.shot("list-focus-after-unlock")
        self.x("Down")
        self.focused_row(1)

    def test_dividers_drag_and_clamp(self):
        def width(selector):
            return self.s.execute("return Math.round(arguments[0] === 'side' ? "
                                  "document.querySelector('[aria-label=\"Kinds of items\"]').parentElement.getBoundingClientRect().width : "
                                  "document.querySelector('[data-desktop-list]').parentElement.getBoundingClientRect().width);", selector)

        def drag(index, dx):
            ref = self.s.execute("return document.querySelectorAll('.qz-pane-divider')[arguments[0]];", index)
            rect = self.s.execute("const r = document.querySelectorAll('.qz-pane-divider')[arguments[0]].getBoundingClientRect();"
                                  "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];", index)
            self.s._req("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                                                          "actions": [
                {"type": "pointerMove", "x": rect[0], "y": rect[1]},
                {"type": "pointerDown", "button": 0},
                {"type": "pointerMove", "x": max(2, min(1190, rect[0] + dx // 2)), "y": rect[1], "duration": 50},
                {"type": "pointerMove", "x": max(2, min(1190, rect[0] + dx)), "y": rect[1], "duration": 50},
                {"type": "pointerUp", "button": 0}]}]})
            self.s._req("DELETE", "/actions")
            del ref

        self.assertEqual(width("side"), 232)
        drag(0, 40)
        self.assertEqual(width("side"), 272)
        drag(0, 400)
        self.assertEqual(width("side"), 320)
        drag(0, -400)
        self.assertEqual(width("side"), 180)
        self.assertEqual(width("list"), 340)
        drag(1, 1000)
        self.assertEqual(width("list"), 520)
        # A narrow window draws the list narrower; the width set comes back once the window is wide again.
        drawn = ("const w = (e) => Math.round(e.getBoundingClientRect().width);"
                 "return w(document.querySelector('[aria-label=\"Kinds of items\"]').parentElement) === arguments[0]"
                 " && w(document.querySelector('[data-desktop-list]').parentElement) === arguments[1];")
        try:
            self.s._req("POST", "/window/rect", {"width": 800, "height": 800})
            self.s.wait_for(drawn, 180, 260)
        finally:
            self.s._req("POST", "/window/rect", {"width": 1200, "height": 800})
        self.s.wait_for(drawn, 180, 520)
        drag(1, -1000)
        self.assertEqual(width("list"), 260)
        self.shot("dividers")
        drag(1, 80)
        drag(0, 52)

    def test_copy_goes_through_the_guarded_clipboard_and_clears_after_30_seconds(self):
        self.open_row("Passwords", "Aardvark Bank")
        secret = self.fx["known"]["password"]
        self.keys("C", hold=(KEY["ctrl"], KEY["shift"]))
        self.assertTrue(self.s.wait_for("return document.body.innerText.includes('Copied. Clears in 30s.')"))
        self.assertEqual(xclip_out(), secret)
        time.sleep(20)
        second = time.monotonic()  # the second copy, and its 30 s, start after this
        self.s.click(".qz-details-scroll button", "Copy")  # the user name
        username = self.fx["known"]["username"]
        self.assertTrue(wait_until(lambda: xclip_out() == username), xclip_out())
        time.sleep(15)  # 35 s after the first copy: the first timer never clears
        self.assertEqual(xclip_out(), username)
        self.assertTrue(wait_until(lambda: not xclip_out(), 30 + PATIENCE), "the copy was never cleared")
        self.assertGreaterEqual(time.monotonic() - second, 30, "cleared before its 30 s")

    def test_print_sends_only_the_item_block(self):
        self.open_row("Passwords", "Aardvark Bank")
        self.s.execute("""
            window.__printed = null;
            window.addEventListener('beforeprint', () => {
              const b = document.querySelectorAll('.qz-print-root');
              window.__printed = {count: b.length, text: b[0] && b[0].innerText, html: b[0] && b[0].innerHTML};
            }, {once: true});""")
        x_keys(self.window(), "ctrl+p")
        self.s.wait_for("return document.body.innerText.includes('Printing makes a paper copy anyone can read. Print anyway?')")
        self.shot("print-confirm")
        self.s.click("[role=alertdialog] button", "Print anyway")
        dialog = x_window("Print")
        self.assertIsNotNone(dialog, "the print dialog did not open")
        printed = self.s.wait_for("return window.__printed;")
        self.assertEqual(printed["count"], 1)
        self.assertIn(self.fx["known"]["password"], printed["text"])
        self.assertIn("Printed from Corvinhall on", printed["html"])
        for absent in ("Kinds of items", "Search this vault"):
            self.assertNotIn(absent, printed["text"])
        # Print to a file (the only printer here): choose it, then Print, until the dialog takes it.
        output = os.path.join(self.app.profile.env["HOME"], "output.pdf")
        for _ in range(10):
            if x_window("Print", timeout=0.1) is None:
                break
            x_keys(dialog, "Down")
            time.sleep(0.5)
            x_keys(dialog, "alt+p")
            time.sleep(0.5)
        self.assertTrue(wait_until(lambda: x_window("Print", timeout=0.1) is None), "the print dialog stayed open")
        self.assertTrue(wait_until(lambda: os.path.exists(output) and _pdf_complete(output), 60), "nothing was printed")
        text = subprocess.run(["pdftotext", output, "-"], capture_output=True, timeout=60, check=True).stdout.decode()
        self.assertIn(self.fx["known"]["password"], text)
        self.assertIn("Printed from Corvinhall on", text)
        for absent in ("Kinds of items", "Search this vault", "Lock"):
            self.assertNotIn(absent, text)
        shot = os.path.join(OUTPUT, f"browser-print-output-{'dark' if self.DARK else 'light'}")
        subprocess.run(["pdftoppm", "-png", "-r", "50", "-f", "1", "-l", "1", "-singlefile", output, shot],
                       check=True, timeout=60)
        self.s.wait_for("return document.querySelectorAll('.qz-print-root').length === 0;")

    def test_thirty_page_pdf_draws_every_page_and_zooms(self):
        self.open_row("Documents", "Will, 30 pages")
        self.s.click(".qz-details-scroll button", "Open")
        self.s.wait_for("return document.querySelectorAll('.qz-pdf-pages canvas').length === 30;", timeout=60)
        labels = self.s.execute("return [...document.querySelectorAll('.qz-pdf-pages canvas')].map(c => c.getAttribute('aria-label'));")
        self.assertEqual(labels[2], "Will, 30 pages, Page 3 of 30")
        self.assertGreater(self.ink("canvas"), 100)
        self.shot("viewer-pdf")
        for label, expected in [("Zoom out", "75%"), ("Zoom out", "50%"), ("Zoom out", "50%")]:
            self.s.click("[role=dialog] button", label)
            self.s.wait_for("return document.querySelector('[role=dialog]').innerText.includes(arguments[0]);", expected)
        for _ in range(12):
            self.s.click("[role=dialog] button", "Zoom in")
        self.s.wait_for("return document.querySelector('[role=dialog]').innerText.includes('300%');")
        self.s.wait_for("return document.querySelectorAll('.qz-pdf-pages canvas').length >= 1;", timeout=60)
        pixels = self.s.execute("return Math.max(...[...document.querySelectorAll('.qz-pdf-pages canvas')].map(c => c.width * c.height));")
        self.assertLessEqual(pixels, 2 ** 25)
        self.s.click("[role=dialog] button", "Close")
        self.s.wait_for("return !document.querySelector('[role=dialog]');")

    def ink(self, selector):
        """Dark pixels in the first canvas the selector finds (a blank page has none)."""
        return self.s.execute("""
            const c = document.querySelector('[role=dialog] ' + arguments[0]);
            const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            let n = 0;
            for (let i = 0; i < d.length; i += 4) if (d[i] < 128) n++;
            return n;""", selector)

    def test_scanned_pdfs_with_jpeg2000_and_jbig2_images_render(self):
        for title, shot in (("Scanned deed", "viewer-scanned"), ("Scanned letter", "viewer-scanned-jbig2")):
            with self.subTest(title=title):
                self.open_row("Documents", title)
                self.s.click(".qz-details-scroll button", "Open")
                self.s.wait_for("return document.querySelectorAll('.qz-pdf-pages canvas').length === 1;", timeout=60)
                # Drawn, and black on white (a page drawn in negative would be mostly dark).
                self.s.wait_for("""
                    const c = document.querySelector('.qz-pdf-pages canvas');
                    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
                    let n = 0;
                    for (let i = 0; i < d.length; i += 4) if (d[i] < 128) n++;
                    return n > 1000 && n < c.width * c.height / 2;""", timeout=60)
                self.shot(shot)
                self.keys(KEY["escape"])
                self.s.wait_for("return !document.querySelector('[role=dialog]');")

    def test_damaged_and_empty_pdfs_and_a_disguised_page_fail_safely(self):
        for title in ("Damaged PDF", "Empty PDF"):
            with self.subTest(title=title):
                self.open_row("Documents", title)
                self.s.click(".qz-details-scroll button", "Open")
                self.s.wait_for("return document.querySelector('[role=dialog]').innerText.includes("
                                "\"This file couldn't be opened. Everything else is fine.\");", timeout=60)
                self.assertEqual(self.s.execute("return [...document.querySelectorAll('[role=dialog] button')].map(b => b.getAttribute('aria-label'));"),
                                 ["Close"])
                self.keys(KEY["escape"])
                self.s.wait_for("return !document.querySelector('[role=dialog]');")
        self.open_row("Documents", "Page that must not run")
        self.s.click(".qz-details-scroll button", "Open")
        src = self.s.wait_for("const i = document.querySelector('[role=dialog] img'); return i && i.src;")
        kind = self.s.execute_async("fetch(arguments[0]).then(r => r.blob()).then(b => done(b.type), () => done('gone'));", src)
        self.assertEqual(kind, "application/octet-stream")
        time.sleep(0.5)
        self.assertIsNone(self.s.execute("return window.__xss || null;"))
        self.keys(KEY["escape"])

    def test_picture_opens_with_zoom(self):
        self.open_row("Documents", "House key photo")
        self.s.click(".qz-details-scroll button", "Open")
        self.s.wait_for("const i = document.querySelector('[role=dialog] img'); return i && i.complete && i.naturalWidth > 0;")
        self.shot("viewer-image")
        self.s.click("[role=dialog] button", "Zoom in")
        self.s.wait_for("return document.querySelector('[role=dialog] img').style.maxWidth === '125%';")
        self.keys(KEY["escape"])

    def test_audio_and_video_play(self):
        for title, tag in (("For Ben on his birthday", "audio"), ("Video for the family", "video")):
            if tag == "video" and not self.fx["hasVideo"]:
                continue
            with self.subTest(title=title):
                self.open_row("Messages", title)
                self.s.click(".qz-details-scroll button", "Play")
                state = self.s.wait_for(f"const m = document.querySelector('[role=dialog] {tag}');"
                                        "return m && m.readyState >= 1 && m.autoplay && [m.duration, m.paused, m.currentTime];")
                self.assertGreater(state[0], 1)
                # Started by itself and playing: nothing seeks, so only playback moves the position on.
                played = self.s.wait_for(f"const m = document.querySelector('[role=dialog] {tag}');"
                                         "return m.currentTime >= 1 && m.played.length > 0 && m.played.end(0);")
                self.assertGreaterEqual(played, 1)
                width = self.s.execute(f"return document.querySelector('[role=dialog] {tag}').parentElement.getBoundingClientRect().width;")
                self.assertLessEqual(width, 960 if tag == "video" else 520)
                self.shot(f"viewer-{tag}")
                self.keys(KEY["escape"])
                self.s.wait_for("return !document.querySelector('[role=dialog]');")


class BrowserDark(ScreenWalk, BrowserTest):
    DARK = True

    def test_screens_in_the_dark(self):
        self.open_row("Passwords", "Aardvark Bank")
        self.shot("details-passwords")
        self.search("rex 1")
        self.shot("search")
        self.search("")
        self.keys("/", hold=(KEY["ctrl"],))
        self.s.wait_for("return !!document.querySelector('[role=dialog]');")
        self.shot("shortcuts")
        self.keys(KEY["escape"])
        self.open_row("Documents", "Will, 30 pages")
        self.s.click(".qz-details-scroll button", "Open")
        self.s.wait_for("return document.querySelectorAll('.qz-pdf-pages canvas').length === 30;", timeout=60)
        self.shot("viewer-pdf")
        self.keys(KEY["escape"])
        self.open_row("Documents", "House key photo")
        self.s.click(".qz-details-scroll button", "Open")
        self.s.wait_for("const i = document.querySelector('[role=dialog] img'); return i && i.complete;")
        self.shot("viewer-image")
        self.keys(KEY["escape"])

    def test_lock_revokes_object_addresses_and_reloads(self):
        self.open_row("Documents", "House key photo")
        self.s.click(".qz-details-scroll button", "Open")
        src = self.s.wait_for("const i = document.querySelector('[role=dialog] img'); return i && i.complete && i.src;")
        # The menu's Lock works over the open viewer. A lock shows the unlock screen and then
        # reloads the page: wait for the fresh page, which no longer carries this mark.
        self.s.execute("window.__beforeLock = true;")
        self.keys("l", hold=(KEY["ctrl"],))
        try:
            self.s.wait_for("const v = document.querySelector('[data-testid^=\"screen-\"]');"
                            "return !window.__beforeLock && v && v.getAttribute('data-testid') === 'screen-unlock';")
        except AssertionError:
            self.fail("not locked: " + repr(self.s.execute(
                "const v = document.querySelector('[data-testid^=\"screen-\"]'); return [v && v.getAttribute('data-testid'), document.body.innerText.slice(0, 300)];")))
        gone = self.s.execute_async("fetch(arguments[0]).then(() => done('reachable'), () => done('gone'));", src)
        self.assertEqual(gone, "gone")
        self.app.unlock(self.fx["password"])
        self.wait_rows()


if __name__ == "__main__":
    unittest.main()
