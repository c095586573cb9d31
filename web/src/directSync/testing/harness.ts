// An in-memory stand-in for the host's link, the vault and its one-way write
// session, and a scripted phone that speaks the direct-sync protocol from its
// side, for tests of the desktop session.

import { decodeTransferCode, SYNC_CODE_PREFIX } from '../code';
import { createFrameReader, frame } from '../frames';
import type { CipherState } from '../noise';
import { linkProof, message, MSG, multiPartPieces, syncPrologue, jsonBody } from '../protocol';
import type {
  BlobStore,
  DirectSyncDeps,
  DirectSyncSession,
  DirectSyncState,
  DirectSyncVault,
  FileRef,
  LinkListener,
  LinkTransport,
  MergeResult,
} from '../session';
import { utf8Text } from '../../lib/utf8';
import { testInitiator, type TestInitiator } from './initiator';

export const VAULT_ID = 'vault-1';
export const DESKTOP_DEVICE = 'd'.repeat(32);
export const PHONE_DEVICE = 'a'.repeat(32);
export const CONTENT = (n: number) => n.toString(16).padStart(64, '0');

/** Both sides derive this from the shared data key; any fixed bytes do for the desktop's tests. */
export function linkKeyOf(dataKey: Uint8Array): Uint8Array {
  return Uint8Array.from(dataKey, (b, i) => b ^ (i + 1));
}

// ---- link ----

/** The phone's end of a link: bytes the desktop sent come out of `onSend`. */
export interface PhoneWire {
  onSend: ((bytes: Uint8Array) => void) | null;
  /** The phone connects. */
  connect(): void;
  deliver(bytes: Uint8Array): void;
}

export interface FakeLink extends PhoneWire {
  listen(): Promise<LinkListener>;
  listens: number;
  listenerClosed: number;
  transportClosed: number;
  failListen: boolean;
  /** When set, the next send is refused with this error. */
  refuseSend: unknown;
  /** When set, the host answers each send this late; the phone has the bytes at once. */
  answerDelayMs: number | null;
  /** The bytes of each send, in the order they were sent. */
  sends: Uint8Array[];
  maxSendBytes: number;
  /** The host reports the link closed before a peer came. */
  closeBeforePeer(): void;
  peerClose(): void;
}

export function fakeLink(): FakeLink {
  let accept: ((t: LinkTransport) => void) | null = null;
  let reject: ((e: unknown) => void) | null = null;
  let handlers: { onData(b: Uint8Array): void; onClose(): void } | null = null;
  const queued: Uint8Array[] = [];
  let closedEarly = false;
  const link: FakeLink = {
    listens: 0,
    listenerClosed: 0,
    transportClosed: 0,
    failListen: false,
    onSend: null,
    refuseSend: null,
    answerDelayMs: null,
    sends: [],
    maxSendBytes: 2 * 1024 * 1024,
    async listen() {
      link.listens += 1;
      if (link.failListen) throw new Error('no-wifi');
      const accepted = new Promise<LinkTransport>((res, rej) => {
        accept = res;
        reject = rej;
      });
      return {
        port: 40000,
        addresses: ['10.77.0.1'],
        accept: () => accepted,
        close: () => {
          link.listenerClosed += 1;
        },
      };
    },
    connect() {
      accept?.({
        async send(bytes) {
          if (link.refuseSend) {
            const e = link.refuseSend;
            link.refuseSend = null;
            throw e;
          }
          link.sends.push(bytes.slice());
          link.onSend?.(bytes);
          const delay = link.answerDelayMs;
          if (delay !== null) await new Promise((r) => setTimeout(r, delay));
          return null;
        },
        get maxSendBytes() {
          return link.maxSendBytes;
        },
        setHandlers(h) {
          handlers = h;
          for (const b of queued.splice(0)) h.onData(b);
          if (closedEarly) h.onClose();
        },
        close() {
          link.transportClosed += 1;
        },
      });
    },
    closeBeforePeer() {
      reject?.(Object.assign(new Error('closed'), { name: 'TransferError', code: 'closed' }));
    },
    deliver(bytes) {
      if (handlers) handlers.onData(bytes);
      else queued.push(bytes);
    },
    peerClose() {
      if (handlers) handlers.onClose();
      else closedEarly = true;
    },
  };
  return link;
}

// ---- vault ----

export interface StoredItem {
  kind: string;
  itemId: string;
  rev: string;
  file?: unknown;
}

export interface FakeVault extends DirectSyncVault {
  unlocked: boolean;
  epoch: number;
  dataKey: Uint8Array;
  sync: { deviceId: string; syncId: string | null; enabled: boolean };
  items: Map<string, StoredItem>;
  commits: number;
  rollbacks: number;
  /** Awaited inside the merge, after the files: a test holds the apply step here. */
  applyGate: Promise<void> | null;
  changedEnvelope: unknown;
  lock(): void;
}

