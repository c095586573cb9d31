// The envelope: which vault a sync tree belongs to, and its wrapped key.
// Its MAC can only be made by someone holding the vault's data key.

import { getDEK, withWriteGuard } from '../crypto/dekHolder';
import { computeHmac, deriveKey, unwrapDEK, PBKDF2_SHA256_ITERATIONS } from '../crypto/keys';
import { getDatabase } from '../db/database';
import { selectSql } from '../db/tables';
import { fromByteArray, toByteArray } from '../lib/base64';
import { utf8Bytes } from '../lib/utf8';
import { adoptVaultKeys, getSyncVault } from './state';
import { deriveSyncKeys, wipeSyncKeys } from './syncKeys';

export const ENVELOPE_FORMAT = 'corvinhall-sync-envelope';
export const ENVELOPE_VERSION = 1;
export const ENVELOPE_KDF = 'PBKDF2-SHA256';

export interface Envelope {
  format: string;
  v: number;
  syncId: string;
  vaultId: string;
  kdf: { alg: string; iterations: number; salt: string };
  wrappedDek: string;
  verificationToken: string;
  counter: number;
  mac: string;
  [other: string]: unknown;
}

export type EnvelopeErrorCode = 'invalid' | 'needs_update' | 'wrong_folder' | 'tampered' | 'wrong_password' | 'different_vault';

export class EnvelopeError extends Error {
  readonly code: EnvelopeErrorCode;
  constructor(code: EnvelopeErrorCode, message: string) {
    super(message);
    this.name = 'EnvelopeError';
    this.code = code;
  }
}

export const ENVELOPE_MESSAGES = {
  invalid: 'Not a Corvinhall sync folder',
  needs_update: 'This folder needs a newer Corvinhall',
  wrong_folder: 'This folder belongs to a different vault',
  tampered: 'Something other than Corvinhall changed this folder',
  nothing: 'Nothing to change',
  wrong_password: 'That password did not open this vault',
  different_vault: 'This folder belongs to a different vault',
} as const;

export type EnvelopeStatus = { status: 'password_changed'; counter: number } | { status: 'ours_newer' } | { status: 'same' };

function isObject(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function boundedText(v: unknown, max: number): boolean {
  return typeof v === 'string' && v.length >= 1 && v.length <= max;
}

export function parseEnvelope(text: string): Envelope {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new EnvelopeError('invalid', ENVELOPE_MESSAGES.invalid);
  }
  if (!isObject(value) || value.format !== ENVELOPE_FORMAT) throw new EnvelopeError('invalid', ENVELOPE_MESSAGES.invalid);
  const kdf = value.kdf;
  if (value.v !== ENVELOPE_VERSION || !isObject(kdf) || kdf.alg !== ENVELOPE_KDF || kdf.iterations !== PBKDF2_SHA256_ITERATIONS) {
    throw new EnvelopeError('needs_update', ENVELOPE_MESSAGES.needs_update);
  }
  const ok =
    boundedText(value.syncId, 64) &&
    boundedText(value.vaultId, 64) &&
    boundedText(kdf.salt, 64) &&
    boundedText(value.wrappedDek, 512) &&
    boundedText(value.verificationToken, 512) &&
    Number.isSafeInteger(value.counter) &&
    (value.counter as number) >= 0 &&
    boundedText(value.mac, 128);
  if (!ok) throw new EnvelopeError('invalid', ENVELOPE_MESSAGES.invalid);
  return value as Envelope;
}

/** The bytes the MAC covers: the ten fields as a compact JSON array. */
export function envelopeMacInput(e: Envelope): Uint8Array {
  return utf8Bytes(
    JSON.stringify([
      e.format,
      e.v,
      e.syncId,
      e.vaultId,
      e.kdf.alg,
      e.kdf.iterations,
      e.kdf.salt,
      e.wrappedDek,
      e.verificationToken,
      e.counter,
    ]),
  );
}

/** Compares two texts in time that depends only on their lengths. */
export function constantTimeEqual(a: string, b: string): boolean {
  if (a.length !== b.length) return false;
  let diff = 0;
  for (let i = 0; i < a.length; i++) diff |= a.charCodeAt(i) ^ b.charCodeAt(i);
  return diff === 0;
}

export async function envelopeMac(envelopeKey: Uint8Array, e: Envelope): Promise<string> {
  return fromByteArray(await computeHmac('SHA-256', envelopeKey, envelopeMacInput(e)));
}

