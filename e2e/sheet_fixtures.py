"""Phone backups for the sheet tests, made by the project's own fixture
generator: one vault in several versions (older, fewer items, much fewer), a
second and a third vault, and a backup that names no vault."""

import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools"))
import make_fixtures as fx  # noqa: E402

PASSPHRASE = fx.BACKUP_PASSPHRASE
MASTER_PASSWORD = fx.make_vault()["password"]


def _vault(base, vault_id, name, prefix):
    vault = dict(base["vault"], id=vault_id, name=name)
    tables = {k: [dict(r, id=r["id"].replace("00000000-0000-4000-8000", prefix)) for r in rows]
              for k, rows in base["tables"].items()}
    return vault, tables


def _backup(path, vault, tables, dek, day, seed, drop_records=0, named=True):
    tables = dict(tables, records=tables["records"][:len(tables["records"]) - drop_records])
    manifest, files = fx.base_manifest(4, fx.stamp(day), vault, tables, dek, fx.Stream(seed))
    if not named:
        del manifest["vault"]["id"]
    data = fx.write_stream_backup(manifest, files, PASSPHRASE, fx.Stream(seed + "-w"))
    with open(path, "wb") as f:
        f.write(data)
    return {"path": path, "items": fx.item_count(manifest), "createdAt": manifest["createdAt"],
            "vaultId": manifest["vault"].get("id"), "name": manifest["vault"]["name"], "size": len(data)}


def make(out_dir):
    """Writes the backups into out_dir; answers what each one is."""
    os.makedirs(out_dir, exist_ok=True)
    base = fx.make_vault()
    dek = __import__("base64").b64decode(base["dekBase64"])
    home = (base["vault"], base["tables"])
    travel = _vault(base, "7a2b0000-0000-4000-8000-0000000000aa", "Travel", "11111111-0000-4000-8000")
    work = _vault(base, "7a2b0000-0000-4000-8000-0000000000bb", "Work", "22222222-0000-4000-8000")
    made = {
        "base": _backup(os.path.join(out_dir, "Family.corvinhall"), *home, dek, 21, "sheets-base"),
        "older": _backup(os.path.join(out_dir, "Family-older.corvinhall"), *home, dek, 15, "sheets-older"),
        "fewer": _backup(os.path.join(out_dir, "Family-fewer.corvinhall"), *home, dek, 23, "sheets-fewer", drop_records=1),
        "shrink": _backup(os.path.join(out_dir, "Family-shrink.corvinhall"), *home, dek, 25, "sheets-shrink",
                          drop_records=4),
        "travel": _backup(os.path.join(out_dir, "Travel.corvinhall"), *travel, dek, 22, "sheets-travel"),
        "unnamed": _backup(os.path.join(out_dir, "Unnamed.corvinhall"), *travel, dek, 24, "sheets-unnamed",
                           drop_records=2, named=False),
        "work": _backup(os.path.join(out_dir, "Work.corvinhall"), *work, dek, 26, "sheets-work"),
    }
    with open(os.path.join(out_dir, "made.json"), "w", encoding="utf-8") as f:
        json.dump(made, f, indent=1)
    return made


if __name__ == "__main__":
    print(json.dumps(make(sys.argv[1]), indent=1))
