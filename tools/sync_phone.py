#!/usr/bin/python3
"""A scripted phone that writes a sync folder the way the phone app does, for
the desktop's tests. It is written from the folder's description only and uses
Python's own crypto, so the desktop's reading is checked against an
independent writer.

  sync_phone.py vectors OUT.json            known answers: sync keys, content hashes,
                                            blob names, a sealed journal, an envelope
  sync_phone.py folder DIR [FLAGS...]       a sync folder with two devices and
                                            DIR/scenario.json naming what a sync must give

Flags of `folder`: placeholder (a journal not downloaded yet), password (the
phone changed the master password), tampered (the envelope's MAC is wrong),
newer (one device's envelope is of a newer version), badblob (a file's bytes
changed after its record was written), empty (the sync tree holds nothing).

  sync_phone.py bench DIR ITEMS FILES BYTES a large folder for the benchmark
  sync_phone.py long DIR CHARS              a folder whose credential has a label and a user
                                            name of CHARS characters each (a damaged or hostile
                                            folder), beside a few ordinary items
"""

import base64
import hashlib
import hmac
import json
import os
import shutil
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_fixtures as mf  # noqa: E402

SYNC_SALT = b"corvinhall-sync-v1"
ROOT = "Corvinhall Sync"
SYNC_ID = "5a1e0c0ffee000000000000000000001"
PHONE = "a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0"
TABLET = "b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1"
# 2026-12-01T00:00:00Z: well in the past of any test run, never a day ahead.
T0 = 1796083200000

KINDS = {
    "credentials": (["id", "vault_id", "label", "category", "encrypted_data", "dedupe_key", "created_at", "updated_at"],
                    ["encrypted_data"], [], ["dedupe_key"]),
    "notes": (["id", "vault_id", "title", "encrypted_body", "category", "created_at", "updated_at"],
              ["encrypted_body"], [], []),
    "documents": (["id", "vault_id", "label", "category", "file_name", "file_type", "file_size", "encrypted_file_path",
                   "notes_encrypted", "expires_on_encrypted", "created_at", "updated_at"],
                  ["notes_encrypted", "expires_on_encrypted"], ["encrypted_file_path"], []),
    "messages": (["id", "vault_id", "label", "recipient", "category", "media_type", "file_name", "file_type", "file_size",
                  "duration", "encrypted_file_path", "thumbnail_encrypted_path", "notes_encrypted", "open_on_encrypted",
                  "transcript_encrypted", "created_at", "updated_at"],
                 ["notes_encrypted", "open_on_encrypted", "transcript_encrypted"],
                 ["encrypted_file_path", "thumbnail_encrypted_path"], []),
    "records": (["id", "vault_id", "kind", "label", "category", "encrypted_data", "created_at", "updated_at"],
                ["encrypted_data"], [], []),
    "emergency_cards": (["id", "vault_id", "encrypted_data", "created_at", "updated_at"], ["encrypted_data"], [], []),
    "executor_letters": (["id", "vault_id", "encrypted_data", "created_at", "updated_at"], ["encrypted_data"], [], []),
}
SINGLETONS = ("emergency_cards", "executor_letters")


def sync_keys(dek: bytes) -> dict:
    def one(label: str) -> bytes:
        return HKDF(algorithm=hashes.SHA256(), length=32, salt=SYNC_SALT, info=label.encode()).derive(dek)
    return {label: one(label) for label in ("record", "hash", "name", "envelope", "link")}


def compact(value) -> str:
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def mac(key: bytes, data: bytes) -> bytes:
    return hmac.new(key, data, hashlib.sha256).digest()


def content_hash(keys: dict, dek: bytes, kind: str, row: dict, blob_ids: dict) -> str:
    columns, encrypted, files, derived = KINDS[kind]
    pairs = []
    for c in columns:
        if c in ("id", "vault_id", "created_at", "updated_at") or c in derived or c in files:
            continue
        v = row.get(c)
        if c in encrypted and isinstance(v, str) and v != "":
            v = mf.dec_text(dek, v)
        pairs.append([c, v])
    for c in files:
        pairs.append(["blob:" + c, blob_ids.get(c)])
    return base64.b64encode(mac(keys["hash"], compact(pairs).encode())).decode()


def opaque_name(keys: dict, blob_id: str) -> str:
    return base64.urlsafe_b64encode(mac(keys["name"], blob_id.encode())[:20]).decode().rstrip("=")


def aad(kind: str, sync_id: str, device_id: str, n: int) -> bytes:
    return f"QZSYNC|1|{kind}|{sync_id}|{device_id}|{n}".encode()


