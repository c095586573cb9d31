#!/usr/bin/env python3
"""Writes the starting inputs of the fuzz targets under fuzz/corpus/<target>/.

Seeds are small hand-made examples of each format, so a replay run covers the
main paths of every reader. Usage: tools/make_fuzz_seeds.py [SIGNATURE_FILE]
(a minisign signature of the text "installer" by the key in update_fuzz.cpp).
"""
import base64
import json
import pathlib
import struct
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent / "fuzz" / "corpus"


def write(target, name, data):
    folder = ROOT / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data if isinstance(data, bytes) else data.encode())


def frame(body):
    return struct.pack(">H", len(body)) + body


def main():
    for name, text in {
        "args": '{"sql":"SELECT ?","params":[1,-2,1.5,true,null,"x",{"stagedFile":"f.enc"}]}',
        "strings": '{"text":"caf\\u00e9 \\ud83d\\ude00 \\"q\\" \\\\ \\n","cause":null}',
        "repeats": '{"a":1,"b":2,"a":3}',
        "channel": '{"onEvent":"__CHANNEL__:7","offset":18446744073709551615,"length":4294967296}',
        "channel_signed": '{"onEvent":"__CHANNEL__:-1","id":"__CHANNEL__: 18446744073709551616","cause":"__CHANNEL__:+1"}',
        "not_an_object": '[{"snapshotFor":null,"onEvent":{"id":7}}]',
        "deep": "[" * 130 + "]" * 130,
        "bad": '{"a":[1,]}',
        "utf8": '{"t":"pl\xe4in"}',
    }.items():
        write("request_body", name, text)

    stream = frame(b"") + frame(b"abc") + frame(bytes(300)) + frame(bytes(65535))[:-10]
    write("frame_reader", "mixed", b"\x03" + stream)
    write("frame_reader", "one_byte_steps", b"\x00" + frame(b"xy") * 5)

    # Handshake: mode (0 as built, 1 a byte flipped, 2 cut short, 3 replaced), position, value, versions.
    def handshake(mode, position, value, versions):
        return bytes([mode]) + struct.pack(">H", position) + bytes([value]) + bytes(versions)

    write("handshake", "version2", handshake(0, 0, 0, [2]))
    write("handshake", "version1", handshake(0, 0, 0, [1]))
    write("handshake", "both_versions", handshake(0, 0, 0, [1, 2]))
    write("handshake", "no_known_version", handshake(0, 0, 0, [3, 1]))
    write("handshake", "no_versions", handshake(0, 0, 0, []))
    write("handshake", "ephemeral_flipped", handshake(1, 5, 0x80, [2]))
    write("handshake", "tag_flipped", handshake(1, 48, 1, [2]))
    write("handshake", "cut_short", handshake(2, 47, 0, [2]))
    write("handshake", "replaced", handshake(3, 0, 0, bytes(48)))

    # Transfer: flags (1 this computer confirms first, 2 version 1), then type, length, body.
    def message(kind, body=b""):
        return bytes([kind]) + struct.pack(">H", len(body)) + body

    confirm, cancel, offer, key, data, end, failed = 1, 2, 3, 6, 7, 8, 10
    copy = "copy-0123456789abcdef"
    v2_offer = json.dumps({"vaultId": "vault-1", "copyId": copy, "bytes": 10}).encode()
    v1_offer = json.dumps({"vaultId": "vault-1", "bytes": 10}).encode()
    passphrase = b"correct horse battery staple"
    body = message(key, passphrase) + message(data, b"0123") + message(data, b"456789")
    body += message(end, b'{"bytes":10}')
    write("transfer", "whole_copy_v2", b"\x01" + message(confirm) + message(offer, v2_offer) + body)
    write("transfer", "whole_copy_v1", b"\x03" + message(confirm) + message(offer, v1_offer) + body)
    write("transfer", "after_the_copy", b"\x01" + message(confirm) + message(offer, v2_offer) + body +
          message(data, b"x") + message(cancel))
    write("transfer", "resent_offer", b"\x01" + message(confirm) + message(offer, v2_offer) +
          message(offer, v2_offer))
    write("transfer", "offer_before_confirm", b"\x00" + message(offer, v2_offer))
    write("transfer", "short_end", b"\x01" + message(confirm) + message(offer, v2_offer) + message(key, passphrase) +
          message(data, b"0123") + message(end, b'{"bytes":4}'))
    write("transfer", "unsealed", b"\x01" + message(confirm) + message(0x80 | data, bytes(40)))
    write("transfer", "phone_fails", b"\x01" + message(failed))
    resumed = message(key, passphrase) + message(data, b"456789") + message(end, b'{"bytes":10}')
    write("transfer", "resumed", b"\x05" + message(confirm) + message(offer, v2_offer) + resumed)
    write("transfer", "resume_other_copy", b"\x05" + message(confirm) +
          message(offer, v2_offer.replace(b"0123456789", b"9876543210")) + body)

    write("asset_path", "index", "/index.html")
    write("asset_path", "escapes", "/a%2Fb/%2e%2e/c%00.js")
    write("asset_path", "table", b"\x00\x00\x00\x01" + b"/x" + bytes(8))

    description = {"version": "1.0.1", "platforms": {"linux-x86_64": {"url": "https://example.org/i", "signature": "c2ln"}}}
    write("update", "description", b"\x02" + json.dumps(description).encode())
    write("update", "comment", b"\x01" + b"timestamp:1\tversion:1.0.1")
    write("update", "semver", b"\x03" + b"1.2.3-rc.1+build.5")
    if len(sys.argv) > 1:
        signature = pathlib.Path(sys.argv[1]).read_bytes()
        write("update", "signature", b"\x00" + base64.b64encode(signature))

    write("stores", "store", json.dumps(["/home/user/Sync", "/home/user/Documents"]))
    write("stores", "meta", '{"vaultId":"v","copyId":"copy-0123456789abcdef","bytes":10,"startedAt":42}')
    write("stores", "meta_array", '["v","copy-0123456789abcdef",10,42]')
    write("stores", "snapshot", "vault-0000001700000000000.sqlite")


if __name__ == "__main__":
    main()
