export { getDatabase } from '../database';
export { VaultRepository, type Vault } from './vaults';
export {
  CredentialRepository,
  PASSKEY_LOCATIONS,
  AFTER_DEATH_WISHES,
  isPasskeyLocation,
  isAfterDeathWish,
  type Credential,
} from './credentials';
export { DocumentRepository, MessageRepository, type DocumentItem, type MessageItem } from './files';
export { NoteRepository, type Note } from './notes';
export { EmergencyCardRepository, type EmergencyCard } from './emergencyCards';
export { RecordRepository, RECORD_KINDS, isRecordKind, type RecordKind, type VaultRecord } from './records';
export { decryptBatch, decryptRecord, decryptText, type BatchResult } from './decryption';
export { parseSecurityQuestions, type SecurityQuestion } from './securityQuestions';
export * from '../../crypto/errors';
