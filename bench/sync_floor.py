#!/usr/bin/python3
"""The floor of the sync benchmarks: the rows a sync stored, written again
straight through the database engine (Python's own SQLite, no encryption) into
a fresh database with the vault's schema, in one transaction with a savepoint
per item (the item's row and its sync_items row), statements prepared once.

  sync_floor.py ROWS.jsonl     prints the seconds of the writes and the commit

ROWS.jsonl: the first line {"schema": [CREATE statements]}, then one line per
item {"table": name, "row": {column: value}, "item": [vault_id, kind, item_id,
rev, deleted]}.
"""

import json
import os
import sqlite3
import sys
import tempfile
import time


def main(path):
    with open(path, encoding="utf-8") as f:
        schema = json.loads(f.readline())["schema"]
        items = [json.loads(line) for line in f]
    with tempfile.TemporaryDirectory() as tmp:
        db = sqlite3.connect(os.path.join(tmp, "floor.sqlite"), isolation_level=None)
        for sql in schema:
            db.execute(sql)
        inserts = {}
        start = time.perf_counter()
        db.execute("BEGIN")
        for it in items:
            row = it["row"]
            sql = inserts.get((it["table"], tuple(row)))
            if sql is None:
                cols = list(row)
                sql = f"INSERT INTO {it['table']} ({', '.join(cols)}) VALUES ({', '.join('?' * len(cols))})"
                inserts[(it["table"], tuple(row))] = sql
            db.execute("SAVEPOINT item")
            db.execute(sql, list(row.values()))
            db.execute("INSERT OR REPLACE INTO sync_items (vault_id, kind, item_id, rev, deleted) VALUES (?, ?, ?, ?, ?)",
                       it["item"])
            db.execute("RELEASE item")
        db.execute("COMMIT")
        print(f"{time.perf_counter() - start:.3f}")
        db.close()


if __name__ == "__main__":
    main(sys.argv[1])