export async function verifyEnvelope(e: Envelope, dataKey?: Uint8Array): Promise<boolean> {
  const key = dataKey ? dataKey.slice() : getDEK();
  const keys = await deriveSyncKeys(key).finally(() => key.fill(0));
  try {
    return constantTimeEqual(await envelopeMac(keys.envelope, e), e.mac);
  } finally {
    wipeSyncKeys(keys);
  }
}

/** Higher counter first; for equal counters the greater wrapped key first, so every device picks the same. */
export function envelopesNewestFirst<T extends { counter: number; wrappedDek: string }>(envelopes: readonly T[]): T[];
export function envelopesNewestFirst<T extends { envelope: Envelope }>(envelopes: readonly T[]): T[];
export function envelopesNewestFirst(envelopes: readonly unknown[]): unknown[] {
  const of = (x: unknown): Envelope => ((x as { envelope?: Envelope }).envelope ?? x) as Envelope;
  return envelopes
    .map((x, i) => ({ x, i }))
    .sort((a, b) => {
      const ea = of(a.x);
      const eb = of(b.x);
      if (ea.counter !== eb.counter) return eb.counter - ea.counter;
      if (ea.wrappedDek !== eb.wrappedDek) return ea.wrappedDek > eb.wrappedDek ? -1 : 1;
      return a.i - b.i;
    })
    .map((p) => p.x);
}

interface VaultKeyRow {
  salt: string;
  wrapped_dek: string;
}

export async function checkEnvelope(vaultId: string, e: Envelope): Promise<EnvelopeStatus> {
  const state = await getSyncVault(vaultId);
  if (!state || !state.syncId || e.vaultId !== vaultId || e.syncId !== state.syncId) {
    throw new EnvelopeError('wrong_folder', ENVELOPE_MESSAGES.wrong_folder);
  }
  if (!(await verifyEnvelope(e))) throw new EnvelopeError('tampered', ENVELOPE_MESSAGES.tampered);
  if (e.counter > state.envelopeCounter) return { status: 'password_changed', counter: e.counter };
  if (e.counter < state.envelopeCounter) return { status: 'ours_newer' };
  const db = await getDatabase();
  const row = await db.getFirstAsync<VaultKeyRow>(selectSql('vaults', ['salt', 'wrapped_dek'], ['id']), vaultId);
  if (row && e.kdf.salt === row.salt && e.wrappedDek === row.wrapped_dek) return { status: 'same' };
  if (row && e.wrappedDek > row.wrapped_dek) return { status: 'password_changed', counter: e.counter };
  return { status: 'ours_newer' };
}

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  let diff = 0;
  for (let i = 0; i < a.length; i++) diff |= a[i]! ^ b[i]!;
  return diff === 0;
}

/** Takes over a master password changed on the phone; the data key, and so every item, stays. */
export async function adoptEnvelopePassword(vaultId: string, e: Envelope, password: string): Promise<Uint8Array> {
  const status = await checkEnvelope(vaultId, e);
  if (status.status !== 'password_changed') throw new EnvelopeError('invalid', ENVELOPE_MESSAGES.nothing);
  return withWriteGuard(async (check) => {
    let salt: Uint8Array;
    try {
      salt = toByteArray(e.kdf.salt);
    } catch {
      throw new EnvelopeError('wrong_password', ENVELOPE_MESSAGES.wrong_password);
    }
    const { key: passwordKey } = await deriveKey(password, salt);
    try {
      let unwrapped: Uint8Array;
      try {
        unwrapped = await unwrapDEK(e.wrappedDek, passwordKey);
      } catch {
        throw new EnvelopeError('wrong_password', ENVELOPE_MESSAGES.wrong_password);
      }
      const current = getDEK();
      const same = sameBytes(unwrapped, current);
      unwrapped.fill(0);
      current.fill(0);
      if (!same) throw new EnvelopeError('different_vault', ENVELOPE_MESSAGES.different_vault);
      check();
      await adoptVaultKeys(
        vaultId,
        { salt: e.kdf.salt, wrappedDek: e.wrappedDek, verificationToken: e.verificationToken },
        e.counter,
      );
      return passwordKey;
    } catch (err) {
      passwordKey.fill(0);
      throw err;
    }
  });
}

/** On this platform a device id is never renewed, so the marker always counts as present. */
export function hasDeviceMarker(_deviceId: string): boolean {
  return true;
}

export function setDeviceMarker(_deviceId: string): void {}
