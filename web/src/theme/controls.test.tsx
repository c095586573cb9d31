import { render, type ComponentChildren } from 'preact';
import { useRef } from 'preact/hooks';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { installFakeMedia, type FakeMedia } from '../testing/fakeMedia';
import { click, key, mount } from '../testing/render';
import { BrandMark } from './BrandMark';
import { Button } from './Button';
import { ConfirmDialog } from './ConfirmDialog';
import { Input } from './Input';
import { SmallButton } from './SmallButton';
import { ThemeProvider } from './ThemeProvider';
import { usePressScale, type PressScale } from './interaction';
import { useInert } from './useInert';
import { lightColors } from './tokens';

afterEach(() => {
  document.body.innerHTML = '';
});

const themed = (node: ComponentChildren) => <ThemeProvider>{node}</ThemeProvider>;
/** A #RRGGBB token as the computed style writes it. */
const rgb = (hex: string) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ')})`;

describe('Button', () => {
  test('a loading button ignores presses, is busy and shows its spinner in place of its icon', () => {
    const onPress = vi.fn();
    const { root, rerender } = mount(themed(<Button title="Unlock" icon="lock-open-outline" onPress={onPress} />));
    const button = root.querySelector('button')!;
    expect(button.getAttribute('aria-label')).toBe('Unlock');
    expect(button.querySelector('svg.ch-icon')).not.toBeNull();
    click(button);
    expect(onPress).toHaveBeenCalledTimes(1);

    rerender(themed(<Button title="Unlock" icon="lock-open-outline" onPress={onPress} loading />));
    click(button);
    expect(onPress).toHaveBeenCalledTimes(1);
    expect(button.getAttribute('aria-busy')).toBe('true');
    expect(button.getAttribute('aria-disabled')).toBe('true');
    expect(button.querySelector('svg.ch-icon')).toBeNull();
    expect(button.querySelector('.ch-spinner')).not.toBeNull();
    expect(button.style.opacity).toBe('0.5');
  });

  test('a disabled button ignores presses and stays focusable', () => {
    const onPress = vi.fn();
    const { root } = mount(themed(<Button title="Go" onPress={onPress} disabled accessibilityLabel="Go now" />));
    const button = root.querySelector('button')!;
    click(button);
    expect(onPress).not.toHaveBeenCalled();
    expect(button.disabled).toBe(false);
    expect(button.getAttribute('aria-label')).toBe('Go now');
  });
});

describe('SmallButton', () => {
  test.each([
    ['with an action', true, false, null],
    ['without an action', false, false, 'true'],
    ['disabled', true, true, 'true'],
  ])('%s', (_name, hasAction, disabled, ariaDisabled) => {
    const onPress = vi.fn();
    const { root } = mount(themed(<SmallButton label="Copy" onPress={hasAction ? onPress : undefined} disabled={disabled} />));
    const button = root.querySelector('button')!;
    click(button);
    expect(button.getAttribute('aria-disabled')).toBe(ariaDisabled);
    expect(onPress).toHaveBeenCalledTimes(ariaDisabled ? 0 : 1);
    expect(button.getAttribute('aria-label')).toBe('Copy');
  });
});

