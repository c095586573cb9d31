// What the vault database remembers for sync: per vault its sync state and
// clock, per item the revision this copy holds, per peer the agreed bases.
// Every writing operation runs inside an import session the caller opened.

import { getDatabase, type Row } from '../db/database';
import {
  deleteSql,
  insertInto,
  insertSql,
  rowValues,
  selectRow,
  selectSql,
  updateSql,
  whereSql,
  wholeRow,
  type ColumnOf,
} from '../db/tables';
import { isRev, parseRev, MAX_CLOCK_DRIFT_MS, makeRev, revDevice, tick } from './revision';
import { isSyncKind, SINGLETON_ID, SYNC_KIND_SPECS, SYNC_KINDS, syncKey, type SyncKind } from './kinds';

export interface SyncVaultState {
  vaultId: string;
  deviceId: string;
  syncId: string | null;
  enabled: boolean;
  envelopeCounter: number;
  clock: string | null;
  folderToken: string | null;
  folderName: string | null;
  lastSyncAt: string | null;
  lastFullSyncAt: string | null;
  waiting: number;
  lastProblem: string | null;
}

export interface LocalItem {
  key: string;
  kind: SyncKind;
  itemId: string;
  rev: string;
  deleted: boolean;
  conflictOf: string | null;
  /**
   * The item's row without its file columns (they hold whole encrypted files); null when deleted.
   * Only the columns before the files when the lister said the row is not needed.
   */
  row: Row | null;
}

export interface FolderRef {
  token: string;
  name: string;
}

export interface VaultKeys {
  salt: string;
  wrappedDek: string;
  verificationToken: string;
}

export interface SyncBase {
  kind: SyncKind;
  itemId: string;
  rev: string;
}

interface SyncVaultRow {
  vault_id: string;
  device_id: string;
  sync_id: string | null;
  enabled: number;
  envelope_counter: number;
  clock: string | null;
  folder_token: string | null;
  folder_name: string | null;
  last_sync_at: string | null;
  last_full_sync_at: string | null;
  waiting: number;
  last_problem: string | null;
}

function toState(r: SyncVaultRow): SyncVaultState {
  return {
    vaultId: r.vault_id,
    deviceId: r.device_id,
    syncId: r.sync_id,
    enabled: r.enabled === 1,
    envelopeCounter: r.envelope_counter,
    clock: r.clock,
    folderToken: r.folder_token,
    folderName: r.folder_name,
    lastSyncAt: r.last_sync_at,
    lastFullSyncAt: r.last_full_sync_at,
    waiting: r.waiting,
    lastProblem: r.last_problem,
  };
}

function iso(ms: number): string {
  return new Date(ms).toISOString();
}

const SYNC_VAULT = selectSql('sync_vaults', '*', ['vault_id']);
const SET_CLOCK = updateSql('sync_vaults', { clock: '?' }, ['vault_id']);

async function syncVaultRow(vaultId: string): Promise<SyncVaultRow | null> {
  const db = await getDatabase();
  return db.getFirstAsync<SyncVaultRow>(SYNC_VAULT, vaultId);
}

export async function getSyncVault(vaultId: string): Promise<SyncVaultState | null> {
  const row = await syncVaultRow(vaultId);
  return row ? toState(row) : null;
}

export async function setSyncFolder(vaultId: string, folder: FolderRef | null): Promise<void> {
  const db = await getDatabase();
  await db.runAsync(
    updateSql('sync_vaults', { folder_token: '?', folder_name: '?', last_problem: null, waiting: 0 }, ['vault_id']),
    folder?.token ?? null,
    folder?.name ?? null,
    vaultId,
  );
}

export async function createLinkedVaultRow(v: { id: string; name: string } & VaultKeys): Promise<void> {
  const db = await getDatabase();
  const now = new Date().toISOString();
  const row = {
    id: v.id,
    name: v.name,
    created_at: now,
    updated_at: now,
    salt: v.salt,
    wrapped_dek: v.wrappedDek,
    verification_token: v.verificationToken,
    biometric_enabled: 0,
  };
  await db.runAsync(insertSql('vaults'), rowValues('vaults', row));
}

