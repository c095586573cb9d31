// The files a merge asks for, fetched from the phone over the channel one at
// a time: the one pending file, its chunks and their acknowledgements. The
// desktop offers no records, so it serves no files of its own.

import type { Channel } from './channel';
import { FileProgress } from './fileProgress';
import { failure, isObject, parseJson } from './messageBody';
import { CONTENT_ID_PATTERN, jsonBody, MSG } from './protocol';
import type { BlobStore, FileRef, FileSink } from './sessionTypes';

interface PendingFile {
  sink: FileSink;
  progress: FileProgress;
  finish: (ok: boolean) => void;
}

export interface FileReceiverDeps {
  channel: Channel;
  receiveFile(ref: FileRef): FileSink;
  /** Throws when the session is over or the vault locked. */
  checkLive(): void;
  failFrom(e: unknown): void;
  /** A fetched file was stored. */
  stored(): void;
}

function isContentId(id: unknown): id is string {
  return typeof id === 'string' && CONTENT_ID_PATTERN.test(id);
}

export class FileReceiver {
  private readonly deps: FileReceiverDeps;
  private pending: PendingFile | null = null;
  private turn: Promise<unknown> = Promise.resolve();

  constructor(deps: FileReceiverDeps) {
    this.deps = deps;
  }

  /** Whether a file was asked for and its chunks are still to come. */
  get waiting(): boolean {
    return this.pending !== null;
  }

  /** The merge's file store: it fetches files and never describes or copies one. */
  readonly store: BlobStore = {
    describe: async () => null,
    fetch: (_kind, _column, _itemId, ref) => this.inTurn(ref),
    duplicate: async () => {
      throw new Error('A one-way merge makes no conflict copies');
    },
  };

  // ---- the phone's messages ----

  async chunk(rest: Uint8Array): Promise<void> {
    const f = this.pending;
    if (!f || rest.length === 0) throw failure('failed');
    const data = rest.subarray(1);
    const last = rest[0] === 0;
    f.progress.take(data.length);
    if (data.length > 0) await f.sink.write(data);
    const ack = f.progress.ackAfter(data.length, last);
    if (ack !== null) this.deps.channel.sendJson(MSG.FILE_ACK, { n: ack }).catch((e) => this.deps.failFrom(e));
    if (last) this.end(f.progress.complete);
  }

  missing(): void {
    if (!this.pending) throw failure('failed');
    this.end(false);
  }

  /** The phone asks for a file: the desktop has none to give. */
  request(rest: Uint8Array): void {
    const value = parseJson(rest);
    if (!isObject(value) || !isContentId(value.id)) throw failure('failed');
    this.deps.channel.send(MSG.FILE_MISSING).catch((e) => this.deps.failFrom(e));
  }

  /** Only a side that serves files counts acknowledgements. */
  acknowledged(rest: Uint8Array): void {
    parseJson(rest);
  }

  /** Ends the pending file, if any: stored when `ok`, else dropped. */
  end(ok: boolean): void {
    const f = this.pending;
    if (!f) return;
    this.pending = null;
    f.finish(ok);
    this.deps.channel.armIdle();
  }

  // ---- fetching ----

  /**
   * One transfer at a time, in the order the merge asks; a file's last staged
   * write and hash overlap the next one's transfer.
   */
  private inTurn(ref: FileRef): Promise<unknown | null> {
    let free = (): void => undefined;
    const freed = new Promise<void>((resolve) => (free = resolve));
    const turn = this.turn.then(() => this.fetch(ref, free));
    turn.then(free, free);
    this.turn = freed;
    return turn;
  }

  /** `received` is called once the file's bytes are in (or it ended without them): the link is free for the next. */
  private async fetch(ref: FileRef, received: () => void): Promise<unknown | null> {
    if (!isObject(ref) || !isContentId(ref.id)) return null;
    this.deps.checkLive();
    const sink = this.deps.receiveFile(ref);
    const done = new Promise<boolean>((resolve) => {
      this.pending = { sink, progress: new FileProgress(ref.size), finish: resolve };
    });
    this.deps.channel.armIdle();
    this.deps.channel.send(MSG.FILE_REQUEST, jsonBody({ id: ref.id })).catch(() => this.end(false));
    const ok = await done;
    received();
    if (!ok) {
      try {
        await sink.discard();
      } catch {
        // A leftover staged file is removed with the staging area.
      }
      this.deps.checkLive();
      return null;
    }
    const stored = await sink.finish();
    if (stored === null) return null;
    this.deps.stored();
    return stored;
  }
}
