import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { HostBridge } from '../host';
import { fromByteArray } from '../lib/base64';
import { desktopLink } from './desktopLink';
import type { LinkListener } from './sessionTypes';
import { TransferError } from './transferError';

interface Call {
  command: string;
  args: unknown;
  headers?: Record<string, string>;
}

let calls: Call[];
let channels: ((m: unknown) => void)[];
let answer: (command: string, args: unknown) => unknown;
let opened: LinkListener[];

beforeEach(() => {
  calls = [];
  channels = [];
  opened = [];
  answer = (command) => (command === 'link_listen' ? { port: 4242, addresses: ['10.77.0.1'] } : null);
  const bridge: HostBridge = {
    async invoke(command, args, options) {
      calls.push(options?.headers ? { command, args, headers: options.headers } : { command, args });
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
    shown() {},
  };
  window.__CORVINHALL__ = bridge;
});

// Links follow one another: each test closes what it opened, so the next test's first listen goes out.
afterEach(async () => {
  answer = () => null;
  for (const l of opened) {
    l.close();
    // Once a phone came, the transport owns the link.
    l.accept().then(
      (t) => t.close(),
      () => undefined,
    );
  }
  await settle();
});

const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

async function listen(): Promise<LinkListener> {
  const l = await desktopLink().listen();
  opened.push(l);
  return l;
}

const commands = () => calls.map((c) => c.command);
const closes = () => calls.filter((c) => c.command === 'link_close').length;
const data = (...b: number[]) => ({ type: 'data', bytes: fromByteArray(Uint8Array.from(b)) });

describe('desktopLink', () => {
  it('listens with a fresh channel and answers the host port and addresses', async () => {
    const l = await listen();
    expect([l.port, l.addresses]).toEqual([4242, ['10.77.0.1']]);
    expect(calls[0]).toEqual({ command: 'link_listen', args: { onEvent: { id: 1 } } });
  });

  const failures: [string, unknown, string, string[]][] = [
    ['"no-wifi"', 'no-wifi', 'no-wifi', ['link_listen']],
    ['"busy"', 'busy', 'failed', ['link_listen']],
    ['a listening error', 'Address in use (os error 98)', 'failed', ['link_listen']],
    // The host may be listening on that link: nobody could reach it.
    ['an unexpected answer', { port: 'x' }, 'failed', ['link_listen', 'link_close']],
  ];
  it.each(failures)('maps a host answer of %s to %s, and the next listen goes out', async (_n, value, code, seen) => {
    answer = () => value;
    const e = await listen().then(
      () => null,
      (err) => err,
    );
    expect(e).toBeInstanceOf(TransferError);
    expect(e.code).toBe(code);
    expect(commands()).toEqual(seen);
    answer = () => ({ port: 4242, addresses: ['10.77.0.1'] });
    await listen();
    expect(commands()).toEqual([...seen, 'link_listen']);
  });

  it('keeps bytes that arrive before the handlers and delivers them first, in order', async () => {
    const l = await listen();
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
    const l = await listen();
    channels[0]!({ type: 'accepted' });
    channels[0]!(data(7));
    channels[0]!({ type: 'closed' });
    const t = await l.accept();
    const seen: string[] = [];
    t.setHandlers({ onData: () => seen.push('data'), onClose: () => seen.push('close') });
    expect(seen).toEqual(['data', 'close']);
  });

  it('a close before any phone came rejects the connection "closed"', async () => {
    const l = await listen();
    channels[0]!({ type: 'closed' });
    await expect(l.accept()).rejects.toMatchObject({ code: 'closed' });
  });

  it('sends raw bytes and refuses once the page closed the link, asking the host to close once', async () => {
    const l = await listen();
    channels[0]!({ type: 'accepted' });
    const t = await l.accept();
    await t.send(Uint8Array.of(9));
    expect(calls.at(-1)).toEqual({ command: 'link_send', args: Uint8Array.of(9), headers: { 'qz-seq': '0' } });
    l.close();
    expect(closes()).toBe(0);
    t.close();
    t.close();
    expect(closes()).toBe(1);
    await expect(t.send(Uint8Array.of(1))).rejects.toMatchObject({ code: 'closed' });
  });

  // Each send's answer: ok, or the host's refusal.
  const numbering: [string, boolean[], { after?: number }][] = [
    ['all written', [true, true, true], { after: 3 }],
    // The stream has a hole: nothing after it is worth waiting for.
    ['one refused', [true, false, true], {}],
  ];
  it.each(numbering)('numbers its sends from 0 and closes after them: %s', async (_n, oks, close) => {
    let n = 0;
    const pending: (() => void)[] = [];
    const listening = answer;
    answer = (command, args) =>
      command === 'link_send'
        ? new Promise((ok, refuse) => {
            const fine = oks[n++];
            pending.push(() => (fine ? ok(null) : refuse('No connection')));
          })
        : listening(command, args);
    const l = await listen();
    channels[0]!({ type: 'accepted' });
    const t = await l.accept();
    // None waits for the answer before it.
    const sent = oks.map((_, i) => t.send(Uint8Array.of(i)).catch(() => 'refused'));
    await settle();
    expect(calls.filter((c) => c.command === 'link_send').map((c) => c.headers)).toEqual([
      { 'qz-seq': '0' },
      { 'qz-seq': '1' },
      { 'qz-seq': '2' },
    ]);
    for (const p of pending) p();
    await Promise.all(sent);
    t.close();
    expect(calls.at(-1)).toEqual({ command: 'link_close', args: 'after' in close ? close : undefined });
  });

  it("passes the host's refusal of a send on unchanged", async () => {
    answer = (command) => (command === 'link_send' ? 'No connection' : { port: 1, addresses: [] });
    const l = await listen();
    channels[0]!({ type: 'accepted' });
    await expect((await l.accept()).send(Uint8Array.of(1))).rejects.toBe('No connection');
  });

  const endings: [string, (l: LinkListener) => Promise<void>, boolean][] = [
    ['its listener closes before a phone came', async (l) => l.close(), false],
    [
      'its transport closes after the phone came',
      async (l) => {
        channels[0]!({ type: 'accepted' });
        (await l.accept()).close();
      },
      false,
    ],
    ['the host refuses its close', async (l) => l.close(), true],
  ];
  it.each(endings)('the next listen goes out once the link before it closed: %s', async (_n, end, refused) => {
    const listening = answer;
    let answerClose!: () => void;
    const closeAnswered = new Promise<void>((r) => (answerClose = r));
    answer = (command, args) =>
      command === 'link_close'
        ? closeAnswered.then(() => {
            if (refused) throw 'busy';
            return null;
          })
        : listening(command, args);
    const first = await listen();
    const next = listen();
    await settle();
    expect(commands()).toEqual(['link_listen']);
    await end(first);
    await settle();
    // The close is asked for, but the host has not answered it yet.
    expect(commands()).toEqual(['link_listen', 'link_close']);
    answerClose();
    await next;
    expect(commands()).toEqual(['link_listen', 'link_close', 'link_listen']);
    // A late close of the ended link never reaches the host: it would stop the new one.
    await end(first);
    expect(closes()).toBe(1);
  });
});
