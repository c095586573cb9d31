#!/usr/bin/python3
"""A large phone backup holding every kind of item, for the vault browser's
end-to-end tests and benchmarks: thousands of rows, a few that do not decrypt,
hostile titles and addresses, and real files to view and play (a 30-page and a 3-page PDF,
scanned PDFs with a JPEG 2000 and a JBIG2 image, a damaged and an empty PDF, a picture,
audio, video and a file of a type that must never be handed over as a page).

  make_browser_vault.py OUT.corvinhall OUT.json [--items N]

OUT.json names the passwords and what the browser must show. Deterministic:
every random value comes from the seeded stream of make_fixtures.
"""

import io
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_fixtures as fx  # noqa: E402
from jbig2_generic import embedded_stream  # noqa: E402

PASSWORD = "Browse the vault 4 me"
VAULT_ID = "7a1c1c1e-8d2a-4c55-9a55-0f6b1d1e0b0b"
HOSTILE_TITLE = '<img src=x onerror="window.__xss=1"><b>Bold</b>'
KNOWN = {
    "label": "Aardvark Bank",
    "username": "aardvark.user",
    "password": "Sup3r-Secret-Passw0rd!",
    "url": "accounts.example.co.uk/login",
}
WORDS = ("alpha bank mail shop cloud home energy water phone train school garden music video club "
         "tax doctor dentist gym travel hotel insurance pension broker savings loan car bike "
         "market coffee book cinema theatre museum library post office").split()
TRICK_URLS = [
    "https://accounts.example.co.uk/x", "example.org/login", "tel:+15550100", "javascript:alert(1)",
    "https://evil.example\\@good.example.com", "https://bücher.de/", "http://192.168.1.10/admin",
    "ftp://files.example.com", "https://user.github.io/", "https://exa\u200bmple.com", "mailto:a@example.com",
    "example.com:8080/a", "https://[::1]:8443/", "https://co.uk", "",
]


def uid(kind: int, n: int) -> str:
    return f"00000000-0000-4{kind:03d}-8000-{n:012d}"


def stamp(n: int) -> str:
    day = n % 28
    return f"2026-{1 + (n // 28) % 12:02d}-{1 + day:02d}T{n % 24:02d}:{n % 60:02d}:00.000Z"


# ---- files ----

