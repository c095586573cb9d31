import { afterEach, describe, expect, it, vi } from 'vitest';
import { setDEK, wipeDEK } from '../../crypto/dekHolder';
import { CryptoError, VaultLockedError } from '../../crypto/errors';
import { encrypt } from '../../crypto/keys';
import { installFakeBridge } from '../../testing/fakeBridge';
import { CredentialRepository, cleanEstate, toCredential } from './credentials';
import { batchKey, decryptBatch, type BatchKey } from './decryption';
import { EmergencyCardRepository } from './emergencyCards';
import { DocumentRepository, MessageRepository } from './files';
import { NoteRepository } from './notes';
import { RecordRepository } from './records';
import { parseSecurityQuestions } from './securityQuestions';

// Every copy of the data key handed out, so the tests can see each one wiped.
const handedOut = vi.hoisted(() => [] as Uint8Array[]);
vi.mock('../../crypto/dekHolder', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../../crypto/dekHolder')>();
  return {
    ...actual,
    getDEK: () => {
      const key = actual.getDEK();
      handedOut.push(key);
      return key;
    },
  };
});

afterEach(() => {
  delete window.__CORVINHALL__;
  wipeDEK();
  handedOut.length = 0;
});

type Row = Record<string, unknown>;

/** A host whose database answers these rows to every query. */
function hostAnswering(rows: Row[]): void {
  installFakeBridge((command) => {
    if (command === 'db_open') return { exists: true };
    if (command === 'db_all') return rows;
    if (command === 'db_first') return rows[0] ?? null;
    return null;
  });
}

const KEY = Uint8Array.from({ length: 32 }, (_, i) => i + 1);
const seal = (value: unknown) => encrypt(typeof value === 'string' ? value : JSON.stringify(value), KEY);
const base = { vault_id: 'v', created_at: 't', updated_at: 't' };
const fileRow = { ...base, label: 'L', category: 'C', file_name: 'f', file_type: 'text/plain', file_size: 3 };
const messageRow = { ...fileRow, recipient: null, media_type: 'audio', duration: null, has_thumbnail: 0 };

describe('parseSecurityQuestions', () => {
  it.each([
    ['absent', undefined, []],
    ['blank', '  \n ', []],
    [
      'a JSON list keeps filled pairs of texts',
      JSON.stringify([{ question: 'Pet?', answer: 'Rex' }, { question: '', answer: '' }, { question: 1, answer: 'x' }, 'q']),
      [{ question: 'Pet?', answer: 'Rex' }],
    ],
    ['a JSON list of nothing useful', '[]', []],
    [
      'Q and A blocks, the second without answer',
      'Q: First pet?\nA: Rex\n\nQ: Town?',
      [
        { question: 'First pet?', answer: 'Rex' },
        { question: 'Town?', answer: '' },
      ],
    ],
    ['JSON that is not a list falls back to blocks', '{"Q": 1}', []],
    ['plain text without such lines', 'just some words', []],
    ['nothing is trimmed', 'Q:  spaced \nA: x ', [{ question: ' spaced ', answer: 'x ' }]],
  ])('%s', (_n, text, expected) => {
    expect(parseSecurityQuestions(text as string | undefined)).toEqual(expected);
  });
});

describe('credential fields', () => {
  it.each([
    ['absent', undefined, undefined],
    ['not an object', 'text', undefined],
    ['a list', ['a'], undefined],
    ['only spaces', { a: '   ' }, undefined],
    ['trims texts, keeps 0 and false, drops null', { a: ' x ', b: '', c: null, d: 0, e: false }, { a: 'x', d: 0, e: false }],
  ])('estate: %s', (_n, estate, expected) => {
    expect(cleanEstate(estate)).toEqual(expected);
  });

  it('keeps only known value-set members and non-empty recovery texts', () => {
    const row = { id: 'c', vault_id: 'v', label: 'L', category: 'C', encrypted_data: '', created_at: 'a', updated_at: 'b' };
    const c = toCredential(row, {
      passkeyStoredIn: 'usb',
      afterDeathWish: 'memorialise',
      recoveryEmail: '',
      recoveryPhone: '123',
      username: 'u',
      unknownField: 'ignored',
    });
    expect(c).toEqual({
      id: 'c',
      vaultId: 'v',
      label: 'L',
      category: 'C',
      createdAt: 'a',
      updatedAt: 'b',
      afterDeathWish: 'memorialise',
      recoveryPhone: '123',
      username: 'u',
    });
  });
});

