// Reading a message's JSON body. A body that is no JSON fails the session
// "failed", except in SYNC_FAIL, which ends it whatever it holds.

import { utf8Text } from '../lib/utf8';
import { DirectSyncError, type FailureReason } from './protocol';

export function failure(reason: FailureReason): DirectSyncError {
  return new DirectSyncError(reason);
}

export function parseJson(body: Uint8Array): unknown {
  try {
    return JSON.parse(utf8Text(body));
  } catch {
    throw failure('failed');
  }
}

export function parseJsonOrNull(body: Uint8Array): unknown {
  try {
    return JSON.parse(utf8Text(body));
  } catch {
    return null;
  }
}

export function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}
