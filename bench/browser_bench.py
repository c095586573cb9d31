"""Benchmarks of the vault browser on the real program (not a test; prints numbers).

  xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- /usr/bin/python3 bench/browser_bench.py \
      [--rounds N] [--compare OTHER_BINARY]

With the 10,000-item backup of tools/make_browser_vault.py restored, each figure next to its floor:
  * unlock to the first rows drawn: from pressing Enter on the master password to the first rows
    of the list in the page; floor: the bare work in the same web view, measured by this benchmark
    itself: the key derivation, the data key unwrapped, the JSON parse of the same database answers,
    every encrypted value of them decrypted and every record's JSON parsed, and each section sorted
    by title with the locale's collation;
  * search: each keystroke of a query typed one letter at a time into the search field, from the
    input event to the list updated and laid out, the first keystroke included; floor: the same terms
    filtered over texts of every item lower-cased in advance, in the same web view (goal: at most
    one frame, 16 ms, above it);
  * memory: the proportional set size (PSS) of every process of the program with the vault
    unlocked and the list drawn (in a start of its own, without the bare work), next to the bare WebKitGTK program in C showing a static card
    (build/bench/static_webview; goal: at most 50 MB above it), in all and by process, with its
    anonymous part (the share of shared libraries moves with whatever else runs on the machine);
    and, as a second floor in a start of its own, the anonymous memory of the program's unlock screen,
    then of the same screen after the bare work above with its items and search texts kept: what holding
    the vault's decrypted data costs in this engine and host, without the program (goal: the program's
    anonymous memory at most 10 MB above it). Every memory figure is read once settled, the same way for
    each: the page cannot force a collection in this engine (its debugging hooks are closed to release
    builds), so the anonymous PSS is sampled every SETTLE_EVERY seconds until it has moved less than
    SETTLE_TOLERANCE MB over SETTLE_SPAN seconds (the engine collects a work's garbage in steps, the last
    of them up to about 50 s after the work on a loaded machine), at most SETTLE_CAP seconds.
Rounds of this build and of a compared one (--compare, say a build of an earlier commit) take turns.
"""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
import harness  # noqa: E402
from compared_runs import FLOOR, load_average, programs_to_measure  # noqa: E402
from frame_support import FrameApp  # noqa: E402
from harness import ROOT, Profile, app_pids, unlocked_keyring, wait_until  # noqa: E402
from process_tree import tree  # noqa: E402

QUERY = "bank mail 1"
# A memory figure is read once the anonymous PSS has moved less than SETTLE_TOLERANCE MB over SETTLE_SPAN
# seconds, sampled every SETTLE_EVERY seconds, waiting at most SETTLE_CAP seconds. Under a load of 50 on 8
# cores the bare work's figure held still for 35 s with 23 MB of its garbage, then fell.
SETTLE_EVERY = 5
SETTLE_SPAN = 60
SETTLE_TOLERANCE = 1.0
SETTLE_CAP = 300