describe('decryptBatch', () => {
  it('keeps row order, counts failures and lets a locked vault fail the batch', async () => {
    const result = await decryptBatch([1, 2, 3, 4], async (n) => {
      if (n === 2) throw new CryptoError('Decryption failed');
      if (n === 3) throw new SyntaxError('bad JSON');
      await new Promise((r) => setTimeout(r, 5 - n));
      return n * 10;
    });
    expect(result).toEqual({ items: [10, 40], undecryptableCount: 2 });
    await expect(
      decryptBatch([1, 2], async (n) => {
        if (n === 2) throw new VaultLockedError();
        return n;
      }),
    ).rejects.toBeInstanceOf(VaultLockedError);
  });
});

describe('batchKey', () => {
  // Each decryption of a batch behaves as if it took its own copy of the key when it started.
  const cases: { name: string; steps: (key: BatchKey, sealed: string) => Promise<unknown>; expected: unknown }[] = [
    { name: 'no key held at the first decryption', steps: (key, sealed) => key.decryptText(sealed), expected: VaultLockedError },
    {
      name: 'a decryption started before a lock finishes',
      steps: async (key, sealed) => {
        setDEK(KEY.slice());
        const started = key.decryptText(sealed);
        wipeDEK();
        return started;
      },
      expected: 'secret',
    },
    {
      name: 'a decryption that starts after a lock fails',
      steps: async (key, sealed) => {
        setDEK(KEY.slice());
        await key.decryptText(sealed);
        wipeDEK();
        return key.decryptText(sealed);
      },
      expected: VaultLockedError,
    },
    {
      name: 'a decryption that starts after a new unlock uses the new key',
      steps: async (key, sealed) => {
        setDEK(KEY.slice());
        await key.decryptText(sealed);
        wipeDEK();
        setDEK(new Uint8Array(32).fill(9));
        return key.decryptText(sealed);
      },
      expected: CryptoError,
    },
    {
      name: 'records are parsed',
      steps: async (key) => {
        setDEK(KEY.slice());
        return key.decryptRecord(await seal({ a: [1] }));
      },
      expected: { a: [1] },
    },
  ];
  it.each(cases)('$name', async ({ steps, expected }) => {
    const outcome = steps(batchKey(), await seal('secret'));
    if (typeof expected === 'function') await expect(outcome).rejects.toBeInstanceOf(expected);
    else expect(await outcome).toEqual(expected);
    for (const copy of handedOut) expect(copy.every((b) => b === 0)).toBe(true);
  });
});

describe('checks before any query', () => {
  it('an unknown record kind sends nothing', async () => {
    const { calls } = installFakeBridge(() => ({ exists: true }));
    await expect(RecordRepository.getRecordsByVault('v', 'pets')).rejects.toThrow('Unknown record kind: pets');
    expect(calls).toEqual([]);
  });

  it('an unknown document fails before the key is asked for', async () => {
    installFakeBridge((command) => (command === 'db_open' ? { exists: true } : null));
    // The vault is locked here: a key request would fail with VaultLockedError instead.
    await expect(DocumentRepository.readDocumentFile('x')).rejects.toMatchObject({
      name: 'NotFoundError',
      message: 'Document not found',
    });
  });
});

