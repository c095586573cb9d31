import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ImportCheck, OpenedBackup } from '../../backup/importFlow';
import { BackupError } from '../../crypto/errors';
import { installFakeBridge, type RecordedCall } from '../../testing/fakeBridge';
import { click, key, mount, type Mounted } from '../../testing/render';
import { ThemeProvider } from '../../theme';
import { freshPageAfterLock } from '../session/freshPageSequence';
import { takeKeptImport } from '../session/keptVault';
import { setPageLeaving } from '../session/pageLeaving';
import { DESKTOP_COPY } from '../texts';
import { ImportSheet, type ImportSheetProps } from './ImportSheet';

const flow = vi.hoisted(() => ({
  openPhoneBackup: vi.fn(),
  runDesktopImport: vi.fn(),
  copyDetails: vi.fn(),
  closeBackup: vi.fn(),
}));

vi.mock('../../backup/importFlow', async (original) => ({ ...(await original<object>()), ...flow }));

const T = DESKTOP_COPY.importSheet;
const home = { id: 'v-home', name: 'Home' };
const fileA = { name: 'A.corvinhall', folder: 'Downloads', size: 10 };
const fileB = { name: 'B.corvinhall', folder: 'Desktop', size: 20 };
const opened = (check: ImportCheck): OpenedBackup =>
  ({
    manifest: {},
    hash: 'h',
    backupItems: 3,
    createdAt: '2026-05-10T09:00:00.000Z',
    vaultName: 'Home',
    check,
  }) as unknown as OpenedBackup;
const ready = opened({ status: 'ready', target: { kind: 'add' }, choices: [], desktopItems: null, desktopBackupCreatedAt: null });

interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (error: unknown) => void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

let calls: RecordedCall[];
let view: Mounted | null;

beforeEach(() => {
  ({ calls } = installFakeBridge());
  for (const fn of Object.values(flow)) fn.mockReset();
  view = null;
});
afterEach(() => {
  view?.unmount();
});

function show(props: Partial<ImportSheetProps>) {
  const all: ImportSheetProps = { initialFile: null, locked: false, onImported: vi.fn(), onClose: vi.fn(), ...props };
  view = mount(
    <ThemeProvider>
      <ImportSheet {...all} />
    </ThemeProvider>,
  );
  return { props: all, mounted: view };
}

const button = (label: string) =>
  [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.getAttribute('aria-label') === label) ?? null;
const text = () => document.querySelector('[data-testid=import-sheet]')?.textContent ?? '';

