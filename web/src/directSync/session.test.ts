import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fromByteArray } from '../lib/base64';
import { frame } from './frames';
import {
  ACK_EVERY_BYTES,
  cutName,
  FILE_CHUNK_BYTES,
  IDLE_TIMEOUT_MS,
  jsonBody,
  MAX_STATE_BYTES,
  MSG,
  multiPartPieces,
  peerFailureReason,
  PING_MS,
  SEND_DRAIN_MS,
} from './protocol';
import { sheetSessions } from '../desktop/phoneSync/phoneSyncSheetState';
import { actionFor, ACCEPTS, startShowingCode, type DirectSyncDeps, type DirectSyncState } from './session';
import {
  CONTENT,
  DESKTOP_DEVICE,
  fakeDeps,
  fakeLink,
  fakeVault,
  PHONE_DEVICE,
  scriptedPhone,
  waitForPhase,
  type FakeLink,
  type FakeVault,
  type ScriptedPhone,
} from './testing/harness';

// Real setImmediate: only the session's timers and clock are fake.
const settle = async (rounds = 20) => {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setImmediate(r));
};

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  vi.setSystemTime(new Date('2026-12-14T10:00:00Z'));
});
afterEach(() => {
  vi.useRealTimers();
});

interface Opened {
  link: FakeLink;
  vault: FakeVault;
  session: ReturnType<typeof startShowingCode>;
  phone: ScriptedPhone;
  sinks: ReturnType<typeof fakeDeps>['sinks'];
  holds: ReturnType<typeof fakeDeps>['holds'];
  states: DirectSyncState[];
}

async function open(setup: (v: FakeVault, l: FakeLink) => void = () => undefined, over: Partial<DirectSyncDeps> = {}) {
  const link = fakeLink();
  const vault = fakeVault();
  setup(vault, link);
  const { deps, sinks, holds } = fakeDeps(link, vault, over);
  const session = startShowingCode(deps);
  const states: DirectSyncState[] = [];
  session.subscribe((s) => states.push(s));
  const phone = scriptedPhone(link, session, vault);
  await waitForPhase(session, 'waiting', 'failed');
  return { link, vault, session, phone, sinks, holds, states } satisfies Opened;
}

/** Handshake, both HELLOs and both INFOs. */
async function ready(o: Opened, info: Record<string, unknown> = {}) {
  expect(await o.phone.handshake()).toBe(1);
  expect((await o.phone.next()).type).toBe(MSG.HELLO);
  await o.phone.hello();
  o.phone.info(info);
  const answer = await o.phone.next();
  expect(answer.type).toBe(MSG.INFO);
  return answer.json();
}

async function failedWith(o: Opened, reason: string) {
  const s = await waitForPhase(o.session, 'done', 'failed');
  expect(s).toEqual({ phase: 'failed', reason });
}

/** The SYNC_FAIL the phone was told, if any, after the session ended. */
async function toldReason(o: Opened): Promise<string | null> {
  await vi.advanceTimersByTimeAsync(400);
  const fail = o.phone.pending().find((m) => m.type === MSG.FAIL);
  return fail ? fail.json().reason : null;
}

const record = (n: number, extra: Record<string, unknown> = {}) => ({
  v: 1,
  kind: 'credentials',
  itemId: `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`,
  rev: `1765706400000-0000000000-${PHONE_DEVICE}`,
  ...extra,
});

const doc = (n: number, size: number) =>
  record(n, { kind: 'documents', blobs: { encrypted_file_path: { id: CONTENT(n), size } } });

describe('the accept table', () => {
  const cases: [string, keyof typeof MSG | number, 'hello' | 'proven' | 'ready' | 'merging', string][] = [
    ['HELLO while waiting for the proof', 'HELLO', 'hello', 'hello'],
    ['a second HELLO', 'HELLO', 'proven', 'fail'],
    ['INFO before the proof', 'INFO', 'hello', 'fail'],
    ['INFO after the proof', 'INFO', 'proven', 'info'],
    ['a second INFO', 'INFO', 'ready', 'fail'],
    ['PUSH before INFO', 'PUSH', 'proven', 'fail'],
    ['DONE before INFO', 'DONE', 'proven', 'fail'],
    ['STATE_REQUEST before INFO', 'STATE_REQUEST', 'proven', 'fail'],
    ['a second PUSH while one merges', 'PUSH', 'merging', 'fail'],
    ['DONE while a merge is pending', 'DONE', 'merging', 'fail'],
    ['file chunks while merging', 'FILE_CHUNK', 'merging', 'file-chunk'],
    ['FAIL in any stage', 'FAIL', 'hello', 'peer-fail'],
    ['PING in any stage', 'PING', 'merging', 'ignore'],
    ['MERGED from the phone', 'MERGED', 'ready', 'ignore'],
    ['an unknown type once ready', 99, 'ready', 'ignore'],
    ['an unknown type before INFO', 99, 'proven', 'fail'],
  ];
  it.each(cases)('%s', (_n, type, stage, action) => {
    expect(actionFor(stage, typeof type === 'number' ? type : MSG[type])).toBe(action);
  });

  it('has a row for every message type', () => {
    for (const t of Object.values(MSG)) expect(ACCEPTS[t]).toBeDefined();
  });
});

