import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { pdfjsAssets } from './vite/pdfjsAssets';

// The page shell loads its entry script at the end of the body, deferred.
function entryScriptAtEndOfBody(): Plugin {
  return {
    name: 'entry-script-at-end-of-body',
    enforce: 'post',
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        const tag = /\s*<script type="module" crossorigin src="([^"]+)"><\/script>/;
        const found = tag.exec(html);
        if (!found) return html;
        return html
          .replace(tag, '')
          .replace('</body>', `  <script type="module" crossorigin defer src="${found[1]}"></script>\n  </body>`);
      },
    },
  };
}

// The page's one small style sheet goes into the page shell: the first frame waits for it, and one
// request less before it is one wait less (the policy allows inline styles, not inline scripts).
function inlineEntryStyleSheet(): Plugin {
  return {
    name: 'inline-entry-style-sheet',
    enforce: 'post',
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        const tag = /\s*<link rel="stylesheet" crossorigin href="\/([^"]+\.css)">/;
        const found = tag.exec(html);
        const asset = found && ctx.bundle?.[found[1]!];
        if (!found || !asset || asset.type !== 'asset') return html;
        delete ctx.bundle![found[1]!];
        return html.replace(tag, '').replace('</head>', `  <style>${String(asset.source)}</style>\n  </head>`);
      },
    },
  };
}

export default defineConfig({
  plugins: [entryScriptAtEndOfBody(), inlineEntryStyleSheet(), pdfjsAssets()],
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  resolve: {
    alias: { react: 'preact/compat', 'react-dom': 'preact/compat' },
  },
  build: {
    target: 'es2022',
    // No inline scripts and no eval: the page runs under a strict content security policy. No module
    // preload links either: the engine does not keep what such a link fetched for the import that
    // follows, so every lazily loaded piece came from the host twice.
    modulePreload: false,
    assetsInlineLimit: 0,
    sourcemap: false,
  },
  test: {
    environment: 'jsdom',
    globals: true,
    testTimeout: 30000,
    projects: [
      { extends: true, test: { name: 'page', include: ['src/**/*.test.ts', 'src/**/*.test.tsx'] } },
      {
        // Each file starts its own test host (real commands on a temporary data folder).
        extends: true,
        test: { name: 'host', include: ['test/**/*.test.ts'], globalSetup: ['test/harness/globalSetup.ts'], testTimeout: 120000 },
      },
    ],
  },
});
