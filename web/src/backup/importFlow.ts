// The desktop import: decides what an opened backup means for the copy on
// this computer, then replaces or adds the vault in one import session. The
// live vault changes only when the session commits.

import { BackupError } from '../crypto/errors';
import { sha256Hex } from '../crypto/sha256';
import { desktopImportCommands, getDatabase } from '../db/database';
import { DESKTOP_COPIES_TABLE, runMigrations } from '../db/migrations';
import { deleteSql, insertSql, rowValues, selectSql, whereSql, wholeRow } from '../db/tables';
import { utf8Bytes } from '../lib/utf8';
import { MESSAGES } from './format';
import { disposeBackupManifest, importVault, manifestStream, restoreBackup, type ImportResult, type Manifest } from './restore';

export const SHRINK_RATIO = 0.8;
export const SHRINK_MIN_ITEMS = 10;
export const SHRINK_CONFIRM_WORD = 'IMPORT';
export const STALE_AFTER_DAYS = 7;
const DAY_MS = 86400000;
const COUNTED_TABLES = ['credentials', 'documents', 'notes', 'messages', 'records'] as const;
const SNAPSHOT_NAME = /^[A-Za-z0-9-]{1,64}$/;

export interface VaultRef {
  id: string;
  name: string;
}

export type ImportTarget = { kind: 'add' } | { kind: 'replace'; vault: VaultRef };

export type ImportCheck =
  | { status: 'up-to-date'; vault: VaultRef }
  | { status: 'older'; vault: VaultRef; desktopBackupCreatedAt: string }
  | {
      status: 'ready';
      target: ImportTarget | null;
      choices: VaultRef[];
      desktopItems: number | null;
      desktopBackupCreatedAt: string | null;
    };

export interface OpenedBackup {
  manifest: Manifest;
  hash: string;
  backupItems: number;
  createdAt: string;
  vaultName: string;
  check: ImportCheck;
}

export class DesktopImportOlderError extends Error {
  readonly desktopBackupCreatedAt: string;
  constructor(desktopBackupCreatedAt: string) {
    super('This backup is older than the desktop copy.');
    this.name = 'DesktopImportOlderError';
    this.desktopBackupCreatedAt = desktopBackupCreatedAt;
  }
}

export class DesktopImportClashError extends Error {
  constructor(cause?: unknown) {
    super('This backup holds items that are already in another vault on this computer.', { cause });
    this.name = 'DesktopImportClashError';
  }
}

/** SHA-256 of the manifest as compact JSON in the order it was read; the hidden stream is left out. */
export function manifestHash(manifest: Manifest): string {
  return sha256Hex(utf8Bytes(JSON.stringify(manifest)));
}

export function countBackupItems(manifest: Manifest): number {
  return COUNTED_TABLES.reduce((sum, member) => {
    const list = manifest[member];
    return sum + (Array.isArray(list) ? list.length : 0);
  }, 0);
}

export async function countDesktopItems(vaultId: string): Promise<number> {
  const db = await getDatabase();
  let total = 0;
  for (const table of COUNTED_TABLES) {
    const row = await db.getFirstAsync<{ n: number }>(
      `SELECT COUNT(*) AS n FROM ${table} ${whereSql(table, ['vault_id'])}`,
      vaultId,
    );
    total += row?.n ?? 0;
  }
  return total;
}

async function vaultList(): Promise<VaultRef[]> {
  try {
    const db = await getDatabase();
    return await db.getAllAsync<VaultRef>(selectSql('vaults', ['id', 'name'], [], 'name'));
  } catch {
    return [];
  }
}

async function copiesList(): Promise<{ vault_id: string; manifest_hash: string; backup_created_at: string }[]> {
  try {
    const db = await getDatabase();
    return await db.getAllAsync(selectSql('desktop_copies', ['vault_id', 'manifest_hash', 'backup_created_at']));
  } catch {
    return [];
  }
}

