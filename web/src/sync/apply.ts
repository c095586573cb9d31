// Stores merged items in one transaction with a savepoint per item, so one
// item that cannot be stored leaves the others of the run in place.

import { withWriteGuard } from '../crypto/dekHolder';
import { getDatabase, type DesktopDatabase, type Row } from '../db/database';
import { isSyncKind, SINGLETON_ID, SYNC_KIND_SPECS, syncKey, type SyncKind } from './kinds';

export interface ApplyItem {
  kind: SyncKind;
  itemId: string;
  rev: string;
  deleted: boolean;
  conflictOf: string | null;
  row: Row | null;
  /** The revision this copy must still hold (null: none); undefined skips the check. */
  expectRev?: string | null;
}

export interface ApplyCounts {
  applied: number;
  skipped: number;
}

function upsertSql(kind: SyncKind): string {
  const kindSpec = SYNC_KIND_SPECS[kind];
  const cols = kindSpec.columns;
  const target = kindSpec.singleton ? 'vault_id' : 'id';
  const sets = cols.filter((c) => c !== 'id').map((c) => `${c} = excluded.${c}`);
  // The WHERE turns an id that lives in another vault into a refused upsert (no row changed).
  return `INSERT INTO ${kind} (${cols.join(', ')}) VALUES (${cols.map(() => '?').join(', ')})
ON CONFLICT (${target}) DO UPDATE SET ${sets.join(', ')} WHERE ${kind}.vault_id = excluded.vault_id`;
}

async function upsertRow(db: DesktopDatabase, vaultId: string, item: ApplyItem, row: Row): Promise<boolean> {
  const kindSpec = SYNC_KIND_SPECS[item.kind];
  let id: unknown;
  if (kindSpec.singleton) {
    const existing = await db.getFirstAsync<{ id: string }>(`SELECT id FROM ${item.kind} WHERE vault_id = ?`, vaultId);
    id = existing ? existing.id : row.id;
    if (typeof id !== 'string') return false;
  } else {
    id = item.itemId;
  }
  const values = kindSpec.columns.map((c) => (c === 'id' ? id : c === 'vault_id' ? vaultId : (row[c] ?? null)));
  const result = await db.runAsync(upsertSql(item.kind), values);
  return result.changes > 0;
}

async function applyOne(
  db: DesktopDatabase,
  vaultId: string,
  item: ApplyItem,
  held: Map<string, string>,
  nowIso: string,
): Promise<boolean> {
  const key = syncKey(item.kind, item.itemId);
  if (item.expectRev !== undefined && (held.get(key) ?? null) !== item.expectRev) return false;
  const kindSpec = SYNC_KIND_SPECS[item.kind];
  const copyRow = kindSpec.singleton && item.itemId !== SINGLETON_ID;
  const live = !item.deleted && item.row !== null;
  if (item.conflictOf !== null) {
    const rowJson = copyRow && item.row !== null ? JSON.stringify(item.row) : null;
    await db.runAsync(
      `INSERT INTO sync_conflicts (vault_id, kind, item_id, of_item_id, row_json, created_at) VALUES (?, ?, ?, ?, ?, ?)
       ON CONFLICT (vault_id, kind, item_id) DO UPDATE SET row_json = excluded.row_json`,
      vaultId,
      item.kind,
      item.itemId,
      item.conflictOf,
      rowJson,
      nowIso,
    );
  }
  if (!live) {
    if (copyRow) {
      await db.runAsync(
        'UPDATE sync_conflicts SET row_json = NULL WHERE vault_id = ? AND kind = ? AND item_id = ?',
        vaultId,
        item.kind,
        item.itemId,
      );
    } else if (kindSpec.singleton) {
      await db.runAsync(`DELETE FROM ${item.kind} WHERE vault_id = ?`, vaultId);
    } else {
      await db.runAsync(`DELETE FROM ${item.kind} WHERE id = ? AND vault_id = ?`, item.itemId, vaultId);
    }
  } else if (!copyRow && !(await upsertRow(db, vaultId, item, item.row!))) {
    return false;
  }
  await db.runAsync(
    'INSERT OR REPLACE INTO sync_items (vault_id, kind, item_id, rev, deleted) VALUES (?, ?, ?, ?, ?)',
    vaultId,
    item.kind,
    item.itemId,
    item.rev,
    live ? 0 : 1,
  );
  held.set(key, item.rev);
  return true;
}

export async function applyRemoteItems(vaultId: string, items: readonly ApplyItem[], clock: string): Promise<ApplyCounts> {
  const db = await getDatabase();
  const counts: ApplyCounts = { applied: 0, skipped: 0 };
  await withWriteGuard(async (check) => {
    await db.withExclusiveTransactionAsync(async () => {
      await db.runAsync('INSERT OR IGNORE INTO sync_applying (one) VALUES (1)');
      // Nothing else writes while the transaction is open, so one read serves every expected-revision check.
      const rows = await db.getAllAsync<{ kind: string; item_id: string; rev: string }>(
        'SELECT kind, item_id, rev FROM sync_items WHERE vault_id = ?',
        vaultId,
      );
      const held = new Map(rows.map((r) => [`${r.kind}/${r.item_id}`, r.rev]));
      const nowIso = new Date().toISOString();
      for (const item of items) {
        if (!isSyncKind(item.kind)) {
          counts.skipped++;
          continue;
        }
        await db.execAsync('SAVEPOINT sync_item');
        let stored = false;
        try {
          stored = await applyOne(db, vaultId, item, held, nowIso);
        } catch {
          stored = false;
        }
        // An item that is not stored leaves nothing behind, not even its conflict row.
        if (!stored) await db.execAsync('ROLLBACK TO sync_item');
        await db.execAsync('RELEASE sync_item');
        if (stored) counts.applied++;
        else counts.skipped++;
      }
      await db.runAsync('UPDATE sync_vaults SET clock = ? WHERE vault_id = ?', clock, vaultId);
      await db.runAsync('DELETE FROM sync_applying');
      check();
    });
  });
  return counts;
}
