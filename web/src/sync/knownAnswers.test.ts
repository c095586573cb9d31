// The sync formats checked against an independent writer: the scripted
// phone in tools/ computes these with Python's own crypto.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { toByteArray } from '../lib/base64';
import { toHex } from '../crypto/sha256';
import { envelopeMac, parseEnvelope, verifyEnvelope } from './envelope';
import { conflictCopyId } from './planner';
import { contentHash, validateRecord } from './records';
import { openFile } from './sealing';
import { deriveLinkKey, deriveSyncKeys, opaqueName } from './syncKeys';
import type { SyncKind } from './kinds';

interface Vectors {
  dek: string;
  keys: Record<string, string>;
  hashes: { kind: SyncKind; row: Record<string, unknown>; blobs: Record<string, string>; hash: string }[];
  names: { blobId: string; name: string }[];
  sealed: { kind: 'journal'; syncId: string; deviceId: string; number: number; bytes: string; content: unknown[] };
  envelope: Record<string, unknown>;
  conflictCopy: { key: string; rev: string; id: string };
}

let v: Vectors;
beforeAll(() => {
  const dir = mkdtempSync(join(tmpdir(), 'sync-vectors-'));
  try {
    execFileSync('/usr/bin/python3', [resolve(__dirname, '../../../tools/sync_phone.py'), 'vectors', join(dir, 'v.json')]);
    v = JSON.parse(readFileSync(join(dir, 'v.json'), 'utf8')) as Vectors;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

describe('known answers from the scripted phone', () => {
  it('derives the same five keys', async () => {
    const dek = toByteArray(v.dek);
    const keys = await deriveSyncKeys(dek);
    expect({
      record: toHex(keys.record),
      hash: toHex(keys.hash),
      name: toHex(keys.name),
      envelope: toHex(keys.envelope),
      link: toHex(await deriveLinkKey(dek)),
    }).toEqual(v.keys);
  });

  it('computes the same content hashes', async () => {
    const dek = toByteArray(v.dek);
    const keys = await deriveSyncKeys(dek);
    for (const h of v.hashes) expect(await contentHash(keys, dek, h.kind, h.row, h.blobs)).toBe(h.hash);
  });

  it('names blobs alike', async () => {
    const keys = await deriveSyncKeys(toByteArray(v.dek));
    for (const n of v.names) expect(await opaqueName(keys, n.blobId)).toBe(n.name);
  });

  it('opens the sealed journal and its records validate', async () => {
    const keys = await deriveSyncKeys(toByteArray(v.dek));
    const s = v.sealed;
    const content = await openFile(keys, s.kind, s.syncId, s.deviceId, s.number, toByteArray(s.bytes));
    expect(content).toEqual(s.content);
    expect((content as unknown[]).map(validateRecord)).toHaveLength(1);
  });

  it('verifies the envelope MAC and refuses a changed field', async () => {
    const dek = toByteArray(v.dek);
    const e = parseEnvelope(JSON.stringify(v.envelope));
    const keys = await deriveSyncKeys(dek);
    expect(await envelopeMac(keys.envelope, e)).toBe(v.envelope.mac);
    expect(await verifyEnvelope(e, dek)).toBe(true);
    expect(await verifyEnvelope({ ...e, counter: e.counter + 1 }, dek)).toBe(false);
    expect(await verifyEnvelope(e, new Uint8Array(32).fill(9))).toBe(false);
  });

  it('makes the same conflict copy id', () => {
    expect(conflictCopyId(v.conflictCopy.key, v.conflictCopy.rev)).toBe(v.conflictCopy.id);
  });
});
