// One direct sync, desktop side ("shows"): shows a code, answers the phone's
// handshake, proves the shared vault, and applies what the phone pushes one
// way, fetching the files its records need over the same channel. Frames are
// handled strictly in order; answering the state, merging and completing run
// beside that order so file chunks keep flowing while a merge waits for them.

import { messageOf, VaultLockedError } from '../crypto/errors';
import { utf8Text } from '../lib/utf8';
import { SYNC_CODE_PREFIX } from './code';
import { createFrameReader, frame } from './frames';
import { makeCode } from './makeCode';
import type { CipherState, HandshakeState } from './noise';
import {
  ACK_EVERY_BYTES,
  CONTENT_ID_PATTERN,
  cutName,
  DEVICE_ID_PATTERN,
  DIRECT_PROLOGUE_PREFIX,
  DIRECT_PROTOCOL,
  DirectSyncError,
  HANDSHAKE_TIMEOUT_MS,
  IDLE_TIMEOUT_MS,
  jsonBody,
  linkProof,
  MAX_STATE_BYTES,
  message,
  MSG,
  multiPartPieces,
  peerFailureReason,
  PING_MS,
  sameText,
  SEND_DRAIN_MS,
  SYNC_ID_PATTERN,
  type FailureReason,
} from './protocol';
import { isTransferError } from './transferError';

// ---- the public state ----

export interface SyncOutcome {
  peerName: string;
  applied: number;
  conflictCopies: number;
  waiting: number;
  passwordChanged?: unknown;
}

export type DirectSyncState =
  | { phase: 'starting' }
  | { phase: 'waiting'; code: string; expiresAt: number }
  | { phase: 'connecting' }
  | { phase: 'syncing'; files: number; peerName?: string }
  | { phase: 'done'; outcome: SyncOutcome }
  | { phase: 'failed'; reason: FailureReason };

export interface DirectSyncSession {
  readonly state: DirectSyncState;
  subscribe(listener: (state: DirectSyncState) => void): () => void;
  cancel(): void;
}

// ---- what a session needs ----

export interface LinkTransport {
  send(bytes: Uint8Array): Promise<unknown>;
  setHandlers(handlers: { onData(bytes: Uint8Array): void; onClose(): void }): void;
  close(): void;
}

export interface LinkListener {
  port: number;
  addresses: string[];
  accept(): Promise<LinkTransport>;
  close(): void;
}

export interface FileRef {
  id: string;
  size: number;
}

export interface FileSink {
  write(bytes: Uint8Array): Promise<void>;
  /** The stored file's reference, or null when the content does not hash to the id. */
  finish(): Promise<unknown | null>;
  discard(): Promise<void> | void;
}

export interface OneWayHooks {
  writes<T>(fn: () => Promise<T>): Promise<T>;
  receiveFile(ref: FileRef): FileSink;
}

export interface MergeResult {
  applied: number;
  restamped: number;
  sameContent: number;
  conflictCopies: number;
  waiting: number;
  failedPeers: string[];
}

export interface BlobStore {
  describe(kind: string, column: string, value: unknown): Promise<null>;
  fetch(kind: string, column: string, itemId: string, ref: FileRef): Promise<unknown | null>;
  duplicate(...args: unknown[]): Promise<never>;
}

/** The vault and sync-core operations a session uses. */
export interface DirectSyncVault {
  isUnlocked(): boolean;
  lockEpoch(): number;
  /** A copy of the data key; the session wipes it. */
  copyDataKey(): Uint8Array;
  /** The link key for this data key; the session wipes it. */
  deriveLinkKey(dataKey: Uint8Array): Promise<Uint8Array>;
  getSyncVault(vaultId: string): Promise<{ deviceId: string; syncId: string | null; enabled: boolean } | null>;
  turnOnSync(vaultId: string, syncId: string, nowMs: number): Promise<unknown>;
  /** The record in normal form; throws with the record check's message. */
  validateRecord(value: unknown): unknown;
  /** The envelope when it names this vault, verifies and shows a changed master password; else null. */
  passwordChangeEnvelope(vaultId: string, envelope: unknown, dataKey: Uint8Array): Promise<unknown | null>;
  syncVault(
    vaultId: string,
    peers: { peerId: string; records: unknown[] }[],
    options: { nowMs: number; dek: Uint8Array; guard: () => void; blobs: BlobStore; oneWay: true },
  ): Promise<MergeResult>;
  newSyncId(): string;
}