/** Every kind's table has its own id. */
const ID: ColumnOf<SyncKind> = 'id';

/** The id a table row has as an item: "singleton" for the one-per-vault kinds. */
function itemIdSql(kind: SyncKind): string {
  return SYNC_KIND_SPECS[kind].singleton ? `'${SINGLETON_ID}'` : ID;
}

export async function turnOnSync(vaultId: string, syncId: string, now: number = Date.now()): Promise<SyncVaultState> {
  const db = await getDatabase();
  await db.withTransactionAsync(async () => {
    const row = await db.getFirstAsync<SyncVaultRow>(SYNC_VAULT, vaultId);
    if (!row) throw new Error('No sync state for this vault');
    const c = tick(row.clock, now, row.device_id);
    await db.runAsync(updateSql('sync_vaults', { enabled: 1, sync_id: '?', clock: '?' }, ['vault_id']), syncId, c, vaultId);
    for (const kind of SYNC_KINDS) {
      const source = selectRow('sync_items', {
        vault_id: 'vault_id',
        kind: { bind: kind },
        item_id: itemIdSql(kind),
        rev: { bind: c },
        deleted: '0',
      });
      await db.runAsync(
        `${insertInto('sync_items', wholeRow('sync_items'), 'IGNORE')}
         SELECT ${source.list} FROM ${kind} ${whereSql(kind, ['vault_id'])}`,
        [...source.params, vaultId],
      );
    }
  });
  return (await getSyncVault(vaultId))!;
}

export async function turnOffSync(vaultId: string): Promise<void> {
  const db = await getDatabase();
  await db.withTransactionAsync(async () => {
    await db.runAsync(
      updateSql(
        'sync_vaults',
        {
          enabled: 0,
          sync_id: null,
          folder_token: null,
          folder_name: null,
          last_sync_at: null,
          last_full_sync_at: null,
          last_problem: null,
          waiting: 0,
        },
        ['vault_id'],
      ),
      vaultId,
    );
    for (const table of ['sync_items', 'sync_bases', 'sync_peers', 'sync_direct_devices', 'sync_published'] as const) {
      await db.runAsync(deleteSql(table, ['vault_id']), vaultId);
    }
  });
}

export async function recordSyncRun(
  vaultId: string,
  run: { at: string; waiting: number; problem: string | null },
): Promise<void> {
  const db = await getDatabase();
  if (run.problem !== null) {
    await db.runAsync(updateSql('sync_vaults', { last_problem: '?' }, ['vault_id']), run.problem, vaultId);
    return;
  }
  // A run that left nothing waiting is also the last full sync.
  const full = run.waiting === 0;
  await db.runAsync(
    updateSql(
      'sync_vaults',
      { last_sync_at: '?', waiting: '?', last_problem: null, ...(full ? { last_full_sync_at: '?' } : {}) },
      ['vault_id'],
    ),
    ...(full ? [run.at, run.waiting, run.at] : [run.at, run.waiting]),
    vaultId,
  );
}

export async function adoptVaultKeys(vaultId: string, keys: VaultKeys, counter: number): Promise<void> {
  const db = await getDatabase();
  await db.withTransactionAsync(async () => {
    await db.runAsync(
      updateSql('vaults', { salt: '?', wrapped_dek: '?', verification_token: '?', updated_at: '?' }, ['id']),
      keys.salt,
      keys.wrappedDek,
      keys.verificationToken,
      new Date().toISOString(),
      vaultId,
    );
    // The counter only grows.
    await db.runAsync(
      updateSql('sync_vaults', { envelope_counter: '?' }, ['vault_id', 'envelope_counter < ?']),
      counter,
      vaultId,
      counter,
    );
  });
}

function inFuture(rev: unknown, now: number): boolean {
  return isRev(rev) && parseRev(rev).wallMs - now > MAX_CLOCK_DRIFT_MS;
}

