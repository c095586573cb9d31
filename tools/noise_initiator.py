#!/usr/bin/python3
"""An independent Noise_NKpsk0_25519_ChaChaPoly_SHA256 initiator (dissononce),
driven line by line, for checking the page's responder.

usage: noise_initiator.py RESPONDER_PUBLIC_HEX PSK_HEX PROLOGUE_HEX PAYLOAD_HEX
Prints "msg1 HEX". Then reads lines:
  "msg2 HEX"  -> prints "payload HEX" and "hash HEX"
  "send HEX"  -> prints "cipher HEX" (initiator to responder)
  "recv HEX"  -> prints "plain HEX" or "fail"
"""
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


def main():
    public, psk, prologue, payload = (bytes.fromhex(a) for a in sys.argv[1:5])
    hs = HandshakeState(SymmetricState(CipherState(ChaChaPolyCipher()), SHA256Hash()), X25519DH())
    pattern = PSKPatternModifier(0).modify(NKHandshakePattern())
    hs.initialize(pattern, True, prologue, rs=PublicKey(public), psks=(psk,))
    buf = bytearray()
    hs.write_message(payload, buf)
    print("msg1 " + bytes(buf).hex(), flush=True)
    send = recv = None
    for line in sys.stdin:
        word, _, arg = line.strip().partition(" ")
        data = bytes.fromhex(arg)
        if word == "msg2":
            out = bytearray()
            send, recv = hs.read_message(data, out)
            print("payload " + bytes(out).hex(), flush=True)
            print("hash " + hs.symmetricstate.get_handshake_hash().hex(), flush=True)
        elif word == "send":
            print("cipher " + send.encrypt_with_ad(b"", data).hex(), flush=True)
        elif word == "recv":
            try:
                print("plain " + recv.decrypt_with_ad(b"", data).hex(), flush=True)
            except Exception:
                print("fail", flush=True)


if __name__ == "__main__":
    main()
