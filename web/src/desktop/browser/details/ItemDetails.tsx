import { memo } from 'preact/compat';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { textStart } from '../../../lib/textStart';
import { DESKTOP_COPY } from '../../texts';
import { desktopType, SmallButton, useDesktopPalette } from '../../../theme';
import { Icon, Text, textStyle, View, type IconName } from '../../../ui';
import { formatDuration, formatFileSize } from '../actions';
import { openableUrl, savedSiteDomain, sectionInfo, type BrowserItem } from '../model';
import { detailFields } from './detailFields';
import { FieldRow } from './FieldRow';
import { FileCard } from './FileCard';

export interface ItemDetailsProps {
  item: BrowserItem | null;
  onCopy: (value: string) => void;
  onOpenWebsite: (url: string) => void;
  /** Given the item the pane shows. */
  onPrint: (item: BrowserItem) => void;
  onOpenFile: (item: BrowserItem) => void;
}

const DOT = ' \u00b7 ';
// The least width of the title beside the kind's icon and Print.
const TITLE_LEAST = 120;
// 32 at each side, 16 where the pane is under 280 wide (only in the narrowest windows) so that a field's
// buttons still fit in it. A percentage in padding is one of the pane's width.
const SIDE_PADDING = 'clamp(16px, (100% - 280px) * 1000, 32px)';
const CUT_TITLE_LINES = 3;
export const SEED_PHRASE_NOTICE = 'Recovery phrases open only on your phone, one word at a time.';

// Made once: a date formatter is slow to make, and each item shown needs one.
const UPDATED_DATE = new Intl.DateTimeFormat(undefined, { day: 'numeric', month: 'short', year: 'numeric' });

function updatedLine(updatedAt: string): string | null {
  const time = Date.parse(updatedAt);
  if (Number.isNaN(time)) return null;
  return `Updated ${UPDATED_DATE.format(time)}`;
}

function metaLine(item: BrowserItem): string {
  const category = 'category' in item.data && typeof item.data.category === 'string' ? item.data.category : '';
  return [sectionInfo(item.section)?.title ?? '', textStart(category), updatedLine(item.updatedAt) ?? '']
    .filter((p) => p !== '')
    .join(DOT);
}

// Drawn again only when the item or a handler changes, not on each keystroke that keeps the selection.
export const ItemDetails = memo(ItemDetailsPane);

function ItemDetailsPane(props: ItemDetailsProps) {
  const p = useDesktopPalette();
  if (!props.item) {
    return (
      <View style={{ flex: 1, alignItems: 'center', justifyContent: 'center', backgroundColor: p.detailsBg }}>
        <Icon name="albums-outline" size={40} color={p.textMuted} />
        <Text style={[textStyle(desktopType.value), { color: p.textMuted, marginTop: 12 }]}>Choose an item to see it here.</Text>
      </View>
    );
  }
  return <Details {...props} item={props.item} />;
}

// The pane's elements are patched from one item to the next rather than built again; each field
// still starts hidden for every item (its owner), and the pane starts at its top.
function Details({ item, onCopy, onOpenWebsite, onPrint, onOpenFile }: ItemDetailsProps & { item: BrowserItem }) {
  const p = useDesktopPalette();
  const icon: IconName = sectionInfo(item.section)?.icon ?? 'albums-outline';
  const owner = `${item.section}:${item.id}`;
  const title = textStart(item.title);
  const pane = useRef<HTMLDivElement>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const drawnFor = useRef(owner);
  useLayoutEffect(() => {
    if (drawnFor.current === owner) return;
    drawnFor.current = owner;
    if (scroller.current) scroller.current.scrollTop = 0;
    // As when the pane was built again: the focus does not stay on another item's button.
    const active = document.activeElement;
    if (active instanceof HTMLElement && pane.current?.contains(active)) active.blur();
  }, [owner]);
  return (
    // Its size comes from the window, never from the item: another item lays out and paints this pane alone.
    <View viewRef={pane} style={{ flex: 1, minWidth: 0, backgroundColor: p.detailsBg, contain: 'strict' }}>
      <View viewRef={scroller} style={{ flex: 1, overflowY: 'auto' }} className="qz-details-scroll">
        <View style={{ width: '100%', maxWidth: 760, padding: `28px ${SIDE_PADDING} 32px` }}>
          {/* In a narrow pane Print goes under the title rather than squeeze its words. */}
          <View style={{ flexDirection: 'row', flexWrap: 'wrap', alignItems: 'center', rowGap: 10, marginBottom: 20 }}>
            <View
              style={{
                width: 44,
                height: 44,
                borderRadius: 12,
                alignItems: 'center',
                justifyContent: 'center',
                backgroundColor: p.surface,
                borderWidth: 1,
                borderStyle: 'solid',
                borderColor: p.border,
                marginRight: 14,
              }}
            >
              <Icon name={icon} size={22} color={p.accent} />
            </View>
            {/* As wide as the title's longest word at least, so that no word of it is cut. */}
            <View style={{ flex: '1 1 auto', width: 'min-content', minWidth: TITLE_LEAST, maxWidth: '100%', marginRight: 12 }}>
              {/* A title cut short keeps to a few lines, so the fields stay near the top. */}
              <Text
                accessibilityRole="header"
                numberOfLines={title === item.title ? undefined : CUT_TITLE_LINES}
                style={[textStyle(desktopType.title), { color: p.text }]}
              >
                {title}
              </Text>
              {/* Cut to the title's width; it never widens the title. */}
              <Text
                selectable={false}
                numberOfLines={1}
                style={[textStyle(desktopType.rowSub), { color: p.textMuted, width: 0, minWidth: '100%' }]}
              >
                {metaLine(item)}
              </Text>
            </View>
            {item.section !== 'seed_phrase' && <SmallButton icon="print-outline" label="Print" onPress={() => onPrint(item)} />}
          </View>
          <FileCardFor item={item} onOpenFile={onOpenFile} />
          {item.section === 'seed_phrase' ? (
            <SeedPhraseBox />
          ) : (
            detailFields(item).map((field, i) => (
              <FieldRow
                key={`${i}:${field.label}`}
                owner={owner}
                field={{
                  ...field,
                  extra: field.website ? <WebsiteLines url={field.value} onOpenWebsite={onOpenWebsite} /> : undefined,
                }}
                onCopy={onCopy}
              />
            ))
          )}
        </View>
      </View>
      <View
        style={{
          flexDirection: 'row',
          alignItems: 'center',
          padding: '10px 32px',
          borderTopWidth: 1,
          borderTopStyle: 'solid',
          borderTopColor: p.border,
        }}
      >
        <Icon name="phone-portrait-outline" size={14} color={p.textMuted} style={{ marginRight: 8 }} />
        <Text style={[textStyle(desktopType.rowSub), { color: p.textMuted }]}>{DESKTOP_COPY.readOnly}</Text>
      </View>
    </View>
  );
}