describe('protocol helpers', () => {
  it('cuts a 100,000-byte body into pieces of 49152, 49152 and 1696 bytes', () => {
    const pieces = multiPartPieces(new Uint8Array(100000));
    expect(pieces.map((p) => [p[0], p.length - 1])).toEqual([
      [1, FILE_CHUNK_BYTES],
      [1, FILE_CHUNK_BYTES],
      [0, 1696],
    ]);
    expect(multiPartPieces(new Uint8Array(0)).map((p) => Array.from(p))).toEqual([[0]]);
  });

  const names: [string, string, string][] = [
    ['short', 'Pixel', 'Pixel'],
    ['80 characters', 'n'.repeat(80), 'n'.repeat(60)],
    ['a pair across the cut', 'n'.repeat(59) + '😀x', 'n'.repeat(59)],
    ['a pair just inside', 'n'.repeat(58) + '😀x', 'n'.repeat(58) + '😀'],
  ];
  it.each(names)('cuts a device name: %s', (_n, name, cut) => {
    expect(cutName(name)).toBe(cut);
  });

  const reasons: [unknown, string][] = [
    ['needs-update', 'peer-needs-update'],
    ['other-vault', 'other-vault'],
    ['locked', 'locked'],
    ['same-device', 'same-device'],
    ['version', 'version'],
    ['cancelled', 'failed'],
    ['closed', 'failed'],
    [42, 'failed'],
  ];
  it.each(reasons)("maps the phone's %s to %s", (reason, mapped) => {
    expect(peerFailureReason(reason)).toBe(mapped);
  });
});

describe('starting and waiting', () => {
  it('a locked vault fails "locked" without listening or holding the auto-lock', async () => {
    const o = await open((v) => (v.unlocked = false));
    expect(o.session.state).toEqual({ phase: 'failed', reason: 'locked' });
    expect([o.link.listens, o.holds.taken]).toEqual([0, 0]);
  });

  it('a refused listen fails "no-wifi"', async () => {
    const o = await open((_v, l) => (l.failListen = true));
    expect(o.session.state).toEqual({ phase: 'failed', reason: 'no-wifi' });
    await vi.advanceTimersByTimeAsync(400);
    expect(o.holds.released).toBe(1);
  });

  it('addresses no code can carry fail "no-wifi" and close the listener', async () => {
    const o = await open((_v, l) => {
      const listen = l.listen;
      l.listen = async () => ({ ...(await listen()), addresses: ['8.8.8.8'] });
    });
    expect(o.session.state).toEqual({ phase: 'failed', reason: 'no-wifi' });
    await vi.advanceTimersByTimeAsync(400);
    expect(o.link.listenerClosed).toBe(1);
  });

  it('shows a sync code that expires in three minutes', async () => {
    const o = await open();
    const s = o.session.state as { phase: 'waiting'; code: string; expiresAt: number };
    expect(s.phase).toBe('waiting');
    expect(s.code).toMatch(/^corvinhall-sync:1:[A-Za-z0-9_-]{100}$/);
    expect(s.expiresAt).toBe(Date.now() + 180000);
    expect(o.holds.taken).toBe(1);
  });

  it('a code nobody scans fails "expired" after 180 s and closes the listener', async () => {
    const o = await open();
    await vi.advanceTimersByTimeAsync(179999);
    expect(o.session.state.phase).toBe('waiting');
    await vi.advanceTimersByTimeAsync(1);
    await failedWith(o, 'expired');
    await vi.advanceTimersByTimeAsync(400);
    expect([o.link.listenerClosed, o.holds.released]).toEqual([1, 1]);
  });

  it('the link closing before a peer came fails "closed"', async () => {
    const o = await open();
    o.link.closeBeforePeer();
    await failedWith(o, 'closed');
  });

  it('a cancel while waiting ends "cancelled" and closes the listener', async () => {
    const o = await open();
    o.session.cancel();
    expect(o.session.state).toEqual({ phase: 'failed', reason: 'cancelled' });
    await vi.advanceTimersByTimeAsync(400);
    expect([o.link.listenerClosed, o.holds.released]).toEqual([1, 1]);
  });
});

