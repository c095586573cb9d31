// The error kinds of the vault logic. Callers tell them apart by kind
// (instanceof or name), never by message.

// Each kind names itself in a literal: the production build renames classes,
// so a name taken from the class would not survive it.
abstract class NamedError extends Error {
  constructor(name: string, message: string, cause?: unknown) {
    super(message, cause === undefined ? undefined : { cause });
    this.name = name;
  }
}

export class CryptoError extends NamedError {
  constructor(message: string, cause?: unknown) {
    super('CryptoError', message, cause);
  }
}

export class InvalidPasswordError extends NamedError {
  constructor(message = 'Incorrect password') {
    super('InvalidPasswordError', message);
  }
}

export class VaultLockedError extends NamedError {
  constructor(message = 'Vault is locked. DEK is not available.') {
    super('VaultLockedError', message);
  }
}

export class NotFoundError extends NamedError {
  readonly entityId: string;
  constructor(message: string, entityId: string) {
    super('NotFoundError', message);
    this.entityId = entityId;
  }
}

export class DatabaseError extends NamedError {
  constructor(message: string, cause?: unknown) {
    super('DatabaseError', message, cause);
  }
}

export class BackupError extends NamedError {
  readonly code: string;
  constructor(code: string, message: string, cause?: unknown) {
    super('BackupError', message, cause);
    this.code = code;
  }
}

export class VaultFilePathError extends NamedError {
  constructor(message = '') {
    super('VaultFilePathError', message);
  }
}

/** The message of any thrown value, for error texts that must not fail themselves. */
export function messageOf(value: unknown): string {
  if (value instanceof Error) return value.message;
  if (typeof value === 'string') return value;
  if (value && typeof value === 'object' && typeof (value as { message?: unknown }).message === 'string') {
    return (value as { message: string }).message;
  }
  return String(value);
}