function SeedPhraseBox() {
  const p = useDesktopPalette();
  return (
    <View
      style={{
        borderWidth: 1,
        borderStyle: 'solid',
        borderColor: p.border,
        borderRadius: 10,
        backgroundColor: p.fieldBg,
        padding: '11px 14px',
      }}
    >
      <Text style={[textStyle(desktopType.value), { color: p.text }]}>{SEED_PHRASE_NOTICE}</Text>
    </View>
  );
}

function WebsiteLines({ url, onOpenWebsite }: { url: string; onOpenWebsite: (url: string) => void }) {
  const p = useDesktopPalette();
  const found = savedSiteDomain(url);
  const address = openableUrl(url);
  if (found === null || address === null) return null;
  const domain = textStart(found);
  return (
    <View style={{ marginTop: 10 }}>
      <View style={{ flexDirection: 'row', alignItems: 'center', flexWrap: 'wrap' }}>
        <SmallButton
          primary
          icon="open-outline"
          label={DESKTOP_COPY.openSite}
          onPress={() => onOpenWebsite(address)}
          // Its label is cut rather than reach past the edge of the narrowest window.
          style={{ marginRight: 10, maxWidth: '100%' }}
        />
        <Text style={[textStyle(desktopType.rowSub), { color: p.text, fontWeight: 600 }]}>{DESKTOP_COPY.savedSite(domain)}</Text>
      </View>
      <Text style={[textStyle(desktopType.rowSub), { color: p.textMuted, marginTop: 6 }]}>{DESKTOP_COPY.checkSite(domain)}</Text>
    </View>
  );
}

function FileCardFor({ item, onOpenFile }: { item: BrowserItem; onOpenFile: (item: BrowserItem) => void }) {
  if (item.section === 'documents') {
    const d = item.data;
    return (
      <FileCard
        icon={d.fileType === 'application/pdf' ? 'document-text' : 'image'}
        name={textStart(d.fileName)}
        meta={formatFileSize(d.fileSize)}
        actionLabel="Open"
        actionIcon="eye-outline"
        onAction={() => onOpenFile(item)}
      />
    );
  }
  if (item.section === 'messages') {
    const m = item.data;
    const recipient = typeof m.recipient === 'string' ? m.recipient : '';
    const meta = [
      m.mediaType === 'video' ? 'Video' : 'Audio',
      typeof m.duration === 'number' && Number.isFinite(m.duration) ? formatDuration(m.duration) : '',
      formatFileSize(m.fileSize),
    ]
      .filter((x) => x !== '')
      .join(DOT);
    return (
      <FileCard
        icon={m.mediaType === 'video' ? 'videocam' : 'mic'}
        name={textStart(recipient !== '' ? `For ${recipient}` : m.fileName)}
        meta={meta}
        actionLabel="Play"
        actionIcon="play"
        onAction={() => onOpenFile(item)}
      />
    );
  }
  return null;
}
