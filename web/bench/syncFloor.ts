// The floor of the folder sync benchmark: the rows the sync stored, written
// again straight through the database engine by bench/sync_floor.py.

import { execFileSync } from 'node:child_process';
import { closeSync, mkdtempSync, openSync, rmSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { getDatabase } from '../src/db/database';
import { SINGLETON_ID, SYNC_KIND_SPECS, SYNC_KINDS } from '../src/sync/kinds';

const FLOOR = resolve(__dirname, '../../bench/sync_floor.py');

/** Seconds the engine alone takes to store the vault's synced rows of `vaultId` (read from the live vault). */
export async function engineFloorSeconds(vaultId: string): Promise<number> {
  const db = await getDatabase();
  const dir = mkdtempSync(join(tmpdir(), 'sync-floor-'));
  const path = join(dir, 'rows.jsonl');
  const fd = openSync(path, 'w');
  try {
    const schema = await db.getAllAsync<{ sql: string }>(
      "SELECT sql FROM sqlite_master WHERE type IN ('table', 'index') AND sql IS NOT NULL AND name NOT LIKE 'sqlite_%'",
    );
    writeSync(fd, `${JSON.stringify({ schema: schema.map((s) => s.sql) })}\n`);
    const items = new Map(
      (
        await db.getAllAsync<{ kind: string; item_id: string; rev: string; deleted: number }>(
          'SELECT kind, item_id, rev, deleted FROM sync_items WHERE vault_id = ?',
          vaultId,
        )
      ).map((r) => [`${r.kind}/${r.item_id}`, r]),
    );
    for (const kind of SYNC_KINDS) {
      const ids = await db.getAllAsync<{ id: string }>(`SELECT id FROM ${kind} WHERE vault_id = ?`, vaultId);
      // One row per request: a document's row holds its whole file.
      for (const { id } of ids) {
        const row = (await db.getFirstAsync<Record<string, unknown>>(
          `SELECT ${SYNC_KIND_SPECS[kind].columns.join(', ')} FROM ${kind} WHERE id = ?`,
          id,
        ))!;
        const it = items.get(`${kind}/${SYNC_KIND_SPECS[kind].singleton ? SINGLETON_ID : id}`);
        const item = [vaultId, kind, it?.item_id ?? id, it?.rev ?? '', it?.deleted ?? 0];
        writeSync(fd, `${JSON.stringify({ table: kind, row, item })}\n`);
      }
    }
    closeSync(fd);
    return Number(execFileSync('/usr/bin/python3', [FLOOR, path], { encoding: 'utf8' }).trim());
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
