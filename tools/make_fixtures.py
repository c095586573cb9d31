#!/usr/bin/python3
"""Deterministic fixtures for the page's tests, made with Python's own crypto
so that they do not share a line with the page code they check.

  make_fixtures.py vault OUT.json          a small vault with items of every kind
  make_fixtures.py check-vault IN.json     checks key material the page produced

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
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
