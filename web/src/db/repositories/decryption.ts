import { getDEK, getLockEpoch, isUnlocked } from '../../crypto/dekHolder';
import { decrypt, decryptWithKey, importOpeningKey } from '../../crypto/keys';
import { VaultLockedError } from '../../crypto/errors';

export interface BatchResult<T> {
  items: T[];
  undecryptableCount: number;
}

export function decryptText(key: Uint8Array, text: string): Promise<string> {
  return decrypt(text, key);
}

export async function decryptRecord<T = unknown>(key: Uint8Array, text: string): Promise<T> {
  return JSON.parse(await decrypt(text, key)) as T;
}

/**
 * Runs one decryption on a fresh copy of the data key, taken now, and
 * zero-fills that copy when it ends, also on failure.
 */
export async function withDataKey<T>(run: (key: Uint8Array) => Promise<T>): Promise<T> {
  const key = getDEK();
  try {
    return await run(key);
  } finally {
    key.fill(0);
  }
}

export interface BatchKey {
  decryptText(text: string): Promise<string>;
  decryptRecord<T = unknown>(text: string): Promise<T>;
}

/**
 * The data key for the decryptions of one batch, imported once instead of once
 * per decryption: the first decryption that needs it takes a copy from the
 * holder, imports it and zero-fills the copy. Each decryption still acts as if
 * it took a copy of its own when it starts: after a lock it fails with
 * VaultLockedError (those already started finish), after a new unlock it uses
 * the new key.
 */
export function batchKey(): BatchKey {
  let imported: Promise<CryptoKey> | null = null;
  let epoch = 0;
  const key = (): Promise<CryptoKey> => {
    if (imported !== null && getLockEpoch() === epoch && isUnlocked()) return imported;
    epoch = getLockEpoch();
    imported = withDataKey((copy) => importOpeningKey(copy));
    return imported;
  };
  const decryptText = async (text: string) => decryptWithKey(text, await key());
  return {
    decryptText,
    decryptRecord: async <T>(text: string) => JSON.parse(await decryptText(text)) as T,
  };
}

/**
 * Decrypts every row at once. A row that does not decrypt is counted and
 * left out; a locked vault fails the whole batch rather than hiding rows.
 */
export async function decryptBatch<R, T>(rows: readonly R[], decryptOne: (row: R) => Promise<T>): Promise<BatchResult<T>> {
  const outcomes = await Promise.allSettled(rows.map((row) => decryptOne(row)));
  const items: T[] = [];
  let undecryptableCount = 0;
  for (const outcome of outcomes) {
    if (outcome.status === 'fulfilled') items.push(outcome.value);
    else if (outcome.reason instanceof VaultLockedError) throw outcome.reason;
    else undecryptableCount++;
  }
  return { items, undecryptableCount };
}
