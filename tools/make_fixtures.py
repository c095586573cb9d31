#!/usr/bin/python3
"""Deterministic fixtures for the page's tests, made with Python's own crypto
so that they do not share a line with the page code they check.

  make_fixtures.py vault OUT.json          a small vault with items of every kind
  make_fixtures.py check-vault IN.json     checks key material the page produced
  make_fixtures.py backups DIR             phone backups of versions 1 to 4, good and damaged,
                                           with index.json naming what each must do

Every random value (salt, data key, IVs) comes from a seeded HMAC stream, so
the same seed always gives the same bytes.
"""

import base64
import hashlib
import hmac
import json
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

ITERATIONS = 600000
VERIFICATION_STRING = "corvinhall-vault-verified"


class Stream:
    """Deterministic bytes: HMAC-SHA256(seed, counter)."""

    def __init__(self, seed: str):
        self.seed = seed.encode()
        self.counter = 0

    def take(self, n: int) -> bytes:
        out = b""
        while len(out) < n:
            out += hmac.new(self.seed, self.counter.to_bytes(8, "big"), hashlib.sha256).digest()
            self.counter += 1
        return out[:n]


def b64(data: bytes) -> str:
    return base64.b64encode(data).decode()


def kdf(password: str, salt: bytes) -> bytes:
    return hashlib.pbkdf2_hmac("sha256", password.encode(), salt, ITERATIONS, 32)


def seal(key: bytes, plain: bytes, stream: Stream, aad: bytes | None = None) -> bytes:
    iv = stream.take(12)
    return iv + AESGCM(key).encrypt(iv, plain, aad)


def open_sealed(key: bytes, blob: bytes, aad: bytes | None = None) -> bytes:
    return AESGCM(key).decrypt(blob[:12], blob[12:], aad)


def enc_text(key: bytes, text: str, stream: Stream) -> str:
    return b64(seal(key, text.encode(), stream))


def dec_text(key: bytes, text: str) -> str:
    return open_sealed(key, base64.b64decode(text)).decode()


def damaged(text: str) -> str:
    raw = bytearray(base64.b64decode(text))
    raw[-1] ^= 0x01
    return b64(bytes(raw))


def stamp(day: int, minute: int = 0) -> str:
    return f"2026-0{1 + day // 28}-{1 + day % 28:02d}T10:{minute:02d}:00.000Z"


