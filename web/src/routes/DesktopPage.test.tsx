import { afterEach, expect, test, vi } from 'vitest';
import type { PickedFileInfo } from '../bridge/fileLayer';
import type { DesktopSlots } from '../desktop/slots';
import { ConfirmDialog } from '../theme/ConfirmDialog';
import { Overlay } from '../theme/Overlay';
import { ThemeProvider } from '../theme/ThemeProvider';
import { act } from 'preact/test-utils';
import { useState } from 'preact/hooks';
import { click, mount } from '../testing/render';
import { DesktopPage } from './DesktopPage';

const host = vi.hoisted(() => ({
  drop: null as null | ((file: PickedFileInfo | null, refusal: string | null) => void),
  menu: {} as Record<string, (() => void) | undefined>,
}));

vi.mock('../desktop/session/VaultProvider', () => ({
  useVault: () => ({
    vault: { id: 'v1' },
    vaults: [{ id: 'v1' }],
    isLocked: false,
    isLoading: false,
    showImportedVault: async () => {},
  }),
}));
vi.mock('../desktop/session/useFreshPageOnLock', () => ({ useFreshPageOnLock: () => {} }));
vi.mock('../desktop/session/lockCause', () => ({ restoreLockCause: async () => {} }));
vi.mock('../desktop/settings/useDesktopDrop', () => ({
  useDesktopDrop: (onFile: typeof host.drop) => {
    host.drop = onFile;
  },
}));
vi.mock('../desktop/settings/useDesktopMenu', () => ({
  useDesktopMenu: (handlers: typeof host.menu) => {
    host.menu = handlers;
  },
}));
vi.mock('../desktop/settings/useDesktopUpdates', () => ({
  useDesktopUpdates: () => ({ prompt: null, checks: null, answer: () => {}, checkNow: () => {} }),
}));

const SLOTS: DesktopSlots = {
  VaultBrowser: () => (
    <div>
      <input aria-label="Search" autoFocus />
      <button data-testid="browser-button">Item</button>
    </div>
  ),
  ImportSheet: ({ onClose }) => (
    <Overlay level={35} scrimLabel="Close" onScrimPress={onClose} width={400} role="dialog" label="Import">
      <div data-testid="import-sheet">
        <button onClick={onClose}>Close import</button>
      </div>
    </Overlay>
  ),
  ReceiveSheet: null,
  openVaultFromFolder: null,
};

afterEach(() => {
  document.body.innerHTML = '';
});

function inert(element: Element | null): boolean {
  return element?.closest('[inert]') != null;
}

test('a message over an open sheet makes the sheet inert until it is dismissed', () => {
  const { root } = mount(
    <ThemeProvider>
      <DesktopPage slots={SLOTS} />
    </ThemeProvider>,
  );
  act(() => host.menu.import?.());
  const sheetButton = root.querySelector('[data-testid="import-sheet"] button');
  expect(inert(sheetButton)).toBe(false);
  expect(inert(root.querySelector('[data-testid="browser-button"]'))).toBe(true);

  act(() => host.drop?.(null, 'Drop one .corvinhall file at a time.'));
  const dialog = root.querySelector('[role="alertdialog"]');
  expect(dialog?.getAttribute('aria-label')).toBe('Drop one .corvinhall file at a time.');
  expect(inert(dialog)).toBe(false);
  expect(inert(sheetButton)).toBe(true);

  click([...dialog!.querySelectorAll('button')].find((b) => b.getAttribute('tabindex') !== '-1'));
  expect(root.querySelector('[role="alertdialog"]')).toBeNull();
  expect(inert(sheetButton)).toBe(false);
  expect(inert(root.querySelector('[data-testid="browser-button"]'))).toBe(true);
});

test('when a sheet closes and nothing has the focus, the field made to take it on arrival takes it', async () => {
  const { root } = mount(
    <ThemeProvider>
      <DesktopPage slots={SLOTS} />
    </ThemeProvider>,
  );
  const search = root.querySelector<HTMLInputElement>('input[aria-label="Search"]')!;
  const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 5)));

  act(() => host.menu.import?.());
  (document.activeElement as HTMLElement | null)?.blur();
  click(root.querySelector('[data-testid="import-sheet"] button'));
  await settle();
  expect(document.activeElement).toBe(search);

  // Focus that came back to something else stays there.
  const item = root.querySelector<HTMLElement>('[data-testid="browser-button"]')!;
  item.focus();
  act(() => host.menu.import?.());
  click(root.querySelector('[data-testid="import-sheet"] button'));
  item.focus();
  await settle();
  expect(document.activeElement).toBe(item);
});

test('no sheet opens unseen beneath a dialog of the main content; one opens again once it is answered', () => {
  let answer = () => {};
  function BrowserWithDialog() {
    const [open, setOpen] = useState(true);
    answer = () => setOpen(false);
    return open ? <ConfirmDialog message="Print anyway?" confirmLabel="Print" onConfirm={() => {}} onCancel={() => {}} /> : null;
  }
  const { root } = mount(
    <ThemeProvider>
      <DesktopPage slots={{ ...SLOTS, VaultBrowser: BrowserWithDialog }} />
    </ThemeProvider>,
  );
  act(() => host.menu.settings?.());
  act(() => host.menu.import?.());
  expect(root.querySelector('[role="dialog"]')).toBeNull();
  expect(root.querySelector('[data-testid="import-sheet"]')).toBeNull();
  act(() => answer());
  act(() => host.menu.import?.());
  expect(root.querySelector('[data-testid="import-sheet"]')).not.toBeNull();
});