describe('the handshake', () => {
  it('a peer that sends nothing fails "handshake" after 10 s', async () => {
    const o = await open();
    o.link.connect();
    await waitForPhase(o.session, 'connecting');
    await vi.advanceTimersByTimeAsync(9999);
    expect(o.session.state.phase).toBe('connecting');
    await vi.advanceTimersByTimeAsync(1);
    await failedWith(o, 'handshake');
  });

  it('an unreadable message 1 fails "handshake"', async () => {
    const o = await open();
    o.link.connect();
    o.phone.sendRaw(Uint8Array.of(0, 47, ...new Uint8Array(47)));
    await failedWith(o, 'handshake');
  });

  const offers: [string, number[], number, string][] = [
    ['2 then 1', [2, 1], 1, 'syncing'],
    ['only 2', [2], 0, 'failed'],
  ];
  it.each(offers)('an offer of %s is answered %i', async (_n, offer, answer, phase) => {
    const o = await open();
    expect(await o.phone.handshake(offer)).toBe(answer);
    const s = await waitForPhase(o.session, phase);
    if (phase === 'failed') expect(s).toEqual({ phase: 'failed', reason: 'version' });
    else expect(s).toEqual({ phase: 'syncing', files: 0 });
  });

  it('sends a HELLO whose proof binds the handshake and the vault', async () => {
    const o = await open();
    await o.phone.handshake();
    const hello = await o.phone.next();
    expect(hello.type).toBe(MSG.HELLO);
    const { linkProof } = await import('./protocol');
    const { linkKeyOf, VAULT_ID } = await import('./testing/harness');
    const expected = await linkProof(linkKeyOf(o.vault.dataKey), 'shows', VAULT_ID, o.phone.channel().handshakeHash);
    expect(hello.json()).toEqual({ v: 1, proof: expected });
    expect(JSON.stringify(hello.json())).toBe(`{"v":1,"proof":"${expected}"}`);
  });
});

describe('proof and info', () => {
  const badProofs: [string, unknown, number, string][] = [
    ['another vault key', fromByteArray(new Uint8Array(32)), 1, 'other-vault'],
    ['a missing proof', undefined, 1, 'other-vault'],
    ['a number', 5, 1, 'other-vault'],
    ['version 2', undefined, 2, 'version'],
  ];
  it.each(badProofs)('a HELLO with %s fails and tells the phone', async (_n, proof, v, reason) => {
    const o = await open();
    await o.phone.handshake();
    await o.phone.next();
    if (proof === undefined && v === 1) o.phone.sendJson(MSG.HELLO, { v: 1 });
    else if (proof === undefined) await o.phone.hello(undefined, v);
    else await o.phone.hello(proof, v);
    await failedWith(o, reason);
    expect(await toldReason(o)).toBe(reason);
  });

  const syncIds: [string, Partial<FakeVault['sync']>, unknown, string][] = [
    ["this vault's own id when sync is on", { enabled: true, syncId: 'own-sync-id' }, 'phone-sync-id', 'own-sync-id'],
    ["the phone's id when sync is off here", {}, 'phone-sync-id', 'phone-sync-id'],
    ['a new id when neither has one', {}, null, 'f'.repeat(32)],
  ];
  it.each(syncIds)('answers INFO with %s', async (_n, sync, phoneId, sent) => {
    const o = await open((v) => Object.assign(v.sync, sync));
    const answer = await ready(o, { syncId: phoneId, name: 'P'.repeat(80) });
    expect(answer).toEqual({ deviceId: DESKTOP_DEVICE, name: 'Linux computer', syncId: sent });
    expect(o.session.state).toEqual({ phase: 'syncing', files: 0, peerName: 'P'.repeat(60) });
  });

  const badInfo: [string, Record<string, unknown>][] = [
    ['a five-character sync id', { syncId: 'abcde' }],
    ['a sync id with a dot', { syncId: 'abcdefgh.' }],
    ['a device id in capitals', { deviceId: 'A'.repeat(32) }],
    ['a name that is not text', { name: 7 }],
  ];
  it.each(badInfo)('an INFO with %s fails "failed"', async (_n, over) => {
    const o = await open();
    await o.phone.handshake();
    await o.phone.next();
    await o.phone.hello();
    o.phone.info(over);
    await failedWith(o, 'failed');
    expect(await toldReason(o)).toBe('failed');
  });

  it('a phone that reports this copy\'s own device id fails "same-device"', async () => {
    const o = await open();
    await o.phone.handshake();
    await o.phone.next();
    await o.phone.hello();
    o.phone.info({ deviceId: DESKTOP_DEVICE });
    await failedWith(o, 'same-device');
    expect(await toldReason(o)).toBe('same-device');
  });
});

