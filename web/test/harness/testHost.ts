// Starts the real test host for one test file and installs a test-side
// window.__CORVINHALL__ that forwards every call to it over HTTP on 127.0.0.1.

import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync, unlinkSync, writeFileSync } from 'node:fs';
import { Agent, request } from 'node:http';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { afterAll, beforeAll, inject } from 'vitest';
import type { HostBridge, HostEvent } from '../../src/host';

export interface TestHost {
  port: number;
  key: string;
  dataDir: string;
  base: string;
  /** Sets what the fake native dialogs answer next. */
  answerDialog(answer: { file?: string | null; folder?: string | null }): Promise<void>;
  /** Calls a command directly, bypassing the page (for set-up and checks). */
  call(command: string, args?: Record<string, unknown> | Uint8Array, headers?: Record<string, string>): Promise<unknown>;
  stop(): Promise<void>;
}

export async function startTestHost(): Promise<TestHost> {
  const problem = inject('testHostProblem');
  if (problem) throw new Error(problem);
  const root = inject('testHostRoot');
  const dataDir = mkdtempSync(join(root, 'data-'));
  const child: ChildProcess = spawn(inject('testHostBinary'), ['--data-dir', dataDir], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const pidFile = join(root, `${child.pid}.pid`);
  writeFileSync(pidFile, String(child.pid));
  const line = await new Promise<string>((resolveLine, reject) => {
    const lines = createInterface({ input: child.stdout! });
    lines.once('line', (l) => resolveLine(l));
    child.once('exit', (code) => reject(new Error(`The test host exited with code ${code} before it was ready.`)));
    child.once('error', reject);
  });
  const match = /port=(\d+) key=(\S+) data=(.*)$/.exec(line);
  if (!match) throw new Error(`The test host printed an unexpected first line: ${line}`);
  const port = Number(match[1]);
  const key = match[2]!;
  const base = `http://127.0.0.1:${port}`;

  // Connections are kept open between calls, as the window's bridge keeps its channel.
  const agent = new Agent({ keepAlive: true });
  const call = (
    command: string,
    args?: Record<string, unknown> | Uint8Array,
    headers?: Record<string, string>,
  ): Promise<unknown> => {
    // Byte arrays may come from the test environment's own realm, so no instanceof.
    const raw = ArrayBuffer.isView(args);
    const body = raw
      ? Buffer.from((args as Uint8Array).buffer, (args as Uint8Array).byteOffset, (args as Uint8Array).byteLength)
      : Buffer.from(JSON.stringify(args ?? {}));
    return new Promise((resolve, reject) => {
      const req = request(
        {
          host: '127.0.0.1',
          port,
          path: `/__ipc/${command}`,
          method: 'POST',
          agent,
          headers: {
            'x-corvinhall-key': key,
            'content-type': raw ? 'application/octet-stream' : 'application/json',
            'content-length': body.byteLength,
            ...headers,
          },
        },
        (response) => {
          const pieces: Buffer[] = [];
          response.on('data', (piece: Buffer) => pieces.push(piece));
          response.on('error', reject);
          response.on('end', () => {
            const all = Buffer.concat(pieces);
            const type = response.headers['content-type'] ?? '';
            let value: unknown;
            try {
              value = type.includes('application/json')
                ? JSON.parse(all.toString('utf8'))
                : new Uint8Array(all.buffer, all.byteOffset, all.byteLength);
            } catch (e) {
              reject(e);
              return;
            }
            if (response.statusCode === 200) resolve(value);
            else reject(value);
          });
        },
      );
      req.on('error', reject);
      req.end(body);
    });
  };

  return {
    port,
    key,
    dataDir,
    base,
    call,
    async answerDialog(answer) {
      await fetch(`${base}/__test/dialog`, {
        method: 'POST',
        headers: { 'x-corvinhall-key': key, 'content-type': 'application/json' },
        body: JSON.stringify(answer),
      });
    },
    async stop() {
      agent.destroy();
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGKILL');
        await exited;
      }
      try {
        unlinkSync(pidFile);
      } catch {
        // Already gone.
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

/** The bridge the shell would inject, forwarding to the test host. */
export function bridgeFor(host: TestHost): HostBridge & { stopEvents(): void } {
  const handlers = new Map<number, { event: string; handler: (e: HostEvent) => void }>();
  const channels = new Map<number, (message: unknown) => void>();
  let nextId = 1;
  let after = 0;
  let polling = false;
  let stopped = false;
  const poll = async () => {
    if (polling) return;
    polling = true;
    while (!stopped && handlers.size + channels.size > 0) {
      try {
        const response = await fetch(`${host.base}/__events?after=${after}`, {
          headers: { 'x-corvinhall-key': host.key },
        });
        const list = (await response.json()) as { seq: number; event?: string; channel?: number; payload: unknown }[];
        for (const item of list) {
          after = Math.max(after, item.seq);
          if (item.channel !== undefined) channels.get(Number(item.channel))?.(item.payload);
          for (const { event, handler } of [...handlers.values()]) {
            if (item.event === event) handler({ event, payload: item.payload });
          }
        }
      } catch {
        if (!stopped) await new Promise((r) => setTimeout(r, 50));
      }
    }
    polling = false;
  };
  return {
    invoke: (command, args, options) => host.call(command, args, options?.headers),
    async listen(event, handler) {
      const id = nextId++;
      handlers.set(id, { event, handler });
      void poll();
      return () => {
        handlers.delete(id);
      };
    },
    channel(onMessage) {
      const id = nextId++;
      channels.set(id, onMessage);
      void poll();
      return { id };
    },
    async version() {
      return '1.0.0';
    },
    shown() {},
    stopEvents() {
      stopped = true;
    },
  };
}

/** Starts a host for this test file and installs its bridge on window. */
export function useTestHost(): { readonly host: TestHost } {
  const holder = {} as { host: TestHost };
  let bridge: ReturnType<typeof bridgeFor> | null = null;
  beforeAll(async () => {
    holder.host = await startTestHost();
    bridge = bridgeFor(holder.host);
    window.__CORVINHALL__ = bridge;
  });
  afterAll(async () => {
    bridge?.stopEvents();
    delete window.__CORVINHALL__;
    await holder.host?.stop();
  });
  return holder;
}
