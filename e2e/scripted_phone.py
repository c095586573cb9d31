"""A phone of our own for the receive protocol: it reads the computer's pairing
text, connects, runs the Noise NKpsk0 handshake as the initiator and sends a
vault copy in typed messages, one step at a time so a test can break in
anywhere (stop half way, resume, cancel, wait for the computer's answer).
"""

import base64
import hashlib
import hmac
import json
import socket
import struct

from dissononce.cipher.chachapoly import ChaChaPolyCipher
from dissononce.dh.x25519.public import PublicKey
from dissononce.dh.x25519.x25519 import X25519DH
from dissononce.hash.sha256 import SHA256Hash
from dissononce.processing.handshakepatterns.interactive.NK import NKHandshakePattern
from dissononce.processing.impl.cipherstate import CipherState
from dissononce.processing.impl.handshakestate import HandshakeState
from dissononce.processing.impl.symmetricstate import SymmetricState
from dissononce.processing.modifiers.psk import PSKPatternModifier

PREFIX = "corvinhall-transfer:1:"
PROLOGUE = b"corvinhall-transfer-v1|"
SAS_LABEL = b"corvinhall-transfer-sas-v1"
CONFIRM, CANCEL, OFFER, ACCEPT, KEY, DATA, END, DONE, FAILED, ACK = 1, 2, 3, 4, 6, 7, 8, 9, 10, 11
NAMES = {1: "CONFIRM", 2: "CANCEL", 3: "OFFER", 4: "ACCEPT", 6: "KEY", 7: "DATA", 8: "END", 9: "DONE",
         10: "FAILED", 11: "ACK"}
# The largest body one transport frame carries: 65535 less the 16-byte tag and the type byte.
MAX_BODY = 65518


def parse_pairing_text(text):
    """The packed record of a pairing text: expiry, port, addresses, the computer's key and the pre-shared key."""
    if not text.startswith(PREFIX):
        raise ValueError("not a pairing text: " + text[:30])
    packed = text[len(PREFIX):]
    if any(c in packed for c in "=+/"):
        raise ValueError("not URL-safe Base64 without padding")
    record = base64.urlsafe_b64decode(packed + "=" * (-len(packed) % 4))
    (expiry, port, n) = struct.unpack(">IHB", record[:7])
    if not 1 <= n <= 4 or len(record) != 71 + 4 * n:
        raise ValueError("bad record length")
    addresses = [".".join(str(b) for b in record[7 + 4 * i:11 + 4 * i]) for i in range(n)]
    return {"expiry": expiry, "port": port, "addresses": addresses,
            "public": record[7 + 4 * n:39 + 4 * n], "psk": record[39 + 4 * n:71 + 4 * n]}


def sas_number(handshake_hash):
    prk = hmac.new(bytes(32), handshake_hash, hashlib.sha256).digest()
    t = hmac.new(prk, SAS_LABEL + b"\x01", hashlib.sha256).digest()
    return "%06d" % (int.from_bytes(t[:4], "big") % 1000000)


class ScriptedPhone:
    def __init__(self, pairing_text, versions=(2,), timeout=30.0):
        self.text = pairing_text
        self.code = parse_pairing_text(pairing_text)
        self.versions = bytes(versions)
        self.timeout = timeout
        self.sock = None
        self.version = None
        self.number = None
        self._buffer = b""

    # ---- framing ----
    def _read_exact(self, n):
        while len(self._buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("the computer closed the connection")
            self._buffer += chunk
        out, self._buffer = self._buffer[:n], self._buffer[n:]
        return out

    def _read_frame(self):
        (n,) = struct.unpack(">H", self._read_exact(2))
        return self._read_exact(n)

    def _send_frame(self, body):
        self.sock.sendall(struct.pack(">H", len(body)) + body)

    # ---- session ----
    def connect(self):
        """Connects to the first address of the code and runs the handshake; answers the six-digit number."""
        self.sock = socket.create_connection((self.code["addresses"][0], self.code["port"]), timeout=self.timeout)
        hs = HandshakeState(SymmetricState(CipherState(ChaChaPolyCipher()), SHA256Hash()), X25519DH())
        pattern = PSKPatternModifier(0).modify(NKHandshakePattern())
        hs.initialize(pattern, True, PROLOGUE + self.text.encode(), rs=PublicKey(self.code["public"]),
                      psks=(self.code["psk"],))
        message = bytearray()
        hs.write_message(self.versions, message)
        self._send_frame(bytes(message))
        payload = bytearray()
        self._send, self._recv = hs.read_message(self._read_frame(), payload)
        if len(payload) != 2 or payload[1] != 1:
            raise AssertionError(f"message 2 payload {bytes(payload)!r}")
        self.version = payload[0]
        self.number = sas_number(hs.symmetricstate.get_handshake_hash())
        return self.number

    def send(self, kind, body=b""):
        self._send_frame(self._send.encrypt_with_ad(b"", bytes([kind]) + body))

    def send_json(self, kind, value):
        self.send(kind, json.dumps(value, separators=(",", ":")).encode())

    def receive(self):
        """The computer's next message as (type, body); ACKs are kept in self.acks."""
        plain = self._recv.decrypt_with_ad(b"", self._read_frame())
        return plain[0], bytes(plain[1:])

    def receive_not_ack(self):
        while True:
            kind, body = self.receive()
            if kind != ACK:
                return kind, body

    def offer(self, vault_id, copy_id, size, restarted=None):
        """Sends OFFER and answers the offset the computer's ACCEPT names."""
        value = {"vaultId": vault_id, "bytes": size, "copyId": copy_id}
        if restarted is not None:
            value["restarted"] = restarted
        self.send_json(OFFER, value)
        kind, body = self.receive_not_ack()
        if kind != ACCEPT:
            raise AssertionError(f"expected ACCEPT, got {NAMES.get(kind, kind)}")
        return json.loads(body)["from"] if self.version == 2 else 0

    def send_data(self, data, start, stop):
        for at in range(start, stop, MAX_BODY):
            self.send(DATA, data[at:min(stop, at + MAX_BODY)])

    def close(self):
        if self.sock is not None:
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.sock.close()
            self.sock = None
