// The host's link commands behind a stand-in for the shell's bridge, kept as
// the host keeps them: one link at a time, a listen stops the link before it,
// and a stopped link carries nothing more. Each link's far end is a wire that
// a scripted phone talks through.

import type { HostBridge } from '../../host';
import { fromByteArray } from '../../lib/base64';
import type { PhoneWire } from './harness';

export interface HostLinkWire extends PhoneWire {
  /** Whether the host stopped this link. */
  readonly stopped: boolean;
}

export interface FakeHostLink {
  /** The far end of every link the page listened on, oldest first. */
  readonly wires: HostLinkWire[];
  /** Every link command and `lock_fresh_page`, in the order the host ran it; a late `link_send` when it wrote. */
  readonly log: string[];
}

export interface FakeHostLinkOptions {
  /** `link_send` writes and answers a few tasks later, as a busy host does. */
  lateSends?: boolean;
}

interface HostSideLink {
  emit(message: unknown): void;
  stopped: boolean;
  accepted: boolean;
  wire: HostLinkWire;
}

/** Installs the bridge; every other command answers null. */
export function installFakeHostLink(options: FakeHostLinkOptions = {}): FakeHostLink {
  const channels = new Map<number, (message: unknown) => void>();
  const wires: HostLinkWire[] = [];
  const log: string[] = [];
  let current: HostSideLink | null = null;

  // Host events reach the page as tasks of their own.
  const later = (fn: () => void) => setTimeout(fn, 0);

  const stop = (link: HostSideLink | null) => {
    if (!link || link.stopped) return;
    link.stopped = true;
    if (link.accepted) later(() => link.emit({ type: 'closed' }));
  };

  const listen = (args: unknown): unknown => {
    const id = (args as { onEvent?: { id?: number } }).onEvent?.id;
    const onMessage = id === undefined ? undefined : channels.get(id);
    if (!onMessage) throw 'bad channel';
    stop(current);
    const link: HostSideLink = {
      emit: onMessage,
      stopped: false,
      accepted: false,
      wire: {
        onSend: null,
        get stopped() {
          return link.stopped;
        },
        connect() {
          if (link.stopped || link.accepted) throw new Error('connection refused');
          link.accepted = true;
          later(() => link.emit({ type: 'accepted' }));
        },
        deliver(bytes) {
          if (link.stopped) return;
          const copy = bytes.slice();
          later(() => link.emit({ type: 'data', bytes: fromByteArray(copy) }));
        },
      },
    };
    current = link;
    wires.push(link.wire);
    return { port: 40000 + wires.length, addresses: ['10.77.0.1'] };
  };

  const send = (args: unknown): unknown => {
    if (!current) throw 'closed';
    if (current.stopped || !current.accepted) throw 'No connection';
    current.wire.onSend?.((args as Uint8Array).slice());
    return null;
  };

  // Writes stay in the order they came, as the host's writer lock keeps them.
  let writes: Promise<unknown> = Promise.resolve();
  const lateSend = (args: unknown): Promise<unknown> => {
    const written = writes.then(async () => {
      for (let i = 0; i < 3; i++) await new Promise((r) => later(() => r(null)));
      log.push('link_send');
      return send(args);
    });
    writes = written.catch(() => undefined);
    return written;
  };

  const bridge: HostBridge = {
    async invoke(command, args) {
      if (command === 'link_send' && options.lateSends) return lateSend(args);
      // A close after numbered sends waits until the host has written them.
      if (command === 'link_close' && typeof (args as { after?: unknown } | undefined)?.after === 'number') await writes;
      if (['link_listen', 'link_send', 'link_close', 'lock_fresh_page'].includes(command)) log.push(command);
      if (command === 'link_listen') return listen(args);
      if (command === 'link_send') return send(args);
      if (command === 'link_close') {
        stop(current);
        current = null;
      }
      return null;
    },
    async listen() {
      return () => undefined;
    },
    channel(onMessage) {
      const id = channels.size + 1;
      channels.set(id, onMessage);
      return { id };
    },
    async version() {
      return '1.0.0';
    },
    shown() {},
  };
  window.__CORVINHALL__ = bridge;
  return { wires, log };
}
