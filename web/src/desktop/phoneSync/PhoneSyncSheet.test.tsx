import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DirectSyncSession, DirectSyncState } from '../../directSync/session';
import { click, key, mount, type Mounted } from '../../testing/render';
import { ThemeProvider } from '../../theme';
import { DESKTOP_COPY } from '../texts';
import { PhoneSyncSheet, type PhoneSyncSheetProps } from './PhoneSyncSheet';

const T = DESKTOP_COPY.phoneSync;
const R = DESKTOP_COPY.receiveSheet;
const CODE = 'corvinhall-sync:1:' + 'A'.repeat(100);

interface FakeSession {
  state: DirectSyncState;
  cancelled: number;
  emit(s: DirectSyncState): void;
}

let sessions: FakeSession[] = [];
let view: Mounted | null = null;

function start(): DirectSyncSession {
  let listeners: ((s: DirectSyncState) => void)[] = [];
  const s = {
    state: { phase: 'starting' } as DirectSyncState,
    cancelled: 0,
    subscribe(l: (s: DirectSyncState) => void) {
      listeners.push(l);
      return () => (listeners = listeners.filter((x) => x !== l));
    },
    cancel() {
      s.cancelled += 1;
    },
    emit(next: DirectSyncState) {
      s.state = next;
      act(() => listeners.slice().forEach((l) => l(next)));
    },
  };
  sessions.push(s);
  return s as unknown as DirectSyncSession;
}

afterEach(() => {
  view?.unmount();
  view = null;
  sessions = [];
  vi.useRealTimers();
});

function show(props: Partial<PhoneSyncSheetProps> = {}) {
  const all: PhoneSyncSheetProps = { vaultId: 'v1', locked: false, onResult: vi.fn(), onClose: vi.fn(), start, ...props };
  view = mount(
    <ThemeProvider>
      <PhoneSyncSheet {...all} />
    </ThemeProvider>,
  );
  return all;
}

const button = (label: string) =>
  [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.getAttribute('aria-label') === label) ?? null;
const text = () => document.querySelector('[data-testid=phone-sync-sheet]')?.textContent ?? '';

const done = (applied: number, waiting = 0, passwordChanged?: unknown): DirectSyncState => ({
  phase: 'done',
  outcome: { peerName: 'Pixel', applied, conflictCopies: 0, waiting, ...(passwordChanged ? { passwordChanged } : {}) },
});