def make_vault(seed: str = "vault-basic") -> dict:
    s = Stream(seed)
    password = "Correct horse battery staple \u00e9t\u00e9"
    salt = s.take(32)
    dek = s.take(32)
    kek = kdf(password, salt)
    vault_id = "6f1c1c1e-8d2a-4c55-9a55-0f6b1d1e0001"
    vault = {
        "id": vault_id,
        "name": "Family vault",
        "created_at": stamp(0),
        "updated_at": stamp(1),
        "salt": b64(salt),
        "wrapped_dek": enc_text(kek, b64(dek), s),
        "verification_token": enc_text(dek, VERIFICATION_STRING, s),
        "biometric_enabled": 0,
    }
    tables: dict[str, list] = {k: [] for k in
                               ("credentials", "documents", "notes", "emergency_cards", "messages", "records", "executor_letters")}
    expected: dict[str, dict] = {k: {} for k in tables}

    def uid(n: int) -> str:
        return f"00000000-0000-4000-8000-{n:012d}"

    creds = [
        (1, "Bank", "Finance", {"username": "ana", "password": "p@ss w\u00f6rd", "url": "https://bank.example",
                                "passkeyStoredIn": "security_key", "afterDeathWish": "close",
                                "recoveryEmail": "", "estate": {"executor": "  Ben  ", "blank": "   ", "nothing": None, "zero": 0},
                                "totpDigits": 6}),
        (2, "Mail", "Email", {"username": "ana@example.org", "password": "", "passkeyStoredIn": "cloud",
                              "afterDeathWish": "burn", "securityQuestions": "Q: First pet?\nA: Rex\n\nQ: Town?"}),
    ]
    for n, label, category, data in creds:
        tables["credentials"].append({
            "id": uid(n), "vault_id": vault_id, "label": label, "category": category,
            "encrypted_data": enc_text(dek, json.dumps(data), s),
            "created_at": stamp(2), "updated_at": stamp(10 - n),
        })
        expected["credentials"][uid(n)] = data
    # One row whose fields do not decrypt (a flipped tag bit).
    tables["credentials"].append({
        "id": uid(3), "vault_id": vault_id, "label": "Broken", "category": "Other",
        "encrypted_data": damaged(enc_text(dek, json.dumps({"username": "x"}), s)),
        "created_at": stamp(2), "updated_at": stamp(3),
    })

    doc_bytes = bytes(range(256)) * 3 + b"%PDF"
    tables["documents"].append({
        "id": uid(10), "vault_id": vault_id, "label": "Passport", "category": "Identity",
        "file_name": "passport.pdf", "file_type": "application/pdf", "file_size": len(doc_bytes),
        "encrypted_file_path": enc_text(dek, b64(doc_bytes), s),
        "notes_encrypted": enc_text(dek, "Renew in spring", s),
        "expires_on_encrypted": enc_text(dek, "2031-04-30", s),
        "created_at": stamp(3), "updated_at": stamp(5),
    })
    expected["documents"][uid(10)] = {"notes": "Renew in spring", "expiresOn": "2031-04-30", "file": b64(doc_bytes)}
    tables["documents"].append({
        "id": uid(11), "vault_id": vault_id, "label": "Deed", "category": "Home",
        "file_name": "deed.txt", "file_type": "text/plain", "file_size": 0,
        "encrypted_file_path": enc_text(dek, "", s),
        "notes_encrypted": None, "expires_on_encrypted": "",
        "created_at": stamp(3), "updated_at": stamp(4),
    })
    expected["documents"][uid(11)] = {"file": ""}

    tables["notes"].append({
        "id": uid(20), "vault_id": vault_id, "title": "Where things are",
        "encrypted_body": enc_text(dek, "The key is under the blue pot.\n\u2603", s),
        "category": None, "created_at": stamp(4), "updated_at": stamp(6),
    })
    expected["notes"][uid(20)] = {"body": "The key is under the blue pot.\n\u2603"}

    card = {"fullName": "Ana Example", "bloodType": "O+", "allergies": "Penicillin",
            "emergencyContacts": [{"name": "Ben", "phone": "+1 555 0100", "relationship": "Brother"}],
            "primaryCarePhysician": {"name": "Dr. Who", "clinic": "Box", "phone": "1"},
            "medicationList": [{"name": "X"}], "createdAt": "must-not-win"}
    tables["emergency_cards"].append({
        "id": uid(30), "vault_id": vault_id, "encrypted_data": enc_text(dek, json.dumps(card), s),
        "created_at": stamp(5), "updated_at": stamp(7),
    })
    expected["emergency_cards"][uid(30)] = card

    media = bytes((i * 13) & 255 for i in range(1000))
    thumb = b"\x89PNG\r\n\x1a\n" + bytes(40)
    tables["messages"].append({
        "id": uid(40), "vault_id": vault_id, "label": "For Ben", "recipient": "Ben", "category": "Family",
        "media_type": "video", "file_name": "ben.mp4", "file_type": "video/mp4", "file_size": len(media),
        "duration": 42, "encrypted_file_path": enc_text(dek, b64(media), s),
        "thumbnail_encrypted_path": enc_text(dek, b64(thumb), s),
        "notes_encrypted": enc_text(dek, "Watch on your birthday", s),
        "open_on_encrypted": enc_text(dek, "2030-01-01", s),
        "transcript_encrypted": enc_text(dek, "Hello Ben", s),
        "created_at": stamp(6), "updated_at": stamp(8),
    })
    expected["messages"][uid(40)] = {"notes": "Watch on your birthday", "openOn": "2030-01-01", "file": b64(media)}

    kinds = ["seed_phrase", "subscription", "professional_contact", "asset_location", "final_wishes", "pet_care"]
    for i, kind in enumerate(kinds):
        data = {"kind": kind, "value": f"{kind} data", "n": i}
        tables["records"].append({
            "id": uid(50 + i), "vault_id": vault_id, "kind": kind, "label": f"{kind} label",
            "category": "Misc" if i % 2 else None, "encrypted_data": enc_text(dek, json.dumps(data), s),
            "created_at": stamp(7), "updated_at": stamp(9, i),
        })
        expected["records"][uid(50 + i)] = data

    tables["executor_letters"].append({
        "id": uid(60), "vault_id": vault_id, "encrypted_data": enc_text(dek, json.dumps({"body": "Dear Ben"}), s),
        "created_at": stamp(8), "updated_at": stamp(8),
    })

    return {
        "seed": seed,
        "password": password,
        "dekBase64": b64(dek),
        "vault": vault,
        "tables": tables,
        "expected": expected,
        "undecryptable": {"credentials": 1},
    }


