import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { DesktopImportClashError } from '../../backup/importFlow';
import type { PickedFileInfo } from '../../bridge/fileLayer';
import { BackupError } from '../../crypto/errors';
import { ThemeProvider } from '../../theme/ThemeProvider';
import { click, mount, type Mounted } from '../../testing/render';
import { pressEnter, typeInto } from '../../testing/typing';
import { DESKTOP_COPY } from '../texts';
import { SetupScreen, type SetupScreenProps } from './SetupScreen';
import { folderErrorText } from './setupErrorText';
import { setupErrorText } from './setupErrorText';
import { eventually } from '../../testing/eventually';

const flow = vi.hoisted(() => ({ importPhoneBackup: vi.fn(), pickBackupFile: vi.fn() }));
vi.mock('../../backup/importFlow', async (original) => ({
  ...(await original<object>()),
  importPhoneBackup: flow.importPhoneBackup,
}));
vi.mock('../../bridge/fileLayer', async (original) => ({
  ...(await original<object>()),
  pickBackupFile: flow.pickBackupFile,
}));

const file: PickedFileInfo = { name: 'Family.corvinhall', folder: 'Downloads', size: 100 };
const other: PickedFileInfo = { name: 'Newer.corvinhall', folder: 'Desktop', size: 200 };
let view: Mounted | null = null;

function show(props: Partial<SetupScreenProps> = {}) {
  const all: SetupScreenProps = { onRestored: async () => undefined, droppedFile: null, ...props };
  view = mount(
    <ThemeProvider>
      <SetupScreen {...all} />
    </ThemeProvider>,
  );
  return all;
}
const button = (label: string) =>
  [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === label || b.getAttribute('aria-label') === label);
const field = () => document.querySelector('input[type=password]');
const errorLine = () => document.querySelector('[data-testid=setup-error]')?.textContent ?? null;

beforeEach(() => {
  flow.importPhoneBackup.mockReset();
  flow.pickBackupFile.mockReset();
});
afterEach(() => {
  view?.unmount();
  view = null;
});

