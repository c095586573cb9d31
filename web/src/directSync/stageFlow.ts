// The exchange once the channel is up, stage by stage: both proofs, both
// INFOs, the phone's state requests and pushes, and DONE. Answering a state
// request, applying a push and completing run beside the frame order, so
// file chunks keep flowing while a merge waits for them.

import { VaultLockedError } from '../crypto/errors';
import { acceptStage, actionFor } from './acceptTable';
import type { Channel } from './channel';
import type { FileReceiver } from './fileReceiver';
import { failure, isObject, parseJson, parseJsonOrNull } from './messageBody';
import { joined, MultiPartReader } from './multiPartBody';
import { readPeerInfo, type PeerInfo } from './peerInfo';
import { cutName, DIRECT_PROTOCOL, linkProof, MSG, peerFailureReason, sameText, type FailureReason, type Role } from './protocol';
import { applyPush, type PushContext } from './pushMerge';
import type { SessionState } from './sessionState';
import type { DirectSyncDeps, DirectSyncState } from './sessionTypes';
import { SyncTally } from './syncTally';
import type { VaultHold } from './vaultHold';

export interface StageFlowDeps {
  session: DirectSyncDeps;
  state: SessionState;
  hold: VaultHold;
  channel: Channel;
  files: FileReceiver;
  tally: SyncTally;
  fail(reason: FailureReason, tell: boolean): void;
  failFrom(e: unknown): void;
  end(): Promise<void>;
}

export class StageFlow {
  private readonly deps: StageFlowDeps;
  private readonly body = new MultiPartReader();
  private ownHello: Promise<unknown> | null = null;
  private peerProven = false;
  private infoReceived = false;
  private doneReceived = false;
  private mergePending = false;
  private peer: PeerInfo | null = null;
  private agreedSyncId: string | null = null;
  /** Ends the pings that go out while a body comes in piece by piece. */
  private takingIn: (() => void) | null = null;

  constructor(deps: StageFlowDeps) {
    this.deps = deps;
  }

  syncing(): DirectSyncState {
    const { files } = this.deps.tally;
    return this.peer ? { phase: 'syncing', files, peerName: this.peer.name } : { phase: 'syncing', files };
  }

  /** The idle limit counts only while this side waits for the phone, not while it works on its own. */
  waitingForPhone(): boolean {
    return !this.mergePending || this.deps.files.waiting;
  }

  /** The phone closed the link: the end of the exchange only once it said DONE. */
  peerClosed(): void {
    if (!this.doneReceived) this.deps.fail('closed', false);
  }

  /** The channel is up: the phone shows as connected, and this side proves the vault first. */
  async up(): Promise<void> {
    this.deps.state.publish(this.syncing());
    const proof = await this.proofOf('shows');
    this.ownHello = this.deps.channel.sendJson(MSG.HELLO, { v: DIRECT_PROTOCOL, proof });
  }

  private async proofOf(role: Role): Promise<string> {
    const dataKey = this.deps.hold.key;
    const hash = this.deps.channel.handshakeHash;
    if (!dataKey || !hash) throw new VaultLockedError();
    const { vault, vaultId } = this.deps.session;
    const key = await vault.deriveLinkKey(dataKey);
    try {
      return await linkProof(key, role, vaultId, hash);
    } finally {
      key.fill(0);
    }
  }

  /** Work beside the frame order; its failure ends the session. */
  private beside(fn: () => Promise<void>): void {
    fn().catch((e) => this.deps.failFrom(e));
  }

  async message(type: number, rest: Uint8Array): Promise<void> {
    const { files } = this.deps;
    const stage = acceptStage({
      peerProven: this.peerProven,
      infoReceived: this.infoReceived,
      mergePending: this.mergePending,
    });
    switch (actionFor(stage, type)) {
      case 'peer-fail': {
        const value = parseJsonOrNull(rest);
        return this.deps.fail(peerFailureReason(isObject(value) ? value.reason : undefined), false);
      }
      case 'ignore':
        return;
      case 'hello':
        return this.hello(rest);
      case 'info':
        return this.info(rest);
      case 'state-request':
        return this.stateRequest();
      case 'collect':
        return this.collect(type, rest);
      case 'file-request':
        return files.request(rest);
      case 'file-chunk':
        return files.chunk(rest);
      case 'file-missing':
        return files.missing();
      case 'file-ack':
        return files.acknowledged(rest);
      case 'done':
        return this.done();
      case 'fail':
        throw failure('failed');
    }
  }

