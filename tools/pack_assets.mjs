// Packs the page build (web/dist) into the host's asset table: every file as a
// raw Brotli stream, the CSP hashes of every script, and per-page hashes of
// inline scripts. Compressed streams are cached by content hash, so a rebuild
// with an unchanged page recompresses nothing; the output is rewritten only
// when its bytes change.
//   node tools/pack_assets.mjs <dist dir> <out file> <cache dir>
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const [dist, outFile, cacheDir] = process.argv.slice(2);
if (!dist || !outFile || !cacheDir) {
  console.error('usage: pack_assets.mjs <dist> <out> <cache>');
  process.exit(2);
}
mkdirSync(cacheDir, { recursive: true });

function walk(dir) {
  const out = [];
  for (const name of readdirSync(dir).sort()) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) out.push(...walk(p));
    else out.push(p);
  }
  return out;
}

const sha256 = (b) => createHash('sha256').update(b).digest();
const cspHash = (b) => `'sha256-${sha256(b).toString('base64')}'`;

function compress(raw) {
  const key = sha256(raw).toString('hex');
  const cached = join(cacheDir, `${key}.br`);
  if (existsSync(cached)) return readFileSync(cached);
  const br = brotliCompressSync(raw, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: 11,
      [constants.BROTLI_PARAM_LGWIN]: 22,
      [constants.BROTLI_PARAM_SIZE_HINT]: raw.length,
    },
  });
  writeFileSync(cached, br);
  return br;
}

// Inline scripts of a page: <script> elements without a src attribute.
function inlineScripts(html) {
  const hashes = [];
  const re = /<script\b([^>]*)>([\s\S]*?)<\/script>/gi;
  for (const m of html.matchAll(re)) {
    if (/\bsrc\s*=/i.test(m[1])) continue;
    hashes.push(cspHash(Buffer.from(m[2], 'utf8')));
  }
  return hashes;
}

const files = walk(dist).map((p) => ({ path: '/' + relative(dist, p).split(sep).join('/'), raw: readFileSync(p) }));
if (!files.some((f) => f.path === '/index.html')) {
  console.error('pack_assets: the page build has no index.html');
  process.exit(1);
}

const scriptHashes = files.filter((f) => /\.(m?js)$/.test(f.path)).map((f) => cspHash(f.raw)).sort();
const pages = files.filter((f) => f.path.endsWith('.html')).map((f) => ({ path: f.path, hashes: inlineScripts(f.raw.toString('utf8')) }));

const u16 = (n) => { const b = Buffer.alloc(2); b.writeUInt16LE(n); return b; };
const u32 = (n) => { const b = Buffer.alloc(4); b.writeUInt32LE(n); return b; };
const str = (s) => { const b = Buffer.from(s, 'utf8'); return Buffer.concat([u16(b.length), b]); };

const head = [Buffer.from('CVHASSET'), u32(files.length), u32(scriptHashes.length), u32(pages.length)];
const data = [];
let offset = 0;
for (const f of files) {
  const br = compress(f.raw);
  head.push(str(f.path), u32(offset), u32(br.length), u32(f.raw.length));
  data.push(br);
  offset += br.length;
}
for (const h of scriptHashes) head.push(str(h));
for (const p of pages) {
  head.push(str(p.path), u32(p.hashes.length));
  for (const h of p.hashes) head.push(str(h));
}
const blob = Buffer.concat([...head, ...data]);
if (!existsSync(outFile) || !readFileSync(outFile).equals(blob)) writeFileSync(outFile, blob);
