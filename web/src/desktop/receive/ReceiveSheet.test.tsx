import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HostBridge } from '../../host';
import { click, key, mount, type Mounted } from '../../testing/render';
import { ThemeProvider } from '../../theme';
import { autoLockHeld } from '../session/autoLock';
import { DESKTOP_COPY } from '../texts';
import { ReceiveSheet, type ReceiveSheetProps } from './ReceiveSheet';
import type { TransferState } from './receiving';

// The import sheet is tested on its own; here it only shows what it was handed.
const handed = vi.hoisted(() => ({ props: [] as { transfer?: { key: string; onOutcome: (o: string) => void } }[] }));
vi.mock('../importSheet/ImportSheet', () => ({
  ImportSheet: (props: { transfer?: { key: string; onOutcome: (o: string) => void } }) => {
    handed.props.push(props);
    return <div data-testid="import-sheet">{props.transfer?.key}</div>;
  },
}));

const R = DESKTOP_COPY.receiveSheet;
const CODE = 'corvinhall-transfer:1:' + 'A'.repeat(100);

interface FakeHost {
  calls: string[];
  answers: Record<string, () => Promise<unknown>>;
  emit: (state: TransferState) => void;
}

function installHost(): FakeHost {
  const listeners: ((e: { event: string; payload: unknown }) => void)[] = [];
  const host: FakeHost = {
    calls: [],
    answers: {},
    emit: (state) => act(() => listeners.forEach((l) => l({ event: 'desktop-transfer', payload: state }))),
  };
  const bridge: HostBridge = {
    async invoke(command, args) {
      host.calls.push(
        args && !(args instanceof Uint8Array) && 'outcome' in args ? `${command}:${String(args.outcome)}` : command,
      );
      const answer = host.answers[command];
      return answer ? answer() : null;
    },
    async listen(event, handler) {
      if (event === 'desktop-transfer') listeners.push(handler);
      return () => {
        const i = listeners.indexOf(handler);
        if (i >= 0) listeners.splice(i, 1);
      };
    },
    channel: () => ({ id: 1 }),
    version: async () => '1.0.0',
    shown: () => undefined,
  };
  window.__CORVINHALL__ = bridge;
  return host;
}

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

const button = (label: string) =>
  [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.getAttribute('aria-label') === label) ?? null;
const sheetText = () => document.querySelector('[data-testid=receive-sheet]')?.textContent ?? '';

let host: FakeHost;
let view: Mounted | null;
beforeEach(() => {
  host = installHost();
  handed.props = [];
  view = null;
});
afterEach(() => {
  view?.unmount();
  vi.useRealTimers();
});

async function show(props: Partial<ReceiveSheetProps> = {}) {
  const all: ReceiveSheetProps = { locked: false, onImported: vi.fn(), onClose: vi.fn(), ...props };
  view = mount(
    <ThemeProvider>
      <ReceiveSheet {...all} />
    </ThemeProvider>,
  );
  await settle();
  return all;
}

async function startSession(expiresAt = Date.now() + 180000) {
  host.answers.transfer_start = async () => ({ phase: 'waiting', code: CODE, expiresAt });
  click(button(R.showCode));
  await settle();
}

