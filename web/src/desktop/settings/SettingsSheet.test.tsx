import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { Vault } from '../../db/repositories/vaults';
import { installFakeBridge } from '../../testing/fakeBridge';
import { click, key, mount } from '../../testing/render';
import { ThemeProvider, useTheme, type ThemeValue } from '../../theme/ThemeProvider';
import { DESKTOP_COPY } from '../texts';
import type { UpdateChecks } from './updateChecks';

const vaults: Vault[] = [];
vi.mock('../session/VaultProvider', () => ({ useVault: () => ({ vaults }) }));

const { SettingsSheet } = await import('./SettingsSheet');

function vault(id: string, name: string, createdAt: string): Vault {
  const none = '';
  return {
    id,
    name,
    createdAt,
    updatedAt: createdAt,
    salt: none,
    wrappedDek: none,
    verificationToken: none,
    biometricEnabled: false,
  };
}

let theme: ThemeValue;
function Probe() {
  theme = useTheme();
  return null;
}

const flush = () =>
  act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });

async function open(props: { updateChecks?: UpdateChecks; onUpdateChecks?: (v: 'on' | 'off') => void } = {}) {
  const onClose = vi.fn();
  const page = mount(
    <ThemeProvider>
      <Probe />
      <SettingsSheet onClose={onClose} {...props} />
    </ThemeProvider>,
  );
  await flush();
  const sheet = page.root.querySelector<HTMLElement>('[role="dialog"]')!;
  const radio = (label: string) => sheet.querySelector<HTMLElement>(`[role="radio"][aria-label="${label}"]`)!;
  const checked = () =>
    [...sheet.querySelectorAll('[role="radiogroup"]')].map((g) => [
      g.getAttribute('aria-label'),
      g.querySelector('[role="radio"][aria-checked="true"]')?.getAttribute('aria-label') ?? null,
    ]);
  return { page, sheet, onClose, radio, checked };
}

beforeEach(() => {
  vaults.length = 0;
  installFakeBridge();
});

afterEach(() => {
  delete window.__CORVINHALL__;
  window.localStorage.clear();
  document.body.innerHTML = '';
});

describe('what the sheet shows when it opens', () => {
  test.each([
    [null, 'Match system', '5 minutes'],
    ['900000', 'Match system', '15 minutes'],
    ['120000', 'Match system', null],
    ['not a time', 'Match system', '5 minutes'],
  ])('a stored idle time of %j', async (stored, appearance, idle) => {
    if (stored !== null) window.localStorage.setItem('auto_lock_timeout_ms', stored);
    const { checked } = await open();
    expect(checked()).toEqual([
      ['Appearance', appearance],
      ['Lock after no use', idle],
      ['Updates', "Don't check"],
    ]);
  });

  test('one line per copy in the order of the vault list, then the version, then the read-only note', async () => {
    vaults.push(vault('b', 'Work', '2026-03-03T10:00:00.000Z'), vault('a', 'Family', '2025-12-31T12:00:00.000Z'));
    const { sheet } = await open();
    const text = sheet.textContent!;
    const lines = ['Work · restored ', 'Family · restored ', 'Corvinhall for desktop 1.0.0', DESKTOP_COPY.readOnly];
    const at = lines.map((l) => text.indexOf(l));
    expect(at.every((i) => i >= 0)).toBe(true);
    expect([...at].sort((x, y) => x - y)).toEqual(at);
  });

  test('a version read that fails leaves the version line out', async () => {
    window.__CORVINHALL__!.version = () => Promise.reject(new Error('denied'));
    const { sheet } = await open();
    expect(sheet.textContent).not.toContain('Corvinhall for desktop');
    expect(sheet.textContent).toContain(DESKTOP_COPY.readOnly);
  });
});

describe('choices', () => {
  test('appearance re-themes the page at once and is stored; following the system removes the key', async () => {
    const { radio, checked } = await open();
    click(radio('Dark'));
    expect(theme.isDark).toBe(true);
    expect(window.localStorage.getItem('corvinhall_desktop_appearance')).toBe('dark');
    expect(checked()[0]).toEqual(['Appearance', 'Dark']);
    click(radio('Match system'));
    expect(theme.colorSchemePreference).toBe('system');
    expect(window.localStorage.getItem('corvinhall_desktop_appearance')).toBeNull();
  });

  test('the idle time is stored as milliseconds', async () => {
    const { radio, checked } = await open();
    click(radio('1 minute'));
    await flush();
    expect(window.localStorage.getItem('auto_lock_timeout_ms')).toBe('60000');
    expect(checked()[1]).toEqual(['Lock after no use', '1 minute']);
  });

  // [setting, pressed, reported]
  test.each([
    [null, "Don't check", 'off'],
    [null, 'Check automatically', 'on'],
    ['off', 'Check automatically', 'on'],
    ['on', "Don't check", 'off'],
    ['on', 'Check automatically', null],
    ['off', "Don't check", null],
  ] as const)('updates set to %j: pressing %s reports %j', async (setting, label, reported) => {
    const onUpdateChecks = vi.fn();
    const { radio } = await open({ updateChecks: setting, onUpdateChecks });
    click(radio(label));
    expect(onUpdateChecks.mock.calls).toEqual(reported === null ? [] : [[reported]]);
  });
});

test('Escape leaves the sheet open; Done and a click on the scrim close it', async () => {
  const { page, sheet, onClose } = await open();
  key(sheet, 'Escape');
  key(window, 'Escape');
  expect(onClose).not.toHaveBeenCalled();
  const scrim = page.root.querySelector<HTMLElement>('button[tabindex="-1"][aria-label="Done"]')!;
  click(scrim);
  click([...sheet.querySelectorAll('button')].find((b) => b.textContent === 'Done'));
  expect(onClose).toHaveBeenCalledTimes(2);
});
