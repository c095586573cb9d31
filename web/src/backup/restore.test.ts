import { beforeAll, describe, expect, it } from 'vitest';
import { deriveKey, encrypt } from '../crypto/keys';
import { fromByteArray } from '../lib/base64';
import { LineReader, openDocumentBackup, versionOf } from './format';
import { validateManifest } from './restore';
import { manifestHash } from './importFlow';
import type { ByteReader } from '../bridge/fileLayer';

function manifest(changes: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    version: 4,
    purpose: 'personal',
    createdAt: '2026-01-01T00:00:00.000Z',
    vault: { id: 'v', name: 'Family', salt: 's', wrapped_dek: 'w', verification_token: 't', biometric_enabled: true },
    credentials: [{ id: 'c', label: 'L', category: 'C', encrypted_data: 'e' }],
    documents: [{ id: 'd', label: 'L', category: 'C', file_name: 'f', file_type: 't', file_size: 1 }],
    notes: [{ title: '', encrypted_body: '' }],
    messages: [{ id: 'm', label: 'L', category: 'C', media_type: 'video', file_name: 'f', file_type: 't', file_size: 1 }],
    files: {},
    ...changes,
  };
}

const S = 'Invalid backup data structure: ';

describe('validateManifest', () => {
  it('fills in defaults after the members read, and is stable when run twice', () => {
    const m = manifest({ messages: undefined });
    delete m.messages;
    const v = validateManifest(m);
    expect(Object.keys(v).slice(-3)).toEqual(['messages', 'emergencyCard', 'executorLetter']);
    expect(v.messages).toEqual([]);
    expect(v.emergencyCard).toBeNull();
    const hash = manifestHash(v);
    validateManifest(v);
    expect(manifestHash(v)).toBe(hash);
    expect(hash).toMatch(/^[0-9a-f]{64}$/);
  });

  const refused: [string, Record<string, unknown>, string][] = [
    ['a version of 0', { version: 0 }, `${S}missing vault security data`],
    ['an empty vault id', { vault: { ...(manifest().vault as object), id: '' } }, `${S}missing vault security data`],
    [
      'a vault without salt',
      { vault: { name: 'x', wrapped_dek: 'w', verification_token: 't' } },
      `${S}missing vault security data`,
    ],
    ['an unknown purpose', { purpose: 'gift' }, `${S}unknown purpose`],
    ['a drill without nonce', { drill: {} }, `${S}malformed drill`],
    ['notes that are not a list', { notes: {} }, `${S}notes is missing or not a list`],
    ['files that are a list', { files: [] }, `${S}files is missing or malformed`],
    ['a file that is not text', { files: { d: 5 } }, `${S}files is missing or malformed`],
    ['an emergency card without data', { emergencyCard: { encrypted_data: '' } }, `${S}malformed emergency card`],
    ['an executor letter that is text', { executorLetter: 'x' }, `${S}malformed executor letter`],
    [
      'a credential without category',
      { credentials: [{ label: 'L', encrypted_data: 'e' }] },
      `${S}malformed entry in credentials`,
    ],
    [
      'a document with a text size',
      { documents: [{ id: 'd', label: 'L', category: 'C', file_name: 'f', file_type: 't', file_size: '1' }] },
      `${S}malformed entry in documents`,
    ],
    [
      'a message with a numeric transcript',
      {
        messages: [
          {
            id: 'm',
            label: 'L',
            category: 'C',
            media_type: 'video',
            file_name: 'f',
            file_type: 't',
            file_size: 1,
            transcript_encrypted: 3,
          },
        ],
      },
      `${S}malformed entry in messages`,
    ],
    ['coverage choices that are not texts', { coverageDismissed: [1] }, `${S}malformed coverage choices`],
    ['records that are not a list', { records: {} }, `${S}records is not a list`],
    ['a record of an unknown kind', { records: [{ kind: 'pets', label: 'L', encrypted_data: 'e' }] }, `${S}malformed record`],
    ['an empty version', { version: '' }, `${S}missing vault security data`],
    ['a version of false', { version: false }, `${S}missing vault security data`],
    ['a vault that is a list', { vault: [] }, `${S}missing vault security data`],
    ['a vault id that is null', { vault: { ...(manifest().vault as object), id: null } }, `${S}missing vault security data`],
    ['an empty vault name', { vault: { ...(manifest().vault as object), name: '' } }, `${S}missing vault security data`],
    ['a drill with an empty nonce', { drill: { nonce: '' } }, `${S}malformed drill`],
    ['credentials that are missing', { credentials: undefined }, `${S}credentials is missing or not a list`],
    ['messages that are null', { messages: null }, `${S}messages is missing or not a list`],
    ['no files', { files: undefined }, `${S}files is missing or malformed`],
    ['a note without a title', { notes: [{ encrypted_body: '' }] }, `${S}malformed entry in notes`],
    [
      'a message with an open-on date that is a number',
      {
        messages: [
          {
            id: 'm',
            label: 'L',
            category: 'C',
            media_type: 'video',
            file_name: 'f',
            file_type: 't',
            file_size: 1,
            open_on_encrypted: 1,
          },
        ],
      },
      `${S}malformed entry in messages`,
    ],
    [
      'a document with an expiry that is an object',
      {
        documents: [
          { id: 'd', label: 'L', category: 'C', file_name: 'f', file_type: 't', file_size: 1, expires_on_encrypted: {} },
        ],
      },
      `${S}malformed entry in documents`,
    ],
    ['a record with an empty label', { records: [{ kind: 'pet_care', label: '', encrypted_data: 'e' }] }, `${S}malformed record`],
    [
      'a document id equal to a message id',
      { documents: [{ id: 'm', label: 'L', category: 'C', file_name: 'f', file_type: 't', file_size: 1 }] },
      `${S}duplicate item id`,
    ],
    [
      'two messages with one id',
      {
        messages: [1, 2].map(() => ({
          id: 'm',
          label: 'L',
          category: 'C',
          media_type: 'video',
          file_name: 'f',
          file_type: 't',
          file_size: 1,
        })),
      },
      `${S}duplicate item id`,
    ],
    [
      'a document id equal to a message thumbnail key',
      { documents: [{ id: 'm-thumb', label: 'L', category: 'C', file_name: 'f', file_type: 't', file_size: 1 }] },
      `${S}duplicate item id`,
    ],
  ];
  it.each(refused)('refuses %s', (_n, changes, message) => {
    expect(() => validateManifest(manifest(changes))).toThrow(
      expect.objectContaining({ name: 'BackupError', code: 'corrupt', message }),
    );
  });

  it('refuses values that are not objects', () => {
    for (const v of [null, [], 'x', 4]) expect(() => validateManifest(v)).toThrow(`${S}missing vault security data`);
  });
});

