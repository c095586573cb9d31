import { describe, expect, it } from 'vitest';
import { encrypt } from '../crypto/keys';
import { contentHash, portableRow, validateRecord } from './records';
import { makeRev } from './revision';
import { deriveSyncKeys, opaqueName } from './syncKeys';
import { openFile, sealFile } from './sealing';

const ID = '00000000-0000-4000-8000-000000000001';
const REV = makeRev(1_765_000_000_000, 1, 'a'.repeat(32));
const CRED = { label: 'L', category: 'c', encrypted_data: 'x', created_at: 't', updated_at: 't' };

function rec(over: Record<string, unknown>): Record<string, unknown> {
  return {
    v: 1,
    kind: 'credentials',
    itemId: ID,
    rev: REV,
    deleted: false,
    conflictOf: null,
    hash: 'h',
    row: CRED,
    blobs: {},
    ...over,
  };
}
const tomb = (over: Record<string, unknown> = {}) => rec({ deleted: true, hash: null, row: null, ...over });
const DOC = { label: 'd', category: 'c', file_name: 'f', file_type: 't', file_size: 3, created_at: 't', updated_at: 't' };
const BLOB = { id: 'a'.repeat(64), size: 3 };

describe('validateRecord', () => {
  it.each<[string, unknown, string]>([
    ['not an object', [1], 'Not a record'],
    ['null', null, 'Not a record'],
    ['version 2', rec({ v: 2 }), 'Record needs a newer Corvinhall'],
    ['unknown kind', rec({ kind: 'vaults' }), 'Unknown kind'],
    ['bad id', rec({ itemId: 'x' }), 'Bad id'],
    ['singleton id on an ordinary kind', rec({ itemId: 'singleton' }), 'Bad id'],
    ['bad revision', rec({ rev: '1-2-3' }), 'Bad revision'],
    ['bad flag', rec({ deleted: 0 }), 'Bad flag'],
    ['conflictOf of another kind', rec({ conflictOf: `notes/${ID}` }), 'Bad link'],
    ['conflictOf not a key', rec({ conflictOf: 5 }), 'Bad link'],
    [
      'card copy without conflictOf',
      rec({ kind: 'emergency_cards', row: { encrypted_data: 'x', created_at: 't', updated_at: 't' } }),
      'Bad singleton',
    ],
    ['tombstone without hash key', tomb({ hash: undefined }), 'Tombstone with content'],
    ['tombstone with a row', tomb({ row: {} }), 'Tombstone with content'],
    ['live without hash', rec({ hash: null }), 'Missing content'],
    ['file column in a credential row', rec({ row: { ...CRED, encrypted_file_path: 'x' } }), 'Unknown column'],
    ['file column in a document row', rec({ kind: 'documents', row: { ...DOC, encrypted_file_path: 'x' } }), 'Unknown column'],
    ['a true value', rec({ row: { ...CRED, category: true } }), 'Bad value'],
    ['a missing required column', rec({ row: { ...CRED, label: null } }), 'Missing column'],
    [
      'records row of an unknown kind',
      rec({ kind: 'records', row: { kind: 'poem', label: 'l', encrypted_data: 'x', created_at: 't', updated_at: 't' } }),
      'Record needs a newer Corvinhall',
    ],
    ['blobs not an object', rec({ blobs: [] }), 'Bad blobs'],
    ['blob on a credential', rec({ blobs: { encrypted_file_path: BLOB } }), 'Unknown file column'],
    [
      'capital hex blob id',
      rec({ kind: 'documents', row: DOC, blobs: { encrypted_file_path: { id: 'A'.repeat(64), size: 1 } } }),
      'Bad blob',
    ],
    [
      'negative blob size',
      rec({ kind: 'documents', row: DOC, blobs: { encrypted_file_path: { ...BLOB, size: -1 } } }),
      'Bad blob',
    ],
  ])('%s fails with %s', (_name, value, message) => {
    expect(() => validateRecord(value)).toThrow(message);
  });

  it.each<[string, unknown]>([
    ['a tombstone', tomb()],
    ['blobs null', rec({ blobs: null })],
    ['numeric file size', rec({ kind: 'documents', row: DOC, blobs: { encrypted_file_path: BLOB } })],
    [
      'a card copy linked to the card',
      rec({
        kind: 'emergency_cards',
        conflictOf: 'emergency_cards/singleton',
        row: { encrypted_data: 'x', created_at: 't', updated_at: 't' },
      }),
    ],
  ])('%s passes', (_name, value) => {
    expect(() => validateRecord(value)).not.toThrow();
  });

  it('answers the normal form and drops other keys', () => {
    const r = validateRecord({ ...rec({ conflictOf: undefined, blobs: undefined }), extra: 1 });
    expect(r).toEqual({
      v: 1,
      kind: 'credentials',
      itemId: ID,
      rev: REV,
      deleted: false,
      conflictOf: null,
      hash: 'h',
      row: CRED,
      blobs: {},
    });
  });
});

