// One merged item as it is stored: the grouped and the item-by-item paths both take it.

import type { Row } from '../db/database';
import type { SyncKind } from './kinds';

export interface ApplyItem {
  kind: SyncKind;
  itemId: string;
  rev: string;
  deleted: boolean;
  conflictOf: string | null;
  row: Row | null;
  /** The revision this copy must still hold (null: none); undefined skips the check. */
  expectRev?: string | null;
}
