// The direct-sync messages inside the Noise channel: one type byte, then the
// body. Constants, body codecs, the HELLO proof and the names that the session
// and its tests share.

import { fromByteArray } from '../lib/base64';
import { utf8Bytes } from '../lib/utf8';
import { hmac } from './primitives';

export const DIRECT_PROTOCOL = 1;
export const DIRECT_PROLOGUE_PREFIX = 'corvinhall-direct-sync-v1|';
export const CONNECT_TIMEOUT_MS = 10000;
export const HANDSHAKE_TIMEOUT_MS = 10000;
export const IDLE_TIMEOUT_MS = 30000;
export const PING_MS = 10000;
export const MAX_STATE_BYTES = 67108864;
export const FILE_CHUNK_BYTES = 49152;
export const ACK_EVERY_BYTES = 1048576;
export const WINDOW_BYTES = 4194304;
export const SEND_DRAIN_MS = 300;
export const DEVICE_NAME_UNITS = 60;

export const MSG = {
  HELLO: 1,
  INFO: 2,
  STATE_REQUEST: 3,
  STATE: 4,
  PUSH: 5,
  MERGED: 6,
  FILE_REQUEST: 7,
  FILE_CHUNK: 8,
  FILE_MISSING: 9,
  FILE_ACK: 10,
  DONE: 11,
  FAIL: 12,
  PING: 13,
} as const;

export type FailureReason =
  | 'locked'
  | 'no-wifi'
  | 'expired'
  | 'closed'
  | 'handshake'
  | 'version'
  | 'other-vault'
  | 'same-device'
  | 'needs-update'
  | 'peer-needs-update'
  | 'cancelled'
  | 'failed';

export class DirectSyncError extends Error {
  readonly reason: FailureReason;
  constructor(reason: FailureReason) {
    super(reason);
    this.name = 'DirectSyncError';
    this.reason = reason;
  }
}

/** The phone's words in SYNC_FAIL, as this side's reasons. */
export function peerFailureReason(reason: unknown): FailureReason {
  if (reason === 'needs-update') return 'peer-needs-update';
  if (reason === 'other-vault' || reason === 'locked' || reason === 'same-device' || reason === 'version') {
    return reason;
  }
  return 'failed';
}

export function syncPrologue(codeText: string): Uint8Array {
  return utf8Bytes(DIRECT_PROLOGUE_PREFIX + codeText);
}

export type Role = 'shows' | 'scans';

/** HMAC of the role, the vault id and the handshake hash under the vault's link key. */
export async function linkProof(linkKey: Uint8Array, role: Role, vaultId: string, handshakeHash: Uint8Array): Promise<string> {
  const head = utf8Bytes(`corvinhall-direct-sync-v1|proof|${role}|${vaultId}|`);
  const data = new Uint8Array(head.length + handshakeHash.length);
  data.set(head);
  data.set(handshakeHash, head.length);
  return fromByteArray(await hmac(linkKey, data));
}

/** Constant-time comparison of two texts of equal length; false for different lengths. */
export function sameText(a: string, b: string): boolean {
  if (a.length !== b.length) return false;
  let diff = 0;
  for (let i = 0; i < a.length; i++) diff |= a.charCodeAt(i) ^ b.charCodeAt(i);
  return diff === 0;
}

/** The first `units` UTF-16 units, one fewer when the cut would split a surrogate pair. */
export function cutName(name: string, units: number = DEVICE_NAME_UNITS): string {
  if (name.length <= units) return name;
  const last = name.charCodeAt(units - 1);
  return name.slice(0, last >= 0xd800 && last <= 0xdbff ? units - 1 : units);
}

export function message(type: number, body: Uint8Array = new Uint8Array(0)): Uint8Array {
  const out = new Uint8Array(1 + body.length);
  out[0] = type;
  out.set(body, 1);
  return out;
}

export function jsonBody(value: unknown): Uint8Array {
  return utf8Bytes(JSON.stringify(value));
}

/** The pieces of a multi-part body: flag 1 while more follow, 0 on the last. */
export function multiPartPieces(body: Uint8Array): Uint8Array[] {
  const pieces: Uint8Array[] = [];
  let at = 0;
  do {
    const piece = body.subarray(at, at + FILE_CHUNK_BYTES);
    at += piece.length;
    const out = new Uint8Array(1 + piece.length);
    out[0] = at < body.length ? 1 : 0;
    out.set(piece, 1);
    pieces.push(out);
  } while (at < body.length);
  return pieces;
}

export const SYNC_ID_PATTERN = /^[A-Za-z0-9_-]{8,64}$/;
export const DEVICE_ID_PATTERN = /^[0-9a-f]{32}$/;
export const CONTENT_ID_PATTERN = /^[0-9a-f]{64}$/;
