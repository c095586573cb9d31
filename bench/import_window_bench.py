"""Backup import in the real window (not a test; prints numbers).

  xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- /usr/bin/python3 bench/import_window_bench.py \
      [--rounds N] [--compare OTHER_BINARY]

Restores a version-4 backup of about 133 MiB (the fixture vault and 10 documents of 10 MiB) from the
setup screen of a fresh profile, from the press of "Restore from your phone backup" to the unlock screen,
both read by the page's clock (the driver's own round trips and polling would add tens of milliseconds; its
wall-clock figure is printed beside). One key derivation, measured alone in the same view, stands for opening
the backup and is taken off, so the figure covers staging and inserting as the test host's does. Beside it, from the same run: the test
host's figure and the native floor (the file read and its pieces decrypted in one process) printed by
`npm run bench -- importBackup` on a backup of the same shape (goal: the window at least 0.9x the test
host and at least 100 MiB/s). With --compare, rounds of another build take turns with this one's.
"""

import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "e2e"))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import harness  # noqa: E402
import make_fixtures as fx  # noqa: E402
from compared_runs import load_average, programs_to_measure  # noqa: E402
from frame_support import FrameApp  # noqa: E402

FILES = 10
FILE_BYTES = 10 * 1024 * 1024

KDF = """
(async () => {
  const key = await crypto.subtle.importKey('raw', new TextEncoder().encode('password'), 'PBKDF2', false, ['deriveBits']);
  const t = performance.now();
  await crypto.subtle.deriveBits({name: 'PBKDF2', hash: 'SHA-256', salt: new Uint8Array(32), iterations: 600000}, key, 256);
  done(performance.now() - t);
})();"""


def write_backup(path):
    """The fixture vault with FILES documents of FILE_BYTES of text; answers the file's size."""
    base = fx.make_vault()
    dek = fx.base64.b64decode(base["dekBase64"])
    manifest, files = fx.base_manifest(4, fx.stamp(21), base["vault"], base["tables"], dek, fx.Stream("bench"))
    for i in range(FILES):
        doc_id = f"00000000-0000-4000-a000-{i:012d}"
        manifest["documents"].append({
            "id": doc_id, "label": f"File {i}", "category": "Bench", "file_name": f"f{i}.bin",
            "file_type": "application/octet-stream", "file_size": FILE_BYTES, "notes_encrypted": None,
            "expires_on_encrypted": None, "created_at": fx.stamp(9), "updated_at": fx.stamp(9)})
        files.append((doc_id, b"Q" * FILE_BYTES))
    data = fx.write_stream_backup(manifest, files, fx.BACKUP_PASSPHRASE, fx.Stream("bench-writer"))
    with open(path, "wb") as f:
        f.write(data)
    return len(data)


# Notes, by the page's clock, the press and the first frame that starts once the unlock screen is there.
WATCH = """
const times = window.__restoreTimes = {};
document.addEventListener('click', () => { times.pressed ??= performance.now(); }, {capture: true});
const seen = () => {
  if (times.shown !== undefined || !document.querySelector('[data-testid=screen-unlock]')) return false;
  requestAnimationFrame(() => { times.shown = performance.now(); });
  return true;
};
const watch = new MutationObserver(() => { if (seen()) watch.disconnect(); });
watch.observe(document.body, {childList: true, subtree: true});"""


def window_round(backup):
    """Milliseconds from the press of Restore to the unlock screen by the page's clock, the same by the
    bench's clock (with the driver's round trips and polling), and one key derivation alone."""
    with FrameApp() as app:
        s = app.s
        s._req("POST", "/timeouts", {"script": 600000})
        app.wait_screen("setup")
        app.hand_over_file(backup)
        s.wait_for("const f = document.querySelector('[data-testid=chosen-file]'); return f && f.textContent;")
        kdf = s.execute_async(KDF)
        s.type("input[type=password]", fx.BACKUP_PASSPHRASE)
        s.execute(WATCH)
        began = time.perf_counter()
        s.click("button", "Restore from your phone backup")
        app.wait_screen("unlock", timeout=900)
        wall = (time.perf_counter() - began) * 1000
        times = s.wait_for("const t = window.__restoreTimes;"
                           "return t && t.shown !== undefined ? t : null;")
        return times["shown"] - times["pressed"], wall, kdf


def test_host_figures():
    """The test host's MiB/s and the floor's from the page's own import benchmark."""
    out = subprocess.run(["npm", "run", "--silent", "bench", "--", "importBackup"], cwd=os.path.join(ROOT, "web"),
                         capture_output=True, text=True)
    text = out.stdout + out.stderr
    host = re.search(r"stage and insert: (\d+) ms, ([\d.]+) MiB/s", text)
    floor = re.search(r"floor \(read and decrypt natively in one process\): (\d+) ms, ([\d.]+) MiB/s", text)
    if not host or not floor:
        raise SystemExit("the page's import benchmark printed no figures:\n" + text[-2000:])
    return float(host.group(2)), float(floor.group(2))


def main():
    opts, programs = programs_to_measure(2)
    folder = tempfile.mkdtemp(prefix="corvinhall-bench-import-")
    backup = os.path.join(folder, "bench.corvinhall")
    size = write_backup(backup)
    mib = size / 1048576
    rates = {name: [] for name, _ in programs}
    walls = {name: [] for name, _ in programs}
    for _ in range(opts.rounds):
        for name, binary in programs:
            harness.BINARY = binary
            total, wall, kdf = window_round(backup)
            rate = mib / ((total - kdf) / 1000)
            rates[name].append(rate)
            walls[name].append(mib / ((wall - kdf) / 1000))
            print(f"{name}: restore {total:.0f} ms by the page's clock ({wall:.0f} ms by the bench's), "
                  f"less one key derivation ({kdf:.0f} ms): {rate:.1f} MiB/s")
    host, floor = test_host_figures()
    print(f"load average {load_average()} on {os.cpu_count()} processors; backup {mib:.1f} MiB")
    for name, _ in programs:
        got = rates[name]
        window = statistics.median(got)
        print(f"backup import, window, {name} (min/median/max of {len(got)}): "
              f"{min(got):.1f} / {window:.1f} / {max(got):.1f} MiB/s")
        print(f"  window/test host {window / host:.2f} (goal at least 0.9); by the bench's clock "
              f"{statistics.median(walls[name]):.1f} MiB/s at the median")
    print(f"backup import, test host: {host:.1f} MiB/s")
    print(f"floor, native read and decrypt: {floor:.1f} MiB/s (goal: window at least 100 MiB/s)")
    os.remove(backup)
    os.rmdir(folder)


if __name__ == "__main__":
    main()
