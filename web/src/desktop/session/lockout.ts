// The wrong-password lockout record, one for the whole program, kept in web
// storage so that a reload or restart keeps the wait.

import { readStored, writeStored } from './storage';

export const LOCKOUT_STORAGE_KEY = 'corvinhall_lockout_state';

export interface LockoutRecord {
  attempts: number;
  until: number | null;
}

export const NO_LOCKOUT: LockoutRecord = Object.freeze({ attempts: 0, until: null });

/** Seconds of wait after this many wrong passwords in a row. */
export function getLockoutDuration(attempts: number): number {
  if (attempts >= 10) return 300;
  if (attempts >= 5) return 60;
  if (attempts >= 3) return 30;
  return 0;
}

export function parseLockout(stored: string | null): LockoutRecord {
  if (stored === null || stored === '') return { ...NO_LOCKOUT };
  let value: unknown;
  try {
    value = JSON.parse(stored);
  } catch {
    return { ...NO_LOCKOUT };
  }
  if (value === null || typeof value !== 'object') return { ...NO_LOCKOUT };
  const { attempts, until } = value as { attempts?: unknown; until?: unknown };
  return {
    attempts: typeof attempts === 'number' && Number.isFinite(attempts) ? attempts : 0,
    until: typeof until === 'number' && Number.isFinite(until) ? until : null,
  };
}

export function loadLockout(): LockoutRecord {
  return parseLockout(readStored(LOCKOUT_STORAGE_KEY));
}

export function saveLockout(record: LockoutRecord | null): void {
  if (record === null || record.attempts === 0) writeStored(LOCKOUT_STORAGE_KEY, null);
  else writeStored(LOCKOUT_STORAGE_KEY, JSON.stringify({ attempts: record.attempts, until: record.until }));
}

/**
 * The record as it may be enforced now: a wait never outlasts the duration of
 * its attempt count from now, so a clock set back or a damaged "until" cannot
 * lock the owner out for longer than the rule allows.
 */
export function boundedLockout(record: LockoutRecord, now: number): LockoutRecord {
  if (record.until === null) return record;
  const longest = now + getLockoutDuration(record.attempts) * 1000;
  return record.until > longest ? { attempts: record.attempts, until: longest } : record;
}

/** The record after one more wrong password at `now`. */
export function afterWrongPassword(record: LockoutRecord, now: number): LockoutRecord {
  const attempts = record.attempts + 1;
  const seconds = getLockoutDuration(attempts);
  return { attempts, until: seconds > 0 ? now + seconds * 1000 : null };
}

export function isLockedOut(record: LockoutRecord, now: number): boolean {
  return record.until !== null && now < record.until;
}

/** Whole seconds left of the wait, rounded up; 0 when none. */
export function lockoutSecondsLeft(record: LockoutRecord, now: number): number {
  if (record.until === null) return 0;
  return Math.max(0, Math.ceil((record.until - now) / 1000));
}