export async function desktopCopyInfo(vaultId: string): Promise<{ backupCreatedAt: string; importedAt: string } | null> {
  try {
    const db = await getDatabase();
    const row = await db.getFirstAsync<{ backup_created_at: string; imported_at: string }>(
      selectSql('desktop_copies', ['backup_created_at', 'imported_at'], ['vault_id']),
      vaultId,
    );
    return row ? { backupCreatedAt: row.backup_created_at, importedAt: row.imported_at } : null;
  } catch {
    return null;
  }
}

export async function copyDetails(vaultId: string): Promise<{ desktopItems: number; desktopBackupCreatedAt: string | null }> {
  const [desktopItems, info] = await Promise.all([countDesktopItems(vaultId), desktopCopyInfo(vaultId)]);
  return { desktopItems, desktopBackupCreatedAt: info?.backupCreatedAt ?? null };
}

export function needsShrinkConfirm(backupItems: number, desktopItems: number | null): boolean {
  return desktopItems !== null && desktopItems >= SHRINK_MIN_ITEMS && backupItems < desktopItems * SHRINK_RATIO;
}

const ISO_TIME = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}:\d{2})$/;

function timeOf(text: unknown): number | null {
  if (typeof text !== 'string' || !ISO_TIME.test(text)) return null;
  const ms = Date.parse(text);
  return Number.isNaN(ms) ? null : ms;
}

export function isOlderThanCopy(backupCreatedAt: unknown, copyCreatedAt: string | null): boolean {
  if (copyCreatedAt === null) return false;
  const backup = timeOf(backupCreatedAt);
  const copy = timeOf(copyCreatedAt);
  return backup !== null && copy !== null && copy > backup;
}

export function staleDays(backupCreatedAt: unknown, now: number = Date.now()): number | null {
  const t = timeOf(backupCreatedAt);
  if (t === null) return null;
  const days = Math.floor((now - t) / DAY_MS);
  return days > STALE_AFTER_DAYS ? days : null;
}

export async function openPhoneBackup(address: string, passphrase: string): Promise<OpenedBackup> {
  const manifest = await restoreBackup(address, passphrase);
  try {
    const hash = manifestHash(manifest);
    const backupItems = countBackupItems(manifest);
    const createdAt = manifest.createdAt as string;
    const vaultName = manifest.vault.name;
    const base = { manifest, hash, backupItems, createdAt, vaultName };
    const vaults = await vaultList();
    const copies = await copiesList();
    const known = new Map(vaults.map((v) => [v.id, v]));
    const same = copies.find((c) => c.manifest_hash === hash && known.has(c.vault_id));
    if (same) {
      disposeBackupManifest(manifest);
      return { ...base, check: { status: 'up-to-date', vault: known.get(same.vault_id)! } };
    }
    const id = manifest.vault.id;
    if (id === undefined) {
      const check: ImportCheck =
        vaults.length === 0
          ? { status: 'ready', target: { kind: 'add' }, choices: [], desktopItems: null, desktopBackupCreatedAt: null }
          : { status: 'ready', target: null, choices: vaults, desktopItems: null, desktopBackupCreatedAt: null };
      return { ...base, check };
    }
    const vault = known.get(id);
    if (!vault) {
      return {
        ...base,
        check: { status: 'ready', target: { kind: 'add' }, choices: [], desktopItems: null, desktopBackupCreatedAt: null },
      };
    }
    const details = await copyDetails(id);
    if (isOlderThanCopy(createdAt, details.desktopBackupCreatedAt)) {
      disposeBackupManifest(manifest);
      return { ...base, check: { status: 'older', vault, desktopBackupCreatedAt: details.desktopBackupCreatedAt! } };
    }
    return {
      ...base,
      check: {
        status: 'ready',
        target: { kind: 'replace', vault },
        choices: [],
        desktopItems: details.desktopItems,
        desktopBackupCreatedAt: details.desktopBackupCreatedAt,
      },
    };
  } catch (e) {
    disposeBackupManifest(manifest);
    throw e;
  }
}

