import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost } from '../../testing/fakeHost';
import { tellStillShown } from '../../bridge/shownNotice';
import { atFreshPage, freshPageAfterLock, leaveForFreshPage } from './freshPageSequence';
import { importResultAtFreshPage } from './importResultAtFreshPage';
import { takeKeptImport, takeKeptVault } from './keptVault';
import { isPageLeaving, setPageLeaving } from './pageLeaving';
import { needsFreshPage, vaultKeptAcross } from './useFreshPageOnLock';
import { startingVault } from './vaultList';
import type { Vault } from '../../db/repositories/vaults';

vi.mock('../../bridge/shownNotice', async (actual) => ({
  ...(await actual<typeof import('../../bridge/shownNotice')>()),
  tellStillShown: vi.fn(),
}));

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

describe('the way to a fresh page', () => {
  it('starts every step as the page leaves, and asks the host once each has settled', async () => {
    const host = installFakeHost();
    const order: string[] = [];
    let settle = () => {};
    const removals = [
      atFreshPage({
        leave: (kept) => {
          order.push(`slow ${kept} ${isPageLeaving()}`);
          return new Promise<void>((resolve) => {
            settle = resolve;
          });
        },
      }),
      atFreshPage({
        leave: () => {
          order.push('failing');
          throw new Error('step failed');
        },
      }),
      atFreshPage({
        leave: () => {
          order.push('rejecting');
          return Promise.reject(new Error('step failed'));
        },
      }),
    ];
    const left = leaveForFreshPage('idle', B);
    expect(order).toEqual([`slow ${B} true`, 'failing', 'rejecting']);
    await new Promise((resolve) => setTimeout(resolve));
    expect(host.commands()).not.toContain('lock_fresh_page');
    settle();
    expect(await left).toBe(true);
    expect(host.calls).toEqual([{ command: 'lock_fresh_page', args: { cause: 'idle' } }]);
    for (const remove of removals) remove();
  });

  it('undoes the leaving and every step when the host gives no fresh page', async () => {
    installFakeHost((command) => (command === 'lock_fresh_page' ? new Error('no reload') : null));
    vi.mocked(tellStillShown).mockClear();
    const stays: boolean[] = [];
    const remove = atFreshPage({ leave: () => undefined, stay: () => stays.push(isPageLeaving()) });
    expect(await leaveForFreshPage(null, B)).toBe(false);
    remove();
    // The steps run while the page still takes no input; it takes input once they are done.
    expect(stays).toEqual([true]);
    expect(isPageLeaving()).toBe(false);
    expect(takeKeptVault()).toBeNull();
    // The window may have covered it for the session's lock: it is told the page stays.
    expect(tellStillShown).toHaveBeenCalledTimes(1);
  });

  it('leaves out a step once it is removed', async () => {
    const host = installFakeHost();
    const leave = vi.fn();
    atFreshPage({ leave })();
    expect(await leaveForFreshPage(null, null)).toBe(true);
    expect(leave).not.toHaveBeenCalled();
    expect(host.commands()).toEqual(['lock_fresh_page']);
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
    ['the fresh page keeps the vault it showed: shown there only', B, null, result, 0],
    ['the fresh page keeps another vault: shown here', A, null, null, 1],
    ['the fresh page keeps no vault: shown here', null, null, null, 1],
    ['the host gives no fresh page: shown here, nothing kept', B, new Error('no reload'), null, 1],
  ])('%s', async (_name, kept, failure, expected, shownHere) => {
    installFakeHost((command) => (command === 'lock_fresh_page' && failure ? failure : null));
    const showHere = vi.fn();
    const release = importResultAtFreshPage(result, showHere);
    expect(await leaveForFreshPage(null, kept)).toBe(failure === null);
    release();
    expect(showHere).toHaveBeenCalledTimes(shownHere);
    expect(takeKeptImport()).toEqual(expected);
    expect(takeKeptImport()).toBeNull();
  });

  it('is not kept once its sheet has closed', async () => {
    installFakeHost();
    const showHere = vi.fn();
    importResultAtFreshPage(result, showHere)();
    await leaveForFreshPage(null, B);
    expect(takeKeptImport()).toBeNull();
    expect(showHere).not.toHaveBeenCalled();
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
