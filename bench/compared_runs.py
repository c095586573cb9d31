"""What the benchmarks of the real program share: their floor, the bare WebKitGTK program in C, and
the builds they measure side by side (this one, and another named with --compare)."""

import argparse
import os

import harness

FLOOR = os.path.join(harness.ROOT, "build", "bench", "static_webview")

# One key derivation as a backup's opening and a vault's unlock run it, timed in the page: an async
# script's answer, in milliseconds.
KEY_DERIVATION = """
(async () => {
  const key = await crypto.subtle.importKey('raw', new TextEncoder().encode('password'), 'PBKDF2', false, ['deriveBits']);
  const t = performance.now();
  await crypto.subtle.deriveBits({name: 'PBKDF2', hash: 'SHA-256', salt: new Uint8Array(32), iterations: 600000}, key, 256);
  done(performance.now() - t);
})();"""


def programs_to_measure(default_rounds):
    """The command line's options and the builds to measure, as (name, binary) pairs."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=default_rounds)
    parser.add_argument("--compare", help="another build of the program, measured beside this one")
    opts = parser.parse_args()
    if not os.path.exists(FLOOR):
        raise SystemExit(f"{FLOOR} is missing: build it with scripts/build")
    programs = [("this build", harness.BINARY)]
    if opts.compare:
        programs.append(("compared build", os.path.abspath(opts.compare)))
    return opts, programs


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])
