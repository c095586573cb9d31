import { useCallback, useEffect, useMemo, useState } from 'preact/hooks';
import type { BrowserItem, DesktopVaultData } from '../model';
import { countedSections, isSearching, keptSelection, visibleRows, type CountedSection } from './browserState';

export interface BrowserView {
  section: string;
  query: string;
  searching: boolean;
  sections: CountedSection[];
  rows: BrowserItem[];
  /** The selected row's id after the selection rule. */
  kept: string | null;
  selected: BrowserItem | null;
  setQuery: (query: string) => void;
  setSelectedId: (id: string | null) => void;
  selectSection: (id: string) => void;
}

/** The chosen section, the query and the selection over one load of the vault. */
export function useBrowserView(data: DesktopVaultData): BrowserView {
  const [section, setSection] = useState<string>('passwords');
  const [query, setQuery] = useState('');
  const [selectedId, setSelectedId] = useState<string | null>(null);

  const sections = useMemo(() => countedSections(data), [data]);
  const rows = useMemo(() => visibleRows(data, section, query), [data, section, query]);
  const kept = keptSelection(rows, selectedId);
  const selected = useMemo(() => (kept === null ? null : (rows.find((r) => r.id === kept) ?? null)), [rows, kept]);

  // Selection rule: a selected row that left the list gives way to the first one.
  useEffect(() => {
    if (kept !== selectedId) setSelectedId(kept);
  }, [kept, selectedId]);

  const selectSection = useCallback(
    (id: string) => {
      setQuery('');
      setSection(id);
      setSelectedId(data.items[id]?.[0]?.id ?? null);
    },
    [data],
  );

  return {
    section,
    query,
    searching: isSearching(query),
    sections,
    rows,
    kept,
    selected,
    setQuery,
    setSelectedId,
    selectSection,
  };
}
