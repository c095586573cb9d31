import * as pdfjs from './pdf.min.mjs';

pdfjs.GlobalWorkerOptions.workerSrc = '/pdfjs/pdf.worker.min.mjs';
window.__corvinhallPdfjs = pdfjs;
window.dispatchEvent(new Event('corvinhall-pdfjs-ready'));
