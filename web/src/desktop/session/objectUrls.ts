// Object addresses made from decrypted bytes. Every wipe of the data key
// revokes them all, so nothing decrypted stays reachable after a lock.

import { onDEKWiped } from '../../crypto/dekHolder';

const live = new Set<string>();
let watching = false;

function revokeAll(): void {
  for (const url of live) URL.revokeObjectURL(url);
  live.clear();
}

/** Subscribes the registry to the key holder's wipes; later calls do nothing. */
export function startVaultObjectUrlRegistry(): void {
  if (watching) return;
  watching = true;
  onDEKWiped(revokeAll);
}

export function createVaultObjectUrl(bytes: Uint8Array, mediaType: string): string {
  startVaultObjectUrlRegistry();
  const url = URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: mediaType }));
  live.add(url);
  return url;
}

/** Revokes an address this registry made; any other is left alone. */
export function revokeVaultObjectUrl(url: string | null | undefined): void {
  if (!url || !live.has(url)) return;
  live.delete(url);
  URL.revokeObjectURL(url);
}
