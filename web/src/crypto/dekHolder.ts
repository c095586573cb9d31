// The page's one holder of the unlocked data key. The epoch rises at every
// wipe so that work which outlived a lock can tell before it writes.

import { CryptoError, VaultLockedError } from './errors';
import { KEY_BYTES } from './keys';

type Listener = () => void;

let current: Uint8Array | null = null;
let epoch = 0;
let listeners: Listener[] = [];

export function setDEK(key: Uint8Array): void {
  if (key.length !== KEY_BYTES) {
    throw new CryptoError(`Invalid DEK length: expected ${KEY_BYTES}, got ${key.length}`);
  }
  current = key;
}

export function getDEK(): Uint8Array {
  if (!current) throw new VaultLockedError();
  return current.slice();
}

export function wipeDEK(): void {
  epoch += 1;
  if (current) {
    current.fill(0);
    current = null;
  }
  for (const listener of listeners.slice()) {
    try {
      listener();
    } catch {
      // One failing listener must not keep the others from clearing their secrets.
    }
  }
}

export function onDEKWiped(listener: Listener): () => void {
  listeners = [...listeners, listener];
  return () => {
    listeners = listeners.filter((l) => l !== listener);
  };
}

export function isUnlocked(): boolean {
  return current !== null;
}

export function getLockEpoch(): number {
  return epoch;
}

export type WriteCheck = () => void;

export async function withWriteGuard<T>(body: (check: WriteCheck) => Promise<T> | T): Promise<T> {
  const noted = epoch;
  const check: WriteCheck = () => {
    if (epoch !== noted || current === null) throw new VaultLockedError();
  };
  check();
  return body(check);
}
