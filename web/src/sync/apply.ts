// Stores merged items in one transaction with a savepoint per item, so one
// item that cannot be stored leaves the others of the run in place. Plain rows
// go in groups (see applyGroup); a group that fails is stored again item by
// item, which is also the path of files, one-per-vault kinds and odd values.

import { withWriteGuard } from '../crypto/dekHolder';
import { getDatabase, type DesktopDatabase, type Row } from '../db/database';
import { boundValues, deleteSql, insertInto, rowValues, selectSql, updateSql, wholeRow } from '../db/tables';
import {
  applyGroup,
  CREATE_GROUP_TABLE,
  DROP_GROUP_TABLE,
  EMPTY_GROUP_TABLE,
  fillBookkeeping,
  fitsGroup,
  GROUP_ITEMS,
  GROUP_TEXT,
  groupWeight,
  SKIP_NEXT,
  STORE_NEXT,
} from './applyGroup';
import { isSyncKind, SINGLETON_ID, SYNC_KIND_SPECS, SYNC_KINDS, syncKey, type SyncKind } from './kinds';
import type { ApplyItem } from './applyItem';
import { conflictSql, syncItemSql, upsertSql } from './upsert';

export type { ApplyItem } from './applyItem';

export interface ApplyCounts {
  applied: number;
  skipped: number;
}

// The same text for every item, so the host prepares each statement once.
const SYNC_ITEM = syncItemSql(boundValues(wholeRow('sync_items')));
const CONFLICT = conflictSql(boundValues(wholeRow('sync_conflicts')));
const UPSERT = Object.fromEntries(
  SYNC_KINDS.map((kind) => [kind, upsertSql(kind, boundValues(SYNC_KIND_SPECS[kind].columns))]),
) as Record<SyncKind, string>;

async function upsertRow(db: DesktopDatabase, vaultId: string, item: ApplyItem, row: Row): Promise<boolean> {
  const kindSpec = SYNC_KIND_SPECS[item.kind];
  let id: unknown;
  if (kindSpec.singleton) {
    const existing = await db.getFirstAsync<{ id: string }>(selectSql(item.kind, ['id'], ['vault_id']), vaultId);
    id = existing ? existing.id : row.id;
    if (typeof id !== 'string') return false;
  } else {
    id = item.itemId;
  }
  const values = kindSpec.columns.map((c) => (c === 'id' ? id : c === 'vault_id' ? vaultId : (row[c] ?? null)));
  const result = await db.runAsync(UPSERT[item.kind], values);
  return result.changes > 0;
}

/** One apply's transaction: its database, vault, the revisions this copy holds, and its time. */
interface ApplyRun {
  db: DesktopDatabase;
  vaultId: string;
  held: Map<string, string>;
  nowIso: string;
}

/** Stores the item; with `bookkeepingLater` its `sync_items` row is left to the caller's batch. */
async function applyOne({ db, vaultId, held, nowIso }: ApplyRun, item: ApplyItem, bookkeepingLater = false): Promise<boolean> {
  const key = syncKey(item.kind, item.itemId);
  if (item.expectRev !== undefined && (held.get(key) ?? null) !== item.expectRev) return false;
  const kindSpec = SYNC_KIND_SPECS[item.kind];
  const copyRow = kindSpec.singleton && item.itemId !== SINGLETON_ID;
  const live = !item.deleted && item.row !== null;
  if (item.conflictOf !== null) {
    const rowJson = copyRow && item.row !== null ? JSON.stringify(item.row) : null;
    await db.runAsync(
      CONFLICT,
      rowValues('sync_conflicts', {
        vault_id: vaultId,
        kind: item.kind,
        item_id: item.itemId,
        of_item_id: item.conflictOf,
        row_json: rowJson,
        created_at: nowIso,
      }),
    );
  }
  if (!live) {
    if (copyRow) {
      await db.runAsync(
        updateSql('sync_conflicts', { row_json: null }, ['vault_id', 'kind', 'item_id']),
        vaultId,
        item.kind,
        item.itemId,
      );
    } else if (kindSpec.singleton) {
      await db.runAsync(deleteSql(item.kind, ['vault_id']), vaultId);
    } else {
      await db.runAsync(deleteSql(item.kind, ['id', 'vault_id']), item.itemId, vaultId);
    }
  } else if (!copyRow && !(await upsertRow(db, vaultId, item, item.row!))) {
    return false;
  }
  if (bookkeepingLater) return true;
  await db.runAsync(
    SYNC_ITEM,
    rowValues('sync_items', { vault_id: vaultId, kind: item.kind, item_id: item.itemId, rev: item.rev, deleted: live ? 0 : 1 }),
  );
  held.set(key, item.rev);
  return true;
}