export interface DirectSyncDeps {
  link: { listen(): Promise<LinkListener> };
  vaultId: string;
  deviceName: string;
  now(): number;
  /** Starts an auto-lock hold and answers its release. */
  hold(): () => void;
  hashFile?: unknown;
  oneWay: OneWayHooks;
  vault: DirectSyncVault;
  enter?: () => Promise<void>;
}

// ---- which message each stage takes ----

export type AcceptStage = 'hello' | 'proven' | 'ready' | 'merging';

export type Action =
  | 'peer-fail'
  | 'ignore'
  | 'hello'
  | 'info'
  | 'state-request'
  | 'collect'
  | 'file-request'
  | 'file-chunk'
  | 'file-missing'
  | 'file-ack'
  | 'done'
  | 'fail';

type Row = Record<AcceptStage, Action>;

const row = (hello: Action, proven: Action, ready: Action, merging: Action): Row => ({ hello, proven, ready, merging });

/**
 * The one table of what each stage does with each message once the channel is
 * up. "hello": waiting for the phone's proof; "proven": waiting for its
 * SYNC_INFO; "ready": the exchange; "merging": a pushed body is being applied.
 * Anything the table does not take fails the session ("failed", phone told).
 */
export const ACCEPTS: Record<number, Row> & { unknown: Row } = {
  [MSG.FAIL]: row('peer-fail', 'peer-fail', 'peer-fail', 'peer-fail'),
  [MSG.PING]: row('ignore', 'ignore', 'ignore', 'ignore'),
  [MSG.HELLO]: row('hello', 'fail', 'fail', 'fail'),
  [MSG.INFO]: row('fail', 'info', 'fail', 'fail'),
  [MSG.STATE_REQUEST]: row('fail', 'fail', 'state-request', 'state-request'),
  [MSG.STATE]: row('fail', 'fail', 'collect', 'collect'),
  [MSG.PUSH]: row('fail', 'fail', 'collect', 'fail'),
  [MSG.MERGED]: row('fail', 'fail', 'ignore', 'ignore'),
  [MSG.FILE_REQUEST]: row('fail', 'fail', 'file-request', 'file-request'),
  [MSG.FILE_CHUNK]: row('fail', 'fail', 'file-chunk', 'file-chunk'),
  [MSG.FILE_MISSING]: row('fail', 'fail', 'file-missing', 'file-missing'),
  [MSG.FILE_ACK]: row('fail', 'fail', 'file-ack', 'file-ack'),
  [MSG.DONE]: row('fail', 'fail', 'done', 'fail'),
  unknown: row('fail', 'fail', 'ignore', 'ignore'),
};

export function actionFor(stage: AcceptStage, type: number): Action {
  return (ACCEPTS[type] ?? ACCEPTS.unknown)[stage];
}

// ---- the session ----

type Stage = 'handshake' | 'hello' | 'info' | 'ready' | 'ended';

interface PendingFile {
  ref: FileRef;
  sink: FileSink;
  received: number;
  unacked: number;
  wrote: boolean;
  finish: (ok: boolean) => void;
}

function isVaultLocked(e: unknown): boolean {
  return e instanceof Error && e.name === 'VaultLockedError';
}

function failure(reason: FailureReason): DirectSyncError {
  return new DirectSyncError(reason);
}

