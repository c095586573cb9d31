import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { App } from './App';
import { isUnlocked, setDEK, wipeDEK } from './crypto/dekHolder';
import { atFreshPage } from './desktop/session/freshPageSequence';
import { setLockCause } from './desktop/session/lockCause';
import { isPageLeaving, setPageLeaving } from './desktop/session/pageLeaving';
import { LOCKOUT_STORAGE_KEY } from './desktop/session/lockout';
import { COMMAND_NAMES } from './generated/config';
import { ErrorBoundary } from './routes/ErrorBoundary';
import { installFakeHost, vaultHost, type FakeHost } from './testing/fakeHost';
import { click, mount, type Mounted } from './testing/render';
import { pressEnter, typeInto } from './testing/typing';
import { eventually } from './testing/eventually';

const fixture = JSON.parse(readFileSync(resolve(__dirname, '../test/fixtures/vault-basic.json'), 'utf8')) as {
  password: string;
  vault: Record<string, unknown>;
};

let app: Mounted | null = null;

async function start(host: FakeHost, path = '/') {
  window.history.replaceState(null, '', path);
  app = mount(<App />);
  await eventually(() => expect(screenName()).not.toBe('loading'));
  return host;
}

function screenName(): string | null {
  return document.querySelector('[data-testid^="screen-"]')?.getAttribute('data-testid')?.slice(7) ?? null;
}
const text = (selector: string) => document.querySelector(selector)?.textContent ?? null;
const field = () => document.querySelector('input[type=password]');

beforeEach(() => {
  localStorage.clear();
  // The first-start question would cover every screen.
  localStorage.setItem('desktop_update_checks', 'off');
  wipeDEK();
  setLockCause(null);
});
afterEach(() => {
  app?.unmount();
  app = null;
  delete window.__CORVINHALL__;
  document.body.innerHTML = '';
});

describe('page entry', () => {
  test.each(['/', '/index.html', '/somewhere/else', '/desktop'])('opened at %s it ends on the desktop page', async (path) => {
    await start(installFakeHost(vaultHost([])), path);
    expect(window.location.pathname).toBe('/desktop');
    expect(screenName()).toBe('setup');
    expect(text('[role=heading]')).toBe('Corvinhall on this computer');
  });

  test('with a vault the unlock screen shows it, and the cause the host kept', async () => {
    await start(installFakeHost(vaultHost([fixture.vault], (c) => (c === 'lock_cause_take' ? 'sleep' : null))));
    expect(screenName()).toBe('unlock');
    expect(text('[role=heading]')).toBe('Family vault');
    await eventually(() =>
      expect(text('[data-testid=lock-cause]')).toBe('Corvinhall locked because your computer went to sleep.'),
    );
  });

  test('a kept cause that is not one of the five shows nothing', async () => {
    await start(installFakeHost(vaultHost([fixture.vault], (c) => (c === 'lock_cause_take' ? 'nap' : null))));
    await act(async () => undefined);
    expect(text('[data-testid=lock-cause]')).toBeNull();
  });

  test('the first start asks about updates over the setup screen, which stays inert', async () => {
    localStorage.removeItem('desktop_update_checks');
    await start(installFakeHost(vaultHost([])));
    await eventually(() => expect(document.querySelector('[role=alertdialog]')).not.toBeNull());
    expect(document.querySelector('[data-testid=screen-setup]')?.hasAttribute('inert')).toBe(true);
  });

  test('a backup file while locked asks to unlock first; a refused one shows the host text', async () => {
    const host = await start(installFakeHost(vaultHost([fixture.vault])));
    await act(async () => undefined);
    act(() => host.emit('desktop-import-file', { Err: { message: 'Drop one .corvinhall file at a time.' } }));
    expect(text('[role=alertdialog]')).toContain('Drop one .corvinhall file at a time.');
    expect(document.querySelector('[data-testid=screen-unlock]')?.hasAttribute('inert')).toBe(true);
    click([...document.querySelectorAll('[role=alertdialog] button')].find((b) => b.textContent === 'Close'));
    expect(document.querySelector('[role=alertdialog]')).toBeNull();
    expect(document.querySelector('[data-testid=screen-unlock]')?.hasAttribute('inert')).toBe(false);
  });
});

