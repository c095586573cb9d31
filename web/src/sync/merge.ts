// One-way merge of peer devices' records into this vault copy. Each peer is
// planned against the copy as it was when the run began; per item the
// newest change any peer brings wins, so the result never depends on the
// order of the peers, and a lagging peer never takes an item back to an
// older revision.

import { getDEK } from '../crypto/dekHolder';
import { VaultLockedError } from '../crypto/errors';
import type { Row } from '../db/database';
import { startPool } from '../lib/startPool';
import { applyItemStream, type ApplyCounts, type ApplyItem } from './apply';
import { parseSyncKey, SYNC_KIND_SPECS, syncKey, type SyncKind } from './kinds';
import { copyKeyFor, effectiveBase, oneWay, planMerge, type PlanEntry, type PlannerEntry } from './planner';
import { contentHash, type BlobRef, type SyncRecord } from './records';
import { isTooFarAhead, receive, revDevice, TOMBSTONE_RETENTION_MS } from './revision';
import {
  getPeerLastSyncMs,
  getSyncBases,
  getSyncVault,
  readSyncItems,
  restampFutureRevisions,
  saveSyncBases,
  type LocalItem,
  type SyncBase,
} from './state';
import { deriveSyncKeys, wipeSyncKeys, type SyncKeys } from './syncKeys';

export interface Peer {
  peerId: string;
  records: readonly SyncRecord[];
  lastSyncMs?: number;
}

export interface BlobStore {
  describe(kind: SyncKind, column: string, value: unknown): Promise<BlobRef | null>;
  fetch(kind: SyncKind, column: string, itemId: string, blob: BlobRef): Promise<unknown>;
  duplicate(...args: unknown[]): Promise<unknown>;
}

export interface SyncVaultOptions {
  nowMs?: number;
  dek?: Uint8Array;
  guard?: () => void;
  blobs?: BlobStore | null;
  oneWay?: boolean;
}

export interface SyncVaultResult {
  publish: SyncRecord[];
  applied: number;
  conflictCopies: number;
  waiting: number;
  failedPeers: string[];
  restamped: number;
  sameContent: number;
}

export class SyncNotReadyError extends Error {
  constructor() {
    super('Sync is off for this vault');
    this.name = 'SyncNotReadyError';
  }
}

/** One peer's proposal for one item. */
interface Candidate {
  peerId: string;
  entry: Extract<PlanEntry, { type: 'pull' } | { type: 'revive' }>;
  record: SyncRecord;
  rev: string;
  sameContent: boolean;
}

interface PeerPlan {
  peerId: string;
  storedBase: ReadonlyMap<string, string>;
  records: Map<string, SyncRecord>;
  candidates: Candidate[];
}

/** The newest record per key; records too far ahead of this clock wait. */
function newestRecords(records: readonly SyncRecord[], now: number, result: SyncVaultResult): Map<string, SyncRecord> {
  const kept = new Map<string, SyncRecord>();
  for (const r of records) {
    if (isTooFarAhead(r.rev, now)) {
      result.waiting++;
      continue;
    }
    const key = syncKey(r.kind, r.itemId);
    const was = kept.get(key);
    if (!was || r.rev > was.rev) kept.set(key, r);
  }
  return kept;
}

interface PeerBase {
  storedBase: ReadonlyMap<string, string>;
  /** The stored base, or none when the last merge with the peer lies beyond the retention. */
  base: ReadonlyMap<string, string>;
}

async function peerBase(vaultId: string, peer: Peer, now: number): Promise<PeerBase> {
  const storedBase = await getSyncBases(vaultId, peer.peerId);
  const lastSync = peer.lastSyncMs ?? (await getPeerLastSyncMs(vaultId, peer.peerId));
  const base = lastSync === null ? storedBase : effectiveBase(storedBase, lastSync, now, TOMBSTONE_RETENTION_MS);
  return { storedBase, base };
}

