"""The first folder sync in the real program (not a test; prints numbers).

  xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- /usr/bin/python3 bench/sync_window_bench.py \
      [--rounds N] [--items 10000|200]

For each size, the scripted phone (tools/sync_phone.py) writes a sync folder; on a fresh profile the
program opens the vault from that folder (through its folder dialog, answered by e2e/folder_portal.py),
the vault is unlocked, and the first sync, which the unlock starts, brings every item. The figure is
the time from the sync bar showing "Syncing…" to the browser showing every item (its sections' counts in the
sidebar add up to them all, after the bar says "Updated"), taken in the page, with the CPU-seconds of all the program's processes
over the unlock and the sync, less one key derivation measured alone in the same view. For 10,000 items,
each round also runs the same first sync through the test host (`npm run bench -- folderSync` on the
same folder: find, read, plan, copy, apply, commit), so the two take turns; printed as
"window/test host R" (goal at most 1.5). For 200 items the goal is under 1 s. The load average is
printed beside, since every figure moves with it.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
from compared_runs import KEY_DERIVATION, load_average  # noqa: E402
from folder_portal import FolderPortal  # noqa: E402
from frame_support import FrameApp, fixture_backups  # noqa: E402
from harness import ROOT, Profile, app_pids, wait_until  # noqa: E402
from process_tree import cpu_by_process, cpu_used, tree  # noqa: E402

PHONE = os.path.join(ROOT, "tools", "sync_phone.py")
BAR = "[data-testid=sync-bar]"
# The sidebar's sections, each labelled "<title>, <count>".
SECTIONS = "[role=listitem] > [aria-label]"
# Items, files, file size, goal in seconds, whether the test host runs the same sync in turns.
SIZES = [(10000, 200, 1 << 20, None, True), (200, 4, 1 << 20, 1.0, False)]

# Notes, in the page's clock, when the sync bar first says "Syncing…", when it then says "Updated", and
# when the sidebar's sections first count `arguments[0]` items together after the start.
WATCH = f"""
const expected = arguments[0];
window.__syncTimes = {{}};
const note = () => {{
  const t = window.__syncTimes;
  const now = performance.now();
  const bar = document.querySelector('{BAR}');
  const text = bar ? bar.innerText : '';
  if (text.includes('Syncing') && t.start === undefined) t.start = now;
  if (t.start === undefined) return;
  if (text.includes('Updated') && t.updated === undefined) t.updated = now;
  let count = 0;
  for (const section of document.querySelectorAll('{SECTIONS}')) {{
    const found = /, (\\d+)$/.exec(section.getAttribute('aria-label'));
    if (found) count += Number(found[1]);
  }}
  if (count >= expected && t.listed === undefined) t.listed = now;
}};
new MutationObserver(note).observe(document.body, {{ subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['aria-label'] }});
"""


def first_sync(folder, items):
    """Seconds from "Syncing…" to every item listed, to "Updated", CPU-seconds, and the bar's text."""
    profile = Profile()
    portal = FolderPortal(profile)
    try:
        with FrameApp(profile=profile, env={"GTK_USE_PORTAL": "1"}) as app:
            app.s._req("POST", "/timeouts", {"script": 600000})
            app.wait_screen("setup")
            app.s.click("button", "Open from your sync folder", timeout=60)
            app.s.type("input[type=password]", fixture_backups()["password"])
            portal.answer(folder)
            app.s.click("button", "Choose the folder", timeout=60)
            app.wait_screen("unlock", timeout=300)
            pids = [p for pid in app_pids(profile) for p in tree(pid)]
            before = cpu_by_process(pids)
            app.s.execute_async(KEY_DERIVATION)
            kdf_cpu = cpu_used(before, pids)
            app.s.execute(WATCH, items)
            before = cpu_by_process(pids)
            app.unlock()
            times = app.s.wait_for("const t = window.__syncTimes;"
                                   "return t.updated !== undefined && t.listed !== undefined ? t : null;",
                                   timeout=600, interval=0.2)
            cpu = cpu_used(before, pids) - kdf_cpu
            text = app.s.execute(f"return document.querySelector('{BAR}').innerText;")
            end = max(times["listed"], times["updated"])
            return (end - times["start"]) / 1000, (times["updated"] - times["start"]) / 1000, cpu, text
    finally:
        # One program per session bus: the next run starts only once this one has ended.
        wait_until(lambda: not app_pids(profile), 120)
        portal.stop()
        profile.remove()


def test_host_sync(folder):
    """Seconds and CPU-seconds (test host and its client) of the same first sync through the test host."""
    out = subprocess.run(["npm", "run", "--silent", "bench", "--", "folderSync"], cwd=os.path.join(ROOT, "web"),
                         capture_output=True, text=True, env={**os.environ, "SYNC_BENCH_FOLDER": folder})
    text = out.stdout + out.stderr
    found = re.search(r"whole first sync \([^)]*\): ([\d.]+) s; CPU: host ([\d.]+) s, page process ([\d.]+) s", text)
    if not found:
        raise SystemExit("the page's folder sync benchmark printed no figures:\n" + text[-2000:])
    return float(found.group(1)), float(found.group(2)) + float(found.group(3))


def spread(values, digits=2):
    return " / ".join(f"{v:.{digits}f}" for v in (min(values), statistics.median(values), max(values)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--items", type=int, action="append", help="only this size (10000 or 200)")
    opts = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="corvinhall-sync-window-") as tmp:
        for items, files, size, goal, compared in SIZES:
            if opts.items and items not in opts.items:
                continue
            folder = os.path.join(tmp, f"Phone {items}")
            subprocess.run([sys.executable, PHONE, "bench", folder, str(items), str(files), str(size)],
                           check=True, capture_output=True)
            runs, updated, cpus, hosts, host_cpus, loads = [], [], [], [], [], []
            while len(runs) < opts.rounds:
                try:
                    seconds, bar_seconds, cpu, text = first_sync(folder, items)
                except TimeoutError as e:
                    # On a loaded machine the web driver may not bring a session up in time; that run is redone.
                    print(f"  (a run did not start: {e}; again)", flush=True)
                    continue
                runs.append(seconds)
                updated.append(bar_seconds)
                cpus.append(cpu)
                line = (f"  run {len(runs)}: window {seconds:.2f} s to every item listed ({bar_seconds:.2f} s to "
                        f"\"Updated\"), {cpu:.1f} CPU-seconds")
                if compared:
                    host, host_cpu = test_host_sync(folder)
                    hosts.append(host)
                    host_cpus.append(host_cpu)
                    line += f"; test host {host:.2f} s, {host_cpu:.1f} CPU-seconds"
                loads.append(load_average())
                print(f"{line}; load {loads[-1]}", flush=True)
            print(f"first folder sync, {items:,} items + {files} files of {size >> 20} MiB, real window "
                  f"(min/median/max): {spread(runs)} s to every item listed, {spread(updated)} s to \"Updated\"; "
                  f"CPU {spread(cpus, 1)} s" + (f"; goal under {goal:g} s" if goal else ""))
            if compared:
                ratio = statistics.median(runs) / statistics.median(hosts)
                print(f"  test host (min/median/max): {spread(hosts)} s, CPU {spread(host_cpus, 1)} s")
                print(f"  window/test host {ratio:.2f} (goal at most 1.5); CPU window/test host "
                      f"{statistics.median(cpus) / statistics.median(host_cpus):.2f}")
            print(f"  loads {'; '.join(loads)} on {os.cpu_count()} cores")
            print(f"  sync bar: {' '.join(text.split())}")


if __name__ == "__main__":
    main()