def seal_file(keys: dict, kind: str, sync_id: str, device_id: str, n: int, content, s: mf.Stream) -> bytes:
    return mf.seal(keys["record"], compact(content).encode(), s, aad(kind, sync_id, device_id, n))


def envelope(keys: dict, sync_id: str, vault: dict, counter: int) -> dict:
    e = {"format": "corvinhall-sync-envelope", "v": 1, "syncId": sync_id, "vaultId": vault["id"],
         "kdf": {"alg": "PBKDF2-SHA256", "iterations": mf.ITERATIONS, "salt": vault["salt"]},
         "wrappedDek": vault["wrapped_dek"], "verificationToken": vault["verification_token"], "counter": counter}
    fields = [e["format"], e["v"], e["syncId"], e["vaultId"], e["kdf"]["alg"], e["kdf"]["iterations"], e["kdf"]["salt"],
              e["wrappedDek"], e["verificationToken"], e["counter"]]
    e["mac"] = base64.b64encode(mac(keys["envelope"], compact(fields).encode())).decode()
    return e


def conflict_copy_id(key: str, revision: str) -> str:
    b = bytearray(hashlib.sha256(f"corvinhall-conflict-copy-v1:{key}:{revision}".encode()).digest()[:16])
    b[6] = (b[6] & 0x0F) | 0x80
    b[8] = (b[8] & 0x3F) | 0x80
    h = b.hex()
    return f"{h[:8]}-{h[8:12]}-{h[12:16]}-{h[16:20]}-{h[20:]}"


def rev(wall: int, counter: int, device: str) -> str:
    return f"{wall:013d}-{counter:010d}-{device}"


class Phone:
    """One device's directory: it publishes journals, compacts into snapshots and keeps its envelope."""

    def __init__(self, folder: str, vault: dict, dek: bytes, device_id: str, s: mf.Stream, wall: int):
        self.folder, self.vault, self.dek, self.device, self.s = folder, dict(vault), dek, device_id, s
        self.keys = sync_keys(dek)
        self.wall, self.counter = wall, 0
        self.items: dict[str, dict] = {}
        self.pending: list[dict] = []
        self.number = 0
        self.counter_env = 0
        os.makedirs(self.dir(), exist_ok=True)
        os.makedirs(os.path.join(folder, ROOT, SYNC_ID, "blobs"), exist_ok=True)

    def dir(self) -> str:
        return os.path.join(self.folder, ROOT, SYNC_ID, "devices", self.device)

    def next_rev(self) -> str:
        self.counter += 1
        return rev(self.wall, self.counter, self.device)

    def put(self, kind: str, row: dict, files: dict | None = None, conflict_of: str | None = None) -> dict:
        columns, _, file_cols, _ = KINDS[kind]
        item_id = "singleton" if kind in SINGLETONS and conflict_of is None else row["id"]
        blobs = {}
        for c in file_cols:
            text = (files or {}).get(c, row.get(c))
            if text is None:
                continue
            data = text.encode()
            blob_id = hashlib.sha256(data).hexdigest()
            blobs[c] = {"id": blob_id, "size": len(data)}
            with open(os.path.join(self.folder, ROOT, SYNC_ID, "blobs", opaque_name(self.keys, blob_id) + ".qz"), "wb") as f:
                f.write(data)
        portable = {c: row[c] for c in columns if c not in file_cols and c in row}
        record = {"v": 1, "kind": kind, "itemId": item_id, "rev": self.next_rev(), "deleted": False,
                  "conflictOf": conflict_of,
                  "hash": content_hash(self.keys, self.dek, kind, row, {c: b["id"] for c, b in blobs.items()}),
                  "row": portable, "blobs": blobs}
        self.items[f"{kind}/{item_id}"] = record
        self.pending.append(record)
        return record

    def delete(self, kind: str, item_id: str) -> dict:
        record = {"v": 1, "kind": kind, "itemId": item_id, "rev": self.next_rev(), "deleted": True,
                  "conflictOf": None, "hash": None, "row": None, "blobs": {}}
        self.items[f"{kind}/{item_id}"] = record
        self.pending.append(record)
        return record

    def write(self, name: str, data: bytes) -> None:
        with open(os.path.join(self.dir(), name), "wb") as f:
            f.write(data)

    def publish(self) -> int:
        self.number += 1
        self.write(f"j-{self.number:010d}.qz",
                   seal_file(self.keys, "journal", SYNC_ID, self.device, self.number, self.pending, self.s))
        self.pending = []
        return self.number

    def snapshot(self) -> int:
        """Writes the snapshot numbered like the highest journal and removes what it stands for."""
        n = self.number
        self.write(f"s-{n:010d}.qz",
                   seal_file(self.keys, "snapshot", SYNC_ID, self.device, n, list(self.items.values()), self.s))
        for name in os.listdir(self.dir()):
            if (name.startswith("j-") or (name.startswith("s-") and name != f"s-{n:010d}.qz")) and name.endswith(".qz"):
                os.remove(os.path.join(self.dir(), name))
        return n

    def write_envelope(self, extra: dict | None = None) -> dict:
        e = envelope(self.keys, SYNC_ID, self.vault, self.counter_env)
        e.update(extra or {})
        self.write("vault.qz", json.dumps(e).encode())
        return e

    def write_device(self, vault_name: str) -> None:
        self.write("device.qz", seal_file(self.keys, "device", SYNC_ID, self.device, 0,
                                          {"vaultName": vault_name, "lastSyncAt": "2026-12-01T00:00:00.000Z"}, self.s))

    def change_password(self, password: str) -> dict:
        salt = self.s.take(32)
        kek = mf.kdf(password, salt)
        self.vault["salt"] = mf.b64(salt)
        self.vault["wrapped_dek"] = mf.enc_text(kek, mf.b64(self.dek), self.s)
        self.counter_env += 1
        return self.write_envelope()


