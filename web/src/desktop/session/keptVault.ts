// An import that shows another vault while one is unlocked brings a fresh page (nothing of the unlocked
// vault may stay in the page's process). That vault stays the current one across it, and the fresh page
// shows the import's result. Both are kept once, in web storage, which the fresh page shares; any other
// start begins with the newest vault and no sheet.

import type { PickedFileInfo } from '../../bridge/fileLayer';
import { readStored, writeStored } from './storage';

const KEPT_VAULT_KEY = 'corvinhall_vault_after_lock';
const KEPT_IMPORT_KEY = 'corvinhall_import_after_lock';

/** An import's result as its sheet shows it: what was skipped, and whether the file is still offered for deletion. */
export interface ImportShown {
  vaultId: string;
  skipped: number;
  deleted: 'no' | 'kept';
  transfer: boolean;
  file: PickedFileInfo | null;
}

/**
 * Shows an imported vault; answers true when a fresh page comes that keeps it current, which then shows the
 * import's result.
 */
export type ShowImported = (vaultId: string) => Promise<boolean>;

/** Keeps the vault the fresh page starts with; none: it starts with the newest. */
export function keepVaultForFreshPage(vaultId: string | null): void {
  writeStored(KEPT_VAULT_KEY, vaultId);
}

/** Keeps an import's result for the fresh page to show; none: it shows no sheet. */
export function keepImportForFreshPage(result: ImportShown | null): void {
  writeStored(KEPT_IMPORT_KEY, result === null ? null : JSON.stringify(result));
}

function take(key: string): string | null {
  const kept = readStored(key);
  if (kept !== null) writeStored(key, null);
  return kept;
}

/** The kept vault's id, handed out once. */
export function takeKeptVault(): string | null {
  return take(KEPT_VAULT_KEY);
}

function isFile(value: unknown): value is PickedFileInfo {
  if (typeof value !== 'object' || value === null) return false;
  const f = value as Record<string, unknown>;
  return typeof f.name === 'string' && typeof f.folder === 'string' && typeof f.size === 'number';
}

/** The kept import result, handed out once; anything that does not read as one is none. */
export function takeKeptImport(): ImportShown | null {
  const text = take(KEPT_IMPORT_KEY);
  if (text === null) return null;
  try {
    const v = JSON.parse(text) as Record<string, unknown>;
    if (
      typeof v.vaultId === 'string' &&
      typeof v.skipped === 'number' &&
      Number.isInteger(v.skipped) &&
      v.skipped >= 0 &&
      (v.deleted === 'no' || v.deleted === 'kept') &&
      typeof v.transfer === 'boolean' &&
      (v.file === null || isFile(v.file))
    ) {
      return { vaultId: v.vaultId, skipped: v.skipped, deleted: v.deleted, transfer: v.transfer, file: v.file };
    }
  } catch {
    // Not ours: nothing to show.
  }
  return null;
}
