import { afterEach, describe, expect, it } from 'vitest';
import { CryptoError, VaultLockedError } from '../../crypto/errors';
import { installFakeBridge } from '../../testing/fakeBridge';
import { cleanEstate, toCredential } from './credentials';
import { decryptBatch } from './decryption';
import { DocumentRepository } from './files';
import { RecordRepository } from './records';
import { parseSecurityQuestions } from './securityQuestions';

afterEach(() => {
  delete window.__CORVINHALL__;
});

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

describe('checks before any query', () => {
  it('an unknown record kind sends nothing', async () => {
    const { calls } = installFakeBridge(() => ({ exists: true }));
    await expect(RecordRepository.getRecordsByVault('v', 'pets')).rejects.toThrow('Unknown record kind: pets');
    expect(calls).toEqual([]);
  });

  it('an unknown document fails before the key is asked for', async () => {
    installFakeBridge((command) => (command === 'db_open' ? { exists: true } : null));
    // The vault is locked here: a key request would fail with VaultLockedError instead.
    await expect(DocumentRepository.readDocumentFile('x')).rejects.toMatchObject({ name: 'NotFoundError', message: 'Document not found' });
  });
});
