// The page's database handle. It holds no connection: every call is one host
// command, and the host decides which database (live vault or import copy)
// a call reaches.

import { DesktopDatabaseError, unexpectedAnswer } from '../bridge/commands';
import {
  cacheWipe,
  dbAll,
  dbClose,
  dbExec,
  dbFirst,
  dbImportAbort,
  dbImportBegin,
  dbImportCommit,
  dbOpen as hostDbOpen,
  dbRun,
  dbTransaction,
} from '../bridge/hostCommands';
import { DatabaseError, messageOf } from '../crypto/errors';
import { onDEKWiped } from '../crypto/dekHolder';
import type { StagedFileRef } from '../bridge/fileLayer';

export type Row = Record<string, unknown>;
export interface RunResult {
  lastInsertRowId: number;
  changes: number;
}
type WireValue = string | number | null | StagedFileRef;

export const DESKTOP_DATABASE_METHODS = [
  'getFirstAsync',
  'getAllAsync',
  'runAsync',
  'execAsync',
  'withTransactionAsync',
  'withExclusiveTransactionAsync',
  'closeAsync',
] as const;

const BIND_REFUSED = 'Only strings, numbers, booleans and null can be bound on desktop';

function isStagedFileRef(value: object): value is StagedFileRef {
  const keys = Object.keys(value);
  return keys.length === 1 && keys[0] === 'stagedFile' && typeof (value as StagedFileRef).stagedFile === 'string';
}

function toWire(value: unknown): WireValue {
  if (value === null || value === undefined) return null;
  if (value === true) return 1;
  if (value === false) return 0;
  if (typeof value === 'string') return value;
  if (typeof value === 'number') {
    // JSON has no NaN or Infinity; sent through, they would arrive as null.
    if (!Number.isFinite(value)) throw new DesktopDatabaseError('bind', BIND_REFUSED);
    return value;
  }
  if (typeof value === 'object' && !Array.isArray(value) && isStagedFileRef(value)) {
    return { stagedFile: value.stagedFile };
  }
  throw new DesktopDatabaseError('bind', BIND_REFUSED);
}

/** One array after the SQL is the parameter list; otherwise each argument is one parameter. */
export function bindParams(args: readonly unknown[]): WireValue[] {
  const list = args.length === 1 && Array.isArray(args[0]) ? (args[0] as unknown[]) : args;
  return list.map(toWire);
}

// Reads started ahead of their reader (a vault's sections while its key is derived), each taken once by the
// first identical read. A write, an import, a lock or a close drops them: their answers might no longer be what
// a read gives.
const readsAhead = new Map<string, Promise<unknown>>();

const readKey = (sql: string, params: readonly WireValue[]) => JSON.stringify([sql, params]);

/** Drops the reads started ahead that no reader has taken. */
export function dropReadsAhead(): void {
  readsAhead.clear();
}

function isRow(value: unknown): value is Row {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

export class DesktopDatabase {
  async getFirstAsync<T = Row>(sql: string, ...params: unknown[]): Promise<T | null> {
    const answer = await dbFirst(sql, bindParams(params));
    if (answer === null) return null;
    if (!isRow(answer)) throw unexpectedAnswer('db_first');
    return answer as T;
  }

  /** Starts `getAllAsync(sql, ...params)` now; the first identical read takes its answer, or its failure. */
  readAllAhead(sql: string, ...params: unknown[]): void {
    const wire = bindParams(params);
    const read = dbAll(sql, wire);
    read.catch(() => undefined);
    readsAhead.set(readKey(sql, wire), read);
  }

  async getAllAsync<T = Row>(sql: string, ...params: unknown[]): Promise<T[]> {
    const wire = bindParams(params);
    let ahead: Promise<unknown> | undefined;
    if (readsAhead.size > 0) {
      const key = readKey(sql, wire);
      ahead = readsAhead.get(key);
      readsAhead.delete(key);
    }
    const answer = await (ahead ?? dbAll(sql, wire));
    if (!Array.isArray(answer) || !answer.every(isRow)) throw unexpectedAnswer('db_all');
    return answer as T[];
  }

  async runAsync(sql: string, ...params: unknown[]): Promise<RunResult> {
    const wire = bindParams(params);
    dropReadsAhead();
    const answer = await dbRun(sql, wire);
    if (!isRow(answer) || typeof answer.lastInsertRowId !== 'number' || typeof answer.changes !== 'number') {
      throw unexpectedAnswer('db_run');
    }
    return { lastInsertRowId: answer.lastInsertRowId, changes: answer.changes };
  }

  async execAsync(sql: string): Promise<void> {
    dropReadsAhead();
    await dbExec(sql);
  }

  async withTransactionAsync(task: () => Promise<unknown>): Promise<void> {
    dropReadsAhead();
    await dbTransaction('begin');
    try {
      await task();
    } catch (e) {
      try {
        await dbTransaction('rollback');
      } catch {
        // The task's failure is the one worth reporting.
      }
      throw e;
    }
    await dbTransaction('commit');
  }

  async withExclusiveTransactionAsync(task: (db: DesktopDatabase) => Promise<unknown>): Promise<void> {
    await this.withTransactionAsync(() => task(this));
  }

  async closeAsync(): Promise<void> {
    dropReadsAhead();
    await dbClose();
  }
}

let cached: DesktopDatabase | null = null;
let opening: Promise<DesktopDatabase> | null = null;
let wipeHookRegistered = false;

async function dbOpen(): Promise<boolean> {
  const answer = await hostDbOpen();
  if (!isRow(answer) || typeof answer.exists !== 'boolean') throw unexpectedAnswer('db_open');
  return answer.exists;
}

function registerWipeHook(): void {
  if (wipeHookRegistered) return;
  wipeHookRegistered = true;
  onDEKWiped(() => {
    dropReadsAhead();
    cacheWipe().catch(() => undefined);
  });
}

export async function openDesktopDatabase(): Promise<{ db: DesktopDatabase; exists: boolean }> {
  registerWipeHook();
  const exists = await dbOpen();
  return { db: new DesktopDatabase(), exists };
}

/** Whether a vault database exists. One that does is open afterwards, so its first reader sends no second open. */
export async function desktopVaultExists(): Promise<boolean> {
  const exists = await dbOpen();
  if (exists && !cached && !opening) {
    registerWipeHook();
    cached = new DesktopDatabase();
  }
  return exists;
}

export const desktopImportCommands = {
  async begin(snapshotFor: string | null = null): Promise<void> {
    dropReadsAhead();
    await dbImportBegin(snapshotFor);
  },
  async commit(): Promise<void> {
    dropReadsAhead();
    await dbImportCommit();
  },
  async abort(): Promise<void> {
    dropReadsAhead();
    await dbImportAbort();
  },
};

export function getDatabase(): Promise<DesktopDatabase> {
  if (cached) return Promise.resolve(cached);
  if (opening) return opening;
  opening = openDesktopDatabase().then(
    ({ db }) => {
      cached = db;
      opening = null;
      return db;
    },
    (e: unknown) => {
      opening = null;
      throw new DatabaseError(`Failed to open the desktop database: ${messageOf(e)}`, e);
    },
  );
  return opening;
}

export async function closeDatabase(): Promise<void> {
  const db = cached;
  if (!db) return;
  cached = null;
  await db.closeAsync();
}
