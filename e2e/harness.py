"""Drives the real corvinhall binary through W3C WebDriver (WebKitWebDriver).

Standard library only. Every driver listens on 127.0.0.1; the program runs with
the HOME and XDG folders of the `Profile` it is given, so each test decides
whether a restart sees the same data.

Under WebDriver the program writes the page's console to its output, which lands
in the driver's log: a test fails on any console error or security-policy (CSP)
violation there, unless it names the message it expects (`allow_console_errors`).
"""

import atexit
import base64
import json
import os
import re
import sys
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BINARY = os.environ.get("CORVINHALL_BINARY", os.path.join(ROOT, "build", "host", "corvinhall"))
OUTPUT = os.environ.get("CORVINHALL_E2E_OUTPUT", os.path.join(ROOT, "build", "e2e-output"))
APP_URL = "corvinhall://localhost/index.html"
# Whatever address the window opened at, the page replaces it with this one.
PAGE_URL = "corvinhall://localhost/desktop"
# The longest wait for something bound to happen (a screen, an element, a window, an exit). Generous: a
# busy machine only delays what is awaited, while a fault never brings it, so a short deadline buys nothing.
PATIENCE = 60.0
# "CONSOLE ERROR ...", "CONSOLE JS ERROR ...", "CONSOLE SECURITY ERROR ..." (policy violations), ...
CONSOLE_ERROR = re.compile(rb"CONSOLE (?:[A-Z]+ )?ERROR")


# Every driver log of this run, in the order the drivers started. A log outlives its profile
# (copied under OUTPUT when the profile goes) so that a failing test can show what the program printed.
DRIVER_LOGS = []


class WebDriverError(Exception):
    def __init__(self, status, error, message):
        super().__init__(f"{status} {error}: {message}")
        self.error = error


_KEYRING_HOME = None


def unlocked_keyring():
    """The session's secret service with an unlocked default keyring, as a desktop login leaves it.
    Its files live in a folder of this run, so no keyring of an earlier run (with another password) is met."""
    global _KEYRING_HOME
    if _KEYRING_HOME is not None:
        return
    _KEYRING_HOME = tempfile.mkdtemp(prefix="corvinhall-e2e-keyring-")
    atexit.register(shutil.rmtree, _KEYRING_HOME, True)
    env = dict(os.environ, XDG_DATA_HOME=_KEYRING_HOME, HOME=_KEYRING_HOME)
    out = subprocess.run(["gnome-keyring-daemon", "--replace", "--unlock", "--components=secrets"],
                         input=b"corvinhall-e2e-keyring", capture_output=True, timeout=PATIENCE, env=env)
    if out.returncode != 0:
        raise RuntimeError("gnome-keyring-daemon: " + out.stderr.decode(errors="replace"))
    for line in out.stdout.decode().splitlines():
        name, sep, value = line.partition("=")
        if sep:
            os.environ[name] = value


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Profile:
    """A private HOME with its own XDG folders."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="corvinhall-e2e-")
        self.env = dict(os.environ)
        for name, sub in (("HOME", "home"), ("XDG_DATA_HOME", "home/.local/share"),
                          ("XDG_CONFIG_HOME", "home/.config"), ("XDG_CACHE_HOME", "home/.cache"),
                          ("XDG_STATE_HOME", "home/.local/state"), ("XDG_RUNTIME_DIR", "runtime")):
            path = os.path.join(self.root, sub)
            os.makedirs(path, mode=0o700, exist_ok=True)
            self.env[name] = path
        self.env.pop("CORVINHALL_BINARY", None)

    @property
    def data_dir(self):
        return os.path.join(self.env["XDG_DATA_HOME"], "app.corvinhall")

    def remove(self):
        saved = os.path.join(OUTPUT, "driver-logs")
        for i, path in enumerate(DRIVER_LOGS):
            if os.path.dirname(path) == self.root and os.path.exists(path):
                os.makedirs(saved, exist_ok=True)
                kept = os.path.join(saved, f"{os.path.basename(self.root)}-{os.path.basename(path)}")
                shutil.copyfile(path, kept)
                DRIVER_LOGS[i] = kept
        shutil.rmtree(self.root, ignore_errors=True)


class Driver:
    """One WebKitWebDriver process; the program it starts inherits the profile's environment."""

    def __init__(self, profile):
        self.port = free_port()
        self.log_path = os.path.join(profile.root, f"driver-{self.port}.log")
        self.log = open(self.log_path, "wb")
        DRIVER_LOGS.append(self.log_path)
        self.log_checked = 0
        self.allowed_console_errors = []
        self.pending_errors = []
        self.marks = 0
        # The program starts in the user's home, as a desktop launcher starts it (a print to a file lands there).
        self.proc = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}", "--host=127.0.0.1"],
            env=profile.env, cwd=profile.env["HOME"], stdout=self.log, stderr=subprocess.STDOUT)
        self.base = f"http://127.0.0.1:{self.port}"
        deadline = time.monotonic() + PATIENCE
        while True:
            try:
                self.request("GET", "/status")
                break
            except (urllib.error.URLError, ConnectionError):
                if time.monotonic() > deadline:
                    raise RuntimeError("WebKitWebDriver did not start")
                time.sleep(0.05)

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read() or b"null").get("value")
        except urllib.error.HTTPError as e:
            payload = json.loads(e.read() or b"{}").get("value", {})
            raise WebDriverError(e.code, payload.get("error"), payload.get("message")) from None

    def session(self, args=("--automation",), binary=None):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary or BINARY, "args": list(args)}}}}
        value = self.request("POST", "/session", caps)
        session = Session(self, value["sessionId"])
        session.follow_window()  # notes the first window
        return session

    def allow_console_errors(self, *patterns):
        """Console errors matching any of these regular expressions do not fail the test."""
        self.allowed_console_errors.extend(patterns)

    def console_errors(self, session=None):
        """Console errors and policy violations printed since the last call, less the allowed ones.

        With a live session, a marker logged through the page first makes sure everything the
        page logged before it has reached the log."""
        upto = None
        if session is not None and session.open:
            self.marks += 1
            marker = f"corvinhall-e2e-mark-{self.marks}"
            try:
                session.execute("console.log(arguments[0]);", marker)
                if wait_until(lambda: marker.encode() in self._unchecked()):
                    upto = marker.encode()
            except WebDriverError:
                pass
        data = self._unchecked()
        end = data.find(upto) if upto else data.rfind(b"\n") + 1
        self.log_checked += end
        found = [line.decode(errors="replace").strip() for line in data[:end].splitlines()
                 if CONSOLE_ERROR.search(line)]
        found, self.pending_errors = self.pending_errors + found, []
        return [line for line in found if not any(re.search(p, line) for p in self.allowed_console_errors)]

    def skip_unchecked(self):
        self.log_checked += len(self._unchecked())

    def _unchecked(self):
        if not self.log.closed:
            self.log.flush()
        with open(self.log_path, "rb") as f:
            f.seek(self.log_checked)
            return f.read()

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()
        errors = self.console_errors()
        if errors:
            report = "console errors in the page:\n  " + "\n  ".join(errors)
            # A test that is already failing keeps its own failure; the errors are still shown.
            if sys.exc_info()[1] is None:
                raise AssertionError(report)
            print(report, file=sys.stderr)