def key_of(r: dict) -> str:
    return f"{r['kind']}/{r['itemId']}"


def make_folder(out: str, flags: set) -> dict:
    fx = mf.make_vault()
    dek = base64.b64decode(fx["dekBase64"])
    vault = fx["vault"]
    s = mf.Stream("sync-phone")
    if os.path.exists(out):
        shutil.rmtree(out)
    os.makedirs(out)
    phone = Phone(out, vault, dek, PHONE, s, T0)
    tablet = Phone(out, vault, dek, TABLET, s, T0 + 60000)
    tables = fx["tables"]
    scenario: dict = {"syncId": SYNC_ID, "phone": PHONE, "tablet": TABLET, "password": fx["password"]}
    if "empty" in flags:
        os.makedirs(os.path.join(out, ROOT, SYNC_ID, "devices"), exist_ok=True)
        return scenario
    uid = lambda n: f"00000000-0000-4000-8000-{n:012d}"  # noqa: E731

    # The phone's first publish: every item it holds (the damaged credential stays behind on the desktop).
    for kind, rows in tables.items():
        for row in rows:
            if row["id"] == uid(3):
                continue
            phone.put(kind, row)
    phone.publish()
    # Then: an edited credential, a deleted note, a new credential.
    edited = dict(next(r for r in tables["credentials"] if r["id"] == uid(1)))
    edited["label"] = "Bank (joint)"
    edited["encrypted_data"] = mf.enc_text(dek, json.dumps({"username": "ana+ben", "password": "new"}), s)
    edited["updated_at"] = "2026-12-01T00:00:01.000Z"
    phone.put("credentials", edited)
    phone.delete("notes", uid(20))
    gym = {"id": uid(4), "vault_id": vault["id"], "label": "Gym", "category": "Other",
           "encrypted_data": mf.enc_text(dek, json.dumps({"username": "ana"}), s),
           "created_at": "2026-12-01T00:00:02.000Z", "updated_at": "2026-12-01T00:00:02.000Z"}
    phone.put("credentials", gym)
    phone.publish()
    phone.snapshot()
    # A journal after the snapshot: a new document with its file.
    tax_file = mf.enc_text(dek, mf.b64(b"Tax return 2026\n" * 40), s)
    tax = {"id": uid(12), "vault_id": vault["id"], "label": "Tax 2026", "category": "Finance",
           "file_name": "tax.txt", "file_type": "text/plain", "file_size": 640,
           "notes_encrypted": None, "expires_on_encrypted": None,
           "created_at": "2026-12-01T00:00:03.000Z", "updated_at": "2026-12-01T00:00:03.000Z"}
    tax_record = phone.put("documents", tax, {"encrypted_file_path": tax_file})
    phone.publish()
    before_placeholder = dict(phone.items)
    if "placeholder" in flags:
        # One more journal that the cloud app has not brought down yet.
        phone.put("credentials", dict(gym, label="Gym (new)"))
        n = phone.publish()
        os.rename(os.path.join(phone.dir(), f"j-{n:010d}.qz"), os.path.join(phone.dir(), f".j-{n:010d}.qz.icloud"))
    if "badblob" in flags:
        blob = os.path.join(out, ROOT, SYNC_ID, "blobs", opaque_name(phone.keys, tax_record["blobs"]["encrypted_file_path"]["id"]) + ".qz")
        with open(blob, "ab") as f:
            f.write(b"x")
    phone.write_device("Family vault")
    env = phone.write_envelope()

    # The tablet: a new executor letter and a conflict copy of the mail credential.
    letter = dict(tables["executor_letters"][0])
    letter["encrypted_data"] = mf.enc_text(dek, json.dumps({"body": "Dear Ben, updated"}), s)
    tablet.put("executor_letters", letter)
    mail = dict(next(r for r in tables["credentials"] if r["id"] == uid(2)))
    copy_id = "00000000-0000-4000-8000-000000000099"
    tablet.put("credentials", dict(mail, id=copy_id, label="Mail (conflict)"), conflict_of=f"credentials/{uid(2)}")
    tablet.publish()
    tablet.write_device("  ")
    tablet.write_envelope({"v": 2} if "newer" in flags else None)

    if "password" in flags:
        env = phone.change_password("New password 2026")
        scenario["newPassword"] = "New password 2026"
        scenario["newEnvelope"] = env
    if "tampered" in flags:
        bad = dict(env, mac=base64.b64encode(b"\x00" * 32).decode())
        phone.write("vault.qz", json.dumps(bad).encode())
        tablet.write("vault.qz", json.dumps(bad).encode())

    # What the desktop must hold after syncing both devices.
    final: dict[str, dict] = {}
    for items in (before_placeholder, tablet.items):
        for k, r in items.items():
            if k not in final or r["rev"] > final[k]["rev"]:
                final[k] = r
    scenario["items"] = {k: {"rev": r["rev"], "deleted": r["deleted"], "label": (r["row"] or {}).get("label")}
                         for k, r in sorted(final.items())}
    scenario["taxKey"] = key_of(tax_record)
    scenario["taxFile"] = tax_file
    return scenario