/**
 * Items one by one, each in its own savepoint; an item that is not stored
 * leaves nothing behind, not even its conflict row. The release of one item
 * and the savepoint of the next go to the host together.
 */
async function applyEachAlone(run: ApplyRun, items: readonly ApplyItem[]): Promise<boolean[]> {
  const stored: boolean[] = [];
  for (let at = 0; at < items.length; at += GROUP_ITEMS) {
    const part = items.slice(at, at + GROUP_ITEMS);
    const filled = await fillBookkeeping(run.db, run.vaultId, part, run.nowIso);
    stored.push(...(filled ? await applyEachFilled(run, part) : await applyEachBound(run, part)));
  }
  return stored;
}

/** As applyEachAlone, each item's `sync_items` row from the group table, which it leaves empty. */
async function applyEachFilled(run: ApplyRun, items: readonly ApplyItem[]): Promise<boolean[]> {
  const stored: boolean[] = [];
  await run.db.execAsync('SAVEPOINT sync_item');
  for (const [i, item] of items.entries()) {
    let ok: boolean;
    try {
      ok = await applyOne(run, item, true);
    } catch {
      ok = false;
    }
    const next = i < items.length - 1 ? '\nSAVEPOINT sync_item;' : `\n${EMPTY_GROUP_TABLE}`;
    if (ok) {
      try {
        await run.db.execAsync(`${STORE_NEXT}${next}`);
        run.held.set(syncKey(item.kind, item.itemId), item.rev);
      } catch {
        // The batch stops at the statement that failed: the item's savepoint is still open.
        ok = false;
      }
    }
    if (!ok) await run.db.execAsync(`${SKIP_NEXT}${next}`);
    stored.push(ok);
  }
  return stored;
}

/** As applyEachAlone, each item's values bound. */
async function applyEachBound(run: ApplyRun, items: readonly ApplyItem[]): Promise<boolean[]> {
  const stored: boolean[] = [];
  if (items.length === 0) return stored;
  await run.db.execAsync('SAVEPOINT sync_item');
  for (const [i, item] of items.entries()) {
    let ok: boolean;
    try {
      ok = await applyOne(run, item);
    } catch {
      ok = false;
    }
    const next = i < items.length - 1 ? '\nSAVEPOINT sync_item;' : '';
    await run.db.execAsync(`${ok ? '' : 'ROLLBACK TO sync_item;\n'}RELEASE sync_item;${next}`);
    stored.push(ok);
  }
  return stored;
}

interface TableIds {
  /** Keys whose id belongs to a row of another vault: their upsert is refused. */
  others: Set<string>;
  /** Keys that may have a row in this vault; an item of any other key is stored by a plain insert. */
  here: Set<string>;
}

async function tableIds(db: DesktopDatabase, vaultId: string, kinds: readonly SyncKind[]): Promise<TableIds> {
  const ids: TableIds = { others: new Set(), here: new Set() };
  for (const kind of new Set(kinds.filter((k) => isSyncKind(k) && !SYNC_KIND_SPECS[k].singleton))) {
    const rows = await db.getAllAsync<{ id: unknown; here: number }>(`SELECT id, vault_id = ? AS here FROM ${kind}`, vaultId);
    for (const r of rows) if (typeof r.id === 'string') (r.here === 1 ? ids.here : ids.others).add(syncKey(kind, r.id));
  }
  return ids;
}

export async function applyRemoteItems(vaultId: string, items: readonly ApplyItem[], clock: string): Promise<ApplyCounts> {
  const each = async function* () {
    yield* items;
  };
  return applyItemStream(vaultId, { kinds: items.map((i) => i.kind), items: each(), clock: () => clock });
}