describe('Input', () => {
  test('a masked field reveals and hides its text, and keeps text and toggle when it stops being editable', () => {
    const { root, rerender } = mount(themed(<Input label="Master password" secureTextEntry value="hunter2" />));
    const input = () => root.querySelector('input')!;
    const toggle = () => root.querySelector('button')!;
    expect(input().type).toBe('password');
    expect(input().getAttribute('autocomplete')).toBe('off');
    expect(input().getAttribute('aria-label')).toBe('Master password');
    expect(toggle().getAttribute('aria-label')).toBe('Show password');
    expect(toggle().getAttribute('aria-description')).toBe('Double tap to reveal the password');

    click(toggle());
    expect(input().type).toBe('text');
    expect(toggle().getAttribute('aria-label')).toBe('Hide password');
    expect(toggle().getAttribute('aria-description')).toBe('Double tap to hide the password');

    rerender(themed(<Input label="Master password" secureTextEntry value="hunter2" editable={false} />));
    expect(input().value).toBe('hunter2');
    expect(input().readOnly).toBe(true);
    expect(toggle()).not.toBeNull();
    click(toggle());
    expect(input().type).toBe('password');
  });

  test.each([
    ['an editable field with the focus has the accent border', true, true, lightColors.accent, '1', 'text'],
    ['an editable field without the focus', true, false, lightColors.border, '1', 'text'],
    ['a field that takes no typing looks disabled, also with the focus', false, true, lightColors.border, '0.5', 'default'],
    ['a field that takes no typing, without the focus', false, false, lightColors.border, '0.5', 'default'],
  ])('%s', (_name, editable, focused, border, opacity, cursor) => {
    const { root } = mount(themed(<Input label="Master password" secureTextEntry value="" editable={editable} />));
    const input = root.querySelector('input')!;
    if (focused) act(() => input.focus());
    expect(document.activeElement === input).toBe(focused);
    const frame = input.parentElement!;
    expect([frame.style.borderColor, frame.style.opacity, input.style.cursor]).toEqual([rgb(border), opacity, cursor]);
  });

  test.each([
    ['a masked field', true, false],
    ['an ordinary field', false, true],
  ])('%s is spell-checked: %s, also once revealed', (_name, secure, spellcheck) => {
    // jsdom lacks the standard spellcheck property, which reflects the attribute as "true" or "false".
    Object.defineProperty(HTMLElement.prototype, 'spellcheck', {
      configurable: true,
      get(this: HTMLElement) {
        return this.getAttribute('spellcheck') !== 'false';
      },
      set(this: HTMLElement, on: boolean) {
        this.setAttribute('spellcheck', String(on));
      },
    });
    try {
      const { root } = mount(themed(<Input label="Field" secureTextEntry={secure} value="hunter2" />));
      expect(root.querySelector('input')!.spellcheck).toBe(spellcheck);
      if (secure) click(root.querySelector('button'));
      expect(root.querySelector('input')!.spellcheck).toBe(spellcheck);
    } finally {
      delete (HTMLElement.prototype as { spellcheck?: boolean }).spellcheck;
    }
  });

  test('typing reports the text and Enter submits', () => {
    const onChangeText = vi.fn();
    const onSubmitEditing = vi.fn();
    const { root } = mount(themed(<Input label="Name" value="" onChangeText={onChangeText} onSubmitEditing={onSubmitEditing} />));
    const input = root.querySelector('input')!;
    input.value = 'abc';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    expect(onChangeText).toHaveBeenCalledWith('abc');
    key(input, 'Enter');
    expect(onSubmitEditing).toHaveBeenCalledTimes(1);
    expect(input.type).toBe('text');
  });
});

