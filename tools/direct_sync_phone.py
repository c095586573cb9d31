#!/usr/bin/python3
"""A phone of our own for the direct sync: it scans the desktop's sync code,
connects, runs the Noise NKpsk0 handshake as the initiator (dissononce),
proves the vault, and pushes its records, serving the files the desktop asks
for with flow control. Faults can be switched on to check the desktop's side.

usage: direct_sync_phone.py CODE --dek-b64 KEY --vault-id ID --push FILE
           [--connect HOST] [--fault NAME] [--pause-on-file] [--hold-mid-file [--hold-rate MIB]]
           [--device-id HEX] [--name TEXT]
The push file is JSON: {"envelope": ... or null, "records": [...], "files": {content id: Base64 bytes},
"paths": {content id: a file holding the bytes}}.
Prints one JSON object per line for every step ("event": ...); exits 0 when the
exchange ended as the phone expected (with a fault: when the desktop refused it).
With --hold-mid-file the first file asked for never ends: the phone streams zeros
(never the last chunk; --hold-rate MiB a second, else as fast as the desktop takes
them), says "mid-file" at the first acknowledgement, and then reports every
message it got until the desktop closed the link ("ended", with "ran_out" when
the stream had reached the last chunk first); it stops sending once the desktop
has failed the sync.
"""

import argparse
import base64
import hashlib
import hmac
import json
import select
import socket
import struct
import sys
import time

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from dissononce.cipher.chachapoly import ChaChaPolyCipher
from dissononce.dh.x25519.public import PublicKey
from dissononce.dh.x25519.x25519 import X25519DH
from dissononce.hash.sha256 import SHA256Hash
from dissononce.processing.handshakepatterns.interactive.NK import NKHandshakePattern
from dissononce.processing.impl.cipherstate import CipherState
from dissononce.processing.impl.handshakestate import HandshakeState
from dissononce.processing.impl.symmetricstate import SymmetricState
from dissononce.processing.modifiers.psk import PSKPatternModifier

PREFIX = "corvinhall-sync:1:"
PROLOGUE = b"corvinhall-direct-sync-v1|"
HELLO, INFO, STATE_REQUEST, STATE, PUSH, MERGED, FILE_REQUEST, FILE_CHUNK, FILE_MISSING, FILE_ACK, DONE, FAIL, PING = \
    range(1, 14)
NAMES = {1: "HELLO", 2: "INFO", 3: "STATE_REQUEST", 4: "STATE", 5: "PUSH", 6: "MERGED", 7: "FILE_REQUEST",
         8: "FILE_CHUNK", 9: "FILE_MISSING", 10: "FILE_ACK", 11: "DONE", 12: "FAIL", 13: "PING"}
CHUNK = 49152
WINDOW = 4194304
CONNECT_TIMEOUT = 10.0

FAULTS = ("wrong-key", "tamper", "replay", "push-before-info", "vanish-mid-merge", "old-version", "stall")


def say(event, **fields):
    print(json.dumps({"event": event, **fields}), flush=True)


def parse_code(text):
    if not text.startswith(PREFIX):
        raise ValueError("not a sync code")
    packed = text[len(PREFIX):]
    record = base64.urlsafe_b64decode(packed + "=" * (-len(packed) % 4))
    n = record[6]
    if len(record) != 71 + 4 * n:
        raise ValueError("bad code length")
    expiry, port = struct.unpack(">IH", record[:6])
    if expiry < int(time.time()):
        raise ValueError("expired code")
    addresses = [".".join(str(b) for b in record[7 + 4 * i:11 + 4 * i]) for i in range(n)]
    return {"port": port, "addresses": addresses, "public": record[7 + 4 * n:39 + 4 * n],
            "psk": record[39 + 4 * n:71 + 4 * n]}


def link_key(dek):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=b"corvinhall-sync-v1", info=b"link").derive(dek)


def proof(dek, role, vault_id, handshake_hash):
    data = f"corvinhall-direct-sync-v1|proof|{role}|{vault_id}|".encode() + handshake_hash
    return base64.b64encode(hmac.new(link_key(dek), data, hashlib.sha256).digest()).decode()


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode()


class Closed(Exception):
    pass


