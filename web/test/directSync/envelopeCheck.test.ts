// The pushed envelope counts as a changed master password only when it is
// this vault's, verifies under the data key and is newer than this copy.

import { beforeAll, describe, expect, it } from 'vitest';
import { setDEK } from '../../src/crypto/dekHolder';
import { getDatabase } from '../../src/db/database';
import { passwordChangeEnvelope } from '../../src/desktop/phoneSync/envelopeCheck';
import { importWrites } from '../../src/desktop/phoneSync/phoneSync';
import { toByteArray } from '../../src/lib/base64';
import { envelopeMac, type Envelope } from '../../src/sync/envelope';
import { turnOnSync } from '../../src/sync/state';
import { deriveSyncKeys, wipeSyncKeys } from '../../src/sync/syncKeys';
import { useTestHost } from '../harness/testHost';
import { insertFixture, loadFixtureVault } from '../harness/vaultFixture';

useTestHost();
const fixture = loadFixtureVault();
const vaultId = fixture.vault.id;
const SYNC_ID = '5a1e0c0ffee000000000000000000001';
const dek = () => toByteArray(fixture.dekBase64);

async function signed(over: Partial<Envelope>, key = dek()): Promise<Envelope> {
  const v = fixture.vault as Record<string, string>;
  const e: Envelope = {
    format: 'corvinhall-sync-envelope',
    v: 1,
    syncId: SYNC_ID,
    vaultId,
    kdf: { alg: 'PBKDF2-SHA256', iterations: 600000, salt: v.salt! },
    wrappedDek: v.wrapped_dek!,
    verificationToken: v.verification_token!,
    counter: 0,
    mac: '',
    ...over,
  };
  const keys = await deriveSyncKeys(key);
  try {
    e.mac = await envelopeMac(keys.envelope, e);
  } finally {
    wipeSyncKeys(keys);
  }
  return e;
}

beforeAll(async () => {
  setDEK(dek());
  await importWrites(vaultId)(async () => {
    await insertFixture(await getDatabase(), fixture);
    await turnOnSync(vaultId, SYNC_ID, Date.now());
  });
});

describe('passwordChangeEnvelope', () => {
  const cases: [string, () => Promise<unknown>, boolean][] = [
    [
      'a newer counter',
      () =>
        signed({ counter: 1, wrappedDek: 'new-wrapped-key', kdf: { alg: 'PBKDF2-SHA256', iterations: 600000, salt: 'bmV3' } }),
      true,
    ],
    ['the same keys and counter', () => signed({}), false],
    ['another vault', () => signed({ counter: 1, vaultId: 'other' }), false],
    ['another sync id', () => signed({ counter: 1, syncId: 'f'.repeat(32) }), false],
    ['a MAC under another key', () => signed({ counter: 1 }, new Uint8Array(32).fill(7)), false],
    [
      'another iteration count',
      async () => ({ ...(await signed({ counter: 1 })), kdf: { alg: 'PBKDF2-SHA256', iterations: 1, salt: 'x' } }),
      false,
    ],
    ['no object', async () => 'corvinhall-sync-envelope', false],
    ['null', async () => null, false],
  ];
  it.each(cases)('%s', async (_n, make, changed) => {
    const value = await make();
    const answer = await importWrites(vaultId)(() => passwordChangeEnvelope(vaultId, value, dek()).catch(() => null));
    if (changed) expect(answer).toMatchObject({ counter: 1, vaultId });
    else expect(answer).toBeNull();
  });
});
