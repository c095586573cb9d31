import { afterEach, expect, test, vi } from 'vitest';
import { ThemeProvider } from './ThemeProvider';
import { click, key, mount } from '../testing/render';
import { ChoiceGroup } from './ChoiceGroup';

afterEach(() => {
  document.body.innerHTML = '';
});

const CHOICES = [
  { key: 'system', label: 'Match system' },
  { key: 'light', label: 'Light' },
  { key: 'dark', label: 'Dark' },
];

function group(selected: string | null, onChoose: (key: string) => void) {
  const { root } = mount(
    <ThemeProvider>
      <ChoiceGroup name="Appearance" choices={CHOICES} selected={selected} onChoose={onChoose} />
    </ThemeProvider>,
  );
  return { group: root.querySelector('[role="radiogroup"]')!, radios: [...root.querySelectorAll<HTMLElement>('[role="radio"]')] };
}

test('announces the setting and which choice is checked; a press chooses', () => {
  const onChoose = vi.fn();
  const { group: g, radios } = group('light', onChoose);
  expect(g.getAttribute('aria-label')).toBe('Appearance');
  expect(radios.map((r) => [r.getAttribute('aria-label'), r.getAttribute('aria-checked'), r.tabIndex])).toEqual([
    ['Match system', 'false', -1],
    ['Light', 'true', 0],
    ['Dark', 'false', -1],
  ]);
  click(radios[2]);
  expect(onChoose).toHaveBeenCalledWith('dark');
});

test.each([
  ['right from the checked choice', 'light', 1, 'ArrowRight', 'dark'],
  ['down wraps to the first', 'dark', 2, 'ArrowDown', 'system'],
  ['left wraps to the last', 'system', 0, 'ArrowLeft', 'dark'],
  ['up', 'dark', 2, 'ArrowUp', 'light'],
])('arrow keys move and choose: %s', (_name, selected, from, keyName, chosen) => {
  const onChoose = vi.fn();
  const { radios } = group(selected, onChoose);
  key(radios[from]!, keyName);
  expect(onChoose).toHaveBeenCalledWith(chosen);
  expect(document.activeElement?.getAttribute('aria-label')).toBe(CHOICES.find((c) => c.key === chosen)!.label);
});

test('with nothing checked, Tab reaches the first choice and nothing is marked', () => {
  const { radios } = group(null, () => {});
  expect(radios.map((r) => r.tabIndex)).toEqual([0, -1, -1]);
  expect(radios.every((r) => r.getAttribute('aria-checked') === 'false')).toBe(true);
});
