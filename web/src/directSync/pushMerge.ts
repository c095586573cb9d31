// Applying what the phone pushed, inside one write session: sync turned on
// with the agreed id when it was off, the records checked (one that needs a
// newer version fails the sync, any other bad one waits), a changed master
// password's envelope kept, and the one-way merge, which fetches the files
// its records need through `blobs`.

import { messageOf } from '../crypto/errors';
import { failure, isObject, parseJson } from './messageBody';
import type { BlobStore, DirectSyncVault, MergeResult } from './sessionTypes';

export interface PushContext {
  vaultId: string;
  vault: DirectSyncVault;
  now(): number;
  /** Enters the page's write context, when the page has one. */
  enter(): Promise<void> | undefined;
  /** Throws when the session is over or the vault locked. */
  checkLive(): void;
  dataKey(): Uint8Array | null;
  blobs: BlobStore;
}

export interface AppliedPush {
  merged: MergeResult;
  skipped: number;
  changed: unknown;
}

const NEEDS_UPDATE = 'needs a newer Corvinhall';

function checkedRecords(vault: DirectSyncVault, records: unknown[]): { valid: unknown[]; skipped: number } {
  const valid: unknown[] = [];
  let skipped = 0;
  for (const record of records) {
    try {
      valid.push(vault.validateRecord(record));
    } catch (e) {
      if (messageOf(e).includes(NEEDS_UPDATE)) throw failure('needs-update');
      skipped += 1;
    }
  }
  return { valid, skipped };
}

/** The envelope's password change, or null when it shows none or cannot be read. */
async function passwordChange(ctx: PushContext, envelope: unknown): Promise<unknown> {
  const dataKey = ctx.dataKey();
  if (!dataKey) return null;
  try {
    return await ctx.vault.passwordChangeEnvelope(ctx.vaultId, envelope, dataKey);
  } catch {
    return null;
  }
}

export async function applyPush(
  ctx: PushContext,
  peerId: string,
  agreedSyncId: string | null,
  pushed: Uint8Array,
): Promise<AppliedPush> {
  ctx.checkLive();
  await ctx.enter();
  if (agreedSyncId) {
    await ctx.vault.turnOnSync(ctx.vaultId, agreedSyncId, ctx.now());
    ctx.checkLive();
  }
  const value = parseJson(pushed);
  if (!isObject(value) || !Array.isArray(value.records)) throw failure('failed');
  const { valid, skipped } = checkedRecords(ctx.vault, value.records);
  ctx.checkLive();
  const changed = value.envelope !== undefined ? await passwordChange(ctx, value.envelope) : null;
  ctx.checkLive();
  const merged = await ctx.vault.syncVault(ctx.vaultId, [{ peerId, records: valid }], {
    nowMs: ctx.now(),
    dek: ctx.dataKey() as Uint8Array,
    guard: ctx.checkLive,
    blobs: ctx.blobs,
    oneWay: true,
  });
  if (merged.failedPeers.includes(peerId)) throw failure('failed');
  return { merged, skipped, changed };
}