describe('unlock screen', () => {
  test('wrong passwords warn twice, then the third starts a 30 s wait that a remount keeps', async () => {
    await start(installFakeHost(vaultHost([fixture.vault])));
    const expected = [
      "That password isn't right. 2 tries before a short wait.",
      "That password isn't right. 1 try before a short wait.",
      'Too many tries. Try again in 30 seconds.',
    ];
    for (const line of expected) {
      typeInto(field(), 'wrong horse');
      pressEnter(field());
      await eventually(() => expect(text('[data-testid=unlock-error]')).toBe(line));
      expect((field() as HTMLInputElement).value).toBe('');
    }
    expect(JSON.parse(localStorage.getItem(LOCKOUT_STORAGE_KEY) ?? 'null')).toMatchObject({ attempts: 3 });
    expect((field() as HTMLInputElement).readOnly).toBe(true);

    const { until } = JSON.parse(localStorage.getItem(LOCKOUT_STORAGE_KEY)!) as { until: number };
    const before = Date.now();
    app?.unmount();
    app = mount(<App />);
    await eventually(() => expect(screenName()).toBe('unlock'));
    const shown = /^Too many tries\. Try again in (\d+) seconds\.$/.exec(text('[data-testid=unlock-error]') ?? '');
    // What is left of the stored wait, however long the remount took.
    expect(Number(shown?.[1])).toBeLessThanOrEqual(Math.ceil((until - before) / 1000));
    expect(Number(shown?.[1])).toBeGreaterThanOrEqual(Math.ceil((until - Date.now()) / 1000));
  });

  test('a stored wait far in the future is cut to the duration of its count', async () => {
    localStorage.setItem(LOCKOUT_STORAGE_KEY, JSON.stringify({ attempts: 3, until: Date.now() + 86_400_000 }));
    await start(installFakeHost(vaultHost([fixture.vault])));
    expect(text('[data-testid=unlock-error]')).toBe('Too many tries. Try again in 30 seconds.');
    expect(JSON.parse(localStorage.getItem(LOCKOUT_STORAGE_KEY) ?? '{}').until).toBeLessThanOrEqual(Date.now() + 30000);
  });

  test('two presses in one frame make one attempt', async () => {
    await start(installFakeHost(vaultHost([fixture.vault])));
    typeInto(field(), 'wrong horse');
    pressEnter(field());
    pressEnter(field());
    await eventually(() => expect(text('[data-testid=unlock-error]')).not.toBeNull());
    expect(JSON.parse(localStorage.getItem(LOCKOUT_STORAGE_KEY) ?? '{}').attempts).toBe(1);
  });

  test('a failure that is not a wrong password counts nothing and keeps the password', async () => {
    await start(installFakeHost(vaultHost([{ ...fixture.vault, salt: '!!not base64!!' }])));
    typeInto(field(), fixture.password);
    pressEnter(field());
    await eventually(() =>
      expect(text('[data-testid=unlock-error]')).toBe(
        "Corvinhall couldn't open this vault. Quit Corvinhall, open it again and try once more.",
      ),
    );
    expect((field() as HTMLInputElement).value).toBe(fixture.password);
    expect(localStorage.getItem(LOCKOUT_STORAGE_KEY)).toBeNull();
  });

  test('the right password clears the count and the cause', async () => {
    localStorage.setItem(LOCKOUT_STORAGE_KEY, JSON.stringify({ attempts: 2, until: null }));
    await start(installFakeHost(vaultHost([fixture.vault], (c) => (c === 'lock_cause_take' ? 'idle' : null))));
    await eventually(() => expect(text('[data-testid=lock-cause]')).not.toBeNull());
    typeInto(field(), fixture.password);
    pressEnter(field());
    await eventually(() => expect(screenName()).toBe('browser'));
    expect(localStorage.getItem(LOCKOUT_STORAGE_KEY)).toBeNull();
    expect(isUnlocked()).toBe(true);
  });
});

describe('error screen', () => {
  function Broken({ when }: { when: boolean }) {
    if (when) throw new Error('damaged value');
    return <p>fine</p>;
  }

  test('a render error locks the vault and clears our clipboard; Try Again asks for a fresh page', async () => {
    const host = installFakeHost();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    setDEK(new Uint8Array(32).fill(7));
    app = mount(
      <ErrorBoundary>
        <Broken when />
      </ErrorBoundary>,
    );
    expect(text('[role=alert] h1')).toBe('Something went wrong');
    expect(text('[role=alert] p')).toBe('Corvinhall encountered an unexpected error. Your data is safe.');
    expect(isUnlocked()).toBe(false);
    expect(host.commands()).toContain('clipboard_clear_if_ours');
    click(document.querySelector('.error-retry'));
    expect(host.calls.filter((c) => c.command === 'lock_fresh_page')).toEqual([
      { command: 'lock_fresh_page', args: { cause: null } },
    ]);
  });

  test('Try Again goes the way a lock goes: what must say goodbye does so before the host is asked', async () => {
    const host = installFakeHost();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    let settle = () => {};
    const remove = atFreshPage({
      leave: () =>
        new Promise<void>((resolve) => {
          settle = resolve;
        }),
    });
    app = mount(
      <ErrorBoundary>
        <Broken when />
      </ErrorBoundary>,
    );
    click(document.querySelector('.error-retry'));
    expect(isPageLeaving()).toBe(true);
    await act(async () => undefined);
    expect(host.commands()).not.toContain('lock_fresh_page');
    settle();
    await eventually(() => expect(host.commands()).toContain('lock_fresh_page'));
    remove();
    setPageLeaving(false);
  });

  test('when the host cannot reload, Try Again renders the tree again', async () => {
    installFakeHost((c) => (c === 'lock_fresh_page' ? new Error('no reload') : null));
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    let broken = true;
    function Flaky() {
      return <Broken when={broken} />;
    }
    app = mount(
      <ErrorBoundary>
        <Flaky />
      </ErrorBoundary>,
    );
    broken = false;
    click(document.querySelector('.error-retry'));
    await eventually(() => expect(text('p')).toBe('fine'));
  });
});

test('the generated command list holds the 42 host commands once each', () => {
  expect(COMMAND_NAMES).toHaveLength(42);
  expect(new Set(COMMAND_NAMES).size).toBe(42);
});

test('an accepted backup file while locked asks to unlock first', async () => {
  const host = await start(installFakeHost(vaultHost([fixture.vault])));
  await act(async () => undefined);
  act(() => host.emit('desktop-import-file', { Ok: { name: 'Newer.corvinhall', folder: 'home', size: 10 } }));
  expect(text('[role=alertdialog]')).toContain('Unlock Corvinhall first, then import.');
});
