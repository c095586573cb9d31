// The raw call to the host's commands. Only bridge/ uses it; every other
// module calls the typed functions of hostCommands.ts.

import { hostBridge } from '../host';

export type CommandArgs = Record<string, unknown> | Uint8Array;

/** Calls a host command; a failure rejects with the command's error value unchanged. */
export function callCommand(name: string, args?: CommandArgs, headers?: Record<string, string>): Promise<unknown> {
  try {
    const bridge = hostBridge();
    return headers ? bridge.invoke(name, args, { headers }) : bridge.invoke(name, args);
  } catch (e) {
    return Promise.reject(e);
  }
}

export class DesktopDatabaseError extends Error {
  readonly code: string;
  constructor(code: string, message: string) {
    super(message);
    this.name = 'DesktopDatabaseError';
    this.code = code;
  }
}

export function toDesktopDatabaseError(value: unknown): DesktopDatabaseError {
  if (value instanceof DesktopDatabaseError) return value;
  if (value !== null && typeof value === 'object' && typeof (value as { code?: unknown }).code === 'string') {
    const { code, message } = value as { code: string; message?: unknown };
    return new DesktopDatabaseError(code, message === undefined || message === null ? code : String(message));
  }
  if (typeof value === 'string') return new DesktopDatabaseError('ipc', value);
  if (value instanceof Error) return new DesktopDatabaseError('ipc', value.message);
  if (value !== null && typeof value === 'object' && typeof (value as { message?: unknown }).message === 'string') {
    return new DesktopDatabaseError('ipc', (value as { message: string }).message);
  }
  return new DesktopDatabaseError('ipc', String(value));
}

/** A command call whose every failure becomes a DesktopDatabaseError. */
export async function callNormalised(name: string, args?: CommandArgs): Promise<unknown> {
  try {
    return await callCommand(name, args);
  } catch (e) {
    throw toDesktopDatabaseError(e);
  }
}

export function unexpectedAnswer(command: string): DesktopDatabaseError {
  return new DesktopDatabaseError('ipc', `Unexpected answer from the host to ${command}`);
}

/** Takes a raw answer as bytes whatever container the shell handed over. */
export function asBytes(command: string, value: unknown): Uint8Array {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  if (Array.isArray(value) && value.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)) {
    return Uint8Array.from(value as number[]);
  }
  throw unexpectedAnswer(command);
}