async function planPeer(
  ownDevice: string,
  peer: Peer,
  { storedBase, base }: PeerBase,
  local: ReadonlyMap<string, LocalItem>,
  keys: SyncKeys,
  dek: Uint8Array,
  blobs: BlobStore | null,
  now: number,
  result: SyncVaultResult,
): Promise<PeerPlan> {
  const records = newestRecords(peer.records, now, result);

  const localEntries = new Map<string, PlannerEntry>();
  for (const [key, item] of local) {
    let hash = '';
    if (!item.deleted && item.row !== null && item.rev !== base.get(key) && records.has(key)) {
      const blobIds: Record<string, string | null> = {};
      for (const column of SYNC_KIND_SPECS[item.kind].files) {
        blobIds[column] = blobs ? ((await blobs.describe(item.kind, column, item.row[column]))?.id ?? null) : null;
      }
      hash = await contentHash(keys, dek, item.kind, item.row, blobIds);
    }
    localEntries.set(key, {
      id: key,
      rev: item.rev,
      deleted: item.deleted,
      contentHash: hash,
      ...conflictField(item.conflictOf),
    });
  }
  const remoteEntries = new Map<string, PlannerEntry>();
  const planningBase = new Map(base);
  for (const [key, r] of records) {
    remoteEntries.set(key, {
      id: key,
      rev: r.rev,
      deleted: r.deleted,
      contentHash: r.hash ?? '',
      ...conflictField(r.conflictOf),
    });
    const l = local.get(key);
    // The peer only holds an earlier version of this copy's own change.
    if (l && revDevice(r.rev) === ownDevice && r.rev < l.rev && r.rev > (planningBase.get(key) ?? '')) {
      planningBase.set(key, r.rev);
    }
  }

  const candidates: Candidate[] = [];
  for (const planned of planMerge(localEntries, remoteEntries, planningBase, copyKeyFor)) {
    const entry = oneWay(planned);
    if (!entry || (entry.type !== 'pull' && entry.type !== 'revive')) continue;
    if (!parseSyncKey(entry.id)) continue;
    const record = records.get(entry.id);
    if (!record) continue;
    const l = local.get(entry.id);
    const rev = entry.type === 'revive' ? entry.rev : record.rev;
    // A pull never takes an item back to an older revision, unless the copy only holds this computer's own stamp.
    if (entry.type === 'pull' && l && !(record.rev > l.rev) && revDevice(l.rev) !== ownDevice) continue;
    const le = localEntries.get(entry.id);
    const sameContent =
      entry.type === 'pull' &&
      !!l &&
      !l.deleted &&
      !record.deleted &&
      !!le &&
      le.contentHash !== '' &&
      le.contentHash === record.hash;
    candidates.push({ peerId: peer.peerId, entry, record, rev, sameContent });
  }
  return { peerId: peer.peerId, storedBase, records, candidates };
}

function conflictField(conflictOf: string | null): { conflictOf?: string } {
  return conflictOf === null ? {} : { conflictOf };
}

/** The record as an item to store, or "waiting" while one of its files is not available. */
async function applicable(
  record: SyncRecord,
  rev: string,
  blobs: BlobStore | null,
): Promise<Omit<ApplyItem, 'expectRev'> | 'waiting'> {
  const base = { kind: record.kind, itemId: record.itemId, rev, conflictOf: record.conflictOf };
  if (record.deleted || record.row === null) return { ...base, deleted: true, row: null };
  const row: Row = { ...record.row };
  const kindSpec = SYNC_KIND_SPECS[record.kind];
  if (kindSpec.files.length > 0) {
    if (!blobs) return 'waiting';
    for (const [column, blob] of Object.entries(record.blobs)) {
      const value = await blobs.fetch(record.kind, column, record.itemId, blob);
      if (value === null || value === undefined) return 'waiting';
      row[column] = value;
    }
    if (
      kindSpec.files.includes('encrypted_file_path') &&
      (row.encrypted_file_path === undefined || row.encrypted_file_path === null)
    ) {
      return 'waiting';
    }
  }
  return { ...base, deleted: false, row };
}

