import { describe, expect, it } from 'vitest';
import { constantTimeEqual, envelopesNewestFirst, parseEnvelope } from './envelope';

const GOOD = {
  format: 'corvinhall-sync-envelope',
  v: 1,
  syncId: 's',
  vaultId: 'v',
  kdf: { alg: 'PBKDF2-SHA256', iterations: 600000, salt: 'c2FsdA==' },
  wrappedDek: 'w',
  verificationToken: 't',
  counter: 0,
  mac: 'm',
};
const text = (over: Record<string, unknown>) => JSON.stringify({ ...GOOD, ...over });

describe('parseEnvelope', () => {
  it.each<[string, string, string]>([
    ['not JSON', '{', 'invalid'],
    ['null', 'null', 'invalid'],
    ['wrong format', text({ format: 'other' }), 'invalid'],
    ['version 2', text({ v: 2 }), 'needs_update'],
    ['no kdf', text({ kdf: undefined }), 'needs_update'],
    ['other kdf', text({ kdf: { ...GOOD.kdf, alg: 'scrypt' } }), 'needs_update'],
    ['other iteration count', text({ kdf: { ...GOOD.kdf, iterations: 100000 } }), 'needs_update'],
    ['empty sync id', text({ syncId: '' }), 'invalid'],
    ['vault id of 65', text({ vaultId: 'v'.repeat(65) }), 'invalid'],
    ['salt of 65', text({ kdf: { ...GOOD.kdf, salt: 's'.repeat(65) } }), 'invalid'],
    ['wrapped key of 513', text({ wrappedDek: 'w'.repeat(513) }), 'invalid'],
    ['counter 2.5', text({ counter: 2.5 }), 'invalid'],
    ['counter -1', text({ counter: -1 }), 'invalid'],
    ['counter as text', text({ counter: '1' }), 'invalid'],
    ['mac of 129', text({ mac: 'm'.repeat(129) }), 'invalid'],
  ])('%s: %s', (_name, input, code) => {
    expect(() => parseEnvelope(input)).toThrow(expect.objectContaining({ name: 'EnvelopeError', code }));
  });

  it('keeps every key of a good envelope', () => {
    expect(parseEnvelope(text({ mac: 'm'.repeat(128), extra: 1 }))).toEqual({ ...GOOD, mac: 'm'.repeat(128), extra: 1 });
  });
});

describe('envelopesNewestFirst', () => {
  it('puts higher counters first, then the greater wrapped key, else the given order', () => {
    const list = [
      { id: 'a', counter: 3, wrappedDek: 'z' },
      { id: 'b', counter: 5, wrappedDek: 'a' },
      { id: 'c', counter: 5, wrappedDek: 'b' },
      { id: 'd', counter: 3, wrappedDek: 'z' },
    ];
    expect(envelopesNewestFirst(list).map((x) => x.id)).toEqual(['c', 'b', 'a', 'd']);
  });
});

describe('constantTimeEqual', () => {
  it.each([
    ['abc', 'abc', true],
    ['abc', 'abd', false],
    ['abc', 'ab', false],
    ['', '', true],
  ])('%j vs %j', (a, b, expected) => {
    expect(constantTimeEqual(a, b)).toBe(expected);
  });
});
