// The pairing and sync code: prefix, version digit and the URL-safe Base64 of
// a packed record (expiry, port, addresses, static public key, pre-shared key).
// The host writes the same layout as its LAN-transfer pairing text.

import { fromByteArray, toByteArray } from '../lib/base64';
import { TransferError } from './transferError';

export const CODE_PREFIX = 'corvinhall-transfer:';
export const SYNC_CODE_PREFIX = 'corvinhall-sync:';
export const CODE_VERSION = '1';
export const CODE_LIFETIME_MS = 180000;
export const MAX_CODE_ADDRESSES = 4;

const KEY_BYTES = 32;

export interface TransferCodeFields {
  addresses: readonly string[];
  port: number;
  publicKey: Uint8Array;
  psk: Uint8Array;
  expiresAt: number;
}

export interface DecodedTransferCode {
  addresses: string[];
  port: number;
  publicKey: Uint8Array;
  psk: Uint8Array;
  /** The expiry second times 1000. */
  expiresAt: number;
}

/** 10/8, 172.16/12, 192.168/16 and link-local 169.254/16; loopback is not reachable by a phone. */
export function isPrivateIPv4(octets: readonly number[]): boolean {
  const [a, b] = octets as [number, number];
  if (a === 10) return true;
  if (a === 172) return b >= 16 && b <= 31;
  if (a === 192) return b === 168;
  if (a === 169) return b === 254;
  return false;
}

/** Exactly four parts of one to three digits, each at most 255; null otherwise. */
export function parseDottedQuad(text: string): number[] | null {
  if (typeof text !== 'string') return null;
  const parts = text.split('.');
  if (parts.length !== 4) return null;
  const out: number[] = [];
  for (const p of parts) {
    if (!/^[0-9]{1,3}$/.test(p)) return null;
    const n = Number(p);
    if (n > 255) return null;
    out.push(n);
  }
  return out;
}

function noWifi(): TransferError {
  return new TransferError('no-wifi', 'No private IPv4 address to put in the code');
}

function toUrlSafe(standard: string): string {
  return standard.replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

export function encodeTransferCode(fields: TransferCodeFields, prefix: string = CODE_PREFIX): string {
  const list = Array.isArray(fields.addresses) ? fields.addresses : [];
  if (list.length === 0 || list.length > MAX_CODE_ADDRESSES) throw noWifi();
  const quads: number[][] = [];
  for (const text of list) {
    const quad = parseDottedQuad(text);
    if (!quad || !isPrivateIPv4(quad)) throw noWifi();
    quads.push(quad);
  }
  const port = fields.port;
  if (!Number.isInteger(port) || port < 1 || port > 65535) throw new TransferError('protocol', 'Bad port');
  if (!(fields.publicKey instanceof Uint8Array) || fields.publicKey.length !== KEY_BYTES) {
    throw new TransferError('protocol', 'Bad key');
  }
  if (!(fields.psk instanceof Uint8Array) || fields.psk.length !== KEY_BYTES) {
    throw new TransferError('protocol', 'Bad key');
  }
  const n = quads.length;
  const record = new Uint8Array(71 + 4 * n);
  try {
    const view = new DataView(record.buffer);
    view.setUint32(0, Math.floor(fields.expiresAt / 1000) >>> 0);
    view.setUint16(4, port);
    record[6] = n;
    quads.forEach((q, i) => record.set(q, 7 + 4 * i));
    record.set(fields.publicKey, 7 + 4 * n);
    record.set(fields.psk, 39 + 4 * n);
    return `${prefix}${CODE_VERSION}:${toUrlSafe(fromByteArray(record))}`;
  } finally {
    // The record holds the pre-shared key.
    record.fill(0);
  }
}

function refused(message: string): TransferError {
  return new TransferError('protocol', message);
}

/**
 * The scanning side's reading of a code with one of the two prefixes. Refuses
 * any text that the encoder would not have written, and an expired code.
 */
export function decodeTransferCode(text: string, nowMs: number, prefix: string = CODE_PREFIX): DecodedTransferCode {
  if (typeof text !== 'string' || !text.startsWith(prefix)) throw refused('Not a code');
  const rest = text.slice(prefix.length);
  if (!rest.startsWith(`${CODE_VERSION}:`)) throw new TransferError('version', 'Unknown code version');
  const b64 = rest.slice(CODE_VERSION.length + 1);
  if (!/^[A-Za-z0-9_-]*$/.test(b64)) throw refused('Bad code text');
  let record: Uint8Array;
  try {
    record = toByteArray(b64.replace(/-/g, '+').replace(/_/g, '/'));
  } catch {
    throw refused('Bad code text');
  }
  try {
    // Only the canonical encoding is accepted: no stray low bits, no padding.
    if (toUrlSafe(fromByteArray(record)) !== b64) throw refused('Bad code text');
    if (record.length < 7) throw refused('Bad code length');
    const n = record[6] as number;
    if (n < 1 || n > MAX_CODE_ADDRESSES) throw noWifi();
    if (record.length !== 71 + 4 * n) throw refused('Bad code length');
    const view = new DataView(record.buffer, record.byteOffset, record.byteLength);
    const expirySecond = view.getUint32(0);
    const port = view.getUint16(4);
    if (port < 1) throw refused('Bad port');
    const addresses: string[] = [];
    for (let i = 0; i < n; i++) {
      const q = Array.from(record.subarray(7 + 4 * i, 11 + 4 * i));
      if (!isPrivateIPv4(q)) throw noWifi();
      addresses.push(q.join('.'));
    }
    if (expirySecond < Math.floor(nowMs / 1000)) throw new TransferError('expired', 'The code has expired');
    return {
      addresses,
      port,
      publicKey: record.slice(7 + 4 * n, 39 + 4 * n),
      psk: record.slice(39 + 4 * n, 71 + 4 * n),
      expiresAt: expirySecond * 1000,
    };
  } finally {
    record.fill(0);
  }
}
