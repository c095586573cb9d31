// The phone's SYNC_INFO: its device id, its name as shown (cut to length) and
// the sync id it has, if any. Anything else fails the sync.

import { failure, isObject, parseJson } from './messageBody';
import { cutName, DEVICE_ID_PATTERN, SYNC_ID_PATTERN } from './protocol';

export interface PeerInfo {
  deviceId: string;
  name: string;
  syncId: string | null;
}

export function readPeerInfo(body: Uint8Array): PeerInfo {
  const value = parseJson(body);
  if (
    !isObject(value) ||
    typeof value.deviceId !== 'string' ||
    !DEVICE_ID_PATTERN.test(value.deviceId) ||
    typeof value.name !== 'string' ||
    !(value.syncId === null || (typeof value.syncId === 'string' && SYNC_ID_PATTERN.test(value.syncId)))
  ) {
    throw failure('failed');
  }
  return { deviceId: value.deviceId, name: cutName(value.name), syncId: value.syncId as string | null };
}
