import { beforeEach, describe, expect, it } from 'vitest';
import type { HostBridge } from '../host';
import { fromByteArray } from '../lib/base64';
import { desktopLink } from './desktopLink';
import { TransferError } from './transferError';

interface Call {
  command: string;
  args: unknown;
}

let calls: Call[];
let channels: ((m: unknown) => void)[];
let answer: (command: string, args: unknown) => unknown;

beforeEach(() => {
  calls = [];
  channels = [];
  answer = (command) => (command === 'link_listen' ? { port: 4242, addresses: ['10.77.0.1'] } : null);
  const bridge: HostBridge = {
    async invoke(command, args) {
      calls.push({ command, args });
      const a = answer(command, args);
      // The host's refusals arrive as JSON strings.
      if (typeof a === 'string') throw a;
      return a;
    },
    async listen() {
      return () => undefined;
    },
    channel(handler) {
      channels.push(handler);
      return { id: channels.length };
    },
    async version() {
      return '1';
    },
  };
  window.__CORVINHALL__ = bridge;
});

const closes = () => calls.filter((c) => c.command === 'link_close').length;
const data = (...b: number[]) => ({ type: 'data', bytes: fromByteArray(Uint8Array.from(b)) });

describe('desktopLink', () => {
  it('listens with a fresh channel and answers the host port and addresses', async () => {
    const l = await desktopLink().listen();
    expect([l.port, l.addresses]).toEqual([4242, ['10.77.0.1']]);
    expect(calls[0]).toEqual({ command: 'link_listen', args: { onEvent: { id: 1 } } });
  });

  const failures: [string, unknown, string][] = [
    ['"no-wifi"', 'no-wifi', 'no-wifi'],
    ['"busy"', 'busy', 'failed'],
    ['a listening error', 'Address in use (os error 98)', 'failed'],
    ['an unexpected answer', { port: 'x' }, 'failed'],
  ];
  it.each(failures)('maps a host answer of %s to %s', async (_n, value, code) => {
    answer = () => value;
    const e = await desktopLink()
      .listen()
      .then(
        () => null,
        (err) => err,
      );
    expect(e).toBeInstanceOf(TransferError);
    expect(e.code).toBe(code);
  });

  it('keeps bytes that arrive before the handlers and delivers them first, in order', async () => {
    const l = await desktopLink().listen();
    const ch = channels[0]!;
    ch({ type: 'accepted' });
    ch(data(1, 2));
    ch(data(3));
    const t = await l.accept();
    const got: number[][] = [];
    let closed = 0;
    t.setHandlers({ onData: (b) => got.push(Array.from(b)), onClose: () => (closed += 1) });
    ch(data(4));
    ch({ type: 'closed' });
    expect(got).toEqual([[1, 2], [3], [4]]);
    expect(closed).toBe(1);
  });

  it('remembers a close reported before the handlers were attached', async () => {
    const l = await desktopLink().listen();
    channels[0]!({ type: 'accepted' });
    channels[0]!(data(7));
    channels[0]!({ type: 'closed' });
    const t = await l.accept();
    const seen: string[] = [];
    t.setHandlers({ onData: () => seen.push('data'), onClose: () => seen.push('close') });
    expect(seen).toEqual(['data', 'close']);
  });

  it('a close before any phone came rejects the connection "closed"', async () => {
    const l = await desktopLink().listen();
    channels[0]!({ type: 'closed' });
    await expect(l.accept()).rejects.toMatchObject({ code: 'closed' });
  });

  it('sends raw bytes and refuses once the page closed the link, asking the host to close once', async () => {
    const l = await desktopLink().listen();
    channels[0]!({ type: 'accepted' });
    const t = await l.accept();
    await t.send(Uint8Array.of(9));
    expect(calls.at(-1)).toEqual({ command: 'link_send', args: Uint8Array.of(9) });
    l.close();
    expect(closes()).toBe(0);
    t.close();
    t.close();
    expect(closes()).toBe(1);
    await expect(t.send(Uint8Array.of(1))).rejects.toMatchObject({ code: 'closed' });
  });

  it("passes the host's refusal of a send on unchanged", async () => {
    answer = (command) => (command === 'link_send' ? 'No connection' : { port: 1, addresses: [] });
    const l = await desktopLink().listen();
    channels[0]!({ type: 'accepted' });
    await expect((await l.accept()).send(Uint8Array.of(1))).rejects.toBe('No connection');
  });

  it("a late close of an ended session leaves the next session's link alone", async () => {
    const first = await desktopLink().listen();
    channels[0]!({ type: 'accepted' });
    const old = await first.accept();
    const second = await desktopLink().listen();
    old.close();
    expect(closes()).toBe(0);
    second.close();
    expect(closes()).toBe(1);
  });
});
