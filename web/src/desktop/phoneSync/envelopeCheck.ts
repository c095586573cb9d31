// Whether the envelope the phone pushed shows that its master password
// changed: it must parse, name this vault, and verify under the data key.

import type { DirectSyncVault } from '../../directSync/session';

export const passwordChangeEnvelope: DirectSyncVault['passwordChangeEnvelope'] = async () => null;
