// Vault-file addresses: the page's names for staged files of documents and
// messages. A name never carries a path segment, so it cannot leave the
// host's staging folder.

import { VaultFilePathError } from '../crypto/errors';

export const VAULT_FILES_DIRECTORY = 'file:///web/document/vault-files/';
const VAULT_FILE_NAME = /^[A-Za-z0-9][A-Za-z0-9_-]*(?:\.[A-Za-z0-9_-]+)*\.enc$/;

export function vaultFilesDirectory(): string {
  return VAULT_FILES_DIRECTORY;
}

export function isVaultFileName(name: string): boolean {
  return VAULT_FILE_NAME.test(name);
}

function notAVaultFile(value: unknown): VaultFilePathError {
  const shown = typeof value === 'string' ? JSON.stringify(value.slice(0, 200)) : typeof value;
  return new VaultFilePathError(`Not a vault file: ${shown}`);
}

export function toStoredVaultFilePath(name: string): string {
  if (typeof name !== 'string' || !isVaultFileName(name)) throw notAVaultFile(name);
  return VAULT_FILES_DIRECTORY + name;
}

export function resolveVaultFilePath(value: unknown): string {
  if (typeof value !== 'string' || value === '') throw notAVaultFile(value);
  if (value.split('/').some((segment) => segment === '.' || segment === '..')) throw notAVaultFile(value);
  const marker = '/vault-files/';
  const at = value.lastIndexOf(marker);
  let name: string;
  if (at >= 0) name = value.slice(at + marker.length);
  else if (value.startsWith('vault-files/')) name = value.slice('vault-files/'.length);
  else name = value;
  if (!isVaultFileName(name)) throw notAVaultFile(value);
  return VAULT_FILES_DIRECTORY + name;
}

/**
 * The staged file's name of a vault-file address: all of the address after
 * the directory, URL-decoded. A name that still holds a "/" is one the host
 * refuses, rather than quietly becoming the name of another file.
 */
export function stagedNameOf(address: string): string {
  const rest = address.startsWith(VAULT_FILES_DIRECTORY)
    ? address.slice(VAULT_FILES_DIRECTORY.length)
    : address.slice(address.lastIndexOf('/') + 1);
  try {
    return decodeURIComponent(rest);
  } catch {
    return rest;
  }
}
