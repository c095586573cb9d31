import { describe, expect, it } from 'vitest';
import { fromByteArray } from '../lib/base64';
import {
  deviceDir,
  MAX_DEVICE_DIRS,
  MAX_SNAPSHOTS,
  readDevice,
  readPeers,
  vaultDir,
  type FolderEntry,
  type FolderView,
} from './folderLayout';
import { sealFile } from './sealing';
import { deriveSyncKeys } from './syncKeys';

const SYNC_ID = 'a'.repeat(32);
const DEVICE_ID = 'b'.repeat(32);
const SNAPSHOTS = 100_000;
// Journals from below the newest snapshots to above them all.
const JOURNALS = Array.from({ length: 12 }, (_, i) => SNAPSHOTS - 9 + i);

const sealedName = (kind: 'j' | 's', n: number) => `${kind}-${String(n).padStart(10, '0')}.qz`;

/** A device directory listing every snapshot number up to SNAPSHOTS; only the readable ones have bytes. */
async function deviceFolder(readableSnapshot: number | null) {
  const keys = await deriveSyncKeys(new Uint8Array(32).fill(7));
  const entries: FolderEntry[] = [];
  for (let n = 1; n <= SNAPSHOTS; n++) entries.push({ name: sealedName('s', n), isDirectory: false });
  for (const n of JOURNALS) entries.push({ name: sealedName('j', n), isDirectory: false });
  const files = new Map<string, string>();
  const dir = deviceDir(SYNC_ID, DEVICE_ID);
  const seal = async (kind: 'journal' | 'snapshot', n: number) =>
    fromByteArray(await sealFile(keys, kind, SYNC_ID, DEVICE_ID, n, []));
  if (readableSnapshot !== null)
    files.set(`${dir}/${sealedName('s', readableSnapshot)}`, await seal('snapshot', readableSnapshot));
  for (const n of JOURNALS) files.set(`${dir}/${sealedName('j', n)}`, await seal('journal', n));
  const reads: string[] = [];
  const view: FolderView = {
    list: async (path) => (path === dir ? entries : []),
    read: async (path) => {
      reads.push(path.slice(dir.length + 1));
      return files.get(path) ?? null;
    },
  };
  return { keys, view, reads };
}

describe('reading a device directory with many snapshots', () => {
  const newest = SNAPSHOTS;
  it.each<[string, number | null, { snapshotReads: number; journalsRead: number; waiting: number }]>([
    ['the newest opens', newest, { snapshotReads: 1, journalsRead: 2, waiting: 0 }],
    [
      'the last one within the limit opens',
      newest - MAX_SNAPSHOTS + 1,
      { snapshotReads: MAX_SNAPSHOTS, journalsRead: 9, waiting: MAX_SNAPSHOTS - 1 },
    ],
    // Not tried: every snapshot counts as waiting, none is lost, and every journal is read.
    [
      'only one beyond the limit opens',
      newest - MAX_SNAPSHOTS,
      { snapshotReads: MAX_SNAPSHOTS, journalsRead: 12, waiting: SNAPSHOTS },
    ],
    ['none opens', null, { snapshotReads: MAX_SNAPSHOTS, journalsRead: 12, waiting: SNAPSHOTS }],
  ])('%s', async (_label, readable, want) => {
    const { keys, view, reads } = await deviceFolder(readable);
    const read = await readDevice(view, keys, SYNC_ID, DEVICE_ID);
    expect({
      snapshotReads: reads.filter((r) => r.startsWith('s-')).length,
      journalsRead: reads.filter((r) => r.startsWith('j-')).length,
      waiting: read.waiting,
    }).toEqual(want);
    // Newest first, never the same file twice.
    const tried = reads.filter((r) => r.startsWith('s-'));
    expect(tried).toEqual(Array.from({ length: tried.length }, (_, i) => sealedName('s', newest - i)));
  });
});

describe('reading the peers of a sync tree', () => {
  const hex32 = (i: number) => i.toString(16).padStart(32, '0');
  it.each<[string, number, { peers: number; waiting: number }]>([
    ['up to the limit', MAX_DEVICE_DIRS, { peers: MAX_DEVICE_DIRS, waiting: 0 }],
    ['beyond the limit each unread peer waits', MAX_DEVICE_DIRS + 8, { peers: MAX_DEVICE_DIRS, waiting: 8 }],
  ])('%s', async (_label, peerCount, want) => {
    const keys = await deriveSyncKeys(new Uint8Array(32).fill(7));
    // The own device comes first; it is never read and takes no place from a peer.
    const devices = [DEVICE_ID, ...Array.from({ length: peerCount }, (_, i) => hex32(i + 1))];
    const listed: string[] = [];
    const view: FolderView = {
      list: async (path) => {
        listed.push(path);
        return path === `${vaultDir(SYNC_ID)}/devices` ? devices.map((name) => ({ name, isDirectory: true })) : [];
      },
      read: async () => null,
    };
    const read = await readPeers(view, keys, SYNC_ID, DEVICE_ID);
    expect({ peers: read.peers.length, waiting: read.waiting }).toEqual(want);
    expect(listed).not.toContain(deviceDir(SYNC_ID, DEVICE_ID));
  });
});
