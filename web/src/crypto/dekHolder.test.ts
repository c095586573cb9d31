import { beforeEach, describe, expect, it } from 'vitest';
import { CryptoError, VaultLockedError } from './errors';
import { getDEK, getLockEpoch, isUnlocked, onDEKWiped, setDEK, wipeDEK, withWriteGuard } from './dekHolder';

describe('data key holder', () => {
  beforeEach(() => wipeDEK());

  it('hands out copies and zero-fills the held buffer on wipe', () => {
    const given = new Uint8Array(32).fill(5);
    setDEK(given);
    const copy = getDEK();
    expect(copy).toEqual(given);
    expect(copy).not.toBe(given);
    wipeDEK();
    expect(given.every((b) => b === 0)).toBe(true);
    expect(copy.every((b) => b === 5)).toBe(true);
    expect(() => getDEK()).toThrow(VaultLockedError);
    expect(() => getDEK()).toThrow('Vault is locked. DEK is not available.');
  });

  it('refuses a key of the wrong length and keeps what it held', () => {
    setDEK(new Uint8Array(32).fill(1));
    const epoch = getLockEpoch();
    expect(() => setDEK(new Uint8Array(16))).toThrow(new CryptoError('Invalid DEK length: expected 32, got 16'));
    expect(getDEK()[0]).toBe(1);
    expect(getLockEpoch()).toBe(epoch);
  });

  it('a wipe with no key still raises the epoch and runs every listener, past a failing one', () => {
    const calls: string[] = [];
    const removers = [
      onDEKWiped(() => calls.push('a')),
      onDEKWiped(() => {
        throw new Error('boom');
      }),
      onDEKWiped(() => calls.push('c')),
    ];
    const before = getLockEpoch();
    expect(isUnlocked()).toBe(false);
    wipeDEK();
    expect(getLockEpoch()).toBe(before + 1);
    expect(calls).toEqual(['a', 'c']);
    removers.forEach((r) => r());
    wipeDEK();
    expect(calls).toEqual(['a', 'c']);
  });

  it('a listener added during a wipe waits for the next one', () => {
    const calls: string[] = [];
    let removeLate = () => {};
    const remove = onDEKWiped(() => {
      calls.push('first');
      removeLate = onDEKWiped(() => calls.push('late'));
    });
    wipeDEK();
    expect(calls).toEqual(['first']);
    remove();
    wipeDEK();
    expect(calls).toEqual(['first', 'late']);
    removeLate();
  });

  it('a listener removed during a wipe is still called by that wipe, not by the next', () => {
    const calls: string[] = [];
    let removeSecond = () => {};
    const removeFirst = onDEKWiped(() => {
      calls.push('first');
      removeSecond();
    });
    removeSecond = onDEKWiped(() => calls.push('second'));
    wipeDEK();
    expect(calls).toEqual(['first', 'second']);
    wipeDEK();
    expect(calls).toEqual(['first', 'second', 'first']);
    removeFirst();
  });

  it('the write guard never starts a body while locked', async () => {
    let ran = false;
    await expect(
      withWriteGuard(async () => {
        ran = true;
      }),
    ).rejects.toBeInstanceOf(VaultLockedError);
    expect(ran).toBe(false);
  });

  it('a wipe while the body waits fails its next check', async () => {
    setDEK(new Uint8Array(32).fill(1));
    const result = withWriteGuard(async (check) => {
      check();
      await new Promise((r) => setTimeout(r, 5));
      check();
      return 'written';
    });
    wipeDEK();
    await expect(result).rejects.toBeInstanceOf(VaultLockedError);
    setDEK(new Uint8Array(32).fill(2));
    await expect(withWriteGuard(async (check) => (check(), 'ok'))).resolves.toBe('ok');
  });
});