REPAINT_FOR_A_MOMENT = """
    const dot = document.createElement('div');
    dot.setAttribute('aria-hidden', 'true');
    dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none';
    document.documentElement.append(dot);
    let n = 0;
    const timer = setInterval(() => {
      dot.style.backgroundColor = n++ % 2 ? 'rgba(0, 0, 0, 0)' : 'rgba(255, 255, 255, 0)';
      if (n > 40) { clearInterval(timer); dot.remove(); }
    }, 25);"""


class Session:
    def __init__(self, driver, sid):
        self.driver = driver
        self.sid = sid
        self.open = True
        self.script_timeout = 30  # the driver's bound on a script until one is set
        self.seen = None  # the windows the session has seen, once it has looked

    def _req(self, method, path, body=None, timeout=60):
        try:
            return self.driver.request(method, f"/session/{self.sid}{path}", body, timeout)
        except WebDriverError as e:
            # Keys that locked were sent before their window went; they are not sent again.
            if e.error != "no such window" or not self.follow_window(current_gone=True):
                raise
            if path == "/actions":
                return None
            return self.driver.request(method, f"/session/{self.sid}{path}", body, timeout)

    def follow_window(self, current_gone=False):
        """Switches to the program's newest window, if it is not the current one; answers whether it switched.

        A lock shows the fresh page in a new view (with a new engine process) laid over the old one, which
        goes once the fresh page is drawn: the session sees a new window and then the old one gone. Both
        are there for a while, so the session goes by what it has seen: a window it has not seen before is
        the newer one, and it never goes back to an older one."""
        base = f"/session/{self.sid}/window"
        handles = self.driver.request("GET", base + "/handles")
        if self.seen is None:
            self.seen = set(handles) if not current_gone else set()
        new = [h for h in handles if h not in self.seen]
        self.seen.update(handles)
        if new:
            self.driver.request("POST", base, {"handle": new[-1]})
            return True
        if current_gone and handles:
            self.driver.request("POST", base, {"handle": handles[-1]})
            return True
        return False

    def title(self):
        return self._req("GET", "/title")

    def url(self):
        return self._req("GET", "/url")

    def handles(self):
        return self._req("GET", "/window/handles")

    def window_rect(self):
        return self._req("GET", "/window/rect")

    def execute(self, script, *args, timeout=60):
        return self._req("POST", "/execute/sync", {"script": script, "args": list(args)}, timeout)

    def execute_async(self, script, *args, timeout=60):
        """Runs `script` with a callback `done` as its last argument, which it has `timeout` seconds to call."""
        if timeout != self.script_timeout:
            # Else the driver's own bound would end a longer script early.
            self._req("POST", "/timeouts", {"script": int(timeout * 1000)})
            self.script_timeout = timeout
        body = "const done = arguments[arguments.length - 1];\n" + script
        # The driver's answer to a script it ended comes after the script's time.
        return self._req("POST", "/execute/async", {"script": body, "args": list(args)}, timeout + 30)

    def invoke(self, command, args=None, raw=None, headers=None):
        """Calls a host command through the page's bridge; answers {"ok", "value"} with bytes as lists."""
        return self.execute_async(
            """
            const [command, args, raw, headers] = arguments;
            const body = raw === null ? (args === null ? undefined : args) : new Uint8Array(raw);
            const plain = (v) => v instanceof Uint8Array ? {bytes: Array.from(v)} : v;
            window.__CORVINHALL__.invoke(command, body, {headers: headers || {}})
              .then((value) => done({ok: true, value: plain(value)}),
                    (error) => done({ok: false, value: plain(error)}));
            """, command, args, raw, headers)

    def ask_fresh_page(self, cause=None):
        """Asks the host for a fresh page as the page's lock does. No answer is awaited: the view that
        would take it ends with its page as soon as the new view is made."""
        self.execute("window.__CORVINHALL__.invoke('lock_fresh_page', {cause: arguments[0]}).catch(() => {});"
                     "return true;", cause)

    def link_listen(self):
        """Starts the link with its messages collected in window.__messages; answers {"ok", "value"}."""
        return self.execute_async("""
            window.__messages = [];
            const channel = window.__CORVINHALL__.channel(m => window.__messages.push(m));
            window.__CORVINHALL__.invoke('link_listen', {onEvent: channel})
              .then(v => done({ok: true, value: v}), e => done({ok: false, value: e}));""")

    def wait_for(self, script, *args, timeout=PATIENCE, interval=0.05):
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            try:
                self.follow_window()
                last = self.execute(script, *args)
                if last:
                    return last
            except WebDriverError as e:
                last = e
            time.sleep(interval)
        raise AssertionError(f"timed out waiting for {script!r}; last: {last!r}")

    def wait_for_page(self, timeout=PATIENCE):
        """Waits until the page shows a screen other than its loading screen; answers its name
        ("setup", "unlock" or "browser")."""
        return self.wait_for("const v = document.querySelector('[data-testid^=\"screen-\"]');"
                             "const name = v && v.getAttribute('data-testid').slice(7);"
                             "return name && name !== 'loading' ? name : null;", timeout=timeout)

    def wait_shown(self, timeout=PATIENCE):
        """Waits until the window shows the page and gives it the keyboard: a new page is covered, and
        takes no input, until its first screen has reached the window."""
        return self.wait_for("return document.hasFocus();", timeout=timeout)

    def find(self, selector, timeout=PATIENCE):
        """The WebDriver reference of the first element the CSS selector finds, waiting for it."""
        def found():
            try:
                return self._req("POST", "/element", {"using": "css selector", "value": selector})
            except WebDriverError as e:
                if e.error != "no such element":
                    raise
                return None
        element = wait_until(found, timeout)
        if not element:
            raise AssertionError(f"no element matches {selector!r}")
        return next(iter(element.values()))

    def click(self, selector, text=None, timeout=PATIENCE):
        """Clicks like a user: the first element matching the selector (and showing exactly `text`)."""
        if text is None:
            ref = self.find(selector, timeout)
        else:
            ref = self.find_text(selector, text, timeout)
        self._req("POST", f"/element/{ref}/click", {})

    def find_text(self, selector, text, timeout=PATIENCE):
        """The first element the selector finds whose text (or accessible name) is `text`, waiting for it."""
        found = lambda: self.execute("""
            const [selector, text] = arguments;
            return [...document.querySelectorAll(selector)].find(e =>
              e.textContent.trim() === text || e.getAttribute('aria-label') === text) || null;""", selector, text)
        element = wait_until(found, timeout)
        if not element:
            raise AssertionError(f"no {selector!r} shows {text!r}")
        return next(iter(element.values()))

    def type(self, selector, text):
        """Types into the field the selector finds, as the keyboard would. A field replaced while it
        was being found (the page re-rendered or reloaded) is found again."""
        for attempt in range(5):
            try:
                self._req("POST", f"/element/{self.find(selector)}/value", {"text": text})
                return
            except WebDriverError as e:
                if e.error != "stale element reference" or attempt == 4:
                    raise
                time.sleep(0.2)

    def answer_update_question(self, choice="No"):
        """Answers the first-start question about update checks when it shows ("No" keeps checks off)."""
        if self.execute("return !!document.querySelector('[role=alertdialog]');"):
            self.click("[role=alertdialog] button", choice)
            self.wait_for("return !document.querySelector('[role=alertdialog]');")

    def screenshot(self, name):
        # Let the last DOM change reach the screen first.
        self.execute_async("requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 50)))")
        # The web view draws without compositing, and WebKitGTK then takes the screenshot at the next
        # paint, which a still page never makes: a transparent pixel repainted for a moment makes one.
        self.execute(REPAINT_FOR_A_MOMENT)
        png = base64.b64decode(self._req("GET", "/screenshot"))
        os.makedirs(OUTPUT, exist_ok=True)
        path = os.path.join(OUTPUT, name)
        with open(path, "wb") as f:
            f.write(png)
        return path, png

    def close(self):
        if self.open:
            # What the page logged while it was open is checked; loads cut off as the window
            # closes are not the page's errors.
            self.driver.pending_errors.extend(self.driver.console_errors(self))
            self.open = False
            self._req("DELETE", "")
            self.driver.skip_unchecked()


