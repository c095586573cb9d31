// The host's link as the session sees it: a listener that accepts one phone
// and a transport that carries bytes. The host keeps one link at a time and
// `link_close` stops whichever link is current, so a link only closes itself
// while no newer listen has replaced it: a late close of an ended session
// must never cut the next session's phone off.

import { linkClose, linkListen, linkSend } from '../bridge/hostCommands';
import { hostBridge } from '../host';
import { toByteArray } from '../lib/base64';
import type { LinkListener, LinkTransport } from './session';
import { TransferError } from './transferError';

let generation = 0;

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
      let closed = false;
      let accepted = false;
      let closedEarly = false;
      const queued: Uint8Array[] = [];
      let handlers: { onData(bytes: Uint8Array): void; onClose(): void } | null = null;
      let resolve!: (t: LinkTransport) => void;
      let reject!: (e: unknown) => void;
      const connection = new Promise<LinkTransport>((res, rej) => {
        resolve = res;
        reject = rej;
      });
      // Nobody may be waiting yet; a rejection is read when accept() is called.
      connection.catch(() => undefined);
      const mine = ++generation;

      const close = () => {
        if (closed) return;
        closed = true;
        if (mine !== generation) return;
        linkClose().catch(() => undefined);
      };

      const transport: LinkTransport = {
        async send(bytes) {
          if (closed) throw new TransferError('closed', 'The link is closed');
          return linkSend(bytes);
        },
        setHandlers(h) {
          handlers = h;
          for (const b of queued.splice(0)) h.onData(b);
          if (closedEarly) h.onClose();
        },
        close,
      };

      const channel = hostBridge().channel((m) => {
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
      });

      let answer: { port: number; addresses: string[] };
      try {
        answer = listenAnswer(await linkListen(channel));
      } catch (e) {
        if (e === 'no-wifi') throw new TransferError('no-wifi', 'No network to listen on', e);
        if (e instanceof TransferError) throw e;
        throw new TransferError('failed', 'The link could not listen', e);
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