interface TestRecord {
  v: number;
  kind: string;
  itemId: string;
  rev: string;
  blobs?: Record<string, FileRef>;
}

export function fakeVault(): FakeVault {
  let tx: { items: Map<string, StoredItem>; sync: FakeVault['sync'] } | null = null;
  const v: FakeVault = {
    unlocked: true,
    epoch: 1,
    dataKey: Uint8Array.from({ length: 32 }, (_, i) => i + 7),
    sync: { deviceId: DESKTOP_DEVICE, syncId: null, enabled: false },
    items: new Map(),
    commits: 0,
    rollbacks: 0,
    applyGate: null,
    changedEnvelope: null,
    lock() {
      v.unlocked = false;
      v.epoch += 1;
    },
    isUnlocked: () => v.unlocked,
    lockEpoch: () => v.epoch,
    copyDataKey: () => v.dataKey.slice(),
    deriveLinkKey: async (key) => linkKeyOf(key),
    getSyncVault: async () => ({ ...(tx?.sync ?? v.sync) }),
    async turnOnSync(_id, syncId) {
      if (!tx) throw new Error('sync turned on outside a write session');
      tx.sync = { ...tx.sync, syncId, enabled: true };
    },
    validateRecord(value) {
      const r = value as TestRecord;
      if (r === null || typeof r !== 'object') throw new Error('Not a record');
      if (r.v !== 1) throw new Error('Record needs a newer Corvinhall');
      if (typeof r.rev !== 'string' || r.rev === '') throw new Error('Bad revision');
      return r;
    },
    async passwordChangeEnvelope(_id, envelope) {
      return envelope !== null && typeof envelope === 'object' && v.changedEnvelope ? v.changedEnvelope : null;
    },
    async syncVault(_id, peers, options): Promise<MergeResult> {
      if (!tx) throw new Error('merge outside a write session');
      if (!tx.sync.enabled) throw new Error('Sync is off for this vault');
      options.guard();
      const result: MergeResult = {
        applied: 0,
        restamped: 0,
        sameContent: 0,
        conflictCopies: 0,
        waiting: 0,
        failedPeers: [],
      };
      for (const record of peers[0]!.records as TestRecord[]) {
        let file: unknown;
        let ready = true;
        for (const [column, ref] of Object.entries(record.blobs ?? {})) {
          const got = await options.blobs.fetch(record.kind, column, record.itemId, ref);
          if (got === null) ready = false;
          else file = got;
        }
        if (!ready) {
          result.waiting += 1;
          continue;
        }
        tx.items.set(`${record.kind}/${record.itemId}`, { kind: record.kind, itemId: record.itemId, rev: record.rev, file });
        result.applied += 1;
      }
      if (v.applyGate) await v.applyGate;
      options.guard();
      return result;
    },
    newSyncId: () => 'f'.repeat(32),
  };
  (v as FakeVault & { begin(): void; commit(): void; abort(): void }).begin = () => {
    tx = { items: new Map(v.items), sync: { ...v.sync } };
  };
  (v as FakeVault & { commit(): void }).commit = () => {
    if (!tx) return;
    v.items = tx.items;
    v.sync = tx.sync;
    tx = null;
    v.commits += 1;
  };
  (v as FakeVault & { abort(): void }).abort = () => {
    tx = null;
    v.rollbacks += 1;
  };
  return v;
}

export interface FakeSinks {
  written: Map<string, number>;
  discarded: number;
  /** Content ids whose bytes "do not hash" to the id. */
  badHash: Set<string>;
  /** When set, a write whose bytes bring the file to this total waits for `release`. */
  holdAt: number | null;
  release: () => void;
}

export function fakeDeps(link: DirectSyncDeps['link'], vault: FakeVault, over: Partial<DirectSyncDeps> = {}) {
  const sinks: FakeSinks = { written: new Map(), discarded: 0, badHash: new Set(), holdAt: null, release: () => undefined };
  const holds = { taken: 0, released: 0 };
  const tx = vault as FakeVault & { begin(): void; commit(): void; abort(): void };
  const deps: DirectSyncDeps = {
    link,
    vaultId: VAULT_ID,
    deviceName: 'Linux computer',
    now: () => Date.now(),
    hold: () => {
      holds.taken += 1;
      return () => {
        holds.released += 1;
      };
    },
    oneWay: {
      async writes(fn) {
        tx.begin();
        try {
          const r = await fn();
          tx.commit();
          return r;
        } catch (e) {
          tx.abort();
          throw e;
        }
      },
      receiveFile(ref) {
        let n = 0;
        return {
          async write(bytes) {
            n += bytes.length;
            if (n === sinks.holdAt) await new Promise<void>((r) => (sinks.release = r));
          },
          async finish() {
            if (sinks.badHash.has(ref.id)) {
              sinks.discarded += 1;
              return null;
            }
            sinks.written.set(ref.id, n);
            return { stagedFile: `${ref.id.slice(0, 8)}.enc` };
          },
          async discard() {
            sinks.discarded += 1;
          },
        };
      },
    },
    vault,
    ...over,
  };
  return { deps, sinks, holds };
}

