"""Benchmarks of the vault browser on the real program (not a test; prints numbers).

  xvfb-run -a dbus-run-session -- /usr/bin/python3 bench/browser_bench.py

With the 10,000-item backup of tools/make_browser_vault.py restored:
  * unlock to a drawn list: from pressing Enter on the master password to the first rows of
    the list on screen, next to the one key derivation alone (PBKDF2-SHA256, 600,000 rounds,
    in the same web view), which is the floor;
  * memory: the proportional set size (PSS) of every process of the program with the vault
    unlocked and the list drawn, next to a minimal WebKitGTK program showing a static page
    (goal: at most 50 MB above it), in all and by process, with its anonymous part (the
    share of shared libraries moves with whatever else runs on the machine).
"""

import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
from frame_support import FrameApp  # noqa: E402
from harness import ROOT, app_pids, unlocked_keyring  # noqa: E402

MINIMAL = r"""
import gi, sys
gi.require_version("Gtk", "3.0"); gi.require_version("WebKit2", "4.1")
from gi.repository import Gtk, WebKit2, GLib
w = Gtk.Window(); w.set_default_size(1200, 800)
v = WebKit2.WebView(); w.add(v)
v.load_html("<html><body><h1>Static page</h1><p>Nothing else.</p></body></html>", "about:blank")
w.show_all()
def ready(*_):
    print("ready", flush=True)
v.connect("load-changed", lambda view, e: e == WebKit2.LoadEvent.FINISHED and ready())
Gtk.main()
"""


def tree(pid):
    """The process and all its descendants."""
    out = [pid]
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/children") as f:
                for child in f.read().split():
                    out += tree(int(child))
    except OSError:
        pass
    return out


def rollup(pid):
    """The process's name and its PSS figures in KiB (total, anonymous, file, shared memory)."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            name = f.read().strip()
        fields = {}
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("Pss", "Pss_Anon", "Pss_File", "Pss_Shmem"):
                    fields[key] = int(rest.split()[0])
        return name, fields
    except OSError:
        return None


def per_process(pids):
    """PSS by process name, summed over processes of the same name."""
    out = {}
    for pid in pids:
        found = rollup(pid)
        if found is None:
            continue
        name, fields = found
        into = out.setdefault(name, {})
        for key, value in fields.items():
            into[key] = into.get(key, 0) + value
    return out


def pss_kib(pids):
    return sum(f.get("Pss", 0) for f in per_process(pids).values())


def describe(label, table):
    parts = ", ".join(f"{name} {f.get('Pss', 0) / 1024:.1f} (anon {f.get('Pss_Anon', 0) / 1024:.1f}, "
                      f"file {f.get('Pss_File', 0) / 1024:.1f}, shmem {f.get('Pss_Shmem', 0) / 1024:.1f})"
                      for name, f in sorted(table.items(), key=lambda kv: -kv[1].get("Pss", 0)))
    print(f"  {label}: {parts}")


def minimal_pss():
    proc = subprocess.Popen(["/usr/bin/python3", "-c", MINIMAL], stdout=subprocess.PIPE, text=True)
    try:
        proc.stdout.readline()
        time.sleep(3)
        return per_process(tree(proc.pid))
    finally:
        proc.terminate()
        proc.wait(10)


def main():
    unlocked_keyring()
    folder = tempfile.mkdtemp(prefix="corvinhall-bench-browser-")
    backup, expect = os.path.join(folder, "b.corvinhall"), os.path.join(folder, "b.json")
    subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "tools", "make_browser_vault.py"), backup, expect], check=True)
    fx = json.load(open(expect))
    with FrameApp() as app:
        s = app.s
        s._req("POST", "/timeouts", {"script": 600000})
        s._req("POST", "/window/rect", {"width": 1200, "height": 800})
        app.wait_screen("setup")
        app.hand_over_file(backup)
        s.wait_for("const f = document.querySelector('[data-testid=chosen-file]'); return f && f.textContent;")
        s.type("input[type=password]", fx["passphrase"])
        s.click("button", "Restore from your phone backup")
        app.wait_screen("unlock", timeout=900)
        kdf = s.execute_async("""
            (async () => {
              const key = await crypto.subtle.importKey('raw', new TextEncoder().encode('password'), 'PBKDF2', false, ['deriveBits']);
              const t = performance.now();
              await crypto.subtle.deriveBits({name: 'PBKDF2', hash: 'SHA-256', salt: new Uint8Array(32), iterations: 600000}, key, 256);
              done(performance.now() - t);
            })();""")
        s.execute("""
            window.__drawn = null;
            new MutationObserver(() => {
              if (window.__drawn === null && document.querySelector('.qz-item-list button')) window.__drawn = performance.now();
            }).observe(document.body, {subtree: true, childList: true});""")
        start = s.execute("return performance.now();")
        app.type_password(fx["password"])
        drawn = s.wait_for("return window.__drawn;", timeout=120)
        time.sleep(3)
        ours_table = per_process([p for pid in app_pids(app.profile) for p in tree(pid)])
    floor_table = minimal_pss()
    ours = sum(f.get("Pss", 0) for f in ours_table.values())
    floor = sum(f.get("Pss", 0) for f in floor_table.values())
    print(f"unlock to a drawn list of {fx['total']} items: {drawn - start:.0f} ms "
          f"(key derivation alone, the floor: {kdf:.0f} ms; beyond it: {drawn - start - kdf:.0f} ms)")
    print(f"memory (PSS) with the vault unlocked: {ours / 1024:.1f} MB; minimal WebKitGTK page: {floor / 1024:.1f} MB; "
          f"above it: {(ours - floor) / 1024:.1f} MB (goal: at most 50 MB)")
    anon = lambda table: sum(f.get("Pss_Anon", 0) for f in table.values()) / 1024  # noqa: E731
    # Pages of shared libraries are shared with whatever else runs on the machine, so their share moves
    # from run to run; the anonymous part is the program's own.
    print(f"  of which anonymous: {anon(ours_table):.1f} MB; minimal page: {anon(floor_table):.1f} MB; "
          f"above it: {anon(ours_table) - anon(floor_table):.1f} MB")
    describe("the program, MB by process", ours_table)
    describe("the minimal page, MB by process", floor_table)


if __name__ == "__main__":
    main()
