// The encrypted channel to the phone: the listener until the phone connects,
// the answer to its handshake, both ciphers, the send queue, the link's
// timers, and closing it all. Frames are handled strictly in the order they
// came; each waits for the one before.

import { SYNC_CODE_PREFIX } from './code';
import { createFrameReader, frame } from './frames';
import { LinkTimers } from './linkTimers';
import { makeCode, type MadeCode } from './makeCode';
import { failure } from './messageBody';
import type { CipherState, HandshakeState } from './noise';
import {
  DIRECT_PROLOGUE_PREFIX,
  DIRECT_PROTOCOL,
  jsonBody,
  message,
  MSG,
  multiPartPieces,
  SEND_DRAIN_MS,
  type FailureReason,
} from './protocol';
import { SendQueue } from './sendQueue';
import type { LinkListener, LinkTransport } from './sessionTypes';

/** What the channel tells the session, and asks of it. */
export interface ChannelEvents {
  isFinal(): boolean;
  fail(reason: FailureReason, tell: boolean): void;
  failFrom(e: unknown): void;
  /** The idle limit counts only while this side waits for the phone, not while it works on its own. */
  waitingForPhone(): boolean;
  /** The phone connected; its handshake comes next. */
  connected(): void;
  /** The handshake is done and both ciphers are ready. */
  up(): Promise<void>;
  message(type: number, body: Uint8Array): Promise<void>;
  /** The phone closed the link, after every frame it sent before was handled. */
  peerClosed(): void;
}

/** Closing is best effort: the host drops the handle either way. */
function closeQuietly(handle: { close(): void } | null): void {
  try {
    handle?.close();
  } catch {
    // Nothing left to keep open.
  }
}

/** Keys of a handshake answered after the session ended are never used: wipe them now. */
function wipeUnused(responder: HandshakeState): void {
  const unused = responder.split();
  unused.send.dispose();
  unused.recv.dispose();
  unused.handshakeHash.fill(0);
}

export class Channel {
  private readonly events: ChannelEvents;
  private readonly timers = new LinkTimers();
  private readonly reader = createFrameReader();
  private listener: LinkListener | null = null;
  private accepted = false;
  private transport: LinkTransport | null = null;
  private responder: HandshakeState | null = null;
  private sendCipher: CipherState | null = null;
  private recvCipher: CipherState | null = null;
  private hash: Uint8Array | null = null;
  private sendQueue: SendQueue | null = null;
  private handling: Promise<void> = Promise.resolve();

  constructor(events: ChannelEvents) {
    this.events = events;
  }

  /** The handshake's hash once the channel is up: the proofs bind it. */
  get handshakeHash(): Uint8Array | null {
    return this.hash;
  }

  // ---- until the phone connects ----

  /** Listens and makes the code for it; null when that failed (the session was failed) or the session ended. */
  async open(link: { listen(): Promise<LinkListener> }, now: () => number): Promise<{ code: string; expiresAt: number } | null> {
    let l: LinkListener;
    try {
      l = await link.listen();
    } catch {
      this.events.fail('no-wifi', false);
      return null;
    }
    this.listener = l;
    if (this.events.isFinal()) {
      closeQuietly(l);
      return null;
    }
    let made: MadeCode;
    try {
      made = await makeCode(l, now(), SYNC_CODE_PREFIX, DIRECT_PROLOGUE_PREFIX);
    } catch {
      this.events.fail('no-wifi', false);
      return null;
    }
    this.responder = made.responder;
    if (this.events.isFinal()) {
      made.responder.dispose();
      return null;
    }
    return { code: made.code, expiresAt: made.expiresAt };
  }

  /** Waits for the phone to connect; `expired` runs after `ms` unless it came first. */
  waitForPhone(ms: number, expired: () => void): void {
    this.timers.expireIn(ms, expired);
    (this.listener as LinkListener).accept().then(
      (t) => this.connect(t),
      () => this.events.fail('closed', false),
    );
  }

  private connect(t: LinkTransport): void {
    this.accepted = true;
    // The host stopped listening when it accepted.
    closeQuietly(this.listener);
    if (this.events.isFinal()) {
      closeQuietly(t);
      return;
    }
    this.transport = t;
    this.sendQueue = new SendQueue((b) => t.send(b), t.maxSendBytes);
    this.timers.stopExpiry();
    this.events.connected();
    this.timers.handshakeDeadline(() => {
      if (this.recvCipher === null) this.events.fail('handshake', false);
    });
    this.armIdle();
    t.setHandlers({ onData: (b) => this.received(b), onClose: () => this.closed() });
  }

  // ---- receiving ----

