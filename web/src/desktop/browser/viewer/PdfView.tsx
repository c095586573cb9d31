import { useEffect, useRef, useState } from 'preact/hooks';
import { useLatest } from '../../../ui/useLatest';
import { DESKTOP_COPY } from '../../texts';
import { loadPdfjs, PDF_OPTIONS, type PdfDocument, type PdfLoadingTask } from './loadPdfjs';
import { drawPdfPages } from './pdfPages';

export interface PdfViewProps {
  bytes: Uint8Array;
  zoom: number;
  title: string;
  onFailed: () => void;
}

export function PdfView({ bytes, zoom, title, onFailed }: PdfViewProps) {
  const [doc, setDoc] = useState<PdfDocument | null>(null);
  const container = useRef<HTMLDivElement>(null);
  const failed = useLatest(onFailed);

  useEffect(() => {
    let live = true;
    let task: PdfLoadingTask | null = null;
    const destroy = (t: PdfLoadingTask) => {
      setTimeout(() => t.destroy().catch(() => undefined));
    };
    loadPdfjs()
      .then((pdfjs) => {
        if (!live) return;
        // The renderer may move the buffer it is given to its worker: hand it a copy.
        task = pdfjs.getDocument({ ...PDF_OPTIONS, data: bytes.slice() });
        return task.promise.then((opened) => {
          if (live) setDoc(opened);
        });
      })
      .catch(() => {
        if (live) failed.current();
      });
    return () => {
      live = false;
      if (task) destroy(task);
    };
  }, [bytes, failed]);

  useEffect(() => {
    const el = container.current;
    if (!doc || !el) return;
    let current = true;
    drawPdfPages(el, doc, {
      zoom,
      title,
      pageLabel: DESKTOP_COPY.viewer.page,
      isCurrent: () => current,
    }).catch(() => {
      if (current) failed.current();
    });
    return () => {
      current = false;
      el.replaceChildren();
    };
  }, [doc, zoom, title, failed]);

  return <div ref={container} class="qz-pdf-pages" style={{ width: '100%', maxWidth: 1100, alignSelf: 'center' }} />;
}
