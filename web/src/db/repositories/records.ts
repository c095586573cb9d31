import { getDatabase, type DesktopDatabase } from '../database';
import { columnNames, selectSql } from '../tables';
import { batchKey, decryptBatch, type BatchResult } from './decryption';

export const RECORD_KINDS = [
  'seed_phrase',
  'subscription',
  'professional_contact',
  'asset_location',
  'final_wishes',
  'pet_care',
] as const;
export type RecordKind = (typeof RECORD_KINDS)[number];

export function isRecordKind(value: unknown): value is RecordKind {
  return typeof value === 'string' && (RECORD_KINDS as readonly string[]).includes(value);
}

export interface VaultRecord {
  id: string;
  vaultId: string;
  kind: RecordKind;
  label: string;
  category?: string;
  data: Record<string, unknown>;
  createdAt: string;
  updatedAt: string;
}

interface RecordRow {
  id: string;
  vault_id: string;
  kind: RecordKind;
  label: string;
  category: string | null;
  encrypted_data: string;
  created_at: string;
  updated_at: string;
}

const RECORD_COLUMNS = columnNames('records');
const KIND_LIST = selectSql('records', RECORD_COLUMNS, ['vault_id', 'kind'], 'updated_at DESC');
const LIST = selectSql('records', RECORD_COLUMNS, ['vault_id'], 'updated_at DESC');

export const RecordRepository = {
  /** Starts the read of getRecordsByVault for one kind, to be taken by it. */
  readAheadByVault(db: DesktopDatabase, vaultId: string, kind: RecordKind): void {
    db.readAllAhead(KIND_LIST, vaultId, kind);
  },

  async getRecordsByVault(vaultId: string, kind?: string): Promise<BatchResult<VaultRecord>> {
    if (kind !== undefined && kind !== null && !isRecordKind(kind)) {
      throw new Error(`Unknown record kind: ${String(kind)}`);
    }
    const db = await getDatabase();
    const rows = kind
      ? await db.getAllAsync<RecordRow>(KIND_LIST, vaultId, kind)
      : await db.getAllAsync<RecordRow>(LIST, vaultId);
    const key = batchKey();
    return decryptBatch(rows, async (row) => {
      const record: VaultRecord = {
        id: row.id,
        vaultId: row.vault_id,
        kind: row.kind,
        label: row.label,
        data: await key.decryptRecord<Record<string, unknown>>(row.encrypted_data),
        createdAt: row.created_at,
        updatedAt: row.updated_at,
      };
      if (row.category !== null && row.category !== undefined) record.category = row.category;
      return record;
    });
  },
};
