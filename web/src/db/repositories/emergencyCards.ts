import { getDatabase } from '../database';
import { columnNames, selectSql } from '../tables';
import { decryptRecord, withDataKey } from './decryption';

export interface EmergencyContact {
  name: string;
  phone: string;
  relationship: string;
}

export interface EmergencyCard {
  id: string;
  vaultId: string;
  createdAt: string;
  updatedAt: string;
  fullName?: string;
  dateOfBirth?: string;
  bloodType?: string;
  allergies?: string;
  medications?: string;
  medicalConditions?: string;
  additionalNotes?: string;
  emergencyContacts?: EmergencyContact[];
  insurancePolicies?: { provider: string; policyNumber: string }[];
  primaryCarePhysician?: { name: string; clinic: string; phone: string };
  [field: string]: unknown;
}

interface CardRow {
  id: string;
  vault_id: string;
  encrypted_data: string;
  created_at: string;
  updated_at: string;
}

export const EmergencyCardRepository = {
  async getEmergencyCardByVault(vaultId: string): Promise<EmergencyCard | null> {
    const db = await getDatabase();
    const row = await db.getFirstAsync<CardRow>(
      selectSql('emergency_cards', columnNames('emergency_cards'), ['vault_id']),
      vaultId,
    );
    if (!row) return null;
    const data = await withDataKey((key) => decryptRecord<unknown>(key, row.encrypted_data));
    if (data === null || typeof data !== 'object' || Array.isArray(data)) throw new Error('Not an emergency card');
    return {
      id: row.id,
      vaultId: row.vault_id,
      ...(data as Record<string, unknown>),
      createdAt: row.created_at,
      updatedAt: row.updated_at,
    } as EmergencyCard;
  },
};
