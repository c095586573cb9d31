// One direct sync, desktop side ("shows"): shows a code, answers the phone's
// handshake, proves the shared vault, and applies what the phone pushes one
// way, fetching the files its records need over the same channel. Frames are
// handled strictly in order; answering the state, merging and completing run
// beside that order so file chunks keep flowing while a merge waits for them.

import { Channel } from './channel';
import { reasonOf } from './failureReason';
import { FileReceiver } from './fileReceiver';
import { MSG, type FailureReason } from './protocol';
import { SessionState } from './sessionState';
import type { DirectSyncDeps, DirectSyncSession } from './sessionTypes';
import { StageFlow } from './stageFlow';
import { SyncTally } from './syncTally';
import { VaultHold } from './vaultHold';

export type * from './sessionTypes';
export { ACCEPTS, actionFor, type AcceptStage, type Action } from './acceptTable';

class ShowingSession {
  readonly state = new SessionState();
  private readonly deps: DirectSyncDeps;
  private readonly hold: VaultHold;
  private readonly channel: Channel;
  private readonly files: FileReceiver;
  private readonly flow: StageFlow;
  private ended: Promise<void> | null = null;

  constructor(deps: DirectSyncDeps) {
    this.deps = deps;
    const tally = new SyncTally();
    const fail = (reason: FailureReason, tell: boolean) => this.fail(reason, tell);
    const failFrom = (e: unknown) => this.failFrom(e);
    this.hold = new VaultHold(deps.vault, () => this.state.isFinal());
    this.channel = new Channel({
      isFinal: () => this.state.isFinal(),
      fail,
      failFrom,
      waitingForPhone: () => this.flow.waitingForPhone(),
      connected: () => this.state.publish({ phase: 'connecting' }),
      up: () => this.flow.up(),
      message: (type, body) => this.flow.message(type, body),
      peerClosed: () => this.flow.peerClosed(),
    });
    this.files = new FileReceiver({
      channel: this.channel,
      receiveFile: (ref) => deps.oneWay.receiveFile(ref),
      checkLive: () => this.hold.check(),
      failFrom,
      stored: () => {
        tally.fileStored();
        this.state.publish(this.flow.syncing());
      },
    });
    const { state, hold, channel, files } = this;
    this.flow = new StageFlow({ session: deps, state, hold, channel, files, tally, fail, failFrom, end: () => this.end() });
  }

  async start(): Promise<void> {
    if (!this.hold.take(() => this.deps.hold())) return this.fail('locked', false);
    const made = await this.channel.open(this.deps.link, () => this.deps.now());
    if (!made) return;
    this.state.publish({ phase: 'waiting', code: made.code, expiresAt: made.expiresAt });
    this.channel.waitForPhone(Math.max(0, made.expiresAt - this.deps.now()), () => {
      if (this.state.current.phase === 'waiting') this.fail('expired', false);
    });
  }

  fail(reason: FailureReason, tell: boolean): void {
    if (this.state.isFinal()) return;
    // Queued before the state turns final: the last send the channel lets through.
    if (tell && this.channel.canSend) this.channel.sendJson(MSG.FAIL, { reason }).catch(() => undefined);
    this.state.publish({ phase: 'failed', reason });
    void this.end();
  }

  failFrom(e: unknown): void {
    this.fail(reasonOf(e), true);
  }

  /** Once, whichever way the session ended: the pending file dropped, the channel closed, the key wiped. */
  end(): Promise<void> {
    this.ended ??= this.closeAll();
    return this.ended;
  }

  private async closeAll(): Promise<void> {
    this.files.end(false);
    await this.channel.close();
    this.hold.letGo();
  }
}

export function startShowingCode(deps: DirectSyncDeps): DirectSyncSession {
  const session = new ShowingSession(deps);
  void session.start().catch((e) => session.failFrom(e));
  return {
    get state() {
      return session.state.current;
    },
    subscribe(l) {
      return session.state.subscribe(l);
    },
    cancel() {
      session.fail('cancelled', true);
      return session.end();
    },
  };
}
