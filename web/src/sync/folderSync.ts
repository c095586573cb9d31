// The desktop side of folder sync: link a vault copy to the folder the phone
// syncs into, follow it one way, take over a password changed on the phone,
// and open a vault straight from a folder. The folder is only ever read, and
// the vault is only written inside an import session that commits whole.

import { getDEK, getLockEpoch, isUnlocked } from '../crypto/dekHolder';
import { VaultLockedError } from '../crypto/errors';
import { decrypt, deriveKey, unwrapDEK, verifyDEK, VERIFICATION_STRING } from '../crypto/keys';
import { getDatabase } from '../db/database';
import { runMigrations } from '../db/migrations';
import { deleteSql, selectSql } from '../db/tables';
import { toByteArray } from '../lib/base64';
import {
  adoptEnvelopePassword,
  checkEnvelope,
  EnvelopeError,
  envelopesNewestFirst,
  setDeviceMarker,
  verifyEnvelope,
  type Envelope,
} from './envelope';
import { findVault, findVaults, readPeers, readVaultName, type FolderVault } from './folderLayout';
import { syncVault } from './merge';
import { shellSyncDeps, type SyncServices } from './shellServices';
import {
  adoptVaultKeys,
  createLinkedVaultRow,
  getSyncVault,
  listSyncItems,
  recordSyncRun,
  setSyncFolder,
  turnOffSync,
  turnOnSync,
  type FolderRef,
  type LocalItem,
} from './state';
import type { SyncRecord } from './records';
import { revDevice } from './revision';
import { deriveSyncKeys, wipeSyncKeys, type SyncKeys } from './syncKeys';

export { VERIFICATION_STRING };

export type SyncProblem =
  | 'locked'
  | 'not_set_up'
  | 'folder_missing'
  | 'no_access'
  | 'waiting_files'
  | 'folder_changed'
  | 'needs_update'
  | 'tampered'
  | 'password_changed'
  | 'failed';

export interface SyncOutcome {
  ok: boolean;
  problem?: SyncProblem | string;
  changed: number;
  waiting: number;
  passwordChanged?: Envelope;
}

export type OpenFromFolderCode = 'needs_update' | 'wrong_password' | 'tampered' | 'already_here';

export class OpenFromFolderError extends Error {
  readonly code: OpenFromFolderCode;
  constructor(code: OpenFromFolderCode, message?: string) {
    super(message ?? code);
    this.name = 'OpenFromFolderError';
    this.code = code;
  }
}

export const DEFAULT_VAULT_NAME = 'Corvinhall vault';
/** How many different keys of a folder vault one password is tried against. */
const MAX_KEY_PAIRS = 4;
const SNAPSHOT_NAME = /^[A-Za-z0-9-]{1,64}$/;

function failure(problem: SyncProblem): SyncOutcome {
  return { ok: false, problem, changed: 0, waiting: 0 };
}

function snapshotKey(vaultId: string): string {
  return SNAPSHOT_NAME.test(vaultId) ? vaultId : 'new-vault';
}

/** Runs work in an import session; any error aborts it and the live vault stays as it was. */
async function inImportSession<T>(services: SyncServices, snapshotFor: string | null, work: () => Promise<T>): Promise<T> {
  await services.session.begin(snapshotFor);
  try {
    await runMigrations(await getDatabase());
    const result = await work();
    await services.session.commit();
    return result;
  } catch (e) {
    await services.session.abort().catch(() => undefined);
    throw e;
  }
}

const inFlight = new Map<string, Promise<SyncOutcome>>();

/** Brings the vault copy up to date from its linked folder; one run per vault at a time. */
export function runDesktopSync(vaultId: string, services: SyncServices = shellSyncDeps): Promise<SyncOutcome> {
  const pending = inFlight.get(vaultId);
  if (pending) return pending;
  const run = syncRun(vaultId, services).finally(() => inFlight.delete(vaultId));
  inFlight.set(vaultId, run);
  return run;
}