describe('content hash', () => {
  const dek = new Uint8Array(32).map((_, i) => i + 1);

  it('ignores times and nonces, follows the plain text and the blob id', async () => {
    const keys = await deriveSyncKeys(dek);
    const row = {
      id: ID,
      vault_id: 'v',
      label: 'L',
      category: 'c',
      encrypted_data: await encrypt('secret', dek),
      updated_at: 'a',
    };
    const h = await contentHash(keys, dek, 'credentials', row, {});
    expect(await contentHash(keys, dek, 'credentials', { ...row, updated_at: 'b', dedupe_key: 'z' }, {})).toBe(h);
    expect(await contentHash(keys, dek, 'credentials', { ...row, encrypted_data: await encrypt('secret', dek) }, {})).toBe(h);
    expect(await contentHash(keys, dek, 'credentials', { ...row, encrypted_data: await encrypt('other', dek) }, {})).not.toBe(h);
    const doc = { ...DOC, notes_encrypted: null };
    const a = await contentHash(keys, dek, 'documents', doc, { encrypted_file_path: 'a'.repeat(64) });
    expect(await contentHash(keys, dek, 'documents', doc, { encrypted_file_path: 'b'.repeat(64) })).not.toBe(a);
    expect(await contentHash(keys, dek, 'documents', doc, {})).not.toBe(a);
  });

  it('fails when an encrypted field does not decrypt', async () => {
    const keys = await deriveSyncKeys(dek);
    await expect(contentHash(keys, dek, 'notes', { title: 't', encrypted_body: 'AAAA' }, {})).rejects.toThrow();
  });

  it('portableRow keeps defined non-file columns, nulls included', () => {
    expect(portableRow('documents', { ...DOC, encrypted_file_path: 'x', notes_encrypted: null, other: 1 })).toEqual({
      ...DOC,
      notes_encrypted: null,
    });
  });
});

describe('sealing and names', () => {
  const dek = new Uint8Array(32).fill(7);

  it('a sealed journal opens only where and as it was written', async () => {
    const keys = await deriveSyncKeys(dek);
    const sealed = await sealFile(keys, 'journal', 's'.repeat(32), 'd'.repeat(32), 7, [{ a: 1 }]);
    expect(await openFile(keys, 'journal', 's'.repeat(32), 'd'.repeat(32), 7, sealed)).toEqual([{ a: 1 }]);
    for (const [kind, sync, dev, n] of [
      ['journal', 's'.repeat(32), 'd'.repeat(32), 8],
      ['snapshot', 's'.repeat(32), 'd'.repeat(32), 7],
      ['journal', 's'.repeat(32), 'e'.repeat(32), 7],
      ['journal', 't'.repeat(32), 'd'.repeat(32), 7],
    ] as const) {
      await expect(openFile(keys, kind, sync, dev, n, sealed)).rejects.toThrow('File could not be opened');
    }
    await expect(openFile(keys, 'journal', 's'.repeat(32), 'd'.repeat(32), 7, sealed.subarray(0, 27))).rejects.toThrow(
      'File could not be opened',
    );
  });

  it('blob names are 27 URL-safe characters', async () => {
    const keys = await deriveSyncKeys(dek);
    for (let i = 0; i < 50; i++) {
      const name = await opaqueName(keys, i.toString(16).padStart(64, '0'));
      expect(name).toMatch(/^[A-Za-z0-9_-]{27}$/);
    }
  });
});
