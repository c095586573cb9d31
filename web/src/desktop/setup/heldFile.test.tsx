import { act } from 'preact/test-utils';
import { afterEach, expect, it, vi } from 'vitest';
import { BackupError } from '../../crypto/errors';
import { installFakeBridge } from '../../testing/fakeBridge';
import { mount, type Mounted } from '../../testing/render';
import { ThemeProvider } from '../../theme';
import { DESKTOP_COPY } from '../texts';
import { SetupScreen } from './SetupScreen';

const flow = vi.hoisted(() => ({ importPhoneBackup: vi.fn() }));
vi.mock('../../backup/importFlow', async (original) => ({ ...(await original<object>()), ...flow }));

const fileA = { name: 'A.corvinhall', folder: 'Downloads', size: 10 };
const fileB = { name: 'B.corvinhall', folder: 'Desktop', size: 20 };
let view: Mounted | null = null;
afterEach(() => view?.unmount());

it('a file dropped while a restore runs waits for the run to end; the failure stays in view', async () => {
  installFakeBridge();
  let fail!: (e: unknown) => void;
  flow.importPhoneBackup.mockReturnValue(new Promise((_, reject) => (fail = reject)));
  const screen = (file: typeof fileA) => (
    <ThemeProvider>
      <SetupScreen onRestored={async () => undefined} droppedFile={file} />
    </ThemeProvider>
  );
  view = mount(screen(fileA));
  const field = document.querySelector<HTMLInputElement>('input[type=password]')!;
  act(() => {
    field.value = 'a passphrase';
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
  act(() => {
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  });
  view.rerender(screen(fileB));
  const chosen = () => document.querySelector('[data-testid=chosen-file]')?.textContent;
  expect(chosen()).toBe(fileA.name);
  await act(async () => {
    fail(new BackupError('corrupt', 'damaged'));
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
  expect(chosen()).toBe(fileB.name);
  expect(document.querySelector('[data-testid=setup-error]')?.textContent).toBe(DESKTOP_COPY.setup.notABackup);
  expect(document.querySelector<HTMLInputElement>('input[type=password]')?.value).toBe('');
});
