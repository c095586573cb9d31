import { useEffect } from 'preact/hooks';
import { subscribe } from '../../bridge/events';
import type { PickedFileInfo } from '../../bridge/fileLayer';
import { useLatest } from '../../ui/useLatest';

export const DESKTOP_IMPORT_FILE_EVENT = 'desktop-import-file';

export type DroppedFile = { file: PickedFileInfo; refusal: null } | { file: null; refusal: string };

/** The file or the refusal an import-file payload carries; none for a payload of another form. */
export function parseDroppedFile(payload: unknown): DroppedFile | null {
  if (payload === null || typeof payload !== 'object') return null;
  const { Ok, Err } = payload as { Ok?: unknown; Err?: unknown };
  if (Ok !== null && typeof Ok === 'object') {
    const { name, folder, size } = Ok as Partial<Record<keyof PickedFileInfo, unknown>>;
    if (typeof name === 'string' && typeof folder === 'string' && typeof size === 'number' && Number.isFinite(size)) {
      return { file: { name, folder, size }, refusal: null };
    }
    return null;
  }
  if (Err !== null && typeof Err === 'object' && typeof (Err as { message?: unknown }).message === 'string') {
    return { file: null, refusal: (Err as { message: string }).message };
  }
  return null;
}

/** Hands each file the host accepted (or the text of its refusal) to the latest handler. */
export function useDesktopDrop(handler: (file: PickedFileInfo | null, refusal: string | null) => void): void {
  const latest = useLatest(handler);
  useEffect(
    () =>
      subscribe<unknown>(DESKTOP_IMPORT_FILE_EVENT, (payload) => {
        const dropped = parseDroppedFile(payload);
        if (dropped) latest.current(dropped.file, dropped.refusal);
      }),
    [latest],
  );
}
