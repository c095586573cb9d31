// Writes a version-4 backup of one vault holding `files` documents of
// `fileBytes` each to `path`, piece by piece, and answers its size in bytes.

import { closeSync, openSync, writeSync } from 'node:fs';
import { SeededStream, streamBackupLines } from '../test/harness/backupWriter';

export function writeDocumentsBackup(path: string, files: number, fileBytes: number, passphrase: string): number {
  const documents = Array.from({ length: files }, (_, i) => ({
    id: `00000000-0000-4000-a000-${String(i).padStart(12, '0')}`,
    label: `File ${i}`,
    category: 'Bench',
    file_name: `f${i}.bin`,
    file_type: 'application/octet-stream',
    file_size: fileBytes,
    notes_encrypted: null,
    expires_on_encrypted: null,
    created_at: '2026-01-01T00:00:00.000Z',
    updated_at: '2026-01-01T00:00:00.000Z',
  }));
  const manifest = {
    version: 4,
    purpose: 'personal',
    createdAt: '2026-01-02T00:00:00.000Z',
    vault: { id: 'bench-vault', name: 'Bench', salt: 's', wrapped_dek: 'w', verification_token: 't', biometric_enabled: false },
    credentials: [],
    documents,
    notes: [],
    messages: [],
    emergencyCard: null,
    executorLetter: null,
    files: {},
    skippedFiles: [],
  };
  const text = Buffer.alloc(fileBytes, 'Q');
  const fd = openSync(path, 'w');
  let total = 0;
  try {
    for (const line of streamBackupLines(
      manifest,
      documents.map((d) => [d.id, text] as [string, Buffer]),
      passphrase,
      new SeededStream(passphrase),
    )) {
      writeSync(fd, line);
      total += line.length;
    }
  } finally {
    closeSync(fd);
  }
  return total;
}