async function syncRun(vaultId: string, services: SyncServices): Promise<SyncOutcome> {
  if (!isUnlocked()) return failure('locked');
  const epoch = getLockEpoch();
  const lockedSinceStart = () => getLockEpoch() !== epoch || !isUnlocked();
  const guard = () => {
    if (lockedSinceStart()) throw new VaultLockedError();
  };
  let dek: Uint8Array | null = null;
  let keys: SyncKeys | null = null;
  let begun = false;
  try {
    dek = getDEK();
    const state = await getSyncVault(vaultId);
    if (!state || !state.enabled || !state.syncId || !state.folderToken) return failure('not_set_up');
    const syncId = state.syncId;
    const token = state.folderToken;
    const db = await getDatabase();
    const vaultRow = await db.getFirstAsync<{ verification_token: string }>(
      selectSql('vaults', ['verification_token'], ['id']),
      vaultId,
    );
    if (!vaultRow || !(await verifyDEK(vaultRow.verification_token, dek))) return failure('locked');

    const status = await services.check(token);
    guard();
    if (status === 'missing') return failure('folder_missing');
    if (status !== 'ok') return failure('no_access');

    const view = services.folder(token);
    const tree = await findVault(view, syncId);
    // A tree only a newer program can read says so, rather than looking empty.
    if (tree?.needsUpdate) return failure('needs_update');
    if (!tree || tree.envelopes.length === 0) return failure(state.lastSyncAt ? 'folder_changed' : 'waiting_files');

    let envelope: Envelope | null = null;
    for (const { envelope: e } of envelopesNewestFirst(tree.envelopes.filter((x) => x.envelope.vaultId === vaultId))) {
      if (await verifyEnvelope(e, dek)) {
        envelope = e;
        break;
      }
    }
    if (!envelope) return failure('tampered');
    const checked = await checkEnvelope(vaultId, envelope);
    if (checked.status === 'password_changed') return { ...failure('password_changed'), passwordChanged: envelope };

    keys = await deriveSyncKeys(dek);
    const read = await readPeers(view, keys, syncId, state.deviceId);
    guard();
    // Revisions decide this; no row is read.
    const held = new Map((await listSyncItems(vaultId, () => false)).map((i) => [i.key, i]));
    const unchanged = read.peers.every((p) =>
      p.records.every((r) => nothingToTake(held.get(`${r.kind}/${r.itemId}`), r, state.deviceId)),
    );
    if (unchanged) return { ok: true, changed: 0, waiting: read.waiting };

    await services.session.begin(snapshotKey(vaultId));
    begun = true;
    await runMigrations(db);
    const merged = await syncVault(vaultId, read.peers, {
      blobs: services.blobs(token, keys, syncId),
      dek,
      guard,
      oneWay: true,
    });
    const waiting = read.waiting + merged.waiting + merged.failedPeers.length;
    guard();
    await recordSyncRun(vaultId, { at: new Date().toISOString(), waiting, problem: null });
    guard();
    await services.session.commit();
    begun = false;
    return { ok: true, changed: merged.applied - merged.sameContent, waiting };
  } catch (e) {
    if (begun) await services.session.abort().catch(() => undefined);
    // A lock also fails the host's commands in their own words (the import it aborted, the
    // staging it emptied): once one has come, whatever failed, the run ends locked.
    if (e instanceof VaultLockedError || lockedSinceStart()) return failure('locked');
    if (e instanceof EnvelopeError) return failure(e.code === 'needs_update' ? 'needs_update' : 'tampered');
    console.warn('Desktop sync failed:', e instanceof Error ? e.message : 'Unknown error');
    return failure('failed');
  } finally {
    wipeSyncKeys(keys);
    dek?.fill(0);
  }
}

/**
 * Whether a record can change nothing here: the copy holds it already, or
 * holds a newer revision from a peer that the record cannot revive. Devices
 * that disagree would otherwise make every run rewrite the vault and rotate
 * its snapshots out.
 */
