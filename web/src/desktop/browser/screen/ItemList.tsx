import type { Ref } from 'preact';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { DESKTOP_COPY } from '../../texts';
import { desktopType, focusRing, useDesktopPalette } from '../../../theme';
import { Icon, Text, TextField, textStyle, View } from '../../../ui';
import type { BrowserItem } from '../model';
import { itemCountLine } from './browserState';
import { pagedIndex, pageRows } from './listKeys';
import { ListRow, ROW_HEIGHT } from './ListRow';
import { rowSlots } from './rowSlots';
import { textWidth } from './textWidth';

const FIRST_DRAWN = 30;
// In a short list (the narrow window's top row) the rows keep this many in view; the failed-items
// line gives way down to one line and scrolls.
const ROWS_KEPT = 3;
const FAILED_LINE = {
  padding: '8px 16px 12px',
  flexShrink: 1,
  minHeight: 8 + desktopType.rowSub.lineHeight + 12,
  overflowY: 'auto',
} as const;
// The web view scrolls on its main thread: a scroll's rows are drawn before the frame that shows
// them, so rows beyond the view only cost each keystroke; two cover a row cut at either edge.
const OVERSCAN = 2;

export interface ItemListProps {
  title: string;
  items: readonly BrowserItem[];
  /** The chosen row: the list keeps it in view. */
  selectedId: string | null;
  /** The row drawn chosen: the item the details pane shows, which follows the choice a frame late. */
  markedId: string | null;
  onSelect: (id: string) => void;
  onOpen: (item: BrowserItem) => void;
  query: string;
  onQueryChange: (query: string) => void;
  showSectionIcons: boolean;
  failedCount: number;
  loading: boolean;
  width: number;
  searchRef?: Ref<HTMLInputElement>;
}

export function ItemList(props: ItemListProps) {
  const p = useDesktopPalette();
  const trimmed = props.query.trim();
  return (
    <View
      style={{
        width: props.width,
        flexShrink: 0,
        // Its size comes from the window, never from its rows: a search lays out and paints this pane alone.
        contain: 'strict',
        backgroundColor: p.listBg,
        borderRightWidth: 1,
        borderRightStyle: 'solid',
        borderRightColor: p.border,
      }}
    >
      <div data-desktop-list="true" style={{ display: 'flex', flexDirection: 'column', flex: 1, minHeight: 0 }}>
        <SearchBox query={props.query} onQueryChange={props.onQueryChange} searchRef={props.searchRef} />
        <ListHeading title={props.title} count={props.loading ? 0 : props.items.length} />
        {props.loading ? (
          <Skeleton />
        ) : props.items.length === 0 ? (
          <Text style={[textStyle(desktopType.value), { color: p.textMuted, padding: '12px 16px' }]}>
            {trimmed !== '' ? DESKTOP_COPY.noMatches(trimmed) : DESKTOP_COPY.emptyVault}
          </Text>
        ) : (
          <VirtualRows {...props} />
        )}
        {!props.loading && props.failedCount > 0 && (
          <Text accessibilityRole="alert" style={[textStyle(desktopType.rowSub), { color: p.danger, ...FAILED_LINE }]}>
            {itemCountLine(props.failedCount, DESKTOP_COPY.itemError)}
          </Text>
        )}
      </div>
    </View>
  );
}

/** The list's title and count on one line: in a narrow list the title is cut, never the count. */
function ListHeading({ title, count }: { title: string; count: number }) {
  const p = useDesktopPalette();
  const tail = ` \u00b7 ${count}`;
  const tailWidth = textWidth(tail, desktopType.section);
  return (
    <Text
      accessibilityRole="header"
      selectable={false}
      numberOfLines={1}
      style={[textStyle(desktopType.section), { color: p.textMuted, padding: '6px 16px 8px' }]}
    >
      {/* Inline, so that the heading still reads as one line of text; a pixel spare for rounding. */}
      <span style={{ ...TITLE_CUT, maxWidth: tailWidth === null ? undefined : `calc(100% - ${tailWidth + 1}px)` }}>
        {title.toUpperCase()}
      </span>
      {tail}
    </Text>
  );
}

const TITLE_CUT = {
  display: 'inline-block',
  verticalAlign: 'top',
  whiteSpace: 'nowrap',
  overflow: 'hidden',
  textOverflow: 'ellipsis',
} as const;

function SearchBox({
  query,
  onQueryChange,
  searchRef,
}: {
  query: string;
  onQueryChange: (q: string) => void;
  searchRef?: Ref<HTMLInputElement>;
}) {
  const p = useDesktopPalette();
  const [focused, setFocused] = useState(false);
  return (
    <View style={{ padding: '12px 12px 6px' }}>
      <View
        style={[
          {
            flexDirection: 'row',
            alignItems: 'center',
            height: 32,
            borderRadius: 8,
            borderWidth: 1,
            borderStyle: 'solid',
            borderColor: focused ? p.focusRing : p.border,
            backgroundColor: p.background,
            paddingLeft: 10,
            paddingRight: 10,
          },
          focused && focusRing(p.focusRing, 0),
        ]}
      >
        <Icon name="search-outline" size={14} color={p.textMuted} style={{ marginRight: 8 }} />
        <TextField
          inputRef={searchRef}
          value={query}
          onChangeText={onQueryChange}
          placeholder={DESKTOP_COPY.searchPlaceholder}
          placeholderTextColor={p.textMuted}
          accessibilityLabel={`${DESKTOP_COPY.searchPlaceholder}. Shortcut: Control or Command F`}
          autoCorrect={false}
          autoCapitalize="none"
          spellCheck={false}
          onFocus={() => setFocused(true)}
          onBlur={() => setFocused(false)}
          style={[textStyle(desktopType.row), { flex: 1, color: p.text, height: 30 }]}
        />
      </View>
    </View>
  );
}

