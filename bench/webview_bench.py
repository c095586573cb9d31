"""Benchmarks of the real program through its web view (not a test; prints numbers).

  xvfb-run -a dbus-run-session -- /usr/bin/python3 bench/webview_bench.py [--starts N] [--calls N]

or scripts/bench-webview, which does the same. Measures:
  * start to first paint: from the WebDriver request that starts the program to the page's
    first contentful paint (performance.timeOrigin + the paint entry), per start;
  * command round trip: page -> bridge -> host -> page, measured in the page with
    performance.now() over batches of 10 sequential calls, for the shell's own `version`, a task command (`import_picked`) and
    a 64 KiB raw body (`import_read` refusing bytes after reading the whole body).
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e"))
from harness import Driver, Profile, app_pids, wait_until  # noqa: E402

ROUND_TRIP = """
const [command, raw, calls] = arguments;
const done = arguments[arguments.length - 1];
const bridge = window.__CORVINHALL__;
const body = raw ? new Uint8Array(raw) : {};
(async () => {
  for (let i = 0; i < 20; i++) await bridge.invoke(command, body).catch(() => {});
  // The page's clock is coarse (1 ms), so each sample is the mean of a batch of 10 calls.
  const times = [];
  for (let i = 0; i < calls / 10; i++) {
    const t = performance.now();
    for (let k = 0; k < 10; k++) await bridge.invoke(command, body).catch(() => {});
    times.push((performance.now() - t) / 10);
  }
  done(times);
})();
"""

FIRST_PAINT = """
const entries = performance.getEntriesByType('paint');
const paint = entries.find(e => e.name === 'first-contentful-paint') || entries.find(e => e.name === 'first-paint');
return paint ? performance.timeOrigin + paint.startTime : null;
"""


def summary(label, values, unit="ms"):
    values = sorted(values)
    p95 = values[min(len(values) - 1, int(len(values) * 0.95))]
    print(f"{label:<36} n={len(values):<5} median={statistics.median(values):8.2f} {unit}  "
          f"p95={p95:8.2f} {unit}  min={values[0]:8.2f} {unit}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--starts", type=int, default=5)
    parser.add_argument("--calls", type=int, default=500)
    opts = parser.parse_args()

    profile = Profile()
    driver = Driver(profile)
    try:
        starts = []
        for _ in range(opts.starts):
            began = time.time() * 1000
            s = driver.session()
            painted = wait_until(lambda: s.execute(FIRST_PAINT), timeout=30)
            if painted is None:
                raise SystemExit("the page reported no paint")
            starts.append(painted - began)
            s.close()
            wait_until(lambda: not app_pids(profile), 15)
        summary("start to first paint", starts)

        s = driver.session()
        s.wait_for_page()
        for label, command, raw in [("round trip: version (shell)", "version", None),
                                    ("round trip: import_picked (task)", "import_picked", None),
                                    ("round trip: 64 KiB raw body", "import_read", [7] * 65536)]:
            summary(label, s.execute_async(ROUND_TRIP.replace("const done = arguments[arguments.length - 1];", ""),
                                           command, raw, opts.calls, timeout=300))
        s.close()
    finally:
        driver.close()
        profile.remove()


if __name__ == "__main__":
    main()