describe('ConfirmDialog', () => {
  test('Escape is caught on the window: it cancels, goes no further into the page, and other window listeners still hear it', () => {
    const onCancel = vi.fn();
    const onConfirm = vi.fn();
    const onWindow = vi.fn();
    const onPage = vi.fn();
    window.addEventListener('keydown', onWindow, true);
    const { root } = mount(
      themed(<ConfirmDialog message="Print?" confirmLabel="Print anyway" onConfirm={onConfirm} onCancel={onCancel} />),
    );
    root.addEventListener('keydown', onPage);
    const event = key(root, 'Escape');
    window.removeEventListener('keydown', onWindow, true);
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(onConfirm).not.toHaveBeenCalled();
    expect(event.defaultPrevented).toBe(true);
    expect(onWindow).toHaveBeenCalledTimes(1);
    expect(onPage).not.toHaveBeenCalled();
  });

  test('without a cancel label it still cancels on a click outside the card, which is named by the confirm label', () => {
    const onCancel = vi.fn();
    const { root } = mount(
      themed(<ConfirmDialog message="Up to date" confirmLabel="OK" onConfirm={() => {}} onCancel={onCancel} />),
    );
    const dialog = root.querySelector('[role="alertdialog"]')!;
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(dialog.getAttribute('aria-label')).toBe('Up to date');
    const buttons = [...root.querySelectorAll('button')];
    expect(buttons.map((b) => b.getAttribute('aria-label'))).toEqual(['OK', 'OK']);
    click(buttons[0]);
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  test('buttons: cancel then confirm; which one is primary follows cancelIsPrimary; of two dialogs, Escape cancels only the one on top', () => {
    const first = vi.fn();
    const second = vi.fn();
    const confirm = vi.fn();
    const { root } = mount(
      themed(
        <>
          <ConfirmDialog
            message="A"
            confirmLabel="Check automatically"
            cancelLabel="No"
            cancelIsPrimary
            onConfirm={confirm}
            onCancel={first}
          />
          <ConfirmDialog message="B" confirmLabel="Print anyway" cancelLabel="Cancel" onConfirm={confirm} onCancel={second} />
        </>,
      ),
    );
    const rows = [...root.querySelectorAll('[role="alertdialog"]')].map((d) =>
      [...d.querySelectorAll('button')].map((b) => [b.getAttribute('aria-label'), b.style.backgroundColor]),
    );
    const [[noLabel, noBg], [yesLabel, yesBg]] = rows[0] as [[string, string], [string, string]];
    expect([noLabel, yesLabel]).toEqual(['No', 'Check automatically']);
    expect(noBg).toBe('rgb(27, 42, 74)');
    expect(yesBg).not.toBe('rgb(27, 42, 74)');
    expect(rows[1]![1]![1]).toBe('rgb(27, 42, 74)');
    click(root.querySelectorAll('[role="alertdialog"]')[1]!.querySelectorAll('button')[1]);
    expect(confirm).toHaveBeenCalledTimes(1);
    key(document.body, 'Escape');
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
  });

  test('the key listener goes when the dialog does', () => {
    const onCancel = vi.fn();
    const { unmount } = mount(themed(<ConfirmDialog message="M" confirmLabel="OK" onConfirm={() => {}} onCancel={onCancel} />));
    unmount();
    key(document.body, 'Escape');
    expect(onCancel).not.toHaveBeenCalled();
  });
});

function InertBox({ inert }: { inert: boolean }) {
  const ref = useRef<HTMLDivElement>(null);
  useInert(ref, inert);
  return <div ref={ref} id="box" />;
}

test('useInert sets and clears the attribute with its flag, and leaves the element clean when it goes', () => {
  const { root, rerender, unmount } = mount(<InertBox inert />);
  const box = root.querySelector('#box')!;
  expect(box.hasAttribute('inert')).toBe(true);
  rerender(<InertBox inert={false} />);
  expect(box.hasAttribute('inert')).toBe(false);
  rerender(<InertBox inert />);
  expect(box.hasAttribute('inert')).toBe(true);
  unmount();
  expect(box.hasAttribute('inert')).toBe(false);
});

test('useInert changes the attribute in the same commit as its flag, before any later task runs', () => {
  const root = document.createElement('div');
  document.body.append(root);
  render(<InertBox inert />, root);
  expect(root.querySelector('#box')!.hasAttribute('inert')).toBe(true);
  render(<InertBox inert={false} />, root);
  expect(root.querySelector('#box')!.hasAttribute('inert')).toBe(false);
  render(null, root);
});

test.each([
  [44, '3.5', ['22', '27.28', '16.72']],
  [63, '3.5', ['31.5', '39.06', '23.94']],
  [64, '2.5', ['32', '39.68', '24.32']],
  [120, '2.5', ['60', '74.4', '45.6']],
])('the brand mark drawn at %i has an outline %s wide and its letter at (50, 62) in 38 of 100', (size, width, letter) => {
  const { root } = mount(<BrandMark size={size} />);
  const paths = root.querySelectorAll('path');
  expect(paths[1]!.getAttribute('stroke-width')).toBe(width);
  expect(paths[0]!.getAttribute('fill-opacity')).toBe('0.15');
  expect(root.querySelector('g')!.getAttribute('transform')).toBe(`scale(${size / 100})`);
  const text = root.querySelector('text')!;
  expect(text.textContent).toBe('C');
  expect(['x', 'y', 'font-size'].map((name) => text.getAttribute(name))).toEqual(letter);
  expect(root.querySelector('svg')!.getAttribute('width')).toBe(String(size));
});

describe('press scale', () => {
  let media: FakeMedia | null = null;
  afterEach(() => {
    media?.restore();
    media = null;
  });

  function Probe({ seen }: { seen: PressScale[] }) {
    seen.push(usePressScale());
    return null;
  }

  test.each([
    ['shrinks to 0.97 while pressed and springs back', false, 0.97],
    ['stays at 1 under reduced motion', true, 1],
  ])('%s', (_name, reduced, pressedScale) => {
    media = installFakeMedia({ '(prefers-reduced-motion: reduce)': reduced });
    const seen: PressScale[] = [];
    mount(<Probe seen={seen} />);
    const last = () => seen[seen.length - 1]!;
    expect(last().style.transition).toEqual(reduced ? 'none' : expect.stringContaining('transform'));
    act(() => last().pressIn());
    expect(last().scale).toBe(pressedScale);
    expect(last().style.transform).toBe(reduced ? undefined : 'scale(0.97)');
    act(() => last().pressOut());
    expect(last().scale).toBe(1);
  });

  test('reduced motion turning on while pressed sets the scale to 1 at once', () => {
    media = installFakeMedia({ '(prefers-reduced-motion: reduce)': false });
    const seen: PressScale[] = [];
    mount(<Probe seen={seen} />);
    act(() => seen[seen.length - 1]!.pressIn());
    expect(seen[seen.length - 1]!.scale).toBe(0.97);
    act(() => media!.set('(prefers-reduced-motion: reduce)', true));
    expect(seen[seen.length - 1]!.scale).toBe(1);
  });
});