/** Items taken in order as each becomes ready, so stores overlap the fetching of later items' files. */
export interface ApplyStream {
  /** Every kind an item may have, known before the first one is ready. */
  kinds: readonly SyncKind[];
  /** A failure here ends the apply and rolls back everything it stored. */
  items: AsyncIterator<ApplyItem>;
  /** The clock to record, asked for once every item was taken. */
  clock: () => string;
  /** Told of each item stored (its sync key and revision) as the apply goes; all are undone should it fail. */
  stored?: (key: string, rev: string) => void;
}

/** As applyRemoteItems; nothing is written when the stream holds no item. */
export async function applyItemStream(vaultId: string, stream: ApplyStream): Promise<ApplyCounts> {
  const counts: ApplyCounts = { applied: 0, skipped: 0 };
  const first = await stream.items.next();
  if (first.done === true) return counts;
  const db = await getDatabase();
  const count = (item: ApplyItem, stored: boolean) => {
    if (!stored) {
      counts.skipped++;
      return;
    }
    counts.applied++;
    stream.stored?.(syncKey(item.kind, item.itemId), item.rev);
  };
  const countEach = (items: readonly ApplyItem[], stored: readonly boolean[]) =>
    items.forEach((item, i) => count(item, stored[i]!));
  await withWriteGuard(async (check) => {
    await db.withExclusiveTransactionAsync(async () => {
      await db.execAsync(`${insertInto('sync_applying', ['one'], 'IGNORE')} VALUES (1);\n${CREATE_GROUP_TABLE}`);
      // Nothing else writes while the transaction is open, so one read serves every expected-revision check.
      const rows = await db.getAllAsync<{ kind: string; item_id: string; rev: string }>(
        selectSql('sync_items', ['kind', 'item_id', 'rev'], ['vault_id']),
        vaultId,
      );
      const held = new Map(rows.map((r) => [`${r.kind}/${r.item_id}`, r.rev]));
      const nowIso = new Date().toISOString();
      const run: ApplyRun = { db, vaultId, held, nowIso };
      const ids = await tableIds(db, vaultId, stream.kinds);

      let group: ApplyItem[] = [];
      let groupKeys = new Set<string>();
      let groupFresh = new Set<string>();
      let groupText = 0;
      const flush = async () => {
        if (group.length === 0) return;
        const taken = group;
        const fresh = groupFresh;
        group = [];
        groupKeys = new Set();
        groupFresh = new Set();
        groupText = 0;
        if (await applyGroup(db, vaultId, taken, nowIso, (item) => fresh.has(syncKey(item.kind, item.itemId)))) {
          for (const item of taken) {
            held.set(syncKey(item.kind, item.itemId), item.rev);
            count(item, true);
          }
        } else {
          countEach(taken, await applyEachAlone(run, taken));
        }
      };

      // Consecutive items that take the item-by-item path, stored when the next group starts or at the end.
      let alone: ApplyItem[] = [];
      const flushAlone = async () => {
        const taken = alone;
        alone = [];
        countEach(taken, await applyEachAlone(run, taken));
      };

      for (let next: IteratorResult<ApplyItem> = first; next.done !== true; next = await stream.items.next()) {
        const item = next.value;
        if (!isSyncKind(item.kind)) {
          counts.skipped++;
          continue;
        }
        const key = syncKey(item.kind, item.itemId);
        if (!fitsGroup(item) || ids.others.has(key)) {
          await flush();
          alone.push(item);
          ids.here.add(key);
          continue;
        }
        await flushAlone();
        // A key seen twice waits for the first to be stored, so its expected revision is checked against it.
        if (groupKeys.has(key) || group.length >= GROUP_ITEMS || groupText >= GROUP_TEXT) await flush();
        if (item.expectRev !== undefined && (held.get(key) ?? null) !== item.expectRev) {
          counts.skipped++;
          continue;
        }
        group.push(item);
        groupKeys.add(key);
        if (!ids.here.has(key)) groupFresh.add(key);
        ids.here.add(key);
        groupText += groupWeight(item);
      }
      await flush();
      await flushAlone();
      await db.runAsync(updateSql('sync_vaults', { clock: '?' }, ['vault_id']), stream.clock(), vaultId);
      await db.execAsync(`DELETE FROM sync_applying;\n${DROP_GROUP_TABLE}`);
      check();
    });
  });
  return counts;
}
