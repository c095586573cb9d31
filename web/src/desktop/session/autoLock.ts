// The idle-lock period and the holds that keep the idle lock off.

import { readStored, writeStored } from './storage';

export const AUTO_LOCK_STORAGE_KEY = 'auto_lock_timeout_ms';
export const DEFAULT_AUTO_LOCK_MS = 300000;

export const AUTO_LOCK_OPTIONS: readonly { label: string; value: number }[] = Object.freeze([
  { label: '1 minute', value: 60000 },
  { label: '5 minutes', value: DEFAULT_AUTO_LOCK_MS },
  { label: '15 minutes', value: 900000 },
  { label: '30 minutes', value: 1800000 },
]);

// A period below the shortest option would lock again right after each
// unlock; one above what a timer can hold would fire at once.
const MIN_AUTO_LOCK_MS = 60000;
const MAX_AUTO_LOCK_MS = 2147483647;

/** The stored text as a period: the leading decimal integer, or the default when there is none or it is out of range. */
export function parseAutoLockTimeout(stored: string | null): number {
  if (stored === null) return DEFAULT_AUTO_LOCK_MS;
  const found = /^\s*([+-]?)(\d+)/.exec(stored);
  if (!found) return DEFAULT_AUTO_LOCK_MS;
  const value = Number(found[2]) * (found[1] === '-' ? -1 : 1);
  if (!Number.isSafeInteger(value) || value < MIN_AUTO_LOCK_MS || value > MAX_AUTO_LOCK_MS) return DEFAULT_AUTO_LOCK_MS;
  return value;
}

type ChangeListener = () => void;
let changeListeners: ChangeListener[] = [];

export async function getAutoLockTimeout(): Promise<number> {
  return parseAutoLockTimeout(readStored(AUTO_LOCK_STORAGE_KEY));
}

export async function setAutoLockTimeout(ms: number): Promise<void> {
  writeStored(AUTO_LOCK_STORAGE_KEY, String(Math.trunc(ms)));
  for (const listener of changeListeners.slice()) listener();
}

export function subscribeAutoLockChange(listener: ChangeListener): () => void {
  changeListeners = [...changeListeners, listener];
  return () => {
    changeListeners = changeListeners.filter((l) => l !== listener);
  };
}

let holds = 0;

/** Keeps the idle lock off until the answered release is called (once; later calls do nothing). */
export function holdDesktopAutoLock(): () => void {
  holds += 1;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    holds -= 1;
  };
}

export function autoLockHeld(): boolean {
  return holds > 0;
}
