import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getDEK, isUnlocked, wipeDEK } from '../../crypto/dekHolder';
import { InvalidPasswordError, VaultLockedError } from '../../crypto/errors';
import { installFakeHost, vaultHost } from '../../testing/fakeHost';
import { holdDesktopAutoLock, setAutoLockTimeout } from './autoLock';
import { getLockCause, setLockCause } from './lockCause';
import { createVaultObjectUrl, revokeVaultObjectUrl } from './objectUrls';
import { useDesktopAutoLock } from './useDesktopAutoLock';
import { useFreshPageOnLock } from './useFreshPageOnLock';
import { startVaultListRead } from './vaultList';
import { useVault, VaultProvider, type VaultContextValue } from './VaultProvider';
import { eventually } from '../../testing/eventually';
import { tellStillShown } from '../../bridge/shownNotice';

vi.mock('../../bridge/shownNotice', async (actual) => ({
  ...(await actual<typeof import('../../bridge/shownNotice')>()),
  tellStillShown: vi.fn(),
}));

interface FixtureFile {
  password: string;
  vault: Record<string, unknown> & { id: string; created_at: string };
}
const fixture = JSON.parse(readFileSync(resolve(__dirname, '../../../test/fixtures/vault-basic.json'), 'utf8')) as FixtureFile;
const older = { ...fixture.vault, id: 'older-vault', name: 'Old copy', created_at: '2025-01-01T00:00:00.000Z' };

const installHost = installFakeHost;
const withVaults = (rows: unknown[]) => vaultHost(rows);

let session: VaultContextValue;
let root: HTMLElement;

function Probe({ hooks }: { hooks: boolean }) {
  session = useVault();
  return hooks ? <Hooks /> : null;
}
function Hooks() {
  const { vault, isLocked } = useVault();
  useDesktopAutoLock();
  useFreshPageOnLock(vault?.id ?? null, isLocked);
  return null;
}

async function mount(hooks = true) {
  root = document.createElement('div');
  document.body.append(root);
  await act(async () => {
    render(
      <VaultProvider>
        <Probe hooks={hooks} />
      </VaultProvider>,
      root,
    );
  });
  await eventually(() => expect(session.isLoading).toBe(false));
}

/** Shows an imported vault; answers whether a fresh page keeps it (and shows the import's result). */
async function showImported(id: string): Promise<boolean> {
  let answer: boolean | null = null;
  await act(async () => {
    answer = await session.showImportedVault(id);
  });
  return answer as unknown as boolean;
}

async function unlock(password = fixture.password) {
  await act(() => session.unlockWithPassword(password));
}