# The bare work of an unlock, in the page's engine, on answers read from the host beforehand.
BARE_UNLOCK = r"""
const [password, vaultId] = arguments;
(async () => {
  const call = (sql, params) => window.__CORVINHALL__.invoke('db_all', {sql, params});
  const [vault] = await call('SELECT * FROM vaults WHERE id = ?', [vaultId]);
  const sections = [
    ['SELECT * FROM credentials WHERE vault_id = ? ORDER BY updated_at DESC', [vaultId]],
    ['SELECT * FROM documents WHERE vault_id = ? ORDER BY updated_at DESC', [vaultId]],
    ['SELECT * FROM notes WHERE vault_id = ? ORDER BY updated_at DESC', [vaultId]],
    ['SELECT * FROM messages WHERE vault_id = ? ORDER BY updated_at DESC', [vaultId]],
    ['SELECT * FROM emergency_cards WHERE vault_id = ?', [vaultId]],
    ...['seed_phrase', 'subscription', 'professional_contact', 'asset_location', 'final_wishes', 'pet_care'].map(
      (kind) => ['SELECT * FROM records WHERE vault_id = ? AND kind = ? ORDER BY updated_at DESC', [vaultId, kind]]),
  ];
  const texts = [];
  for (const [sql, params] of sections) texts.push(JSON.stringify(await call(sql, params)));
  const b64 = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
  const subtle = crypto.subtle;
  const open = (key, blob) => subtle.decrypt({name: 'AES-GCM', iv: blob.subarray(0, 12)}, key, blob.subarray(12));
  const collator = new Intl.Collator(undefined, {sensitivity: 'base'});
  const utf8 = new TextDecoder();

  const began = performance.now();
  const base = await subtle.importKey('raw', new TextEncoder().encode(password), 'PBKDF2', false, ['deriveBits']);
  const kekBits = await subtle.deriveBits(
    {name: 'PBKDF2', hash: 'SHA-256', salt: b64(vault.salt), iterations: 600000}, base, 256);
  const kek = await subtle.importKey('raw', kekBits, 'AES-GCM', false, ['decrypt']);
  const dekText = utf8.decode(await open(kek, b64(vault.wrapped_dek)));
  const dek = await subtle.importKey('raw', b64(dekText), 'AES-GCM', false, ['decrypt']);
  const kdfDone = performance.now();
  const lists = await Promise.all(texts.map(async (text) => {
    const rows = JSON.parse(text);
    const items = await Promise.all(rows.map(async (row) => {
      const item = {title: row.label ?? row.title ?? row.full_name ?? '', values: []};
      for (const [column, value] of Object.entries(row)) {
        if (!column.includes('encrypted') || column.endsWith('_path') || typeof value !== 'string') continue;
        try {
          const plain = utf8.decode(await open(dek, b64(value)));
          item.values.push(column === 'encrypted_data' ? JSON.parse(plain) : plain);
        } catch {}
      }
      return item;
    }));
    return items.sort((a, b) => collator.compare(a.title, b.title));
  }));
  const ended = performance.now();

  // Search texts made in advance: the floor of a keystroke is the filter alone.
  const strings = (v, out) => {
    if (typeof v === 'string') out.push(v);
    else if (v && typeof v === 'object') for (const x of Object.values(v)) strings(x, out);
    return out;
  };
  const all = lists.flat();
  const haystacks = all.map((item) => strings(item.values, [item.title]).join('\n').toLowerCase());
  // For the memory floor: the vault held as the program holds it, its items and their search texts.
  if (arguments[3]) window.__bareKept = {lists, haystacks};
  const query = arguments[2];
  const keys = [];
  for (let round = 0; round < 3; round++) {
    for (let i = 1; i <= query.length; i++) {
      const terms = query.slice(0, i).toLowerCase().split(/\s+/).filter((t) => t !== '');
      const t = performance.now();
      const found = haystacks.filter((h) => terms.every((term) => h.includes(term)));
      keys.push(performance.now() - t);
      window.__sink = found.length;
    }
  }
  done({total: ended - began, kdf: kdfDone - began, items: all.length, key: Math.max(...keys)});
})().catch((e) => done({error: String(e)}));
"""

# Types the query one letter at a time; each keystroke from its input event to the list laid out.
TYPE_QUERY = r"""
const [query] = arguments;
(async () => {
  const field = document.querySelector('input[placeholder="Search this vault"]');
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  field.focus();
  const times = [];
  for (let i = 1; i <= query.length; i++) {
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const t = performance.now();
    setValue.call(field, query.slice(0, i));
    field.dispatchEvent(new Event('input', {bubbles: true}));
    await new Promise((r) => setTimeout(r, 0));
    document.body.getBoundingClientRect();
    times.push(performance.now() - t);
  }
  done(times);
})().catch((e) => done({error: String(e)}));
"""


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


def mb(table, key="Pss"):
    return sum(f.get(key, 0) for f in table.values()) / 1024


def describe(label, table):
    parts = ", ".join(f"{name} {f.get('Pss', 0) / 1024:.1f} (anon {f.get('Pss_Anon', 0) / 1024:.1f}, "
                      f"file {f.get('Pss_File', 0) / 1024:.1f}, shmem {f.get('Pss_Shmem', 0) / 1024:.1f})"
                      for name, f in sorted(table.items(), key=lambda kv: -kv[1].get("Pss", 0)))
    print(f"  {label}: {parts}")


class Settled(dict):
    """A settled PSS table (process name to figures), with how long it took to settle."""

    def __init__(self, table, seconds, still):
        super().__init__(table)
        self.seconds = seconds
        self.still = still


def settled(sample):
    """The figures of `sample()` once their anonymous part has stopped moving: a `Settled` of the last
    table, the seconds waited and whether it settled before the cap."""
    began = time.monotonic()
    readings = []  # (seconds since began, anonymous MB)
    while True:
        table = sample()
        now = time.monotonic() - began
        readings.append((now, mb(table, "Pss_Anon")))
        span = [anon for at, anon in readings if at >= now - SETTLE_SPAN]
        if now >= SETTLE_SPAN and max(span) - min(span) < SETTLE_TOLERANCE:
            return Settled(table, now, True)
        if now >= SETTLE_CAP:
            return Settled(table, now, False)
        time.sleep(SETTLE_EVERY)


def floor_pss():
    proc = subprocess.Popen([FLOOR], stdout=subprocess.PIPE, text=True)
    try:
        proc.stdout.readline()
        return settled(lambda: per_process(tree(proc.pid)))
    finally:
        proc.terminate()
        proc.wait(10)