describe('the data key', () => {
  interface KeyCase {
    name: string;
    rows: () => Promise<Row[]>;
    call: () => Promise<unknown>;
    answers?: unknown;
  }
  const cases: KeyCase[] = [
    {
      name: 'credentials, one of them damaged',
      rows: async () => [
        { ...base, id: 'c1', label: 'L', category: 'C', encrypted_data: await seal({ username: 'u' }) },
        { ...base, id: 'c2', label: 'L', category: 'C', encrypted_data: 'AAAA' },
      ],
      call: () => CredentialRepository.getCredentialsByVault('v'),
      answers: { items: [{ id: 'c1', username: 'u' }], undecryptableCount: 1 },
    },
    {
      name: 'notes',
      rows: async () => [{ ...base, id: 'n', title: 'T', encrypted_body: await seal('body'), category: null }],
      call: () => NoteRepository.getNotesByVault('v'),
      answers: { items: [{ id: 'n', body: 'body' }], undecryptableCount: 0 },
    },
    {
      name: 'records',
      rows: async () => [
        { ...base, id: 'r', kind: 'pet_care', label: 'L', category: null, encrypted_data: await seal({ a: 1 }) },
      ],
      call: () => RecordRepository.getRecordsByVault('v', 'pet_care'),
      answers: { items: [{ id: 'r', data: { a: 1 } }], undecryptableCount: 0 },
    },
    {
      name: 'documents with notes and expiry',
      rows: async () => [{ ...fileRow, id: 'd', notes_encrypted: await seal('n'), expires_on_encrypted: await seal('2030') }],
      call: () => DocumentRepository.getDocumentsByVault('v'),
      answers: { items: [{ id: 'd', notes: 'n', expiresOn: '2030' }], undecryptableCount: 0 },
    },
    {
      name: 'messages with notes and an opening date',
      rows: async () => [{ ...messageRow, id: 'm', notes_encrypted: await seal('n'), open_on_encrypted: await seal('2031') }],
      call: () => MessageRepository.getMessagesByVault('v'),
      answers: { items: [{ id: 'm', notes: 'n', openOn: '2031' }], undecryptableCount: 0 },
    },
    {
      name: 'the emergency card',
      rows: async () => [{ ...base, id: 'e', encrypted_data: await seal({ fullName: 'A' }) }],
      call: () => EmergencyCardRepository.getEmergencyCardByVault('v'),
      answers: { id: 'e', fullName: 'A' },
    },
    {
      name: 'an emergency card that does not decrypt',
      rows: async () => [{ ...base, id: 'e', encrypted_data: 'AAAA' }],
      call: () => EmergencyCardRepository.getEmergencyCardByVault('v'),
    },
    {
      name: 'an emergency card that is not JSON',
      rows: async () => [{ ...base, id: 'e', encrypted_data: await seal('not json') }],
      call: () => EmergencyCardRepository.getEmergencyCardByVault('v'),
    },
    {
      name: 'a document file',
      rows: async () => [{ encrypted_file_path: await seal('QUJD') }],
      call: () => DocumentRepository.readDocumentFile('d'),
      answers: 'QUJD',
    },
    {
      name: 'a message file that does not decrypt',
      rows: async () => [{ encrypted_file_path: await encrypt('QUJD', new Uint8Array(32).fill(9)) }],
      call: () => MessageRepository.readMessageFile('m'),
    },
  ];

  it.each(cases)('every copy taken for $name is zero-filled once the call ends', async ({ rows, call, answers }) => {
    hostAnswering(await rows());
    setDEK(KEY.slice());
    const outcome = call();
    if (answers === undefined) await expect(outcome).rejects.toBeInstanceOf(Error);
    else expect(await outcome).toMatchObject(answers as object);
    expect(handedOut.length).toBeGreaterThan(0);
    for (const copy of handedOut) expect(copy.every((b) => b === 0)).toBe(true);
  });

  it.each([
    [
      'a document without notes and expiry',
      { ...fileRow, id: 'd', notes_encrypted: null, expires_on_encrypted: '' },
      () => DocumentRepository.getDocumentsByVault('v'),
    ],
    [
      'a message without notes and opening date',
      { ...messageRow, id: 'm', notes_encrypted: '', open_on_encrypted: null },
      () => MessageRepository.getMessagesByVault('v'),
    ],
  ])('%s is listed while the vault is locked', async (_n, row, call) => {
    hostAnswering([row]);
    const { items, undecryptableCount } = await call();
    expect(items).toHaveLength(1);
    expect(items[0]).not.toHaveProperty('notes');
    expect(undecryptableCount).toBe(0);
  });

  it('a card that does not decrypt fails the call instead of answering null', async () => {
    hostAnswering([{ ...base, id: 'e', encrypted_data: await encrypt('{}', new Uint8Array(32).fill(9)) }]);
    setDEK(KEY.slice());
    await expect(EmergencyCardRepository.getEmergencyCardByVault('v')).rejects.toMatchObject({
      name: 'CryptoError',
      message: 'Decryption failed',
    });
  });
});