function nothingToTake(local: LocalItem | undefined, r: SyncRecord, ownDevice: string): boolean {
  if (!local) return false;
  if (local.rev === r.rev) return true;
  return local.rev > r.rev && revDevice(local.rev) !== ownDevice && !(local.deleted && !r.deleted);
}

export type LinkResult =
  { status: 'cancelled' } | { status: 'linked'; outcome: SyncOutcome } | { status: 'needs_update' } | { status: 'not_here' };

/** The first tree listed whose envelope of this vault verifies under its key; nothing is written before. */
async function verifiedTree(vaults: readonly FolderVault[], vaultId: string): Promise<FolderVault | null> {
  const dek = getDEK();
  try {
    for (const v of vaults) {
      for (const { envelope } of v.envelopes) {
        if (envelope.vaultId === vaultId && envelope.syncId === v.syncId && (await verifyEnvelope(envelope, dek))) return v;
      }
    }
    return null;
  } finally {
    dek.fill(0);
  }
}

export async function linkDesktopFolder(vaultId: string, services: SyncServices = shellSyncDeps): Promise<LinkResult> {
  const ref = await services.pick();
  if (!ref) return { status: 'cancelled' };
  const vaults = await findVaults(services.folder(ref.token));
  const tree = await verifiedTree(vaults, vaultId);
  if (!tree) return { status: vaults.some((v) => v.needsUpdate) ? 'needs_update' : 'not_here' };
  await inImportSession(services, snapshotKey(vaultId), async () => {
    await turnOnSync(vaultId, tree.syncId);
    await setSyncFolder(vaultId, ref);
  });
  return { status: 'linked', outcome: await runDesktopSync(vaultId, services) };
}

export async function unlinkDesktopFolder(vaultId: string, services: SyncServices = shellSyncDeps): Promise<void> {
  const state = await getSyncVault(vaultId);
  await inImportSession(services, snapshotKey(vaultId), () => turnOffSync(vaultId));
  if (state?.folderToken) await services.forget(state.folderToken).catch(() => undefined);
}

export async function adoptNewPassword(
  vaultId: string,
  envelope: Envelope,
  password: string,
  services: SyncServices = shellSyncDeps,
): Promise<void> {
  await inImportSession(services, snapshotKey(vaultId), async () => {
    const key = await adoptEnvelopePassword(vaultId, envelope, password);
    key.fill(0);
  });
}

export type OpenFromFolderResult =
  { status: 'cancelled' } | { status: 'empty' } | { status: 'opened'; vaultId: string; name: string };

export async function openDesktopVaultFromFolder(
  password: string,
  services: SyncServices = shellSyncDeps,
): Promise<OpenFromFolderResult> {
  const ref = await services.pick();
  if (!ref) return { status: 'cancelled' };
  const vaults = (await findVaults(services.folder(ref.token))).filter((v) => v.envelopes.length > 0);
  if (vaults.length === 0) return { status: 'empty' };
  const snapshotFor = (await services.vaultExists()) ? 'new-vault' : null;
  let last: OpenFromFolderError | null = null;
  for (const fv of vaults) {
    try {
      const opened = await openVaultFromFolder(ref, fv, password, { fs: services, snapshotFor });
      return { status: 'opened', ...opened };
    } catch (e) {
      if (e instanceof OpenFromFolderError && e.code === 'wrong_password') {
        last = e;
        continue;
      }
      throw e;
    }
  }
  throw last ?? new OpenFromFolderError('wrong_password');
}

async function tryPassword(e: Envelope, password: string): Promise<Uint8Array | null> {
  let passwordKey: Uint8Array | null = null;
  let dek: Uint8Array | null = null;
  try {
    passwordKey = (await deriveKey(password, toByteArray(e.kdf.salt))).key;
    dek = await unwrapDEK(e.wrappedDek, passwordKey);
    if ((await decrypt(e.verificationToken, dek)) === VERIFICATION_STRING) {
      const found = dek;
      dek = null;
      return found;
    }
    return null;
  } catch {
    return null;
  } finally {
    passwordKey?.fill(0);
    dek?.fill(0);
  }
}