def one_round(profile, fx):
    """Starts the program on the restored vault, unlocks it and measures; answers the figures."""
    with FrameApp(profile=profile) as app:
        s = app.s
        s._req("POST", "/timeouts", {"script": 600000})
        s._req("POST", "/window/rect", {"width": 1200, "height": 800})
        app.wait_screen("unlock")
        vault_id = s.execute("return window.__CORVINHALL__.invoke('db_all', {sql: 'SELECT id FROM vaults', params: []})"
                             ".then((r) => r[0].id);")
        bare = s.execute_async(BARE_UNLOCK, fx["password"], vault_id, QUERY)
        if "error" in bare:
            raise SystemExit(f"the floor did not run: {bare['error']}")
        # From the Enter key, not from the start of typing: the driver's keystrokes are not the program's work.
        s.execute("""
            window.__drawn = null;
            window.__enter = null;
            window.addEventListener('keydown', (e) => {
              if (e.key === 'Enter' && window.__enter === null) window.__enter = performance.now();
            }, true);
            new MutationObserver(() => {
              if (window.__drawn === null && document.querySelector('.qz-item-list button')) window.__drawn = performance.now();
            }).observe(document.body, {subtree: true, childList: true});""")
        app.type_password(fx["password"])
        drawn = s.wait_for("return window.__drawn;", timeout=120)
        start = s.execute("return window.__enter;")
        keys = s.execute_async(TYPE_QUERY, QUERY)
        if isinstance(keys, dict):
            raise SystemExit(f"the search did not run: {keys['error']}")
    return {"unlock": drawn - start, "bare": bare["total"], "kdf": bare["kdf"], "items": bare["items"],
            "first_key": keys[0], "slowest_key": max(keys), "key_floor": bare["key"],
            "memory": memory_unlocked(profile, fx)}


def program_pss(app):
    return per_process([p for pid in app_pids(app.profile) for p in tree(pid)])


def memory_unlocked(profile, fx):
    """The program's memory with the vault unlocked and the list drawn, in a start of its own: the
    bare work above runs in the page too, and its garbage is not the program's."""
    # One instance runs per session bus: the start must not hand over to the one still ending.
    if not wait_until(lambda: not app_pids(profile), 60):
        raise SystemExit("the program did not end")
    with FrameApp(profile=profile) as app:
        app.s._req("POST", "/window/rect", {"width": 1200, "height": 800})
        app.type_password(fx["password"])
        app.s.wait_for("return !!document.querySelector('.qz-item-list button');", timeout=120)
        return settled(lambda: program_pss(app))


def memory_bare(profile, fx):
    """A second floor for the memory, in a start of its own: the program's unlock screen, then, settled
    the same way as above, with the bare work done on that screen and its decrypted items and search
    texts kept: what holding the vault costs in this engine and this host, without the program's
    own unlock. Answers both."""
    if not wait_until(lambda: not app_pids(profile), 60):
        raise SystemExit("the program did not end")
    with FrameApp(profile=profile) as app:
        s = app.s
        s._req("POST", "/timeouts", {"script": 600000})
        s._req("POST", "/window/rect", {"width": 1200, "height": 800})
        app.wait_screen("unlock")
        screen = settled(lambda: program_pss(app))
        vault_id = s.execute("return window.__CORVINHALL__.invoke('db_all', {sql: 'SELECT id FROM vaults', params: []})"
                             ".then((r) => r[0].id);")
        bare = s.execute_async(BARE_UNLOCK, fx["password"], vault_id, QUERY, True)
        if "error" in bare:
            raise SystemExit(f"the floor did not run: {bare['error']}")
        return screen, settled(lambda: program_pss(app))


def spread_of(values):
    return min(values), statistics.median(values), max(values)


def anon_above(tables, floor):
    """min / median / max of the anonymous memory of the measured starts above the floor's."""
    return " / ".join(f"{v:.1f}" for v in spread_of([mb(t, "Pss_Anon") - floor for t in tables]))


def med(rounds, key):
    return statistics.median(r[key] for r in rounds)


def spread(rounds, key, digits=0):
    """min / median / max of one figure over the rounds."""
    return " / ".join(f"{v:.{digits}f}" for v in spread_of([r[key] for r in rounds]))


