/* eslint-disable no-control-regex, no-misleading-character-class -- the patterns list controls and joiners one code point at a time on purpose */
import { punycodeDecode, punycodeEncode } from './punycode';
import { PSL_RULES } from './pslRules';
import { extractWebHost, isWebUrl } from './webAddress';

export interface DomainInfo {
  host: string;
  etld1: string | null;
  publicSuffix: string | null;
  isIp: boolean;
}

interface SuffixRules {
  rules: Set<string>;
  wildcards: Set<string>;
  exceptions: Set<string>;
}

const EMPTY: DomainInfo = Object.freeze({ host: '', etld1: null, publicSuffix: null, isIp: false });

// Characters that let one text look like another host, or that a parser would cut at.
const FORBIDDEN = /[\t\n\v\f\r \u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff\\\u0000-\u001f\u007f]/;
const INVISIBLE =
  /[\u00ad\u034f\u061c\u115f\u1160\u17b4\u17b5\u180b-\u180f\u200b-\u200f\u202a-\u202e\u2060-\u206f\u3164\ufe00-\ufe0f\ufeff\uffa0]/;
const DOT_LIKE = /[\u3002\uff0e\uff61]/g;
const SCHEME_LIKE_NOT_PORT = /^[A-Za-z][A-Za-z0-9+.-]*:(?!\d*(?:[/?#]|$))/;
const HAS_SCHEME_SEPARATOR = /^[A-Za-z][A-Za-z0-9+.-]*:\/\//;
const ASCII_LABEL = /^[a-z0-9_-]{1,63}$/;
const MAX_HOST = 253;

let suffixRules: SuffixRules | null = null;

function loadRules(): SuffixRules {
  if (suffixRules) return suffixRules;
  const built: SuffixRules = { rules: new Set(), wildcards: new Set(), exceptions: new Set() };
  for (const line of PSL_RULES.split('\n')) {
    const colon = line.indexOf(':');
    if (colon < 0) continue;
    const parent = line.slice(0, colon);
    const under = (label: string) => (parent === '' ? label : `${label}.${parent}`);
    for (const entry of line.slice(colon + 1).split(',')) {
      if (entry === '') continue;
      if (entry === '*') built.wildcards.add(parent);
      else if (entry.startsWith('!')) built.exceptions.add(under(entry.slice(1)));
      else built.rules.add(under(entry));
    }
  }
  suffixRules = built;
  return built;
}

function asciiLabel(label: string): string | null {
  let ascii = label;
  if (/[^\x00-\x7f]/.test(label)) {
    const encoded = punycodeEncode(label);
    if (encoded === null) return null;
    ascii = `xn--${encoded}`;
  }
  if (!ASCII_LABEL.test(ascii)) return null;
  if (ascii.startsWith('xn--')) {
    // Only a label that is the one true encoding of a visible Unicode name passes.
    const decoded = punycodeDecode(ascii.slice(4));
    if (decoded === null || decoded === ascii) return null;
    if (!/[^\x00-\x7f]/.test(decoded) || decoded !== decoded.toLowerCase()) return null;
    if (INVISIBLE.test(decoded) || FORBIDDEN.test(decoded) || /[.\u3002\uff0e\uff61]/.test(decoded)) return null;
    if (punycodeEncode(decoded) !== ascii.slice(4)) return null;
  }
  return ascii;
}

function publicSuffixLength(labels: readonly string[]): number {
  const { rules, wildcards, exceptions } = loadRules();
  const n = labels.length;
  const suffixFrom = (i: number) => labels.slice(i).join('.');
  for (let i = 0; i < n; i++) {
    if (exceptions.has(suffixFrom(i))) return n - i - 1;
  }
  for (let i = 0; i < n; i++) {
    if (rules.has(suffixFrom(i))) return n - i;
    if (i < n - 1 && wildcards.has(suffixFrom(i + 1))) return n - i;
  }
  return 1;
}

function hostOf(input: string): string | null {
  const text = input.trim();
  if (text === '' || FORBIDDEN.test(text) || INVISIBLE.test(text)) return null;
  if (!isWebUrl(text)) return null;
  if (!HAS_SCHEME_SEPARATOR.test(text) && SCHEME_LIKE_NOT_PORT.test(text)) return null;
  const host = extractWebHost(text);
  return host === '' ? null : host;
}

function lookup(input: string): DomainInfo {
  const found = hostOf(input);
  if (found === null) return EMPTY;

  if (found.startsWith('[')) {
    const inner = found.endsWith(']') ? found.slice(1, -1) : '';
    if (inner.includes(':') && /^[0-9a-f:.]+$/.test(inner)) {
      return { host: found, etld1: null, publicSuffix: null, isIp: true };
    }
    return EMPTY;
  }

  let host = found.replace(DOT_LIKE, '.');
  if (/[^\x00-\x7f]/.test(host)) host = host.normalize('NFKC');
  host = host.toLowerCase();
  if (host.endsWith('.')) host = host.slice(0, -1);
  if (host === '' || host.length > MAX_HOST) return EMPTY;

  const labels: string[] = [];
  for (const label of host.split('.')) {
    if (label === '') return EMPTY;
    const ascii = asciiLabel(label);
    if (ascii === null) return EMPTY;
    labels.push(ascii);
  }
  const asciiHost = labels.join('.');
  if (asciiHost.length > MAX_HOST) return EMPTY;

  const last = labels[labels.length - 1] as string;
  if (/^\d+$/.test(last) || /^0x[0-9a-f]*$/.test(last)) {
    return { host: asciiHost, etld1: null, publicSuffix: null, isIp: true };
  }

  const k = publicSuffixLength(labels);
  return {
    host: asciiHost,
    publicSuffix: labels.slice(-k).join('.'),
    etld1: k < labels.length ? labels.slice(-(k + 1)).join('.') : null,
    isIp: false,
  };
}

export function registrableDomain(input: unknown): DomainInfo {
  if (typeof input !== 'string') return { ...EMPTY };
  try {
    return { ...lookup(input) };
  } catch {
    return { ...EMPTY };
  }
}
