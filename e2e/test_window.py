"""End-to-end tests of window "main": the real program under Xvfb, driven by WebKitWebDriver."""

import array
import base64
import hashlib
import os
import socket
import subprocess
import time
import unittest

from harness import (APP_URL, BINARY, OUTPUT, PAGE_URL, PATIENCE, ROOT, Driver, Profile, RunningApp, app_pids, png_size,
                     wait_until, x_close, x_keys, x_type, x_window)

DIST = os.environ.get("CORVINHALL_WEB_DIST", os.path.join(ROOT, "build", "web-dist"))
REFUSED_ADDRESS = "Only web addresses (http or https) can be opened."


def dist_scripts():
    for folder, _, files in os.walk(DIST):
        for name in files:
            if name.endswith((".js", ".mjs")):
                yield os.path.join(folder, name)


def memory_mb(pid, field):
    """A memory figure of the process in /proc (VmRSS: resident now; VmHWM: its peak), in MB."""
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field + ":")) / 1024


class WindowMain(RunningApp):
    def setUp(self):
        # Every test starts on the page, not in a leftover dialog.
        self.assertEqual(self.s.url(), PAGE_URL)

    def test_window_shows_the_embedded_page(self):
        s = self.s
        self.assertEqual(s.title(), "Corvinhall")
        rect = s.window_rect()
        # The page gets 1200 x 800; the menu bar sits above it.
        self.assertEqual(rect["width"], 1200)
        self.assertGreater(rect["height"], 800)
        self.assertEqual(s.wait_for_page(), "setup")
        self.assertEqual(s.execute("return document.querySelector('[role=heading]').textContent"),
                         "Corvinhall on this computer")
        self.assertEqual(s.invoke("version"), {"ok": True, "value": "1.0.0"})
        # The document is the build's page shell, byte for byte.
        served = s.execute_async("fetch('/index.html').then(r => r.text()).then(done)")
        with open(os.path.join(DIST, "index.html"), encoding="utf-8") as f:
            self.assertEqual(served, f.read())
        # An unknown path is answered with the page shell too.
        self.assertEqual(s.execute_async("fetch('/desktop/any').then(r => r.text()).then(done)"), served)

        path, png = s.screenshot("window-main.png")
        self.assertTrue(os.path.getsize(path) > 1000)
        self.assertEqual(png_size(png), (1200, 800))

    def test_pages_carry_the_policy_and_inline_scripts_are_blocked(self):
        # The inline script below is meant to be refused.
        self.allow_console_errors(r"CONSOLE SECURITY ERROR Refused to execute a script because its hash")
        s = self.s
        headers = s.execute_async("""
            Promise.all(['/', '/index.html', document.querySelector('script[src]').getAttribute('src')]
              .map(p => fetch(p).then(r => [r.headers.get('content-security-policy'), r.headers.get('content-type')])))
              .then(done)""")
        page_csp, page_type = headers[0]
        self.assertEqual(headers[1][0], page_csp)
        self.assertTrue(page_type.startswith("text/html"))
        self.assertIsNone(headers[2][0], "scripts get no policy header")
        self.assertEqual(headers[2][1], "text/javascript")

        directives = {d.split(" ", 1)[0]: d.split(" ", 1)[1] for d in page_csp.split("; ")}
        self.assertEqual(directives["default-src"], "'self'")
        self.assertEqual(directives["style-src"], "'self' 'unsafe-inline'")
        self.assertEqual(directives["object-src"], "'none'")
        self.assertEqual(directives["frame-src"], "'none'")
        self.assertEqual(directives["base-uri"], "'none'")
        self.assertEqual(directives["form-action"], "'none'")
        script_src = directives["script-src"].split(" ")
        self.assertEqual(script_src[0], "'self'")
        expected = set()
        for path in dist_scripts():
            with open(path, "rb") as f:
                expected.add("'sha256-" + base64.b64encode(hashlib.sha256(f.read()).digest()).decode() + "'")
        self.assertTrue(expected)
        self.assertEqual(set(script_src[1:]), expected)

        outcome = s.execute_async("""
            const seen = [];
            document.addEventListener('securitypolicyviolation', e => seen.push(e.effectiveDirective));
            window.__inlineRan = false;
            const script = document.createElement('script');
            script.textContent = 'window.__inlineRan = true;';
            document.head.appendChild(script);
            let evaluated = true;
            try { eval('1'); } catch (e) { evaluated = false; }
            setTimeout(() => done({ran: window.__inlineRan, evaluated, seen}), 200);""")
        self.assertFalse(outcome["ran"])
        self.assertFalse(outcome["evaluated"])
        self.assertIn("script-src-elem", outcome["seen"])

    def test_json_commands_round_trip(self):
        s = self.s
        cases = [
            ("version", None, {"ok": True, "value": "1.0.0"}),
            ("import_picked", None, {"ok": True, "value": None}),
            ("import_forget", {}, {"ok": True, "value": None}),
            ("import_read", {"offset": 0, "length": 4},
             {"ok": False, "value": {"code": "import", "message": "Choose the backup file first."}}),
            ("import_read", {"offset": -1, "length": 4}, None),
            ("import_read", {"length": 4},
             {"ok": False, "value": "command import_read missing required key offset"}),
            ("no_such_command", {}, {"ok": False, "value": "Command no_such_command not allowed by ACL"}),
            ("DB_ALL", {}, {"ok": False, "value": "Command DB_ALL not allowed by ACL"}),
        ]
        for command, args, expected in cases:
            with self.subTest(command=command, args=args):
                got = s.invoke(command, args)
                if expected is None:
                    self.assertFalse(got["ok"])
                    self.assertIsInstance(got["value"], str)
                else:
                    self.assertEqual(got, expected)

    def test_raw_bytes_travel_both_ways(self):
        s = self.s
        content = bytes(range(256)) * 3 + b"\x00\xff"
        backup = os.path.join(self.profile.env["HOME"], "Sample Backup.corvinhall")
        with open(backup, "wb") as f:
            f.write(content)

        # The native file dialog answers import_pick.
        s.execute("window.__picked = window.__CORVINHALL__.invoke('import_pick')"
                  ".then(v => ({ok: true, value: v}), e => ({ok: false, value: e}));")
        dialog = x_window("Open Backup")
        self.assertIsNotNone(dialog, "the file dialog did not open")
        # A dialog still settling in may drop the first keys: type the path again while it stays open.
        for _ in range(5):
            try:
                x_keys(dialog, "ctrl+l")
                time.sleep(0.2)
                x_type(dialog, backup)
                time.sleep(0.2)
                x_keys(dialog, "Return")
            except subprocess.CalledProcessError:
                pass  # the dialog took the path typed before and closed meanwhile
            if wait_until(lambda: x_window("Open Backup", timeout=0.1) is None, 5):
                break
        picked = s.execute_async("window.__picked.then(done)")
        self.assertEqual(picked, {"ok": True, "value": {"name": "Sample Backup.corvinhall", "folder": "home",
                                                        "size": len(content)}})

        # Raw bytes from the host: import_read answers a Uint8Array.
        for offset, length in [(0, 16), (250, 12), (len(content) - 3, 10), (len(content), 5)]:
            with self.subTest(offset=offset, length=length):
                got = s.execute_async("""
                    window.__CORVINHALL__.invoke('import_read', {offset: arguments[0], length: arguments[1]})
                      .then(v => done({raw: v instanceof Uint8Array, bytes: Array.from(v)}), e => done({error: e}));""",
                                      offset, length)
                self.assertEqual(got, {"raw": True, "bytes": list(content[offset:offset + length])})

        # Raw bytes to the host: the body arrives as bytes, not as JSON arguments.
        got = s.invoke("import_read", raw=[123, 34, 111, 125])  # the text {"o} as bytes
        self.assertEqual(got, {"ok": False, "value": "command import_read expected a value for key offset "
                                                     "but the IPC call used a bytes payload"})
        s.invoke("import_forget")

    def test_a_second_launch_with_a_backup_reaches_the_page_as_an_event(self):
        s = self.s
        content = b"second launch backup\n" * 10
        folder = os.path.join(self.profile.env["HOME"], "Downloads")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "Family.CORVINHALL"), "wb") as f:
            f.write(content)
        s.execute_async("""
            window.__events = [];
            window.__CORVINHALL__.listen('desktop-import-file', e => window.__events.push(e))
              .then(unlisten => { window.__unlisten = unlisten; done(); });""")
        # Relative to the second launch's own working directory.
        launch = subprocess.run([BINARY, "--", "notes.txt", "Family.CORVINHALL"], env=self.profile.env, cwd=folder,
                                capture_output=True, timeout=PATIENCE)
        self.assertEqual(launch.returncode, 0, launch.stderr.decode(errors="replace"))
        events = s.wait_for("return window.__events.length ? window.__events : null")
        self.assertEqual(events, [{"event": "desktop-import-file", "payload": {"Ok": {
            "name": "Family.CORVINHALL", "folder": "Downloads", "size": len(content)}}}])
        got = s.execute_async("""
            window.__CORVINHALL__.invoke('import_read', {offset: 0, length: 1 << 20})
              .then(v => done(Array.from(v)), e => done({error: e}));""")
        self.assertEqual(bytes(got), content)

        # After unlisten the handler gets nothing more, while a handler still listening gets the next event.
        s.execute_async("""
            window.__CORVINHALL__.listen('desktop-import-file', e => window.__events_after = e)
              .then(() => { window.__unlisten(); done(); });""")
        subprocess.run([BINARY, os.path.join(folder, "Family.CORVINHALL")], env=self.profile.env, timeout=PATIENCE,
                       capture_output=True, check=True)
        s.wait_for("return !!window.__events_after")
        self.assertEqual(len(s.execute("return window.__events")), 1)
        s.invoke("import_forget")

    def test_link_messages_reach_their_channel_in_order(self):
        s = self.s
        listening = s.link_listen()
        if listening == {"ok": False, "value": "no-wifi"}:
            self.skipTest("the program reports no local network address")
        self.assertTrue(listening["ok"], listening)
        port = listening["value"]["port"]
        chunks = [bytes([i]) * (i + 1) for i in range(40)]
        with socket.create_connection(("127.0.0.1", port), timeout=PATIENCE) as peer:
            s.wait_for("return window.__messages.length >= 1")
            for chunk in chunks:
                peer.sendall(chunk)
                time.sleep(0.005)
            # Raw bytes from the page reach the peer unchanged.
            sent = s.invoke("link_send", raw=list(range(256)))
            self.assertEqual(sent, {"ok": True, "value": None})
            received = b""
            while len(received) < 256:
                received += peer.recv(4096)
            self.assertEqual(received, bytes(range(256)))
            self.assertEqual(s.invoke("link_send", {"bytes": "AAEC"}), {"ok": False, "value": "Expected raw bytes."})
        messages = s.wait_for("const m = window.__messages;"
                              "return m.length && m[m.length - 1].type === 'closed' ? m : null")
        self.assertEqual(messages[0], {"type": "accepted"})
        self.assertEqual(messages[-1], {"type": "closed"})
        data = b"".join(base64.b64decode(m["bytes"]) for m in messages[1:-1])
        self.assertTrue(all(m["type"] == "data" for m in messages[1:-1]))
        self.assertEqual(data, b"".join(chunks))
        s.invoke("link_close")

    def link_transfer(self, total, slow_ms=0):
        """A peer sends `total` bytes of numbered words over the link; the page checks each byte against its
        place, keeps none of them and, with `slow_ms`, takes that long over each message. Answers what the
        page counted."""
        s = self.s
        listening = s.execute_async("""
            const link = window.__link = {bytes: 0, wrong: 0, state: 'listening', slowMs: arguments[0]};
            const channel = window.__CORVINHALL__.channel((m) => {
              if (m.type !== 'data') {
                link.state = m.type;
                return;
              }
              const text = atob(m.bytes);
              let at = link.bytes;
              for (let i = 0; i < text.length; i++, at++) {
                if (text.charCodeAt(i) !== ((Math.floor(at / 4) >>> (8 * (at % 4))) & 0xff)) link.wrong++;
              }
              link.bytes = at;
              const until = performance.now() + link.slowMs;
              while (performance.now() < until);
            });
            window.__CORVINHALL__.invoke('link_listen', {onEvent: channel})
              .then(v => done({ok: true, value: v}), e => done({ok: false, value: e}));""", slow_ms)
        if listening == {"ok": False, "value": "no-wifi"}:
            self.skipTest("the program reports no local network address")
        self.assertTrue(listening["ok"], listening)
        words = 1 << 18
        with socket.create_connection(("127.0.0.1", listening["value"]["port"]), timeout=600) as peer:
            for first in range(0, total // 4, words):
                peer.sendall(array.array("I", range(first, min(first + words, total // 4))).tobytes())
        counted = s.wait_for("return window.__link.state === 'closed' && window.__link", timeout=900)
        self.assertEqual(s.invoke("link_close"), {"ok": True, "value": None})
        return counted

    def test_memory_returns_after_a_large_link_transfer(self):
        [pid] = app_pids(self.profile)
        # A first transfer settles the allocator's pools and the page's code before the baseline; the heap
        # is given back a second after a link closes.
        self.link_transfer(4 << 20)
        time.sleep(2)
        before = memory_mb(pid, "VmRSS")
        for _ in range(10):
            self.assertEqual(self.link_transfer(64 << 20), {"bytes": 64 << 20, "wrong": 0, "state": "closed",
                                                            "slowMs": 0})
        # What a leak holds grows with the 640 MiB that passed; the give-back comes on its own thread.
        wait_until(lambda: memory_mb(pid, "VmRSS") - before < 16, timeout=60)
        after = memory_mb(pid, "VmRSS")
        self.assertLess(after - before, 16, f"resident {before:.0f} MB before, {after:.0f} MB after")

    def test_a_page_that_takes_link_data_slowly_holds_the_peer_back(self):
        [pid] = app_pids(self.profile)
        self.link_transfer(4 << 20)
        # From here the peak counts from what the process holds now.
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")
        before = memory_mb(pid, "VmRSS")
        total = 256 << 20
        self.assertEqual(self.link_transfer(total, slow_ms=2),
                         {"bytes": total, "wrong": 0, "state": "closed", "slowMs": 2})
        peak = memory_mb(pid, "VmHWM")
        # Undelivered data held for the page would grow with the 256 MiB sent.
        self.assertLess(peak - before, 32, f"resident {before:.0f} MB before, at most {peak:.0f} MB during")

    def test_raw_bodies_carry_their_caller_headers(self):
        s = self.s
        name = "0f8fad5b-d9cb-469f-a165-70867728950e.enc"
        first, second = bytes(range(256)) * 64, b"\x00tail\xff"
        self.assertEqual(s.invoke("import_stage_write", raw=list(first), headers={"qz-name": name, "qz-append": "0"}),
                         {"ok": True, "value": None})
        self.assertEqual(s.invoke("import_stage_write", raw=list(second), headers={"qz-name": name, "qz-append": "1"}),
                         {"ok": True, "value": None})
        staged = os.path.join(self.profile.data_dir, "import-files", name)
        with open(staged, "rb") as f:
            self.assertEqual(f.read(), first + second)
        self.assertEqual(s.invoke("import_stage_hash", {"name": name}),
                         {"ok": True, "value": hashlib.sha256(first + second).hexdigest()})
        # The page cannot replace the key header, and a JSON body is not raw bytes.
        self.assertEqual(s.invoke("import_stage_write", {"bytes": "AAEC"}, headers={"qz-name": name}),
                         {"ok": False, "value": {"code": "import", "message": "Expected raw bytes."}})
        self.assertEqual(s.invoke("version", headers={"x-corvinhall-key": "0" * 64}), {"ok": True, "value": "1.0.0"})
        self.assertEqual(s.invoke("import_stage_delete", {"name": name}), {"ok": True, "value": None})
        self.assertFalse(os.path.exists(staged))

    def test_large_bodies_arrive_whole_and_the_limit_holds(self):
        s = self.s
        name = "6ec0bd7f-11c0-4bd8-a0a4-4f0e2d1c9a51.enc"
        staged = os.path.join(self.profile.data_dir, "import-files", name)
        # Pieces are 2 MiB: one exactly, one byte over, several with a short last one, and a large body. The
        # bytes repeat every 251, which no piece's length is a multiple of, so a piece out of place shows.
        for size in (2 << 20, (2 << 20) + 1, (5 << 20) + 3, 256 << 20):
            got = s.execute_async("""
                const body = new Uint8Array(arguments[0]);
                for (let i = 0; i < body.length; i++) body[i] = i % 251;
                window.__CORVINHALL__.invoke('import_stage_write', body, {headers: {'qz-name': arguments[1]}})
                  .then(v => done({ok: true, value: v}), e => done({ok: false, value: e}));""", size, name,
                                timeout=120)
            self.assertEqual(got, {"ok": True, "value": None}, size)
            expected = hashlib.sha256((bytes(range(251)) * (size // 251 + 1))[:size])
            self.assertEqual(os.path.getsize(staged), size)
            self.assertEqual(s.invoke("import_stage_hash", {"name": name}),
                             {"ok": True, "value": expected.hexdigest()}, size)
        # JSON arguments are read as UTF-8, whatever their length in characters: in pieces, and in one
        # request once encoded to learn their length in bytes.
        for pad in ("é" * (3 << 20), "é" * 800000):
            self.assertEqual(s.invoke("version", {"pad": pad}), {"ok": True, "value": "1.0.0"})
            self.assertEqual(s.invoke("import_read", {"offset": 0, "pad": pad}),
                             {"ok": False, "value": "command import_read missing required key length"})
        # Over the limit, the body is refused before it is sent.
        outcome = s.execute_async("""
            window.__CORVINHALL__.invoke('import_stage_write', new Uint8Array((512 << 20) + 1),
                                          {headers: {'qz-name': arguments[0]}})
              .then(v => done({ok: true, value: v}), e => done({ok: false, value: e}));""", name, timeout=120)
        self.assertEqual(outcome, {"ok": False, "value": "request body too large"})
        self.assertEqual(os.path.getsize(staged), 256 << 20)
        self.assertEqual(s.invoke("import_stage_delete", {"name": name}), {"ok": True, "value": None})

    def test_permission_requests_are_denied(self):
        self.allow_console_errors(r"CONSOLE SECURITY ERROR Notification prompting can only be done from a user gesture")
        outcome = self.s.execute_async("""
            const result = {};
            const notification = 'Notification' in window
              ? Notification.requestPermission().then(p => { result.notification = p; })
              : Promise.resolve();
            const geolocation = new Promise(resolve => navigator.geolocation.getCurrentPosition(
              () => { result.geolocation = 'granted'; resolve(); },
              e => { result.geolocation = e.code; resolve(); }));
            Promise.all([notification, geolocation]).then(() => done(result));""", timeout=PATIENCE)
        self.assertEqual(outcome.get("geolocation"), 1)  # PERMISSION_DENIED
        if "notification" in outcome:
            self.assertEqual(outcome["notification"], "denied")

    def test_the_bridge_is_fixed_and_takes_array_buffers(self):
        s = self.s
        outcome = s.execute_async("""
            const bridge = window.__CORVINHALL__;
            try { window.__CORVINHALL__ = null; } catch (e) {}
            try { bridge.invoke = null; } catch (e) {}
            const kept = window.__CORVINHALL__ === bridge && typeof bridge.invoke === 'function';
            const listed = Object.keys(window).includes('__CORVINHALL__');
            bridge.invoke('import_read', new Uint8Array([1, 2]).buffer)
              .then(v => done({kept, listed, value: v}), e => done({kept, listed, error: e}));""")
        self.assertEqual(outcome, {"kept": True, "listed": False, "error": "command import_read expected a value for "
                                   "key offset but the IPC call used a bytes payload"})

    def test_requests_without_the_key_are_dropped(self):
        s = self.s
        statuses = s.execute_async("""
            const post = (headers) => fetch('/__ipc/version', {method: 'POST', headers}).then(r => r.status);
            Promise.all([post({}), post({'x-corvinhall-key': 'wrong'}), post({'x-corvinhall-key': ''})]).then(done);""")
        self.assertEqual(statuses, [403, 403, 403])
        self.driver.log.flush()
        with open(self.driver.log.name, "rb") as f:
            self.assertIn(b"corvinhall: dropped an IPC request without the right key", f.read())
        # Bodies the engine cannot hand over whole (a Blob's) are never taken from a request without the key.
        statuses = s.execute_async("""
            const post = (body) => fetch('/__ipc/version', {method: 'POST', body}).then(r => r.status);
            const form = new FormData();
            form.append('file', new Blob([new Uint8Array(3)]));
            Promise.all([post(new Blob(['{}'])), post(form)]).then(done);""")
        self.assertEqual(statuses, [403, 403])
        self.assertEqual(s.invoke("version"), {"ok": True, "value": "1.0.0"})
        # Only the bridge's key gets through; an asset path does not take commands.
        got = s.execute_async("fetch('/__ipc/version').then(r => done(r.status))")
        self.assertEqual(got, 405)

    def test_script_messages_take_the_same_checks_and_refuse_what_they_cannot_carry(self):
        s = self.s
        replies = s.execute_async("""
            // A reply is the text "<status>\\n<type>\\n<body>", handed over as the message's error.
            const post = (m) => window.webkit.messageHandlers.corvinhall.postMessage(m)
              .then(r => ['resolved', String(r)],
                    e => { const r = e.message; const [status, type] = r.split('\\n', 2);
                           return [Number(status), r.slice(status.length + type.length + 2)]; });
            // A message is the text "<command>\\n<headers>\\n<body>".
            const msg = (command, headers, body) => command + '\\n' + JSON.stringify(headers) + '\\n' + body;
            const key = (v) => ({'x-corvinhall-key': v, 'content-type': 'application/json'});
            Promise.all([
              post(msg('version', {}, '{}')),
              post(msg('version', key('wrong'), '{}')),
              post(msg('Import_picked', key(arguments[0]), '{}')),
              post({command: 'version', headers: key(arguments[0]), body: '{}'}),
              post('version'),
              post('version\\n' + JSON.stringify(key(arguments[0]))),
              post(msg('version', {'x-corvinhall-key': 1}, '{}')),
              post(msg('version', key(arguments[0]), '') + 'x'.repeat((1 << 20) + 1)),
              post(msg('import_read', key(arguments[0]), '{"offset":0}')),
              post(msg('import_read', key(arguments[0]), '{"offset":')),
              post(msg('version', key(arguments[0]), '')),
            ]).then(done);""", self.run_key())
        self.assertEqual(replies, [
            [403, '"invalid key"'],
            [403, '"invalid key"'],
            [403, '"Command Import_picked not allowed by ACL"'],
            [400, '"invalid request"'],
            [400, '"invalid request"'],
            [400, '"invalid request"'],
            [400, '"invalid request"'],
            [413, "request body too large"],
            [400, '"command import_read missing required key length"'],
            [400, '"invalid JSON body for command import_read"'],
            [200, '"1.0.0"'],
        ])

    def test_large_answers_to_script_messages_are_claimed_once_over_the_scheme(self):
        s = self.s
        # Over the reply's limit once in Base64.
        content = os.urandom(1600 * 1024)
        self.pick_backup(content, "Large Answer.corvinhall")
        got = s.execute_async("""
            const key = arguments[0];
            const post = (length) => window.webkit.messageHandlers.corvinhall.postMessage(
              'import_read\\n' + JSON.stringify({'x-corvinhall-key': key, 'content-type': 'application/json'}) +
              '\\n' + JSON.stringify({offset: 0, length})).catch(e => e.message);
            const claim = (token) => fetch('/__ipc/.answer/' + token, {method: 'POST', headers: {'x-corvinhall-key': key}});
            const lines = (reply) => { const [status, type] = reply.split('\\n', 2);
                                       return [status, type, reply.slice(status.length + type.length + 2)]; };
            (async () => {
              const small = lines(await post(16));
              const large = lines(await post(arguments[1]));
              const stranger = await fetch('/__ipc/.answer/' + large[2], {method: 'POST'});
              const first = await claim(large[2]);
              const bytes = Array.from(new Uint8Array(await first.arrayBuffer()));
              const again = await claim(large[2]);
              done({small, status: large[0], claimed: [first.status, first.headers.get('content-type')],
                    length: bytes.length, head: bytes.slice(0, 8), tail: bytes.slice(-8),
                    again: [again.status, await again.text()], stranger: stranger.status});
            })();""", self.run_key(), len(content))
        self.assertEqual(got["small"], ["200", "application/octet-stream",
                                        base64.b64encode(content[:16]).decode()])
        self.assertEqual(got["status"], "303")
        self.assertEqual(got["stranger"], 403)
        self.assertEqual(got["claimed"], [200, "application/octet-stream"])
        self.assertEqual((got["length"], got["head"], got["tail"]), (len(content), list(content[:8]), list(content[-8:])))
        self.assertEqual(got["again"], [404, '"not found"'])
        s.invoke("import_forget")

    def test_many_large_answers_at_once_each_reach_their_caller(self):
        s = self.s
        # Each is parked (over the reply's limit in Base64), and none waits for the others to be claimed.
        size = 1700 * 1024
        content = os.urandom(size)
        self.pick_backup(content, "Many Answers.corvinhall")
        got = s.execute_async("""
            const [size, count] = arguments;
            const hex = (buffer) => Array.from(new Uint8Array(buffer), b => b.toString(16).padStart(2, '0')).join('');
            const read = () => window.__CORVINHALL__.invoke('import_read', {offset: 0, length: size})
              .then(b => crypto.subtle.digest('SHA-256', b)).then(hex, e => 'failed: ' + String(e));
            Promise.all(Array.from({length: count}, read)).then(done);""", size, 64, timeout=300)
        self.assertEqual(got, [hashlib.sha256(content).hexdigest()] * 64)
        s.invoke("import_forget")

    def test_a_lock_or_a_reload_leaves_no_answer_or_body_to_the_fresh_page(self):
        s = self.s
        content = os.urandom(1700 * 1024)
        self.pick_backup(content, "Left Behind.corvinhall")
        key = self.run_key()
        for what, action in (("a lock", lambda: s.ask_fresh_page()),
                             ("a reload", lambda: s.execute("location.reload();"))):
            # An answer parked and a body begun, neither taken up.
            left = s.execute_async("""
                const [key, length] = arguments;
                (async () => {
                  const reply = await window.webkit.messageHandlers.corvinhall.postMessage(
                    'import_read\\n' + JSON.stringify({'x-corvinhall-key': key, 'content-type': 'application/json'}) +
                    '\\n' + JSON.stringify({offset: 0, length})).catch(e => e.message);
                  const piece = await fetch('/__ipc/.piece/', {method: 'POST', body: new Uint8Array([1, 2]), headers: {
                    'x-corvinhall-key': key, 'content-type': 'application/octet-stream', 'x-corvinhall-length': '2',
                    'x-corvinhall-total': '4'}});
                  done({status: reply.split('\\n', 1)[0], answer: reply.slice(reply.lastIndexOf('\\n') + 1),
                        body: await piece.json()});
                })();""", key, len(content))
            self.assertEqual(left["status"], "303", what)
            s.execute("window.__before_reload = true;")
            action()
            s.wait_for("return window.__before_reload === undefined;")
            after = s.execute_async("""
                const [key, answer, body] = arguments;
                const post = (path, body) => fetch(path, {method: 'POST', body, headers: {
                  'x-corvinhall-key': key, 'content-type': 'application/octet-stream', 'x-corvinhall-length': '2'}})
                  .then(r => r.status);
                Promise.all([post('/__ipc/.answer/' + answer), post('/__ipc/.piece/' + body, new Uint8Array([3, 4]))])
                  .then(done);""", key, left["answer"], left["body"])
            self.assertEqual(after, [404, 413], what)
            s.wait_for_page()
        s.invoke("import_forget")

    def pick_backup(self, content, name):
        """Makes a file of `content` the picked backup, through a second launch that names it."""
        backup = os.path.join(self.profile.env["HOME"], name)
        with open(backup, "wb") as f:
            f.write(content)
        subprocess.run([BINARY, backup], env=self.profile.env, capture_output=True, check=True, timeout=PATIENCE)
        self.s.execute_async("""
            const [name, size] = arguments;
            const poll = () => window.__CORVINHALL__.invoke('import_picked')
              .then(v => v && v.name === name && v.size === size ? done(true) : setTimeout(poll, 50));
            poll();""", name, len(content))

    def run_key(self):
        """The per-run key, taken from a request the bridge makes over the IPC scheme."""
        return self.s.execute_async("""
            const original = window.fetch;
            window.fetch = (url, init) => { window.fetch = original; done(init.headers['x-corvinhall-key']);
                                            return original(url, init); };
            window.__CORVINHALL__.invoke('import_stage_write', new Uint8Array(1)).catch(() => {});""")

    def test_navigation_to_other_origins_leaves_the_page_in_place(self):
        # The refused addresses below are meant to be refused.
        self.allow_console_errors(r"CONSOLE SECURITY ERROR (Not allowed to use restricted network port|Not allowed to load local resource)")
        s = self.s
        s.execute("window.__stay = 'here';")
        for target in ["http://127.0.0.1:9/", "https://127.0.0.1:9/index.html", "http://corvinhall.localhost:8080/",
                       "http://corvinhall.localhost/index.html",
                       "corvinhall://127.0.0.1/index.html", "file:///etc/hostname", "data:text/html,<p>x</p>",
                       "about:blank"]:
            with self.subTest(target=target):
                s.execute("location.href = arguments[0];", target)
                time.sleep(0.3)
                self.assertEqual(s.url(), PAGE_URL)
                self.assertEqual(s.execute("return window.__stay"), "here")

    def test_windows_are_never_opened(self):
        s = self.s
        self.assertEqual(len(s.handles()), 1)
        self.assertTrue(s.execute("return window.open(arguments[0]) === null;", APP_URL))
        self.assertTrue(s.execute("return window.open('http://127.0.0.1:9/', '_blank') === null;"))
        s.execute("""
            const a = document.createElement('a');
            a.id = 'e2e-new-window'; a.href = arguments[0]; a.target = '_blank'; a.textContent = 'open';
            document.body.appendChild(a);""", APP_URL)
        element = s._req("POST", "/element", {"using": "css selector", "value": "#e2e-new-window"})
        s._req("POST", f"/element/{next(iter(element.values()))}/click", {})
        time.sleep(0.5)
        self.assertEqual(len(s.handles()), 1)
        self.assertEqual(s.url(), PAGE_URL)
        s.execute("document.getElementById('e2e-new-window').remove();")

    def test_refused_web_addresses_answer_the_message(self):
        for url in ["file:///etc/passwd", "javascript:alert(1)", "ftp://example.com", "https://exa mple.com",
                    "https://[::1]/", "https://", "mailto:a@example.com", "  "]:
            with self.subTest(url=url):
                self.assertEqual(self.s.invoke("open_saved_website", {"url": url}),
                                 {"ok": False, "value": REFUSED_ADDRESS})
        self.assertEqual(self.s.invoke("open_saved_website", {}),
                         {"ok": False, "value": "command open_saved_website missing required key url"})

    def test_print_opens_the_print_dialog(self):
        s = self.s
        self.assertIsNone(x_window("Print", timeout=0.1))
        s.execute("window.__printEvents = [];"
                  "for (const name of ['beforeprint', 'afterprint'])"
                  "  window.addEventListener(name, () => window.__printEvents.push(name));")
        self.assertEqual(s.invoke("print_page"), {"ok": True, "value": None})
        dialog = x_window("Print")
        self.assertIsNotNone(dialog, "the print dialog did not open")
        self.assertEqual(s.execute("return window.__printEvents"), ["beforeprint"])
        x_keys(dialog, "Escape")
        self.assertTrue(wait_until(lambda: x_window("Print", timeout=0.1) is None), "the dialog stayed open")
        # The page's print clean-up runs when the dialog closes.
        self.assertEqual(s.wait_for("const e = window.__printEvents; return e.length === 2 ? e : null"),
                         ["beforeprint", "afterprint"])
        self.assertEqual(s.invoke("version"), {"ok": True, "value": "1.0.0"})

    def test_a_second_launch_hands_over_and_ends(self):
        before = app_pids(self.profile)
        self.assertEqual(len(before), 1)
        done = subprocess.run([BINARY], env=self.profile.env, capture_output=True, timeout=PATIENCE)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        self.assertEqual(app_pids(self.profile), before)
        self.assertEqual(len(self.s.handles()), 1)


class ProgramLifetime(unittest.TestCase):
    def test_web_storage_survives_a_restart(self):
        profile = Profile()
        driver = Driver(profile)
        try:
            s = driver.session()
            s.wait_for_page()
            s.execute("localStorage.setItem('auto_lock_timeout_ms', '300000');")
            s.close()
            self.assertTrue(wait_until(lambda: not app_pids(profile)), "the program did not end")

            s = driver.session()
            s.wait_for_page()
            self.assertEqual(s.execute("return localStorage.getItem('auto_lock_timeout_ms');"), "300000")
            s.close()
        finally:
            driver.close()
            profile.remove()

    def test_closing_the_window_ends_the_program_after_its_clean_up(self):
        profile = Profile()
        try:
            caches = os.path.join(profile.data_dir, "caches")
            os.makedirs(os.path.join(caches, "thumbs"))
            with open(os.path.join(caches, "thumbs", "item.bin"), "wb") as f:
                f.write(b"decrypted")
            program = subprocess.Popen([BINARY], env=profile.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            try:
                window = x_window("Corvinhall")
                self.assertIsNotNone(window, "window main did not appear")
                x_close(window)
                _, errors = program.communicate(timeout=PATIENCE)
            finally:
                if program.poll() is None:
                    program.kill()
                    program.wait()
            self.assertEqual(program.returncode, 0, errors.decode(errors="replace"))
            self.assertEqual(os.listdir(caches), [], "the exit handler empties the cache folder")
        finally:
            profile.remove()

    def test_each_profile_starts_empty(self):
        profile = Profile()
        driver = Driver(profile)
        try:
            s = driver.session()
            s.wait_for_page()
            self.assertIsNone(s.execute("return localStorage.getItem('auto_lock_timeout_ms');"))
            self.assertTrue(os.path.isdir(os.path.join(profile.data_dir, "webview")))
            s.close()
        finally:
            driver.close()
            profile.remove()


if __name__ == "__main__":
    os.makedirs(OUTPUT, exist_ok=True)
    unittest.main(verbosity=2)
