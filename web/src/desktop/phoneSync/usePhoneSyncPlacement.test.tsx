import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DirectSyncSession, DirectSyncState } from '../../directSync/session';
import { click, mount, type Mounted } from '../../testing/render';
import { ThemeProvider } from '../../theme';
import { DESKTOP_COPY } from '../texts';
import { usePhoneSyncPlacement, type PhoneSyncPlacement } from './usePhoneSyncPlacement';

let emit: (s: DirectSyncState) => void = () => undefined;
function start(): DirectSyncSession {
  let listener: ((s: DirectSyncState) => void) | null = null;
  emit = (s) => act(() => listener?.(s));
  return {
    state: { phase: 'starting' },
    subscribe: (l) => {
      listener = l;
      return () => (listener = null);
    },
    cancel: async () => undefined,
  };
}

let view: Mounted | null = null;
afterEach(() => view?.unmount());

function host(reload: () => void) {
  const seen: { current: PhoneSyncPlacement | null } = { current: null };
  function Host() {
    const placement = usePhoneSyncPlacement({ vaultId: 'v1', locked: false, reload, start });
    seen.current = placement;
    return <div>{placement.sheet}</div>;
  }
  view = mount(
    <ThemeProvider>
      <Host />
    </ThemeProvider>,
  );
  return seen;
}

const showCode = () =>
  click([...document.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === DESKTOP_COPY.phoneSync.showCode));

describe('usePhoneSyncPlacement', () => {
  const cases: [string, Record<string, unknown>, number][] = [
    ['changes without a new password: the bar reloads, not the placement', {}, 0],
    ['a new password with committed changes reloads the list at once', { passwordChanged: { counter: 2 } }, 1],
  ];
  it.each(cases)('%s', (_n, extra, reloads) => {
    const reload = vi.fn();
    const seen = host(reload);
    expect(seen.current!.sheet).toBeNull();
    act(() => seen.current!.openPhoneSync());
    showCode();
    emit({ phase: 'done', outcome: { peerName: 'P', applied: 2, conflictCopies: 0, waiting: 0, ...extra } });
    expect(reload).toHaveBeenCalledTimes(reloads);
    expect(seen.current!.phoneResult?.outcome.changed).toBe(2);
  });

  it('every result gets a new key, also a repeated one', () => {
    const seen = host(() => undefined);
    act(() => seen.current!.openPhoneSync());
    showCode();
    emit({ phase: 'done', outcome: { peerName: 'P', applied: 0, conflictCopies: 0, waiting: 0 } });
    const first = seen.current!.phoneResult!.key;
    click([...document.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === DESKTOP_COPY.phoneSync.done));
    expect(seen.current!.sheet).toBeNull();
    act(() => seen.current!.openPhoneSync());
    showCode();
    emit({ phase: 'done', outcome: { peerName: 'P', applied: 0, conflictCopies: 0, waiting: 0 } });
    expect(seen.current!.phoneResult!.key).toBeGreaterThan(first);
  });
});
