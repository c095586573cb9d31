"""Backup import in the real window (not a test; prints numbers).

  xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- /usr/bin/python3 bench/import_window_bench.py \
      [--rounds N] [--compare OTHER_BINARY]

Restores a version-4 backup of about 133 MiB (the fixture vault and 10 documents of 10 MiB) from the
setup screen of a fresh profile, from the press of "Restore from your phone backup" to the unlock screen,
both read by the page's clock (the driver's own round trips and polling would add tens of milliseconds; its
wall-clock figure is printed beside). One key derivation, measured alone in the same view, stands for opening
the backup and is taken off, so the figure covers staging and inserting as the test host's does; the same
goes for the CPU-seconds of all the program's processes (the program, the engine's web and network
processes). Each round also runs `npm run bench -- importBackup`, the test host's import of a backup of the
same shape, which prints its MiB/s, the CPU-seconds of the test host and its client, and the native floor
(the file read and its pieces decrypted in one process); and build/bench/byte_route_floor, the engine's own
floor of the route a restore's bytes take (the same file in Base64 replies, its payload in scheme bodies, with
no other work, in a bare WebKitGTK program), with the CPU-seconds of its processes. Goals: the window at least 0.9x the test host,
CPU-seconds per MiB at most 1.5x the test host's, and at least 100 MiB/s where the floor is at least
400 MiB/s. With --compare, rounds of another build take turns with this one's.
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
from compared_runs import KEY_DERIVATION, load_average, programs_to_measure  # noqa: E402
from frame_support import FrameApp  # noqa: E402
from harness import app_pids  # noqa: E402
from process_tree import cpu_by_process, cpu_used, tree  # noqa: E402

ROUTE_FLOOR = os.path.join(ROOT, "build", "bench", "byte_route_floor")
FILES = 10
FILE_BYTES = 10 * 1024 * 1024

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
    bench's clock (with the driver's round trips and polling), one key derivation alone, and the
    CPU-seconds of the program's processes over the restore less those of the key derivation."""
    with FrameApp() as app:
        s = app.s
        s._req("POST", "/timeouts", {"script": 600000})
        app.wait_screen("setup")
        app.hand_over_file(backup)
        s.wait_for("const f = document.querySelector('[data-testid=chosen-file]'); return f && f.textContent;")
        pids = [p for pid in app_pids(app.profile) for p in tree(pid)]
        before = cpu_by_process(pids)
        kdf = s.execute_async(KEY_DERIVATION)
        kdf_cpu = cpu_used(before, pids)
        s.type("input[type=password]", fx.BACKUP_PASSPHRASE)
        s.execute(WATCH)
        before = cpu_by_process(pids)
        began = time.perf_counter()
        s.click("button", "Restore from your phone backup")
        app.wait_screen("unlock", timeout=900)
        wall = (time.perf_counter() - began) * 1000
        cpu = cpu_used(before, pids) - kdf_cpu
        times = s.wait_for("const t = window.__restoreTimes;"
                           "return t && t.shown !== undefined ? t : null;")
        return times["shown"] - times["pressed"], wall, kdf, cpu


def test_host_round():
    """The test host's MiB/s, its CPU-seconds (test host and its client) and the floor's MiB/s, from the
    page's own import benchmark."""
    out = subprocess.run(["npm", "run", "--silent", "bench", "--", "importBackup"], cwd=os.path.join(ROOT, "web"),
                         capture_output=True, text=True)
    text = out.stdout + out.stderr
    host = re.search(r"stage and insert: (\d+) ms, ([\d.]+) MiB/s", text)
    cpu = re.search(r"CPU while staging and inserting: host ([\d.]+) s, page process ([\d.]+) s", text)
    floor = re.search(r"floor \(read and decrypt natively in one process\): (\d+) ms, ([\d.]+) MiB/s", text)
    size = re.search(r"backup file: ([\d.]+) MiB", text)
    if not host or not floor or not cpu or not size:
        raise SystemExit("the page's import benchmark printed no figures:\n" + text[-2000:])
    cpu_per_mib = (float(cpu.group(1)) + float(cpu.group(2))) / float(size.group(1))
    return float(host.group(2)), cpu_per_mib, float(floor.group(2))