def app_pids(profile, binary=None):
    """Processes of the program (this binary) running with this profile's HOME."""
    pids = []
    marker = ("HOME=" + profile.env["HOME"]).encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{entry}/exe") != os.path.realpath(binary or BINARY):
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if marker in f.read().split(b"\0"):
                    pids.append(int(entry))
        except OSError:
            continue
    return pids


def wait_until(predicate, timeout=PATIENCE, interval=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    return predicate()


def x_window(name, timeout=PATIENCE):
    """The id of a top-level X window titled exactly `name`, or None."""
    def find():
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"],
                             capture_output=True, text=True).stdout.split()
        return out[0] if out else None
    return wait_until(find, timeout)


def x_keys(window, *keys):
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
    for key in keys:
        subprocess.run(["xdotool", "key", key], check=True)


def x_type(window, text):
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
    subprocess.run(["xdotool", "type", "--delay", "2", text], check=True)


# Every single-choice control of the page is the one choice group: radius, padding, type.
CHOICE_LOOK = ["8px", "7px", "12px", "13px"]


def choice_look(s, within="body"):
    """How the first choice of a choice group under `within` is drawn."""
    return s.execute("""
        const c = getComputedStyle(document.querySelector(arguments[0] + ' [role=radiogroup] [role=radio]'));
        const t = getComputedStyle(document.querySelector(arguments[0] + ' [role=radiogroup] [role=radio] .ch-text'));
        return [c.borderTopLeftRadius, c.paddingTop, c.paddingLeft, t.fontSize];""", within)