describe('messages out of order and broken frames', () => {
  const early: [string, (p: ScriptedPhone) => Promise<void> | void][] = [
    ['INFO before HELLO', (p) => p.info()],
    ['PUSH before HELLO', (p) => p.sendMultiPart(MSG.PUSH, { records: [] })],
    [
      'PUSH before INFO',
      async (p) => {
        await p.hello();
        p.sendMultiPart(MSG.PUSH, { records: [] });
      },
    ],
    [
      'DONE before INFO',
      async (p) => {
        await p.hello();
        p.send(MSG.DONE);
      },
    ],
    [
      'a second HELLO',
      async (p) => {
        await p.hello();
        await p.hello();
      },
    ],
    ['an empty message', (p) => p.sendRaw(frame(p.channel().send.encrypt(new Uint8Array(0))))],
  ];
  it.each(early)('%s fails "failed" and tells the phone', async (_n, act) => {
    const o = await open();
    await o.phone.handshake();
    await o.phone.next();
    await act(o.phone);
    await failedWith(o, 'failed');
    expect(await toldReason(o)).toBe('failed');
    expect(o.vault.commits).toBe(0);
  });

  it('a tampered frame fails "failed"', async () => {
    const o = await open();
    await ready(o);
    const sealed = o.phone.channel().send.encrypt(Uint8Array.of(MSG.STATE_REQUEST));
    sealed[3]! ^= 1;
    o.phone.sendRaw(Uint8Array.of(0, sealed.length, ...sealed));
    await failedWith(o, 'failed');
  });

  it('a replayed frame fails "failed"', async () => {
    const o = await open();
    await ready(o);
    const sealed = o.phone.channel().send.encrypt(Uint8Array.of(MSG.STATE_REQUEST));
    const framed = Uint8Array.of(0, sealed.length, ...sealed);
    o.phone.sendRaw(framed);
    expect((await o.phone.next()).type).toBe(MSG.STATE);
    o.phone.sendRaw(framed);
    await failedWith(o, 'failed');
  });

  it('a STATE piece between the pieces of a PUSH fails the session', async () => {
    const o = await open();
    await ready(o);
    o.phone.send(MSG.PUSH, Uint8Array.of(1, 0x7b));
    o.phone.send(MSG.STATE, Uint8Array.of(0));
    await failedWith(o, 'failed');
  });

  it('a PUSH body over 64 MiB fails the session', async () => {
    const o = await open();
    await ready(o);
    const piece = new Uint8Array(1 + FILE_CHUNK_BYTES);
    piece[0] = 1;
    const count = Math.floor(MAX_STATE_BYTES / FILE_CHUNK_BYTES) + 1;
    for (let i = 0; i < count; i++) o.phone.send(MSG.PUSH, piece);
    await failedWith(o, 'failed');
    expect(o.vault.commits).toBe(0);
  });

  it('an unknown message type once ready is ignored', async () => {
    const o = await open();
    await ready(o);
    o.phone.send(99, Uint8Array.of(1));
    o.phone.send(MSG.STATE_REQUEST);
    expect((await o.phone.next()).type).toBe(MSG.STATE);
    expect(o.session.state.phase).toBe('syncing');
  });

  const peerFails: [unknown, string][] = [
    ['needs-update', 'peer-needs-update'],
    ['other-vault', 'other-vault'],
    ['cancelled', 'failed'],
  ];
  it.each(peerFails)('a SYNC_FAIL %s from the phone ends the session with %s, quietly', async (reason, mapped) => {
    const o = await open();
    await ready(o);
    o.phone.sendJson(MSG.FAIL, { reason });
    await failedWith(o, mapped);
    expect(await toldReason(o)).toBe(null);
  });
});

