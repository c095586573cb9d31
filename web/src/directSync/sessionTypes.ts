// What a direct sync shows its screen (its state and outcome) and what it
// needs from the page: the host's link, the vault and sync core, and the
// one-way write session with its file staging.

import type { FailureReason } from './protocol';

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
  /** Settles once the session has ended: its last words drained (for a bounded time) and the link closed. */
  cancel(): Promise<void>;
}

// ---- what a session needs ----

export interface LinkTransport {
  /** Sends may overlap (at most SENDS_IN_FLIGHT): their bytes leave in the order of the calls. */
  send(bytes: Uint8Array): Promise<unknown>;
  /** The most bytes one send should carry. */
  readonly maxSendBytes: number;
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
