import { getDatabase, type DesktopDatabase } from '../database';
import { columnNames, selectSql } from '../tables';
import { batchKey, decryptBatch, type BatchResult } from './decryption';

export const PASSKEY_LOCATIONS = ['none', 'icloud_keychain', 'google_password_manager', 'other_manager', 'security_key'] as const;
export const AFTER_DEATH_WISHES = ['close', 'memorialise', 'transfer', 'leave'] as const;
export type PasskeyLocation = (typeof PASSKEY_LOCATIONS)[number];
export type AfterDeathWish = (typeof AFTER_DEATH_WISHES)[number];

export function isPasskeyLocation(value: unknown): value is PasskeyLocation {
  return typeof value === 'string' && (PASSKEY_LOCATIONS as readonly string[]).includes(value);
}

export function isAfterDeathWish(value: unknown): value is AfterDeathWish {
  return typeof value === 'string' && (AFTER_DEATH_WISHES as readonly string[]).includes(value);
}

export interface Credential {
  id: string;
  vaultId: string;
  label: string;
  category: string;
  createdAt: string;
  updatedAt: string;
  username?: string;
  password?: string;
  url?: string;
  securityQuestions?: string;
  twoFactorInfo?: string;
  totpSecret?: string;
  totpAlgorithm?: string;
  totpDigits?: number;
  totpPeriod?: number;
  totpIssuer?: string;
  totpUnsupported?: boolean;
  backupCodes?: string;
  notes?: string;
  passkeyStoredIn?: PasskeyLocation;
  afterDeathWish?: AfterDeathWish;
  backupCodesLocation?: string;
  afterDeathWishNote?: string;
  recoveryPhone?: string;
  recoveryEmail?: string;
  estate?: Record<string, unknown>;
}

// The recomputed dedupe key has no use on the page.
const LIST = selectSql(
  'credentials',
  columnNames('credentials', (c) => c.holds !== 'derived'),
  ['vault_id'],
  'updated_at DESC',
);

interface CredentialRow {
  id: string;
  vault_id: string;
  label: string;
  category: string;
  encrypted_data: string;
  created_at: string;
  updated_at: string;
}

const PLAIN_FIELDS = [
  'username',
  'password',
  'url',
  'securityQuestions',
  'twoFactorInfo',
  'totpSecret',
  'totpAlgorithm',
  'totpDigits',
  'totpPeriod',
  'totpIssuer',
  'totpUnsupported',
  'backupCodes',
  'notes',
] as const;
const NON_EMPTY_FIELDS = ['backupCodesLocation', 'afterDeathWishNote', 'recoveryPhone', 'recoveryEmail'] as const;

export function cleanEstate(value: unknown): Record<string, unknown> | undefined {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return undefined;
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(value)) {
    if (typeof v === 'string') {
      const trimmed = v.trim();
      if (trimmed !== '') out[k] = trimmed;
    } else if (v !== null && v !== undefined) {
      out[k] = v;
    }
  }
  return Object.keys(out).length > 0 ? out : undefined;
}

export function toCredential(row: CredentialRow, d: Record<string, unknown>): Credential {
  const item: Credential = {
    id: row.id,
    vaultId: row.vault_id,
    label: row.label,
    category: row.category,
    createdAt: row.created_at,
    updatedAt: row.updated_at,
  };
  const out = item as unknown as Record<string, unknown>;
  for (const field of PLAIN_FIELDS) {
    if (d[field] !== undefined && d[field] !== null) out[field] = d[field];
  }
  if (isPasskeyLocation(d.passkeyStoredIn)) item.passkeyStoredIn = d.passkeyStoredIn;
  if (isAfterDeathWish(d.afterDeathWish)) item.afterDeathWish = d.afterDeathWish;
  for (const field of NON_EMPTY_FIELDS) {
    const v = d[field];
    if (v !== undefined && v !== null && v !== '') out[field] = v;
  }
  const estate = cleanEstate(d.estate);
  if (estate) item.estate = estate;
  return item;
}

export const CredentialRepository = {
  /** Starts the read of getCredentialsByVault, to be taken by it. */
  readAheadByVault(db: DesktopDatabase, vaultId: string): void {
    db.readAllAhead(LIST, vaultId);
  },

  async getCredentialsByVault(vaultId: string): Promise<BatchResult<Credential>> {
    const db = await getDatabase();
    const rows = await db.getAllAsync<CredentialRow>(LIST, vaultId);
    const key = batchKey();
    return decryptBatch(rows, async (row) => {
      const d = await key.decryptRecord(row.encrypted_data);
      if (d === null || typeof d !== 'object' || Array.isArray(d)) throw new Error('Not a credential');
      return toCredential(row, d as Record<string, unknown>);
    });
  },
};
