// The timers of one link: the code's expiry while nobody has scanned it, the
// handshake's deadline, the idle limit while this side waits for the phone,
// and pings while it works on its own so the phone's idle limit does not run.

import { HANDSHAKE_TIMEOUT_MS, IDLE_TIMEOUT_MS, PING_MS } from './protocol';

type Timer = ReturnType<typeof setTimeout>;

function clear(t: Timer | null): null {
  if (t !== null) clearTimeout(t);
  return null;
}

export class LinkTimers {
  private expiry: Timer | null = null;
  private handshake: Timer | null = null;
  private idle: Timer | null = null;
  private ping: ReturnType<typeof setInterval> | null = null;
  private busyCount = 0;

  expireIn(ms: number, expired: () => void): void {
    this.expiry = setTimeout(expired, ms);
  }

  stopExpiry(): void {
    this.expiry = clear(this.expiry);
  }

  handshakeDeadline(late: () => void): void {
    this.handshake = setTimeout(late, HANDSHAKE_TIMEOUT_MS);
  }

  stopHandshake(): void {
    this.handshake = clear(this.handshake);
  }

  /** Starts the idle limit afresh, or only stops it when it does not count now. */
  restartIdle(counts: boolean, idle: () => void): void {
    this.idle = clear(this.idle);
    if (counts) this.idle = setTimeout(idle, IDLE_TIMEOUT_MS);
  }

  /** Pings go out from the first busy step on until the last one ends; the answer ends this one. */
  enterBusy(ping: () => void): () => void {
    this.busyCount += 1;
    if (this.busyCount === 1) this.ping = setInterval(ping, PING_MS);
    let left = false;
    return () => {
      if (left) return;
      left = true;
      this.busyCount -= 1;
      if (this.busyCount === 0 && this.ping !== null) {
        clearInterval(this.ping);
        this.ping = null;
      }
    };
  }

  /** Runs `fn` with pings going out until it and every other busy step ended. */
  async busy<T>(fn: () => Promise<T>, ping: () => void): Promise<T> {
    const leave = this.enterBusy(ping);
    try {
      return await fn();
    } finally {
      leave();
    }
  }

  stop(): void {
    this.stopExpiry();
    this.stopHandshake();
    this.idle = clear(this.idle);
    if (this.ping !== null) clearInterval(this.ping);
    this.ping = null;
  }
}
