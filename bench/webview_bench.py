"""Benchmarks of the real program through its web view (not a test; prints numbers).

  xvfb-run -a dbus-run-session -- /usr/bin/python3 bench/webview_bench.py [--starts N] [--calls N]
      [--batch N] [--rounds N] [--compare OTHER_BINARY]

or scripts/bench-webview, which does the same. CORVINHALL_BINARY and CORVINHALL_TEST_HOST name other builds
of the program and the test host (a Release pair, say); --compare measures another build of the program's
round trips in the same rounds, taking turns with this one, the test host and the bare web view. Measures:
  * start to first paint: from the WebDriver request that starts the program to the page's
    first contentful paint (performance.timeOrigin + the paint entry), per start;
  * command round trip: page -> bridge -> host -> page, measured in the page with
    performance.now() over batches of sequential calls (10 by default, --batch), for the shell's own `version`, task commands
    (`import_picked`, `db_first` without a database) and a 64 KiB raw body (`import_read` refusing bytes
    after reading the whole body), each next to its floor: the same calls, in the same batches, to the
    test host over one kept-alive HTTP connection on 127.0.0.1 (goal: window median at most 2x), and beside
    them the same batches of script messages answered at once by a bare WebKitGTK program
    (build/bench/message_floor), what any call through the web view costs before the program's own part;
  * the window's main loop while a 256 MiB body is posted: the longest answer to a WebDriver window
    query meanwhile, next to the same with nothing posted (goal: no body holds the loop over 20 ms).
"""

import argparse
import http.client
import json
import os
import re
import statistics
import subprocess
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e"))
from harness import BINARY, ROOT, Driver, Profile, app_pids, wait_until  # noqa: E402

MESSAGE_FLOOR = os.path.join(ROOT, "build", "bench", "message_floor")
TEST_HOST = os.environ.get("CORVINHALL_TEST_HOST", os.path.join(ROOT, "build", "host", "corvinhall-test-host"))
CALLS = [("version (shell)", "version", None, None),
         ("import_picked (task)", "import_picked", None, None),
         ("db_first (task)", "db_first", {"sql": "SELECT 1", "params": []}, None),
         ("64 KiB raw body", "import_read", None, bytes([7]) * 65536)]

