// The sync bar's rules: age texts, the last-sync record kept per vault, and
// what each sync result does to the bar. Pure functions beside the component.

import type { Envelope } from '../../sync/envelope';
import { DESKTOP_COPY } from '../texts';
import { readStored, writeStored } from '../session/storage';

export interface SyncResult {
  ok: boolean;
  problem?: string;
  changed: number;
  waiting: number;
  passwordChanged?: Envelope;
}

export interface LastSync {
  at: number;
  changed: number;
  waiting: number;
}

export const LAST_SYNC_PREFIX = 'qz-desktop-sync:';
export const AGE_REFRESH_MS = 30_000;

export function agoText(at: number, now: number): string {
  const minutes = Math.floor((now - at) / 60000);
  if (minutes < 1) return DESKTOP_COPY.sync.justNow;
  if (minutes < 60) return DESKTOP_COPY.sync.minutesAgo(minutes);
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return DESKTOP_COPY.sync.hoursAgo(hours);
  return DESKTOP_COPY.sync.daysAgo(Math.floor(hours / 24));
}

export function updatedText(record: LastSync, now: number): string {
  const text = DESKTOP_COPY.sync.updated(agoText(record.at, now), record.changed);
  return record.waiting > 0 ? text + DESKTOP_COPY.sync.stillComing(record.waiting) : text;
}

const count = (v: unknown): v is number => typeof v === 'number' && Number.isSafeInteger(v) && v >= 0;

export function readLastSync(vaultId: string): LastSync | null {
  const text = readStored(LAST_SYNC_PREFIX + vaultId);
  if (text === null) return null;
  try {
    const v = JSON.parse(text) as Partial<LastSync> | null;
    if (v && typeof v.at === 'number' && Number.isFinite(v.at) && count(v.changed) && count(v.waiting)) {
      return { at: v.at, changed: v.changed, waiting: v.waiting };
    }
  } catch {
    // An unreadable record counts as none.
  }
  return null;
}

export function writeLastSync(vaultId: string, record: LastSync): void {
  writeStored(LAST_SYNC_PREFIX + vaultId, JSON.stringify({ at: record.at, changed: record.changed, waiting: record.waiting }));
}

/** The text of a problem; any code the table lacks reads as "failed". */
export function problemText(problem: string | undefined): string {
  const problems = DESKTOP_COPY.sync.problems as Record<string, string>;
  return (problem !== undefined && Object.hasOwn(problems, problem) ? problems[problem] : problems.failed)!;
}

export interface BarState {
  linked: boolean | null;
  busy: boolean;
  record: LastSync | null;
  problem: string | null;
  pending: Envelope | null;
  now: number;
}

export type ResultEffect = { state: BarState; reload: boolean };

/** What one sync result (folder or phone) does to the bar. */
export function applyResult(state: BarState, result: SyncResult, now: number): ResultEffect {
  if (result.ok) {
    const record = { at: now, changed: result.changed, waiting: result.waiting };
    return { state: { ...state, record, now, problem: null }, reload: result.changed > 0 };
  }
  switch (result.problem) {
    case 'password_changed':
      return { state: result.passwordChanged ? { ...state, pending: result.passwordChanged } : state, reload: false };
    case 'not_set_up':
      return { state: { ...state, linked: false }, reload: false };
    case 'locked':
      return { state, reload: false };
    default:
      return { state: { ...state, problem: problemText(result.problem) }, reload: false };
  }
}

/** The folder can be chosen again only for a folder that went missing or out of reach. */
export function offersChooseAgain(problem: string | null): boolean {
  return problem === DESKTOP_COPY.sync.problems.folder_missing || problem === DESKTOP_COPY.sync.problems.no_access;
}
