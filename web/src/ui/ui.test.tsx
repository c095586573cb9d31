import { act } from 'preact/test-utils';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { ICON_GLYPHS } from '../generated/icons';
import { mount } from '../testing/render';
import { ariaAttributes, type AccessibilityProps } from './accessibility';
import { Icon } from './Icon';
import { Pressable } from './Pressable';
import { TextField } from './TextField';

afterEach(() => {
  document.body.innerHTML = '';
  vi.useRealTimers();
});

describe('ariaAttributes', () => {
  const cases: [string, AccessibilityProps, Record<string, string>][] = [
    ['nothing', {}, {}],
    [
      'label and hint',
      { accessibilityLabel: 'Lock', accessibilityHint: 'Locks now' },
      { 'aria-label': 'Lock', 'aria-description': 'Locks now' },
    ],
    ['header is a heading of level 2', { accessibilityRole: 'header' }, { role: 'heading', 'aria-level': '2' }],
    ['header with its level', { accessibilityRole: 'header', accessibilityLevel: 1 }, { role: 'heading', 'aria-level': '1' }],
    ['image is img', { accessibilityRole: 'image' }, { role: 'img' }],
    ['text has no role', { accessibilityRole: 'text' }, {}],
    [
      'a checked radio',
      { accessibilityRole: 'radio', accessibilityState: { checked: true } },
      { role: 'radio', 'aria-checked': 'true' },
    ],
    ['an unchecked radio says so', { accessibilityState: { checked: false } }, { 'aria-checked': 'false' }],
    ['mixed', { accessibilityState: { checked: 'mixed' } }, { 'aria-checked': 'mixed' }],
    [
      'busy and disabled; false flags of those two are left out',
      { accessibilityState: { busy: true, disabled: true, selected: false, expanded: true } },
      { 'aria-busy': 'true', 'aria-disabled': 'true', 'aria-selected': 'false', 'aria-expanded': 'true' },
    ],
    ['not busy, not disabled', { accessibilityState: { busy: false, disabled: false } }, {}],
    [
      'a progress value',
      { accessibilityRole: 'progressbar', accessibilityValue: { min: 0, max: 100, now: 0 } },
      { role: 'progressbar', 'aria-valuemin': '0', 'aria-valuemax': '100', 'aria-valuenow': '0' },
    ],
    ['polite', { accessibilityLiveRegion: 'polite' }, { 'aria-live': 'polite' }],
    ['live region none is off', { accessibilityLiveRegion: 'none' }, { 'aria-live': 'off' }],
    [
      'a modal dialog with ids',
      { accessibilityRole: 'dialog', accessibilityViewIsModal: true, nativeID: 'settings', testID: 'sheet' },
      { role: 'dialog', 'aria-modal': 'true', id: 'settings', 'data-testid': 'sheet' },
    ],
    ['hidden', { accessibilityElementsHidden: true }, { 'aria-hidden': 'true' }],
  ];
  test.each(cases)('%s', (_name, props, attributes) => {
    expect(ariaAttributes(props)).toEqual(attributes);
  });
});

describe('Pressable', () => {
  test('draws from its interaction state and announces a role other than button', () => {
    const { root } = mount(
      <Pressable
        accessibilityRole="radio"
        accessibilityState={{ checked: true }}
        style={({ focused }) => ({ outlineStyle: focused ? 'solid' : 'none' })}
      >
        {({ focused }) => (focused ? 'focused' : 'idle')}
      </Pressable>,
    );
    const button = root.querySelector('button')!;
    expect(button.getAttribute('role')).toBe('radio');
    expect(button.getAttribute('aria-checked')).toBe('true');
    expect(button.textContent).toBe('idle');
    act(() => button.focus());
    expect(button.textContent).toBe('focused');
    expect(button.style.outlineStyle).toBe('solid');
  });
});

describe('TextField', () => {
  test('Enter while an input method is composing does not submit', () => {
    const onSubmit = vi.fn();
    const { root } = mount(<TextField onSubmitEditing={onSubmit} />);
    const input = root.querySelector('input')!;
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', isComposing: true, bubbles: true }));
    expect(onSubmit).not.toHaveBeenCalled();
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    expect(onSubmit).toHaveBeenCalledTimes(1);
  });
});

describe('Icon', () => {
  test('draws the named glyph as inline SVG, hidden from assistive technology', () => {
    const { root } = mount(<Icon name="key-outline" size={20} color="#D4A35A" />);
    const svg = root.querySelector('svg')!;
    expect(svg.getAttribute('aria-hidden')).toBe('true');
    expect(svg.getAttribute('width')).toBe('20');
    expect(svg.querySelectorAll('path').length).toBe(ICON_GLYPHS['key-outline'].length);
    expect(svg.querySelector('path')!.getAttribute('d')).toBe(ICON_GLYPHS['key-outline'][0]![1].d);
  });

  test('every glyph has at least one shape', () => {
    for (const [name, shapes] of Object.entries(ICON_GLYPHS)) expect(shapes.length, name).toBeGreaterThan(0);
  });

  test('a glyph that is not in the set does not compile', () => {
    // @ts-expect-error: not a glyph of the set
    const wrong = <Icon name="key-outlined" />;
    expect(wrong).toBeTruthy();
  });
});
