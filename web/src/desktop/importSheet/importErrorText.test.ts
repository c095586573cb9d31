import { expect, it } from 'vitest';
import { DesktopImportClashError, DesktopImportOlderError } from '../../backup/importFlow';
import { DesktopDatabaseError } from '../../bridge/commands';
import { BackupError } from '../../crypto/errors';
import { DESKTOP_COPY } from '../texts';
import { importErrorText } from './importErrorText';
import { when } from './when';

const OLDER_AT = '2026-04-02T10:15:00.000Z';
// A BackupError that also carries a host code: its own code decides first.
const backupWithHostCode = Object.assign(new BackupError('wrong_passphrase', 'x'), { code: 'wrong_passphrase', host: 'import' });
// A clash that also carries the host code "import": the kind is tested first.
const clashThatIsImport = Object.assign(new DesktopImportClashError(), { code: 'import' });

it.each<[string, unknown, string]>([
  ['wrong passphrase', new BackupError('wrong_passphrase', 'Incorrect backup passphrase'), DESKTOP_COPY.setup.wrongPassphrase],
  ['invalid format', new BackupError('invalid_format', 'Invalid backup file format'), DESKTOP_COPY.setup.notABackup],
  ['corrupt', new BackupError('corrupt', 'damaged'), DESKTOP_COPY.setup.notABackup],
  ['unsupported version', new BackupError('unsupported_version', 'v9'), DESKTOP_COPY.setup.needsUpdate],
  [
    'a backup error of another code falls through to the general text',
    new BackupError('other', 'x'),
    DESKTOP_COPY.importSheet.failed,
  ],
  [
    'a backup error by name only (another realm)',
    { name: 'BackupError', code: 'corrupt', message: 'x' },
    DESKTOP_COPY.setup.notABackup,
  ],
  ['the backup code before anything else', backupWithHostCode, DESKTOP_COPY.setup.wrongPassphrase],
  ['clash', new DesktopImportClashError(), DESKTOP_COPY.importSheet.clash],
  ['clash before the host code "import"', clashThatIsImport, DESKTOP_COPY.importSheet.clash],
  ['older, with the copy time', new DesktopImportOlderError(OLDER_AT), DESKTOP_COPY.importSheet.older(when(OLDER_AT))],
  ['no keyring', new DesktopDatabaseError('keyring-unavailable', 'no keyring'), DESKTOP_COPY.keyring],
  [
    'the host import error says its own sentence',
    new DesktopDatabaseError('import', 'The backup file changed while Corvinhall was reading it. Choose it again.'),
    'The backup file changed while Corvinhall was reading it. Choose it again.',
  ],
  [
    'an import error as a plain record',
    { code: 'import', message: 'An import is already running.' },
    'An import is already running.',
  ],
  ['an import error without a message', { code: 'import' }, DESKTOP_COPY.importSheet.failed],
  ['an import error with an empty message', { code: 'import', message: ' ' }, DESKTOP_COPY.importSheet.failed],
  ['another host code', new DesktopDatabaseError('io', 'disk full'), DESKTOP_COPY.importSheet.failed],
  ['a plain error', new Error('boom'), DESKTOP_COPY.importSheet.failed],
  ['a text', 'failed', DESKTOP_COPY.importSheet.failed],
  ['nothing', undefined, DESKTOP_COPY.importSheet.failed],
  ['null', null, DESKTOP_COPY.importSheet.failed],
])('%s', (_name, error, text) => {
  expect(importErrorText(error)).toBe(text);
});
