// The fixture vault as the benchmarks' starting point: a vault row linked to a
// sync folder's tree, with no items yet, committed.

import { desktopImportCommands, getDatabase } from '../src/db/database';
import { runMigrations } from '../src/db/migrations';
import { createLinkedVaultRow, setSyncFolder, turnOnSync, type FolderRef } from '../src/sync/state';
import type { FixtureVault } from '../test/harness/vaultFixture';

export async function linkFixtureVault(fixture: FixtureVault, ref: FolderRef, syncId: string): Promise<void> {
  await desktopImportCommands.begin(null);
  const db = await getDatabase();
  await runMigrations(db);
  await db.execAsync('DELETE FROM vaults');
  await createLinkedVaultRow({
    id: fixture.vault.id,
    name: 'Bench',
    salt: fixture.vault.salt as string,
    wrappedDek: fixture.vault.wrapped_dek as string,
    verificationToken: fixture.vault.verification_token as string,
  });
  await turnOnSync(fixture.vault.id, syncId);
  await setSyncFolder(fixture.vault.id, ref);
  await desktopImportCommands.commit();
}
