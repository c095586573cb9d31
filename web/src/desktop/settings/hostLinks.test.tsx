import { act } from 'preact/test-utils';
import { afterEach, describe, expect, test, vi } from 'vitest';
import type { HostBridge, HostEvent } from '../../host';
import { installFakeBridge } from '../../testing/fakeBridge';
import { mount } from '../../testing/render';
import { DESKTOP_COPY } from '../texts';
import { updateDialog } from './UpdatePrompt';
import { checkForUpdate, installUpdate } from './updater';
import { parseDroppedFile, useDesktopDrop } from './useDesktopDrop';
import { menuAction, useDesktopMenu, type DesktopMenuHandlers } from './useDesktopMenu';

afterEach(() => {
  delete window.__CORVINHALL__;
  document.body.innerHTML = '';
});

describe('checkForUpdate', () => {
  const answers: [string, () => unknown, unknown][] = [
    ['a newer version', () => ({ available: true, version: '1.2.0' }), { status: 'available', version: '1.2.0' }],
    ['nothing newer', () => ({ available: false, version: null }), { status: 'none' }],
    ['available without a version', () => ({ available: true, version: '' }), { status: 'none' }],
    ['a version that is not text', () => ({ available: true, version: 12 }), { status: 'none' }],
    ['"available" that is not true', () => ({ available: 'yes', version: '1.2.0' }), { status: 'none' }],
    ['no answer', () => null, { status: 'none' }],
    ['offline', () => Promise.reject('offline'), { status: 'problem', problem: 'offline' }],
    ['refused', () => Promise.reject('refused'), { status: 'problem', problem: 'refused' }],
    ['another word', () => Promise.reject('timeout'), { status: 'problem', problem: 'failed' }],
    ['an error object', () => Promise.reject(new Error('offline')), { status: 'problem', problem: 'offline' }],
    ['something else', () => Promise.reject({ code: 42 }), { status: 'problem', problem: 'failed' }],
  ];
  test.each(answers)('%s', async (_name, answer, result) => {
    const { calls } = installFakeBridge(() => answer());
    expect(await checkForUpdate()).toEqual(result);
    expect(calls).toEqual([{ command: 'update_check', args: undefined }]);
  });

  test('with no host it answers failed', async () => {
    expect(await checkForUpdate()).toEqual({ status: 'problem', problem: 'failed' });
  });
});

test.each([
  ['an answer', () => null, null],
  ['refused', () => Promise.reject('refused'), 'refused'],
  ['anything else', () => Promise.reject('disk full'), 'failed'],
])('installUpdate: %s', async (_name, answer, problem) => {
  installFakeBridge(() => answer());
  expect(await installUpdate()).toBe(problem);
});

describe('menu ids', () => {
  const lock = vi.fn();
  const handlers: DesktopMenuHandlers = { lock };
  test.each([
    ['lock', true],
    ['print', false],
    ['__proto__', false],
    ['constructor', false],
    ['toString', false],
    [42, false],
    [null, false],
  ])('%j has an action: %s', (payload, found) => {
    expect(menuAction(handlers, payload) !== null).toBe(found);
  });
});

describe('dropped files', () => {
  const file = { name: 'vault.corvinhall', folder: 'Downloads', size: 1024 };
  test.each([
    ['an accepted file', { Ok: file }, { file, refusal: null }],
    [
      'a refusal',
      { Err: { message: 'Drop one .corvinhall file at a time.' } },
      { file: null, refusal: 'Drop one .corvinhall file at a time.' },
    ],
    ['a file without a size', { Ok: { name: 'a', folder: 'b' } }, null],
    ['a size that is not a number', { Ok: { ...file, size: '1' } }, null],
    ['a refusal without text', { Err: {} }, null],
    ['a bare text', 'vault.corvinhall', null],
    ['nothing', null, null],
  ])('%s', (_name, payload, parsed) => {
    expect(parseDroppedFile(payload)).toEqual(parsed);
  });
});