function type(value: string) {
  const field = document.querySelector<HTMLInputElement>('input[type=password]')!;
  act(() => {
    field.value = value;
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

describe('a received copy reports its outcome exactly once', () => {
  it.each<[string, () => void, string[]]>([
    [
      'imported',
      () => {
        flow.openPhoneBackup.mockResolvedValue(ready);
        flow.runDesktopImport.mockResolvedValue({ vaultId: 'v-new', skippedItems: 0 });
      },
      ['saved'],
    ],
    ['not a backup', () => flow.openPhoneBackup.mockRejectedValue(new BackupError('corrupt', 'x')), ['failed']],
    [
      'already up to date',
      () => flow.openPhoneBackup.mockResolvedValue(opened({ status: 'up-to-date', vault: home })),
      ['saved'],
    ],
    [
      'older than the copy',
      () =>
        flow.openPhoneBackup.mockResolvedValue(
          opened({ status: 'older', vault: home, desktopBackupCreatedAt: '2026-06-01T00:00:00.000Z' }),
        ),
      ['failed'],
    ],
    [
      'failing during the import',
      () => {
        flow.openPhoneBackup.mockResolvedValue(ready);
        flow.runDesktopImport.mockRejectedValue(new Error('disk'));
      },
      ['failed'],
    ],
  ])('%s', async (_name, arrange, expected) => {
    arrange();
    const onOutcome = vi.fn();
    const { props, mounted } = show({ transfer: { key: 'the phone key 123', onOutcome } });
    await settle();
    expect(flow.openPhoneBackup).toHaveBeenCalledWith('file:///desktop/picked-backup', 'the phone key 123');
    if (button(T.importButton)) {
      click(button(T.importButton));
      await settle();
    }
    mounted.unmount();
    view = null;
    expect(onOutcome.mock.calls.map((c) => c[0])).toEqual(expected);
    if (expected[0] === 'saved' && flow.runDesktopImport.mock.calls.length)
      expect(props.onImported).toHaveBeenCalledWith('v-new');
  });

  it('closing before any outcome reports cancelled, once', async () => {
    flow.openPhoneBackup.mockResolvedValue(ready);
    const onOutcome = vi.fn();
    const { props, mounted } = show({ transfer: { key: 'the phone key 123', onOutcome } });
    await settle();
    click(button(T.cancel));
    expect(props.onClose).toHaveBeenCalledTimes(1);
    mounted.unmount();
    view = null;
    expect(onOutcome.mock.calls).toEqual([['cancelled']]);
  });
});

describe('going away', () => {
  it('closes the opened backup and forgets the picked file', async () => {
    flow.openPhoneBackup.mockResolvedValue(ready);
    const { mounted } = show({ initialFile: fileA });
    type('secret words');
    click(button(T.open));
    await settle();
    expect(text()).toContain(T.countsNew(3, 'Home'));
    mounted.unmount();
    view = null;
    expect(flow.closeBackup).toHaveBeenCalledWith(ready);
    expect(calls.map((c) => c.command)).toContain('import_forget');
  });
});

describe('while a run reads the picked file', () => {
  it('Escape and the scrim do nothing, and Escape goes no further', async () => {
    flow.openPhoneBackup.mockResolvedValue(ready);
    const run = deferred<{ vaultId: string; skippedItems: number }>();
    flow.runDesktopImport.mockReturnValue(run.promise);
    const { props } = show({ initialFile: fileA });
    type('secret words');
    click(button(T.open));
    await settle();
    click(button(T.importButton));
    await settle();
    expect(text()).toContain(T.importing(0, 3));
    const escape = key(window, 'Escape');
    expect(escape.defaultPrevented).toBe(true);
    click(button(T.cancel));
    expect(props.onClose).not.toHaveBeenCalled();
    run.resolve({ vaultId: 'v-new', skippedItems: 1 });
    await settle();
    expect(text()).toContain(`${T.done} ${T.skipped(1)}`);
    expect(text()).toContain(T.deleteOffer('Downloads'));
  });

  it('a file that arrives while opening waits until the opening ends, then takes over', async () => {
    const open = deferred<OpenedBackup>();
    flow.openPhoneBackup.mockReturnValue(open.promise);
    const { props, mounted } = show({ initialFile: fileA });
    type('secret words');
    click(button(T.open));
    mounted.rerender(
      <ThemeProvider>
        <ImportSheet {...props} initialFile={fileB} />
      </ThemeProvider>,
    );
    expect(text()).toContain(fileA.name);
    expect(text()).toContain(T.opening);
    open.resolve(ready);
    await settle();
    expect(text()).toContain(fileB.name);
    expect(text()).not.toContain(fileA.name);
    // The backup read from the earlier file is not kept.
    expect(flow.closeBackup).toHaveBeenCalledWith(ready);
    expect(flow.runDesktopImport).not.toHaveBeenCalled();
  });

  it('a wrong passphrase goes back with the text kept; a lock then closes the sheet', async () => {
    flow.openPhoneBackup.mockRejectedValue(new BackupError('wrong_passphrase', 'Incorrect backup passphrase'));
    const { props, mounted } = show({ initialFile: fileA });
    type('secret words');
    click(button(T.open));
    await settle();
    expect(document.querySelector('[data-testid=import-error]')?.textContent).toBe(DESKTOP_COPY.setup.wrongPassphrase);
    expect(document.querySelector<HTMLInputElement>('input[type=password]')?.value).toBe('secret words');
    mounted.rerender(
      <ThemeProvider>
        <ImportSheet {...props} locked />
      </ThemeProvider>,
    );
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });
});

describe('where an import shows its result', () => {
  const result = { vaultId: 'v-new', skipped: 1, deleted: 'no', transfer: false, file: fileA };
  type Road = 'no fresh page' | 'fresh page first' | 'answer first' | 'showing fails';

  /** The page's side: shows the vault, and asks for the fresh page as its lock effect would. */
  function page(road: Road): ImportSheetProps['onImported'] {
    return async (vaultId) => {
      if (road === 'showing fails') throw new Error('no list');
      if (road === 'no fresh page') return false;
      if (road === 'fresh page first') freshPageAfterLock(vaultId);
      else setTimeout(() => freshPageAfterLock(vaultId));
      return true;
    };
  }

  afterEach(() => {
    setPageLeaving(false);
    localStorage.clear();
  });

  it.each<[string, Road, boolean, boolean, typeof result | null]>([
    ['no fresh page follows: here', 'no fresh page', false, true, null],
    ['the fresh page is asked for before the answer: there only', 'fresh page first', false, false, result],
    ['the fresh page is asked for after the answer: there only', 'answer first', false, false, result],
    ['the host gives no fresh page: here, nothing kept', 'answer first', true, true, null],
    ['showing the vault fails: here', 'showing fails', false, true, null],
  ])('%s', async (_name, road, hostFails, here, kept) => {
    ({ calls } = installFakeBridge((command) => {
      if (command === 'lock_fresh_page' && hostFails) throw new Error('no reload');
      return null;
    }));
    flow.openPhoneBackup.mockResolvedValue(ready);
    flow.runDesktopImport.mockResolvedValue({ vaultId: 'v-new', skippedItems: 1 });
    let everShown = false;
    const watch = new MutationObserver(() => {
      everShown ||= text().includes(T.done);
    });
    watch.observe(document.body, { childList: true, subtree: true, characterData: true });
    show({ initialFile: fileA, onImported: page(road) });
    type('secret words');
    click(button(T.open));
    await settle();
    click(button(T.importButton));
    await settle();
    await act(() => new Promise((resolve) => setTimeout(resolve)));
    await settle();
    watch.disconnect();
    expect(calls.some((c) => c.command === 'lock_fresh_page')).toBe(road === 'fresh page first' || road === 'answer first');
    expect(everShown).toBe(here);
    expect(text().includes(T.done)).toBe(here);
    expect(takeKeptImport()).toEqual(kept);
  });
});

describe('choosing a vault to replace', () => {
  it('keeps Import disabled until the details of the latest choice arrive', async () => {
    const work = { id: 'v-work', name: 'Work' };
    flow.openPhoneBackup.mockResolvedValue(
      opened({ status: 'ready', target: null, choices: [home, work], desktopItems: null, desktopBackupCreatedAt: null }),
    );
    const homeDetails = deferred<{ desktopItems: number; desktopBackupCreatedAt: string | null }>();
    const workDetails = deferred<{ desktopItems: number; desktopBackupCreatedAt: string | null }>();
    flow.copyDetails.mockImplementation((id: string) => (id === 'v-home' ? homeDetails.promise : workDetails.promise));
    show({ initialFile: fileA });
    type('secret words');
    click(button(T.open));
    await settle();
    const importButton = () => button(T.importButton)!;
    expect(importButton().getAttribute('aria-disabled')).toBe('true');
    click(button(T.replaceVault('Home')));
    click(button(T.replaceVault('Work')));
    homeDetails.resolve({ desktopItems: 50, desktopBackupCreatedAt: null });
    await settle();
    // Home's answer came late: no shrink warning for it, and still nothing to compare with.
    expect(text()).not.toContain(T.shrink(3, 50));
    expect(importButton().getAttribute('aria-disabled')).toBe('true');
    workDetails.resolve({ desktopItems: 4, desktopBackupCreatedAt: null });
    await settle();
    expect(text()).toContain(T.fewer(1));
    expect(importButton().getAttribute('aria-disabled')).toBeNull();
  });
});
