"""How long the program takes to show its unlock screen (not a test; prints numbers).

  xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- /usr/bin/python3 bench/frame_bench.py [--rounds N]

Figures, each next to its floor, the plainest WebKitGTK program showing one static page
(bench/static_webview.py), driven the same way on the same machine:
  * process start to the unlock screen painted: from the WebDriver request that starts the
    program (a vault restored before, so the page opens on the unlock screen) to the first
    frame after the screen is in the page; floor: the static page's card;
  * relock to the unlock screen: from the page asking the host for a fresh page after a lock
    (`lock_fresh_page`, with the vault unlocked) to the first frame of the unlock screen in the
    new page; floor: the static page reloading itself.
The screen is noticed by polling the page (each poll a few milliseconds), so both figures carry
that much slack, the same on both sides.
"""

import argparse
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
import harness  # noqa: E402
from frame_support import FrameApp  # noqa: E402
from harness import Profile, app_pids, wait_until  # noqa: E402

# Answers the page's clock at the next frame once the screen is in the page, else null.
PAINTED = """
const [name] = arguments;
if (!document.querySelector(`[data-testid="screen-${name}"]`)) done(null);
else requestAnimationFrame(() => done(performance.timeOrigin + performance.now()));
"""
NOW = "return performance.timeOrigin + performance.now();"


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


def row(label, ours, floor):
    m, f = statistics.median(ours), statistics.median(floor)
    print(f"{label:<40} median {m:8.1f} ms (min {min(ours):8.1f})   floor {f:8.1f} ms (min {min(floor):8.1f})"
          f"   ratio {m / f:5.2f}")


def start_times(driver, profile, rounds, binary, args, screen):
    times = []
    for _ in range(rounds):
        began = time.time() * 1000
        s = driver.session_of(binary, args)
        times.append(wait_painted(s, screen) - began)
        s.close()
        wait_until(lambda: not app_pids(profile) if binary == harness.BINARY else True, 15)
    return times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    opts = parser.parse_args()

    def session_of(self, binary, args):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}}}
        return harness.Session(self, self.request("POST", "/session", caps)["sessionId"])

    harness.Driver.session_of = session_of

    profile = Profile()
    try:
        with FrameApp(profile=profile) as app:
            app.restore_fixture()
            app.stop()
            ours_start = start_times(app.driver, profile, opts.rounds, harness.BINARY, ["--automation"], "unlock")

            app.start()
            ours_relock = []
            for _ in range(opts.rounds):
                app.unlock()
                s = app.s
                began = s.execute(NOW)
                s.execute("window.__CORVINHALL__.invoke('lock_fresh_page', {cause: null});")
                s.wait_for("return !document.querySelector('[data-testid=screen-browser]');", timeout=30, interval=0.002)
                ours_relock.append(wait_painted(s, "unlock") - began)
            app.stop()

            static = os.path.join(HERE, "static_webview.py")
            floor_start = start_times(app.driver, profile, opts.rounds, static, ["--automation"], "static")
            s = app.driver.session_of(static, ["--automation"])
            floor_reload = []
            for _ in range(opts.rounds):
                wait_painted(s, "static")
                s.execute("window.__old = true;")
                began = s.execute(NOW)
                s.execute("location.reload();")
                s.wait_for("return window.__old === undefined;", timeout=30, interval=0.002)
                floor_reload.append(wait_painted(s, "static") - began)
            s.close()
    finally:
        profile.remove()

    print(f"frame benchmark, {opts.rounds} rounds each")
    row("start to unlock screen painted", ours_start, floor_start)
    row("relock to unlock screen painted", ours_relock, floor_reload)


if __name__ == "__main__":
    main()