/** Re-issues the revisions this device gave while its clock ran more than a day ahead. */
export async function restampFutureRevisions(vaultId: string, now: number = Date.now()): Promise<number> {
  const db = await getDatabase();
  let count = 0;
  await db.withTransactionAsync(async () => {
    const state = await db.getFirstAsync<SyncVaultRow>(SYNC_VAULT, vaultId);
    if (!state) return;
    const device = state.device_id;
    let c = inFuture(state.clock, now) ? makeRev(now, 0, device) : state.clock;
    // Only ahead-of-time revisions can need it; the text comparison finds them in the index order.
    const limit = makeRev(now + MAX_CLOCK_DRIFT_MS + 1, 0, '');
    const rows = await db.getAllAsync<{ kind: string; item_id: string; rev: string }>(
      selectSql('sync_items', ['kind', 'item_id', 'rev'], ['vault_id', 'rev >= ?']),
      vaultId,
      limit,
    );
    for (const r of rows) {
      if (!inFuture(r.rev, now) || revDevice(r.rev) !== device) continue;
      c = tick(c, now, device);
      await db.runAsync(updateSql('sync_items', { rev: '?' }, ['vault_id', 'kind', 'item_id']), c, vaultId, r.kind, r.item_id);
      count++;
    }
    if (c !== state.clock) await db.runAsync(SET_CLOCK, c, vaultId);
  });
  return count;
}

function columnsWithoutFiles(kind: SyncKind): string[] {
  const kindSpec = SYNC_KIND_SPECS[kind];
  return kindSpec.columns.filter((c) => !kindSpec.files.includes(c));
}

/**
 * What is read first of a row that may not be needed whole: the non-file
 * columns stored before the kind's first file column, which never walk a
 * file's pages, or the id alone for a kind without files. Null: the whole row.
 */
function headColumns(kind: SyncKind): string[] | null {
  const kindSpec = SYNC_KIND_SPECS[kind];
  if (kindSpec.singleton) return null;
  if (kindSpec.files.length === 0) return [ID];
  return kindSpec.columns.slice(0, Math.min(...kindSpec.files.map((f) => kindSpec.columns.indexOf(f))));
}

/** Ids per query when whole rows are read by id. */
const ROW_IDS_PER_QUERY = 500;

/**
 * This copy's items: tombstones, and live items that still have a row. An item
 * for which `needsRow` answers no gets only its head (see headColumns): enough
 * to know it is there, without reading, sending and parsing every value.
 */
export async function listSyncItems(
  vaultId: string,
  needsRow: (key: string, rev: string) => boolean = () => true,
): Promise<LocalItem[]> {
  return (await readSyncItems(vaultId, needsRow)).items;
}