# Every sheet and dialog has the one title look: size, weight, line height.
SHEET_TITLE_LOOK = ["18px", "600", "24px"]


def sheet_title_look(s, within="[role=dialog]"):
    """How the title of the sheet `within` is drawn: its first heading."""
    return s.execute("""
        const h = getComputedStyle(document.querySelector(arguments[0] + ' [role=heading]'));
        return [h.fontSize, h.fontWeight, h.lineHeight];""", within)


def png_size(png):
    if png[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    return int.from_bytes(png[16:20], "big"), int.from_bytes(png[20:24], "big")


class RunningApp(unittest.TestCase):
    """Tests that share one running program with a fresh profile. Each test fails on a console
    error it did not allow with `allow_console_errors`."""

    @classmethod
    def setUpClass(cls):
        cls.profile = Profile()
        cls.driver = Driver(cls.profile)
        try:
            cls.s = cls.driver.session()
            cls.s.wait_for_page()
            cls.s.answer_update_question()
        except BaseException:
            # A program left running would take every later launch as its second launch.
            cls.tearDownClass()
            raise

    def setUp(self):
        self.driver.console_errors(self.s)
        self.driver.allowed_console_errors = []

    def tearDown(self):
        errors = self.driver.console_errors(self.s)
        self.driver.allowed_console_errors = []
        if errors:
            self.fail("console errors in the page:\n  " + "\n  ".join(errors))

    def allow_console_errors(self, *patterns):
        self.driver.allow_console_errors(*patterns)

    @classmethod
    def tearDownClass(cls):
        try:
            if getattr(cls, "s", None) is not None:
                cls.s.close()
        finally:
            cls.driver.close()
            cls.profile.remove()


def x_close(window):
    """Asks a window to close the way a window manager's close button does (WM_DELETE_WINDOW)."""
    import ctypes

    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]

    display = x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("no X display")
    try:
        event = Event()
        event.client.type = 33  # ClientMessage
        event.client.window = int(window)
        event.client.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.client.data[1] = 0  # CurrentTime
        x11.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)
