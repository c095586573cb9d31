#!/usr/bin/python3
"""An independent phone for the receive protocol, built on dissononce.

usage: transfer_phone.py PORT PAIRING_TEXT SIZE
Prints "number=NNNNNN" after the handshake and "sha256=HEX" of the copy it
sends, then sends it once the computer confirms, and exits 0 on DONE.
"""
import base64
import hashlib
import hmac
import json
import random
import socket
import struct
import sys

from dissononce.cipher.chachapoly import ChaChaPolyCipher
from dissononce.dh.x25519.public import PublicKey
from dissononce.dh.x25519.x25519 import X25519DH
from dissononce.hash.sha256 import SHA256Hash
from dissononce.processing.handshakepatterns.interactive.NK import NKHandshakePattern
from dissononce.processing.impl.cipherstate import CipherState
from dissononce.processing.impl.handshakestate import HandshakeState
from dissononce.processing.impl.symmetricstate import SymmetricState
from dissononce.processing.modifiers.psk import PSKPatternModifier

CONFIRM, OFFER, ACCEPT, KEY, DATA, END, DONE, ACK = 1, 3, 4, 6, 7, 8, 9, 11


def read_exact(sock, n):
    out = b""
    while len(out) < n:
        chunk = sock.recv(n - len(out))
        if not chunk:
            raise EOFError("connection closed")
        out += chunk
    return out


def read_frame(sock):
    (n,) = struct.unpack(">H", read_exact(sock, 2))
    return read_exact(sock, n)


def send_frame(sock, body):
    sock.sendall(struct.pack(">H", len(body)) + body)


def main():
    port, text, size = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    prefix = "corvinhall-transfer:1:"
    assert text.startswith(prefix)
    b64 = text[len(prefix):]
    record = base64.urlsafe_b64decode(b64 + "=" * (-len(b64) % 4))
    n = record[6]
    public = record[7 + 4 * n:39 + 4 * n]
    psk = record[39 + 4 * n:71 + 4 * n]

    dh = X25519DH()
    hs = HandshakeState(SymmetricState(CipherState(ChaChaPolyCipher()), SHA256Hash()), dh)
    pattern = PSKPatternModifier(0).modify(NKHandshakePattern())
    hs.initialize(pattern, True, b"corvinhall-transfer-v1|" + text.encode(), rs=PublicKey(public), psks=(psk,))

    sock = socket.create_connection(("127.0.0.1", port))
    buf = bytearray()
    hs.write_message(bytes([2]), buf)
    send_frame(sock, bytes(buf))
    payload = bytearray()
    send_cs, recv_cs = hs.read_message(read_frame(sock), payload)
    assert bytes(payload) == bytes([2, 1]), payload
    h = hs.symmetricstate.get_handshake_hash()
    prk = hmac.new(bytes(32), h, hashlib.sha256).digest()
    t = hmac.new(prk, b"corvinhall-transfer-sas-v1\x01", hashlib.sha256).digest()
    number = "%06d" % (int.from_bytes(t[:4], "big") % 1000000)

    copy = random.Random(7).randbytes(size)
    print("number=" + number, flush=True)
    print("sha256=" + hashlib.sha256(copy).hexdigest(), flush=True)

    def send(kind, body=b""):
        send_frame(sock, send_cs.encrypt_with_ad(b"", bytes([kind]) + body))

    def receive():
        plain = recv_cs.decrypt_with_ad(b"", read_frame(sock))
        return plain[0], plain[1:]

    kind, _ = receive()
    assert kind == CONFIRM, kind
    send(CONFIRM)
    send(OFFER, json.dumps({"vaultId": "python-vault", "copyId": "python-copy-0123456789", "bytes": size}).encode())
    kind, body = receive()
    assert kind == ACCEPT and json.loads(body) == {"from": 0}, (kind, body)
    send(KEY, b"a passphrase from python")
    for at in range(0, size, 65000):
        send(DATA, copy[at:at + 65000])
    send(END, json.dumps({"bytes": size}).encode())
    while True:
        kind, body = receive()
        if kind == ACK:
            continue
        assert kind == DONE, kind
        break
    print("done", flush=True)


if __name__ == "__main__":
    main()