// ---- the phone ----

export interface Received {
  type: number;
  body: Uint8Array;
  json(): any; // eslint-disable-line @typescript-eslint/no-explicit-any
}

export interface ScriptedPhone {
  /** Connects and sends message 1 offering these versions; answers the desktop's payload. */
  handshake(offer?: number[]): Promise<number>;
  send(type: number, body?: Uint8Array): void;
  sendJson(type: number, value: unknown): void;
  sendMultiPart(type: number, value: unknown): void;
  sendRaw(bytes: Uint8Array): void;
  hello(proof?: unknown, v?: number): Promise<void>;
  info(over?: Record<string, unknown>): void;
  /** The next message the desktop sent. */
  next(): Promise<Received>;
  /** Skips PINGs. */
  nextReal(): Promise<Received>;
  /** Messages received so far and not yet taken. */
  pending(): Received[];
  channel(): { send: CipherState; recv: CipherState; handshakeHash: Uint8Array };
  sendFile(size: number, chunk?: number): void;
}

function asReceived(plain: Uint8Array): Received {
  const body = plain.slice(1);
  return { type: plain[0] as number, body, json: () => JSON.parse(utf8Text(body)) };
}

export function scriptedPhone(link: PhoneWire, session: DirectSyncSession, vault: FakeVault): ScriptedPhone {
  const reader = createFrameReader();
  // Every frame the desktop sent, in order; the first is the handshake reply.
  const frames: Uint8Array[] = [];
  let wake: (() => void) | null = null;
  let init: TestInitiator | null = null;
  let ch: { send: CipherState; recv: CipherState; handshakeHash: Uint8Array } | null = null;

  link.onSend = (bytes) => {
    frames.push(...reader.push(bytes));
    const w = wake;
    wake = null;
    w?.();
  };

  async function nextFrame(): Promise<Uint8Array> {
    while (frames.length === 0) await new Promise<void>((r) => (wake = r));
    return frames.shift()!;
  }

  const phone: ScriptedPhone = {
    async handshake(offer = [1]) {
      const s = session.state as DirectSyncState & { code: string };
      const code = decodeTransferCode(s.code, Date.now(), SYNC_CODE_PREFIX);
      init = await testInitiator({ responderPublic: code.publicKey, psk: code.psk, prologue: syncPrologue(s.code) });
      link.connect();
      link.deliver(frame(await init.writeMessage(Uint8Array.from(offer))));
      const payload = await init.readMessage(await nextFrame());
      if (payload[0] === 1) ch = init.channel();
      return payload[0] as number;
    },
    send(type, body) {
      link.deliver(frame(phone.channel().send.encrypt(message(type, body))));
    },
    sendJson(type, value) {
      phone.send(type, jsonBody(value));
    },
    sendMultiPart(type, value) {
      for (const p of multiPartPieces(jsonBody(value))) phone.send(type, p);
    },
    sendRaw(bytes) {
      link.deliver(bytes);
    },
    async hello(proof, v = 1) {
      const c = phone.channel();
      const own = proof ?? (await linkProof(linkKeyOf(vault.dataKey), 'scans', VAULT_ID, c.handshakeHash));
      phone.sendJson(MSG.HELLO, { v, proof: own });
    },
    info(over = {}) {
      phone.sendJson(MSG.INFO, { deviceId: PHONE_DEVICE, name: 'Pixel', syncId: null, ...over });
    },
    async next() {
      const f = await nextFrame();
      return asReceived(phone.channel().recv.decrypt(f));
    },
    async nextReal() {
      for (;;) {
        const r = await phone.next();
        if (r.type !== MSG.PING) return r;
      }
    },
    pending: () => frames.splice(0).map((f) => asReceived(phone.channel().recv.decrypt(f))),
    channel() {
      if (!ch) throw new Error('no channel');
      return ch;
    },
    sendFile(size, chunk = 49152) {
      let sent = 0;
      do {
        const n = Math.min(chunk, size - sent);
        sent += n;
        const body = new Uint8Array(1 + n);
        body[0] = sent < size ? 1 : 0;
        phone.send(MSG.FILE_CHUNK, body);
      } while (sent < size);
    },
  };
  return phone;
}

export function waitForPhase(session: DirectSyncSession, ...phases: string[]): Promise<DirectSyncState> {
  if (phases.includes(session.state.phase)) return Promise.resolve(session.state);
  return new Promise((res) => {
    const stop = session.subscribe((s) => {
      if (phases.includes(s.phase)) {
        stop();
        res(s);
      }
    });
  });
}

export type { BlobStore };