beforeEach(() => {
  wipeDEK();
  setLockCause(null);
});
afterEach(() => {
  render(null, root);
  root.remove();
  delete window.__CORVINHALL__;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('vault session', () => {
  it('selects the newest vault, stays locked on a wrong password and unlocks with the right one', async () => {
    const host = installHost(withVaults([fixture.vault, older]));
    await mount(false);
    expect(session.vaults.map((v) => v.id)).toEqual([fixture.vault.id, 'older-vault']);
    expect(session.vault?.id).toBe(fixture.vault.id);
    expect(session.isLocked).toBe(true);

    await expect(session.unlockWithPassword('not it')).rejects.toBeInstanceOf(InvalidPasswordError);
    expect(session.isLocked).toBe(true);
    expect(isUnlocked()).toBe(false);

    await unlock();
    expect(session.isLocked).toBe(false);
    expect(getDEK()).toHaveLength(32);

    const before = host.calls.length;
    act(() => session.lock('explicit'));
    expect(session.isLocked).toBe(true);
    expect(isUnlocked()).toBe(false);
    expect(host.calls.slice(before).map((c) => c.command)).toContain('cache_wipe');
  });

  it.each([
    ['a wrong password drops them', 'not it', 10],
    ['the right one leaves them to the first load', fixture.password, 0],
  ])('the sections are read while the key is derived: %s', async (_name, password, readAgain) => {
    const host = installHost(withVaults([fixture.vault]));
    await mount(false);
    const reads = () => host.commands().filter((c) => c === 'db_all').length;
    const before = reads();
    await act(() => session.unlockWithPassword(password).catch(() => undefined));
    await eventually(() => expect(reads() - before).toBe(10));
    await new Promise((r) => setTimeout(r, 0));
    const { loadDesktopVault } = await import('../browser/model/loadVault');
    const loaded = reads();
    await loadDesktopVault(fixture.vault.id);
    expect(reads() - loaded).toBe(readAgain);
  });

  it('a damaged verification token fails the unlock without counting as a wrong password', async () => {
    installHost(withVaults([{ ...fixture.vault, verification_token: 'AAAA' }]));
    await mount(false);
    const failure = await session.unlockWithPassword(fixture.password).catch((e: unknown) => e);
    expect(failure).not.toBeInstanceOf(InvalidPasswordError);
    expect(session.isLocked).toBe(true);
  });

  it.each([
    ['no vault database', (c: string) => (c === 'db_open' ? { exists: false } : null), false],
    ['an empty list', withVaults([]), false],
    ['a failing load', (c: string) => (c === 'db_open' ? new Error('disk gone') : null), true],
  ])('%s leaves no vault', async (_name, answer, warns) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    installHost(answer);
    await mount(false);
    expect(session.vaults).toEqual([]);
    expect(session.vault).toBeNull();
    await expect(session.unlockWithPassword('x')).rejects.toThrow('No vault exists');
    expect(warn.mock.calls.length > 0).toBe(warns);
    if (warns) expect(warn.mock.calls[0]?.[0]).toBe('VaultProvider: failed to load vaults on mount');
  });

  it.each([
    ['answered before the session mounts', true, [false]],
    ['still on its way when the session mounts', false, [true, false]],
  ])('the list read with the page start, %s, is taken by the session once', async (_name, answeredFirst, loadingSeen) => {
    const host = installHost(withVaults([fixture.vault, older]));
    const reads = () => host.commands().filter((c) => c === 'db_all').length;
    const read = startVaultListRead();
    if (answeredFirst) await read;
    const seen: boolean[] = [];
    function Watch() {
      const { isLoading } = useVault();
      if (seen.at(-1) !== isLoading) seen.push(isLoading);
      return null;
    }
    root = document.createElement('div');
    document.body.append(root);
    await act(async () => {
      render(
        <VaultProvider>
          <Watch />
          <Probe hooks={false} />
        </VaultProvider>,
        root,
      );
    });
    await eventually(() => expect(session.isLoading).toBe(false));
    expect(seen).toEqual(loadingSeen);
    expect(session.vault?.id).toBe(fixture.vault.id);
    expect(reads()).toBe(1);

    // A session mounted later reads the list for itself.
    render(null, root);
    root.remove();
    await mount(false);
    expect(reads()).toBe(2);
    expect(session.vaults.map((v) => v.id)).toEqual([fixture.vault.id, 'older-vault']);
  });

  it.each([
    ['choosing', (id: string) => act(() => session.switchVault(id))],
    ['showing an import of', showImported],
  ])('%s another vault while unlocked brings a fresh page that keeps it current', async (_name, show) => {
    const host = installHost(withVaults([fixture.vault, older]));
    await mount();
    await unlock();
    // An id not in the list does nothing.
    await show('missing');
    expect(session.isLocked).toBe(false);
    await show('older-vault');
    expect(session.isLocked).toBe(true);
    expect(session.vault?.id).toBe('older-vault');
    expect(host.calls.filter((c) => c.command === 'lock_fresh_page')).toEqual([
      { command: 'lock_fresh_page', args: { cause: null } },
    ]);
    // The fresh page starts on the vault that was shown, not on the newest.
    render(null, root);
    root.remove();
    await mount(false);
    expect(session.vault?.id).toBe('older-vault');
    // Only that once: the next page starts on the newest again.
    render(null, root);
    root.remove();
    await mount(false);
    expect(session.vault?.id).toBe(fixture.vault.id);
  });

  it('answers that the fresh page an import of another vault brings shows its result', async () => {
    installHost(withVaults([fixture.vault, older]));
    await mount();
    await unlock();
    expect(await showImported('missing')).toBe(false);
    expect(await showImported('older-vault')).toBe(true);
  });

  it('choosing another vault while locked brings no fresh page', async () => {
    const host = installHost(withVaults([fixture.vault, older]));
    await mount();
    act(() => session.switchVault('older-vault'));
    expect(await showImported(fixture.vault.id)).toBe(false);
    expect(session.vault?.id).toBe(fixture.vault.id);
    expect(host.calls.map((c) => c.command)).not.toContain('lock_fresh_page');
  });

  it('showing an import that replaced the open vault reloads the page', async () => {
    const host = installHost(withVaults([fixture.vault]));
    await mount();
    await unlock();
    // That fresh page starts on the newest vault, so the import's result stays with this page.
    expect(await showImported(fixture.vault.id)).toBe(false);
    expect(session.isLocked).toBe(true);
    expect(host.calls.filter((c) => c.command === 'lock_fresh_page')).toEqual([
      { command: 'lock_fresh_page', args: { cause: null } },
    ]);
  });

  it('a vault switch during an unlock drops the key the unlock made', async () => {
    installHost(withVaults([fixture.vault, older]));
    await mount(false);
    const running = session.unlockWithPassword(fixture.password);
    act(() => session.switchVault('older-vault'));
    await expect(running).rejects.toBeInstanceOf(VaultLockedError);
    expect(session.isLocked).toBe(true);
    expect(isUnlocked()).toBe(false);
  });
});

describe('system lock', () => {
  it.each([
    ['sleep', 'sleep'],
    ['screen-lock', 'screen-lock'],
    ['user-switch', 'user-switch'],
    ['idle', null],
    [42, null],
  ])('"lock-now" with %j while unlocked locks and reloads with cause %j', async (payload, cause) => {
    const host = installHost(withVaults([fixture.vault]));
    await mount();
    await eventually(() => expect(host.calls.length).toBeGreaterThan(0));
    await unlock();
    vi.mocked(tellStillShown).mockClear();
    act(() => host.emit('lock-now', payload));
    expect(session.isLocked).toBe(true);
    expect(getLockCause()).toBe(cause);
    expect(host.calls.filter((c) => c.command === 'lock_fresh_page').map((c) => c.args)).toEqual([{ cause }]);
    expect(tellStillShown).not.toHaveBeenCalled();
  });

  it('"lock-now" while locked changes nothing', async () => {
    const host = installHost(withVaults([fixture.vault]));
    await mount();
    vi.mocked(tellStillShown).mockClear();
    act(() => host.emit('lock-now', 'sleep'));
    expect(getLockCause()).toBeNull();
    expect(host.calls.map((c) => c.command)).not.toContain('lock_fresh_page');
    // The window covered the page as the session locked: the page stays, and says so.
    expect(tellStillShown).toHaveBeenCalledTimes(1);
  });

  it('"lock-now" during an unlock wins: the unlock ends locked and the cause shows', async () => {
    const host = installHost(withVaults([fixture.vault]));
    await mount();
    const running = session.unlockWithPassword(fixture.password);
    vi.mocked(tellStillShown).mockClear();
    act(() => host.emit('lock-now', 'sleep'));
    expect(tellStillShown).toHaveBeenCalledTimes(1);
    await expect(running).rejects.toBeInstanceOf(VaultLockedError);
    expect(session.isLocked).toBe(true);
    expect(isUnlocked()).toBe(false);
    expect(getLockCause()).toBe('sleep');
    expect(host.calls.map((c) => c.command)).not.toContain('lock_fresh_page');
  });
});

describe('idle lock', () => {
  async function unlockedWithFakeTimers(stored: string | null) {
    if (stored === null) localStorage.removeItem('auto_lock_timeout_ms');
    else localStorage.setItem('auto_lock_timeout_ms', stored);
    const host = installHost(withVaults([fixture.vault]));
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await mount();
    await unlock();
    await act(async () => undefined);
    return host;
  }

  it('locks with "idle" after the stored period without activity; activity restarts it', async () => {
    const host = await unlockedWithFakeTimers('60000');
    await act(async () => void vi.advanceTimersByTime(59000));
    window.dispatchEvent(new Event('mousemove'));
    await act(async () => void vi.advanceTimersByTime(59000));
    expect(session.isLocked).toBe(false);
    await act(async () => void vi.advanceTimersByTime(1000));
    expect(session.isLocked).toBe(true);
    expect(getLockCause()).toBe('idle');
    expect(host.calls.filter((c) => c.command === 'lock_fresh_page').map((c) => c.args)).toEqual([{ cause: 'idle' }]);
  });

  it('a damaged period uses five minutes instead of locking at once', async () => {
    await unlockedWithFakeTimers('0');
    await act(async () => void vi.advanceTimersByTime(299000));
    expect(session.isLocked).toBe(false);
    await act(async () => void vi.advanceTimersByTime(1000));
    expect(session.isLocked).toBe(true);
  });

  it('a hold delays the idle lock by full periods; a second release removes nothing', async () => {
    await unlockedWithFakeTimers('60000');
    const release = holdDesktopAutoLock();
    const other = holdDesktopAutoLock();
    await act(async () => void vi.advanceTimersByTime(120000));
    expect(session.isLocked).toBe(false);
    release();
    release();
    await act(async () => void vi.advanceTimersByTime(60000));
    expect(session.isLocked).toBe(false);
    other();
    await act(async () => void vi.advanceTimersByTime(60000));
    expect(session.isLocked).toBe(true);
  });

  it('a changed setting restarts the timer with the new period from the change', async () => {
    await unlockedWithFakeTimers(null);
    await act(async () => void vi.advanceTimersByTime(200000));
    await act(() => setAutoLockTimeout(60000));
    await act(async () => void vi.advanceTimersByTime(59000));
    expect(session.isLocked).toBe(false);
    await act(async () => void vi.advanceTimersByTime(1000));
    expect(session.isLocked).toBe(true);
  });
});

describe('object addresses', () => {
  it('a wipe revokes every address made before it; an address made elsewhere is never revoked', () => {
    const revoked: string[] = [];
    let n = 0;
    vi.spyOn(URL, 'createObjectURL').mockImplementation(() => `blob:made-${++n}`);
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation((url) => void revoked.push(url));
    const a = createVaultObjectUrl(new Uint8Array([1]), 'image/png');
    const b = createVaultObjectUrl(new Uint8Array([2]), 'audio/mp4');
    revokeVaultObjectUrl(a);
    revokeVaultObjectUrl(a);
    revokeVaultObjectUrl('blob:someone-else');
    revokeVaultObjectUrl(null);
    expect(revoked).toEqual([a]);
    wipeDEK();
    expect(revoked).toEqual([a, b]);
    wipeDEK();
    expect(revoked).toEqual([a, b]);
  });
});

it('useVault outside the provider fails with its message', () => {
  const el = document.createElement('div');
  function Outside() {
    useVault();
    return null;
  }
  expect(() => render(<Outside />, el)).toThrow('useVault must be used within a VaultProvider');
});
