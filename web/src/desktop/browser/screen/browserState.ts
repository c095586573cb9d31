import {
  CORE_SECTIONS,
  queryTerms,
  recordSections,
  searchRows,
  sectionInfo,
  type BrowserItem,
  type BrowserSection,
  type DesktopVaultData,
} from '../model';

export interface CountedSection extends BrowserSection {
  count: number;
}

export const SIDEBAR_WIDTH = { start: 232, min: 180, max: 320 } as const;
export const LIST_WIDTH = { start: 340, min: 260, max: 520 } as const;

/** Core sections always; record sections only when they hold a row or a failed item. */
export function countedSections(data: DesktopVaultData): CountedSection[] {
  const count = (id: string) => data.items[id]?.length ?? 0;
  const core = CORE_SECTIONS.map((s) => ({ ...s, count: count(s.id) }));
  const records = recordSections()
    .filter((s) => count(s.id) > 0 || (data.failed[s.id] ?? 0) > 0)
    .map((s) => ({ ...s, count: count(s.id) }));
  return [...core, ...records];
}

export function isSearching(query: string): boolean {
  return query.trim() !== '';
}

/** The rows of the chosen section, or every matching row of the vault while searching. */
export function visibleRows(data: DesktopVaultData, section: string, query: string): BrowserItem[] {
  if (!isSearching(query)) return data.items[section] ?? [];
  // The search order and texts are made once per load, so a keystroke costs one pass over the rows.
  return searchRows(data, queryTerms(query));
}

export function listTitle(section: string, query: string): string {
  return isSearching(query) ? 'Search results' : (sectionInfo(section)?.title ?? '');
}

export function failedCount(data: DesktopVaultData, section: string, query: string): number {
  return isSearching(query) ? 0 : (data.failed[section] ?? 0);
}

/** The row that the selection rule keeps selected: the chosen one while visible, else the first. */
export function keptSelection(rows: readonly BrowserItem[], selectedId: string | null): string | null {
  if (selectedId !== null && rows.some((r) => r.id === selectedId)) return selectedId;
  return rows[0]?.id ?? null;
}

export function moveSelection(rows: readonly BrowserItem[], selectedId: string | null, step: 1 | -1): string | null {
  if (rows.length === 0) return null;
  const at = selectedId === null ? -1 : rows.findIndex((r) => r.id === selectedId);
  if (at < 0) return rows[0]?.id ?? null;
  const next = Math.min(rows.length - 1, Math.max(0, at + step));
  return rows[next]?.id ?? null;
}

export function clampWidth(start: number, dragged: number, min: number, max: number): number {
  return Math.round(Math.min(max, Math.max(min, start + dragged)));
}

export function itemCountLine(count: number, itemError: string): string {
  return `${count === 1 ? '1 item: ' : `${count} items: `}${itemError}`;
}