def pdf(objects: list[bytes]) -> bytes:
    """A PDF from numbered object bodies (1-based); object 1 is the catalogue."""
    out = io.BytesIO()
    out.write(b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(out.tell())
        out.write(f"{i} 0 obj\n".encode() + body + b"\nendobj\n")
    xref = out.tell()
    out.write(f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n".encode())
    for off in offsets:
        out.write(f"{off:010d} 00000 n \n".encode())
    out.write(f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode())
    return out.getvalue()


def stream(data: bytes, extra: str = "") -> bytes:
    return f"<< /Length {len(data)} {extra}>>\nstream\n".encode() + data + b"\nendstream"


def text_pdf(pages: int, what: str) -> bytes:
    # 1 catalogue, 2 pages, 3 font, then a page and its content per page.
    kids = " ".join(f"{4 + 2 * i} 0 R" for i in range(pages))
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               f"<< /Type /Pages /Kids [{kids}] /Count {pages} >>".encode(),
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    for i in range(pages):
        lines = [f"BT /F1 36 Tf 72 700 Td (Page {i + 1} of {pages}) Tj ET"]
        for j in range(12):
            lines.append(f"BT /F1 12 Tf 72 {640 - 22 * j} Td (Line {j + 1} of the {what}, page {i + 1}.) Tj ET")
        content = "\n".join(lines).encode()
        objects.append(f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                       f"/Resources << /Font << /F1 3 0 R >> >> /Contents {5 + 2 * i} 0 R >>".encode())
        objects.append(stream(content))
    return pdf(objects)


def scanned_pdf() -> bytes:
    """One page that is a JPEG 2000 picture, as a scanner makes it."""
    from PIL import Image, ImageDraw
    image = Image.new("L", (850, 1100), 255)
    draw = ImageDraw.Draw(image)
    draw.rectangle((60, 60, 790, 1040), outline=0, width=6)
    for row in range(18):
        draw.rectangle((110, 140 + row * 50, 110 + (row * 37) % 560 + 120, 160 + row * 50), fill=40)
    draw.text((110, 90), "SCANNED DEED", fill=0)
    jpx = io.BytesIO()
    image.save(jpx, "JPEG2000", irreversible=True, quality_mode="rates", quality_layers=[20])
    data = jpx.getvalue()
    content = b"q 612 0 0 792 0 0 cm /Im1 Do Q"
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
               b"/Resources << /XObject << /Im1 4 0 R >> >> /Contents 5 0 R >>",
               stream(data, f"/Type /XObject /Subtype /Image /Width 850 /Height 1100 /Filter /JPXDecode "),
               stream(content)]
    return pdf(objects)


def scanned_jbig2_pdf() -> bytes:
    """One page that is a black-and-white scan stored as JBIG2 (a generic region), as office
    scanners make them."""
    from PIL import Image, ImageDraw
    width, height = 850, 1100
    page = Image.new("1", (width, height), 1)
    draw = ImageDraw.Draw(page)
    draw.rectangle((50, 50, width - 50, height - 50), outline=0, width=4)
    # The heading in the built-in bitmap font, enlarged, so the page does not depend on installed fonts.
    heading = Image.new("1", (96, 14), 1)
    ImageDraw.Draw(heading).text((2, 2), "SCANNED LETTER", fill=0)
    page.paste(heading.resize((384, 56), Image.NEAREST), (90, 90))
    for row in range(30):
        left = 100 + (row * 13) % 40
        draw.rectangle((left, 200 + row * 28, left + 300 + (row * 53) % 380, 212 + row * 28), fill=0)
    draw.ellipse((560, 900, 760, 1020), outline=0, width=6)  # a stamp
    rows = [[1 if page.getpixel((x, y)) == 0 else 0 for x in range(width)] for y in range(height)]
    data = embedded_stream(width, height, rows)
    content = b"q 612 0 0 792 0 0 cm /Im1 Do Q"
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
               b"/Resources << /XObject << /Im1 4 0 R >> >> /Contents 5 0 R >>",
               stream(data, f"/Type /XObject /Subtype /Image /Width {width} /Height {height} "
                            "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode "),
               stream(content)]
    return pdf(objects)


def png_picture() -> bytes:
    from PIL import Image, ImageDraw
    image = Image.new("RGB", (900, 560), (248, 246, 241))
    draw = ImageDraw.Draw(image)
    draw.rectangle((40, 40, 860, 520), outline=(27, 42, 74), width=8)
    draw.ellipse((320, 130, 580, 390), fill=(212, 163, 90))
    draw.text((60, 60), "Photo of the house key", fill=(27, 42, 74))
    out = io.BytesIO()
    image.save(out, "PNG")
    return out.getvalue()


def wav_tone(seconds: float = 3.0, rate: int = 22050) -> bytes:
    frames = b"".join(struct.pack("<h", int(9000 * math.sin(2 * math.pi * 440 * i / rate)))
                      for i in range(int(seconds * rate)))
    header = b"RIFF" + struct.pack("<I", 36 + len(frames)) + b"WAVEfmt " + struct.pack(
        "<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16) + b"data" + struct.pack("<I", len(frames))
    return header + frames


def webm_video() -> bytes | None:
    """Three seconds of test pattern as VP8 in WebM, made by GStreamer; None without it."""
    gst = shutil.which("gst-launch-1.0")
    if not gst:
        return None
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "v.webm")
        done = subprocess.run([gst, "-q", "videotestsrc", "num-buffers=90", "pattern=ball", "!",
                               "video/x-raw,width=320,height=240,framerate=30/1", "!", "vp8enc", "deadline=1", "!",
                               "webmmux", "!", "filesink", f"location={path}"], capture_output=True, timeout=120)
        if done.returncode != 0 or not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()


