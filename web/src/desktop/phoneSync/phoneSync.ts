// The direct sync put to work on the desktop: the host's link, the device
// name, the auto-lock hold, and one-way writes through the host's import
// session with files fetched into its staging area.

import { deleteStagedFile, stagedFileHash, writeStagedFile, type StagedFileRef } from '../../bridge/fileLayer';
import { getDEK, getLockEpoch, isUnlocked } from '../../crypto/dekHolder';
import { desktopImportCommands, getDatabase } from '../../db/database';
import { runMigrations } from '../../db/migrations';
import { desktopLink } from '../../directSync/desktopLink';
import {
  startShowingCode,
  type DirectSyncSession,
  type DirectSyncState,
  type DirectSyncVault,
  type FileRef,
  type FileSink,
  type SyncOutcome,
} from '../../directSync/session';
import { isMacPlatform } from '../../lib/isMacPlatform';
import type { Envelope } from '../../sync/envelope';
import { newSyncId } from '../../sync/folderLayout';
import { syncVault } from '../../sync/merge';
import { validateRecord, type SyncRecord } from '../../sync/records';
import { getSyncVault, turnOnSync } from '../../sync/state';
import { deriveLinkKey } from '../../sync/syncKeys';
import { holdDesktopAutoLock } from '../session/autoLock';
import { atFreshPage } from '../session/freshPageSequence';
import { passwordChangeEnvelope } from './envelopeCheck';

export interface DesktopSyncOutcome {
  ok: boolean;
  problem?: string;
  changed: number;
  waiting: number;
  passwordChanged?: Envelope;
}

export function asDesktopOutcome(outcome: SyncOutcome): DesktopSyncOutcome {
  if (outcome.passwordChanged !== undefined && outcome.passwordChanged !== null) {
    return {
      ok: false,
      problem: 'password_changed',
      changed: outcome.applied,
      waiting: outcome.waiting,
      // Only a checked envelope of this vault is ever kept as the outcome's changed password.
      passwordChanged: outcome.passwordChanged as Envelope,
    };
  }
  return { ok: true, changed: outcome.applied, waiting: outcome.waiting };
}

function platformText(): string {
  const nav = globalThis.navigator as (Navigator & { userAgentData?: { platform?: unknown } }) | undefined;
  const data = nav?.userAgentData?.platform;
  if (typeof data === 'string') return data;
  return typeof nav?.platform === 'string' ? nav.platform : '';
}

export function computerName(): string {
  if (isMacPlatform()) return 'Mac';
  if (/win/i.test(platformText())) return 'Windows PC';
  return 'Linux computer';
}

export interface ImportCommands {
  begin(snapshotFor: string | null): Promise<void>;
  commit(): Promise<void>;
  abort(): Promise<void>;
}

/** One import session per call: begun with a snapshot of this vault, migrated, committed or aborted. */
export function importWrites(vaultId: string, commands: ImportCommands = desktopImportCommands) {
  return async function writes<T>(fn: () => Promise<T>): Promise<T> {
    let begun = false;
    try {
      await commands.begin(vaultId);
      begun = true;
      await runMigrations(await getDatabase());
      const result = await fn();
      await commands.commit();
      return result;
    } catch (e) {
      if (begun) await commands.abort().catch(() => undefined);
      throw e;
    }
  };
}

export interface StagingOps {
  write(name: string, bytes: Uint8Array, append: boolean): Promise<void>;
  hash(name: string): Promise<string | null>;
  remove(name: string): Promise<void>;
}

const defaultStaging: StagingOps = { write: writeStagedFile, hash: stagedFileHash, remove: deleteStagedFile };

/** Chunks are gathered into writes of about this size: one host call per chunk would cost more than the bytes. */
export const STAGE_WRITE_BYTES = 1048576;

export function stagedFileSink(ref: FileRef, ops: StagingOps = defaultStaging): FileSink {
  const name = `${crypto.randomUUID()}.enc`;
  let wrote = false;
  let held: Uint8Array[] = [];
  let heldBytes = 0;
  // One write runs while the next chunks arrive; its failure comes out of the next write, finish or discard.
  let writing: Promise<void> = Promise.resolve();
  const flush = (): Promise<void> => {
    if (heldBytes === 0) return Promise.resolve();
    const bytes = new Uint8Array(heldBytes);
    let at = 0;
    for (const h of held) {
      bytes.set(h, at);
      at += h.length;
    }
    held = [];
    heldBytes = 0;
    const append = wrote;
    wrote = true;
    return ops.write(name, bytes, append);
  };
  return {
    async write(bytes) {
      held.push(bytes.slice());
      heldBytes += bytes.length;
      if (heldBytes < STAGE_WRITE_BYTES) return;
      // At most one write in flight, so at most two writes' worth of bytes are held.
      await writing;
      writing = flush();
      writing.catch(() => undefined);
    },
    async finish(): Promise<StagedFileRef | null> {
      await writing;
      await flush();
      // An empty file still needs to exist to be hashed and bound.
      if (!wrote) {
        await ops.write(name, new Uint8Array(0), false);
        wrote = true;
      }
      if ((await ops.hash(name)) === ref.id) return { stagedFile: name };
      await ops.remove(name).catch(() => undefined);
      return null;
    },
    async discard() {
      await writing.catch(() => undefined);
      held = [];
      heldBytes = 0;
      if (wrote) await ops.remove(name).catch(() => undefined);
    },
  };
}

/** The vault and sync core as the session uses them. */
export const desktopSyncVault: DirectSyncVault = {
  isUnlocked,
  lockEpoch: getLockEpoch,
  copyDataKey: getDEK,
  deriveLinkKey,
  async getSyncVault(vaultId) {
    const s = await getSyncVault(vaultId);
    return s && { deviceId: s.deviceId, syncId: s.syncId, enabled: s.enabled };
  },
  turnOnSync,
  validateRecord,
  passwordChangeEnvelope,
  async syncVault(vaultId, peers, options) {
    const r = await syncVault(
      vaultId,
      peers.map((p) => ({ peerId: p.peerId, records: p.records as SyncRecord[] })),
      options,
    );
    return r;
  },
  newSyncId: () => newSyncId(crypto.getRandomValues(new Uint8Array(16))),
};

function isFinal(state: DirectSyncState): boolean {
  return state.phase === 'done' || state.phase === 'failed';
}

/** A lock cancels the session and waits for its SYNC_FAIL to go out before the page is reloaded. */
export function stoppedByLock(session: DirectSyncSession): DirectSyncSession {
  const forget = atFreshPage({ leave: () => session.cancel() });
  // Cancelling an ended session only waits for its end: its last words may still be draining.
  const forgetOnceEnded = () => void session.cancel().then(forget);
  if (isFinal(session.state)) {
    forgetOnceEnded();
    return session;
  }
  const stop = session.subscribe((s) => {
    if (!isFinal(s)) return;
    stop();
    forgetOnceEnded();
  });
  return session;
}

export function startPhoneSync(vaultId: string): DirectSyncSession {
  return stoppedByLock(
    startShowingCode({
      link: desktopLink(),
      vaultId,
      deviceName: computerName(),
      now: () => Date.now(),
      hold: holdDesktopAutoLock,
      hashFile: () => Promise.reject(new Error('not used on the desktop')),
      oneWay: { writes: importWrites(vaultId), receiveFile: (ref) => stagedFileSink(ref) },
      vault: desktopSyncVault,
    }),
  );
}