/** The data key the password opens and the newest envelope it proves; nothing is written. */
async function openFolderKeys(fv: FolderVault, password: string): Promise<{ dek: Uint8Array; envelope: Envelope }> {
  if (fv.envelopes.length === 0) throw new OpenFromFolderError('needs_update');
  const sorted = envelopesNewestFirst(fv.envelopes).map((x) => x.envelope);
  const tried = new Set<string>();
  let dek: Uint8Array | null = null;
  let opening: Envelope | null = null;
  for (const e of sorted) {
    const pair = JSON.stringify([e.kdf.salt, e.wrappedDek]);
    if (tried.has(pair)) continue;
    if (tried.size >= MAX_KEY_PAIRS) break;
    tried.add(pair);
    dek = await tryPassword(e, password);
    if (dek) {
      opening = e;
      break;
    }
  }
  if (!dek || !opening) throw new OpenFromFolderError('wrong_password');
  try {
    let newest: Envelope | null = null;
    for (const e of sorted) {
      if (await verifyEnvelope(e, dek)) {
        newest = e;
        break;
      }
    }
    if (!newest) throw new OpenFromFolderError('tampered');
    // The password opened an older envelope; the newest one needs the new password.
    if (newest.kdf.salt !== opening.kdf.salt || newest.wrappedDek !== opening.wrappedDek)
      throw new OpenFromFolderError('wrong_password');
    return { dek, envelope: newest };
  } catch (e) {
    dek.fill(0);
    throw e;
  }
}

async function hasSyncState(vaultId: string): Promise<boolean> {
  try {
    return (await getSyncVault(vaultId)) !== null;
  } catch {
    return false;
  }
}

/**
 * Adds the folder's vault to this computer. The password is proved before
 * any import session begins, so a wrong one copies nothing and rotates no
 * snapshot out.
 */
export async function openVaultFromFolder(
  ref: FolderRef,
  fv: FolderVault,
  password: string,
  options: { fs?: SyncServices; snapshotFor?: string | null } = {},
): Promise<{ vaultId: string; name: string }> {
  const services = options.fs ?? shellSyncDeps;
  const { dek, envelope } = await openFolderKeys(fv, password);
  let keys: SyncKeys | null = null;
  try {
    keys = await deriveSyncKeys(dek);
    const vaultName = await readVaultName(
      services.folder(ref.token),
      keys,
      fv.syncId,
      fv.envelopes.map((e) => e.deviceId),
    );
    wipeSyncKeys(keys);
    keys = null;
    const vaultId = envelope.vaultId;
    if (await hasSyncState(vaultId)) throw new OpenFromFolderError('already_here');
    const name = vaultName ?? DEFAULT_VAULT_NAME;
    const snapshotFor =
      options.snapshotFor === undefined ? ((await services.vaultExists()) ? 'new-vault' : null) : options.snapshotFor;
    await inImportSession(services, snapshotFor, async () => {
      if ((await getSyncVault(vaultId)) !== null) throw new OpenFromFolderError('already_here');
      const vaultKeys = {
        salt: envelope.kdf.salt,
        wrappedDek: envelope.wrappedDek,
        verificationToken: envelope.verificationToken,
      };
      await createLinkedVaultRow({ id: vaultId, name, ...vaultKeys });
      try {
        await adoptVaultKeys(vaultId, vaultKeys, envelope.counter);
        const state = await turnOnSync(vaultId, fv.syncId);
        await setSyncFolder(vaultId, ref);
        setDeviceMarker(state.deviceId);
      } catch (e) {
        await (await getDatabase()).runAsync(deleteSql('vaults', ['id']), vaultId).catch(() => undefined);
        throw e;
      }
    });
    return { vaultId, name };
  } finally {
    wipeSyncKeys(keys);
    dek.fill(0);
  }
}
