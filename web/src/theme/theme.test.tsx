import { act } from 'preact/test-utils';
import { afterEach, describe, expect, test } from 'vitest';
import { installFakeMedia, type FakeMedia } from '../testing/fakeMedia';
import { mount } from '../testing/render';
import { resolveIsDark } from './colorScheme';
import { ThemeProvider, useTheme, type ThemeValue } from './ThemeProvider';
import type { ColorSchemePreference } from './tokens';

const DARK = '(prefers-color-scheme: dark)';
let media: FakeMedia | null = null;

afterEach(() => {
  media?.restore();
  media = null;
  document.body.innerHTML = '';
});

describe('resolveIsDark', () => {
  const cases: [ColorSchemePreference, boolean | null, boolean][] = [
    ['dark', false, true],
    ['dark', null, true],
    ['light', true, false],
    ['system', true, true],
    ['system', false, false],
    ['system', null, false],
  ];
  test.each(cases)('%s with the system dark=%s is dark=%s', (preference, system, dark) => {
    expect(resolveIsDark(preference, system)).toBe(dark);
  });
});

function Probe({ seen }: { seen: ThemeValue[] }) {
  seen.push(useTheme());
  return null;
}

describe('ThemeProvider', () => {
  test('follows the system scheme live while the preference is system, and not once light is chosen', () => {
    media = installFakeMedia({ [DARK]: false });
    const seen: ThemeValue[] = [];
    mount(
      <ThemeProvider>
        <Probe seen={seen} />
      </ThemeProvider>,
    );
    const last = () => seen[seen.length - 1]!;
    expect(last().isDark).toBe(false);
    expect(last().colors.background).toBe('#F8F6F1');

    act(() => media!.set(DARK, true));
    expect(last().isDark).toBe(true);
    expect(last().colors.background).toBe('#0F1420');
    expect(document.documentElement.style.getPropertyValue('--ch-background')).toBe('#0F1420');

    act(() => last().setColorSchemePreference('light'));
    expect(last().colorSchemePreference).toBe('light');
    expect(last().isDark).toBe(false);
    act(() => media!.set(DARK, false));
    act(() => media!.set(DARK, true));
    expect(last().isDark).toBe(false);

    act(() => last().setColorSchemePreference('system'));
    expect(last().isDark).toBe(true);
  });

  test('starts light when the web view cannot say which scheme the system has', () => {
    const seen: ThemeValue[] = [];
    mount(
      <ThemeProvider>
        <Probe seen={seen} />
      </ThemeProvider>,
    );
    expect(seen[seen.length - 1]!.isDark).toBe(false);
    expect(seen[seen.length - 1]!.colorSchemePreference).toBe('system');
  });

  test('useTheme outside a provider fails with its message', () => {
    expect(() => mount(<Probe seen={[]} />)).toThrow('useTheme must be used within a ThemeProvider');
  });
});
