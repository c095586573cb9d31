// The sync folder's layout and its reading side. The phone writes the
// folder; this side only lists and reads it, and every limit below keeps
// one run's work bounded whatever the folder holds.

import { toByteArray } from '../lib/base64';
import { toHex } from '../crypto/sha256';
import { EnvelopeError, parseEnvelope, type Envelope } from './envelope';
import { validateRecord, type BlobRef, type SyncRecord } from './records';
import { openFile } from './sealing';
import { opaqueName, type SyncKeys } from './syncKeys';

export const SYNC_ROOT = 'Corvinhall Sync';
export const COMPACT_AFTER = 20;
/** Sync-id directories looked at in one folder. */
export const MAX_VAULT_DIRS = 64;
/** Device directories read in one sync tree. */
export const MAX_DEVICE_DIRS = 32;
/** Journals read per device above its snapshot; a phone compacts long before this. */
export const MAX_JOURNALS = 200;
/** Snapshots tried per device, newest first; a phone keeps one once it has compacted. */
export const MAX_SNAPSHOTS = 8;

export interface FolderEntry {
  name: string;
  isDirectory: boolean;
  size?: number;
  downloaded?: boolean;
}

export interface FolderView {
  list(path: string): Promise<FolderEntry[]>;
  /** The file's bytes as standard Base64, or null when there is no readable file. */
  read(path: string): Promise<string | null>;
}

export interface FolderVault {
  syncId: string;
  envelopes: { deviceId: string; envelope: Envelope }[];
  needsUpdate: boolean;
}

export interface PeerRecords {
  peerId: string;
  records: SyncRecord[];
}

const HEX32 = /^[0-9a-f]{32}$/;
const SEALED = /^([js])-(\d{10})\.qz$/;

export function vaultDir(syncId: string): string {
  return `${SYNC_ROOT}/${syncId}`;
}

export function deviceDir(syncId: string, deviceId: string): string {
  return `${vaultDir(syncId)}/devices/${deviceId}`;
}

export function newSyncId(random: Uint8Array): string {
  return toHex(random.subarray(0, 16));
}

export async function blobPath(keys: SyncKeys, syncId: string, blob: Pick<BlobRef, 'id'>): Promise<string> {
  return `${vaultDir(syncId)}/blobs/${await opaqueName(keys, blob.id)}.qz`;
}

function idDirs(entries: readonly FolderEntry[], max: number): string[] {
  return entries
    .filter((e) => e.isDirectory && HEX32.test(e.name))
    .map((e) => e.name)
    .slice(0, max);
}

async function readBytes(view: FolderView, path: string): Promise<Uint8Array | null> {
  const text = await view.read(path);
  if (text === null) return null;
  try {
    return toByteArray(text);
  } catch {
    return null;
  }
}

async function readVaultTree(view: FolderView, syncId: string): Promise<FolderVault> {
  const vault: FolderVault = { syncId, envelopes: [], needsUpdate: false };
  for (const deviceId of idDirs(await view.list(`${vaultDir(syncId)}/devices`), MAX_DEVICE_DIRS)) {
    const bytes = await readBytes(view, `${deviceDir(syncId, deviceId)}/vault.qz`);
    if (bytes === null) continue;
    try {
      vault.envelopes.push({ deviceId, envelope: parseEnvelope(new TextDecoder().decode(bytes)) });
    } catch (e) {
      if (e instanceof EnvelopeError && e.code === 'needs_update') vault.needsUpdate = true;
    }
  }
  return vault;
}

export async function findVaults(view: FolderView): Promise<FolderVault[]> {
  const out: FolderVault[] = [];
  for (const syncId of idDirs(await view.list(SYNC_ROOT), MAX_VAULT_DIRS)) {
    const vault = await readVaultTree(view, syncId);
    if (vault.envelopes.length > 0 || vault.needsUpdate) out.push(vault);
  }
  return out;
}

/** Only the named tree: a run never reads the other vaults of a folder. */
export async function findVault(view: FolderView, syncId: string): Promise<FolderVault | null> {
  const listed = (await view.list(SYNC_ROOT)).some((e) => e.isDirectory && e.name === syncId);
  if (!listed) return null;
  const vault = await readVaultTree(view, syncId);
  return vault.envelopes.length > 0 || vault.needsUpdate ? vault : null;
}