def route_floor_round(mib):
    """MiB/s and CPU-seconds a MiB of the engine's own floor of the byte route, for a file of `mib` MiB."""
    proc = subprocess.Popen([ROUTE_FLOOR, str(round(mib))], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        if proc.stdout.readline().strip() != "start":
            raise SystemExit("the byte route floor did not start")
        pids = tree(proc.pid)
        before = cpu_by_process(pids)
        ms = float(proc.stdout.readline())
        cpu = cpu_used(before, pids)
    finally:
        proc.stdin.close()
        proc.wait(60)
    return mib / (ms / 1000), cpu / mib


def spread(values, digits=1):
    return " / ".join(f"{v:.{digits}f}" for v in (min(values), statistics.median(values), max(values)))


def main():
    opts, programs = programs_to_measure(2)
    folder = tempfile.mkdtemp(prefix="corvinhall-bench-import-")
    backup = os.path.join(folder, "bench.corvinhall")
    size = write_backup(backup)
    mib = size / 1048576
    rates = {name: [] for name, _ in programs}
    walls = {name: [] for name, _ in programs}
    cpus = {name: [] for name, _ in programs}
    hosts, host_cpus, floors, routes, route_cpus, loads = [], [], [], [], [], []
    for _ in range(opts.rounds):
        for name, binary in programs:
            harness.BINARY = binary
            total, wall, kdf, cpu = window_round(backup)
            rate = mib / ((total - kdf) / 1000)
            rates[name].append(rate)
            walls[name].append(mib / ((wall - kdf) / 1000))
            cpus[name].append(cpu / mib)
            print(f"{name}: restore {total:.0f} ms by the page's clock ({wall:.0f} ms by the bench's), "
                  f"less one key derivation ({kdf:.0f} ms): {rate:.1f} MiB/s; {cpu:.1f} CPU-seconds "
                  f"({cpu / mib * 1000:.0f} ms a MiB); load {load_average()}", flush=True)
        host, host_cpu, floor = test_host_round()
        hosts.append(host)
        host_cpus.append(host_cpu)
        floors.append(floor)
        route, route_cpu = route_floor_round(mib)
        routes.append(route)
        route_cpus.append(route_cpu)
        loads.append(load_average())
        print(f"test host: {host:.1f} MiB/s; {host_cpu * 1000:.0f} CPU-ms a MiB; native floor {floor:.1f} MiB/s; "
              f"the engine's byte route alone {route:.1f} MiB/s, {route_cpu * 1000:.0f} CPU-ms a MiB; "
              f"load {loads[-1]}", flush=True)
    host = statistics.median(hosts)
    host_cpu = statistics.median(host_cpus)
    print(f"loads {'; '.join(loads)} on {os.cpu_count()} processors; backup {mib:.1f} MiB")
    for name, _ in programs:
        got = rates[name]
        window = statistics.median(got)
        print(f"backup import, window, {name} (min/median/max of {len(got)}): {spread(got)} MiB/s; "
              f"CPU {spread([c * 1000 for c in cpus[name]], 0)} ms a MiB")
        print(f"  window/test host {window / host:.2f} (goal at least 0.9); CPU a MiB, window/test host "
              f"{statistics.median(cpus[name]) / host_cpu:.2f} (goal at most 1.5); by the bench's clock "
              f"{statistics.median(walls[name]):.1f} MiB/s at the median")
    print(f"backup import, test host (min/median/max): {spread(hosts)} MiB/s; "
          f"CPU (test host and its client) {spread([c * 1000 for c in host_cpus], 0)} ms a MiB")
    print(f"floor, native read and decrypt: {spread(floors)} MiB/s (goal: window at least 100 MiB/s where the "
          f"floor is at least 400 MiB/s)")
    print(f"floor, the engine's byte route alone (bare WebKitGTK program): {spread(routes)} MiB/s, "
          f"CPU {spread([c * 1000 for c in route_cpus], 0)} ms a MiB, "
          f"{statistics.median(route_cpus) / host_cpu:.2f}x the test host's CPU a MiB")
    os.remove(backup)
    os.rmdir(folder)


if __name__ == "__main__":
    main()
