import { afterEach, describe, expect, it } from 'vitest';
import { installFakeHost } from '../../testing/fakeHost';
import { keepVaultForFreshPage, showingImport, takeKeptImport, takeKeptVault } from './keptVault';
import { freshPageAfterLock } from './lockCause';
import { isPageLeaving, setPageLeaving } from './pageLeaving';
import { needsFreshPage, vaultKeptAcross } from './useFreshPageOnLock';
import { startingVault } from './vaultList';
import type { Vault } from '../../db/repositories/vaults';

const A = 'vault-a';
const B = 'vault-b';

afterEach(() => {
  delete window.__CORVINHALL__;
  setPageLeaving(false);
  localStorage.clear();
});

describe('which change brings a fresh page, and which vault it keeps', () => {
  it.each([
    [
      'the open vault locks, or an import replaced it',
      { vaultId: A, isLocked: false },
      { vaultId: A, isLocked: true },
      true,
      null,
    ],
    ['another vault is shown after an import', { vaultId: A, isLocked: false }, { vaultId: B, isLocked: true }, true, B],
    ['another vault is chosen while locked', { vaultId: A, isLocked: true }, { vaultId: B, isLocked: true }, false, B],
    ['unlocking', { vaultId: A, isLocked: true }, { vaultId: A, isLocked: false }, false, null],
    ['a restore on the setup screen', { vaultId: null, isLocked: true }, { vaultId: A, isLocked: true }, false, A],
    ['nothing changes while locked', { vaultId: A, isLocked: true }, { vaultId: A, isLocked: true }, false, null],
    ['no vault at all', { vaultId: null, isLocked: false }, { vaultId: null, isLocked: true }, false, null],
  ])('%s', (_name, before, now, reload, kept) => {
    expect(needsFreshPage(before, now)).toBe(reload);
    expect(vaultKeptAcross(before, now)).toBe(kept);
  });
});

describe('the vault a page starts with', () => {
  const vault = (id: string) => ({ id }) as Vault;
  const list = [vault('newest'), vault(A), vault(B)];
  it.each([
    ['nothing kept: the newest', list, null, 'newest'],
    ['a kept vault in the list', list, B, B],
    ['a kept vault no longer in the list: the newest', list, 'gone', 'newest'],
    ['no vault at all', [], A, null],
  ])('%s', (_name, vaults, kept, expected) => {
    expect(startingVault(vaults, kept)?.id ?? null).toBe(expected);
  });
});

describe('asking for the fresh page', () => {
  it.each([
    ['the host reloads: the page takes no input until it goes, the vault is kept', null, true, B],
    ['the reload fails: the page takes input again and keeps nothing', new Error('no reload'), false, null],
  ])('%s', async (_name, failure, leaving, kept) => {
    let answer: (() => void) | null = null;
    const host = installFakeHost((command) =>
      command === 'lock_fresh_page'
        ? new Promise<null>((resolve, reject) => {
            answer = () => (failure ? reject(failure) : resolve(null));
          })
        : null,
    );
    freshPageAfterLock(B);
    // Leaving from the moment the lock is asked for, before the host answers.
    expect(isPageLeaving()).toBe(true);
    expect(host.commands()).toContain('lock_fresh_page');
    (answer as unknown as () => void)();
    await new Promise((resolve) => setTimeout(resolve));
    expect(isPageLeaving()).toBe(leaving);
    expect(takeKeptVault()).toBe(kept);
    // Handed out once.
    expect(takeKeptVault()).toBeNull();
  });
});

describe('the import result a fresh page shows again', () => {
  const result = {
    vaultId: B,
    skipped: 2,
    deleted: 'no' as const,
    transfer: false,
    file: { name: 'Travel.corvinhall', folder: 'Backups', size: 10 },
  };
  it.each([
    ['kept with the vault it showed', B, result],
    ['not kept with another vault', A, null],
    ['not kept without a vault', null, null],
  ])('%s', (_name, kept, expected) => {
    const release = showingImport(result);
    keepVaultForFreshPage(kept);
    release();
    expect(takeKeptImport()).toEqual(expected);
    expect(takeKeptImport()).toBeNull();
  });

  it('is not kept once its sheet has closed', () => {
    showingImport(result)();
    keepVaultForFreshPage(B);
    expect(takeKeptImport()).toBeNull();
  });

  it.each([
    ['not JSON', '{'],
    ['a list', '[]'],
    ['a negative count', JSON.stringify({ ...result, skipped: -1 })],
    ['a deleted file', JSON.stringify({ ...result, deleted: 'yes' })],
    ['a file without a size', JSON.stringify({ ...result, file: { name: 'a', folder: 'b' } })],
  ])('a stored value that is %s shows nothing', (_name, text) => {
    localStorage.setItem('corvinhall_import_after_lock', text);
    expect(takeKeptImport()).toBeNull();
  });
});