describe('the receive sheet', () => {
  it("shows a fresh code with its countdown, then the can't-reach note 20 s after the code came", async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval', 'setTimeout', 'clearTimeout'] });
    await show();
    vi.advanceTimersByTime(30000);
    await startSession(Date.now() + 180000);
    expect(document.querySelector('svg[role=img]')?.getAttribute('aria-label')).toBe(R.codeLabel);
    expect(document.querySelector('[data-testid=code-expiry]')?.textContent).toBe(R.expiresIn('3:00'));
    act(() => {
      vi.advanceTimersByTime(19000);
    });
    expect(sheetText()).not.toContain(R.cantReach);
    act(() => {
      vi.advanceTimersByTime(1000);
    });
    expect(sheetText()).toContain(R.cantReach);
    expect(document.querySelector('[data-testid=code-expiry]')?.textContent).toBe(R.expiresIn('2:40'));
  });

  it('shows the number split in two, read digit by digit, and "They don\'t match" cancels and closes', async () => {
    const props = await show();
    await startSession();
    host.emit({ phase: 'confirm', number: '042917', confirmedHere: false });
    const number = document.querySelector('[data-testid=match-number]')!;
    expect(number.textContent).toBe('042 917');
    expect(number.getAttribute('aria-label')).toBe('0 4 2 9 1 7');
    click(button(R.theyMatch));
    await settle();
    expect(host.calls).toContain('transfer_confirm');
    click(button(R.theyDontMatch));
    expect(host.calls.filter((c) => c === 'transfer_cancel')).toHaveLength(1);
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });

  it('ignores the end of a replaced session that arrives before the start answer', async () => {
    await show();
    let answer!: (v: unknown) => void;
    host.answers.transfer_start = () => new Promise((resolve) => (answer = resolve));
    click(button(R.showCode));
    host.emit({ phase: 'failed', reason: 'cancelled', canResume: false });
    expect(sheetText()).toContain(R.making);
    answer({ phase: 'waiting', code: CODE, expiresAt: Date.now() + 180000 });
    await settle();
    expect(sheetText()).toContain(R.scanThis);
  });

  it("asks for the received copy once, hands it over, and finishes with the import sheet's outcome", async () => {
    const props = await show();
    await startSession();
    host.answers.transfer_open_received = async () => ({ key: 'the key from the phone', vaultId: 'v1', size: 10 });
    host.emit({ phase: 'received' });
    host.emit({ phase: 'received' });
    await settle();
    expect(host.calls.filter((c) => c === 'transfer_open_received')).toHaveLength(1);
    expect(document.querySelector('[data-testid=import-sheet]')?.textContent).toBe('the key from the phone');
    expect(autoLockHeld()).toBe(true);
    // A lock after the hand-over is the import sheet's business.
    view!.rerender(
      <ThemeProvider>
        <ReceiveSheet {...props} locked />
      </ThemeProvider>,
    );
    expect(props.onClose).not.toHaveBeenCalled();
    handed.props.at(-1)!.transfer!.onOutcome('saved');
    await settle();
    view!.unmount();
    view = null;
    expect(host.calls).toContain('transfer_finish:saved');
    expect(host.calls).not.toContain('transfer_cancel');
    expect(autoLockHeld()).toBe(false);
  });

  it('a copy that cannot be opened shows the general failure', async () => {
    await show();
    await startSession();
    host.answers.transfer_open_received = async () => Promise.reject('failed');
    host.emit({ phase: 'received' });
    await settle();
    expect(document.querySelector('[data-testid=receive-failure]')?.textContent).toBe(R.failure.failed);
  });

  it.each<[string, TransferState, string]>([
    ['a resumable drop', { phase: 'failed', reason: 'closed', canResume: true }, R.failure.resumable],
    ['a plain drop', { phase: 'failed', reason: 'closed', canResume: false }, R.failure.closed],
    ['a protocol fault', { phase: 'failed', reason: 'protocol', canResume: false }, R.failure.failed],
  ])('%s shows its text', async (_name, state, expected) => {
    await show();
    await startSession();
    host.emit(state);
    expect(document.querySelector('[data-testid=receive-failure]')?.textContent).toBe(expected);
  });

  it('shows 33 % for 1 of 3 bytes, with the percent as the progress value', async () => {
    await show();
    await startSession();
    host.emit({ phase: 'transferring', done: 1, total: 3, resumed: false, restarted: true });
    const bar = document.querySelector('[role=progressbar]')!;
    expect(bar.getAttribute('aria-valuenow')).toBe('33');
    expect(sheetText()).toContain(R.receiving(33));
    expect(sheetText()).toContain(R.restarted);
  });

  it.each<[string, (props: ReceiveSheetProps) => void]>([
    [
      'a lock',
      (props) =>
        view!.rerender(
          <ThemeProvider>
            <ReceiveSheet {...props} locked />
          </ThemeProvider>,
        ),
    ],
    ['Escape', () => key(window, 'Escape')],
    [
      'leaving the page',
      () => {
        view!.unmount();
        view = null;
      },
    ],
  ])('%s before the hand-over cancels the receive once', async (_name, act) => {
    const props = await show();
    await startSession();
    host.emit({ phase: 'transferring', done: 5, total: 10, resumed: false, restarted: false });
    expect(autoLockHeld()).toBe(true);
    act(props);
    await settle();
    view?.unmount();
    view = null;
    expect(host.calls.filter((c) => c === 'transfer_cancel')).toHaveLength(1);
    expect(autoLockHeld()).toBe(false);
  });

  it('a click beside the sheet closes it only while no session runs', async () => {
    const props = await show();
    await startSession();
    const scrim = button(R.close)!;
    click(scrim);
    expect(props.onClose).not.toHaveBeenCalled();
    host.emit({ phase: 'failed', reason: 'expired', canResume: false });
    click(button(R.close));
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });

  it('"no-network" from the start has its own text', async () => {
    await show();
    host.answers.transfer_start = async () => Promise.reject('no-network');
    click(button(R.showCode));
    await settle();
    expect(sheetText()).toContain(R.failure['no-network']);
  });
});