def main():
    opts, programs = programs_to_measure(3)

    unlocked_keyring()
    folder = tempfile.mkdtemp(prefix="corvinhall-bench-browser-")
    backup, expect = os.path.join(folder, "b.corvinhall"), os.path.join(folder, "b.json")
    subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "tools", "make_browser_vault.py"), backup, expect], check=True)
    fx = json.load(open(expect))
    profile = Profile()
    results = {name: [] for name, _ in programs}
    floors = []
    screens, bares = [], []
    try:
        with FrameApp(profile=profile) as app:
            s = app.s
            s._req("POST", "/timeouts", {"script": 600000})
            app.wait_screen("setup")
            app.hand_over_file(backup)
            s.wait_for("const f = document.querySelector('[data-testid=chosen-file]'); return f && f.textContent;")
            s.type("input[type=password]", fx["passphrase"])
            s.click("button", "Restore from your phone backup")
            app.wait_screen("unlock", timeout=900)
        for _ in range(opts.rounds):
            floors.append(floor_pss())
            harness.BINARY = programs[0][1]
            screen, bare = memory_bare(profile, fx)
            screens.append(screen)
            bares.append(bare)
            for name, binary in programs:
                harness.BINARY = binary
                results[name].append(one_round(profile, fx))
    finally:
        profile.remove()

    load = load_average()
    floor_total = statistics.median(mb(t) for t in floors)
    floor_anon = statistics.median(mb(t, "Pss_Anon") for t in floors)
    screen_anon = statistics.median(mb(t, "Pss_Anon") for t in screens)
    bare_anon = statistics.median(mb(t, "Pss_Anon") for t in bares)
    print(f"browser benchmark, {fx['total']} items, {opts.rounds} rounds, {os.cpu_count()} cores, load average {load}")
    for name, _ in programs:
        rounds = results[name]
        print(f"{name}:")
        for r in rounds:
            r["ratio"] = r["unlock"] / r["bare"]
            r["above"] = r["slowest_key"] - r["key_floor"]
        print(f"  unlock to the first rows drawn (min / median / max): {spread(rounds, 'unlock')} ms; "
              f"floor, the bare work: {spread(rounds, 'bare')} ms (key derivation {med(rounds, 'kdf'):.0f} ms); "
              f"ratio in the same round {spread(rounds, 'ratio', 2)} (goal 1.5)")
        print(f"  search '{QUERY}' letter by letter (min / median / max): first keystroke "
              f"{spread(rounds, 'first_key', 1)} ms, slowest {spread(rounds, 'slowest_key', 1)} ms; "
              f"floor, the filter over texts lowered in advance: {spread(rounds, 'key_floor', 1)} ms; "
              f"slowest above it in the same round {spread(rounds, 'above', 1)} ms (goal 16)")
        total = statistics.median(mb(r["memory"]) for r in rounds)
        anon = statistics.median(mb(r["memory"], "Pss_Anon") for r in rounds)
        print(f"  memory (PSS) with the vault unlocked: {total:.1f} MB; the C floor: {floor_total:.1f} MB; "
              f"above it: {total - floor_total:.1f} MB (goal: at most 50)")
        # Pages of shared libraries are shared with whatever else runs on the machine, so their share moves
        # from run to run; the anonymous part is the program's own.
        print(f"    of which anonymous: {anon:.1f} MB; the C floor: {floor_anon:.1f} MB; above it: {anon - floor_anon:.1f} MB "
              f"(min / median / max: {anon_above([r['memory'] for r in rounds], floor_anon)})")
        describe("the program, MB by process (last round)", rounds[-1]["memory"])
        print(f"    anonymous above the bare work's vault held in this build (below), each settled: "
              f"{anon - bare_anon:.1f} MB (min / median / max: {anon_above([r['memory'] for r in rounds], bare_anon)}; "
              f"goal at most 10)")
    print(f"this build's unlock screen, anonymous: {screen_anon:.1f} MB, above the C floor {screen_anon - floor_anon:.1f} MB; "
          f"the bare work done on it and its items and search texts kept: {bare_anon:.1f} MB, "
          f"above the C floor {bare_anon - floor_anon:.1f} MB (min / median / max: {anon_above(bares, floor_anon)})")
    describe("the bare work's vault held, MB by process (last round)", bares[-1])
    describe("the C floor, MB by process (last round)", floors[-1])
    kinds = [("the C floor", floors), ("the unlock screen", screens), ("the bare work's vault held", bares)]
    kinds += [(f"{name}, unlocked", [r["memory"] for r in results[name]]) for name, _ in programs]
    print(f"memory read once its anonymous part moved less than {SETTLE_TOLERANCE} MB over {SETTLE_SPAN} s "
          f"(sampled every {SETTLE_EVERY} s, at most {SETTLE_CAP} s); seconds waited (min / median / max): " +
          "; ".join(f"{label} {' / '.join(f'{v:.0f}' for v in spread_of([t.seconds for t in tables]))}"
                    for label, tables in kinds))
    unsettled = sum(not t.still for _, tables in kinds for t in tables)
    if unsettled:
        print(f"  warning: {unsettled} of them still moved after {SETTLE_CAP} s; their last reading is used")


if __name__ == "__main__":
    main()