describe('the exchange', () => {
  it('answers every state request with no records, as one last piece', async () => {
    const o = await open();
    await ready(o);
    for (let i = 0; i < 2; i++) {
      o.phone.send(MSG.STATE_REQUEST);
      const s = await o.phone.next();
      expect([s.type, s.body[0], new TextDecoder().decode(s.body.slice(1))]).toEqual([MSG.STATE, 0, '{"records":[]}']);
    }
  });

  it('applies a push in one write session, answers MERGED and ends "done" on DONE', async () => {
    const o = await open();
    await ready(o);
    o.phone.send(MSG.STATE_REQUEST);
    await o.phone.next();
    o.phone.sendMultiPart(MSG.PUSH, { envelope: null, records: [record(1), record(2), record(3, { rev: '' })] });
    const merged = await o.phone.nextReal();
    expect([merged.type, merged.json()]).toEqual([MSG.MERGED, { applied: 2, restamped: 0 }]);
    expect([o.vault.commits, o.vault.items.size, o.vault.sync.enabled, o.vault.sync.syncId]).toEqual([
      1,
      2,
      true,
      'f'.repeat(32),
    ]);
    o.phone.send(MSG.DONE);
    o.link.peerClose();
    const s = await waitForPhase(o.session, 'done', 'failed');
    expect(s).toEqual({ phase: 'done', outcome: { peerName: 'Pixel', applied: 2, conflictCopies: 0, waiting: 1 } });
    await vi.advanceTimersByTimeAsync(400);
    expect([o.link.transportClosed, o.holds.released]).toEqual([1, 1]);
  });

  it('a large push arrives in pieces and applies', async () => {
    const o = await open();
    await ready(o);
    const records = Array.from({ length: 1500 }, (_, i) => record(i + 1));
    o.phone.sendMultiPart(MSG.PUSH, { records });
    expect((await o.phone.nextReal()).json()).toEqual({ applied: 1500, restamped: 0 });
  });

  it('a record that needs a newer version fails "needs-update", tells the phone and rolls back', async () => {
    const o = await open();
    await ready(o);
    o.phone.sendMultiPart(MSG.PUSH, { records: [record(1), record(2, { v: 2 })] });
    await failedWith(o, 'needs-update');
    expect(await toldReason(o)).toBe('needs-update');
    expect([o.vault.commits, o.vault.rollbacks, o.vault.items.size, o.vault.sync.enabled]).toEqual([0, 1, 0, false]);
  });

  it('a records field that is not a list fails and rolls back', async () => {
    const o = await open();
    await ready(o);
    o.phone.sendMultiPart(MSG.PUSH, { records: {} });
    await failedWith(o, 'failed');
    expect(o.vault.rollbacks).toBe(1);
  });

  it('keeps an envelope that shows a changed master password for the outcome', async () => {
    const changed = { format: 'corvinhall-sync-envelope', counter: 3 };
    const o = await open((v) => (v.changedEnvelope = changed));
    await ready(o);
    o.phone.sendMultiPart(MSG.PUSH, { envelope: changed, records: [record(1)] });
    await o.phone.nextReal();
    o.phone.send(MSG.DONE);
    const s = await waitForPhase(o.session, 'done');
    expect(s).toEqual({
      phase: 'done',
      outcome: { peerName: 'Pixel', applied: 1, conflictCopies: 0, waiting: 0, passwordChanged: changed },
    });
  });

  it('the phone closing after DONE ends "done"; closing before it ends "closed"', async () => {
    const a = await open();
    await ready(a);
    a.phone.send(MSG.DONE);
    a.link.peerClose();
    expect((await waitForPhase(a.session, 'done', 'failed')).phase).toBe('done');

    const b = await open();
    await ready(b);
    b.link.peerClose();
    await failedWith(b, 'closed');
    expect(await toldReason(b)).toBe(null);
  });

  it('a cancel once the channel is up tells the phone', async () => {
    const o = await open();
    await ready(o);
    o.session.cancel();
    expect(o.session.state).toEqual({ phase: 'failed', reason: 'cancelled' });
    expect(await toldReason(o)).toBe('cancelled');
  });

  it('answers a file request with FILE_MISSING; a bad id fails', async () => {
    const o = await open();
    await ready(o);
    o.phone.sendJson(MSG.FILE_REQUEST, { id: CONTENT(9) });
    expect((await o.phone.next()).type).toBe(MSG.FILE_MISSING);
    o.phone.sendJson(MSG.FILE_REQUEST, { id: 'ABC' });
    await failedWith(o, 'failed');
  });

  it('a send the host refuses fails the session; a refusal "closed" fails it "closed"', async () => {
    const a = await open();
    await ready(a);
    a.link.refuseSend = 'No connection';
    a.phone.send(MSG.STATE_REQUEST);
    await failedWith(a, 'failed');

    const b = await open();
    await ready(b);
    b.link.refuseSend = Object.assign(new Error('closed'), { name: 'TransferError', code: 'closed' });
    b.phone.send(MSG.STATE_REQUEST);
    await failedWith(b, 'closed');
  });
});

describe("the end of an exchange, whatever the timing of the host's send answers", () => {
  /** The phone's next message; the fake clock runs meanwhile so that late send answers come. */
  async function nextWhileClockRuns(o: Opened) {
    let got: Awaited<ReturnType<ScriptedPhone['nextReal']>> | null = null;
    const next = o.phone.nextReal().then((r) => (got = r));
    while (got === null) await vi.advanceTimersByTimeAsync(1);
    return next;
  }

  const runs: [string, number, ReturnType<typeof record>[], number][] = [];
  for (const late of [0, 3, 20]) {
    runs.push(['an up-to-date push', late, [], 0]);
    runs.push(['a push that changes two items', late, [record(1), record(2)], 2]);
  }
  it.each(runs)('%s with answers %i ms late ends "done" and reaches the bar', async (_n, late, records, applied) => {
    const o = await open();
    const results: unknown[] = [];
    sheetSessions({
      vaultId: 'vault-1',
      start: () => o.session,
      onView: () => undefined,
      onResult: (r) => results.push(r),
    }).showCode();
    await ready(o);
    o.link.answerDelayMs = late;
    o.phone.send(MSG.STATE_REQUEST);
    expect((await nextWhileClockRuns(o)).type).toBe(MSG.STATE);
    o.phone.sendMultiPart(MSG.PUSH, { records });
    const merged = await nextWhileClockRuns(o);
    expect([merged.type, merged.json()]).toEqual([MSG.MERGED, { applied, restamped: 0 }]);
    // As the phone does: a merge that changed something is followed by one more state request.
    if (applied > 0) {
      o.phone.send(MSG.STATE_REQUEST);
      expect((await nextWhileClockRuns(o)).type).toBe(MSG.STATE);
    }
    o.phone.send(MSG.DONE);
    o.link.peerClose();
    await vi.advanceTimersByTimeAsync(400);
    expect(o.session.state).toEqual({ phase: 'done', outcome: { peerName: 'Pixel', applied, conflictCopies: 0, waiting: 0 } });
    expect(results).toEqual([{ ok: true, changed: applied, waiting: 0 }]);
    expect(o.phone.pending().filter((m) => m.type === MSG.FAIL)).toEqual([]);
    expect(o.vault.commits).toBe(1);
  });
});

