"""How long the program takes to show its first screen (not a test; prints numbers).

  xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- /usr/bin/python3 bench/frame_bench.py \
      [--rounds N] [--compare OTHER_BINARY]

Figures, each next to its floor, the bare WebKitGTK program in C showing one static card with the
program's own acceleration policy (build/bench/static_webview), driven the same way on the same machine:
  * process start to the unlock screen painted: from the WebDriver request that starts the
    program (a vault restored before, so the page opens on the unlock screen) to the first
    frame after the screen is in the page; floor: the static card;
  * process start to the setup screen painted: the same on a profile with no vault;
  * each start split in two: before the page begins to load (the process, the toolkit, the window
    and the web view) and from then to the screen painted (the page's own part); the page's own part
    split again by the engine's own timings: the page shell received, the page's scripts run
    (DOMContentLoaded) and the first contentful paint;
  * relock to the unlock screen: from the page asking the host for a fresh page after a lock
    (`lock_fresh_page`, with the vault unlocked) to the first frame of the unlock screen in the
    new page, which runs in a new view and engine process; floor: the static page shown again the
    same way (a new view with its own process over the old one), and beside it the static page
    reloading itself in place.
Starts of the floor and of each program take turns round by round, so a change of load on the
machine touches all of them alike. With --compare, another build of the program (say, one of an
earlier commit) is measured in the same rounds beside this one.
The screen is noticed by polling the page (each poll a few milliseconds), so the figures carry
that much slack, the same on every side.
"""

import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
import harness  # noqa: E402
from compared_runs import FLOOR, load_average, programs_to_measure  # noqa: E402
from frame_support import FrameApp  # noqa: E402
from harness import Driver, Profile, app_pids, wait_until  # noqa: E402


# Answers the page's clock at the next frame once the screen is in the page, else null.
PAINTED = """
const [name] = arguments;
if (!document.querySelector(`[data-testid="screen-${name}"]`)) done(null);
else requestAnimationFrame(() => done(performance.timeOrigin + performance.now()));
"""
NOW = "return performance.timeOrigin + performance.now();"
# Milestones of the page's own part, from the engine's own timings: the shell received, the page's scripts
# run (DOMContentLoaded waits for the deferred entry module), the first paint with content.
MILESTONES = """
const nav = performance.getEntriesByType('navigation')[0];
const paint = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
return [nav ? nav.responseEnd : null, nav ? nav.domContentLoadedEventEnd : null, paint ? paint.startTime : null];
"""
MILESTONE_NAMES = ("shell received", "scripts run", "first contentful paint")


def wait_painted(s, name, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            at = s.execute_async(PAINTED, name)
        except harness.WebDriverError:
            at = None
        if at:
            return at
    shown = s.execute("return document.querySelector('[data-testid^=\"screen-\"]')?.getAttribute('data-testid');")
    raise SystemExit(f"the {name} screen did not show ({shown} did)")


def session_of(driver, binary, args):
    caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}}}
    return harness.Session(driver, driver.request("POST", "/session", caps)["sessionId"])


def use_binary(binary):
    # The harness finds the program's processes (and starts it) by this path.
    harness.BINARY = binary


def wait_ended(binaries, profiles):
    # One instance runs per session bus: a start while another is still ending would hand over to it.
    for binary in binaries:
        use_binary(binary)
        for profile in profiles:
            if not wait_until(lambda: not app_pids(profile), 60):
                raise SystemExit(f"{binary} did not end")


def start_once(driver, binary, screen, origins, milestones):
    began = time.time() * 1000
    s = session_of(driver, binary, ["--automation"])
    at = wait_painted(s, screen) - began
    # The part before the page began to load: the process, the toolkit, the window and the web view.
    origins.append(s.execute("return performance.timeOrigin;") - began)
    milestones.append(s.execute(MILESTONES))
    s.close()
    return at


def relock_once(app):
    app.unlock()
    s = app.s
    began = s.execute(NOW)
    s.execute("window.__CORVINHALL__.invoke('lock_fresh_page', {cause: null});")
    s.wait_for("return !document.querySelector('[data-testid=screen-browser]');", timeout=30, interval=0.002)
    return wait_painted(s, "unlock") - began


# The static page shown again: reloaded in place, or in a new view with its own process (the session then
# follows to the new view, whose page never had the mark).
RELOAD = "location.reload();"
FRESH_VIEW = "location.href = 'static://page/fresh';"


def static_again(s, how):
    wait_painted(s, "static")
    s.execute("window.__old = true;")
    began = s.execute(NOW)
    s.execute(how)
    s.wait_for("return window.__old === undefined;", timeout=30, interval=0.002)
    return wait_painted(s, "static") - began