function Skeleton() {
  const p = useDesktopPalette();
  return (
    <View accessibilityLabel="Loading" accessibilityRole="progressbar" style={{ padding: '0 16px' }}>
      {Array.from({ length: 10 }, (_, i) => (
        <View key={i} style={{ height: ROW_HEIGHT, justifyContent: 'center' }}>
          <View style={{ height: 10, borderRadius: 5, width: `${55 + ((17 * i) % 35)}%`, backgroundColor: p.border }} />
        </View>
      ))}
    </View>
  );
}

function VirtualRows(props: ItemListProps) {
  const p = useDesktopPalette();
  const scroller = useRef<HTMLDivElement>(null);
  const inner = useRef<HTMLDivElement>(null);
  const slots = useRef<ReadonlyMap<string, number>>(new Map());
  const [range, setRange] = useState({ first: 0, last: FIRST_DRAWN });
  const { items, selectedId, onSelect } = props;
  const at = useMemo(() => (selectedId === null ? -1 : items.findIndex((r) => r.id === selectedId)), [items, selectedId]);
  // Whether a row had the focus as this drawing began (read before the drawing can take that row away).
  const focusHeld = useRef(false);
  focusHeld.current = inner.current?.contains(document.activeElement) ?? false;
  const shown = useRef(false);

  const measure = () => {
    const el = scroller.current;
    if (!el) return;
    const first = Math.max(0, Math.floor(el.scrollTop / ROW_HEIGHT) - OVERSCAN);
    const last = Math.ceil((el.scrollTop + el.clientHeight) / ROW_HEIGHT) + OVERSCAN;
    setRange((r) => (r.first === first && r.last === last ? r : { first, last }));
  };
  const focusSelected = () =>
    inner.current?.querySelector<HTMLElement>(':scope > [tabindex="0"]')?.focus({ preventScroll: true });

  // The selected row stands in the middle whenever it or the rows change, and takes the focus from a row that had it.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el || at < 0) return;
    const target = at * ROW_HEIGHT - (el.clientHeight - ROW_HEIGHT) / 2;
    el.scrollTop = Math.max(0, Math.min(target, items.length * ROW_HEIGHT - el.clientHeight));
    measure();
    if (focusHeld.current) focusSelected();
  }, [items, at]);

  // A drawing that took away the row with the focus gives it to the selected row; so does the first
  // drawing when nothing has the focus (the rows an unlock brings).
  useLayoutEffect(() => {
    const now = document.activeElement;
    if ((focusHeld.current || !shown.current) && (now === null || now === document.body)) focusSelected();
    shown.current = true;
  });

  useEffect(() => {
    const el = scroller.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.ctrlKey || e.metaKey || e.altKey || e.shiftKey) return;
    const to = pagedIndex(e.key, at, items.length, pageRows(scroller.current?.clientHeight ?? 0, ROW_HEIGHT));
    const row = to === null ? undefined : items[to];
    if (!row) return;
    e.preventDefault();
    onSelect(row.id);
  };

  const first = Math.min(range.first, items.length);
  const last = Math.min(range.last, items.length);
  // The selected row is drawn even out of view: it holds the list's focus, which a row taken away drops.
  const positions = Array.from({ length: last - first }, (_, i) => first + i);
  if (at >= 0 && at < first) positions.unshift(at);
  else if (at >= last) positions.push(at);
  const drawn = positions.map((i) => items[i]!);
  const keys = rowSlots(slots.current, drawn.map(rowId), heldSlots(inner.current, slots.current));
  slots.current = keys;
  return (
    <div
      ref={scroller}
      onScroll={measure}
      onKeyDown={onKeyDown}
      style={{ flex: 1, minHeight: ROWS_KEPT * ROW_HEIGHT, overflowY: 'auto', position: 'relative', contain: 'strict' }}
      class="qz-item-list"
    >
      <div ref={inner} style={{ height: items.length * ROW_HEIGHT, position: 'relative' }}>
        {drawn.map((item, i) => (
          <ListRow
            key={keys.get(rowId(item))}
            item={item}
            top={positions[i]! * ROW_HEIGHT}
            selected={item.id === props.markedId}
            tabbable={item.id === selectedId}
            showIcon={props.showSectionIcons}
            palette={p}
            onSelect={onSelect}
            onOpen={props.onOpen}
          />
        ))}
      </div>
    </div>
  );
}

const rowId = (item: BrowserItem) => `${item.section}:${item.id}`;

// The keys of the rows under the pointer, pressed or focused, from the last drawing: its
// elements stand in the order of its keys.
function heldSlots(inner: HTMLElement | null, last: ReadonlyMap<string, number>): Set<number> {
  const held = new Set<number>();
  if (!inner) return held;
  const keys = [...last.values()];
  const children = Array.from(inner.children);
  for (const el of inner.querySelectorAll(':scope > :hover, :scope > :focus-within, :scope > :active')) {
    const key = keys[children.indexOf(el)];
    if (key !== undefined) held.add(key);
  }
  return held;
}
