// What the review of an opened backup shows and allows, from the check, the
// chosen target, the details loaded for it and the typed word.

import {
  isOlderThanCopy,
  needsShrinkConfirm,
  SHRINK_CONFIRM_WORD,
  type ImportCheck,
  type ImportTarget,
} from '../../backup/importFlow';

export interface CopyDetails {
  desktopItems: number;
  desktopBackupCreatedAt: string | null;
}

export interface ReviewInput {
  check: Extract<ImportCheck, { status: 'ready' }>;
  backupItems: number;
  createdAt: string;
  target: ImportTarget | null;
  details: CopyDetails | null;
  typed: string;
}

export type CountsLine =
  { kind: 'backupHas'; n: number } | { kind: 'countsNew'; n: number } | { kind: 'counts'; n: number; m: number };

export interface Review {
  desktopItems: number | null;
  copyTime: string | null;
  older: boolean;
  shrink: boolean;
  fewer: number;
  counts: CountsLine;
  canImport: boolean;
}

export function review({ check, backupItems: n, createdAt, target, details, typed }: ReviewInput): Review {
  const replacing = target?.kind === 'replace';
  const adding = target?.kind === 'add';
  const desktopItems = check.desktopItems ?? (replacing ? (details?.desktopItems ?? null) : null);
  const copyTime = replacing ? (check.desktopBackupCreatedAt ?? details?.desktopBackupCreatedAt ?? null) : null;
  const older = replacing && isOlderThanCopy(createdAt, copyTime);
  const shrink = !older && needsShrinkConfirm(n, desktopItems);
  const fewer = !older && !shrink && desktopItems !== null && n < desktopItems ? desktopItems - n : 0;
  const canImport =
    target !== null && (adding || desktopItems !== null) && !older && (!shrink || typed.trim() === SHRINK_CONFIRM_WORD);
  const counts: CountsLine =
    target === null || (replacing && desktopItems === null)
      ? { kind: 'backupHas', n }
      : adding
        ? { kind: 'countsNew', n }
        : { kind: 'counts', n, m: desktopItems! };
  return { desktopItems, copyTime, older, shrink, fewer, counts, canImport };
}
