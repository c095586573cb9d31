// The error of codes, frames, the Noise channel, the link and the direct sync.
// Callers decide by `code` alone; the message is for diagnostics.

export class TransferError extends Error {
  readonly code: string;
  constructor(code: string, message?: string, cause?: unknown) {
    super(message ?? code, cause === undefined ? undefined : { cause });
    // A literal: the production build renames classes.
    this.name = 'TransferError';
    this.code = code;
  }
}

export function isTransferError(value: unknown): value is TransferError {
  return value instanceof TransferError || (value instanceof Error && value.name === 'TransferError');
}
