import { afterEach, describe, expect, it, vi } from 'vitest';
import { key, mount, type Mounted } from '../../../testing/render';
import { useDesktopShortcuts, type ShortcutHandlers } from './useDesktopShortcuts';

function Screen({ handlers }: { handlers: ShortcutHandlers }) {
  useDesktopShortcuts(handlers, true);
  return (
    <div>
      <div data-desktop-list="true">
        <input data-testid="search" />
      </div>
      <input data-testid="prompt" type="password" />
    </div>
  );
}

describe('useDesktopShortcuts in text fields', () => {
  let mounted: Mounted | null = null;
  afterEach(() => {
    mounted?.unmount();
    mounted = null;
  });

  it.each([
    ['Enter', 'open'],
    ['Escape', 'clearSearch'],
    ['ArrowDown', 'next'],
    ['ArrowUp', 'previous'],
  ] as const)('%s steers the list from the search field but stays with any other field', (name, action) => {
    const handler = vi.fn();
    mounted = mount(<Screen handlers={{ [action]: handler }} />);
    const search = mounted.root.querySelector('[data-testid=search]')!;
    const prompt = mounted.root.querySelector('[data-testid=prompt]')!;

    expect(key(search, name).defaultPrevented).toBe(true);
    expect(handler).toHaveBeenCalledTimes(1);

    expect(key(prompt, name).defaultPrevented).toBe(false);
    expect(handler).toHaveBeenCalledTimes(1);
  });
});
