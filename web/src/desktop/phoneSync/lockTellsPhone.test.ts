// A lock while a file comes in from the phone: the page reloads through the
// host's lock call, after which the bridge takes no new call and the host closes
// the link without waiting for sends on their way. So the phone must have been
// told "cancelled" (written, not just queued) before the lock call, and nothing
// may follow that message, whichever of the lock and the sheet's cancel comes
// first.

import { afterEach, expect, it } from 'vitest';
import { desktopLink } from '../../directSync/desktopLink';
import { FILE_CHUNK_BYTES, MSG } from '../../directSync/protocol';
import { startShowingCode, type DirectSyncSession } from '../../directSync/session';
import {
  CONTENT,
  fakeDeps,
  fakeVault,
  PHONE_DEVICE,
  scriptedPhone,
  waitForPhase,
  type FakeVault,
  type ScriptedPhone,
} from '../../directSync/testing/harness';
import { installFakeHostLink, type FakeHostLink } from '../../directSync/testing/hostLink';
import { freshPageAfterLock } from '../session/freshPageSequence';
import { stoppedByLock } from './phoneSync';

const FILE_SIZE = 8 * 1048576;
const CHUNKS_SENT = 64;

const started: DirectSyncSession[] = [];

afterEach(async () => {
  // A session left running keeps its link, and the next listen waits for that link to close.
  await Promise.all(started.splice(0).map((s) => s.cancel()));
  delete window.__CORVINHALL__;
});

interface Running {
  host: FakeHostLink;
  vault: FakeVault;
  session: DirectSyncSession;
  phone: ScriptedPhone;
}

async function start(): Promise<Running> {
  const host = installFakeHostLink({ lateSends: true });
  const vault = fakeVault();
  const session = stoppedByLock(startShowingCode(fakeDeps(desktopLink(), vault).deps));
  started.push(session);
  await waitForPhase(session, 'waiting');
  const phone = scriptedPhone(host.wires[0]!, session, vault);
  return { host, vault, session, phone };
}

/** Through the proofs and a push of one large file, until the first acknowledgement came back. */
async function midFile({ session, phone, vault }: Running): Promise<void> {
  expect(await phone.handshake()).toBe(1);
  expect((await phone.next()).type).toBe(MSG.HELLO);
  await phone.hello();
  phone.info();
  expect((await phone.nextReal()).type).toBe(MSG.INFO);
  const rev = `1765706400000-0000000000-${PHONE_DEVICE}`;
  const blobs = { encrypted_file_path: { id: CONTENT(1), size: FILE_SIZE } };
  const itemId = '00000000-0000-4000-8000-000000000001';
  phone.sendMultiPart(MSG.PUSH, { records: [{ v: 1, kind: 'documents', itemId, rev, blobs }] });
  expect((await phone.nextReal()).type).toBe(MSG.FILE_REQUEST);
  // Chunks keep coming in while the lock lands: more acknowledgements fall due after it.
  const body = new Uint8Array(1 + FILE_CHUNK_BYTES);
  body[0] = 1;
  for (let i = 0; i < CHUNKS_SENT; i++) phone.send(MSG.FILE_CHUNK, body);
  expect((await phone.nextReal()).type).toBe(MSG.FILE_ACK);
  expect(session.state.phase).toBe('syncing');
  expect(vault.unlocked).toBe(true);
}

/** The page's lock: the key is wiped at once, then the fresh page is asked for. */
function lock(r: Running): void {
  r.vault.lock();
  freshPageAfterLock();
}

const orders: [string, (r: Running) => void][] = [
  ['the lock alone', (r) => lock(r)],
  ["the sheet's cancel, then the lock", (r) => (void r.session.cancel(), lock(r))],
  ["the lock, then the sheet's cancel", (r) => (lock(r), void r.session.cancel())],
];

it.each(orders)('mid-file, %s: "cancelled" is written before the lock call and is the last word', async (_n, act) => {
  const r = await start();
  await midFile(r);
  act(r);
  await expect.poll(() => r.host.log.includes('lock_fresh_page')).toBe(true);

  expect(r.session.state).toEqual({ phase: 'failed', reason: 'cancelled' });
  const told = r.phone.pending().filter((m) => m.type !== MSG.FILE_ACK && m.type !== MSG.PING);
  expect(told.map((m) => [m.type, m.json()])).toEqual([[MSG.FAIL, { reason: 'cancelled' }]]);
  expect(r.phone.pending()).toEqual([]);
  // The last write was the failure; the link closed after it and the lock call came last.
  expect(r.host.log.slice(-3)).toEqual(['link_send', 'link_close', 'lock_fresh_page']);
});

it('a lock while the code waits for the phone closes the link before the lock call, with nothing to tell', async () => {
  const r = await start();
  lock(r);
  await expect.poll(() => r.host.log.includes('lock_fresh_page')).toBe(true);
  expect(r.session.state).toEqual({ phase: 'failed', reason: 'cancelled' });
  expect(r.host.log).toEqual(['link_listen', 'link_close', 'lock_fresh_page']);
});

it('a lock after the session ended goes to the host at once', async () => {
  const r = await start();
  await r.session.cancel();
  const before = r.host.log.length;
  lock(r);
  await expect.poll(() => r.host.log.slice(before)).toEqual(['lock_fresh_page']);
});
