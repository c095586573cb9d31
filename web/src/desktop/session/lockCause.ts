// Why the vault locked. The host keeps the cause across the reload that
// follows a lock; the page keeps one current cause while it runs.

import { lockCauseTake } from '../../bridge/hostCommands';
import { subscribe } from '../../bridge/events';
import { watched } from '../../lib/watched';

export const LOCK_EVENT = 'lock-now';

export const SYSTEM_LOCK_CAUSES = ['sleep', 'screen-off', 'screen-lock', 'user-switch'] as const;
export type SystemLockCause = (typeof SYSTEM_LOCK_CAUSES)[number];
export type LockCause = SystemLockCause | 'idle';

const cause = watched<LockCause | null>(null);

export function isSystemLockCause(value: unknown): value is SystemLockCause {
  return typeof value === 'string' && (SYSTEM_LOCK_CAUSES as readonly string[]).includes(value);
}

export function isLockCause(value: unknown): value is LockCause {
  return value === 'idle' || isSystemLockCause(value);
}

export const getLockCause = (): LockCause | null => cause.get();
export const setLockCause = (value: LockCause | null): void => cause.set(value);
export const subscribeLockCause = (listener: (value: LockCause | null) => void): (() => void) => cause.subscribe(listener);

/** Calls the handler for every "lock-now" event with its system cause, or none for any other payload. */
export function onSystemLock(handler: (cause: SystemLockCause | null) => void): () => void {
  return subscribe<unknown>(LOCK_EVENT, (payload) => handler(isSystemLockCause(payload) ? payload : null));
}

function takeKeptCause(): Promise<void> {
  return lockCauseTake().then(
    (answer) => {
      if (isLockCause(answer)) setLockCause(answer);
    },
    () => undefined,
  );
}

let early: Promise<void> | null = null;

/** Starts taking the kept cause before the page is drawn; the next restoreLockCause waits for it. */
export function startRestoringLockCause(): Promise<void> {
  early = takeKeptCause();
  return early;
}

/** Takes the cause the host kept across the last reload (the host hands it out once). */
export function restoreLockCause(): Promise<void> {
  const started = early;
  early = null;
  return started ?? takeKeptCause();
}
