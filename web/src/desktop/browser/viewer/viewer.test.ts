import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadPdfjs, PDFJS_LOADER, PDFJS_READY_EVENT, type PdfDocument, type PdfPage } from './loadPdfjs';
import { documentObjectType, mediaObjectType } from './mediaType';
import { canvasSize, drawPdfPages, MAX_CANVAS_PIXELS } from './pdfPages';

const loaderScripts = () => [...document.head.querySelectorAll('script')].filter((s) => s.src.endsWith(PDFJS_LOADER));

describe('loadPdfjs', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    delete window.__corvinhallPdfjs;
    for (const s of loaderScripts()) s.remove();
  });

  it('shares one load, completes on the ready event, and then answers the global at once', async () => {
    const a = loadPdfjs();
    const b = loadPdfjs();
    expect(a).toBe(b);
    expect(loaderScripts()).toHaveLength(1);
    expect(loaderScripts()[0]?.type).toBe('module');
    const lib = { getDocument: vi.fn() };
    window.__corvinhallPdfjs = lib;
    window.dispatchEvent(new Event(PDFJS_READY_EVENT));
    await expect(a).resolves.toBe(lib);
    await expect(loadPdfjs()).resolves.toBe(lib);
  });

  it('a time-out is forgotten so the next call loads again', async () => {
    const a = loadPdfjs(1000);
    const failed = expect(a).rejects.toThrow('pdf.js took too long to load');
    await vi.advanceTimersByTimeAsync(1000);
    await failed;
    const b = loadPdfjs(1000);
    expect(b).not.toBe(a);
    expect(loaderScripts()).toHaveLength(2);
    const again = expect(b).rejects.toThrow('pdf.js took too long to load');
    await vi.advanceTimersByTimeAsync(1000);
    await again;
  });

  it('a script that fails to load is forgotten too', async () => {
    const a = loadPdfjs();
    loaderScripts()[0]?.dispatchEvent(new Event('error'));
    await expect(a).rejects.toThrow('pdf.js could not be loaded');
    const b = loadPdfjs();
    expect(b).not.toBe(a);
    loaderScripts()[0]?.dispatchEvent(new Event('error'));
    await expect(b).rejects.toThrow('pdf.js could not be loaded');
  });

  it('a ready event without the global stays the shared failure', async () => {
    const a = loadPdfjs();
    window.dispatchEvent(new Event(PDFJS_READY_EVENT));
    await expect(a).rejects.toThrow('pdf.js did not load');
    expect(loadPdfjs()).toBe(a);
    await vi.advanceTimersByTimeAsync(20000);
  });
});

describe('object types', () => {
  it.each<[unknown, string]>([
    ['image/png', 'image/png'],
    ['IMAGE/JPEG; charset=x', 'image/jpeg'],
    ['text/html', 'application/octet-stream'],
    ['image/svg+xml', 'application/octet-stream'],
    ['application/xhtml+xml', 'application/octet-stream'],
    [undefined, 'application/octet-stream'],
  ])('document %j -> %s', (type, expected) => expect(documentObjectType(type)).toBe(expected));

  it.each<[unknown, boolean, string]>([
    ['audio/mp4', false, 'audio/mp4'],
    ['video/webm', true, 'video/webm'],
    ['text/html', true, 'video/mp4'],
    ['image/svg+xml', false, 'audio/mp4'],
  ])('message %j video=%s -> %s', (type, video, expected) => expect(mediaObjectType(type, video)).toBe(expected));
});

describe('canvas size', () => {
  it.each<[number, number, number]>([
    [800, 1000, 1],
    [800, 1000, 2],
    [3300, 4200, 2],
    [1100 * 3, 1400 * 3 * 30, 1],
  ])('%d x %d at ratio %d stays within the caps', (w, h, ratio) => {
    const size = canvasSize(w, h, ratio);
    expect(size.pixelWidth * size.pixelHeight).toBeLessThanOrEqual(MAX_CANVAS_PIXELS);
    expect(Math.max(size.pixelWidth, size.pixelHeight)).toBeLessThanOrEqual(32767);
    expect(size.cssWidth).toBe(Math.floor(w));
  });

  it('keeps the device ratio when under the cap', () => {
    expect(canvasSize(800, 1000, 2)).toEqual({ pixelWidth: 1600, pixelHeight: 2000, cssWidth: 800, cssHeight: 1000, ratio: 2 });
  });
});

describe('drawPdfPages', () => {
  beforeEach(() => {
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({} as CanvasRenderingContext2D);
  });
  afterEach(() => vi.restoreAllMocks());
  function fakeDoc(pages: number, brokenPage = 0, unfetchable = 0): PdfDocument & { cleaned: number } {
    const doc = {
      numPages: pages,
      cleaned: 0,
      async getPage(n: number): Promise<PdfPage> {
        if (n === unfetchable) throw new Error('no page');
        return {
          getViewport: ({ scale }) => ({ width: 600 * scale, height: 800 * scale }),
          render: () => ({
            promise: n === brokenPage ? Promise.reject(new Error('draw')) : Promise.resolve(),
            cancel: () => undefined,
          }),
          cleanup: () => {
            doc.cleaned++;
          },
        };
      },
      destroy: async () => undefined,
    };
    return doc;
  }
  const label = (p: number, n: number) => `Page ${p} of ${n}`;

  it('draws every page in order with its label; a page failing to draw stays blank and the rest follow', async () => {
    const container = document.createElement('div');
    const doc = fakeDoc(30, 3);
    await drawPdfPages(container, doc, { zoom: 1, title: 'Deed', pageLabel: label, isCurrent: () => true });
    const canvases = container.querySelectorAll('canvas');
    expect(canvases).toHaveLength(30);
    expect(canvases[2]?.getAttribute('aria-label')).toBe('Deed, Page 3 of 30');
    expect(canvases[0]?.style.width).toBe('900px');
    expect(doc.cleaned).toBe(30);
  });

  it('stops as soon as the view is no longer current', async () => {
    const container = document.createElement('div');
    let drawn = 0;
    const doc = fakeDoc(30);
    const getPage = doc.getPage.bind(doc);
    doc.getPage = async (n) => {
      drawn = n;
      return getPage(n);
    };
    await drawPdfPages(container, doc, { zoom: 2, title: 'x', pageLabel: label, isCurrent: () => drawn < 3 });
    expect(container.querySelectorAll('canvas')).toHaveLength(2);
  });

  it('a page that cannot be fetched fails the run', async () => {
    const container = document.createElement('div');
    await expect(
      drawPdfPages(container, fakeDoc(5, 0, 2), { zoom: 1, title: 'x', pageLabel: label, isCurrent: () => true }),
    ).rejects.toThrow('no page');
  });
});
