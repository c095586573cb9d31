// Whether the envelope the phone pushed shows that its master password
// changed: it must parse, name this vault and verify under the data key;
// then the envelope check says whether it is newer than this copy's keys.

import type { DirectSyncVault } from '../../directSync/session';
import { checkEnvelope, parseEnvelope, verifyEnvelope, type Envelope } from '../../sync/envelope';

export const passwordChangeEnvelope: DirectSyncVault['passwordChangeEnvelope'] = async (vaultId, value, dataKey) => {
  if (value === null || typeof value !== 'object') return null;
  let envelope: Envelope;
  try {
    envelope = parseEnvelope(JSON.stringify(value));
  } catch {
    return null;
  }
  if (envelope.vaultId !== vaultId || !(await verifyEnvelope(envelope, dataKey))) return null;
  const status = await checkEnvelope(vaultId, envelope);
  return status.status === 'password_changed' ? envelope : null;
};