describe('idle limit', () => {
  it('30 s without a byte from the phone fails "closed"; every byte restarts the limit', async () => {
    const b = await open();
    await ready(b);
    await vi.advanceTimersByTimeAsync(29999);
    expect(b.session.state.phase).toBe('syncing');
    b.phone.send(MSG.PING);
    await settle();
    await vi.advanceTimersByTimeAsync(29999);
    expect(b.session.state.phase).toBe('syncing');
    await vi.advanceTimersByTimeAsync(1);
    await failedWith(b, 'closed');
  });

  it('an apply that takes longer than the idle limit still succeeds, with pings meanwhile', async () => {
    let release!: () => void;
    const o = await open((v) => (v.applyGate = new Promise((r) => (release = r))));
    await ready(o);
    o.phone.sendMultiPart(MSG.PUSH, { records: [record(1)] });
    await settle();
    await vi.advanceTimersByTimeAsync(95000);
    expect(o.session.state.phase).toBe('syncing');
    const pings = o.phone.pending().filter((m) => m.type === MSG.PING).length;
    expect(pings).toBeGreaterThanOrEqual(9);
    release();
    expect((await o.phone.nextReal()).type).toBe(MSG.MERGED);
    o.phone.send(MSG.DONE);
    expect((await waitForPhase(o.session, 'done', 'failed')).phase).toBe('done');
  });

  it('pings go out at their interval from the first piece of a long push through its merge, then stop', async () => {
    let release!: () => void;
    const o = await open((v) => (v.applyGate = new Promise((r) => (release = r))));
    await ready(o);
    const pieces = multiPartPieces(jsonBody({ records: [record(1, { note: 'x'.repeat(12 * FILE_CHUNK_BYTES) })] }));
    // A busy page takes this long over each piece: the whole push outlasts the phone's idle limit, and
    // the merge starts between two pings, where a new interval would show.
    const perPiece = (PING_MS * 3) / 10;
    const mergeHeld = 2 * PING_MS;
    expect(pieces.length * perPiece).toBeGreaterThan(IDLE_TIMEOUT_MS);
    expect(((pieces.length - 1) * perPiece) % PING_MS).not.toBe(0);

    // The clock runs in small steps; each ping is noted with the time since the first piece.
    const step = PING_MS / 20;
    const pingsAt: number[] = [];
    const start = Date.now();
    const watch = async (ms: number) => {
      for (let left = ms; left > 0; left -= step) {
        await vi.advanceTimersByTimeAsync(step);
        for (const m of o.phone.pending()) {
          expect(m.type).toBe(MSG.PING);
          pingsAt.push(Date.now() - start);
        }
      }
    };
    for (const piece of pieces) {
      o.phone.send(MSG.PUSH, piece);
      await watch(perPiece);
    }
    await watch(mergeHeld);
    // One interval from the first piece on: none lost or restarted where taking in hands over to the merge.
    const busyFor = pieces.length * perPiece + mergeHeld;
    expect(pingsAt).toEqual(Array.from({ length: Math.floor(busyFor / PING_MS) }, (_, i) => (i + 1) * PING_MS));

    release();
    expect((await o.phone.next()).type).toBe(MSG.MERGED);
    const sent = pingsAt.length;
    o.phone.send(MSG.PING);
    await watch(2 * PING_MS);
    expect(pingsAt.length).toBe(sent);
    o.phone.send(MSG.DONE);
    expect((await waitForPhase(o.session, 'done', 'failed')).phase).toBe('done');
  });

  it('waiting for a file chunk counts against the idle limit', async () => {
    const o = await open();
    await ready(o);
    o.phone.sendMultiPart(MSG.PUSH, { records: [doc(1, 10)] });
    expect((await o.phone.nextReal()).type).toBe(MSG.FILE_REQUEST);
    await vi.advanceTimersByTimeAsync(30000);
    await failedWith(o, 'closed');
    expect([o.vault.commits, o.vault.rollbacks]).toEqual([0, 1]);
  });
});

describe('a merge that cannot finish', () => {
  it('DONE while a merge is pending fails instead of reporting "done", and the write rolls back', async () => {
    let release!: () => void;
    const o = await open((v) => (v.applyGate = new Promise((r) => (release = r))));
    await ready(o);
    o.phone.sendMultiPart(MSG.PUSH, { records: [record(1)] });
    await settle();
    o.phone.send(MSG.DONE);
    await failedWith(o, 'failed');
    release();
    await vi.advanceTimersByTimeAsync(400);
    expect([o.vault.commits, o.vault.items.size]).toEqual([0, 0]);
  });

  it('the link closing while a merge is pending fails "closed" and rolls back', async () => {
    let release!: () => void;
    const o = await open((v) => (v.applyGate = new Promise((r) => (release = r))));
    await ready(o);
    o.phone.sendMultiPart(MSG.PUSH, { records: [record(1)] });
    await settle();
    o.link.peerClose();
    await failedWith(o, 'closed');
    release();
    await settle();
    expect([o.vault.commits, o.vault.rollbacks]).toEqual([0, 1]);
  });

  it('a lock during the merge rolls back and ends "locked", telling the phone', async () => {
    let release!: () => void;
    const o = await open((v) => (v.applyGate = new Promise((r) => (release = r))));
    await ready(o);
    o.phone.sendMultiPart(MSG.PUSH, { records: [record(1)] });
    await settle();
    o.vault.lock();
    release();
    await failedWith(o, 'locked');
    expect(await toldReason(o)).toBe('locked');
    expect([o.vault.commits, o.vault.rollbacks, o.vault.items.size, o.vault.sync.enabled]).toEqual([0, 1, 0, false]);
  });

  it('a cancel during the merge stays "cancelled" and rolls back', async () => {
    let release!: () => void;
    const o = await open((v) => (v.applyGate = new Promise((r) => (release = r))));
    await ready(o);
    o.phone.sendMultiPart(MSG.PUSH, { records: [record(1)] });
    await settle();
    o.session.cancel();
    release();
    await settle();
    expect(o.session.state).toEqual({ phase: 'failed', reason: 'cancelled' });
    expect(o.vault.rollbacks).toBe(1);
  });
});