function bytesReader(text: string | Uint8Array, blocks: number[] = []): ByteReader {
  const data = typeof text === 'string' ? new TextEncoder().encode(text) : text;
  let at = 0;
  let i = 0;
  return {
    size: data.length,
    async read(n: number) {
      const want = Math.min(n, blocks[i++] ?? n);
      const piece = data.slice(at, at + want);
      at += piece.length;
      return piece;
    },
    close() {},
  };
}

describe('line reader', () => {
  it('splits on LF, drops one CR and a leading byte-order mark, across blocks', async () => {
    const r = new LineReader(bytesReader('\uFEFFab\r\ncd\n\nlast', [1, 2, 1, 3]));
    const lines: (string | null)[] = [];
    for (let i = 0; i < 5; i++) lines.push(await r.next(100));
    expect(lines).toEqual(['ab', 'cd', '', 'last', null]);
  });

  it.each([
    ['a byte-order mark on a later line', 'a\n\uFEFFb\n', ['a', 'b']],
    ['two CRs, of which one is removed', 'a\r\r\nb', ['a\r', 'b']],
    ['a CR inside a line', 'a\rb\n', ['a\rb']],
    ['no LF at the end', 'x', ['x']],
    ['an empty source', '', []],
    ['only an LF', '\n', ['']],
    ['bytes that are not UTF-8', new Uint8Array([0x61, 0xff, 0x0a]), ['a\uFFFD']],
  ] as [string, string | Uint8Array, string[]][])('reads %s', async (_name, input, expected) => {
    const r = new LineReader(bytesReader(input, [1, 1, 2]));
    const lines: string[] = [];
    for (let line = await r.next(100); line !== null; line = await r.next(100)) lines.push(line);
    expect(lines).toEqual(expected);
  });

  it('counts only bytes held in earlier blocks against the limit', async () => {
    expect(await new LineReader(bytesReader('abcdef\n', [3, 4])).next(3)).toBe('abcdef');
    await expect(new LineReader(bytesReader('abcdefgh\n', [4, 1, 4])).next(4)).rejects.toMatchObject({ code: 'corrupt' });
  });

  it.each([
    ['{"magic":"QZVT","version":4,"kdf"', 4],
    ['{"magic":"QZVT","version":12}', 12],
    ['\uFEFF{"magic":"QZVT","version":2,', 2],
    ['{"magic":"QZVT","version":"4",', null],
    ['{ "magic":"QZVT","version":4,', null],
    ['', null],
  ])('the version of %j is %s', (text, version) => {
    expect(versionOf(new TextEncoder().encode(text))).toBe(version);
  });
});

