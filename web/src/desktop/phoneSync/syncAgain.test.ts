// "Sync again" pressed in the very task that shows a failure, through the real
// session and the page's link over the host's link commands: the host keeps one
// link at a time, so the next listen must not stop the failed session's link
// before its SYNC_FAIL went out.

import { afterEach, expect, it } from 'vitest';
import { desktopLink } from '../../directSync/desktopLink';
import { MSG } from '../../directSync/protocol';
import { startShowingCode, type DirectSyncSession } from '../../directSync/session';
import { fakeDeps, fakeVault, scriptedPhone, VAULT_ID, waitForPhase } from '../../directSync/testing/harness';
import { installFakeHostLink } from '../../directSync/testing/hostLink';
import { sheetSessions } from './phoneSyncSheetState';

const ROUNDS = 20;
// The right length for a proof, made with a key the desktop does not hold.
const OTHER_VAULTS_PROOF = 'A'.repeat(43) + '=';

afterEach(() => {
  delete window.__CORVINHALL__;
});

it(`the phone is told "other-vault" each of ${ROUNDS} times "Sync again" follows the failure at once`, async () => {
  const host = installFakeHostLink();
  const vault = fakeVault();
  const sessions: DirectSyncSession[] = [];
  const sheet = sheetSessions({
    vaultId: VAULT_ID,
    start: () => {
      const session = startShowingCode(fakeDeps(desktopLink(), vault).deps);
      sessions.push(session);
      return session;
    },
    onView: (view) => {
      if (view.kind === 'session' && view.state.phase === 'failed' && sessions.length <= ROUNDS) sheet.showCode();
    },
    onResult: () => undefined,
  });
  sheet.showCode();

  for (let round = 0; round < ROUNDS; round++) {
    const session = sessions[round]!;
    await waitForPhase(session, 'waiting');
    const phone = scriptedPhone(host.wires[round]!, session, vault);
    expect(await phone.handshake()).toBe(1);
    expect((await phone.next()).type).toBe(MSG.HELLO);
    await phone.hello(OTHER_VAULTS_PROOF);

    expect(await waitForPhase(session, 'failed')).toEqual({ phase: 'failed', reason: 'other-vault' });
    // The sheet started the next session in the failure's own task.
    expect(sessions.length).toBe(round + 2);
    await waitForPhase(sessions[round + 1]!, 'waiting');
    expect(phone.pending().map((m) => [m.type, m.json()])).toEqual([[MSG.FAIL, { reason: 'other-vault' }]]);
    expect(host.wires[round]!.stopped).toBe(true);
  }
  sheet.cancel();
  await waitForPhase(sessions[ROUNDS]!, 'failed');

  // Each listen went to the host only after the link before it was closed.
  await expect
    .poll(() => host.log.filter((c) => c !== 'link_send'))
    .toEqual(Array.from({ length: ROUNDS + 1 }, () => ['link_listen', 'link_close']).flat());
});
