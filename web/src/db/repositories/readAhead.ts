// A vault's sections read while its key is derived: the host reads the ciphertext and the page parses it
// while the page would otherwise only wait, and the browser's first load takes the answers.

import { getDatabase } from '../database';
import { CredentialRepository } from './credentials';
import { DocumentRepository, MessageRepository } from './files';
import { NoteRepository } from './notes';
import { RECORD_KINDS, RecordRepository } from './records';

/** Starts the reads of every section list of the vault, in the order the browser's load asks for them. */
export async function readVaultSectionsAhead(vaultId: string): Promise<void> {
  const db = await getDatabase();
  CredentialRepository.readAheadByVault(db, vaultId);
  DocumentRepository.readAheadByVault(db, vaultId);
  NoteRepository.readAheadByVault(db, vaultId);
  MessageRepository.readAheadByVault(db, vaultId);
  for (const kind of RECORD_KINDS) RecordRepository.readAheadByVault(db, vaultId, kind);
}
