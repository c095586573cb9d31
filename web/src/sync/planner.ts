// The three-way merge planner: per sync key it compares this copy's
// revision, the peer's and the base both last agreed on. Pure functions.

import { sha256, toHex } from '../crypto/sha256';
import { utf8Bytes } from '../lib/utf8';
import { parseSyncKey, syncKey } from './kinds';
import { reviveRev } from './revision';

export interface PlannerEntry {
  id: string;
  rev: string;
  deleted: boolean;
  contentHash: string;
  conflictOf?: string;
}

export type PlanReason =
  | 'only local'
  | 'only remote'
  | 'remote changed'
  | 'local changed'
  | 'both deleted'
  | 'edit beats delete'
  | 'same content'
  | 'peer wins';

export type Side = 'local' | 'remote';

export type PlanEntry =
  | { type: 'push'; id: string; reason: PlanReason }
  | { type: 'pull'; id: string; reason: PlanReason }
  | { type: 'revive'; id: string; from: Side; rev: string }
  | { type: 'conflict'; id: string; winner: Side; copyId: string; copyFrom: Side };

export type CopyKeyFn = (key: string, rev: string) => string;

/** The id of a conflict copy: every device computes the same one for the same loss. */
export function conflictCopyId(key: string, rev: string): string {
  const b = sha256(utf8Bytes(`corvinhall-conflict-copy-v1:${key}:${rev}`)).slice(0, 16);
  b[6] = (b[6]! & 0x0f) | 0x80;
  b[8] = (b[8]! & 0x3f) | 0x80;
  const h = toHex(b);
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

export function copyKeyFor(key: string, rev: string): string {
  const parsed = parseSyncKey(key);
  if (!parsed) throw new Error('Bad sync key');
  return syncKey(parsed.kind, conflictCopyId(key, rev));
}

export function effectiveBase(
  base: ReadonlyMap<string, string>,
  lastSyncMs: number,
  now: number,
  retentionMs: number,
): ReadonlyMap<string, string> {
  return now - lastSyncMs > retentionMs ? new Map() : base;
}

function sortedKeys(a: ReadonlyMap<string, unknown>, b: ReadonlyMap<string, unknown>): string[] {
  const all = new Set([...a.keys(), ...b.keys()]);
  return [...all].sort((x, y) => (x < y ? -1 : x > y ? 1 : 0));
}

function planOne(
  key: string,
  L: PlannerEntry | undefined,
  R: PlannerEntry | undefined,
  B: string | undefined,
  copyKey: CopyKeyFn,
): PlanEntry | null {
  if (L && R && L.rev === R.rev) return null;
  if (!R) return { type: 'push', id: key, reason: 'only local' };
  if (!L) return { type: 'pull', id: key, reason: 'only remote' };
  const localChanged = B === undefined || L.rev > B;
  const remoteChanged = B === undefined || R.rev > B;
  if (!localChanged && !remoteChanged) return null;
  if (!localChanged) return { type: 'pull', id: key, reason: 'remote changed' };
  if (!remoteChanged) return { type: 'push', id: key, reason: 'local changed' };
  const newer: Side = L.rev > R.rev ? 'local' : 'remote';
  const toward = (reason: PlanReason): PlanEntry =>
    newer === 'local' ? { type: 'push', id: key, reason } : { type: 'pull', id: key, reason };
  if (L.deleted && R.deleted) return toward('both deleted');
  if (L.deleted !== R.deleted) {
    const [edited, deleter, editedSide]: [PlannerEntry, PlannerEntry, Side] = L.deleted ? [R, L, 'remote'] : [L, R, 'local'];
    if (edited.rev < deleter.rev) return { type: 'revive', id: key, from: editedSide, rev: reviveRev(deleter.rev, edited.rev) };
    return editedSide === 'local'
      ? { type: 'push', id: key, reason: 'edit beats delete' }
      : { type: 'pull', id: key, reason: 'edit beats delete' };
  }
  if (L.contentHash === R.contentHash) return toward('same content');
  const loser = newer === 'local' ? R : L;
  return {
    type: 'conflict',
    id: key,
    winner: newer,
    copyId: copyKey(key, loser.rev),
    copyFrom: newer === 'local' ? 'remote' : 'local',
  };
}

export function planMerge(
  local: ReadonlyMap<string, PlannerEntry>,
  remote: ReadonlyMap<string, PlannerEntry>,
  base: ReadonlyMap<string, string>,
  copyKey: CopyKeyFn = conflictCopyId,
): PlanEntry[] {
  const plan: PlanEntry[] = [];
  for (const key of sortedKeys(local, remote)) {
    const entry = planOne(key, local.get(key), remote.get(key), base.get(key), copyKey);
    if (entry) plan.push(entry);
  }
  return plan;
}

/** The desktop follows its peers: every disagreement resolves to the peer's version and nothing is sent back. */
export function oneWay(entry: PlanEntry): PlanEntry | null {
  switch (entry.type) {
    case 'push':
      return entry.reason === 'only local' ? null : { type: 'pull', id: entry.id, reason: 'peer wins' };
    case 'conflict':
      return { type: 'pull', id: entry.id, reason: 'peer wins' };
    case 'revive':
      return entry.from === 'remote' ? entry : { type: 'pull', id: entry.id, reason: 'peer wins' };
    case 'pull':
      return entry;
  }
}
