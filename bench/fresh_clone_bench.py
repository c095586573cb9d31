"""How long a new user waits for the window after a fresh clone (not a test; prints numbers).

  xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- /usr/bin/python3 bench/fresh_clone_bench.py \
      [--rounds N] [--jobs N] [--compare COMMIT]

Each figure is taken in a clone of this repository's committed HEAD made for it, without the compiler
cache and with the build on --jobs processors (3 by default; `nproc` answers that number to the
scripts):
  * fresh clone: from starting `scripts/run` (the set-up of the clone's npm packages, configure, build,
    start) to the program's window shown, and how many lines it printed by then;
  * set-up done: the same in a clone whose set-up has run (`scripts/setup` before, not timed);
  * the floor: the program's own target built alone (`cmake --build build --target corvinhall`) in a
    clone whose set-up has run and whose build folder is configured (the configure not timed).
The set-up done figure is given as a ratio to the floor. With --compare, `scripts/run` of another commit
(say, one from before a change) is measured from a fresh clone in the same rounds. The runs take turns
round by round, so a change of load on the machine touches all of them alike.
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
from compared_runs import load_average  # noqa: E402
from harness import ROOT, Profile  # noqa: E402

WINDOW_NAME = "^Corvinhall$"


def commit_of(name):
    return subprocess.run(["git", "-C", ROOT, "rev-parse", "--verify", name + "^{commit}"],
                          capture_output=True, text=True, check=True).stdout.strip()


def clone(commit, into):
    subprocess.run(["git", "clone", "--quiet", "--no-checkout", ROOT, into], check=True)
    subprocess.run(["git", "-C", into, "checkout", "--quiet", "--detach", commit], check=True)


def environment(profile, jobs, npm_cache):
    env = dict(profile.env, CCACHE_DISABLE="1", OMP_NUM_THREADS=str(jobs), npm_config_cache=npm_cache)
    # The clone is configured afresh; nothing of this checkout's configuration leaks in.
    for name in ("CMAKE_BUILD_PARALLEL_LEVEL", "CMAKE_GENERATOR", "CC", "CXX"):
        env.pop(name, None)
    return env


def window_shown():
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", WINDOW_NAME],
                         capture_output=True, text=True).stdout
    return bool(out.split())


def stop(proc):
    """Ends the program that `scripts/run` became, and anything it started."""
    try:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(timeout=20)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
    except ProcessLookupError:
        pass


def run_to_window(checkout, jobs, npm_cache):
    """Seconds from `scripts/run` in checkout to its window, and the lines it printed by then."""
    profile = Profile()
    log_path = os.path.join(os.path.dirname(checkout), "run.log")
    try:
        with open(log_path, "wb") as log:
            start = time.monotonic()
            proc = subprocess.Popen([os.path.join(checkout, "scripts", "run")], cwd=profile.env["HOME"],
                                    env=environment(profile, jobs, npm_cache), stdout=log, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL, start_new_session=True)
            try:
                while not window_shown():
                    if proc.poll() is not None:
                        with open(log_path, errors="replace") as f:
                            raise SystemExit(f"scripts/run in {checkout} ended with {proc.returncode}:\n{f.read()}")
                    time.sleep(0.1)
                seconds = time.monotonic() - start
            finally:
                stop(proc)
        with open(log_path, "rb") as f:
            return seconds, f.read().count(b"\n")
    finally:
        profile.remove()


def set_up(checkout, jobs, npm_cache):
    profile = Profile()
    try:
        subprocess.run(["scripts/setup"], cwd=checkout, env=environment(profile, jobs, npm_cache),
                       stdout=subprocess.DEVNULL, check=True)
    finally:
        profile.remove()


def program_alone(checkout, jobs, npm_cache):
    """Seconds to build the program's target alone in a configured, empty build folder."""
    profile = Profile()
    env = environment(profile, jobs, npm_cache)
    try:
        # Configured as scripts/build configures.
        subprocess.run(["cmake", "-S", ".", "-B", "build", "-G", "Ninja", "-DCORVINHALL_AUTOMATION=ON"],
                       cwd=checkout, env=env, stdout=subprocess.DEVNULL, check=True)
        start = time.monotonic()
        subprocess.run(["cmake", "--build", "build", "--parallel", str(jobs), "--target", "corvinhall"],
                       cwd=checkout, env=env, stdout=subprocess.DEVNULL, check=True)
        return time.monotonic() - start
    finally:
        profile.remove()


def in_clone(commit, measure, jobs, npm_cache, prepared):
    """measure(checkout, jobs, npm_cache) in a clone of commit made for it, whose set-up has run if prepared."""
    with tempfile.TemporaryDirectory(prefix="corvinhall-fresh-") as work:
        checkout = os.path.join(work, "clone")
        clone(commit, checkout)
        if prepared:
            set_up(checkout, jobs, npm_cache)
        return measure(checkout, jobs, npm_cache)


def spread(values):
    return f"min {min(values):6.1f}  median {statistics.median(values):6.1f}  max {max(values):6.1f} s"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--compare", help="another commit whose scripts/run is measured beside this one")
    opts = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        raise SystemExit("no display: run it under xvfb-run (see the top of this file)")
    head = commit_of("HEAD")
    runs = [("scripts/run, this commit", head)]
    if opts.compare:
        runs.append((f"scripts/run, {opts.compare}", commit_of(opts.compare)))
    npm_cache = subprocess.run(["npm", "config", "get", "cache"], capture_output=True, text=True,
                               check=True).stdout.strip()

    print(f"clones of {head[:12]}, {opts.jobs} build jobs, no compiler cache; load {load_average()}", flush=True)
    names = [f"{name}, fresh clone" for name, _ in runs] + ["scripts/run, set-up done", "floor: the program alone"]
    results = {name: [] for name in names}

    def note(n, name, seconds, what):
        results[name].append(seconds)
        print(f"round {n + 1}: {name:<40} {seconds:6.1f} s {what} (load {load_average()})", flush=True)

    for n in range(opts.rounds):
        for name, commit in runs:
            seconds, lines = in_clone(commit, run_to_window, opts.jobs, npm_cache, prepared=False)
            note(n, f"{name}, fresh clone", seconds, f"to the window, {lines} lines printed")
        seconds, lines = in_clone(head, run_to_window, opts.jobs, npm_cache, prepared=True)
        note(n, "scripts/run, set-up done", seconds, f"to the window, {lines} lines printed")
        note(n, "floor: the program alone", in_clone(head, program_alone, opts.jobs, npm_cache, prepared=True), "to build")

    print()
    floor = statistics.median(results["floor: the program alone"])
    for name, values in results.items():
        ratio = statistics.median(values) / floor
        print(f"{name:<40} {spread(values)}   median {ratio:.2f}x the floor")
    print(f"load at the end {load_average()}")


if __name__ == "__main__":
    main()
