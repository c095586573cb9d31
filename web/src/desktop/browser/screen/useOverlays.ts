import { useCallback, useState } from 'preact/hooks';
import type { BrowserItem } from '../model';

export interface Overlays {
  viewerRow: BrowserItem | null;
  printRow: BrowserItem | null;
  shortcutsOpen: boolean;
  /** The viewer or the print question is up: the panes below do not answer keys. */
  overlayOpen: boolean;
  setViewerRow: (row: BrowserItem | null) => void;
  setPrintRow: (row: BrowserItem | null) => void;
  setShortcutsOpen: (open: boolean | ((open: boolean) => boolean)) => void;
  /** Opens a file row (a document or a message) in the viewer; other rows have nothing to open. */
  open: (row: BrowserItem | null) => void;
  /** Asks before printing a row; a recovery phrase is never printed. */
  askPrint: (row: BrowserItem | null) => void;
}

/** What stands above the panes: the file viewer, the print question and the list of shortcuts. */
export function useOverlays(): Overlays {
  const [viewerRow, setViewerRow] = useState<BrowserItem | null>(null);
  const [printRow, setPrintRow] = useState<BrowserItem | null>(null);
  const [shortcutsOpen, setShortcutsOpen] = useState(false);
  const open = useCallback((row: BrowserItem | null) => {
    if (row && (row.section === 'documents' || row.section === 'messages')) setViewerRow(row);
  }, []);
  const askPrint = useCallback((row: BrowserItem | null) => {
    if (row && row.section !== 'seed_phrase') setPrintRow(row);
  }, []);
  return {
    viewerRow,
    printRow,
    shortcutsOpen,
    overlayOpen: viewerRow !== null || printRow !== null,
    setViewerRow,
    setPrintRow,
    setShortcutsOpen,
    open,
    askPrint,
  };
}
