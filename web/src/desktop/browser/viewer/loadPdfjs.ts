// Loads the PDF renderer from the page's own assets the first time a PDF opens.

/** The part of the renderer's module that the viewer uses. */
export interface PdfjsLib {
  getDocument(source: Record<string, unknown>): PdfLoadingTask;
}
export interface PdfLoadingTask {
  promise: Promise<PdfDocument>;
  destroy(): Promise<void>;
}
export interface PdfDocument {
  numPages: number;
  getPage(n: number): Promise<PdfPage>;
  destroy(): Promise<void>;
}
export interface PdfViewport {
  width: number;
  height: number;
}
export interface PdfPage {
  getViewport(options: { scale: number }): PdfViewport;
  render(options: {
    canvasContext: CanvasRenderingContext2D;
    canvas?: HTMLCanvasElement;
    viewport: PdfViewport;
    transform?: number[];
  }): { promise: Promise<void>; cancel(): void };
  cleanup(): boolean | void;
}

declare global {
  interface Window {
    __corvinhallPdfjs?: PdfjsLib;
  }
}

export const PDFJS_LOADER = '/pdfjs/load.mjs';
export const PDFJS_READY_EVENT = 'corvinhall-pdfjs-ready';
const DEFAULT_TIMEOUT_MS = 15000;

// Run-time code compilation and WebAssembly are refused by the page's policy, so
// the renderer gets its image decoders in plain JavaScript.
export const PDF_OPTIONS = Object.freeze({
  cMapUrl: '/pdfjs/cmaps/',
  cMapPacked: true,
  standardFontDataUrl: '/pdfjs/standard_fonts/',
  isEvalSupported: false,
  enableXfa: false,
  useWasm: false,
  wasmUrl: '/pdfjs/wasm/',
});

let pending: Promise<PdfjsLib> | null = null;

export function loadPdfjs(timeoutMs: number = DEFAULT_TIMEOUT_MS): Promise<PdfjsLib> {
  if (typeof window === 'undefined') return Promise.reject(new Error('No window'));
  if (window.__corvinhallPdfjs) return Promise.resolve(window.__corvinhallPdfjs);
  if (pending) return pending;
  const load = new Promise<PdfjsLib>((resolve, reject) => {
    const forget = () => {
      if (pending === load) pending = null;
    };
    const onReady = () => {
      clearTimeout(timer);
      const lib = window.__corvinhallPdfjs;
      if (lib) {
        forget(); // the global serves every later call
        resolve(lib);
      } else reject(new Error('pdf.js did not load'));
    };
    const timer = setTimeout(() => {
      window.removeEventListener(PDFJS_READY_EVENT, onReady);
      forget();
      reject(new Error('pdf.js took too long to load'));
    }, timeoutMs);
    window.addEventListener(PDFJS_READY_EVENT, onReady, { once: true });
    const script = document.createElement('script');
    script.type = 'module';
    script.src = PDFJS_LOADER;
    script.onerror = () => {
      clearTimeout(timer);
      window.removeEventListener(PDFJS_READY_EVENT, onReady);
      script.remove();
      forget();
      reject(new Error('pdf.js could not be loaded'));
    };
    document.head.append(script);
  });
  pending = load;
  return load;
}
