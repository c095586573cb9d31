import { DESKTOP_COPY } from '../../texts';
import { ConfirmDialog } from '../../../theme';
import { printItem } from '../actions';
import { DocumentViewer } from '../viewer/DocumentViewer';
import { ShortcutList } from './ShortcutList';
import type { Overlays } from './useOverlays';

export function BrowserOverlays({ overlays }: { overlays: Overlays }) {
  const { viewerRow, printRow, shortcutsOpen, setViewerRow, setPrintRow, setShortcutsOpen } = overlays;
  return (
    <>
      {viewerRow && <DocumentViewer item={viewerRow} onClose={() => setViewerRow(null)} />}
      {printRow && (
        <ConfirmDialog
          message={DESKTOP_COPY.printWarning}
          confirmLabel={DESKTOP_COPY.printConfirm}
          cancelLabel={DESKTOP_COPY.cancel}
          onConfirm={() => {
            const row = printRow;
            setPrintRow(null);
            void printItem(row);
          }}
          onCancel={() => setPrintRow(null)}
        />
      )}
      {shortcutsOpen && <ShortcutList onClose={() => setShortcutsOpen(false)} />}
    </>
  );
}