  private async hello(rest: Uint8Array): Promise<void> {
    await this.ownHello;
    const value = parseJson(rest);
    if (!isObject(value)) throw failure('failed');
    if (value.v !== DIRECT_PROTOCOL) throw failure('version');
    const expected = await this.proofOf('scans');
    if (typeof value.proof !== 'string' || !sameText(value.proof, expected)) throw failure('other-vault');
    this.peerProven = true;
  }

  private async info(rest: Uint8Array): Promise<void> {
    const peer = readPeerInfo(rest);
    this.infoReceived = true;
    this.peer = peer;
    const { session, hold } = this.deps;
    hold.check();
    await session.enter?.();
    const own = await session.vault.getSyncVault(session.vaultId);
    hold.check();
    if (!own) throw failure('failed');
    if (own.deviceId === peer.deviceId) throw failure('same-device');
    const syncId = this.syncIdFor(own, peer);
    this.deps.state.publish(this.syncing());
    await this.deps.channel.sendJson(MSG.INFO, { deviceId: own.deviceId, name: cutName(session.deviceName), syncId });
  }

  private syncIdFor(own: { syncId: string | null; enabled: boolean }, peer: PeerInfo): string {
    if (own.enabled && own.syncId) return own.syncId;
    // Sync is off here: whatever id is sent is the one sync is turned on with at the first merge.
    const syncId = peer.syncId ?? this.deps.session.vault.newSyncId();
    this.agreedSyncId = syncId;
    return syncId;
  }

  /** This side offers no records: its state is always empty. */
  private stateRequest(): void {
    const { hold, channel } = this.deps;
    hold.check();
    this.beside(() => channel.busy(() => channel.sendMultiPart(MSG.STATE, { records: [] })));
  }

  private collect(type: number, rest: Uint8Array): void {
    const whole = this.body.take(type, rest);
    if (whole === null) {
      // Working through a long body can take a busy machine longer than the phone's idle limit.
      this.takingIn ??= this.deps.channel.enterBusy();
      return;
    }
    if (type === MSG.PUSH) this.startMerge(joined(whole));
    // Left after the merge began, so the pings keep their one interval.
    this.takingIn?.();
    this.takingIn = null;
  }

  private startMerge(pushed: Uint8Array): void {
    this.mergePending = true;
    this.deps.channel.armIdle();
    this.beside(async () => {
      try {
        await this.merge(pushed);
      } finally {
        this.mergeEnded();
      }
    });
  }

  private async merge(pushed: Uint8Array): Promise<void> {
    const peerId = (this.peer as PeerInfo).deviceId;
    const { session, channel, hold, tally } = this.deps;
    const applied = await channel.busy(() =>
      session.oneWay.writes(() => applyPush(this.pushContext(), peerId, this.agreedSyncId, pushed)),
    );
    hold.check();
    tally.merged(applied.merged, applied.skipped, applied.changed);
    const { merged } = applied;
    const sent = channel.sendJson(MSG.MERGED, { applied: merged.applied, restamped: merged.restamped });
    // MERGED holds its place on the wire from here: a DONE the phone answers it with ends the
    // exchange even when it comes before the host has answered this send.
    this.mergeEnded();
    await sent;
  }

  private pushContext(): PushContext {
    const { session, hold, files } = this.deps;
    return {
      vaultId: session.vaultId,
      vault: session.vault,
      now: () => session.now(),
      enter: () => session.enter?.(),
      checkLive: () => hold.check(),
      dataKey: () => hold.key,
      blobs: files.store,
    };
  }

  private mergeEnded(): void {
    this.mergePending = false;
    this.deps.channel.armIdle();
  }

  private done(): void {
    if (this.body.partway) throw failure('failed');
    this.doneReceived = true;
    this.beside(() => this.complete());
  }

  private async complete(): Promise<void> {
    this.deps.state.publish({ phase: 'done', outcome: this.deps.tally.outcome(this.peer?.name ?? '') });
    await this.deps.end();
  }
}