function parseJson(body: Uint8Array): unknown {
  try {
    return JSON.parse(utf8Text(body));
  } catch {
    throw failure('failed');
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

const NEEDS_UPDATE = 'needs a newer Corvinhall';

export function startShowingCode(deps: DirectSyncDeps): DirectSyncSession {
  const { vault } = deps;
  let state: DirectSyncState = { phase: 'starting' };
  let listeners: ((s: DirectSyncState) => void)[] = [];
  let stage: Stage = 'handshake';

  let dataKey: Uint8Array | null = null;
  let epoch = -1;
  let release: (() => void) | null = null;

  let listener: LinkListener | null = null;
  let accepted = false;
  let transport: LinkTransport | null = null;
  const reader = createFrameReader();
  let responder: HandshakeState | null = null;
  let sendCipher: CipherState | null = null;
  let recvCipher: CipherState | null = null;
  let handshakeHash: Uint8Array | null = null;

  let ownHello: Promise<unknown> | null = null;
  let peerProven = false;
  let infoReceived = false;
  let doneReceived = false;
  let peer: { deviceId: string; name: string; syncId: string | null } | null = null;
  let body: { type: number; pieces: Uint8Array[]; size: number } | null = null;
  let pendingFile: PendingFile | null = null;
  let fileTurn: Promise<unknown> = Promise.resolve();
  let mergePending = false;
  let agreedSyncId: string | null = null;
  let files = 0;
  const totals = { applied: 0, conflictCopies: 0, waiting: 0 };
  let passwordChanged: unknown = undefined;

  let expiryTimer: ReturnType<typeof setTimeout> | null = null;
  let handshakeTimer: ReturnType<typeof setTimeout> | null = null;
  let idleTimer: ReturnType<typeof setTimeout> | null = null;
  let pingTimer: ReturnType<typeof setInterval> | null = null;
  let busyCount = 0;
  let sendQueue: Promise<unknown> = Promise.resolve();
  let handling: Promise<void> = Promise.resolve();
  let ended: Promise<void> | null = null;

  const isFinal = () => state.phase === 'done' || state.phase === 'failed';

  function publish(next: DirectSyncState): void {
    if (isFinal()) return;
    state = next;
    for (const l of listeners.slice()) {
      try {
        l(next);
      } catch {
        // A failing listener must not stop the session or the other listeners.
      }
    }
  }

  function syncing(): DirectSyncState {
    return peer ? { phase: 'syncing', files, peerName: peer.name } : { phase: 'syncing', files };
  }

  function checkLive(): void {
    if (isFinal() || stage === 'ended' || !vault.isUnlocked() || vault.lockEpoch() !== epoch) throw new VaultLockedError();
  }

  // ---- timers ----

  function clear(t: ReturnType<typeof setTimeout> | null): null {
    if (t !== null) clearTimeout(t);
    return null;
  }

  /** The idle limit counts only while this side waits for the phone, not while it works on its own. */
  function waitingForPhone(): boolean {
    return !mergePending || pendingFile !== null;
  }

  function armIdle(): void {
    idleTimer = clear(idleTimer);
    if (isFinal() || !transport || !waitingForPhone()) return;
    idleTimer = setTimeout(() => fail('closed', false), IDLE_TIMEOUT_MS);
  }

  async function busy<T>(fn: () => Promise<T>): Promise<T> {
    busyCount += 1;
    if (busyCount === 1) {
      pingTimer = setInterval(() => {
        send(MSG.PING).catch(() => undefined);
      }, PING_MS);
    }
    try {
      return await fn();
    } finally {
      busyCount -= 1;
      if (busyCount === 0 && pingTimer !== null) {
        clearInterval(pingTimer);
        pingTimer = null;
      }
    }
  }

  // ---- sending ----

  function queueFrame(bytes: Uint8Array): Promise<unknown> {
    const t = transport;
    const p = sendQueue.then(() => {
      if (!t) throw failure('closed');
      return t.send(frame(bytes));
    });
    sendQueue = p.catch(() => undefined);
    return p;
  }

  /** Encrypts and queues in one step, so the wire order is the encryption order. */
  function send(type: number, payload?: Uint8Array): Promise<unknown> {
    if (!sendCipher || !transport) return Promise.reject(failure('closed'));
    let sealed: Uint8Array;
    try {
      sealed = sendCipher.encrypt(message(type, payload));
    } catch (e) {
      return Promise.reject(e);
    }
    return queueFrame(sealed);
  }

  function sendJson(type: number, value: unknown): Promise<unknown> {
    return send(type, jsonBody(value));
  }

  async function sendMultiPart(type: number, value: unknown): Promise<void> {
    const pieces = multiPartPieces(jsonBody(value));
    await Promise.all(pieces.map((p) => send(type, p)));
  }

  // ---- ending ----

  function reasonOf(e: unknown): FailureReason {
    if (isVaultLocked(e)) return 'locked';
    if (e instanceof DirectSyncError) return e.reason;
    if (isTransferError(e)) return e.code === 'closed' ? 'closed' : 'failed';
    console.warn('Direct sync failed:', e === undefined || e === null ? 'Unknown error' : messageOf(e));
    return 'failed';
  }

  function failFrom(e: unknown): void {
    fail(reasonOf(e), true);
  }

  function fail(reason: FailureReason, tell: boolean): void {
    if (isFinal()) return;
    if (tell && sendCipher && transport) sendJson(MSG.FAIL, { reason }).catch(() => undefined);
    publish({ phase: 'failed', reason });
    void end();
  }

  function end(): Promise<void> {
    if (ended) return ended;
    ended = (async () => {
      stage = 'ended';
      expiryTimer = clear(expiryTimer);
      handshakeTimer = clear(handshakeTimer);
      idleTimer = clear(idleTimer);
      if (pingTimer !== null) clearInterval(pingTimer);
      pingTimer = null;
      if (listener && !accepted) {
        try {
          listener.close();
        } catch {
          // The listener is gone either way.
        }
      }
      endPendingFile(false);
      let drain: ReturnType<typeof setTimeout> | null = null;
      await Promise.race([sendQueue, new Promise((r) => (drain = setTimeout(r, SEND_DRAIN_MS)))]);
      clear(drain);
      if (transport) {
        try {
          transport.close();
        } catch {
          // Closing is best effort.
        }
      }
      responder?.dispose();
      sendCipher?.dispose();
      recvCipher?.dispose();
      handshakeHash?.fill(0);
      dataKey?.fill(0);
      dataKey = null;
      const r = release;
      release = null;
      r?.();
    })();
    return ended;
  }

  // ---- start ----

  async function start(): Promise<void> {
    if (!vault.isUnlocked()) return fail('locked', false);
    try {
      epoch = vault.lockEpoch();
      dataKey = vault.copyDataKey();
      release = deps.hold();
    } catch {
      return fail('locked', false);
    }
    let l: LinkListener;
    try {
      l = await deps.link.listen();
    } catch {
      return fail('no-wifi', false);
    }
    listener = l;
    if (isFinal()) {
      try {
        l.close();
      } catch {
        // Nothing to keep open.
      }
      return;
    }
    let made: Awaited<ReturnType<typeof makeCode>>;
    try {
      made = await makeCode(l, deps.now(), SYNC_CODE_PREFIX, DIRECT_PROLOGUE_PREFIX);
    } catch {
      return fail('no-wifi', false);
    }
    responder = made.responder;
    if (isFinal()) {
      responder.dispose();
      return;
    }
    publish({ phase: 'waiting', code: made.code, expiresAt: made.expiresAt });
    expiryTimer = setTimeout(
      () => {
        if (state.phase === 'waiting') fail('expired', false);
      },
      Math.max(0, made.expiresAt - deps.now()),
    );
    l.accept().then(
      (t) => {
        accepted = true;
        try {
          l.close();
        } catch {
          // The host stopped listening when it accepted.
        }
        if (isFinal()) {
          try {
            t.close();
          } catch {
            // Best effort.
          }
          return;
        }
        transport = t;
        expiryTimer = clear(expiryTimer);
        publish({ phase: 'connecting' });
        handshakeTimer = setTimeout(() => {
          if (stage === 'handshake') fail('handshake', false);
        }, HANDSHAKE_TIMEOUT_MS);
        armIdle();
        t.setHandlers({ onData: received, onClose: closed });
      },
      () => fail('closed', false),
    );
  }

  // ---- receiving ----

  function received(bytes: Uint8Array): void {
    if (isFinal()) return;
    armIdle();
    for (const b of reader.push(bytes)) {
      handling = handling.then(async () => {
        if (isFinal()) return;
        try {
          await handleFrame(b);
        } catch (e) {
          failFrom(e);
        }
      });
    }
  }

  function closed(): void {
    handling = handling.then(() => {
      if (!doneReceived) fail('closed', false);
    });
  }

  async function handleFrame(b: Uint8Array): Promise<void> {
    if (stage === 'handshake') return handshake(b);
    if (!recvCipher) throw failure('failed');
    const plain = recvCipher.decrypt(b);
    if (plain.length === 0) throw failure('failed');
    return handleMessage(plain[0] as number, plain.subarray(1));
  }

  async function handshake(b: Uint8Array): Promise<void> {
    const r = responder;
    if (!r) return fail('handshake', false);
    let offer: Uint8Array;
    let reply: Uint8Array;
    try {
      offer = await r.readMessage(b);
    } catch {
      return fail('handshake', false);
    }
    const speaks = offer.includes(DIRECT_PROTOCOL);
    try {
      reply = await r.writeMessage(Uint8Array.of(speaks ? DIRECT_PROTOCOL : 0));
    } catch {
      return fail('handshake', false);
    }
    if (isFinal()) {
      // Ended while the reply was made: its keys are never used, so wipe them now.
      const unused = r.split();
      unused.send.dispose();
      unused.recv.dispose();
      unused.handshakeHash.fill(0);
      return;
    }
    const sent = queueFrame(reply);
    if (!speaks) {
      sent.catch(() => undefined);
      return fail('version', false);
    }
    sent.catch(failFrom);
    const channel = r.split();
    sendCipher = channel.send;
    recvCipher = channel.recv;
    handshakeHash = channel.handshakeHash;
    handshakeTimer = clear(handshakeTimer);
    stage = 'hello';
    publish(syncing());
    const proof = await proofOf('shows');
    ownHello = sendJson(MSG.HELLO, { v: DIRECT_PROTOCOL, proof });
  }

  async function proofOf(role: 'shows' | 'scans'): Promise<string> {
    if (!dataKey || !handshakeHash) throw new VaultLockedError();
    const key = await vault.deriveLinkKey(dataKey);
    try {
      return await linkProof(key, role, deps.vaultId, handshakeHash);
    } finally {
      key.fill(0);
    }
  }

  function acceptStage(): AcceptStage {
    if (!peerProven) return 'hello';
    if (!infoReceived) return 'proven';
    return mergePending ? 'merging' : 'ready';
  }

  /** Work beside the frame order; its failure ends the session. */
  function beside(fn: () => Promise<void>): void {
    fn().catch(failFrom);
  }

  async function handleMessage(type: number, rest: Uint8Array): Promise<void> {
    switch (actionFor(acceptStage(), type)) {
      case 'peer-fail': {
        const value = parseJsonOrNull(rest);
        return fail(peerFailureReason(isObject(value) ? value.reason : undefined), false);
      }
      case 'ignore':
        return;
      case 'hello':
        return hello(rest);
      case 'info':
        return info(rest);
      case 'state-request':
        checkLive();
        beside(() => busy(() => sendMultiPart(MSG.STATE, { records: [] })));
        return;
      case 'collect':
        return collect(type, rest);
      case 'file-request':
        return fileRequest(rest);
      case 'file-chunk':
        return fileChunk(rest);
      case 'file-missing':
        if (!pendingFile) throw failure('failed');
        endPendingFile(false);
        return;
      case 'file-ack':
        // Only a side that serves files counts acknowledgements; the desktop serves none.
        parseJson(rest);
        return;
      case 'done':
        if (body) throw failure('failed');
        doneReceived = true;
        beside(complete);
        return;
      case 'fail':
        throw failure('failed');
    }
  }

  function parseJsonOrNull(rest: Uint8Array): unknown {
    try {
      return JSON.parse(utf8Text(rest));
    } catch {
      return null;
    }
  }

  async function hello(rest: Uint8Array): Promise<void> {
    await ownHello;
    const value = parseJson(rest);
    if (!isObject(value)) throw failure('failed');
    if (value.v !== DIRECT_PROTOCOL) throw failure('version');
    const expected = await proofOf('scans');
    if (typeof value.proof !== 'string' || !sameText(value.proof, expected)) throw failure('other-vault');
    peerProven = true;
  }

  async function info(rest: Uint8Array): Promise<void> {
    const value = parseJson(rest);
    if (
      !isObject(value) ||
      typeof value.deviceId !== 'string' ||
      !DEVICE_ID_PATTERN.test(value.deviceId) ||
      typeof value.name !== 'string' ||
      !(value.syncId === null || (typeof value.syncId === 'string' && SYNC_ID_PATTERN.test(value.syncId)))
    ) {
      throw failure('failed');
    }
    infoReceived = true;
    peer = { deviceId: value.deviceId, name: cutName(value.name), syncId: value.syncId as string | null };
    stage = 'info';
    checkLive();
    await deps.enter?.();
    const own = await vault.getSyncVault(deps.vaultId);
    checkLive();
    if (!own) throw failure('failed');
    if (own.deviceId === peer.deviceId) throw failure('same-device');
    let syncId: string;
    if (own.enabled && own.syncId) syncId = own.syncId;
    else {
      // Sync is off here: whatever id is sent is the one sync is turned on with at the first merge.
      syncId = peer.syncId ?? vault.newSyncId();
      agreedSyncId = syncId;
    }
    stage = 'ready';
    publish(syncing());
    await sendJson(MSG.INFO, { deviceId: own.deviceId, name: cutName(deps.deviceName), syncId });
  }

  function collect(type: number, rest: Uint8Array): void {
    if (rest.length === 0) throw failure('failed');
    if (body && body.type !== type) throw failure('failed');
    const piece = rest.slice(1);
    const current = body ?? { type, pieces: [], size: 0 };
    current.size += piece.length;
    if (current.size > MAX_STATE_BYTES) throw failure('failed');
    current.pieces.push(piece);
    body = current;
    if (rest[0] !== 0) return;
    body = null;
    if (type !== MSG.PUSH) return;
    const joined = new Uint8Array(current.size);
    let at = 0;
    for (const p of current.pieces) {
      joined.set(p, at);
      at += p.length;
    }
    mergePending = true;
    armIdle();
    beside(async () => {
      try {
        await merge(joined);
      } finally {
        mergeEnded();
      }
    });
  }

  async function merge(pushed: Uint8Array): Promise<void> {
    const p = peer as { deviceId: string };
    const result = await busy(() =>
      deps.oneWay.writes(async () => {
        checkLive();
        await deps.enter?.();
        if (agreedSyncId) {
          await vault.turnOnSync(deps.vaultId, agreedSyncId, deps.now());
          checkLive();
        }
        const value = parseJson(pushed);
        if (!isObject(value) || !Array.isArray(value.records)) throw failure('failed');
        const valid: unknown[] = [];
        let skipped = 0;
        for (const record of value.records) {
          try {
            valid.push(vault.validateRecord(record));
          } catch (e) {
            if (messageOf(e).includes(NEEDS_UPDATE)) throw failure('needs-update');
            skipped += 1;
          }
        }
        checkLive();
        let changed: unknown = null;
        if (value.envelope !== undefined && dataKey) {
          try {
            changed = await vault.passwordChangeEnvelope(deps.vaultId, value.envelope, dataKey);
          } catch {
            changed = null;
          }
        }
        checkLive();
        const merged = await vault.syncVault(deps.vaultId, [{ peerId: p.deviceId, records: valid }], {
          nowMs: deps.now(),
          dek: dataKey as Uint8Array,
          guard: checkLive,
          blobs: fileStore,
          oneWay: true,
        });
        if (merged.failedPeers.includes(p.deviceId)) throw failure('failed');
        return { merged, skipped, changed };
      }),
    );
    checkLive();
    const { merged, skipped, changed } = result;
    totals.applied += merged.applied - merged.sameContent;
    totals.conflictCopies += merged.conflictCopies;
    totals.waiting = merged.waiting + skipped;
    if (changed !== null && changed !== undefined) passwordChanged = changed;
    const sent = sendJson(MSG.MERGED, { applied: merged.applied, restamped: merged.restamped });
    // MERGED holds its place on the wire from here: a DONE the phone answers it with ends the
    // exchange even when it comes before the host has answered this send.
    mergeEnded();
    await sent;
  }

  function mergeEnded(): void {
    mergePending = false;
    armIdle();
  }

  async function complete(): Promise<void> {
    const outcome: SyncOutcome = {
      peerName: peer?.name ?? '',
      applied: totals.applied,
      conflictCopies: totals.conflictCopies,
      waiting: totals.waiting,
    };
    if (passwordChanged !== undefined) outcome.passwordChanged = passwordChanged;
    publish({ phase: 'done', outcome });
    await end();
  }

  // ---- files ----

  function fileRequest(rest: Uint8Array): void {
    const value = parseJson(rest);
    if (!isObject(value) || typeof value.id !== 'string' || !CONTENT_ID_PATTERN.test(value.id)) {
      throw failure('failed');
    }
    // The desktop offers no records, so it has no file to give.
    send(MSG.FILE_MISSING).catch(failFrom);
  }

  async function fileChunk(rest: Uint8Array): Promise<void> {
    const f = pendingFile;
    if (!f || rest.length === 0) throw failure('failed');
    const data = rest.subarray(1);
    const last = rest[0] === 0;
    f.received += data.length;
    if (f.received > f.ref.size) throw failure('failed');
    if (data.length > 0) {
      f.wrote = true;
      await f.sink.write(data);
    }
    f.unacked += data.length;
    if (f.unacked >= ACK_EVERY_BYTES || last) {
      f.unacked = 0;
      sendJson(MSG.FILE_ACK, { n: f.received }).catch(failFrom);
    }
    if (last) endPendingFile(f.received === f.ref.size);
  }

  function endPendingFile(ok: boolean): void {
    const f = pendingFile;
    if (!f) return;
    pendingFile = null;
    f.finish(ok);
    armIdle();
  }

  /** `received` is called once the file's bytes are in (or it ended without them): the link is free for the next. */
  async function fetchFile(ref: FileRef, received: () => void): Promise<unknown | null> {
    if (!isObject(ref) || typeof ref.id !== 'string' || !CONTENT_ID_PATTERN.test(ref.id)) return null;
    checkLive();
    const sink = deps.oneWay.receiveFile(ref);
    const done = new Promise<boolean>((resolve) => {
      pendingFile = { ref, sink, received: 0, unacked: 0, wrote: false, finish: resolve };
    });
    armIdle();
    send(MSG.FILE_REQUEST, jsonBody({ id: ref.id })).catch(() => endPendingFile(false));
    const ok = await done;
    received();
    if (!ok) {
      try {
        await sink.discard();
      } catch {
        // A leftover staged file is removed with the staging area.
      }
      checkLive();
      return null;
    }
    const stored = await sink.finish();
    if (stored === null) return null;
    files += 1;
    publish(syncing());
    return stored;
  }

  const fileStore: BlobStore = {
    describe: async () => null,
    fetch: (_kind, _column, _itemId, ref) => {
      // One transfer at a time, in the order the merge asks; a file's last
      // staged write and hash overlap the next one's transfer.
      let free = (): void => undefined;
      const freed = new Promise<void>((resolve) => (free = resolve));
      const turn = fileTurn.then(() => fetchFile(ref, free));
      turn.then(free, free);
      fileTurn = freed;
      return turn;
    },
    duplicate: async () => {
      throw new Error('A one-way merge makes no conflict copies');
    },
  };

  void start().catch(failFrom);

  return {
    get state() {
      return state;
    },
    subscribe(l) {
      listeners = [...listeners, l];
      return () => {
        listeners = listeners.filter((x) => x !== l);
      };
    },
    cancel() {
      fail('cancelled', true);
    },
  };
}