def fresh_phone(out: str, stream: str):
    """A phone writing the fixture vault into an emptied folder `out`; answers it, the data key and the fixture."""
    fx = mf.make_vault()
    dek = base64.b64decode(fx["dekBase64"])
    vault = fx["vault"]
    if os.path.exists(out):
        shutil.rmtree(out)
    os.makedirs(out)
    return Phone(out, vault, dek, PHONE, mf.Stream(stream), T0), dek, fx


def make_bench(out: str, items: int, files: int, file_bytes: int) -> dict:
    """A phone folder of `items` items, `files` of them documents with a file of `file_bytes` each."""
    phone, dek, fx = fresh_phone(out, "sync-bench")
    vault = fx["vault"]
    secret = mf.enc_text(dek, json.dumps({"username": "u", "password": "p"}), phone.s)
    for i in range(items):
        item_id = f"00000000-0000-4000-9000-{i:012d}"
        if i < files:
            row = {"id": item_id, "vault_id": vault["id"], "label": f"Document {i}", "category": "Bench",
                   "file_name": f"f{i}.bin", "file_type": "application/octet-stream", "file_size": file_bytes,
                   "created_at": "2026-12-01T00:00:00.000Z", "updated_at": "2026-12-01T00:00:00.000Z"}
            text = (f"{i:08d}" + "Q" * (file_bytes - 8))
            phone.put("documents", row, {"encrypted_file_path": text})
        else:
            row = {"id": item_id, "vault_id": vault["id"], "label": f"Login {i}", "category": "Bench",
                   "encrypted_data": secret, "created_at": "2026-12-01T00:00:00.000Z",
                   "updated_at": "2026-12-01T00:00:00.000Z"}
            phone.put("credentials", row)
        if (i + 1) % 2000 == 0:
            phone.publish()
    phone.publish()
    phone.snapshot()
    phone.write_device("Bench vault")
    phone.write_envelope()
    return {"syncId": SYNC_ID, "items": items, "files": files, "fileBytes": file_bytes}