class Channel:
    def __init__(self, sock):
        self.sock = sock
        self.buf = b""
        self.send_cs = self.recv_cs = None
        self.acked = 0
        self.last_frame = None

    def read_frame(self):
        while True:
            if len(self.buf) >= 2:
                (n,) = struct.unpack(">H", self.buf[:2])
                if len(self.buf) >= 2 + n:
                    body, self.buf = self.buf[2:2 + n], self.buf[2 + n:]
                    return body
            chunk = self.sock.recv(65536)
            if not chunk:
                raise Closed()
            self.buf += chunk

    def write_frame(self, body):
        self.last_frame = struct.pack(">H", len(body)) + body
        self.sock.sendall(self.last_frame)

    def send(self, kind, body=b""):
        self.write_frame(self.send_cs.encrypt_with_ad(b"", bytes([kind]) + body))

    def send_json(self, kind, value):
        self.send(kind, compact(value))

    def send_multi(self, kind, value):
        data = compact(value)
        at = 0
        while True:
            piece = data[at:at + CHUNK]
            at += len(piece)
            self.send(kind, bytes([1 if at < len(data) else 0]) + piece)
            if at >= len(data):
                break

    def recv_one(self):
        """The next message of any type; acknowledgements are counted on the way."""
        plain = self.recv_cs.decrypt_with_ad(b"", self.read_frame())
        kind, body = plain[0], plain[1:]
        if kind == FILE_ACK:
            self.acked = max(self.acked, json.loads(body)["n"])
        return kind, body

    def recv(self):
        """The next message other than PING and FILE_ACK."""
        while True:
            kind, body = self.recv_one()
            if kind not in (PING, FILE_ACK):
                return kind, body

    def recv_multi(self, kind):
        pieces = b""
        while True:
            k, body = self.recv()
            if k != kind:
                return k, body
            pieces += body[1:]
            if body[0] == 0:
                return kind, pieces


def connect(code, override):
    hosts = [override] if override else code["addresses"]
    deadline = time.monotonic() + CONNECT_TIMEOUT
    last = None
    for host in hosts:
        try:
            return socket.create_connection((host, code["port"]), timeout=max(0.1, deadline - time.monotonic()))
        except OSError as e:
            last = e
    raise last


def serve_file(ch, content_id, files, pause):
    if pause:
        say("paused", id=content_id)
        sys.stdin.readline()
    data = files.get(content_id)
    if data is None:
        ch.send(FILE_MISSING)
        return
    ch.acked = 0
    sent = 0
    while True:
        piece = data[sent:sent + CHUNK]
        sent += len(piece)
        ch.send(FILE_CHUNK, bytes([1 if sent < len(data) else 0]) + piece)
        while sent - ch.acked > WINDOW:
            kind, body = ch.recv_one()
            if kind == FAIL:
                raise Closed()
        if sent >= len(data):
            break
    say("file-sent", id=content_id, size=len(data))


def readable(ch, timeout):
    """Whether a message is waiting, or comes within `timeout` seconds."""
    if len(ch.buf) >= 2 and len(ch.buf) >= 2 + struct.unpack(">H", ch.buf[:2])[0]:
        return True
    return bool(select.select([ch.sock], [], [], max(0.0, timeout))[0])


def hold_mid_file(ch, size, rate):
    """Streams a file whose last chunk never comes, at `rate` bytes a second (0: as fast as the
    desktop takes them), until the desktop fails the sync; reports what the desktop sent from
    the first acknowledgement on, until it closed the link."""
    seen = None
    failed = False

    def take():
        nonlocal seen, failed
        kind, body = ch.recv_one()
        if seen is None and kind == FILE_ACK:
            seen = []
            say("mid-file", acked=ch.acked)
            return
        entry = {"kind": NAMES.get(kind, kind)}
        if kind == FAIL:
            failed = True
            entry["reason"] = json.loads(body)["reason"]
        if seen is not None:
            seen.append(entry)

    ch.acked = 0
    sent = 0
    end = "eof"
    ran_out = False
    start = time.monotonic()
    try:
        try:
            while not failed and sent + CHUNK < size:
                due = start + sent / rate if rate else start
                while not failed and (sent - ch.acked > WINDOW or readable(ch, due - time.monotonic())):
                    take()
                if failed:
                    break
                ch.send(FILE_CHUNK, bytes([1]) + bytes(CHUNK))
                sent += CHUNK
            ran_out = not failed
        except (BrokenPipeError, ConnectionResetError):
            pass
        while True:
            take()
    except Closed:
        pass
    except ConnectionResetError:
        end = "reset"
    say("ended", seen=seen, sent=sent, ran_out=ran_out, by=end)
    return failed


