import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeHost } from '../../testing/fakeHost';
import { getLockCause, restoreLockCause, setLockCause, startRestoringLockCause } from './lockCause';

beforeEach(() => setLockCause(null));
afterEach(() => {
  delete window.__CORVINHALL__;
});

describe('the cause kept across the reload', () => {
  it.each([
    ['taken when the page asks', false, 1, 'sleep'],
    ['taken early, then asked for', true, 1, 'sleep'],
  ])('%s: one question to the host', async (_name, early, takes, cause) => {
    let kept: string | null = 'sleep';
    const host = installFakeHost((command) => {
      if (command !== 'lock_cause_take') return null;
      const answer = kept;
      kept = null;
      return answer;
    });
    if (early) void startRestoringLockCause();
    await restoreLockCause();
    expect(host.commands().filter((c) => c === 'lock_cause_take')).toHaveLength(takes);
    expect(getLockCause()).toBe(cause);

    // Asking again asks the host again, which has nothing left: the cause stays.
    await restoreLockCause();
    expect(host.commands().filter((c) => c === 'lock_cause_take')).toHaveLength(takes + 1);
    expect(getLockCause()).toBe(cause);
  });
});
