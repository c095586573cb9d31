// Model-based runs: random edit and delete histories on one to three phones,
// synced into the desktop copy round after round. Whichever device ids the
// phones have (and so whichever order they merge in), the copy ends the same;
// a further run changes nothing; no item ever goes back to an older revision
// taken from a phone.

import { afterEach, describe, expect, it } from 'vitest';
import { setDEK, wipeDEK } from '../../src/crypto/dekHolder';
import { encrypt } from '../../src/crypto/keys';
import { desktopImportCommands, getDatabase } from '../../src/db/database';
import { runMigrations } from '../../src/db/migrations';
import { syncVault, type Peer } from '../../src/sync/merge';
import { contentHash, type SyncRecord } from '../../src/sync/records';
import { makeRev, revDevice } from '../../src/sync/revision';
import { listSyncItems, turnOnSync } from '../../src/sync/state';
import { deriveSyncKeys, type SyncKeys } from '../../src/sync/syncKeys';
import { useTestHost } from '../harness/testHost';
import { insertRow } from '../harness/vaultFixture';

useTestHost();
const V = 'vault-m';
const DEK = new Uint8Array(32).map((_, i) => i * 3 + 1);
const NOW = Date.UTC(2026, 11, 1);
const KEYS = [1, 2, 3, 4].map((n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`);
const POOL = ['1'.repeat(32), '5'.repeat(32), '9'.repeat(32)];
const LABELS = ['x', 'y', 'z'];

afterEach(async () => {
  wipeDEK();
  await desktopImportCommands.abort();
});

function rng(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 0x100000000;
  };
}

interface Event {
  wall: number;
  phone: number;
  key: number;
  label: string | null;
}

interface Model {
  phones: number;
  events: Event[];
  cuts: number[];
  seeded: number[];
  seedWall: number;
}

function makeModel(seed: number): Model {
  const rand = rng(seed);
  const phones = 1 + (seed % 3);
  const events: Event[] = [];
  for (let i = 0; i < 14; i++) {
    events.push({
      wall: NOW + (i + 1) * 1000,
      phone: Math.floor(rand() * phones),
      key: Math.floor(rand() * KEYS.length),
      label: rand() < 0.3 ? null : LABELS[Math.floor(rand() * LABELS.length)]!,
    });
  }
  const cuts = [Math.floor(rand() * 7), 7 + Math.floor(rand() * 7), events.length];
  const seeded = KEYS.map((_, i) => i).filter(() => rand() < 0.5);
  return { phones, events, cuts, seeded, seedWall: rand() < 0.5 ? NOW : NOW + 9500 };
}

const rowOf = async (key: number, label: string) => ({
  id: KEYS[key]!,
  vault_id: V,
  label,
  category: 'c',
  encrypted_data: await encrypt(`secret ${label}`, DEK),
  created_at: 't',
  updated_at: 't',
});

async function recordOf(keys: SyncKeys, e: Event, device: string): Promise<SyncRecord> {
  const rev = makeRev(e.wall, 0, device);
  const itemId = KEYS[e.key]!;
  if (e.label === null)
    return { v: 1, kind: 'credentials', itemId, rev, deleted: true, conflictOf: null, hash: null, row: null, blobs: {} };
  const row = await rowOf(e.key, e.label);
  return {
    v: 1,
    kind: 'credentials',
    itemId,
    rev,
    deleted: false,
    conflictOf: null,
    hash: await contentHash(keys, DEK, 'credentials', row, {}),
    row,
    blobs: {},
  };
}

/** Each phone's records after the first `upTo` events: its newest per key. */
async function peersAt(model: Model, upTo: number, ids: string[], keys: SyncKeys): Promise<Peer[]> {
  const peers: Peer[] = [];
  for (let p = 0; p < model.phones; p++) {
    const newest = new Map<number, Event>();
    for (const e of model.events.slice(0, upTo)) if (e.phone === p) newest.set(e.key, e);
    const records = [];
    for (const e of newest.values()) records.push(await recordOf(keys, e, ids[p]!));
    peers.push({ peerId: ids[p]!, records });
  }
  return peers;
}

type Final = Record<string, string>;

async function runModel(model: Model, ids: string[]): Promise<{ final: Final; lastApplied: number }> {
  await desktopImportCommands.abort();
  await desktopImportCommands.begin(null);
  const db = await getDatabase();
  await runMigrations(db);
  await insertRow(db, 'vaults', {
    id: V,
    name: 'm',
    created_at: 't',
    updated_at: 't',
    salt: 's',
    wrapped_dek: 'w',
    verification_token: 't',
  });
  for (const k of model.seeded) await insertRow(db, 'credentials', await rowOf(k, 'desk'));
  const own = (await turnOnSync(V, 's', model.seedWall)).deviceId;
  setDEK(DEK.slice());
  const keys = await deriveSyncKeys(DEK);
  const now = NOW + 100_000;
  let previous = new Map<string, string>();
  for (const cut of model.cuts) {
    await syncVault(V, await peersAt(model, cut, ids, keys), { nowMs: now, dek: DEK, oneWay: true });
    const current = new Map((await listSyncItems(V)).map((i) => [i.key, i.rev]));
    for (const [key, rev] of previous) {
      const after = current.get(key);
      // A revision taken from a phone is never replaced by an older one.
      if (revDevice(rev) !== own) expect(after !== undefined && after >= rev, `${key}: ${rev} then ${after}`).toBe(true);
    }
    previous = current;
  }
  const again = await syncVault(V, await peersAt(model, model.events.length, ids, keys), { nowMs: now, dek: DEK, oneWay: true });
  const final: Final = {};
  const canonical = (rev: string) => {
    let text = rev;
    ids.forEach((id, i) => (text = text.replace(id, `phone${i}`)));
    return text.replace(own, 'desktop');
  };
  for (const i of await listSyncItems(V)) {
    // Two edits revived over one delete tie on time and counter, and the editor's device id decides,
    // as it does every tie; with device ids permuted only the fact of the revive can be compared.
    final[i.key] = /_[0-9a-f]{8}$/.test(i.rev)
      ? `${i.rev.slice(0, 24)} revived`
      : `${canonical(i.rev)} ${i.deleted ? 'deleted' : String(i.row?.label)}`;
  }
  return { final, lastApplied: again.applied };
}

function permutations<T>(list: T[]): T[][] {
  if (list.length <= 1) return [list];
  return list.flatMap((x, i) => permutations([...list.slice(0, i), ...list.slice(i + 1)]).map((rest) => [x, ...rest]));
}

describe('random histories on one to three phones', () => {
  it('end the same in every device order, and a further run applies nothing', async () => {
    for (let seed = 1; seed <= 10; seed++) {
      const model = makeModel(seed);
      const orders = permutations(POOL.slice(0, model.phones));
      const results = [];
      for (const ids of orders) results.push(await runModel(model, ids));
      for (const r of results) {
        expect(r.lastApplied, `seed ${seed}`).toBe(0);
        expect(r.final, `seed ${seed}`).toEqual(results[0]!.final);
      }
    }
  }, 600000);
});
