import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ThemeProvider, useDesktopPalette, type DesktopPalette } from '../../../theme';
import { mount, type Mounted } from '../../../testing/render';
import { credentialItem, type BrowserItem } from '../model';
import { ListRow } from './ListRow';

const T = '2026-01-01T00:00:00.000Z';
const item = (username: string) =>
  credentialItem({ id: 'c1', vaultId: 'v', label: 'Alpha bank', category: '', createdAt: T, updatedAt: T, username });

// The test document has no pointer events; as in a browser, rows hear them by their lower-case names.
for (const name of ['pointerdown', 'pointerup', 'pointercancel', 'pointerenter', 'pointerleave']) {
  if (!(`on${name}` in HTMLElement.prototype)) {
    Object.defineProperty(HTMLElement.prototype, `on${name}`, { value: null, writable: true, configurable: true });
  }
}

// A colour as the document writes it back.
function css(color: string): string {
  const probe = document.createElement('div');
  probe.style.backgroundColor = color;
  return probe.style.backgroundColor;
}

let mounted: Mounted | null = null;
let palette: DesktopPalette | null = null;
afterEach(() => {
  mounted?.unmount();
  mounted = null;
  vi.useRealTimers();
});

function Row(props: { item: BrowserItem; selected: boolean; onSelect: () => void; onOpen: () => void }) {
  palette = useDesktopPalette();
  return <ListRow {...props} top={64} tabbable={props.selected} showIcon={false} palette={palette} />;
}

function draw(row: BrowserItem, selected = false) {
  const h = { onSelect: vi.fn(), onOpen: vi.fn() };
  mounted = mount(
    <ThemeProvider>
      <Row item={row} selected={selected} {...h} />
    </ThemeProvider>,
  );
  return { button: mounted.root.querySelector('button')!, h };
}

function pointer(target: Element, type: string, init: { button?: number; pointerType?: string } = {}) {
  const event = new MouseEvent(type, { bubbles: true, button: init.button ?? 0 });
  Object.defineProperty(event, 'pointerType', { value: init.pointerType ?? 'mouse' });
  act(() => {
    target.dispatchEvent(event);
  });
}

const press = (button: HTMLButtonElement) => act(() => button.click());

describe('ListRow', () => {
  it.each([
    ['with a subtitle', 'ann', false, 'Alpha bank, ann', 'false', ['Alpha bank', 'ann']],
    ['without one, selected', '', true, 'Alpha bank', 'true', ['Alpha bank']],
  ])('a row %s is a button named by its texts', (_, username, selected, name, ariaSelected, texts) => {
    const { button } = draw(item(username), selected);
    expect(button.getAttribute('type')).toBe('button');
    expect(button.getAttribute('aria-label')).toBe(name);
    expect(button.getAttribute('aria-selected')).toBe(ariaSelected);
    expect([...button.querySelectorAll('.ch-text')].map((t) => t.textContent)).toEqual(texts);
    expect(button.style.top).toBe('64px');
    expect(button.style.backgroundColor).toBe(selected ? css(palette!.rowSelectedBg) : 'transparent');
  });

  it.each([
    ['a click selects', [['click']], 1, 0],
    ['a press held half a second opens, and its click selects nothing', [['down', 0], ['wait', 500], ['up'], ['click']], 0, 1],
    ['a press let go early only selects', [['down', 0], ['wait', 300], ['up'], ['wait', 500], ['click']], 1, 0],
    ['a press that leaves the row opens nothing', [['down', 0], ['leave'], ['wait', 600]], 0, 0],
    [
      'a held secondary button opens nothing',
      [
        ['down', 2],
        ['wait', 600],
      ],
      0,
      0,
    ],
    ['after a long press the next click selects again', [['down', 0], ['wait', 500], ['up'], ['click'], ['click']], 1, 1],
  ] as const)('%s', (_, steps, selects, opens) => {
    vi.useFakeTimers();
    const { button, h } = draw(item('ann'));
    for (const [step, arg] of steps) {
      if (step === 'click') press(button);
      else if (step === 'down') pointer(button, 'pointerdown', { button: arg });
      else if (step === 'up') pointer(button, 'pointerup');
      else if (step === 'leave') pointer(button, 'pointerleave');
      else act(() => void vi.advanceTimersByTime(arg ?? 0));
    }
    expect(h.onSelect).toHaveBeenCalledTimes(selects);
    expect(h.onOpen).toHaveBeenCalledTimes(opens);
  });

  it.each([
    ['a mouse over it', 'mouse', true],
    ['a pen over it', 'pen', false],
  ])('%s shows the hover colour: %s', (_, pointerType, hovered) => {
    const { button } = draw(item('ann'));
    pointer(button, 'pointerenter', { pointerType });
    expect(button.style.backgroundColor).toBe(hovered ? css(palette!.rowHoverBg) : 'transparent');
    pointer(button, 'pointerleave');
    expect(button.style.backgroundColor).toBe('transparent');
  });

  it('the focus draws a ring inside the row, and leaving it takes the ring away', () => {
    const { button } = draw(item('ann'));
    act(() => button.focus());
    expect(button.style.outlineStyle).toBe('solid');
    expect(button.style.outlineOffset).toBe('-2px');
    act(() => button.blur());
    expect(button.style.outlineStyle).not.toBe('solid');
  });
});