def check_vault(produced: dict) -> list[str]:
    """Checks key material and fields the page made: each must open here."""
    problems = []
    salt = base64.b64decode(produced["salt"])
    kek = kdf(produced["password"], salt)
    if produced.get("kekBase64") is not None and base64.b64decode(produced["kekBase64"]) != kek:
        problems.append("derived key differs")
    try:
        dek_text = dec_text(kek, produced["wrappedDek"])
        dek = base64.b64decode(dek_text, validate=True)
    except Exception as e:  # noqa: BLE001 - any failure is a finding
        return problems + [f"wrapped key does not open: {e!r}"]
    if len(produced["wrappedDek"]) != 96 or len(dek) != 32:
        problems.append("wrapped key has the wrong size")
    if dec_text(dek, produced["verificationToken"]) != VERIFICATION_STRING or len(produced["verificationToken"]) != 72:
        problems.append("verification token is wrong")
    for plain, text in produced.get("fields", []):
        if dec_text(dek, text) != plain:
            problems.append(f"field {plain!r} does not decrypt to itself")
    for item in produced.get("bound", []):
        blob = base64.b64decode(item["blob"])
        if open_sealed(dek, blob, item["aad"].encode()) != base64.b64decode(item["plain"]):
            problems.append("bound bytes do not open")
    for mac in produced.get("hmacs", []):
        want = b64(hmac.new(dek, mac["message"].encode(), hashlib.sha256).digest())
        if want != mac["mac"]:
            problems.append(f"HMAC of {mac['message']!r} differs")
    return problems


# ---- phone backups ----

CHUNK = 524288
BACKUP_PASSPHRASE = "backup pass phrase \u2713"


def compact(value) -> str:
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def hmac256(key: bytes, data: bytes) -> bytes:
    return hmac.new(key, data, hashlib.sha256).digest()


def write_document_backup(version: int, manifest: dict, passphrase: str, s: Stream) -> bytes:
    salt = s.take(32)
    key = kdf(passphrase, salt)
    payload = seal(key, compact(manifest).encode(), s)
    doc = {"magic": "QZVT", "version": version, "salt": b64(salt), "payload": b64(payload)}
    return compact(doc).encode()


