import type {
  Credential,
  DocumentItem,
  EmergencyCard,
  MessageItem,
  Note,
  RecordKind,
  VaultRecord,
} from '../../../db/repositories';
import { textStart } from '../../../lib/textStart';
import { annualCost, formatMoney } from './money';
import { savedSiteDomain } from './savedSite';
import { RECORD_KIND_CONFIG } from './sections';

interface Row<S extends string, D> {
  section: S;
  id: string;
  title: string;
  subtitle: string;
  updatedAt: string;
  data: D;
}

export type BrowserItem =
  | Row<'passwords', Credential>
  | Row<'documents', DocumentItem>
  | Row<'notes', Note>
  | Row<'messages', MessageItem>
  | Row<'emergency', EmergencyCard>
  | Row<RecordKind, VaultRecord>;

/** A vault's rows per section, and per section how many could not be read. */
export interface DesktopVaultData {
  items: Record<string, BrowserItem[]>;
  failed: Record<string, number>;
}

const NOTE_LINE_MAX = 80;

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

export function credentialItem(c: Credential): BrowserItem {
  const username = text(c.username);
  const title = text(c.label);
  if (username !== '') return { section: 'passwords', id: c.id, title, subtitle: username, updatedAt: c.updatedAt, data: c };
  // Reading a saved site's domain is the dearest part of a row: made when the row is first drawn
  // or searched, not for every row while the vault opens.
  let site: string | undefined;
  return {
    section: 'passwords',
    id: c.id,
    title,
    get subtitle() {
      site ??= savedSiteDomain(c.url) ?? text(c.category);
      return site;
    },
    updatedAt: c.updatedAt,
    data: c,
  };
}

export function documentItem(d: DocumentItem): BrowserItem {
  return {
    section: 'documents',
    id: d.id,
    title: text(d.label),
    subtitle: text(d.fileName),
    updatedAt: d.updatedAt,
    data: d,
  };
}

// The first line that holds more than white space, found without splitting the whole body.
function firstFilledLine(body: string): string | undefined {
  for (let start = 0; start <= body.length;) {
    const newline = body.indexOf('\n', start);
    const end = newline < 0 ? body.length : newline;
    const line = body.slice(start, end);
    if (line.trim() !== '') return line;
    start = end + 1;
  }
  return undefined;
}

export function noteSubtitle(body: unknown): string {
  const line = firstFilledLine(text(body));
  return line === undefined ? '' : textStart(line, NOTE_LINE_MAX);
}

export function noteItem(n: Note): BrowserItem {
  return {
    section: 'notes',
    id: n.id,
    title: text(n.title),
    subtitle: noteSubtitle(n.body),
    updatedAt: n.updatedAt,
    data: n,
  };
}

export function messageItem(m: MessageItem): BrowserItem {
  const recipient = text(m.recipient);
  const subtitle = recipient !== '' ? `For ${recipient}` : m.mediaType === 'video' ? 'Video' : 'Audio';
  return { section: 'messages', id: m.id, title: text(m.label), subtitle, updatedAt: m.updatedAt, data: m };
}

export function emergencyItem(card: EmergencyCard): BrowserItem {
  const name = text(card.fullName);
  const blood = text(card.bloodType);
  return {
    section: 'emergency',
    id: card.id,
    title: name !== '' ? name : 'Emergency card',
    subtitle: blood !== '' && blood !== 'Unknown' ? `Blood type ${blood}` : '',
    updatedAt: card.updatedAt,
    data: card,
  };
}

function recordSubtitle(record: VaultRecord): string {
  const config = RECORD_KIND_CONFIG[record.kind];
  if (!config) return '';
  const data = record.data ?? {};
  if (config.rowSubtitle === 'yearlyCost') {
    const cost = annualCost(data.amount, data.frequency);
    return cost > 0 ? `${formatMoney(cost)} a year` : text(data.frequency);
  }
  if (config.subtitleKey) return text(data[config.subtitleKey]);
  return '';
}

export function recordItem(record: VaultRecord): BrowserItem {
  return {
    section: record.kind,
    id: record.id,
    title: text(record.label),
    subtitle: recordSubtitle(record),
    updatedAt: record.updatedAt,
    data: record,
  };
}
