import { NotFoundError } from '../../crypto/errors';
import { getDatabase } from '../database';
import { columnNames, deleteSql, selectSql } from '../tables';

export interface Vault {
  id: string;
  name: string;
  createdAt: string;
  updatedAt: string;
  salt: string;
  wrappedDek: string;
  verificationToken: string;
  biometricEnabled: boolean;
}

interface VaultRow {
  id: string;
  name: string;
  created_at: string;
  updated_at: string;
  salt: string;
  wrapped_dek: string;
  verification_token: string;
  biometric_enabled: number;
}

const VAULT_COLUMNS = columnNames('vaults');

function toVault(row: VaultRow): Vault {
  return {
    id: row.id,
    name: row.name,
    createdAt: row.created_at,
    updatedAt: row.updated_at,
    salt: row.salt,
    wrappedDek: row.wrapped_dek,
    verificationToken: row.verification_token,
    biometricEnabled: row.biometric_enabled === 1,
  };
}

export const VaultRepository = {
  async getAllVaults(): Promise<Vault[]> {
    const db = await getDatabase();
    const rows = await db.getAllAsync<VaultRow>(selectSql('vaults', VAULT_COLUMNS, [], 'created_at DESC'));
    return rows.map(toVault);
  },

  async getVault(id: string): Promise<Vault> {
    const db = await getDatabase();
    const row = await db.getFirstAsync<VaultRow>(selectSql('vaults', VAULT_COLUMNS, ['id']), id);
    if (!row) throw new NotFoundError('Vault not found', id);
    return toVault(row);
  },

  async deleteVault(id: string): Promise<void> {
    const db = await getDatabase();
    const result = await db.runAsync(deleteSql('vaults', ['id']), id);
    if (result.changes === 0) throw new NotFoundError('Vault not found', id);
  },
};
