import { act } from 'preact/test-utils';
import { afterEach, expect, test } from 'vitest';
import { mount } from '../../testing/render';
import type { UpdateChecks } from './updateChecks';
import type { UpdateCheckResult } from './updater';
import { useDesktopUpdates, type DesktopUpdates, type UpdateOperations } from './useDesktopUpdates';

afterEach(() => {
  document.body.innerHTML = '';
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

function run(ops: Partial<UpdateOperations>) {
  let hook!: DesktopUpdates;
  function Probe() {
    hook = useDesktopUpdates(ops);
    return null;
  }
  const page = mount(<Probe />);
  return { get: () => hook, page };
}

const flush = () =>
  act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });

test('choosing "on" stores it before the quiet check, which shows an offer only when there is one', async () => {
  const log: string[] = [];
  const { get } = run({
    load: () => null,
    save: (v) => void log.push(`save:${v}`),
    check: async () => {
      log.push('check');
      return { status: 'none' };
    },
  });
  await flush();
  expect(get().prompt).toEqual({ kind: 'ask' });
  expect(get().checks).toBeNull();
  act(() => get().answer('on'));
  await flush();
  expect(log).toEqual(['save:on', 'check']);
  expect(get().prompt).toBeNull();
  expect(get().checks).toBe('on');
});

test('a loud check while a quiet one runs: the result that arrives last sets the prompt', async () => {
  const checks = [deferred<UpdateCheckResult>(), deferred<UpdateCheckResult>()];
  let n = 0;
  const { get } = run({ load: () => 'on', check: () => checks[n++]!.promise });
  await flush();
  act(() => get().checkNow());
  await flush();
  expect(n).toBe(2);
  checks[1]!.resolve({ status: 'none' });
  await flush();
  expect(get().prompt).toEqual({ kind: 'upToDate' });
  checks[0]!.resolve({ status: 'available', version: '2.0.0' });
  await flush();
  expect(get().prompt).toEqual({ kind: 'available', version: '2.0.0' });
});

test('a failed installation shows its class; a check that throws counts as failed', async () => {
  const { get } = run({
    load: (): UpdateChecks => 'off',
    check: () => Promise.reject(new Error('boom')),
    install: async () => 'refused',
  });
  await flush();
  act(() => get().checkNow());
  await flush();
  expect(get().prompt).toEqual({ kind: 'problem', problem: 'failed' });
  act(() => get().install());
  await flush();
  expect(get().prompt).toEqual({ kind: 'problem', problem: 'refused' });
});