def milestone_rows(ours, floor):
    for i, name in enumerate(MILESTONE_NAMES):
        mine = [m[i] for m in ours if m[i] is not None]
        base = [m[i] for m in floor if m[i] is not None]
        if mine and base:
            print(f"{'':<44}   {name + ':':<24} {statistics.median(mine):7.1f} ms (min {min(mine):7.1f}); "
                  f"floor {statistics.median(base):7.1f} ms (min {min(base):7.1f})")


def row(label, ours, floor, origins=None, milestones=None):
    m, f = statistics.median(ours), statistics.median(floor)
    print(f"{label:<44} median {m:7.1f} ms (min {min(ours):7.1f}, max {max(ours):7.1f})   "
          f"floor {f:7.1f} ms (min {min(floor):7.1f})   ratio {m / f:5.2f}")
    if origins:
        o, fo = statistics.median(origins[0]), statistics.median(origins[1])
        print(f"{'':<44} of which before the page began to load: {o:7.1f} ms; floor {fo:7.1f} ms")
        # The rest, start by start: the page's own part, free of the noise of process starts.
        page = [t - b for t, b in zip(ours, origins[0])]
        floor_page = [t - b for t, b in zip(floor, origins[1])]
        p, fp = statistics.median(page), statistics.median(floor_page)
        print(f"{'':<44} from then to the screen painted: {p:7.1f} ms (min {min(page):7.1f}, max {max(page):7.1f}); "
              f"floor {fp:7.1f} ms (min {min(floor_page):7.1f})")
    if milestones:
        print(f"{'':<44} of that, by the page's clock (medians):")
        milestone_rows(*milestones)


def main():
    opts, programs = programs_to_measure(7)

    vault_profile, empty_profile = Profile(), Profile()
    starts = {(name, screen): [] for name, _ in programs for screen in ("unlock", "setup")}
    origins = {key: [] for key in list(starts) + ["floor"]}
    milestones = {key: [] for key in list(starts) + ["floor"]}
    relocks = {name: [] for name, _ in programs}
    floor_start, floor_reload, floor_fresh = [], [], []
    try:
        # A restored vault for the unlock screen; the first-start question answered on both profiles,
        # so no prompt lies over either screen.
        with FrameApp(profile=vault_profile) as app:
            app.restore_fixture()
            app.stop()
        with FrameApp(profile=empty_profile):
            pass
        # The program inherits the driver's environment, so each profile has its own driver.
        drivers = {id(p): Driver(p) for p in (vault_profile, empty_profile)}
        try:
            binaries = [binary for _, binary in programs]
            for _ in range(opts.rounds):
                floor_start.append(start_once(drivers[id(empty_profile)], FLOOR, "static", origins["floor"],
                                              milestones["floor"]))
                for name, binary in programs:
                    for screen, profile in (("unlock", vault_profile), ("setup", empty_profile)):
                        starts[(name, screen)].append(start_once(drivers[id(profile)], binary, screen,
                                                                 origins[(name, screen)], milestones[(name, screen)]))
                        wait_ended(binaries, (vault_profile, empty_profile))
            s = session_of(drivers[id(empty_profile)], FLOOR, ["--automation"])
            floor_reload = [static_again(s, RELOAD) for _ in range(opts.rounds)]
            floor_fresh = [static_again(s, FRESH_VIEW) for _ in range(opts.rounds)]
            s.close()
        finally:
            for d in drivers.values():
                d.close()
        for name, binary in programs:
            wait_ended(binaries, (vault_profile, empty_profile))
            use_binary(binary)
            with FrameApp(profile=vault_profile) as app:
                relocks[name] = [relock_once(app) for _ in range(opts.rounds)]
                app.stop()
    finally:
        vault_profile.remove()
        empty_profile.remove()

    load = load_average()
    print(f"frame benchmark, {opts.rounds} rounds each, {os.cpu_count()} cores, load average {load}")
    for name, _ in programs:
        print(f"{name}:")
        for screen in ("unlock", "setup"):
            row(f"  start to {screen} screen painted", starts[(name, screen)], floor_start,
                (origins[(name, screen)], origins["floor"]), (milestones[(name, screen)], milestones["floor"]))
        row("  relock to unlock screen painted", relocks[name], floor_fresh)
        print(f"{'':<44} floor reloading in place (its old process kept): {statistics.median(floor_reload):7.1f} ms "
              f"(min {min(floor_reload):7.1f})")


if __name__ == "__main__":
    main()
