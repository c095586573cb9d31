// The host's receiver, as the receive sheet uses it: start a session, follow
// its state, confirm the number, take the received copy and finish.

import {
  transferCancel,
  transferConfirm,
  transferFinish,
  transferOpenReceived,
  transferStart,
  transferState,
} from '../../bridge/hostCommands';
import { subscribe } from '../../bridge/events';
import type { TransferOutcome } from '../transfer/outcome';

export const TRANSFER_EVENT = 'desktop-transfer';

export type FailureReason = 'closed' | 'expired' | 'cancelled' | 'handshake' | 'protocol' | 'failed' | 'version';

export type TransferState =
  | { phase: 'waiting'; code: string; expiresAt: number }
  | { phase: 'confirm'; number: string; confirmedHere: boolean }
  | { phase: 'preparing' }
  | { phase: 'transferring'; done: number; total: number; resumed: boolean; restarted: boolean }
  | { phase: 'received' }
  | { phase: 'done' }
  | { phase: 'failed'; reason: string; canResume: boolean };

export interface ReceivedCopy {
  key: string;
  vaultId: string;
  size: number;
}

const isText = (v: unknown): v is string => typeof v === 'string';
const isCount = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v >= 0;
const isFlag = (v: unknown): v is boolean => typeof v === 'boolean';

/** The state as a record of its phase's fields, or null for anything else, so a bad payload is never drawn. */
export function asTransferState(value: unknown): TransferState | null {
  if (value === null || typeof value !== 'object') return null;
  const v = value as Record<string, unknown>;
  switch (v.phase) {
    case 'waiting':
      return isText(v.code) && v.code !== '' && isCount(v.expiresAt)
        ? { phase: 'waiting', code: v.code, expiresAt: v.expiresAt }
        : null;
    case 'confirm':
      return isText(v.number) && /^\d{6}$/.test(v.number) && isFlag(v.confirmedHere)
        ? { phase: 'confirm', number: v.number, confirmedHere: v.confirmedHere }
        : null;
    case 'preparing':
    case 'received':
    case 'done':
      return { phase: v.phase };
    case 'transferring':
      return isCount(v.done) && isCount(v.total) && isFlag(v.resumed) && isFlag(v.restarted)
        ? { phase: 'transferring', done: v.done, total: v.total, resumed: v.resumed, restarted: v.restarted }
        : null;
    case 'failed':
      return isText(v.reason) && isFlag(v.canResume) ? { phase: 'failed', reason: v.reason, canResume: v.canResume } : null;
    default:
      return null;
  }
}

function unexpected(command: string): Error {
  return new Error(`Unexpected answer from the host to ${command}`);
}

export async function startReceiving(): Promise<TransferState> {
  const state = asTransferState(await transferStart());
  if (!state) throw unexpected('transfer_start');
  return state;
}

export async function receivingState(): Promise<TransferState | null> {
  const answer = await transferState();
  return answer === null ? null : asTransferState(answer);
}

export async function confirmNumber(): Promise<void> {
  await transferConfirm();
}

export async function cancelReceiving(): Promise<void> {
  await transferCancel();
}

export async function openReceivedCopy(): Promise<ReceivedCopy> {
  const v = (await transferOpenReceived()) as Partial<ReceivedCopy> | null;
  if (!v || !isText(v.key) || v.key === '' || !isText(v.vaultId) || !isCount(v.size)) throw unexpected('transfer_open_received');
  return { key: v.key, vaultId: v.vaultId, size: v.size };
}

export async function finishReceiving(outcome: TransferOutcome): Promise<void> {
  await transferFinish(outcome);
}

/** Payloads that are not a receive state are dropped. */
export function onReceivingState(listener: (state: TransferState) => void): () => void {
  return subscribe<unknown>(TRANSFER_EVENT, (payload) => {
    const state = asTransferState(payload);
    if (state) listener(state);
  });
}
