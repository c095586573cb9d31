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
        "deep": "[" * 130 + "]" * 130,
        "bad": '{"a":[1,]}',
        "utf8": '{"t":"pl\xe4in"}',
    }.items():
        write("request_body", name, text)

    stream = frame(b"") + frame(b"abc") + frame(bytes(300)) + frame(bytes(65535))[:-10]
    write("frame_reader", "mixed", b"\x03" + stream)
    write("frame_reader", "one_byte_steps", b"\x00" + frame(b"xy") * 5)

    write("handshake", "short", bytes(32))
    write("handshake", "message1_size", bytes(48 + 32))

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