export async function syncVault(
  vaultId: string,
  peers: readonly Peer[],
  options: SyncVaultOptions = {},
): Promise<SyncVaultResult> {
  const now = options.nowMs ?? Date.now();
  const guard = options.guard ?? (() => undefined);
  const blobs = options.blobs ?? null;
  if (options.oneWay === false) throw new Error('This computer only follows its peers');
  const state = await getSyncVault(vaultId);
  if (!state || !state.enabled || !state.syncId) throw new SyncNotReadyError();
  const result: SyncVaultResult = {
    publish: [],
    applied: 0,
    conflictCopies: 0,
    waiting: 0,
    failedPeers: [],
    restamped: 0,
    sameContent: 0,
  };
  const dek = options.dek ? options.dek.slice() : getDEK();
  let keys: SyncKeys | null = null;
  try {
    keys = await deriveSyncKeys(dek);
    result.restamped = await restampFutureRevisions(vaultId, now);
    const ctx: PassContext = {
      vaultId,
      ownDevice: state.deviceId,
      peers: [...peers]
        .filter((p) => p.peerId !== state.deviceId)
        .sort((a, b) => (a.peerId < b.peerId ? -1 : a.peerId > b.peerId ? 1 : 0)),
      keys,
      dek,
      blobs,
      now,
      guard,
      failed: new Set(),
      waitingKeys: new Set(),
      aheadCounted: false,
    };
    // A change taken from one peer can make another peer's record meaningful
    // (a delete that an older edit revives), so passes repeat until one applies nothing.
    for (let pass = 0; pass < MAX_PASSES; pass++) {
      const applied = await mergePass(ctx, result);
      if (applied === 0) break;
    }
    result.waiting += ctx.waitingKeys.size;
    result.failedPeers = [...ctx.failed].sort();
    guard();
    return result;
  } finally {
    wipeSyncKeys(keys);
    dek.fill(0);
  }
}

const MAX_PASSES = 4;
const FETCH_AHEAD = 4;

/** A peer whose file store failed; the apply it breaks off is rolled back. */
class PeerFailed extends Error {
  constructor(readonly peerId: string) {
    super('A peer could not give a file');
    this.name = 'PeerFailed';
  }
}

/** Whether the record's row waits on a file fetched from the store. */
function fetches(record: SyncRecord, blobs: BlobStore | null): boolean {
  return blobs !== null && !record.deleted && record.row !== null && SYNC_KIND_SPECS[record.kind].files.length > 0;
}

interface PassContext {
  vaultId: string;
  ownDevice: string;
  peers: Peer[];
  keys: SyncKeys;
  dek: Uint8Array;
  blobs: BlobStore | null;
  now: number;
  guard: () => void;
  failed: Set<string>;
  /** Keys whose item could not be stored yet, counted once however many passes see them. */
  waitingKeys: Set<string>;
  aheadCounted: boolean;
}

