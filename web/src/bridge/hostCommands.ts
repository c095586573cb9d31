// One typed function per host command the page calls. Each sends exactly the
// argument object the host reads; answers stay `unknown` where callers check them.

import { hostBridge, type HostChannel } from '../host';
import { callCommand, callNormalised } from './commands';

// ---- database (every failure becomes a DesktopDatabaseError) ----

export interface DbStatementArgs {
  sql: string;
  params: unknown[];
}

export interface DbExecArgs {
  sql: string;
}

export type DbTransactionAction = 'begin' | 'commit' | 'rollback';

export interface DbTransactionArgs {
  action: DbTransactionAction;
}

export interface DbImportBeginArgs {
  snapshotFor: string | null;
}

export function dbOpen(): Promise<unknown> {
  return callNormalised('db_open');
}

export function dbFirst(sql: string, params: unknown[]): Promise<unknown> {
  return callNormalised('db_first', { sql, params } satisfies DbStatementArgs);
}

export function dbAll(sql: string, params: unknown[]): Promise<unknown> {
  return callNormalised('db_all', { sql, params } satisfies DbStatementArgs);
}

export function dbRun(sql: string, params: unknown[]): Promise<unknown> {
  return callNormalised('db_run', { sql, params } satisfies DbStatementArgs);
}

export async function dbExec(sql: string): Promise<void> {
  await callNormalised('db_exec', { sql } satisfies DbExecArgs);
}

export async function dbTransaction(action: DbTransactionAction): Promise<void> {
  await callNormalised('db_transaction', { action } satisfies DbTransactionArgs);
}

export async function dbClose(): Promise<void> {
  await callNormalised('db_close');
}

export async function dbImportBegin(snapshotFor: string | null): Promise<void> {
  await callNormalised('db_import_begin', { snapshotFor } satisfies DbImportBeginArgs);
}

export async function dbImportCommit(): Promise<void> {
  await callNormalised('db_import_commit');
}

export async function dbImportAbort(): Promise<void> {
  await callNormalised('db_import_abort');
}

export async function cacheWipe(): Promise<void> {
  await callNormalised('cache_wipe');
}

// ---- picked backup and staging area ----

export interface ImportReadArgs {
  offset: number;
  length: number;
}

export interface ImportStageNameArgs {
  name: string;
}

export function importPick(): Promise<unknown> {
  return callCommand('import_pick');
}

export function importPicked(): Promise<unknown> {
  return callCommand('import_picked');
}

export async function importForget(): Promise<void> {
  await callCommand('import_forget');
}

export async function importDeletePicked(): Promise<void> {
  await callCommand('import_delete_picked');
}

export function importRead(offset: number, length: number): Promise<unknown> {
  return callCommand('import_read', { offset, length } satisfies ImportReadArgs);
}

/** The bytes travel as the raw body; the name and mode as headers. */
export async function importStageWrite(name: string, bytes: Uint8Array, append: boolean): Promise<void> {
  await callCommand('import_stage_write', bytes, { 'qz-name': name, 'qz-append': append ? '1' : '0' });
}

export async function importStageDelete(name: string): Promise<void> {
  await callCommand('import_stage_delete', { name } satisfies ImportStageNameArgs);
}

export function importStageHash(name: string): Promise<unknown> {
  return callCommand('import_stage_hash', { name } satisfies ImportStageNameArgs);
}

// ---- desktop facilities ----

export interface ClipboardWriteSecretArgs {
  text: string;
}

export interface OpenSavedWebsiteArgs {
  url: string;
}

export interface LockFreshPageArgs {
  cause: string | null;
}

export async function clipboardWriteSecret(text: string): Promise<void> {
  await callCommand('clipboard_write_secret', { text } satisfies ClipboardWriteSecretArgs);
}

export async function clipboardClearIfOurs(): Promise<void> {
  await callCommand('clipboard_clear_if_ours');
}

export async function openSavedWebsite(url: string): Promise<void> {
  await callCommand('open_saved_website', { url } satisfies OpenSavedWebsiteArgs);
}

export async function printPage(): Promise<void> {
  await callCommand('print_page');
}

export async function lockFreshPage(cause: string | null): Promise<void> {
  await callCommand('lock_fresh_page', { cause } satisfies LockFreshPageArgs);
}

export function lockCauseTake(): Promise<unknown> {
  return callCommand('lock_cause_take');
}

export function updateCheck(): Promise<unknown> {
  return callCommand('update_check');
}

export async function updateInstall(): Promise<void> {
  await callCommand('update_install');
}

/** The host's version, from the shell rather than a command. */
export function shellVersion(): Promise<string> {
  try {
    return hostBridge().version();
  } catch (e) {
    return Promise.reject(e);
  }
}

// ---- receiving a copy ----

export type TransferFinishOutcome = 'saved' | 'failed' | 'cancelled';

export interface TransferFinishArgs {
  outcome: TransferFinishOutcome;
}

export function transferStart(): Promise<unknown> {
  return callCommand('transfer_start');
}

export function transferState(): Promise<unknown> {
  return callCommand('transfer_state');
}

export async function transferConfirm(): Promise<void> {
  await callCommand('transfer_confirm');
}

export async function transferCancel(): Promise<void> {
  await callCommand('transfer_cancel');
}

export function transferOpenReceived(): Promise<unknown> {
  return callCommand('transfer_open_received');
}

export async function transferFinish(outcome: TransferFinishOutcome): Promise<void> {
  await callCommand('transfer_finish', { outcome } satisfies TransferFinishArgs);
}

// ---- sync folder ----

export interface SyncFolderTokenArgs {
  token: string;
}

export interface SyncFolderPathArgs {
  token: string;
  path: string;
}

export interface SyncFolderCopyOutArgs {
  token: string;
  path: string;
  name: string;
}

export function syncFolderPick(): Promise<unknown> {
  return callCommand('sync_folder_pick');
}

export function syncFolderCheck(token: string): Promise<unknown> {
  return callCommand('sync_folder_check', { token } satisfies SyncFolderTokenArgs);
}

export function syncFolderList(token: string, path: string): Promise<unknown> {
  return callCommand('sync_folder_list', { token, path } satisfies SyncFolderPathArgs);
}

export function syncFolderRead(token: string, path: string): Promise<unknown> {
  return callCommand('sync_folder_read', { token, path } satisfies SyncFolderPathArgs);
}

export function syncFolderCopyOut(token: string, path: string, name: string): Promise<unknown> {
  return callCommand('sync_folder_copy_out', { token, path, name } satisfies SyncFolderCopyOutArgs);
}

export async function syncFolderForget(token: string): Promise<void> {
  await callCommand('sync_folder_forget', { token } satisfies SyncFolderTokenArgs);
}

// ---- direct link ----

export interface LinkListenArgs {
  onEvent: HostChannel;
}

export function linkListen(onEvent: HostChannel): Promise<unknown> {
  return callCommand('link_listen', { onEvent } satisfies LinkListenArgs);
}

/** The bytes travel as the raw body; `seq`, the send's place in its link's order, as a header. */
export function linkSend(bytes: Uint8Array, seq?: number): Promise<unknown> {
  return seq === undefined ? callCommand('link_send', bytes) : callCommand('link_send', bytes, { 'qz-seq': String(seq) });
}

export interface LinkCloseArgs {
  /** The host closes once this many numbered sends are done. */
  after?: number;
}

export async function linkClose(after?: number): Promise<void> {
  await callCommand('link_close', after === undefined ? undefined : ({ after } satisfies LinkCloseArgs));
}