def long_text(start: str, end: str, chars: int) -> str:
    """`chars` characters (at least both ends and two spaces): `start`, words of filler and `end`."""
    filler = ("lorem ipsum dolor sit amet " * (chars // 27 + 1))[:chars - len(start) - len(end) - 2]
    return f"{start} {filler} {end}"


def make_long(out: str, chars: int) -> dict:
    """A phone folder holding one credential with a label and a user name of `chars` characters."""
    phone, dek, fx = fresh_phone(out, "sync-long")
    vault = fx["vault"]
    label = long_text("Huge label", "labelend", chars)
    username = long_text("huge.user", "userend", chars)
    stamp = "2026-12-01T00:00:00.000Z"
    for i, (name, user) in enumerate([("Bank", "ana"), ("Mail", "ana@example.org"), (label, username)]):
        secret = mf.enc_text(dek, json.dumps({"username": user, "password": f"pw{i}"}), phone.s)
        phone.put("credentials", {"id": f"00000000-0000-4000-a000-{i:012d}", "vault_id": vault["id"], "label": name,
                                  "category": "Long", "encrypted_data": secret, "created_at": stamp,
                                  "updated_at": stamp})
    phone.publish()
    phone.snapshot()
    phone.write_device("Long vault")
    phone.write_envelope()
    return {"syncId": SYNC_ID, "label": label, "username": username, "password": fx["password"]}


def make_vectors() -> dict:
    s = mf.Stream("sync-vectors")
    dek = s.take(32)
    keys = sync_keys(dek)
    note = {"id": "11111111-2222-4333-8444-555555555555", "vault_id": "v", "title": "Caf\u00e9 \"quoted\" \\ \u2603\n",
            "encrypted_body": mf.enc_text(dek, "body \u00e9", s), "category": None,
            "created_at": "2026-01-01T00:00:00.000Z", "updated_at": "2026-01-02T00:00:00.000Z"}
    doc = {"id": "11111111-2222-4333-8444-555555555556", "vault_id": "v", "label": "Doc", "category": "c",
           "file_name": "a.pdf", "file_type": "application/pdf", "file_size": 1234, "notes_encrypted": "",
           "expires_on_encrypted": None, "created_at": "x", "updated_at": "y"}
    blob_id = hashlib.sha256(b"file text").hexdigest()
    records = [{"v": 1, "kind": "notes", "itemId": note["id"], "rev": rev(T0, 3, PHONE), "deleted": False,
                "conflictOf": None, "hash": content_hash(keys, dek, "notes", note, {}), "row": note, "blobs": {}}]
    fake = {"vault": {"id": "vault-1", "salt": mf.b64(s.take(32)), "wrapped_dek": "w" * 60, "verification_token": "t" * 60}}
    return {
        "dek": mf.b64(dek),
        "keys": {k: v.hex() for k, v in keys.items()},
        "hashes": [
            {"kind": "notes", "row": note, "blobs": {}, "hash": content_hash(keys, dek, "notes", note, {})},
            {"kind": "documents", "row": doc, "blobs": {"encrypted_file_path": blob_id},
             "hash": content_hash(keys, dek, "documents", doc, {"encrypted_file_path": blob_id})},
            {"kind": "documents", "row": doc, "blobs": {}, "hash": content_hash(keys, dek, "documents", doc, {})},
        ],
        "names": [{"blobId": b, "name": opaque_name(keys, b)} for b in (blob_id, "0" * 64, "f" * 64)],
        "sealed": {"kind": "journal", "syncId": SYNC_ID, "deviceId": PHONE, "number": 7,
                   "bytes": mf.b64(seal_file(keys, "journal", SYNC_ID, PHONE, 7, records, s)), "content": records},
        "envelope": envelope(keys, SYNC_ID, fake["vault"], 3),
        "conflictCopy": {"key": "notes/" + note["id"], "rev": rev(T0, 3, PHONE),
                         "id": conflict_copy_id("notes/" + note["id"], rev(T0, 3, PHONE))},
    }


def main(argv: list[str]) -> int:
    if len(argv) >= 3 and argv[1] == "vectors":
        with open(argv[2], "w") as f:
            json.dump(make_vectors(), f, ensure_ascii=False, indent=1)
        return 0
    if len(argv) >= 3 and argv[1] == "folder":
        scenario = make_folder(argv[2], set(argv[3:]))
        with open(os.path.join(argv[2], "scenario.json"), "w") as f:
            json.dump(scenario, f, ensure_ascii=False, indent=1)
        return 0
    if len(argv) >= 6 and argv[1] == "bench":
        info = make_bench(argv[2], int(argv[3]), int(argv[4]), int(argv[5]))
        with open(os.path.join(argv[2], "scenario.json"), "w") as f:
            json.dump(info, f)
        return 0
    if len(argv) >= 4 and argv[1] == "long":
        info = make_long(argv[2], int(argv[3]))
        with open(os.path.join(argv[2], "scenario.json"), "w") as f:
            json.dump(info, f)
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