/** Plans every peer against the copy as it is now, stores the winners, saves bases; answers how many were stored. */
async function mergePass(ctx: PassContext, result: SyncVaultResult): Promise<number> {
  const { vaultId, ownDevice, now, guard, blobs } = ctx;
  let clock = (await getSyncVault(vaultId))?.clock ?? null;
  const bases = new Map<string, PeerBase | { failure: unknown }>();
  for (const peer of ctx.peers) {
    if (ctx.failed.has(peer.peerId)) continue;
    bases.set(peer.peerId, await peerBase(vaultId, peer, now).catch((failure: unknown) => ({ failure })));
  }
  // A local row is hashed only where a peer has a record and the item moved since that peer's base.
  const recordKeys = ctx.peers.map((p) => ({
    base: bases.get(p.peerId),
    keys: new Set(p.records.map((r) => syncKey(r.kind, r.itemId))),
  }));
  const needsRow = (key: string, rev: string) =>
    recordKeys.some(({ base, keys }) => base !== undefined && 'base' in base && keys.has(key) && base.base.get(key) !== rev);
  const read = await readSyncItems(vaultId, needsRow);
  const local = new Map(read.items.map((i) => [i.key, i]));
  const held = read.revisions;
  const ahead: SyncVaultResult = { ...result, waiting: 0 };

  const plans: PeerPlan[] = [];
  for (const peer of ctx.peers) {
    if (ctx.failed.has(peer.peerId)) continue;
    guard();
    const counted = ahead.waiting;
    try {
      const base = bases.get(peer.peerId)!;
      if ('failure' in base) throw base.failure;
      plans.push(await planPeer(ownDevice, peer, base, local, ctx.keys, ctx.dek, blobs, now, ahead));
    } catch (e) {
      if (e instanceof VaultLockedError) throw e;
      ahead.waiting = counted;
      ctx.failed.add(peer.peerId);
    }
  }
  if (!ctx.aheadCounted) {
    result.waiting += ahead.waiting;
    ctx.aheadCounted = true;
  }

  // Per item the newest proposal wins; a peer whose file store fails drops out and the choice is made again.
  const queue: ApplyItem[] = [];
  const clockBefore = clock;
  let applied: number;
  let after: Map<string, string>;
  let sameContent: number;
  let conflictCopies: number;
  for (;;) {
    const winners = new Map<string, Candidate>();
    for (const plan of plans) {
      for (const c of plan.candidates) {
        if (ctx.waitingKeys.has(c.entry.id)) continue;
        const was = winners.get(c.entry.id);
        if (!was || c.rev > was.rev) winners.set(c.entry.id, c);
      }
    }
    queue.length = 0;
    clock = clockBefore;
    sameContent = 0;
    conflictCopies = 0;
    const waitingNow: string[] = [];
    const keys = [...winners.keys()].sort();
    // Files are fetched a few at a time from the start, so their copies overlap
    // each other and the storing of the items before them; results are taken in key order.
    const fetched = keys.filter((key) => fetches(winners.get(key)!.record, blobs));
    const fetchAt = new Map(fetched.map((key, i) => [key, i]));
    const fetching = startPool(fetched, FETCH_AHEAD, (key) => {
      const c = winners.get(key)!;
      return applicable(c.record, c.rev, blobs);
    });
    const made = async function* (): AsyncGenerator<ApplyItem> {
      for (const key of keys) {
        const c = winners.get(key)!;
        const at = fetchAt.get(key);
        let item: Awaited<ReturnType<typeof applicable>>;
        try {
          item = await (at === undefined ? applicable(c.record, c.rev, blobs) : fetching.take(at));
        } catch (e) {
          if (e instanceof VaultLockedError) throw e;
          throw new PeerFailed(c.peerId);
        }
        if (item === 'waiting') {
          waitingNow.push(key);
          continue;
        }
        const taken = { ...item, expectRev: held.get(key) ?? null };
        queue.push(taken);
        clock = receive(clock, taken.rev, now, ownDevice);
        if (item.conflictOf !== null) conflictCopies++;
        if (c.sameContent) sameContent++;
        guard();
        yield taken;
      }
    };
    let counts: ApplyCounts;
    // The revisions held once the apply is done: those above and the items it stores, as nothing else writes them.
    after = new Map(held);
    try {
      counts = await applyItemStream(vaultId, {
        kinds: keys.map((key) => winners.get(key)!.record.kind),
        items: made(),
        clock: () => clock!,
        stored: (key, rev) => after.set(key, rev),
      });
    } catch (e) {
      if (!(e instanceof PeerFailed)) throw e;
      ctx.failed.add(e.peerId);
      plans.splice(
        plans.findIndex((p) => p.peerId === e.peerId),
        1,
      );
      continue;
    } finally {
      fetching.stop();
    }
    for (const key of waitingNow) ctx.waitingKeys.add(key);
    applied = counts.applied;
    if (counts.skipped > 0) {
      for (const item of queue) {
        const key = syncKey(item.kind, item.itemId);
        if (after.get(key) !== item.rev) ctx.waitingKeys.add(key);
      }
    }
    break;
  }
  result.applied += applied;
  result.sameContent += sameContent;
  result.conflictCopies += conflictCopies;

  for (const plan of plans) {
    guard();
    const bases: SyncBase[] = [];
    for (const [key, r] of plan.records) {
      if (after.get(key) === r.rev && plan.storedBase.get(key) !== r.rev)
        bases.push({ kind: r.kind, itemId: r.itemId, rev: r.rev });
    }
    await saveSyncBases(vaultId, plan.peerId, bases, now);
  }
  return applied;
}