describe('setup screen', () => {
  test('restore stays disabled until a passphrase is typed; Enter in an empty field does nothing', () => {
    show({ droppedFile: file });
    expect(document.querySelector('[data-testid=chosen-file]')?.textContent).toBe('Family.corvinhall');
    expect(button(DESKTOP_COPY.setup.restoreButton)?.getAttribute('aria-disabled')).toBe('true');
    pressEnter(field());
    expect(flow.importPhoneBackup).not.toHaveBeenCalled();
    typeInto(field(), 'pass');
    expect(button(DESKTOP_COPY.setup.restoreButton)?.getAttribute('aria-disabled')).not.toBe('true');
  });

  test('a failed restore keeps the passphrase and shows the error; two presses start one run', async () => {
    let fail: (e: unknown) => void = () => undefined;
    flow.importPhoneBackup.mockImplementation(() => new Promise((_, reject) => (fail = reject)));
    show({ droppedFile: file });
    typeInto(field(), 'backup pass');
    pressEnter(field());
    pressEnter(field());
    expect(flow.importPhoneBackup).toHaveBeenCalledTimes(1);
    expect(button(DESKTOP_COPY.setup.restoring)).toBeDefined();
    await act(async () => fail(new BackupError('wrong_passphrase', 'Incorrect backup passphrase')));
    expect(errorLine()).toBe(DESKTOP_COPY.setup.wrongPassphrase);
    expect((field() as HTMLInputElement).value).toBe('backup pass');
    expect(button(DESKTOP_COPY.setup.restoreButton)).toBeDefined();
  });

  test('progress shows on the button; a success clears the passphrase and shows the new vault', async () => {
    let finish: () => void = () => undefined;
    flow.importPhoneBackup.mockImplementation(
      (_uri: string, _pass: string, progress: (done: number, total: number) => void) =>
        new Promise((resolve) => {
          progress(2, 9);
          finish = () => resolve({ vaultId: 'v-1', skippedItems: 0 });
        }),
    );
    const onRestored = vi.fn(async () => undefined);
    show({ droppedFile: file, onRestored });
    typeInto(field(), 'backup pass');
    pressEnter(field());
    await act(async () => undefined);
    expect(button('Importing… 2 of 9')).toBeDefined();
    await act(async () => finish());
    expect(onRestored.mock.calls).toEqual([['v-1']]);
    expect((field() as HTMLInputElement).value).toBe('');
    await eventually(() => expect(button(DESKTOP_COPY.setup.restoreButton)).toBeDefined());
  });

  test('a dropped file replaces the chosen one and clears the passphrase and the error', async () => {
    flow.importPhoneBackup.mockRejectedValue(new Error('boom'));
    const props = show({ droppedFile: file });
    typeInto(field(), 'x');
    pressEnter(field());
    await act(async () => undefined);
    expect(errorLine()).toBe(DESKTOP_COPY.setup.failed);
    view?.rerender(
      <ThemeProvider>
        <SetupScreen {...props} droppedFile={other} />
      </ThemeProvider>,
    );
    await act(async () => undefined);
    expect(document.querySelector('[data-testid=chosen-file]')?.textContent).toBe('Newer.corvinhall');
    expect(document.activeElement).toBe(field());
    expect((field() as HTMLInputElement).value).toBe('');
    expect(errorLine()).toBeNull();
  });

  test('a picked file shows the passphrase field, focused at once', async () => {
    flow.pickBackupFile.mockResolvedValueOnce(file);
    show();
    click(button(DESKTOP_COPY.setup.restoreButton));
    await act(async () => undefined);
    expect(document.querySelector('[data-testid=chosen-file]')?.textContent).toBe('Family.corvinhall');
    expect(document.activeElement).toBe(field());
  });

  test('a cancelled pick changes nothing; a refused one shows the host text', async () => {
    flow.pickBackupFile.mockResolvedValueOnce(null);
    show();
    click(button(DESKTOP_COPY.setup.restoreButton));
    await act(async () => undefined);
    expect(document.querySelector('[data-testid=chosen-file]')).toBeNull();
    expect(errorLine()).toBeNull();
    flow.pickBackupFile.mockRejectedValueOnce({ code: 'import', message: 'Choose the .corvinhall file you made on your phone.' });
    click(button(DESKTOP_COPY.setup.restoreButton));
    await act(async () => undefined);
    expect(errorLine()).toBe('Choose the .corvinhall file you made on your phone.');
  });

  test('receive and folder entries show only when the build has them', () => {
    show();
    expect(button(DESKTOP_COPY.setup.receiveButton)).toBeUndefined();
    expect(button(DESKTOP_COPY.sync.openFromFolder)).toBeUndefined();
    view?.unmount();
    const onReceive = vi.fn();
    show({ onReceive, openVaultFromFolder: async () => ({ status: 'cancelled' }) });
    click(button(DESKTOP_COPY.setup.receiveButton));
    expect(onReceive).toHaveBeenCalledTimes(1);
    click(button(DESKTOP_COPY.sync.openFromFolder));
    expect(document.querySelector('input[type=password]')).not.toBeNull();
    expect(button(DESKTOP_COPY.sync.chooseFolder)?.getAttribute('aria-disabled')).toBe('true');
  });

  test.each([
    ['an empty folder', async () => ({ status: 'empty' as const }), DESKTOP_COPY.sync.emptyFolder],
    ['a cancelled dialog', async () => ({ status: 'cancelled' as const }), null],
    ['a wrong password', () => Promise.reject({ code: 'wrong_password' }), DESKTOP_COPY.sync.wrongPassword],
  ])('opening from a folder: %s', async (_name, open, shown) => {
    show({ openVaultFromFolder: open });
    click(button(DESKTOP_COPY.sync.openFromFolder));
    typeInto(field(), 'master');
    pressEnter(field());
    await act(async () => undefined);
    expect(errorLine()).toBe(shown);
    expect((field() as HTMLInputElement).value).toBe('master');
  });
});

describe('error texts', () => {
  test.each([
    ['a wrong passphrase', new BackupError('wrong_passphrase', 'x'), DESKTOP_COPY.setup.wrongPassphrase],
    ['a damaged file', new BackupError('corrupt', 'x'), DESKTOP_COPY.setup.notABackup],
    ['not a backup', new BackupError('invalid_format', 'x'), DESKTOP_COPY.setup.notABackup],
    ['a newer backup', new BackupError('unsupported_version', 'x'), DESKTOP_COPY.setup.needsUpdate],
    ['items in another vault', new DesktopImportClashError(), DESKTOP_COPY.importSheet.clash],
    ['no keyring', { code: 'keyring-unavailable', message: 'x' }, DESKTOP_COPY.keyring],
    [
      'the host import text',
      { code: 'import', message: 'The backup file changed while Corvinhall was reading it. Choose it again.' },
      'The backup file changed while Corvinhall was reading it. Choose it again.',
    ],
    ['anything else', new Error('disk full'), DESKTOP_COPY.setup.failed],
    ['nothing at all', undefined, DESKTOP_COPY.setup.failed],
  ])('restore: %s', (_name, error, text) => {
    expect(setupErrorText(error)).toBe(text);
  });

  test.each([
    ['wrong_password', DESKTOP_COPY.sync.wrongPassword],
    ['needs_update', DESKTOP_COPY.sync.problems.needs_update],
    ['tampered', DESKTOP_COPY.sync.problems.tampered],
    ['folder_missing', DESKTOP_COPY.setup.failed],
    [undefined, DESKTOP_COPY.setup.failed],
  ])('folder: %s', (code, text) => {
    expect(folderErrorText(code === undefined ? new Error('x') : { code })).toBe(text);
  });
});
