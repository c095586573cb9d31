// Revisions and the hybrid clock that issues them. Revisions are ordered as
// plain text only: both numbers are zero-padded, so text order is wall time,
// then counter, then device part.

import { sha256, toHex } from '../crypto/sha256';
import { utf8Bytes } from '../lib/utf8';

/** How far a revision may lie ahead of this computer's clock. */
export const MAX_CLOCK_DRIFT_MS = 86_400_000;
/** Bases older than this are not trusted. */
export const TOMBSTONE_RETENTION_MS = 15_552_000_000;

const REV = /^(\d{13})-(\d{10})-([A-Za-z0-9_]{1,64})$/;

export interface ParsedRev {
  wallMs: number;
  counter: number;
  deviceId: string;
}

export function makeRev(wallMs: number, counter: number, device: string): string {
  return `${String(wallMs).padStart(13, '0')}-${String(counter).padStart(10, '0')}-${device}`;
}

export function isRev(value: unknown): value is string {
  return typeof value === 'string' && REV.test(value);
}

export function parseRev(rev: unknown): ParsedRev {
  const m = typeof rev === 'string' ? REV.exec(rev) : null;
  if (!m) throw new Error('not a revision');
  return { wallMs: Number(m[1]), counter: Number(m[2]), deviceId: m[3]! };
}

/** The issuing device: the device part up to its first "_". */
export function revDevice(rev: string): string {
  const { deviceId } = parseRev(rev);
  const at = deviceId.indexOf('_');
  return at < 0 ? deviceId : deviceId.slice(0, at);
}

export function tick(clock: string | null, now: number, device: string): string {
  if (clock === null) return makeRev(now, 0, device);
  const c = parseRev(clock);
  if (now > c.wallMs || c.wallMs - now > MAX_CLOCK_DRIFT_MS) return makeRev(now, 0, device);
  return makeRev(c.wallMs, c.counter + 1, device);
}

export function receive(clock: string | null, remoteRev: string, now: number, device: string): string {
  const r = parseRev(remoteRev);
  if (r.wallMs - now > MAX_CLOCK_DRIFT_MS) throw new Error('remote clock is too far ahead');
  let l = 0;
  let lc = 0;
  if (clock !== null) {
    const c = parseRev(clock);
    if (c.wallMs - now <= MAX_CLOCK_DRIFT_MS) {
      l = c.wallMs;
      lc = c.counter;
    }
  }
  const p = Math.max(now, l, r.wallMs);
  let counter: number;
  if (p === l && p === r.wallMs) counter = Math.max(lc, r.counter) + 1;
  else if (p === l) counter = lc + 1;
  else if (p === r.wallMs) counter = r.counter + 1;
  else counter = 0;
  return makeRev(p, counter, device);
}

export function isTooFarAhead(rev: string, now: number): boolean {
  return parseRev(rev).wallMs - now > MAX_CLOCK_DRIFT_MS;
}

/** A revision just above `newer` that every device computes alike for the same pair. */
export function reviveRev(newer: string, older: string): string {
  const n = parseRev(newer);
  const digest = sha256(utf8Bytes(older));
  return makeRev(n.wallMs, n.counter + 1, `${revDevice(older)}_${toHex(digest.subarray(0, 4))}`);
}