describe('opening a version 1 to 3 document', () => {
  const passphrase = 'pass phrase';
  const salt = fromByteArray(new Uint8Array(32).fill(7));
  const payloads: Record<string, string> = {};
  beforeAll(async () => {
    const { key } = await deriveKey(passphrase, new Uint8Array(32).fill(7));
    payloads.manifest = await encrypt('{"version":1,"vault":{}}', key);
    payloads.notJson = await encrypt('{"version":', key);
    key.fill(0);
  });
  const doc = (changes: Record<string, unknown>) =>
    JSON.stringify({ magic: 'QZVT', version: 1, salt, payload: payloads.manifest, ...changes });

  const refused: [string, () => string, string, string][] = [
    ['text that is not JSON', () => '{"magic":', 'invalid_format', 'Invalid backup file format'],
    ['an empty text', () => '', 'invalid_format', 'Invalid backup file format'],
    ['a list', () => '[]', 'invalid_format', 'Not a valid Corvinhall backup file'],
    ['null', () => 'null', 'invalid_format', 'Not a valid Corvinhall backup file'],
    ['another magic', () => doc({ magic: 'QZVX' }), 'invalid_format', 'Not a valid Corvinhall backup file'],
    [
      'version 9 not at the front',
      () => JSON.stringify({ version: 9, magic: 'QZVT' }),
      'unsupported_version',
      'Backup version 9 is not supported. Please update Corvinhall.',
    ],
    ['version 4', () => doc({ version: 4 }), 'invalid_format', 'Invalid backup file format'],
    ['a version that is text', () => doc({ version: '3' }), 'invalid_format', 'Invalid backup file format'],
    ['no salt', () => doc({ salt: undefined }), 'invalid_format', 'Invalid backup file format'],
    ['a payload that is a number', () => doc({ payload: 5 }), 'invalid_format', 'Invalid backup file format'],
    ['a salt that is not Base64', () => doc({ salt: 'a*b=' }), 'invalid_format', 'Invalid backup file format'],
    ['a payload that is not Base64', () => doc({ payload: '!!!!' }), 'wrong_passphrase', 'Incorrect backup passphrase'],
    [
      'a payload shorter than 28 bytes',
      () => doc({ payload: fromByteArray(new Uint8Array(27)) }),
      'wrong_passphrase',
      'Incorrect backup passphrase',
    ],
    [
      'a payload under another salt',
      () => doc({ salt: fromByteArray(new Uint8Array(32).fill(8)) }),
      'wrong_passphrase',
      'Incorrect backup passphrase',
    ],
    ['a payload that is not JSON', () => doc({ payload: payloads.notJson }), 'corrupt', 'Backup data is corrupted'],
  ];
  it.each(refused)('refuses %s', async (_n, text, code, message) => {
    await expect(openDocumentBackup(text(), passphrase)).rejects.toMatchObject({ name: 'BackupError', code, message });
  });

  it('opens any version below 4 with the salt and payload read leniently', async () => {
    for (const version of [0, 1, 3, -2]) {
      expect(await openDocumentBackup(doc({ version }), passphrase)).toEqual({ version: 1, vault: {} });
    }
    const spaced = doc({ salt: ` ${salt.slice(0, 20)}\n${salt.slice(20).replace(/=+$/, '')}` });
    expect(await openDocumentBackup(spaced, passphrase)).toEqual({ version: 1, vault: {} });
  });
});
