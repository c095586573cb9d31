import type { PdfDocument } from './loadPdfjs';

const FALLBACK_WIDTH = 900;
const MAX_WIDTH = 1100;
const PAGE_GAP = 16;
// As the renderer's own viewer: a page canvas never holds more than 2^25 pixels
// nor a side longer than 32767, whatever the zoom and the screen density.
export const MAX_CANVAS_PIXELS = 2 ** 25;
export const MAX_CANVAS_SIDE = 32767;

export interface CanvasSize {
  pixelWidth: number;
  pixelHeight: number;
  cssWidth: number;
  cssHeight: number;
  ratio: number;
}

export function canvasSize(viewportWidth: number, viewportHeight: number, deviceRatio: number): CanvasSize {
  let ratio = deviceRatio > 0 && Number.isFinite(deviceRatio) ? deviceRatio : 1;
  const area = viewportWidth * viewportHeight;
  if (area * ratio * ratio > MAX_CANVAS_PIXELS) ratio = Math.sqrt(MAX_CANVAS_PIXELS / area);
  const longest = Math.max(viewportWidth, viewportHeight);
  if (longest * ratio > MAX_CANVAS_SIDE) ratio = MAX_CANVAS_SIDE / longest;
  return {
    pixelWidth: Math.max(1, Math.floor(viewportWidth * ratio)),
    pixelHeight: Math.max(1, Math.floor(viewportHeight * ratio)),
    cssWidth: Math.floor(viewportWidth),
    cssHeight: Math.floor(viewportHeight),
    ratio,
  };
}

export interface DrawOptions {
  zoom: number;
  title: string;
  pageLabel: (page: number, pages: number) => string;
  isCurrent: () => boolean;
  deviceRatio?: number;
}

/**
 * Draws every page into its own canvas, one after another, stopping as soon as
 * the view is no longer current. A page that fails while drawing stays blank;
 * a page that cannot be fetched fails the whole run.
 */
export async function drawPdfPages(container: HTMLElement, doc: PdfDocument, options: DrawOptions): Promise<void> {
  container.replaceChildren();
  for (let n = 1; n <= doc.numPages; n++) {
    if (!options.isCurrent()) return;
    const page = await doc.getPage(n);
    if (!options.isCurrent()) return;
    try {
      const width = Math.min(container.clientWidth || FALLBACK_WIDTH, MAX_WIDTH);
      const base = page.getViewport({ scale: 1 });
      const viewport = page.getViewport({ scale: (width / base.width) * options.zoom });
      const size = canvasSize(viewport.width, viewport.height, options.deviceRatio ?? window.devicePixelRatio ?? 1);
      const canvas = document.createElement('canvas');
      canvas.width = size.pixelWidth;
      canvas.height = size.pixelHeight;
      canvas.style.width = `${size.cssWidth}px`;
      canvas.style.height = `${size.cssHeight}px`;
      // One page per row, centred, a gap under each: never inline boxes that a narrow zoom puts side by side.
      canvas.style.display = 'block';
      canvas.style.margin = `0 auto ${PAGE_GAP}px`;
      canvas.style.background = '#fff';
      canvas.style.borderRadius = '4px';
      canvas.className = 'qz-pdf-page';
      canvas.setAttribute('role', 'img');
      canvas.setAttribute('aria-label', `${options.title}, ${options.pageLabel(n, doc.numPages)}`);
      container.append(canvas);
      try {
        const context = canvas.getContext('2d');
        if (context) {
          const transform = size.ratio !== 1 ? [size.ratio, 0, 0, size.ratio, 0, 0] : undefined;
          await page.render({ canvasContext: context, canvas, viewport, ...(transform ? { transform } : {}) }).promise;
        }
      } catch {
        // This page stays blank; the next one is drawn.
      }
    } finally {
      page.cleanup();
    }
  }
}