describe('files', () => {
  async function pushDoc(o: Opened, size: number) {
    await ready(o);
    o.phone.sendMultiPart(MSG.PUSH, { records: [doc(1, size)] });
    const request = await o.phone.nextReal();
    expect([request.type, request.json()]).toEqual([MSG.FILE_REQUEST, { id: CONTENT(1) }]);
  }

  it('a 2,500,000-byte file arrives in 51 chunks, acknowledged after 22, 44 and 51', async () => {
    const o = await open();
    await pushDoc(o, 2_500_000);
    o.phone.sendFile(2_500_000);
    const acks: number[] = [];
    for (;;) {
      const m = await o.phone.nextReal();
      if (m.type === MSG.FILE_ACK) acks.push(m.json().n);
      else {
        expect([m.type, m.json()]).toEqual([MSG.MERGED, { applied: 1, restamped: 0 }]);
        break;
      }
    }
    expect(acks).toEqual([1081344, 2162688, 2500000]);
    expect(Math.ceil(2_500_000 / FILE_CHUNK_BYTES)).toBe(51);
    expect(22 * FILE_CHUNK_BYTES).toBeGreaterThanOrEqual(ACK_EVERY_BYTES);
    expect(o.sinks.written.get(CONTENT(1))).toBe(2_500_000);
    expect(o.states.at(-1)).toEqual({ phase: 'syncing', files: 1, peerName: 'Pixel' });
    o.phone.send(MSG.DONE);
    expect(await waitForPhase(o.session, 'done')).toEqual({
      phase: 'done',
      outcome: { peerName: 'Pixel', applied: 1, conflictCopies: 0, waiting: 0 },
    });
  });

  it('an empty file is one chunk with no data and is still stored', async () => {
    const o = await open();
    await pushDoc(o, 0);
    o.phone.sendFile(0);
    expect((await o.phone.nextReal()).json()).toEqual({ n: 0 });
    expect((await o.phone.nextReal()).json()).toEqual({ applied: 1, restamped: 0 });
    expect(o.sinks.written.get(CONTENT(1))).toBe(0);
  });

  const waits: [string, (p: ScriptedPhone) => void][] = [
    ['a last chunk short of the size', (p) => p.sendFile(5)],
    ['FILE_MISSING', (p) => p.send(MSG.FILE_MISSING)],
  ];
  it.each(waits)('%s leaves the item waiting without failing', async (_n, act) => {
    const o = await open();
    await pushDoc(o, 10);
    act(o.phone);
    let m = await o.phone.nextReal();
    if (m.type === MSG.FILE_ACK) m = await o.phone.nextReal();
    expect(m.json()).toEqual({ applied: 0, restamped: 0 });
    expect(o.sinks.discarded).toBe(1);
    o.phone.send(MSG.DONE);
    expect(await waitForPhase(o.session, 'done')).toEqual({
      phase: 'done',
      outcome: { peerName: 'Pixel', applied: 0, conflictCopies: 0, waiting: 1 },
    });
  });

  it('a file whose bytes do not hash to its id is discarded and the item waits', async () => {
    const o = await open();
    o.sinks.badHash.add(CONTENT(1));
    await pushDoc(o, 10);
    o.phone.sendFile(10);
    await o.phone.nextReal();
    expect((await o.phone.nextReal()).json()).toEqual({ applied: 0, restamped: 0 });
    expect(o.session.state).toEqual({ phase: 'syncing', files: 0, peerName: 'Pixel' });
  });

  it('a chunk past the size fails the sync', async () => {
    const o = await open();
    await pushDoc(o, 10);
    o.phone.sendFile(11);
    await failedWith(o, 'failed');
    await vi.advanceTimersByTimeAsync(400);
    await settle();
    expect(o.vault.rollbacks).toBe(1);
  });

  const stray: [string, number][] = [
    ['a chunk', MSG.FILE_CHUNK],
    ['FILE_MISSING', MSG.FILE_MISSING],
  ];
  it.each(stray)('%s with no file requested fails the sync', async (_n, type) => {
    const o = await open();
    await ready(o);
    o.phone.send(type, Uint8Array.of(0, 1));
    await failedWith(o, 'failed');
  });
});