async function openSealed(
  view: FolderView,
  keys: SyncKeys,
  syncId: string,
  deviceId: string,
  kind: 'journal' | 'snapshot',
  n: number,
): Promise<unknown | undefined> {
  const name = `${kind === 'journal' ? 'j' : 's'}-${String(n).padStart(10, '0')}.qz`;
  const bytes = await readBytes(view, `${deviceDir(syncId, deviceId)}/${name}`);
  if (bytes === null) return undefined;
  try {
    return await openFile(keys, kind, syncId, deviceId, n, bytes);
  } catch {
    return undefined;
  }
}

/** One device's records, newest per key, and how many of its files could not be read yet. */
export async function readDevice(
  view: FolderView,
  keys: SyncKeys,
  syncId: string,
  deviceId: string,
): Promise<{ records: SyncRecord[]; waiting: number }> {
  const journals: number[] = [];
  const snapshots: number[] = [];
  for (const e of await view.list(deviceDir(syncId, deviceId))) {
    const m = SEALED.exec(e.name);
    if (!m || e.isDirectory) continue;
    (m[1] === 'j' ? journals : snapshots).push(Number(m[2]));
  }
  journals.sort((a, b) => a - b);
  snapshots.sort((a, b) => a - b);
  let waiting = 0;
  let covered = 0;
  const contents: unknown[] = [];
  // Beyond the limit no older snapshot is tried; when none of the newest opens, the rest count as waiting.
  const lowest = Math.max(0, snapshots.length - MAX_SNAPSHOTS);
  for (let i = snapshots.length - 1; i >= lowest; i--) {
    const content = await openSealed(view, keys, syncId, deviceId, 'snapshot', snapshots[i]!);
    if (content === undefined) {
      waiting++;
      continue;
    }
    covered = snapshots[i]!;
    contents.push(content);
    break;
  }
  if (covered === 0) waiting += lowest;
  const above = journals.filter((n) => n > covered);
  // Beyond the limit the newest journals are read; the rest count as waiting.
  const skipped = Math.max(0, above.length - MAX_JOURNALS);
  waiting += skipped;
  for (const n of above.slice(skipped)) {
    const content = await openSealed(view, keys, syncId, deviceId, 'journal', n);
    if (content === undefined) waiting++;
    else contents.push(content);
  }
  const kept = new Map<string, SyncRecord>();
  for (const content of contents) {
    if (!Array.isArray(content)) continue;
    for (const element of content) {
      let record: SyncRecord;
      try {
        record = validateRecord(element);
      } catch {
        continue;
      }
      const key = `${record.kind}/${record.itemId}`;
      const was = kept.get(key);
      if (!was || record.rev > was.rev) kept.set(key, record);
    }
  }
  return { records: [...kept.values()], waiting };
}

export async function readPeers(
  view: FolderView,
  keys: SyncKeys,
  syncId: string,
  ownDeviceId: string,
): Promise<{ peers: PeerRecords[]; waiting: number }> {
  const peers: PeerRecords[] = [];
  const peerIds = idDirs(await view.list(`${vaultDir(syncId)}/devices`), Infinity).filter((id) => id !== ownDeviceId);
  // Peers beyond the limit are not read; each counts as one waiting file.
  let waiting = Math.max(0, peerIds.length - MAX_DEVICE_DIRS);
  for (const peerId of peerIds.slice(0, MAX_DEVICE_DIRS)) {
    const read = await readDevice(view, keys, syncId, peerId);
    waiting += read.waiting;
    peers.push({ peerId, records: read.records });
  }
  return { peers, waiting };
}

export async function readVaultName(
  view: FolderView,
  keys: SyncKeys,
  syncId: string,
  deviceIds: readonly string[],
): Promise<string | null> {
  for (const deviceId of deviceIds) {
    const bytes = await readBytes(view, `${deviceDir(syncId, deviceId)}/device.qz`);
    if (bytes === null) continue;
    let content: unknown;
    try {
      content = await openFile(keys, 'device', syncId, deviceId, 0, bytes);
    } catch {
      continue;
    }
    const name = content !== null && typeof content === 'object' ? (content as { vaultName?: unknown }).vaultName : undefined;
    if (typeof name === 'string' && name.trim() !== '') return name.trim().slice(0, 100);
  }
  return null;
}
