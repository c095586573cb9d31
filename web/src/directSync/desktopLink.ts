// The host's link as the session sees it: a listener that accepts one phone
// and a transport that carries bytes. The host keeps one link at a time: a
// listen stops the link before it, and `link_close` stops the link that was
// current when it was asked. So links follow one another: a listen goes out
// only once the link before it has closed and the host has answered that
// close. The last words an ended session queued (its SYNC_FAIL) reach its
// phone before the next listen stops that link, and a late close never cuts
// the next phone off.
// Sends are numbered: the host writes them in that order, so the next leaves
// before the one before it is answered, and the close waits for them all.

import { linkClose, linkListen, linkSend } from '../bridge/hostCommands';
import { hostBridge } from '../host';
import { toByteArray } from '../lib/base64';
import type { LinkListener, LinkTransport } from './session';
import { TransferError } from './transferError';

/** The bridge carries a body up to this size in one request; a larger one goes in pieces, a request each. */
export const LINK_SEND_MAX_BYTES = 2 * 1024 * 1024;

/** Settles once the newest link has closed, or never came about. */
let lastEnded: Promise<void> = Promise.resolve();

export interface DesktopLink {
  listen(): Promise<LinkListener>;
  connect(): Promise<never>;
}

function listenAnswer(value: unknown): { port: number; addresses: string[] } {
  if (
    value !== null &&
    typeof value === 'object' &&
    Number.isInteger((value as { port?: unknown }).port) &&
    Array.isArray((value as { addresses?: unknown }).addresses) &&
    (value as { addresses: unknown[] }).addresses.every((a) => typeof a === 'string')
  ) {
    const v = value as { port: number; addresses: string[] };
    return { port: v.port, addresses: v.addresses.slice() };
  }
  throw new TransferError('failed', 'Unexpected answer from the host to link_listen');
}

export function desktopLink(): DesktopLink {
  return {
    async listen() {
      const before = lastEnded;
      let ended!: () => void;
      lastEnded = new Promise<void>((r) => (ended = r));
      await before;

      let closed = false;
      let accepted = false;
      let closedEarly = false;
      const queued: Uint8Array[] = [];
      let handed = 0;
      // Past a failed send the stream has a hole: nothing after it is worth waiting for.
      let failed = false;
      let handlers: { onData(bytes: Uint8Array): void; onClose(): void } | null = null;
      let resolve!: (t: LinkTransport) => void;
      let reject!: (e: unknown) => void;
      const connection = new Promise<LinkTransport>((res, rej) => {
        resolve = res;
        reject = rej;
      });
      // Nobody may be waiting yet; a rejection is read when accept() is called.
      connection.catch(() => undefined);
      const close = () => {
        if (closed) return;
        closed = true;
        linkClose(failed ? undefined : handed).then(ended, ended);
      };

      const transport: LinkTransport = {
        async send(bytes) {
          if (closed) throw new TransferError('closed', 'The link is closed');
          return linkSend(bytes, handed++).catch((e: unknown) => {
            failed = true;
            throw e;
          });
        },
        maxSendBytes: LINK_SEND_MAX_BYTES,
        setHandlers(h) {
          handlers = h;
          for (const b of queued.splice(0)) h.onData(b);
          if (closedEarly) h.onClose();
        },
        close,
      };

      const onMessage = (m: unknown) => {
        const type = m !== null && typeof m === 'object' ? (m as { type?: unknown }).type : undefined;
        if (type === 'accepted') {
          accepted = true;
          resolve(transport);
        } else if (type === 'data' && typeof (m as { bytes?: unknown }).bytes === 'string') {
          let bytes: Uint8Array;
          try {
            bytes = toByteArray((m as { bytes: string }).bytes);
          } catch {
            return;
          }
          if (handlers) handlers.onData(bytes);
          else queued.push(bytes);
        } else {
          reject(new TransferError('closed', 'The link closed'));
          if (handlers) handlers.onClose();
          else closedEarly = true;
        }
      };

      let raw: unknown;
      try {
        raw = await linkListen(hostBridge().channel(onMessage));
      } catch (e) {
        ended();
        if (e === 'no-wifi') throw new TransferError('no-wifi', 'No network to listen on', e);
        throw new TransferError('failed', 'The link could not listen', e);
      }
      let answer: { port: number; addresses: string[] };
      try {
        answer = listenAnswer(raw);
      } catch (e) {
        // A link nobody can reach must not keep listening.
        close();
        throw e;
      }
      return {
        port: answer.port,
        addresses: answer.addresses,
        accept: () => connection,
        close() {
          // After acceptance the host has stopped listening and the transport owns the link.
          if (!accepted) close();
        },
      };
    },
    async connect() {
      throw new TransferError('failed', 'The desktop never connects out');
    },
  };
}