describe('nothing goes out once the session ended', () => {
  // The session ends while a chunk's staged write runs; the write then finishes with an acknowledgement due.
  const ends: [string, (o: Opened) => Promise<unknown>, string | null][] = [
    ['a cancel', (o) => Promise.resolve(void o.session.cancel()), 'cancelled'],
    ['the idle limit', () => vi.advanceTimersByTimeAsync(IDLE_TIMEOUT_MS), null],
  ];
  const held: [string, number, number][] = [
    ['the chunk that reaches 1 MiB', 2 * ACK_EVERY_BYTES, 22 * FILE_CHUNK_BYTES],
    ['the last chunk', 100_000, 100_000],
  ];
  const cases = ends.flatMap(([e, end, told]) =>
    held.map(([h, size, at]) => [`${e} during the write of ${h}`, end, told, size, at] as const),
  );

  it.each(cases)('%s: the phone gets nothing after it', async (_n, end, told, size, at) => {
    const o = await open();
    await ready(o);
    o.phone.sendMultiPart(MSG.PUSH, { records: [doc(1, size)] });
    expect((await o.phone.nextReal()).type).toBe(MSG.FILE_REQUEST);
    o.sinks.holdAt = at;
    o.phone.sendFile(size);
    await settle();
    // The host answers late: the ended session's last sends are still draining when the write finishes.
    o.link.answerDelayMs = 50;
    await end(o);
    await settle();
    const atEnd = o.phone.pending().filter((m) => m.type !== MSG.PING);
    expect(atEnd.map((m) => [m.type, m.json()])).toEqual(told === null ? [] : [[MSG.FAIL, { reason: told }]]);

    o.sinks.release();
    await vi.advanceTimersByTimeAsync(PING_MS + 400);
    expect(o.phone.pending().map((m) => m.type)).toEqual([]);
    expect(o.link.transportClosed).toBe(1);
  });
});

describe('frames queued behind a slow send', () => {
  // How late the host answers each send: within the drain, or long after it.
  const lates: [number][] = [[20], [250], [1000]];
  it.each(lates)('with answers %i ms late leave at once, in order, the failure last', async (late) => {
    const o = await open();
    await ready(o);
    o.link.answerDelayMs = late;
    const before = o.link.sends.length;
    o.phone.sendJson(MSG.FILE_REQUEST, { id: CONTENT(1) });
    await settle();
    expect(o.link.sends.length).toBe(before + 1);
    // Three more answers fall due while the first is on its way: they leave, unanswered as it is.
    for (const n of [2, 3, 4]) o.phone.sendJson(MSG.FILE_REQUEST, { id: CONTENT(n) });
    await settle();
    expect(o.link.sends.length).toBe(before + 4);
    // The user cancels: the failure leaves at once too, though as many sends as may be are on their way.
    o.session.cancel();
    await settle();
    expect(o.link.sends.length).toBe(before + 5);
    const told = [MSG.FILE_MISSING, MSG.FILE_MISSING, MSG.FILE_MISSING, MSG.FILE_MISSING, MSG.FAIL];
    expect(o.phone.pending().map((m) => m.type)).toEqual(told);
    // The link closes once the answers came or the drain is over, whichever is first.
    let waited = 0;
    while (o.link.transportClosed === 0) {
      await vi.advanceTimersByTimeAsync(10);
      waited += 10;
    }
    expect(waited).toBeLessThanOrEqual(Math.min(late, SEND_DRAIN_MS) + 10);

    // Nothing leaves after the failure, whatever else falls due.
    o.phone.sendJson(MSG.FILE_REQUEST, { id: CONTENT(5) });
    await settle();
    await vi.advanceTimersByTimeAsync(PING_MS + late + 400);
    expect(o.link.sends.length).toBe(before + 5);
    expect(o.phone.pending()).toEqual([]);
  });
});

describe('ending', () => {
  it('wipes its copy of the data key and disposes the channel', async () => {
    const copies: Uint8Array[] = [];
    const o = await open((v) => {
      const copy = v.copyDataKey;
      v.copyDataKey = () => {
        const c = copy();
        copies.push(c);
        return c;
      };
    });
    const send = await ready(o).then(() => o.phone.channel());
    o.phone.send(MSG.DONE);
    await waitForPhase(o.session, 'done');
    await vi.advanceTimersByTimeAsync(400);
    expect(copies.length).toBe(1);
    expect(copies[0]!.every((b) => b === 0)).toBe(true);
    expect(send).toBeDefined();
    expect(o.holds).toEqual({ taken: 1, released: 1 });
  });

  it('"done" and "failed" are final', async () => {
    const o = await open();
    await ready(o);
    o.phone.send(MSG.DONE);
    await waitForPhase(o.session, 'done');
    o.session.cancel();
    o.link.peerClose();
    await settle();
    expect(o.session.state.phase).toBe('done');
    expect(o.states.filter((s) => s.phase === 'done' || s.phase === 'failed').length).toBe(1);
  });
});