def write_stream_backup(manifest: dict, files: list, passphrase: str, s: Stream,
                        iterations: int = ITERATIONS, kdf_name: str = "PBKDF2-SHA256",
                        header_fn=None, end_text: bytes = b"END") -> bytes:
    """files: [(key, bytes)] in payload order. header_fn may change the header
    before it is sealed and end_text the end blob's plaintext (damaged variants)."""
    salt_t = b64(s.take(32))
    id_t = b64(s.take(16))
    master = kdf(passphrase, base64.b64decode(salt_t))
    enc = hmac256(master, b"QZVT|4|enc\x01")
    chk = hmac256(master, b"QZVT|4|check\x01")
    check = b64(hmac256(chk, f"QZVT|4|check|{id_t}".encode()))
    payloads = [{"key": k, "bytes": len(b), "chunks": max(1, -(-len(b) // CHUNK))} for k, b in files]
    header = {"manifest": manifest, "payloads": payloads}
    if header_fn is not None:
        header = header_fn(header)
    header_blob = seal(enc, compact(header).encode(), s,
                       f"QZVT|4|header|{id_t}|{kdf_name}|{iterations}|{salt_t}".encode())
    head = compact({"magic": "QZVT", "version": 4,
                    "kdf": {"name": kdf_name, "iterations": iterations, "salt": salt_t},
                    "id": id_t, "check": check, "header": b64(header_blob)})
    lines = [head[:-1] + ',"frames":[']
    n = 0
    for f, (key, data) in enumerate(files):
        chunks = max(1, -(-len(data) // CHUNK))
        for c in range(chunks):
            last = 1 if c == chunks - 1 else 0
            blob = seal(enc, data[c * CHUNK:(c + 1) * CHUNK], s, f"QZVT|4|piece|{id_t}|{n}|{f}|{c}|{last}".encode())
            lines.append('"' + b64(blob) + '",')
            n += 1
    lines.append('"' + b64(seal(enc, end_text, s, f"QZVT|4|end|{id_t}|{n}".encode())) + '"]}')
    return ("\n".join(lines) + "\n").encode()


def text_file(s: Stream, n: int) -> bytes:
    """n bytes of ASCII text (staged files must be text)."""
    return base64.b64encode(s.take(n))[:n]


def base_manifest(version: int, created_at: str, vault: dict, tables: dict, dek: bytes, s: Stream,
                  extra_files: int = 0) -> tuple[dict, list]:
    """A manifest from the fixture vault's rows, and its item files in payload order."""
    def strip(row: dict, drop=()) -> dict:
        return {k: v for k, v in row.items() if k != "vault_id" and k not in drop}

    files = []
    documents = []
    for row in tables["documents"]:
        documents.append(strip(row, ("encrypted_file_path",)))
        files.append((row["id"], row["encrypted_file_path"].encode()))
    for i, size in enumerate([0, CHUNK, CHUNK + 1][:extra_files]):
        doc_id = f"00000000-0000-4000-9000-{i:012d}"
        documents.append({"id": doc_id, "label": f"Size {size}", "category": "Sizes", "file_name": f"s{size}.bin",
                          "file_type": "application/octet-stream", "file_size": size, "notes_encrypted": None,
                          "expires_on_encrypted": None, "created_at": stamp(9), "updated_at": stamp(9)})
        files.append((doc_id, text_file(s, size)))
    messages = []
    for row in tables["messages"]:
        m = {}
        for k, v in strip(row, ("encrypted_file_path", "thumbnail_encrypted_path")).items():
            m[k] = v
            if k == "duration":
                m["has_thumbnail"] = row["thumbnail_encrypted_path"] is not None
        messages.append(m)
        files.append((row["id"], row["encrypted_file_path"].encode()))
        if row["thumbnail_encrypted_path"] is not None:
            files.append((row["id"] + "-thumb", row["thumbnail_encrypted_path"].encode()))
    manifest = {
        "version": version,
        "purpose": "personal",
        "createdAt": created_at,
        "vault": {"id": vault["id"], "name": vault["name"], "salt": vault["salt"], "wrapped_dek": vault["wrapped_dek"],
                  "verification_token": vault["verification_token"], "biometric_enabled": False},
        "credentials": [strip(r) for r in tables["credentials"]],
        "documents": documents,
        "notes": [strip(r) for r in tables["notes"]],
        "messages": messages,
        "emergencyCard": strip(tables["emergency_cards"][0]),
    }
    if version >= 2:
        manifest["records"] = [strip(r) for r in tables["records"]]
    manifest["executorLetter"] = strip(tables["executor_letters"][0]) if version >= 3 else None
    manifest["files"] = {} if version == 4 else {k: b.decode() for k, b in files}
    manifest["skippedFiles"] = []
    return manifest, files


def manifest_hash(manifest: dict) -> str:
    """The hash the desktop records: SHA-256 of the compact manifest as read."""
    return hashlib.sha256(compact(manifest).encode()).hexdigest()


def item_count(manifest: dict) -> int:
    return sum(len(manifest.get(k) or []) for k in ("credentials", "documents", "notes", "messages", "records"))


DAMAGED = "This backup file is damaged or incomplete, so nothing was restored."


def make_backups(out_dir: str) -> None:
    import os
    os.makedirs(out_dir, exist_ok=True)
    base = make_vault()
    vault, tables = base["vault"], base["tables"]
    dek = base64.b64decode(base["dekBase64"])
    index = []

    def put(name: str, data: bytes, expect, **extra):
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)
        index.append({"name": name, "size": len(data), "expect": expect, **extra})

    ok = {"ok": True}
    for version in (1, 2, 3):
        s = Stream(f"backup-v{version}")
        manifest, _ = base_manifest(version, stamp(20, version), vault, tables, dek, s)
        put(f"v{version}.corvinhall", write_document_backup(version, manifest, BACKUP_PASSPHRASE, s), ok,
            version=version, items=item_count(manifest), createdAt=manifest["createdAt"], hash=manifest_hash(manifest))
        if version == 1:
            v1_bytes = write_document_backup(version, manifest, BACKUP_PASSPHRASE, Stream("backup-v1-bom"))
            put("v1-bom.corvinhall", b"\xef\xbb\xbf" + v1_bytes, ok, version=1, items=item_count(manifest))

    s = Stream("backup-v4")
    manifest4, files4 = base_manifest(4, stamp(21), vault, tables, dek, s, extra_files=3)
    writer_input = {"seed": "backup-v4-writer", "passphrase": BACKUP_PASSPHRASE, "manifest": manifest4,
                    "files": [[k, b64(b)] for k, b in files4]}
    v4 = write_stream_backup(manifest4, files4, BACKUP_PASSPHRASE, Stream("backup-v4-writer"))
    put("v4.corvinhall", v4, ok, version=4, items=item_count(manifest4), createdAt=manifest4["createdAt"],
        payloads=[[k, len(b)] for k, b in files4], hash=manifest_hash(manifest4))
    with open(os.path.join(out_dir, "v4-writer-input.json"), "w", encoding="utf-8") as f:
        json.dump(writer_input, f, ensure_ascii=False)

    lines = v4.split(b"\n")
    # lines: head, pieces..., end, "" (after the final LF)
    put("v4-crlf.corvinhall", v4.replace(b"\n", b"\r\n"), ok, version=4, items=item_count(manifest4))
    put("v4-bom.corvinhall", b"\xef\xbb\xbf" + v4, ok, version=4, items=item_count(manifest4))
    put("v4-blank-tail.corvinhall", v4 + b"   \n\t\n\n", ok, version=4, items=item_count(manifest4))

    # Older and newer backups of the same vault, and one of another vault.
    older, ofiles = base_manifest(4, stamp(15), vault, tables, dek, Stream("older"))
    put("v4-older.corvinhall", write_stream_backup(older, ofiles, BACKUP_PASSPHRASE, Stream("older-w")), ok,
        version=4, items=item_count(older), createdAt=older["createdAt"])
    newer, nfiles = base_manifest(4, stamp(25), vault, tables, dek, Stream("newer"))
    newer["notes"] = []
    put("v4-newer.corvinhall", write_stream_backup(newer, nfiles, BACKUP_PASSPHRASE, Stream("newer-w")), ok,
        version=4, items=item_count(newer), createdAt=newer["createdAt"])
    other_vault = dict(vault, id="7a2b0000-0000-4000-8000-0000000000ff", name="Family vault")
    other_tables = {k: [dict(r, id=r["id"].replace("00000000-0000-4000-8000", "11111111-0000-4000-8000"))
                        for r in rows] for k, rows in tables.items()}
    other, otfiles = base_manifest(4, stamp(22), other_vault, other_tables, dek, Stream("other"))
    put("v4-other-vault.corvinhall", write_stream_backup(other, otfiles, BACKUP_PASSPHRASE, Stream("other-w")), ok,
        version=4, items=item_count(other))
    # Same items as the fixture vault under another vault id: every id clashes.
    clash = json.loads(json.dumps(older))
    clash["vault"]["id"] = "7a2b0000-0000-4000-8000-0000000000ee"
    clash["createdAt"] = stamp(23)
    put("v4-clash.corvinhall", write_stream_backup(clash, ofiles, BACKUP_PASSPHRASE, Stream("clash-w")), ok,
        version=4, items=item_count(clash))
    no_id = json.loads(json.dumps(older))
    del no_id["vault"]["id"]
    no_id["createdAt"] = stamp(24)
    put("v4-no-vault-id.corvinhall", write_stream_backup(no_id, ofiles, BACKUP_PASSPHRASE, Stream("noid-w")), ok,
        version=4, items=item_count(no_id))
    odd = json.loads(json.dumps(other))
    odd["vault"]["id"] = "vault_id_with_underscores"
    odd["credentials"] = []
    odd["documents"] = []
    odd["notes"] = []
    odd["messages"] = []
    odd["records"] = []
    odd["emergencyCard"] = None
    odd["executorLetter"] = None
    put("v4-odd-vault-id.corvinhall", write_stream_backup(odd, [], BACKUP_PASSPHRASE, Stream("odd-w")), ok,
        version=4, items=0)

    # Damaged variants of v4.
    def corrupt(name, data, stage=False, code="corrupt", message=DAMAGED):
        put(name, data, {"code": code, "message": message, "at": "stage" if stage else "open"})

    piece_count = len(lines) - 3
    corrupt("v4-truncated.corvinhall", b"\n".join(lines[:3]) + b"\n", stage=True)
    swapped = lines[:]
    swapped[1], swapped[2] = swapped[2], swapped[1]
    corrupt("v4-swapped.corvinhall", b"\n".join(swapped), stage=True)
    foreign_src = write_stream_backup(manifest4, files4, BACKUP_PASSPHRASE, Stream("another-backup")).split(b"\n")
    foreign = lines[:]
    foreign[2] = foreign_src[2]
    corrupt("v4-foreign-piece.corvinhall", b"\n".join(foreign), stage=True)
    head = json.loads(lines[0].decode() + "]}")

    def with_head(**changes) -> bytes:
        h = dict(head)
        h.pop("frames")
        h.update(changes)
        return compact(h)[:-1].encode() + b',"frames":[\n' + b"\n".join(lines[1:])

    hb = bytearray(base64.b64decode(head["header"]))
    hb[20] ^= 1
    corrupt("v4-header-changed.corvinhall", with_head(header=b64(bytes(hb))))
    cb = bytearray(base64.b64decode(head["check"]))
    cb[0] ^= 1
    corrupt("v4-check-changed.corvinhall", with_head(check=b64(bytes(cb))), code="wrong_passphrase",
            message="Incorrect backup passphrase")
    newer_msg = "This backup was made by a newer version of Corvinhall. Please update Corvinhall to open it."
    corrupt("v4-iterations.corvinhall", with_head(kdf=dict(head["kdf"], iterations=300000)),
            code="unsupported_version", message=newer_msg)
    corrupt("v4-kdf-name.corvinhall", with_head(kdf=dict(head["kdf"], name="scrypt")),
            code="unsupported_version", message=newer_msg)
    corrupt("v4-short-id.corvinhall", with_head(id=b64(base64.b64decode(head["id"])[:15])))
    corrupt("v4-long-id.corvinhall", with_head(id=b64(base64.b64decode(head["id"]) + b"\x00")))
    corrupt("v4-unpadded-id.corvinhall", with_head(id=head["id"].rstrip("=")))
    corrupt("v4-unpadded-salt.corvinhall", with_head(kdf=dict(head["kdf"], salt=head["kdf"]["salt"].rstrip("="))))
    corrupt("v4-kdf-text.corvinhall", with_head(kdf="PBKDF2-SHA256"))
    corrupt("v4-iterations-text.corvinhall", with_head(kdf=dict(head["kdf"], iterations="600000")))
    corrupt("v4-header-number.corvinhall", with_head(header=7))
    corrupt("v4-head-closed.corvinhall", lines[0] + b"]}\n")

    def header_variant(name, header_fn=None, stage=False, end_text=b"END", sizes=None):
        vfiles = [(k, b[:sizes[k]] if sizes and k in sizes else b) for k, b in files4]
        data = write_stream_backup(manifest4, vfiles, BACKUP_PASSPHRASE, Stream(name), header_fn=header_fn, end_text=end_text)
        corrupt(name + ".corvinhall", data, stage=stage)

    def dup_keys(h):
        h["payloads"][1]["key"] = h["payloads"][0]["key"]
        return h

    def chunk_count(h):
        for p in h["payloads"]:
            if p["bytes"] == CHUNK:
                p["chunks"] = 2
        return h

    def size_as_text(h):
        h["payloads"][0]["bytes"] = str(h["payloads"][0]["bytes"])
        return h

    def manifest_missing(h):
        del h["manifest"]
        return h

    def header_list(h):
        return [h]

    def size_plus_one(h):
        # Same piece count, one byte more than the pieces hold.
        h["payloads"][0]["bytes"] += 1
        return h

    header_variant("v4-duplicate-keys", dup_keys)
    header_variant("v4-chunk-count", chunk_count)
    header_variant("v4-size-text", size_as_text)
    header_variant("v4-no-manifest", manifest_missing)
    header_variant("v4-header-list", header_list)
    header_variant("v4-wrong-size", size_plus_one, stage=True)
    header_variant("v4-end-not-end", stage=True, end_text=b"FIN")
    bad_purpose = dict(manifest4, purpose="gift")
    corrupt("v4-bad-manifest.corvinhall", write_stream_backup(bad_purpose, files4, BACKUP_PASSPHRASE, Stream("bad-manifest")),
            message="Invalid backup data structure: unknown purpose")
    corrupt("v4-trailing.corvinhall", v4 + b"\n  x  \n", stage=True)
    corrupt("v4-no-end.corvinhall", b"\n".join(lines[:-2]) + b"\n", stage=True)
    put("v7.corvinhall", b'{"magic":"QZVT","version":7,' + b"x" * 200,
        {"code": "unsupported_version", "message": "Backup version 7 is not supported. Please update Corvinhall.",
         "at": "open"})
    bad_magic = json.loads(open(os.path.join(out_dir, "v1.corvinhall"), "rb").read())
    bad_magic["magic"] = "QZVX"
    corrupt("bad-magic.corvinhall", compact(bad_magic).encode(), code="invalid_format",
            message="Not a valid Corvinhall backup file")
    corrupt("empty.corvinhall", b"", code="invalid_format", message="Invalid backup file format")
    v1_as_v4 = dict(bad_magic, magic="QZVT", version=4)
    corrupt("document-version-4.corvinhall", compact(dict(v1_as_v4, magic="QZVT")).encode().replace(
        b'{"magic":"QZVT","version":4,', b'{"version":4,"magic":"QZVT",'), code="invalid_format",
        message="Invalid backup file format")
    s = Stream("not-json")
    salt = s.take(32)
    junk = {"magic": "QZVT", "version": 1, "salt": b64(salt),
            "payload": b64(seal(kdf(BACKUP_PASSPHRASE, salt), b"not json {", s))}
    corrupt("not-json-payload.corvinhall", compact(junk).encode(), code="corrupt", message="Backup data is corrupted")
    non_text = json.loads(json.dumps(base_manifest(3, stamp(20), vault, tables, dek, Stream("nt"))[0]))
    non_text["files"][tables["documents"][0]["id"]] = {"not": "text"}
    corrupt("files-not-text.corvinhall", write_document_backup(3, non_text, BACKUP_PASSPHRASE, Stream("nt-w")),
            code="corrupt", message="Invalid backup data structure: files is missing or malformed")
    proto = json.loads(json.dumps(base_manifest(3, stamp(20), vault, tables, dek, Stream("pr"))[0]))
    proto["documents"][0]["id"] = "constructor"
    proto["messages"][0]["id"] = "__proto__"
    proto["files"] = {}
    put("files-proto-ids.corvinhall", write_document_backup(3, proto, BACKUP_PASSPHRASE, Stream("pr-w")),
        {"ok": True}, version=3, items=item_count(proto), skipped=2)
    with open(os.path.join(out_dir, "index.json"), "w", encoding="utf-8") as f:
        json.dump({"passphrase": BACKUP_PASSPHRASE, "vaultId": vault["id"], "pieces": piece_count,
                   "fixtures": index}, f, indent=1, ensure_ascii=False)


def main(argv: list[str]) -> int:
    if len(argv) == 3 and argv[1] == "vault":
        with open(argv[2], "w", encoding="utf-8") as f:
            json.dump(make_vault(), f, indent=1, ensure_ascii=False)
            f.write("\n")
        return 0
    if len(argv) == 3 and argv[1] == "check-vault":
        with open(argv[2], encoding="utf-8") as f:
            problems = check_vault(json.load(f))
        for p in problems:
            print(p)
        return 1 if problems else 0
    if len(argv) == 3 and argv[1] == "backups":
        make_backups(argv[2])
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
