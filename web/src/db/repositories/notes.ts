import { getDatabase, type DesktopDatabase } from '../database';
import { columnNames, selectSql } from '../tables';
import { batchKey, decryptBatch, type BatchResult } from './decryption';

export interface Note {
  id: string;
  vaultId: string;
  title: string;
  body: string;
  category?: string;
  createdAt: string;
  updatedAt: string;
}

interface NoteRow {
  id: string;
  vault_id: string;
  title: string;
  encrypted_body: string;
  category: string | null;
  created_at: string;
  updated_at: string;
}

const LIST = selectSql('notes', columnNames('notes'), ['vault_id'], 'updated_at DESC');

export const NoteRepository = {
  /** Starts the read of getNotesByVault, to be taken by it. */
  readAheadByVault(db: DesktopDatabase, vaultId: string): void {
    db.readAllAhead(LIST, vaultId);
  },

  async getNotesByVault(vaultId: string): Promise<BatchResult<Note>> {
    const db = await getDatabase();
    const rows = await db.getAllAsync<NoteRow>(LIST, vaultId);
    const key = batchKey();
    return decryptBatch(rows, async (row) => {
      const note: Note = {
        id: row.id,
        vaultId: row.vault_id,
        title: row.title,
        body: await key.decryptText(row.encrypted_body),
        createdAt: row.created_at,
        updatedAt: row.updated_at,
      };
      if (row.category !== null && row.category !== undefined) note.category = row.category;
      return note;
    });
  },
};
