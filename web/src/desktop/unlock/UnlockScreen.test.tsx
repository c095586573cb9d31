// The unlock screen says why the vault locked, whenever the cause arrives: the page may draw before the
// host has handed back the cause it kept across the fresh page.

import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, expect, it } from 'vitest';
import { installFakeHost, vaultHost } from '../../testing/fakeHost';
import { ThemeProvider } from '../../theme/ThemeProvider';
import { setLockCause, type LockCause } from '../session/lockCause';
import { startVaultListRead } from '../session/vaultList';
import { VaultProvider } from '../session/VaultProvider';
import { DESKTOP_COPY } from '../texts';
import { UnlockScreen } from './UnlockScreen';

const fixture = JSON.parse(readFileSync(resolve(__dirname, '../../../test/fixtures/vault-basic.json'), 'utf8')) as {
  vault: Record<string, unknown>;
};

let root: HTMLElement | null = null;

afterEach(() => {
  if (root) act(() => render(null, root as HTMLElement));
  root?.remove();
  root = null;
  setLockCause(null);
  delete window.__CORVINHALL__;
});

const screen = () => (
  <ThemeProvider>
    <VaultProvider>
      <UnlockScreen />
    </VaultProvider>
  </ThemeProvider>
);

type Order = (drawn: HTMLElement, cause: LockCause) => Promise<void>;

const ORDERS: [string, Order][] = [
  [
    'before the first render',
    async (drawn, cause) => {
      setLockCause(cause);
      await act(async () => render(screen(), drawn));
    },
  ],
  [
    'between the first render and its effect',
    async (drawn, cause) => {
      // The effects wait until the end of the act.
      await act(async () => {
        render(screen(), drawn);
        setLockCause(cause);
      });
    },
  ],
  [
    'after the effect',
    async (drawn, cause) => {
      await act(async () => render(screen(), drawn));
      await act(async () => setLockCause(cause));
    },
  ],
];

it.each(ORDERS)('a cause that arrives %s is shown', async (_name, order) => {
  installFakeHost(vaultHost([fixture.vault]));
  // The list is there before the first frame, as the page reads it before it draws.
  await startVaultListRead();
  root = document.createElement('div');
  document.body.append(root);
  await order(root, 'sleep');
  expect(root.querySelector('h1, [role=heading]')).not.toBeNull();
  expect(root.querySelector('[data-testid=lock-cause]')?.textContent).toBe(DESKTOP_COPY.unlock.lockedBecause.sleep);
});