  private received(bytes: Uint8Array): void {
    if (this.events.isFinal()) return;
    this.armIdle();
    for (const b of this.reader.push(bytes)) {
      this.handling = this.handling.then(async () => {
        if (this.events.isFinal()) return;
        try {
          await this.frame(b);
        } catch (e) {
          this.events.failFrom(e);
        }
      });
    }
  }

  private closed(): void {
    this.handling = this.handling.then(() => this.events.peerClosed());
  }

  private async frame(b: Uint8Array): Promise<void> {
    const recv = this.recvCipher;
    if (recv === null) return this.handshake(b);
    const plain = recv.decrypt(b);
    if (plain.length === 0) throw failure('failed');
    return this.events.message(plain[0] as number, plain.subarray(1));
  }

  /** Answers the phone's first message, offering the protocol only when the phone speaks it. */
  private async handshake(b: Uint8Array): Promise<void> {
    const r = this.responder;
    if (!r) return this.events.fail('handshake', false);
    let offer: Uint8Array;
    let reply: Uint8Array;
    try {
      offer = await r.readMessage(b);
    } catch {
      return this.events.fail('handshake', false);
    }
    const speaks = offer.includes(DIRECT_PROTOCOL);
    try {
      reply = await r.writeMessage(Uint8Array.of(speaks ? DIRECT_PROTOCOL : 0));
    } catch {
      return this.events.fail('handshake', false);
    }
    if (this.events.isFinal()) return wipeUnused(r);
    const sent = this.queueFrame(reply);
    if (!speaks) {
      sent.catch(() => undefined);
      return this.events.fail('version', false);
    }
    sent.catch((e) => this.events.failFrom(e));
    const keys = r.split();
    this.sendCipher = keys.send;
    this.recvCipher = keys.recv;
    this.hash = keys.handshakeHash;
    this.timers.stopHandshake();
    return this.events.up();
  }

  // ---- sending ----

  /** Whether a message can still reach the phone. */
  get canSend(): boolean {
    return this.sendCipher !== null && this.transport !== null;
  }

  private queueFrame(bytes: Uint8Array): Promise<unknown> {
    if (!this.sendQueue) return Promise.reject(failure('closed'));
    try {
      return this.sendQueue.push(frame(bytes));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  /**
   * Encrypts and queues in one step, so the wire order is the encryption order.
   * Once the session ended nothing more goes out: its SYNC_FAIL, queued just
   * before it ended, stays the last message the phone gets.
   */
  send(type: number, payload?: Uint8Array): Promise<unknown> {
    if (!this.sendCipher || !this.transport || this.events.isFinal()) return Promise.reject(failure('closed'));
    let sealed: Uint8Array;
    try {
      sealed = this.sendCipher.encrypt(message(type, payload));
    } catch (e) {
      return Promise.reject(e);
    }
    return this.queueFrame(sealed);
  }

  sendJson(type: number, value: unknown): Promise<unknown> {
    return this.send(type, jsonBody(value));
  }

  async sendMultiPart(type: number, value: unknown): Promise<void> {
    const pieces = multiPartPieces(jsonBody(value));
    await Promise.all(pieces.map((p) => this.send(type, p)));
  }

  // ---- timers ----

  /** Starts the idle limit afresh; it runs only while this side waits for the phone. */
  armIdle(): void {
    const counts = !this.events.isFinal() && this.transport !== null && this.events.waitingForPhone();
    this.timers.restartIdle(counts, () => this.events.fail('closed', false));
  }

  /** Runs work of this side's own with pings going out meanwhile. */
  busy<T>(fn: () => Promise<T>): Promise<T> {
    return this.timers.busy(fn, this.ping);
  }

  /** Pings go out from now until the answer is called, beside any other busy work. */
  enterBusy(): () => void {
    return this.timers.enterBusy(this.ping);
  }

  private readonly ping = (): void => {
    this.send(MSG.PING).catch(() => undefined);
  };

  // ---- ending ----

  /**
   * Stops the timers and the listener at once; lets the queued sends drain a moment, then closes and wipes.
   * Sends leave without waiting for the answers before them, and the host writes them before the close.
   */
  async close(): Promise<void> {
    this.timers.stop();
    if (!this.accepted) closeQuietly(this.listener);
    this.sendQueue?.finish();
    let drain: ReturnType<typeof setTimeout> | null = null;
    const drained = this.sendQueue?.drained() ?? Promise.resolve();
    await Promise.race([drained, new Promise((r) => (drain = setTimeout(r, SEND_DRAIN_MS)))]);
    if (drain !== null) clearTimeout(drain);
    closeQuietly(this.transport);
    this.responder?.dispose();
    this.sendCipher?.dispose();
    this.recvCipher?.dispose();
    this.hash?.fill(0);
  }
}