describe('the phone sync sheet', () => {
  it('walks from the intro through the code, connecting and syncing to done, reporting once', () => {
    const props = show();
    expect(text()).toContain(T.intro);
    expect(text()).toContain(R.firewall);
    click(button(T.showCode));
    expect(text()).toContain(T.making);
    sessions[0]!.emit({ phase: 'waiting', code: CODE, expiresAt: Date.now() + 180000 });
    expect(document.querySelector('svg[role=img]')?.getAttribute('aria-label')).toBe(T.codeLabel);
    expect(text()).toContain(T.how);
    sessions[0]!.emit({ phase: 'connecting' });
    expect(text()).toContain(T.connecting);
    expect(text()).toContain(T.keepOpen);
    sessions[0]!.emit({ phase: 'syncing', files: 0 });
    expect(text()).toContain('Getting changes…');
    sessions[0]!.emit({ phase: 'syncing', files: 1, peerName: 'Pixel' });
    expect(text()).toContain('Getting changes from Pixel…');
    expect(text()).toContain('1 file received');
    sessions[0]!.emit(done(2, 1));
    expect(document.querySelector('[data-testid=phone-sync-done]')?.textContent).toBe('2 changes from Pixel.' + T.doneWaiting(1));
    sessions[0]!.emit(done(5));
    expect(props.onResult).toHaveBeenCalledTimes(1);
    expect(props.onResult).toHaveBeenCalledWith({ ok: true, changed: 2, waiting: 1 });
    click(button(T.done));
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });

  it("counts down and shows the can't-reach note 20 s after the code came", () => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval', 'setTimeout', 'clearTimeout'] });
    show();
    click(button(T.showCode));
    sessions[0]!.emit({ phase: 'waiting', code: CODE, expiresAt: Date.now() + 180000 });
    expect(document.querySelector('[data-testid=phone-sync-expiry]')?.textContent).toBe(R.expiresIn('3:00'));
    act(() => {
      vi.advanceTimersByTime(19000);
    });
    expect(text()).not.toContain(R.cantReach);
    act(() => {
      vi.advanceTimersByTime(1000);
    });
    expect(text()).toContain(R.cantReach);
    expect(document.querySelector('[data-testid=phone-sync-expiry]')?.textContent).toBe(R.expiresIn('2:40'));
  });

  it('a changed master password is reported not ok, with its note', () => {
    const props = show();
    click(button(T.showCode));
    sessions[0]!.emit(done(3, 0, { counter: 2 }));
    expect(text()).toContain(T.passwordChanged);
    expect(props.onResult).toHaveBeenCalledWith({
      ok: false,
      problem: 'password_changed',
      changed: 3,
      waiting: 0,
      passwordChanged: { counter: 2 },
    });
  });

  it('"Sync again" starts a new session at once; the old one can no longer change the sheet', () => {
    const props = show();
    click(button(T.showCode));
    sessions[0]!.emit({ phase: 'failed', reason: 'closed' });
    expect(document.querySelector('[data-testid=phone-sync-failure]')?.textContent).toBe(T.failures.closed);
    click(button(T.again));
    expect(sessions.length).toBe(2);
    sessions[0]!.emit(done(9));
    expect(text()).toContain(T.making);
    expect(props.onResult).not.toHaveBeenCalled();
  });

  const reasons: [string, string][] = [
    ['handshake', T.failures.handshake],
    ['cancelled', T.failures.cancelled],
    ['something new', T.failures.failed],
  ];
  it.each(reasons)('a failure "%s" shows its text', (reason, expected) => {
    show();
    click(button(T.showCode));
    sessions[0]!.emit({ phase: 'failed', reason: reason as never });
    expect(document.querySelector('[data-testid=phone-sync-failure]')?.textContent).toBe(expected);
  });

  const running: [string, DirectSyncState | null][] = [
    ['intro', null],
    ['starting', { phase: 'starting' }],
    ['waiting', { phase: 'waiting', code: CODE, expiresAt: Date.now() + 180000 }],
    ['connecting', { phase: 'connecting' }],
    ['syncing', { phase: 'syncing', files: 0 }],
    ['done', done(0)],
  ];
  it.each(running)('Escape in %s closes the sheet and cancels its session', (_n, state) => {
    const props = show();
    if (state) {
      click(button(T.showCode));
      if (state.phase !== 'starting') sessions[0]!.emit(state);
    }
    const e = key(window, 'Escape');
    expect(e.defaultPrevented).toBe(true);
    expect(props.onClose).toHaveBeenCalledTimes(1);
    if (state) expect(sessions[0]!.cancelled).toBe(1);
  });

  it('a click beside the dialog closes it only when no session runs', () => {
    const props = show();
    click(button(T.showCode));
    sessions[0]!.emit({ phase: 'syncing', files: 0 });
    click(button(T.close));
    expect(props.onClose).not.toHaveBeenCalled();
    sessions[0]!.emit(done(0));
    click(button(T.close));
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });

  it('a lock closes the sheet and cancels the session; unmounting cancels too', () => {
    const props = show();
    click(button(T.showCode));
    view!.rerender(
      <ThemeProvider>
        <PhoneSyncSheet vaultId="v1" locked onResult={props.onResult} onClose={props.onClose} start={start} />
      </ThemeProvider>,
    );
    expect(props.onClose).toHaveBeenCalled();
    expect(sessions[0]!.cancelled).toBeGreaterThanOrEqual(1);
    view!.unmount();

    const other = show();
    click(button(T.showCode));
    view!.unmount();
    view = null;
    expect(sessions[1]!.cancelled).toBe(1);
    expect(other.onClose).not.toHaveBeenCalled();
  });
});
