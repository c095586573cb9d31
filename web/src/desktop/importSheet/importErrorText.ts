// One sentence for any failure of opening or importing a backup.

import { DesktopImportClashError, DesktopImportOlderError } from '../../backup/importFlow';
import { BackupError } from '../../crypto/errors';
import { DESKTOP_COPY } from '../texts';
import { when } from './when';

function field(error: unknown, name: string): unknown {
  return error !== null && typeof error === 'object' ? (error as Record<string, unknown>)[name] : undefined;
}

function isKind(error: unknown, kind: { new (...args: never[]): Error }, name: string): boolean {
  return error instanceof kind || field(error, 'name') === name;
}

export function importErrorText(error: unknown): string {
  const code = field(error, 'code');
  if (isKind(error, BackupError, 'BackupError')) {
    if (code === 'wrong_passphrase') return DESKTOP_COPY.setup.wrongPassphrase;
    if (code === 'invalid_format' || code === 'corrupt') return DESKTOP_COPY.setup.notABackup;
    if (code === 'unsupported_version') return DESKTOP_COPY.setup.needsUpdate;
  }
  if (isKind(error, DesktopImportClashError, 'DesktopImportClashError')) return DESKTOP_COPY.importSheet.clash;
  if (isKind(error, DesktopImportOlderError, 'DesktopImportOlderError')) {
    const at = field(error, 'desktopBackupCreatedAt');
    return DESKTOP_COPY.importSheet.older(typeof at === 'string' ? when(at) : '');
  }
  if (code === 'keyring-unavailable') return DESKTOP_COPY.keyring;
  if (code === 'import') {
    const message = field(error, 'message');
    return typeof message === 'string' && message.trim() !== '' ? message : DESKTOP_COPY.importSheet.failed;
  }
  return DESKTOP_COPY.importSheet.failed;
}
