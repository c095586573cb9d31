// Which message the desktop takes in which stage once the channel is up, and
// what it does with it.

import { MSG } from './protocol';

export type AcceptStage = 'hello' | 'proven' | 'ready' | 'merging';

export type Action =
  | 'peer-fail'
  | 'ignore'
  | 'hello'
  | 'info'
  | 'state-request'
  | 'collect'
  | 'file-request'
  | 'file-chunk'
  | 'file-missing'
  | 'file-ack'
  | 'done'
  | 'fail';

type Row = Record<AcceptStage, Action>;

const row = (hello: Action, proven: Action, ready: Action, merging: Action): Row => ({ hello, proven, ready, merging });

/**
 * The one table of what each stage does with each message once the channel is
 * up. "hello": waiting for the phone's proof; "proven": waiting for its
 * SYNC_INFO; "ready": the exchange; "merging": a pushed body is being applied.
 * Anything the table does not take fails the session ("failed", phone told).
 */
export const ACCEPTS: Record<number, Row> & { unknown: Row } = {
  [MSG.FAIL]: row('peer-fail', 'peer-fail', 'peer-fail', 'peer-fail'),
  [MSG.PING]: row('ignore', 'ignore', 'ignore', 'ignore'),
  [MSG.HELLO]: row('hello', 'fail', 'fail', 'fail'),
  [MSG.INFO]: row('fail', 'info', 'fail', 'fail'),
  [MSG.STATE_REQUEST]: row('fail', 'fail', 'state-request', 'state-request'),
  [MSG.STATE]: row('fail', 'fail', 'collect', 'collect'),
  [MSG.PUSH]: row('fail', 'fail', 'collect', 'fail'),
  [MSG.MERGED]: row('fail', 'fail', 'ignore', 'ignore'),
  [MSG.FILE_REQUEST]: row('fail', 'fail', 'file-request', 'file-request'),
  [MSG.FILE_CHUNK]: row('fail', 'fail', 'file-chunk', 'file-chunk'),
  [MSG.FILE_MISSING]: row('fail', 'fail', 'file-missing', 'file-missing'),
  [MSG.FILE_ACK]: row('fail', 'fail', 'file-ack', 'file-ack'),
  [MSG.DONE]: row('fail', 'fail', 'done', 'fail'),
  unknown: row('fail', 'fail', 'ignore', 'ignore'),
};

export function actionFor(stage: AcceptStage, type: number): Action {
  return (ACCEPTS[type] ?? ACCEPTS.unknown)[stage];
}

/** How far the exchange has come, as the table's stage: the proof first, then INFO, then any pending merge. */
export function acceptStage(progress: { peerProven: boolean; infoReceived: boolean; mergePending: boolean }): AcceptStage {
  if (!progress.peerProven) return 'hello';
  if (!progress.infoReceived) return 'proven';
  return progress.mergePending ? 'merging' : 'ready';
}
