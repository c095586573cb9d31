// The host's sync-folder and import-session commands, one thin use each.
// Every folder sync operation takes these as its default services.

import {
  syncFolderCheck,
  syncFolderCopyOut,
  syncFolderForget,
  syncFolderList,
  syncFolderPick,
  syncFolderRead,
} from '../bridge/hostCommands';
import { deleteStagedFile, type StagedFileRef } from '../bridge/fileLayer';
import { desktopImportCommands, desktopVaultExists } from '../db/database';
import { blobPath, type FolderEntry, type FolderView } from './folderLayout';
import type { BlobStore } from './merge';
import type { FolderRef } from './state';
import type { SyncKeys } from './syncKeys';

export class FolderWriteRefused extends Error {
  constructor() {
    super('The desktop never writes to the sync folder.');
    this.name = 'FolderWriteRefused';
  }
}

export interface ReadOnlyFolder extends FolderView {
  copyOut(...args: unknown[]): Promise<never>;
  writeAtomic(...args: unknown[]): Promise<never>;
  copyIn(...args: unknown[]): Promise<never>;
  makeDir(...args: unknown[]): Promise<never>;
  remove(...args: unknown[]): Promise<never>;
}

const refuse = async (): Promise<never> => {
  throw new FolderWriteRefused();
};

export function readOnlyFolder(ops: FolderView): ReadOnlyFolder {
  return {
    list: (path) => ops.list(path),
    read: (path) => ops.read(path),
    copyOut: refuse,
    writeAtomic: refuse,
    copyIn: refuse,
    makeDir: refuse,
    remove: refuse,
  };
}

export interface ImportSession {
  begin(snapshotFor: string | null): Promise<void>;
  commit(): Promise<void>;
  abort(): Promise<void>;
}

export interface SyncServices {
  pick(): Promise<FolderRef | null>;
  check(token: string): Promise<string>;
  folder(token: string): FolderView;
  blobs(token: string, keys: SyncKeys, syncId: string): BlobStore;
  session: ImportSession;
  forget(token: string): Promise<void>;
  /** Whether this computer holds a vault database; an error counts as none. */
  vaultExists(): Promise<boolean>;
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function folderRef(value: unknown): FolderRef | null {
  if (value === null) return null;
  if (isRecord(value) && typeof value.token === 'string' && typeof value.name === 'string') {
    return { token: value.token, name: value.name };
  }
  throw new Error('Unexpected answer from the host to sync_folder_pick');
}

function entries(value: unknown): FolderEntry[] {
  if (!Array.isArray(value)) throw new Error('Unexpected answer from the host to sync_folder_list');
  return value
    .filter((e): e is Record<string, unknown> => isRecord(e) && typeof e.name === 'string')
    .map((e) => ({
      name: e.name as string,
      isDirectory: e.isDirectory === true,
      size: typeof e.size === 'number' ? e.size : 0,
      downloaded: e.downloaded !== false,
    }));
}

const HASH = /^[0-9a-f]{64}$/;

/** Copies each needed file from the folder into the staging area; a file whose bytes do not match waits. */
export function folderBlobStore(token: string, keys: SyncKeys, syncId: string): BlobStore {
  return {
    describe: async () => null,
    async fetch(_kind, _column, _itemId, blob) {
      const name = `${globalThis.crypto.randomUUID().toLowerCase()}.enc`;
      const path = await blobPath(keys, syncId, blob);
      const hash = await syncFolderCopyOut(token, path, name);
      if (typeof hash === 'string' && HASH.test(hash) && hash === blob.id) return { stagedFile: name } satisfies StagedFileRef;
      if (hash !== null) await deleteStagedFile(name).catch(() => undefined);
      return null;
    },
    duplicate: refuse,
  };
}

export const shellSyncDeps: SyncServices = {
  async pick() {
    return folderRef(await syncFolderPick());
  },
  async check(token) {
    const answer = await syncFolderCheck(token);
    return isRecord(answer) && typeof answer.status === 'string' ? answer.status : 'no_access';
  },
  folder(token) {
    return readOnlyFolder({
      list: async (path) => entries(await syncFolderList(token, path)),
      async read(path) {
        const answer = await syncFolderRead(token, path);
        return typeof answer === 'string' ? answer : null;
      },
    });
  },
  blobs: folderBlobStore,
  session: desktopImportCommands,
  async forget(token) {
    await syncFolderForget(token);
  },
  async vaultExists() {
    try {
      return await desktopVaultExists();
    } catch {
      return false;
    }
  },
};
