// Extracts the glyphs the screens draw from the pinned `ionicons` package into a
// TypeScript table of SVG shapes, so icons are inline SVG (no icon font, nothing
// fetched at run time) and an unknown glyph name does not compile.
//   node tools/gen_icons.mjs --out <icons.ts>
import { readFileSync, writeFileSync, mkdirSync, existsSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const svgDir = resolve(root, 'web/node_modules/ionicons/dist/svg');

// Every glyph a screen names; add one here before drawing it.
const GLYPHS = [
  'add',
  'albums-outline',
  'alert-circle-outline',
  'briefcase-outline',
  'close',
  'copy-outline',
  'create-outline',
  'document-lock-outline',
  'document-text',
  'document-text-outline',
  'eye-off-outline',
  'eye-outline',
  'folder-open-outline',
  'image',
  'information-circle-outline',
  'key-outline',
  'leaf-outline',
  'lock-closed-outline',
  'lock-open-outline',
  'medkit-outline',
  'mic',
  'open-outline',
  'paw-outline',
  'phone-portrait-outline',
  'play',
  'play-circle-outline',
  'print-outline',
  'qr-code-outline',
  'remove',
  'repeat-outline',
  'search-outline',
  'settings-outline',
  'shield-checkmark-outline',
  'shield-outline',
  'sync-outline',
  'time-outline',
  'videocam',
  'videocam-outline',
  'wifi-outline',
];

const SHAPES = new Set(['path', 'circle', 'ellipse', 'rect', 'line', 'polyline', 'polygon']);
const DROPPED = new Set(['class', 'data-name']);
// Geometry and paint only: an attribute that could run script, load or style anything is refused.
const KEPT = new Set([
  'd', 'cx', 'cy', 'r', 'rx', 'ry', 'x', 'y', 'width', 'height', 'x1', 'y1', 'x2', 'y2', 'points', 'transform',
  'fill', 'fill-rule', 'clip-rule', 'opacity', 'stroke', 'stroke-width', 'stroke-linecap', 'stroke-linejoin',
  'stroke-miterlimit',
]);

const args = process.argv.slice(2);
const outIndex = args.indexOf('--out');
if (outIndex < 0 || !args[outIndex + 1]) throw new Error('usage: gen_icons.mjs --out <icons.ts>');
const outPath = resolve(args[outIndex + 1]);

// The package's glyphs are one <svg> of flat, self-closing shapes; anything else is refused
// rather than drawn wrongly.
function shapesOf(name) {
  const text = readFileSync(resolve(svgDir, `${name}.svg`), 'utf8').trim();
  const body = /^<svg [^>]*viewBox="0 0 512 512"[^>]*>(.*)<\/svg>$/s.exec(text);
  if (!body) throw new Error(`${name}: not a 512-unit glyph`);
  const shapes = [];
  const rest = body[1].replace(/<([a-z]+)((?:\s+[a-zA-Z:-]+="[^"]*")*)\s*\/>/g, (_, tag, attrText) => {
    if (!SHAPES.has(tag)) throw new Error(`${name}: unexpected <${tag}>`);
    const attrs = {};
    for (const [, key, value] of attrText.matchAll(/([a-zA-Z:-]+)="([^"]*)"/g)) {
      if (DROPPED.has(key)) continue;
      if (!KEPT.has(key)) throw new Error(`${name}: unexpected attribute ${key}`);
      attrs[key] = value;
    }
    shapes.push([tag, attrs]);
    return '';
  });
  if (rest.trim() !== '') throw new Error(`${name}: unexpected markup ${rest.slice(0, 40)}`);
  return shapes;
}

const lines = [
  '// Generated from the ionicons package by tools/gen_icons.mjs. Do not edit.',
  'export type IconName =',
  ...GLYPHS.map((n, i) => `  | ${JSON.stringify(n)}${i === GLYPHS.length - 1 ? ';' : ''}`),
  'export type IconShape = readonly [tag: string, attributes: Readonly<Record<string, string>>];',
  'export const ICON_GLYPHS: Readonly<Record<IconName, readonly IconShape[]>> = {',
  ...GLYPHS.map((n) => `  ${JSON.stringify(n)}: ${JSON.stringify(shapesOf(n))},`),
  '};',
  '',
];
const text = lines.join('\n');
mkdirSync(dirname(outPath), { recursive: true });
if (!existsSync(outPath) || readFileSync(outPath, 'utf8') !== text) writeFileSync(outPath, text);