ROUND_TRIP = """
const [command, args, raw, calls, batch] = arguments;
const done = arguments[arguments.length - 1];
const bridge = window.__CORVINHALL__;
const body = raw ? new Uint8Array(raw) : args || {};
(async () => {
  for (let i = 0; i < 20; i++) await bridge.invoke(command, body).catch(() => {});
  // The page's clock is coarse (1 ms), so each sample is the mean of a batch of calls.
  const times = [];
  for (let i = 0; i < calls / batch; i++) {
    const t = performance.now();
    for (let k = 0; k < batch; k++) await bridge.invoke(command, body).catch(() => {});
    times.push((performance.now() - t) / batch);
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
    print(f"{label:<44} n={len(values):<5} median={statistics.median(values):8.3f} {unit}  "
          f"p95={p95:8.3f} {unit}  min={values[0]:8.3f} {unit}  max={values[-1]:8.3f} {unit}")


def longest_main_loop_wait(s, seconds, post_mib=0):
    """The longest of back-to-back WebDriver window queries, which the window's main loop answers
    without the page, over `seconds`, while the page posts a body of `post_mib` MiB (0: none)."""
    if post_mib:
        s.execute("window.__posted = null; const body = new Uint8Array(arguments[0] << 20);"
                  "const t = performance.now();"
                  "window.__CORVINHALL__.invoke('import_read', body).catch(() => {})"
                  "  .then(() => { window.__posted = performance.now() - t; });", post_mib)
    longest, began = 0.0, time.perf_counter()
    while time.perf_counter() - began < seconds:
        t = time.perf_counter()
        s.window_rect()
        longest = max(longest, (time.perf_counter() - t) * 1000)
    posted = s.wait_for("return window.__posted;", timeout=120) if post_mib else None
    return longest, posted


def test_host_times(calls, batch):
    """The same calls, batched the same way, to the test host over one kept-alive connection."""
    data = tempfile.mkdtemp(prefix="corvinhall-bench-host-")
    host = subprocess.Popen([TEST_HOST, "--data-dir", data], stdout=subprocess.PIPE, text=True)
    try:
        port, key = re.search(r"port=(\d+) key=(\S+)", host.stdout.readline()).groups()
        conn = http.client.HTTPConnection("127.0.0.1", int(port))
        out = {}
        for label, command, args, raw in CALLS:
            headers = {"x-corvinhall-key": key,
                       "content-type": "application/octet-stream" if raw else "application/json"}
            body = raw if raw else json.dumps(args or {}).encode()

            def one():
                conn.request("POST", "/__ipc/" + command, body, headers)
                conn.getresponse().read()
            for _ in range(20):
                one()
            times = []
            for _ in range(calls // batch):
                t = time.perf_counter()
                for _ in range(batch):
                    one()
                times.append((time.perf_counter() - t) * 1000 / batch)  # ms per call
            out[label] = times
        return out
    finally:
        host.terminate()
        host.wait(10)
        shutil.rmtree(data, ignore_errors=True)


def window_times(driver, binary, calls, batch):
    """The round trips of CALLS in a fresh start of `binary`, by label."""
    s = driver.session(binary=binary)
    try:
        s.wait_for_page()
        return {label: s.execute_async(ROUND_TRIP.replace("const done = arguments[arguments.length - 1];", ""),
                                       command, args, list(raw) if raw else None, calls, batch, timeout=300)
                for label, command, args, raw in CALLS}
    finally:
        s.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--starts", type=int, default=5)
    parser.add_argument("--calls", type=int, default=500)
    parser.add_argument("--batch", type=int, default=10, help="calls timed together in one sample")
    parser.add_argument("--rounds", type=int, default=1, help="turns of the round trips' measures")
    parser.add_argument("--compare", help="another build of the program, its round trips measured in turn")
    opts = parser.parse_args()
    opts.batch = max(1, opts.batch)
    programs = [("window", BINARY)]
    if opts.compare:
        programs.append(("compared window", os.path.abspath(opts.compare)))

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
        if starts:
            summary("start to first paint", starts)

        # Each round measures every program, the test host and the bare web view in turn, so that
        # whatever else the machine does weighs on all of them alike.
        window = {name: {label: [] for label, *_ in CALLS} for name, _ in programs}
        floor = {label: [] for label, *_ in CALLS}
        bare = []
        for _ in range(opts.rounds):
            for name, binary in programs:
                for label, times in window_times(driver, binary, opts.calls, opts.batch).items():
                    window[name][label] += times
                wait_until(lambda: not app_pids(profile, binary), 15)
            for label, times in test_host_times(opts.calls, opts.batch).items():
                floor[label] += times
            bare += json.loads(subprocess.run([MESSAGE_FLOOR, str(opts.calls), str(opts.batch)], capture_output=True,
                                              text=True, timeout=300).stdout)

        s = driver.session()
        s.wait_for_page()
        stalls = [(longest_main_loop_wait(s, 3), longest_main_loop_wait(s, 3, 256)) for _ in range(3)]
        s.close()
        print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} processors; "
              f"{opts.rounds} round(s) of {opts.calls} calls, {opts.batch} to a sample")
        for label, *_ in CALLS:
            for name, _ in programs:
                summary(f"{name}: " + label, window[name][label])
            summary("floor, test host: " + label, floor[label])
            for name, _ in programs:
                print(f"{'':<36} {name}/floor medians: "
                      f"{statistics.median(window[name][label]) / statistics.median(floor[label]):.2f}")
        summary("bare web view: a message answered at once", bare)
        # The engine's own round trip next to the test host's: below it, no window can reach 2x.
        for label, _, _, raw in CALLS:
            if raw:
                continue
            print(f"{'':<36} bare web view/floor medians, {label}: "
                  f"{statistics.median(bare) / statistics.median(floor[label]):.2f}")
        for (idle, _), (busy, posted) in stalls:
            print(f"main loop, longest wait over 3 s: {busy:.1f} ms while a 256 MiB body is posted "
                  f"(in {posted:.0f} ms), {idle:.1f} ms with nothing posted")
    finally:
        driver.close()
        profile.remove()


if __name__ == "__main__":
    main()