// A bridge whose events the test sends, recording when listeners end.
function eventBridge() {
  const handlers = new Map<string, (e: HostEvent) => void>();
  let release: (() => void) | null = null;
  const ended: string[] = [];
  const bridge: HostBridge = {
    invoke: () => Promise.reject('unused'),
    listen: (event, handler) =>
      new Promise((resolve) => {
        release = () => {
          handlers.set(event, handler);
          resolve(() => {
            handlers.delete(event);
            ended.push(event);
          });
        };
      }),
    channel: () => ({ id: 1 }),
    version: () => Promise.resolve('1.0.0'),
    shown: () => undefined,
  };
  window.__CORVINHALL__ = bridge;
  return {
    confirm: async () => {
      await act(async () => release?.());
    },
    emit: (event: string, payload: unknown) => act(() => handlers.get(event)?.({ event, payload })),
    ended,
  };
}

describe('host subscriptions', () => {
  test('the menu calls the action of the latest render; unknown ids are ignored; leaving ends the subscription', async () => {
    const host = eventBridge();
    const first = vi.fn();
    const second = vi.fn();
    function Page({ onLock }: { onLock: () => void }) {
      useDesktopMenu({ lock: onLock });
      return null;
    }
    const page = mount(<Page onLock={first} />);
    await host.confirm();
    page.rerender(<Page onLock={second} />);
    host.emit('desktop-menu', 'lock');
    host.emit('desktop-menu', 'guides');
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
    page.unmount();
    expect(host.ended).toEqual(['desktop-menu']);
  });

  test('a drop subscription confirmed after the page left is ended at once', async () => {
    const host = eventBridge();
    const onFile = vi.fn();
    function Page() {
      useDesktopDrop(onFile);
      return null;
    }
    mount(<Page />).unmount();
    await host.confirm();
    expect(host.ended).toEqual(['desktop-import-file']);
    host.emit('desktop-import-file', { Ok: { name: 'a.corvinhall', folder: '', size: 1 } });
    expect(onFile).not.toHaveBeenCalled();
  });

  test('a drop hands over the file or the refusal', async () => {
    const host = eventBridge();
    const onFile = vi.fn();
    function Page() {
      useDesktopDrop(onFile);
      return null;
    }
    mount(<Page />);
    await host.confirm();
    host.emit('desktop-import-file', { Ok: { name: 'a.corvinhall', folder: 'Downloads', size: 9 } });
    host.emit('desktop-import-file', { Err: { message: 'Choose the .corvinhall file you made on your phone.' } });
    host.emit('desktop-import-file', { Ok: 'bad' });
    expect(onFile.mock.calls).toEqual([
      [{ name: 'a.corvinhall', folder: 'Downloads', size: 9 }, null],
      [null, 'Choose the .corvinhall file you made on your phone.'],
    ]);
  });
});

describe('update dialogs', () => {
  const U = DESKTOP_COPY.updates;
  const cases = [
    ['ask', { kind: 'ask' }, U.ask, 'No', 'Check automatically', true, ['answer:on'], ['answer:off']],
    [
      'available',
      { kind: 'available', version: '1.2.0' },
      'Update available: Corvinhall 1.2.0. Install and restart?',
      'Not now',
      'Install and restart',
      false,
      ['install'],
      ['dismiss'],
    ],
    ['installing', { kind: 'installing' }, 'Installing the update…', undefined, 'OK', false, [], []],
    ['up to date', { kind: 'upToDate' }, "You're up to date.", undefined, 'OK', false, ['dismiss'], ['dismiss']],
    [
      'offline',
      { kind: 'problem', problem: 'offline' },
      "Couldn't check for updates. Try again later.",
      undefined,
      'OK',
      false,
      ['dismiss'],
      ['dismiss'],
    ],
    ['refused', { kind: 'problem', problem: 'refused' }, U.refused, undefined, 'OK', false, ['dismiss'], ['dismiss']],
  ] as const;
  test.each(cases)('%s', (_name, prompt, message, cancelLabel, confirmLabel, cancelIsPrimary, onConfirm, onCancel) => {
    let done: string[] = [];
    const dialog = updateDialog(prompt, {
      answer: (v) => done.push(`answer:${v}`),
      install: () => done.push('install'),
      dismiss: () => done.push('dismiss'),
    });
    expect([dialog.message, dialog.cancelLabel, dialog.confirmLabel, dialog.cancelIsPrimary ?? false]).toEqual([
      message,
      cancelLabel,
      confirmLabel,
      cancelIsPrimary,
    ]);
    dialog.onConfirm();
    expect(done).toEqual(onConfirm);
    done = [];
    dialog.onCancel();
    expect(done).toEqual(onCancel);
  });
});