/** As listSyncItems, with syncItemRevisions from the same read. */
export async function readSyncItems(
  vaultId: string,
  needsRow: (key: string, rev: string) => boolean,
): Promise<{ items: LocalItem[]; revisions: Map<string, string> }> {
  const db = await getDatabase();
  const items = await db.getAllAsync<{ kind: string; item_id: string; rev: string; deleted: number }>(
    selectSql('sync_items', ['kind', 'item_id', 'rev', 'deleted'], ['vault_id']),
    vaultId,
  );
  const conflicts = await db.getAllAsync<{ kind: string; item_id: string; of_item_id: string; row_json: string | null }>(
    selectSql('sync_conflicts', ['kind', 'item_id', 'of_item_id', 'row_json'], ['vault_id']),
    vaultId,
  );
  const conflictOf = new Map(conflicts.map((c) => [`${c.kind}/${c.item_id}`, c]));
  const live = new Map(items.filter((it) => it.deleted !== 1).map((it) => [`${it.kind}/${it.item_id}`, it.rev]));
  const rows = new Map<string, Row>();
  for (const kind of SYNC_KINDS) {
    const head = headColumns(kind);
    const columns = columnsWithoutFiles(kind);
    const ofVault = whereSql(kind, ['vault_id']);
    const list = await db.getAllAsync(`SELECT ${(head ?? columns).join(', ')} FROM ${kind} ${ofVault}`, vaultId);
    const wanted: string[] = [];
    for (const row of list) {
      const key = syncKey(kind, SYNC_KIND_SPECS[kind].singleton ? SINGLETON_ID : String(row.id));
      rows.set(key, row);
      const rev = live.get(key);
      if (head && rev !== undefined && needsRow(key, rev)) wanted.push(String(row.id));
    }
    // Every row wanted: one read of the table instead of one per slice of ids.
    if (head && !SYNC_KIND_SPECS[kind].files.length && wanted.length === list.length) {
      const whole = await db.getAllAsync(`SELECT ${columns.join(', ')} FROM ${kind} ${ofVault}`, vaultId);
      for (const row of whole) rows.set(syncKey(kind, String(row.id)), row);
      continue;
    }
    for (let at = 0; at < wanted.length; at += ROW_IDS_PER_QUERY) {
      const part = wanted.slice(at, at + ROW_IDS_PER_QUERY);
      const whole = await db.getAllAsync(
        `SELECT ${columns.join(', ')} FROM ${kind} ${whereSql(kind, ['vault_id', `id IN (${part.map(() => '?').join(', ')})`])}`,
        [vaultId, ...part],
      );
      for (const row of whole) rows.set(syncKey(kind, String(row.id)), row);
    }
  }
  const out: LocalItem[] = [];
  const revisions = new Map<string, string>();
  for (const it of items) {
    if (!isSyncKind(it.kind)) continue;
    const key = syncKey(it.kind, it.item_id);
    revisions.set(key, it.rev);
    const deleted = it.deleted === 1;
    const conflict = conflictOf.get(key);
    let row: Row | null;
    if (SYNC_KIND_SPECS[it.kind].singleton && it.item_id !== SINGLETON_ID) {
      row = conflict?.row_json ? parseRow(conflict.row_json) : null;
    } else {
      row = rows.get(key) ?? null;
    }
    if (!deleted && row === null) continue;
    out.push({
      key,
      kind: it.kind,
      itemId: it.item_id,
      rev: it.rev,
      deleted,
      conflictOf: conflict?.of_item_id ?? null,
      row: deleted ? null : row,
    });
  }
  return { items: out, revisions };
}

function parseRow(text: string): Row | null {
  try {
    const v: unknown = JSON.parse(text);
    return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Row) : null;
  } catch {
    return null;
  }
}

export async function getSyncBases(vaultId: string, peerId: string): Promise<Map<string, string>> {
  const db = await getDatabase();
  const rows = await db.getAllAsync<{ kind: string; item_id: string; rev: string }>(
    selectSql('sync_bases', ['kind', 'item_id', 'rev'], ['vault_id', 'peer_id']),
    vaultId,
    peerId,
  );
  const out = new Map<string, string>();
  for (const r of rows) if (isSyncKind(r.kind)) out.set(syncKey(r.kind, r.item_id), r.rev);
  return out;
}

export async function getPeerLastSyncMs(vaultId: string, peerId: string): Promise<number | null> {
  const db = await getDatabase();
  const row = await db.getFirstAsync<{ last_sync_at: string | null }>(
    selectSql('sync_peers', ['last_sync_at'], ['vault_id', 'peer_id']),
    vaultId,
    peerId,
  );
  if (!row || typeof row.last_sync_at !== 'string') return null;
  const ms = Date.parse(row.last_sync_at);
  return Number.isNaN(ms) ? null : ms;
}

/** Rows per statement when bases are saved: one round trip to the host carries many (a parameter per column). */
const BASES_PER_STATEMENT = 2000;

export async function saveSyncBases(vaultId: string, peerId: string, bases: readonly SyncBase[], at: number): Promise<void> {
  const db = await getDatabase();
  await db.withTransactionAsync(async () => {
    for (let start = 0; start < bases.length; start += BASES_PER_STATEMENT) {
      const part = bases.slice(start, start + BASES_PER_STATEMENT);
      await db.runAsync(
        insertSql('sync_bases', wholeRow('sync_bases'), 'REPLACE', part.length),
        part.flatMap((b) =>
          rowValues('sync_bases', { vault_id: vaultId, peer_id: peerId, kind: b.kind, item_id: b.itemId, rev: b.rev }),
        ),
      );
    }
    await db.runAsync(
      insertSql('sync_peers', wholeRow('sync_peers'), 'REPLACE'),
      rowValues('sync_peers', { vault_id: vaultId, peer_id: peerId, last_sync_at: iso(at) }),
    );
  });
}