def run(args):
    code = parse_code(args.code)
    dek = base64.b64decode(args.dek_b64)
    with open(args.push) as f:
        push = json.load(f)
    files = {k: base64.b64decode(v) for k, v in push.pop("files", {}).items()}
    for content_id, path in push.pop("paths", {}).items():
        with open(path, "rb") as f:
            files[content_id] = f.read()
    fault = args.fault
    sizes = {ref["id"]: ref["size"] for r in push["records"] for ref in (r.get("blobs") or {}).values()}

    sock = connect(code, args.connect)
    sock.settimeout(None)
    ch = Channel(sock)
    hs = HandshakeState(SymmetricState(CipherState(ChaChaPolyCipher()), SHA256Hash()), X25519DH())
    hs.initialize(PSKPatternModifier(0).modify(NKHandshakePattern()), True, PROLOGUE + args.code.encode(),
                  rs=PublicKey(code["public"]), psks=(code["psk"],))
    buf = bytearray()
    hs.write_message(bytes([2] if fault == "old-version" else [1]), buf)
    ch.write_frame(bytes(buf))
    payload = bytearray()
    ch.send_cs, ch.recv_cs = hs.read_message(ch.read_frame(), payload)
    say("handshake", payload=list(payload))
    if payload != bytearray([1]):
        return fault == "old-version"
    h = hs.symmetricstate.get_handshake_hash()

    own_dek = bytes(32) if fault == "wrong-key" else dek
    ch.send_json(HELLO, {"v": 1, "proof": proof(own_dek, "scans", args.vault_id, h)})
    kind, body = ch.recv()
    hello = json.loads(body) if kind == HELLO else {}
    if hello.get("proof") != proof(dek, "shows", args.vault_id, h):
        say("desktop-not-proven", kind=NAMES.get(kind))
        if fault != "wrong-key":
            ch.send_json(FAIL, {"reason": "other-vault"})
            return False
    if fault == "wrong-key":
        kind, body = ch.recv()
        say("refused", reason=json.loads(body)["reason"] if kind == FAIL else NAMES.get(kind))
        return kind == FAIL and json.loads(body)["reason"] == "other-vault"

    if fault == "push-before-info":
        ch.send_multi(PUSH, push)
        kind, body = ch.recv()
        say("refused", reason=json.loads(body)["reason"] if kind == FAIL else NAMES.get(kind))
        return kind == FAIL

    ch.send_json(INFO, {"deviceId": args.device_id, "name": args.name, "syncId": args.sync_id})
    kind, body = ch.recv()
    if kind != INFO:
        say("unexpected", kind=NAMES.get(kind), body=body.decode(errors="replace"))
        return False
    say("info", **json.loads(body))

    if fault in ("tamper", "replay"):
        if fault == "tamper":
            sealed = bytearray(ch.send_cs.encrypt_with_ad(b"", bytes([STATE_REQUEST])))
            sealed[-1] ^= 1
            ch.write_frame(bytes(sealed))
        else:
            ch.send(STATE_REQUEST)
            ch.sock.sendall(ch.last_frame)
        kinds = []
        try:
            while True:
                kind, body = ch.recv()
                kinds.append(NAMES.get(kind))
                if kind == FAIL:
                    say("refused", reason=json.loads(body)["reason"])
                    return json.loads(body)["reason"] == "failed"
        except Closed:
            say("closed", seen=kinds)
            return False

    ch.send(STATE_REQUEST)
    kind, state = ch.recv_multi(STATE)
    say("state", body=json.loads(state))
    ch.send_multi(PUSH, push)
    while True:
        kind, body = ch.recv()
        if kind == FILE_REQUEST:
            content_id = json.loads(body)["id"]
            if fault == "vanish-mid-merge":
                say("vanished")
                sock.close()
                return True
            if fault == "stall":
                say("stalling")
                time.sleep(args.stall_seconds)
                continue
            if args.hold_mid_file:
                return hold_mid_file(ch, sizes[content_id], args.hold_rate * 1048576)
            serve_file(ch, content_id, files, args.pause_on_file)
        elif kind == MERGED:
            merged = json.loads(body)
            say("merged", **merged)
            break
        elif kind == FAIL:
            say("refused", reason=json.loads(body)["reason"])
            return False
        else:
            say("unexpected", kind=NAMES.get(kind))
            return False
    if merged["applied"] > 0 or merged["restamped"] > 0:
        ch.send(STATE_REQUEST)
        ch.recv_multi(STATE)
    ch.send(DONE)
    say("done")
    time.sleep(0.1)
    sock.close()
    return True


def main():
    p = argparse.ArgumentParser()
    p.add_argument("code")
    p.add_argument("--dek-b64", required=True)
    p.add_argument("--vault-id", required=True)
    p.add_argument("--push", required=True)
    p.add_argument("--connect")
    p.add_argument("--fault", choices=FAULTS)
    p.add_argument("--pause-on-file", action="store_true")
    p.add_argument("--hold-mid-file", action="store_true")
    p.add_argument("--hold-rate", type=float, default=0.0, help="MiB a second for --hold-mid-file; 0: unpaced")
    p.add_argument("--stall-seconds", type=float, default=40.0)
    p.add_argument("--device-id", default="a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0")
    p.add_argument("--name", default="Test phone")
    p.add_argument("--sync-id", default=None)
    args = p.parse_args()
    try:
        ok = run(args)
    except Closed:
        say("closed")
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
