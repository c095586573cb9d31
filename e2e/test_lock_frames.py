"""End-to-end tests of what the window shows while a lock replaces the page, and at start, captured from the
X server as fast as it gives frames: once the unlocked page's process has ended no frame shows the vault; every
frame shows a screen of the page or the window's own background, never a blank one, nor a light one in the dark
appearance. And a page whose process dies during the swap still ends in a working window."""

import itertools
import os
import re
import signal
import subprocess
import sys
import threading
import time
import unittest

from PIL import Image, ImageChops, ImageFilter, ImageGrab

from accessible_tree import focused_password_length
from frame_support import FrameApp, fixture_backups
from harness import OUTPUT, PATIENCE, ROOT, app_pids, wait_until, x_keys, x_window

sys.path.insert(0, os.path.join(ROOT, "bench"))
from process_tree import is_running as alive, tree  # noqa: E402

# Two grey levels closer than this count as the same pixel (anti-aliasing, a caret's blink).
SAME = 40
# Light enough to flash in a dark room.
LIGHT = 180


class Recorder:
    """Grabs the X screen in grey, cut to `box` (or whole) and halved, until stopped, with the moment each grab
    began. Given processes to `watch`, it notes the first frame grabbed once none of them ran any more."""

    def __init__(self, box=None, watch=()):
        self.box = box
        self.watch = list(watch)
        self.frames = []
        self.times = []
        self.gone = None  # the index of that first frame
        self.gone_at = None
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        display = os.environ["DISPLAY"]
        while not self._stop.is_set():
            # Looked at before the grab: every frame from `gone` on was taken after the processes had ended.
            if self.watch and self.gone is None and not any(alive(p) for p in self.watch):
                self.gone, self.gone_at = len(self.frames), time.monotonic()
            at = time.monotonic()
            shot = ImageGrab.grab(xdisplay=display)
            if self.box:
                shot = shot.crop(self.box)
            self.times.append(at)
            self.frames.append(shot.convert("L").reduce(2))

    def __enter__(self):
        self._thread.start()
        wait_until(lambda: self.frames)
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        return False


def grab(box):
    """One frame of `box`, as the recorder takes them."""
    return ImageGrab.grab(xdisplay=os.environ["DISPLAY"]).crop(box).convert("L").reduce(2)


def still(box):
    """Waits until the window draws the same in two frames a moment apart."""
    def same():
        first = grab(box)
        time.sleep(0.3)
        return same_share(grab(box), first) >= 0.999
    return wait_until(same)


