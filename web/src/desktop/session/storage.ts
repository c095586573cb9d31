// Web storage that never throws: a profile whose storage fails reads as empty
// and drops writes, so every setting falls back to its default.

export function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string | null): void {
  try {
    if (value === null) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, value);
  } catch {
    // Nothing to keep: the default applies at the next read.
  }
}
