"""A very long text in the real program (not a test; prints numbers).

  xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- /usr/bin/python3 bench/long_text_bench.py [--rounds N]

The scripted phone (tools/sync_phone.py long) writes a sync folder whose credential has a label and a
user name of 10 MiB each; on a fresh profile the program opens the vault from it, unlocks it and runs the
first sync. Then, by the page's clock, each up to the frame painted after it: the sync from "Syncing…" to
the long row listed, selecting that row (its heading shown), copying its user name (the "Copied" notice),
and a search typed letter by letter that finds it by its label's last word. Beside each, the longest the
page's thread went without running a 10 ms timer over all of it. The same runs with a label and a user name
of 1 KiB, in turns; printed: the slowest step of each size and their ratio (goal at most 2), with the load.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
from compared_runs import load_average  # noqa: E402
from folder_portal import FolderPortal  # noqa: E402
from frame_support import FrameApp, fixture_backups  # noqa: E402
from harness import ROOT, Profile, app_pids, wait_until  # noqa: E402

PHONE = os.path.join(ROOT, "tools", "sync_phone.py")
SIZES = [("10 MiB", 10 * 1024 * 1024), ("1 KiB", 1024)]
STEPS = ["listed", "selected", "copied", "searched"]
QUERY = "labelend"

# Page-side helpers: the time after the next frame has been painted, the longest gap of a 10 ms timer,
# and the sync's start and the long row's first drawing.
WATCH = """
window.__long = { gap: 0 };
const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(() => r(performance.now()))));
window.__painted = painted;
let last = performance.now();
const tick = () => { const now = performance.now(); window.__long.gap = Math.max(window.__long.gap, now - last - 10); last = now; setTimeout(tick, 10); };
setTimeout(tick, 10);
window.__longRow = () => [...document.querySelectorAll('.qz-item-list button')].find((b) => b.getAttribute('aria-label').startsWith('Huge label'));
new MutationObserver(() => {
  const t = window.__long;
  const bar = document.querySelector('[data-testid=sync-bar]');
  if (t.start === undefined && bar && bar.innerText.includes('Syncing')) t.start = performance.now();
  if (t.start !== undefined && t.listing === undefined && window.__longRow()) {
    t.listing = true;
    painted().then((at) => { t.listed = at - t.start; });
  }
}).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
"""

SELECT = """
const t0 = performance.now();
window.__longRow().click();
const wait = () => {
  const h = document.querySelector('.qz-details-scroll [role=heading]');
  if (h && h.textContent.startsWith('Huge label')) window.__painted().then((at) => done(at - t0));
  else requestAnimationFrame(wait);
};
wait();
"""

COPY = """
const box = [...document.querySelectorAll('.qz-details-scroll .ch-text')].find((t) => t.textContent === 'Username').parentElement.parentElement;
const t0 = performance.now();
[...box.querySelectorAll('button')].find((b) => b.textContent === 'Copy').click();
const wait = () => {
  if (document.body.innerText.includes('Copied.')) window.__painted().then((at) => done(at - t0));
  else setTimeout(wait, 1);
};
wait();
"""

# Letter by letter, as typed: each letter's search drawn before the next.
SEARCH = """
const query = arguments[0];
const input = document.querySelector('[data-desktop-list] input');
const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
const t0 = performance.now();
(async () => {
  for (let i = 1; i <= query.length; i++) {
    set.call(input, query.slice(0, i));
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await window.__painted();
  }
  const wait = () => {
    if (document.body.innerText.includes('SEARCH RESULTS \\u00b7 1') && window.__longRow()) window.__painted().then((at) => done(at - t0));
    else requestAnimationFrame(wait);
  };
  wait();
})();
"""


def one_run(folder):
    """Milliseconds of each step, and the longest the page's thread went without a 10 ms timer."""
    profile = Profile()
    portal = FolderPortal(profile)
    try:
        with FrameApp(profile=profile, env={"GTK_USE_PORTAL": "1"}) as app:
            app.s._req("POST", "/timeouts", {"script": 600000})
            app.s._req("POST", "/window/rect", {"width": 1200, "height": 800})
            app.wait_screen("setup")
            app.s.answer_update_question("No")
            app.s.click("button", "Open from your sync folder", timeout=60)
            app.s.type("input[type=password]", fixture_backups()["password"])
            portal.answer(folder)
            app.s.click("button", "Choose the folder", timeout=60)
            app.wait_screen("unlock", timeout=600)
            app.s.execute(WATCH)
            app.unlock()
            listed = app.s.wait_for("return window.__long.listed ?? null;", timeout=600, interval=0.2)
            app.s.wait_for("return document.querySelector('[data-testid=sync-bar]').innerText.includes('Updated');",
                           timeout=600)
            times = {"listed": listed}
            times["selected"] = app.s.execute_async(SELECT, timeout=600)
            times["copied"] = app.s.execute_async(COPY, timeout=600)
            times["searched"] = app.s.execute_async(SEARCH, QUERY, timeout=600)
            gap = app.s.execute("return window.__long.gap;")
            return times, gap
    finally:
        wait_until(lambda: not app_pids(profile), 120)
        portal.stop()
        profile.remove()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    opts = parser.parse_args()
    results = {name: {"steps": {s: [] for s in STEPS}, "gap": [], "slowest": [], "loads": []} for name, _ in SIZES}
    with tempfile.TemporaryDirectory(prefix="corvinhall-long-text-") as tmp:
        folders = {}
        for name, chars in SIZES:
            folders[name] = os.path.join(tmp, name)
            subprocess.run([sys.executable, PHONE, "long", folders[name], str(chars)], check=True, capture_output=True)
        for round_no in range(1, opts.rounds + 1):
            for name, _ in SIZES:
                times, gap = one_run(folders[name])
                r = results[name]
                for s in STEPS:
                    r["steps"][s].append(times[s])
                r["gap"].append(gap)
                r["slowest"].append(max(times.values()))
                r["loads"].append(load_average())
                steps = ", ".join(f"{s} {times[s]:.0f} ms" for s in STEPS)
                print(f"  round {round_no}, {name}: {steps}; longest busy {gap:.0f} ms; load {r['loads'][-1]}", flush=True)
    for name, _ in SIZES:
        r = results[name]
        steps = ", ".join(f"{s} {statistics.median(r['steps'][s]):.0f}" for s in STEPS)
        print(f"label and user name of {name} (medians, ms): {steps}; slowest step {statistics.median(r['slowest']):.0f} ms; "
              f"longest busy {statistics.median(r['gap']):.0f} ms; loads {'; '.join(r['loads'])} on {os.cpu_count()} cores")
    big, small = (statistics.median(results[name]["slowest"]) for name, _ in SIZES)
    print(f"slowest step, 10 MiB beside 1 KiB: {big:.0f} ms beside {small:.0f} ms, ratio {big / small:.2f} (goal at most 2)")


if __name__ == "__main__":
    main()