def window_box(window):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True,
                         check=True).stdout
    g = dict(line.split("=", 1) for line in out.split())
    x, y, w, h = (int(g[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
    return x, y, x + w, y + h


def same_share(frame, ref, mask=None):
    """The share of pixels (of those `mask` marks) that `frame` draws as `ref` does."""
    differ = ImageChops.difference(frame, ref).point(lambda v: 255 if v > SAME else 0)
    if mask is None:
        return 1 - differ.histogram()[255] / (differ.width * differ.height)
    marked = mask.histogram()[255]
    return 1 - ImageChops.logical_and(differ.convert("1"), mask.convert("1")).convert("L").histogram()[255] / marked


def ink_of(image):
    """The pixels of `image` drawn apart from its background (its commonest grey)."""
    background = max(range(256), key=image.histogram().__getitem__)
    return image.point(lambda v: 255 if abs(v - background) > SAME else 0)


def light_share(frame):
    return sum(frame.histogram()[LIGHT:]) / (frame.width * frame.height)


BACKGROUND = """
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
print(Gtk.Window().get_style_context().get_background_color(Gtk.StateFlags.NORMAL).to_string())
"""


def window_background(app):
    """The grey of a window's own background in the program's theme: what the lock's cover draws when it holds
    no picture."""
    out = subprocess.run(["/usr/bin/python3", "-W", "ignore", "-c", BACKGROUND], env=app.profile.env,
                         capture_output=True, text=True, check=True, timeout=PATIENCE).stdout
    rgb = tuple(int(v) for v in re.findall(r"\d+", out)[:3])
    return Image.new("RGB", (1, 1), rgb).convert("L").getpixel((0, 0))


def page_top(s, box):
    """The rows of recorded frames above the page (the menu bar), which no cover reaches."""
    return ((box[3] - box[1]) - s.execute("return window.innerHeight;") + 1) // 2


def plain(frame, top, grey):
    """Whether `frame` shows nothing below its `top` rows but the window's own background (`grey`)."""
    page = frame.crop((0, top, frame.width, frame.height))
    return sum(page.histogram()[max(grey - 3, 0):grey + 4]) / (page.width * page.height) >= 0.995


def runs(kinds, gone=None):
    """The kinds in order, each run of one kind as kind*count, with "|" where the old page's process had ended."""
    marked = kinds if gone is None else kinds[:gone] + ["|"] + kinds[gone:]
    return " ".join(k if k == "|" else f"{k}*{len(list(g))}" for k, g in itertools.groupby(marked))


def save_frames(frames, indices, name):
    for i in indices:
        frames[i].save(os.path.join(OUTPUT, f"lock-frame-{name.replace(' ', '-')}-{i}.png"))


def web_processes(main):
    """The program's running web processes."""
    out = []
    for pid in tree(main):
        try:
            with open(f"/proc/{pid}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        if name.startswith("WebKitWebProces") and alive(pid):
            out.append(pid)
    return out


def threads(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return 0


def load():
    return "load %.1f %.1f %.1f" % os.getloadavg()


def unlock_mark(s, box):
    """The box, in recorded frames, of the unlock screen's mark and title: the same in the old page's
    locked screen and the new page's."""
    top = (box[3] - box[1]) - s.execute("return window.innerHeight;")
    r = s.execute("const r = document.querySelector('[data-testid=screen-unlock] [role=heading]')"
                  ".getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom];")
    return (int(r[0] - 40) // 2, int(top + r[1] - 64) // 2, int(r[2] + 40) // 2, int(top + r[3]) // 2)


def unlocked_with_references(app):
    """Restores the fixture and unlocks it, taking what the window draws on the way: answers the window, its
    box, the unlock screen's mark box, the mark as drawn and its ink, and the still browser."""
    s = app.s
    app.restore_fixture()
    window = x_window("Corvinhall")
    box = window_box(window)
    mark = unlock_mark(s, box)
    assert still(box), "the unlock screen never stood still"
    locked = grab(box).crop(mark)
    ink = ink_of(locked)
    assert ink.histogram()[255] > 200, "the title's region holds too little drawing to compare"
    app.unlock()
    assert still(box), "the browser never stood still"
    return window, box, mark, locked, ink, grab(box)


_typings = itertools.count()


def type_password_by_x(window, box, browser):
    """Types the master password through the X server once the window shows the page and gives its password
    field the keyboard (keys typed before reach no page), and presses Enter once the field holds them all;
    answers whether the window then showed `browser`. A try that lost a key, or did not open the vault, is typed
    again, but told: each try is counted on stderr with the load, and the window after a failed one is saved."""
    browser_ink = ink_of(browser)
    password = fixture_backups()["password"]
    typing = next(_typings)
    for attempt in range(1, 4):
        if not wait_until(lambda: focused_password_length() is not None):
            outcome = "the page never took the keyboard"
        else:
            x_keys(window, "ctrl+a", "BackSpace")
            wait_until(lambda: focused_password_length() == 0)
            for char in password:
                subprocess.run(["xdotool", "type", "--delay", "40", char], check=True)
            if not wait_until(lambda: focused_password_length() == len(password), timeout=30):
                outcome = f"the field held {focused_password_length()} of {len(password)} characters"
            else:
                x_keys(window, "Return")
                opened = wait_until(lambda: same_share(grab(box), browser, browser_ink) >= 0.85, timeout=30)
                outcome = "opened" if opened else "the vault did not open"
        print(f"\ntyped the password ({typing}), try {attempt}: {outcome}, {load()}", file=sys.stderr)
        if outcome == "opened":
            return True
        ImageGrab.grab(xdisplay=os.environ["DISPLAY"]).crop(box).save(
            os.path.join(OUTPUT, f"typed-password-{typing}-try-{attempt}.png"))
    return False


def record_lock(app, box, old, act):
    """Records the window while `act` leads to a lock, until the fresh page is shown and `old` (the unlocked
    page's processes) have ended; answers the recorder."""
    s = app.s
    s.execute("window.__before_reload = true;")
    with Recorder(box, watch=old) as rec:
        act(rec)
        s.wait_for("return window.__before_reload === undefined;")
        app.wait_screen("unlock")
        s.wait_shown()
        if not wait_until(lambda: rec.gone is not None):
            raise AssertionError(f"the unlocked page's process {old} still runs")
        settled = len(rec.frames)
        wait_until(lambda: len(rec.frames) >= settled + 5)
    return rec


class LockFrames(unittest.TestCase):
    def run_locks(self, dark, rounds=3):
        scheme = "dark" if dark else "light"
        with FrameApp(dark=dark) as app:
            s = app.s
            app.unlocked()
            window = x_window("Corvinhall")
            box = window_box(window)
            top, background = page_top(s, box), window_background(app)
            [main] = app_pids(app.profile)
            for round in range(rounds):
                # The browser has drawn all it will (a note that comes late) before the recording begins.
                self.assertTrue(still(box), "the browser never stood still")
                old = web_processes(main)
                self.assertEqual(len(old), 1, old)
                rec = record_lock(app, box, old, lambda rec: x_keys(window, "ctrl+l"))
                self.check_frames(rec, unlock_mark(s, box), top, background, dark, f"{scheme} lock {round}")
                self.assertEqual(app.driver.console_errors(s), [])
                app.unlock()

    def check_frames(self, rec, mark, top, background, dark, name):
        frames, gone = rec.frames, rec.gone
        browser, unlock = frames[0], frames[-1]
        # The pixels drawn at the unlock screen's mark and title (the ink) must all be there for a frame
        # to show an unlock screen.
        ink = ink_of(unlock.crop(mark))
        self.assertGreater(ink.histogram()[255], 200, "the title's region holds too little drawing to compare")
        self.assertLess(same_share(browser.crop(mark), unlock.crop(mark), ink), 0.5,
                        "the browser draws where the unlock screen's title is")

        # A frame shows the browser when nearly all that it draws is there (a focus ring may move). With no
        # picture to show, the cover shows the window's own background.
        browser_ink = ink_of(browser)
        kinds = []
        for frame in frames:
            if same_share(frame.crop(mark), unlock.crop(mark), ink) >= 0.95:
                kinds.append("unlock")
            elif same_share(frame, browser, browser_ink) >= 0.85:
                kinds.append("browser")
            elif plain(frame, top, background):
                kinds.append("plain")
            else:
                kinds.append("other")
            if dark:
                self.assertLess(light_share(frame), 0.05, f"{name}: a light frame at {len(kinds) - 1} of {len(frames)}")
        counts = {k: kinds.count(k) for k in ("browser", "unlock", "plain", "other")}
        late = [i for i in range(gone, len(frames)) if kinds[i] == "browser"]
        print(f"\n{name}: {len(frames)} frames {counts}, the vault after its process ended {len(late)}: "
              f"{runs(kinds, gone)}; {load()}", file=sys.stderr)
        save_frames(frames, [i for i, kind in enumerate(kinds) if kind == "other"] + late, name)
        # The unlocked page's memory has gone with its process: what the window shows of it must go too.
        if late:
            self.fail(f"{name}: {len(late)} frames showed the vault after the unlocked page's process had ended, "
                      f"the last {rec.times[late[-1]] - rec.gone_at:.2f} s after: {runs(kinds, gone)}")
        self.assertEqual(counts["other"], 0, f"{name}: {runs(kinds, gone)}")
        # The browser until the page locks; then the old page's locked screen or the window's background, and
        # the new page's unlock screen, never the browser again.
        first = next(i for i, kind in enumerate(kinds) if kind != "browser")
        self.assertNotIn("browser", kinds[first:], f"{name}: {runs(kinds, gone)}")

    def test_light(self):
        self.run_locks(dark=False)

    def test_dark(self):
        self.run_locks(dark=True)


def vault_lists(s, box):
    """The box, in recorded frames, of the vault's lists as the browser draws them: its kinds of items and the
    rows of its item list."""
    top = (box[3] - box[1]) - s.execute("return window.innerHeight;")
    r = s.execute("""
        const kinds = document.querySelector('[aria-label="Kinds of items"]').getBoundingClientRect();
        const rows = [...document.querySelectorAll('.qz-item-list button')].map(b => b.getBoundingClientRect());
        return [kinds.left, Math.min(kinds.top, rows[0].top), rows[0].right,
                Math.max(kinds.bottom, rows[rows.length - 1].bottom)];""")
    return (int(r[0]) // 2, int(top + r[1]) // 2, int(r[2] + 1) // 2, int(top + r[3] + 1) // 2)


def soft(image):
    return image.filter(ImageFilter.BoxBlur(1))


class VaultSight:
    """Tells how much of the vault a recorded frame shows: the share of the vault's lists (the names and counts
    of its kinds of items, its items' rows) drawn there as the still `browser` draws them, at their place or up to
    SHIFT rows higher or lower, since a browser not yet still may lack the notes above them. Both the share of
    what the lists draw (a dark room's unlock screen has their background) and the share of all their pixels (a
    light one has the grey of their light text) count: the smaller. Both sides are blurred a little, as an odd
    shift of the window's pixels is half a pixel of a recorded frame."""

    SHIFT = 60

    def __init__(self, s, box, browser):
        self.box = vault_lists(s, box)
        self.drawn = soft(browser).crop(self.box)
        self.ink = ink_of(self.drawn)
        assert self.ink.histogram()[255] > 200, "the vault's lists hold too little drawing to compare"

    def share(self, frame):
        frame = soft(frame)
        left, top, right, bottom = self.box
        best = 0.0
        # Nearest first: a frame of the still browser is told at once.
        for dy in sorted(range(max(-self.SHIFT, -top), min(self.SHIFT, frame.height - bottom) + 1), key=abs):
            there = frame.crop((left, top + dy, right, bottom + dy))
            best = max(best, min(same_share(there, self.drawn, self.ink), same_share(there, self.drawn)))
            if best >= 0.99:
                break
        return best


class LockAsTheVaultComes(unittest.TestCase):
    """Ctrl+L as soon as the vault's list is in the page, before the browser has stood still (or reached the
    window at all): from the moment the unlocked page's process has ended, every frame shows an unlock screen or
    the window's own background, never the vault."""

    ROUNDS = 5

    def run_quick_locks(self, dark):
        scheme = "dark" if dark else "light"
        with FrameApp(dark=dark) as app:
            s = app.s
            window, box, mark, locked, ink, browser = unlocked_with_references(app)
            top, background = page_top(s, box), window_background(app)
            vault = VaultSight(s, box, browser)
            [main] = app_pids(app.profile)
            record_lock(app, box, web_processes(main), lambda rec: x_keys(window, "ctrl+l"))
            faults = []
            for round in range(self.ROUNDS):
                name = f"{scheme} quick lock {round}"
                old = web_processes(main)
                self.assertEqual(len(old), 1, old)

                def unlock_and_lock(rec):
                    app.type_password(fixture_backups()["password"])
                    s.wait_for("return !!document.querySelector('.qz-item-list button');", interval=0.005)
                    x_keys(window, "ctrl+l")
                    rec.pressed = len(rec.frames)

                rec = record_lock(app, box, old, unlock_and_lock)
                frames, gone = rec.frames, rec.gone
                self.assertGreaterEqual(same_share(frames[-1].crop(mark), locked, ink), 0.95,
                                        f"{name}: the fresh page is not on its unlock screen")
                self.assertLess(vault.share(frames[-1]), 0.5, f"{name}: the unlock screen draws as the vault's lists")
                kinds = []
                for frame in frames:
                    if same_share(frame.crop(mark), locked, ink) >= 0.95:
                        kinds.append("unlock")
                    elif plain(frame, top, background):
                        kinds.append("plain")
                    elif vault.share(frame) >= 0.8:
                        kinds.append("vault")
                    else:
                        kinds.append("other")
                    if dark and light_share(frame) >= 0.05:
                        faults.append(f"{name}: a light frame at {len(kinds) - 1}")
                after = kinds[gone:]
                counts = {k: kinds.count(k) for k in ("vault", "unlock", "plain", "other")}
                print(f"\n{name}: {len(frames)} frames {counts}, Ctrl+L at frame {rec.pressed}; after the old page's "
                      f"process ended, vault {after.count('vault')} other {after.count('other')}: "
                      f"{runs(kinds, gone)}; {load()}", file=sys.stderr)
                # Before it ended, the browser may show in any state of drawing; after, only a screen that holds
                # no secret.
                late = [i for i in range(gone, len(frames)) if kinds[i] in ("vault", "other")]
                save_frames(frames, late, name)
                if late:
                    faults.append(f"{name}: {after.count('vault')} frames of the vault and {after.count('other')} "
                                  f"of neither screen after the unlocked page's process had ended, the last "
                                  f"{rec.times[late[-1]] - rec.gone_at:.2f} s after: {runs(kinds, gone)}")
                self.assertEqual(app.driver.console_errors(s), [])
            if faults:
                self.fail("\n".join(faults))

    def test_light(self):
        self.run_quick_locks(dark=False)

    def test_dark(self):
        self.run_quick_locks(dark=True)


class StartFrames(unittest.TestCase):
    def test_dark_start_shows_no_light_frame_before_the_first_screen(self):
        with Recorder() as rec:
            with FrameApp(dark=True, answer_updates=None) as app:
                app.s.wait_for_page()
                count = len(rec.frames)
                self.assertEqual(app.driver.console_errors(app.s), [])
        frames = rec.frames[:count]
        light = [i for i, frame in enumerate(frames) if light_share(frame) > 0.05]
        print(f"\ndark start: {len(frames)} frames, light ones {light}, {load()}", file=sys.stderr)
        self.assertEqual(light, [])


class DeadProcessInTheSwap(unittest.TestCase):
    def test_a_page_process_killed_during_the_swap_still_ends_in_a_working_window(self):
        with FrameApp() as app:
            s = app.s
            window, box, mark, locked, ink, browser = unlocked_with_references(app)
            [main] = app_pids(app.profile)
            # The session ends below without ending the program: it must not outlive the test, or the next
            # program would hand its start over to it.
            self.addCleanup(lambda: alive(main) and os.kill(main, signal.SIGKILL))
            old = web_processes(main)
            self.assertEqual(len(old), 1, old)
            x_keys(window, "ctrl+l")
            # The new page's process, held once it has started (the engine aborts the program when a process
            # it starts dies before it has reported in) and before it can draw: the swap waits for it.
            fresh = wait_until(lambda: [p for p in web_processes(main) if p not in old and threads(p) >= 4],
                               interval=0.002)
            self.assertTrue(fresh)
            os.kill(fresh[0], signal.SIGSTOP)
            # The unlocked page's memory does not wait for the new page: its process ends meanwhile, and a
            # picture of its locked screen stays in sight.
            self.assertTrue(wait_until(lambda: not any(alive(p) for p in old)), f"the old process {old} still runs")
            self.assertGreaterEqual(same_share(grab(box).crop(mark), locked, ink), 0.95,
                                    "the window does not show the locked screen while the new page is held")
            # A crash of a page under automation ends the automation session (the engine's rule): from here
            # on the window is read from the X server, and driven by its keys.
            s.open = False
            os.kill(fresh[0], signal.SIGKILL)

            # The window shows the page again, in a third process.
            came = wait_until(lambda: len(web_processes(main)) == 1 and web_processes(main)[0] not in old + fresh
                              and same_share(grab(box).crop(mark), locked, ink) >= 0.95)
            if not came:
                ImageGrab.grab(xdisplay=os.environ["DISPLAY"]).crop(box).save(os.path.join(OUTPUT, "killed-swap.png"))
                locked.save(os.path.join(OUTPUT, "killed-swap-mark.png"))
            self.assertTrue(came, f"no page came back: {web_processes(main)}")
            # It works: the vault unlocks again, into the browser.
            self.assertTrue(type_password_by_x(window, box, browser), "the vault did not open")
            self.assertEqual(app.driver.console_errors(), [])
            x_keys(window, "ctrl+q")
            self.assertTrue(wait_until(lambda: not alive(main)), "the program did not end")


if __name__ == "__main__":
    unittest.main()