export function closeBackup(opened: OpenedBackup | null | undefined): void {
  if (opened) disposeBackupManifest(opened.manifest);
}

/** A vault id that cannot name a snapshot file still gets a snapshot, under the general name. */
function snapshotName(id: string | undefined): string {
  return id !== undefined && SNAPSHOT_NAME.test(id) ? id : 'new-vault';
}

function itemProgress(manifest: Manifest, backupItems: number, onProgress: (done: number, total: number) => void) {
  const stream = manifestStream(manifest);
  const marks: number[] = [];
  let running = 0;
  for (const p of stream?.payloads ?? []) {
    running += p.bytes;
    if (!p.key.endsWith('-thumb')) marks.push(running);
  }
  return (bytesDone: number) => onProgress(marks.filter((m) => m <= bytesDone).length, backupItems);
}

export async function runDesktopImport(
  opened: OpenedBackup,
  target: ImportTarget,
  onProgress?: (done: number, total: number) => void,
): Promise<ImportResult> {
  const { manifest, check, hash, backupItems } = opened;
  try {
    if (check.status !== 'ready') throw new BackupError('invalid_format', MESSAGES.nothingToImport);
    if (target.kind === 'replace') {
      if (manifest.vault.id === undefined) manifest.vault.id = target.vault.id;
      else if (manifest.vault.id !== target.vault.id) throw new BackupError('invalid_format', MESSAGES.differentVault);
      const details = await copyDetails(target.vault.id);
      if (isOlderThanCopy(manifest.createdAt, details.desktopBackupCreatedAt)) {
        throw new DesktopImportOlderError(details.desktopBackupCreatedAt!);
      }
    }
    const empty = (await vaultList()).length === 0;
    const snapshotFor = empty
      ? null
      : target.kind === 'replace'
        ? snapshotName(target.vault.id)
        : snapshotName(manifest.vault.id);
    await desktopImportCommands.begin(snapshotFor);
    try {
      const db = await getDatabase();
      await runMigrations(db);
      await db.execAsync(DESKTOP_COPIES_TABLE);
      if (target.kind === 'replace') await db.runAsync(deleteSql('vaults', ['id']), target.vault.id);
      let result: ImportResult;
      try {
        const progress = onProgress ? itemProgress(manifest, backupItems, onProgress) : undefined;
        result = await importVault(manifest, progress ? { onProgress: (done) => progress(done) } : {});
      } catch (e) {
        const message =
          e instanceof Error ? e.message : typeof e === 'object' && e ? String((e as { message?: unknown }).message) : '';
        if (/UNIQUE constraint failed|PRIMARY KEY/i.test(message)) throw new DesktopImportClashError(e);
        throw e;
      }
      const count = await countDesktopItems(result.vaultId);
      if (count !== backupItems - result.skippedItems) throw new BackupError('corrupt', MESSAGES.wrongItemCount);
      await db.runAsync(
        insertSql('desktop_copies', wholeRow('desktop_copies'), 'REPLACE'),
        rowValues('desktop_copies', {
          vault_id: result.vaultId,
          manifest_hash: hash,
          backup_created_at: manifest.createdAt,
          imported_at: new Date().toISOString(),
        }),
      );
      await desktopImportCommands.commit();
      onProgress?.(backupItems, backupItems);
      return result;
    } catch (e) {
      await desktopImportCommands.abort().catch(() => undefined);
      throw e;
    }
  } finally {
    disposeBackupManifest(manifest);
  }
}

export async function importPhoneBackup(
  address: string,
  passphrase: string,
  onProgress?: (done: number, total: number) => void,
): Promise<ImportResult> {
  const opened = await openPhoneBackup(address, passphrase);
  const { check } = opened;
  if (check.status !== 'ready') return { vaultId: check.vault.id, skippedItems: 0 };
  return runDesktopImport(opened, check.target ?? { kind: 'add' }, onProgress);
}
