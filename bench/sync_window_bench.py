"""The first folder sync in the real program (not a test; prints numbers).

  xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- /usr/bin/python3 bench/sync_window_bench.py [--rounds N] [--items 10000|200]

For each size, the scripted phone (tools/sync_phone.py) writes a sync folder; on a fresh profile the
program opens the vault from that folder (through its folder dialog, answered by e2e/folder_portal.py),
the vault is unlocked, and the first sync, which the unlock starts, brings every item. The figure is
the time from the sync bar showing "Syncing…" to it showing "Updated", taken in the page, next to the
goal: 10,000 items with 200 files of 1 MiB at most 8 s; 200 items (4 files of 1 MiB) under 1 s.
The load average is printed beside, since every figure moves with it.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
from folder_portal import FolderPortal  # noqa: E402
from frame_support import FrameApp, fixture_backups  # noqa: E402
from harness import ROOT, Profile, app_pids, wait_until  # noqa: E402

PHONE = os.path.join(ROOT, "tools", "sync_phone.py")
BAR = "[data-testid=sync-bar]"
SIZES = [(10000, 200, 1 << 20, 8.0), (200, 4, 1 << 20, 1.0)]

# Notes, in the page's clock, when the sync bar first says "Syncing…" and then "Updated".
WATCH = f"""
window.__syncTimes = {{}};
const note = () => {{
  const bar = document.querySelector('{BAR}');
  const text = bar ? bar.innerText : '';
  const t = window.__syncTimes;
  if (text.includes('Syncing') && t.start === undefined) t.start = performance.now();
  if (text.includes('Updated') && t.start !== undefined && t.end === undefined) t.end = performance.now();
}};
new MutationObserver(note).observe(document.body, {{ subtree: true, childList: true, characterData: true }});
"""


def first_sync_seconds(folder):
    profile = Profile()
    portal = FolderPortal(profile)
    try:
        with FrameApp(profile=profile, env={"GTK_USE_PORTAL": "1"}) as app:
            app.wait_screen("setup")
            app.s.click("button", "Open from your sync folder", timeout=60)
            app.s.type("input[type=password]", fixture_backups()["password"])
            portal.answer(folder)
            app.s.click("button", "Choose the folder", timeout=60)
            app.wait_screen("unlock", timeout=300)
            app.s.execute(WATCH)
            app.unlock()
            times = app.s.wait_for("const t = window.__syncTimes; return t.end !== undefined ? t : null;",
                                   timeout=600, interval=0.2)
            text = app.s.execute(f"return document.querySelector('{BAR}').innerText;")
            return (times["end"] - times["start"]) / 1000, text
    finally:
        # One program per session bus: the next run starts only once this one has ended.
        wait_until(lambda: not app_pids(profile), 120)
        portal.stop()
        profile.remove()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--items", type=int, action="append", help="only this size (10000 or 200)")
    opts = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="corvinhall-sync-window-") as tmp:
        for items, files, size, goal in SIZES:
            if opts.items and items not in opts.items:
                continue
            folder = os.path.join(tmp, f"Phone {items}")
            subprocess.run([sys.executable, PHONE, "bench", folder, str(items), str(files), str(size)],
                           check=True, capture_output=True)
            runs = []
            while len(runs) < opts.rounds:
                try:
                    seconds, text = first_sync_seconds(folder)
                except TimeoutError as e:
                    # On a loaded machine the web driver may not bring a session up in time; that run is redone.
                    print(f"  (a run did not start: {e}; again)", flush=True)
                    continue
                runs.append(seconds)
                print(f"  run {len(runs)}: {seconds:.2f} s", flush=True)
            load = " ".join(f"{x:.1f}" for x in os.getloadavg())
            print(f"first folder sync, {items:,} items + {files} files of {size >> 20} MiB, real window: "
                  f"min {min(runs):.2f} / median {statistics.median(runs):.2f} / max {max(runs):.2f} s; "
                  f"goal {'at most' if goal > 1 else 'under'} {goal:g} s; load {load} on {os.cpu_count()} cores")
            print(f"  sync bar: {' '.join(text.split())}")


if __name__ == "__main__":
    main()
