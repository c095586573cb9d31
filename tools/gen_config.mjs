// Generates the C++ and TypeScript views of config/app.json, the one source of
// the fixed application configuration. Writes a file only when its text changed,
// so an unchanged configuration rebuilds nothing.
//   node tools/gen_config.mjs --cpp <out.h> --ts <out.ts>
import { readFileSync, writeFileSync, mkdirSync, existsSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const cfg = JSON.parse(readFileSync(resolve(root, 'config/app.json'), 'utf8'));

const args = process.argv.slice(2);
const out = {};
for (let i = 0; i < args.length; i += 2) out[args[i].replace(/^--/, '')] = args[i + 1];

const q = (s) => JSON.stringify(String(s));

function writeIfChanged(path, text) {
  mkdirSync(dirname(path), { recursive: true });
  if (existsSync(path) && readFileSync(path, 'utf8') === text) return;
  writeFileSync(path, text);
}

if (cfg.commands.length !== 42) throw new Error(`expected 42 commands, found ${cfg.commands.length}`);

function cpp() {
  const w = cfg.windows;
  const lines = [];
  lines.push('// Generated from config/app.json by tools/gen_config.mjs. Do not edit.');
  lines.push('#pragma once');
  lines.push('#include <array>');
  lines.push('#include <string_view>');
  lines.push('namespace corvinhall::config {');
  lines.push(`inline constexpr std::string_view kProductName = ${q(cfg.productName)};`);
  lines.push(`inline constexpr std::string_view kVersion = ${q(cfg.version)};`);
  lines.push(`inline constexpr std::string_view kIdentifier = ${q(cfg.identifier)};`);
  lines.push(`inline constexpr std::string_view kPackageName = ${q(cfg.package.name)};`);
  lines.push(`inline constexpr std::string_view kPackageAuthors = ${q(cfg.package.authors)};`);
  lines.push(`inline constexpr std::string_view kPackageDescription = ${q(cfg.package.description)};`);
  lines.push(`inline constexpr std::string_view kPackageShortName = ${q(cfg.package.shortName)};`);
  lines.push(`inline constexpr std::string_view kAssetScheme = ${q(cfg.assetScheme)};`);
  lines.push('struct WindowEntry {');
  lines.push('  std::string_view label, url, title;');
  lines.push('  int width, height;');
  lines.push('  bool resizable, decorations, visible, center, drag_drop_enabled, create;');
  lines.push('};');
  lines.push(`inline constexpr std::array<WindowEntry, ${w.length}> kWindows = {{`);
  for (const x of w) {
    lines.push(`  {${q(x.label)}, ${q(x.url)}, ${q(x.title)}, ${x.width}, ${x.height}, ${x.resizable}, ` +
      `${x.decorations}, ${x.visible}, ${x.center}, ${x.dragDropEnabled}, ${x.create}},`);
  }
  lines.push('}};');
  lines.push('struct CspDirective { std::string_view name, sources; };');
  lines.push(`inline constexpr std::array<CspDirective, ${cfg.csp.length}> kCsp = {{`);
  for (const [n, s] of cfg.csp) lines.push(`  {${q(n)}, ${q(s)}},`);
  lines.push('}};');
  lines.push(`inline constexpr std::array<std::string_view, ${cfg.cspNoModify.length}> kCspNoModify = {${cfg.cspNoModify.map(q).join(', ')}};`);
  lines.push(`inline constexpr std::string_view kUpdateEndpoint = ${q(cfg.updater.endpoints[0])};`);
  lines.push(`inline constexpr std::string_view kUpdatePubkey = ${q(cfg.updater.pubkey)};`);
  lines.push(`inline constexpr bool kUpdateRequireSignedVersion = ${cfg.updater.requireSignedVersion};`);
  lines.push(`inline constexpr std::string_view kUpdateInstallMode = ${q(cfg.updater.windows.installMode)};`);
  lines.push('enum class RunMode { Task, Inline };');
  lines.push('struct CommandEntry { std::string_view name; RunMode mode; };');
  lines.push(`inline constexpr std::array<CommandEntry, ${cfg.commands.length}> kCommands = {{`);
  for (const [n, m] of cfg.commands) lines.push(`  {${q(n)}, RunMode::${m === 'inline' ? 'Inline' : 'Task'}},`);
  lines.push('}};');
  lines.push(`inline constexpr std::array<std::string_view, ${cfg.shellCommands.length}> kShellCommands = {${cfg.shellCommands.map(q).join(', ')}};`);
  lines.push('}  // namespace corvinhall::config');
  return lines.join('\n') + '\n';
}

// The host part of an address, for texts that name where the program reaches.
function hostOf(address) {
  const host = new URL(address).host;
  if (!host) throw new Error(`no host in ${address}`);
  return host;
}

function ts() {
  const names = cfg.commands.map(([n]) => n);
  return [
    '// Generated from config/app.json by tools/gen_config.mjs. Do not edit.',
    `export const PRODUCT_NAME = ${q(cfg.productName)};`,
    `export const APP_VERSION = ${q(cfg.version)};`,
    `export const APP_IDENTIFIER = ${q(cfg.identifier)};`,
    `export const UPDATE_HOST = ${q(hostOf(cfg.updater.endpoints[0]))};`,
    `export const WEBSITE_HOST = ${q(hostOf(cfg.website))};`,
    `export const COMMAND_NAMES = [${names.map(q).join(', ')}] as const;`,
    'export type CommandName = (typeof COMMAND_NAMES)[number];',
    '',
  ].join('\n');
}

if (out.cpp) writeIfChanged(resolve(out.cpp), cpp());
if (out.ts) writeIfChanged(resolve(out.ts), ts());
