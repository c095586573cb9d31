// Puts the pinned PDF renderer into the page build under /pdfjs/: the legacy
// build (it runs on the web view of older distributions), its worker, character
// maps, standard fonts and the JPEG 2000 decoder in its plain-JavaScript form
// (the worker decodes JBIG2 itself without WebAssembly). The WebAssembly files
// stay out: the page's policy forbids compiling them.
import { readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import type { Plugin } from 'vite';

const require = createRequire(import.meta.url);

function packageRoot(): string {
  return dirname(require.resolve('pdfjs-dist/package.json'));
}

/** The files shipped, as (path under /pdfjs/, file in the package). */
export function pdfjsFiles(root = packageRoot()): [string, string][] {
  const files: [string, string][] = [
    ['pdf.min.mjs', 'legacy/build/pdf.min.mjs'],
    ['pdf.worker.min.mjs', 'legacy/build/pdf.worker.min.mjs'],
    ['LICENSE', 'LICENSE'],
    ['wasm/openjpeg_nowasm_fallback.js', 'wasm/openjpeg_nowasm_fallback.js'],
    ['wasm/LICENSE_OPENJPEG', 'wasm/LICENSE_OPENJPEG'],
    ['wasm/LICENSE_PDFJS_OPENJPEG', 'wasm/LICENSE_PDFJS_OPENJPEG'],
    ['wasm/LICENSE_JBIG2', 'wasm/LICENSE_JBIG2'],
    ['wasm/LICENSE_PDFJS_JBIG2', 'wasm/LICENSE_PDFJS_JBIG2'],
  ];
  for (const dir of ['cmaps', 'standard_fonts']) {
    for (const name of readdirSync(join(root, dir)).sort()) files.push([`${dir}/${name}`, `${dir}/${name}`]);
  }
  return files;
}

export function pdfjsAssets(): Plugin {
  return {
    name: 'pdfjs-assets',
    apply: 'build',
    generateBundle() {
      const root = packageRoot();
      for (const [path, file] of pdfjsFiles(root)) {
        this.emitFile({ type: 'asset', fileName: `pdfjs/${path}`, source: readFileSync(join(root, file)) });
      }
    },
  };
}
