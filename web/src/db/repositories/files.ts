// Documents and messages. Their list queries leave the file columns out: the
// encrypted files can be many megabytes each and nothing on a list uses them,
// so a file is read by id only when it is opened.

import { readStoredFile } from '../../bridge/fileLayer';
import { NotFoundError } from '../../crypto/errors';
import { getDatabase, type DesktopDatabase } from '../database';
import { columnNames, selectList, selectSql, type ColumnSpec } from '../tables';
import { batchKey, decryptBatch, decryptText, withDataKey, type BatchKey, type BatchResult } from './decryption';

export interface DocumentItem {
  id: string;
  vaultId: string;
  label: string;
  category: string;
  fileName: string;
  fileType: string;
  fileSize: number;
  notes?: string;
  expiresOn?: string;
  createdAt: string;
  updatedAt: string;
}

export interface MessageItem {
  id: string;
  vaultId: string;
  label: string;
  recipient: string | null;
  category: string;
  mediaType: 'video' | 'audio';
  fileName: string;
  fileType: string;
  fileSize: number;
  duration: number | null;
  hasThumbnail: boolean;
  notes?: string;
  openOn?: string;
  createdAt: string;
  updatedAt: string;
}

interface DocumentRow {
  id: string;
  vault_id: string;
  label: string;
  category: string;
  file_name: string;
  file_type: string;
  file_size: number;
  notes_encrypted: string | null;
  expires_on_encrypted: string | null;
  created_at: string;
  updated_at: string;
}

interface MessageRow {
  id: string;
  vault_id: string;
  label: string;
  recipient: string | null;
  category: string;
  media_type: 'video' | 'audio';
  file_name: string;
  file_type: string;
  file_size: number;
  duration: number | null;
  has_thumbnail: number;
  notes_encrypted: string | null;
  open_on_encrypted: string | null;
  created_at: string;
  updated_at: string;
}

const notFile = (c: ColumnSpec) => c.holds !== 'file';
// No list shows a transcript.
const MESSAGE_COLUMNS = selectList('messages', (c) => notFile(c) && c.name !== 'transcript_encrypted');

async function optionalText(key: BatchKey, text: string | null): Promise<string | undefined> {
  if (text === null || text === '') return undefined;
  return key.decryptText(text);
}

async function toDocument(row: DocumentRow, key: BatchKey): Promise<DocumentItem> {
  const item: DocumentItem = {
    id: row.id,
    vaultId: row.vault_id,
    label: row.label,
    category: row.category,
    fileName: row.file_name,
    fileType: row.file_type,
    fileSize: row.file_size,
    createdAt: row.created_at,
    updatedAt: row.updated_at,
  };
  const notes = await optionalText(key, row.notes_encrypted);
  const expiresOn = await optionalText(key, row.expires_on_encrypted);
  if (notes !== undefined) item.notes = notes;
  if (expiresOn !== undefined) item.expiresOn = expiresOn;
  return item;
}

async function toMessage(row: MessageRow, key: BatchKey): Promise<MessageItem> {
  const item: MessageItem = {
    id: row.id,
    vaultId: row.vault_id,
    label: row.label,
    recipient: row.recipient ?? null,
    category: row.category,
    mediaType: row.media_type,
    fileName: row.file_name,
    fileType: row.file_type,
    fileSize: row.file_size,
    duration: row.duration ?? null,
    hasThumbnail: row.has_thumbnail === 1,
    createdAt: row.created_at,
    updatedAt: row.updated_at,
  };
  const notes = await optionalText(key, row.notes_encrypted);
  const openOn = await optionalText(key, row.open_on_encrypted);
  if (notes !== undefined) item.notes = notes;
  if (openOn !== undefined) item.openOn = openOn;
  return item;
}

async function readFile(table: 'documents' | 'messages', id: string, missing: string): Promise<string> {
  const db = await getDatabase();
  const row = await db.getFirstAsync<{ encrypted_file_path: string }>(selectSql(table, ['encrypted_file_path'], ['id']), id);
  if (!row) throw new NotFoundError(missing, id);
  return withDataKey((key) => decryptText(key, readStoredFile(row.encrypted_file_path)));
}

const DOCUMENT_LIST = selectSql('documents', columnNames('documents', notFile), ['vault_id'], 'updated_at DESC');
const MESSAGE_LIST = `SELECT ${MESSAGE_COLUMNS}, thumbnail_encrypted_path IS NOT NULL AS has_thumbnail
         FROM messages WHERE vault_id = ? ORDER BY updated_at DESC`;

export const DocumentRepository = {
  /** Starts the read of getDocumentsByVault, to be taken by it. */
  readAheadByVault(db: DesktopDatabase, vaultId: string): void {
    db.readAllAhead(DOCUMENT_LIST, vaultId);
  },

  async getDocumentsByVault(vaultId: string): Promise<BatchResult<DocumentItem>> {
    const db = await getDatabase();
    const rows = await db.getAllAsync<DocumentRow>(DOCUMENT_LIST, vaultId);
    const key = batchKey();
    return decryptBatch(rows, (row) => toDocument(row, key));
  },

  /** The document's file bytes as Base64 text. */
  readDocumentFile(id: string): Promise<string> {
    return readFile('documents', id, 'Document not found');
  },
};

export const MessageRepository = {
  /** Starts the read of getMessagesByVault, to be taken by it. */
  readAheadByVault(db: DesktopDatabase, vaultId: string): void {
    db.readAllAhead(MESSAGE_LIST, vaultId);
  },

  async getMessagesByVault(vaultId: string): Promise<BatchResult<MessageItem>> {
    const db = await getDatabase();
    const rows = await db.getAllAsync<MessageRow>(MESSAGE_LIST, vaultId);
    const key = batchKey();
    return decryptBatch(rows, (row) => toMessage(row, key));
  },

  /** The message's media bytes as Base64 text. */
  readMessageFile(id: string): Promise<string> {
    return readFile('messages', id, 'Message not found');
  },
};