# ---- the vault ----

def build(items: int) -> tuple[dict, list, dict]:
    s = fx.Stream("browser-vault")
    salt = s.take(32)
    dek = s.take(32)
    kek = fx.kdf(PASSWORD, salt)
    vault = {"id": VAULT_ID, "name": "Browser vault", "created_at": stamp(0), "updated_at": stamp(1),
             "salt": fx.b64(salt), "wrapped_dek": fx.enc_text(kek, fx.b64(dek), s),
             "verification_token": fx.enc_text(dek, fx.VERIFICATION_STRING, s), "biometric_enabled": 0}
    enc = lambda value: fx.enc_text(dek, value, s)  # noqa: E731
    enc_json = lambda value: enc(json.dumps(value))  # noqa: E731
    tables = {k: [] for k in ("credentials", "documents", "notes", "emergency_cards", "messages", "records",
                              "executor_letters")}
    files: list[tuple[str, bytes]] = []
    expect: dict = {"password": PASSWORD, "passphrase": fx.BACKUP_PASSPHRASE, "vaultName": vault["name"],
                    "counts": {}, "failed": {}, "known": KNOWN, "hostileTitle": HOSTILE_TITLE, "files": {}}

    def word(n: int, k: int = 2) -> str:
        return " ".join(WORDS[(n * 7 + i * 13) % len(WORDS)] for i in range(k)).title()

    # Passwords: half the vault.
    n_creds = items // 2
    broken_creds = 3
    for n in range(n_creds):
        if n == 0:
            label, data = KNOWN["label"], {"username": KNOWN["username"], "password": KNOWN["password"],
                                           "url": KNOWN["url"], "notes": "Branch on the high street",
                                           "recoveryEmail": "backup@example.org",
                                           "securityQuestions": json.dumps([{"question": "First pet?", "answer": "Rex"}]),
                                           "backupCodes": "1111-2222\n3333-4444"}
        elif n == 1:
            label, data = HOSTILE_TITLE, {"username": "", "password": "x", "url": "https://evil.example\\@good.example.com",
                                          "notes": "<script>window.__xss=2</script>\nsecond line"}
        elif n in (2, 3, 4):
            label = ["apple", "Apple", "\u00c4pple"][n - 2]
            data = {"username": f"fruit{n}", "password": f"pw{n}"}
        else:
            label = f"{word(n)} {n}"
            data = {"username": "" if n % 5 == 0 else f"user{n}@example.org", "password": f"pw-{n}-secret",
                    "url": TRICK_URLS[n % len(TRICK_URLS)], "notes": f"note {n}" if n % 3 == 0 else ""}
        tables["credentials"].append({"id": uid(1, n), "vault_id": VAULT_ID, "label": label,
                                      "category": ["Finance", "Email", "Shopping", "Work"][n % 4],
                                      "encrypted_data": enc_json(data), "created_at": stamp(n), "updated_at": stamp(n + 3)})
    for b in range(broken_creds):
        tables["credentials"].append({"id": uid(1, n_creds + b), "vault_id": VAULT_ID, "label": f"Broken {b}",
                                      "category": "Other", "encrypted_data": fx.damaged(enc_json({"username": "x"})),
                                      "created_at": stamp(b), "updated_at": stamp(b)})
    expect["counts"]["passwords"] = n_creds
    expect["failed"]["passwords"] = broken_creds

    # Notes.
    n_notes = items // 5
    for n in range(n_notes):
        body = f"\n   \nFirst line of note {n}\nSecond line" if n % 2 else f"{word(n, 12)} " * 3
        tables["notes"].append({"id": uid(2, n), "vault_id": VAULT_ID, "title": f"Note {word(n + 5)} {n}",
                                "encrypted_body": enc(body), "category": "Home" if n % 2 else None,
                                "created_at": stamp(n), "updated_at": stamp(n + 1)})
    for b in range(2):
        tables["notes"].append({"id": uid(2, n_notes + b), "vault_id": VAULT_ID, "title": f"Broken note {b}",
                                "encrypted_body": fx.damaged(enc("x")), "category": None,
                                "created_at": stamp(b), "updated_at": stamp(b)})
    expect["counts"]["notes"] = n_notes
    expect["failed"]["notes"] = 2

    # Documents: the real files first, then small ones.
    real = [("Will, 30 pages", "will.pdf", "application/pdf", text_pdf(30, "will")),
            ("Lease, 3 pages", "lease.pdf", "application/pdf", text_pdf(3, "lease")),
            ("Scanned deed", "deed-scan.pdf", "application/pdf", scanned_pdf()),
            ("Scanned letter", "letter-scan.pdf", "application/pdf", scanned_jbig2_pdf()),
            ("Damaged PDF", "damaged.pdf", "application/pdf", b"%PDF-1.4\n1 0 obj <<>> garbage"),
            ("Empty PDF", "empty.pdf", "application/pdf", b""),
            ("House key photo", "key.png", "image/png", png_picture()),
            ("Page that must not run", "page.html", "text/html",
             b"<html><script>window.top.__xss=3</script>hi</html>")]
    n_docs = max(len(real), items // 30)
    for n in range(n_docs):
        if n < len(real):
            label, name, ftype, raw = real[n]
            expect["files"][name] = uid(3, n)
        else:
            label, name, ftype, raw = f"Receipt {word(n)} {n}", f"receipt-{n}.png", "image/png", bytes([n % 256]) * 16
        row = {"id": uid(3, n), "vault_id": VAULT_ID, "label": label, "category": "Papers",
               "file_name": name, "file_type": ftype, "file_size": len(raw),
               "encrypted_file_path": enc(fx.b64(raw)),
               "notes_encrypted": enc(f"Kept in the drawer {n}") if n % 2 == 0 else None,
               "expires_on_encrypted": enc("2031-04-30") if n == 0 else None,
               "created_at": stamp(n), "updated_at": stamp(n + 40)}
        tables["documents"].append(row)
    expect["counts"]["documents"] = n_docs

    # Messages.
    video = webm_video()
    media = [("For Ben on his birthday", "Ben", "audio", "tone.wav", "audio/wav", wav_tone()),
             ("A word for later", None, "audio", "later.wav", "audio/wav", wav_tone(1.5))]
    if video is not None:
        media.append(("Video for the family", "Family", "video", "family.webm", "video/webm", video))
    media.append(("Not really a video", None, "video", "trick.html", "text/html",
                  b"<html><script>window.top.__xss=4</script></html>"))
    for n, (label, recipient, kind, name, ftype, raw) in enumerate(media):
        tables["messages"].append({
            "id": uid(4, n), "vault_id": VAULT_ID, "label": label, "recipient": recipient, "category": "Family",
            "media_type": kind, "file_name": name, "file_type": ftype, "file_size": len(raw),
            "duration": 95 if n == 0 else None, "encrypted_file_path": enc(fx.b64(raw)),
            "thumbnail_encrypted_path": None, "notes_encrypted": enc("Play when ready"),
            "open_on_encrypted": enc("2030-01-01") if n == 0 else None, "transcript_encrypted": None,
            "created_at": stamp(n), "updated_at": stamp(n + 50)})
        expect["files"][name] = uid(4, n)
    expect["counts"]["messages"] = len(media)
    expect["hasVideo"] = video is not None

    card = {"fullName": "Ana Example", "dateOfBirth": "1970-05-04", "bloodType": "O+", "allergies": "Penicillin",
            "medications": "None", "medicalConditions": "Asthma",
            "emergencyContacts": [{"name": "Ben", "phone": "+1 555 0100", "relationship": "Brother"},
                                  {"name": "", "phone": "", "relationship": "Aunt"}],
            "insurancePolicies": [{"provider": "Good Health", "policyNumber": "GH-123"}],
            "primaryCarePhysician": {"name": "Dr. Lee", "clinic": "Main St", "phone": "+1 555 0199"},
            "additionalNotes": "Keys with the neighbour"}
    tables["emergency_cards"].append({"id": uid(5, 0), "vault_id": VAULT_ID, "encrypted_data": enc_json(card),
                                      "created_at": stamp(5), "updated_at": stamp(7)})
    expect["counts"]["emergency"] = 1

    # Records: the rest of the items, over the six kinds.
    kinds = {
        "seed_phrase": lambda n: {"name": f"Wallet {n}", "words": "abandon ability able about above absent",
                                  "passphrase": "hidden", "notes": "kept in the safe", "walletSoftware": "Ledger"},
        "subscription": lambda n: {"name": f"Stream {n}", "amount": ["1,299", "15.49", "abc", ""][n % 4],
                                   "frequency": ["Monthly", "Every 3 months", "Monthly", "Yearly"][n % 4],
                                   "payment": "Card", "cancelAt": "https://example.com/cancel",
                                   "credentialId": uid(1, 0)},
        "professional_contact": lambda n: {"name": f"Counsel {n}", "role": ["Lawyer", "Accountant"][n % 2],
                                           "firm": "Law & Co", "phone": "+1 555 0111", "email": "law@example.org",
                                           "holds": "The will\nThe deed", "reference": f"M-{n}"},
        "final_wishes": lambda n: {"name": f"Wishes {n}", "funeral": "Quiet", "notify": "Ben\nAna"},
        "pet_care": lambda n: {"name": f"Rex {n}", "animal": ["Dog", "Cat"][n % 2], "carer": "Ben",
                               "routine": "Walk twice a day", "vet": "Vet & Paws", "vetPhone": "+1 555 0122"},
        "asset_location": lambda n: {"name": f"Safe {n}", "type": "Safe", "where": "Attic",
                                     "keyLocation": "Under the pot", "combination": f"47-11-{n:02d}",
                                     "approxValue": 5000, "currency": "EUR", "ownership": "Joint"},
    }
    remaining = items - n_creds - n_notes - n_docs - len(media) - 1
    per_kind = max(1, remaining // len(kinds))
    n = 0
    for kind, make in kinds.items():
        count = per_kind
        for i in range(count):
            tables["records"].append({"id": uid(6, n), "vault_id": VAULT_ID, "kind": kind,
                                      "label": f"{kind.replace('_', ' ').title()} {i}", "category": None,
                                      "encrypted_data": enc_json(make(i)), "created_at": stamp(i),
                                      "updated_at": stamp(i + 9)})
            n += 1
        expect["counts"][kind] = count
    tables["records"].append({"id": uid(6, n), "vault_id": VAULT_ID, "kind": "subscription", "label": "Broken bill",
                              "category": None, "encrypted_data": fx.damaged(enc_json({"name": "x"})),
                              "created_at": stamp(1), "updated_at": stamp(1)})
    expect["failed"]["subscription"] = 1

    tables["executor_letters"].append({"id": uid(7, 0), "vault_id": VAULT_ID,
                                       "encrypted_data": enc_json({"body": "Dear Ben"}),
                                       "created_at": stamp(8), "updated_at": stamp(8)})
    expect["total"] = sum(expect["counts"].values())
    return {"vault": vault, "tables": tables, "dek": dek}, files, expect


def main(argv: list[str]) -> int:
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    items = int(argv[argv.index("--items") + 1]) if "--items" in argv else 10000
    made, _, expect = build(items)
    s = fx.Stream("browser-vault-backup")
    manifest, files = fx.base_manifest(4, stamp(30), made["vault"], made["tables"], made["dek"], s)
    data = fx.write_stream_backup(manifest, files, fx.BACKUP_PASSPHRASE, fx.Stream("browser-vault-writer"))
    with open(argv[1], "wb") as f:
        f.write(data)
    with open(argv[2], "w", encoding="utf-8") as f:
        json.dump(expect, f, indent=1, ensure_ascii=False)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
