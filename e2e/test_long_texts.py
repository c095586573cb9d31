"""A sync folder whose credential has a label and a user name of 10 MiB (a damaged or hostile folder):
the browser lists the item, selects it, copies the user name whole and finds it by a word at either
end, and the window answers throughout. The scripted phone (tools/sync_phone.py) writes the folder."""

import json
import os
import subprocess
import sys
import unittest

from frame_support import fixture_backups
from harness import PATIENCE, wait_until
from test_sync import PHONE, SyncCase

LONG = 10 * 1024 * 1024
# The most code points a row's title, a heading or an accessible name holds.
SHOWN = 1000
ROW = ".qz-item-list button"
HEADING = ".qz-details-scroll [role=heading]"


def xclip_bytes():
    done = subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True, timeout=PATIENCE)
    return done.stdout if done.returncode == 0 else None


def bounded(text):
    return text if len(text) <= SHOWN else text[:SHOWN - 1] + "\u2026"


class LongTextSyncTest(SyncCase):
    def test_a_label_of_10_mib_is_listed_selected_copied_and_found(self):
        subprocess.run([sys.executable, PHONE, "long", self.folder, str(LONG)], check=True, capture_output=True)
        with open(os.path.join(self.folder, "scenario.json"), encoding="utf-8") as f:
            scenario = json.load(f)
        label, username = scenario["label"], scenario["username"]
        self.assertEqual((len(label), len(username)), (LONG, LONG))

        with self.app() as app:
            app.s._req("POST", "/window/rect", {"width": 1200, "height": 800})
            app.wait_screen("setup")
            self.settle(app)
            app.s.click("button", "Open from your sync folder")
            app.s.type("input[type=password]", fixture_backups()["password"])
            self.choose_folder(app, self.folder, "button", "Choose the folder")
            app.wait_screen("unlock", timeout=300)
            app.unlock()
            self.bar_text(app, "Updated", timeout=300)

            # Listed: the row shows and is named by the bounded starts of the label and the user name.
            named = app.s.wait_for(
                f"const r = [...document.querySelectorAll('{ROW}')].find(b => b.getAttribute('aria-label').startsWith('Huge label'));"
                "return r ? r.getAttribute('aria-label') : null;", timeout=120)
            self.assertEqual(named, f"{bounded(label)}, {bounded(username)}")
            texts = app.s.execute(
                f"const r = [...document.querySelectorAll('{ROW}')].find(b => b.getAttribute('aria-label').startsWith('Huge label'));"
                "return [...r.querySelectorAll('.ch-text')].map(t => t.textContent);")
            self.assertEqual(texts, [bounded(label), bounded(username)])
            self.assertEqual(app.s.execute("return 6 * 7;"), 42)

            # Selected: the heading holds the label's bounded start; the user name's value is cut and says so.
            app.s.execute(
                f"[...document.querySelectorAll('{ROW}')].find(b => b.getAttribute('aria-label').startsWith('Huge label')).click();")
            app.s.wait_for(f"const h = document.querySelector('{HEADING}'); return h && h.textContent === arguments[0];",
                           bounded(label), timeout=120)
            longest = app.s.execute(
                "let most = 0;"
                "for (const e of document.querySelectorAll('*')) {"
                "  for (const a of e.attributes) if (a.name !== 'style') most = Math.max(most, a.value.length);"
                "  for (const n of e.childNodes) if (n.nodeType === 3) most = Math.max(most, n.textContent.length);"
                "}"
                "return most;")
            self.assertLessEqual(longest, 2 * SHOWN + 2)
            self.assertIn("Only the start of this long value is shown.", app.s.execute("return document.body.innerText;"))
            app.s.screenshot("long-text-selected-1200.png")
            app.s._req("POST", "/window/rect", {"width": 700, "height": 700})
            app.s.wait_for("return window.innerWidth <= 700;")
            app.s.screenshot("long-text-selected-narrow.png")
            app.s._req("POST", "/window/rect", {"width": 1200, "height": 800})
            app.s.wait_for("return window.innerWidth > 700;")

            # Copied whole: the user name's Copy puts every character on the clipboard.
            # The notice goes away by itself: what it said is noted as it shows.
            app.s.execute(
                "window.__notices = [];"
                "new MutationObserver(() => { const t = document.body.innerText;"
                "  for (const n of ['Copied.', \"Couldn't copy.\"]) if (t.includes(n) && !window.__notices.includes(n)) window.__notices.push(n);"
                "}).observe(document.body, { subtree: true, childList: true, characterData: true });"
                "const box = [...document.querySelectorAll('.qz-details-scroll .ch-text')]"
                "  .find(t => t.textContent === 'Username').parentElement.parentElement;"
                "[...box.querySelectorAll('button')].find(b => b.textContent === 'Copy').click();")
            expected = username.encode()
            self.assertTrue(wait_until(lambda: xclip_bytes() == expected, timeout=120), "the user name was not copied whole")
            self.assertEqual(app.s.wait_for("return window.__notices.length ? window.__notices : null;"), ["Copied."])

            # Found by a word past every cut, and not by one it does not hold.
            for query, rows in (("labelend", 1), ("userend", 1), ("zebra", 0)):
                with self.subTest(query=query):
                    app.s.execute("const f = document.querySelector('[data-desktop-list] input'); f.select();")
                    app.s.type("[data-desktop-list] input", query)
                    app.s.wait_for(
                        f"return document.body.innerText.includes('SEARCH RESULTS \\u00b7 ' + arguments[0]);", rows, timeout=60)
                    if rows:
                        self.assertTrue(app.s.execute(f"return document.querySelector('{ROW}').getAttribute('aria-label')"
                                                      ".startsWith('Huge label');"))
            self.assertEqual(app.s.execute_async("setTimeout(() => done('later'), 10);"), "later")


if __name__ == "__main__":
    unittest.main()
