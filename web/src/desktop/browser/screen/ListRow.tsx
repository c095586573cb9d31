import { memo } from 'preact/compat';
import { useState } from 'preact/hooks';
import { desktopType, FOCUS_FALLBACK_ATTRIBUTE, focusRing, type DesktopPalette } from '../../../theme';
import { textStart } from '../../../lib/textStart';
import { Icon, textStyle, useLongPress, type Style } from '../../../ui';
import { sectionInfo, type BrowserItem } from '../model';
import { textWidth } from './textWidth';

export const ROW_HEIGHT = 32;
// The most of a row's texts a long subtitle keeps beside a title too long for the rest, in per cent;
// where that share would show less than a few letters, the long subtitle keeps nothing. Whatever
// room it is left, a subtitle shows whole or at least a few letters, or not at all.
const SUBTITLE_SHARE = 25;
const SUBTITLE_LEAST = 48;
const SUBTITLE_GAP = 12;
// What stands before the title: the selection bar and its gap, and while searching the section's icon and its gap.
const BAR_WIDTH = 3;
const BAR_GAP = 11;
const ICON_SIZE = 14;
const ICON_GAP = 8;
// As long as a pressable's long press.
const LONG_PRESS_MS = 500;
// On the tabbable row: it takes the focus when an overlay closes and what had the focus is gone.
const FOCUS_FALLBACK = { [FOCUS_FALLBACK_ATTRIBUTE]: '' };

/** The parts of a row's look that are the same for every row of one palette. */
interface RowLook {
  bar: Style;
  barSelected: Style;
  title: Style;
  subtitle: Style;
  ring: Style;
}

// The title and subtitle share one line; a subtitle without room for its least wraps to a second
// line, which is cut off, so it drops out whole instead of showing a stub.
const TEXTS: Style = {
  flex: '1 1 0',
  minWidth: 0,
  flexDirection: 'row',
  flexWrap: 'wrap',
  alignItems: 'center',
  alignContent: 'flex-start',
  height: desktopType.row.lineHeight,
  overflow: 'hidden',
};

const ONE_LINE: Style = {
  whiteSpace: 'nowrap',
  overflow: 'hidden',
  textOverflow: 'ellipsis',
  userSelect: 'none',
  WebkitUserSelect: 'none',
};

const looks = new WeakMap<DesktopPalette, RowLook>();

function rowLook(p: DesktopPalette): RowLook {
  let look = looks.get(p);
  if (!look) {
    const bar: Style = { width: BAR_WIDTH, height: 18, borderRadius: 2, marginRight: BAR_GAP, backgroundColor: 'transparent' };
    look = {
      bar,
      barSelected: { ...bar, backgroundColor: p.selectionBar },
      title: { ...ONE_LINE, ...textStyle(desktopType.row), color: p.text, flex: '0 1 auto', minWidth: 0 },
      subtitle: {
        ...ONE_LINE,
        ...textStyle(desktopType.rowSub),
        color: p.textMuted,
        flex: '1 1 0',
        paddingLeft: SUBTITLE_GAP,
        minWidth: 0,
        textAlign: 'right',
      },
      ring: focusRing(p.focusRing, -2),
    };
    looks.set(p, look);
  }
  return look;
}

export interface ListRowProps {
  item: BrowserItem;
  top: number;
  selected: boolean;
  /** The one row the Tab key reaches: the chosen one, which holds the list's focus. */
  tabbable: boolean;
  showIcon: boolean;
  palette: DesktopPalette;
  onSelect: (id: string) => void;
  onOpen: (item: BrowserItem) => void;
}

// Most rows of a search stay in their section: a row drawn again keeps its icon as drawn.
const RowIcon = memo(Icon);
const ROW_ICON_GAP = { marginRight: ICON_GAP } as const;

/**
 * One row of the list, drawn straight as its elements: the list draws dozens of them on every
 * keystroke of a search. It looks, reads and answers as a pressable with text would: a button
 * named by its title and subtitle, marked selected, ringed while focused, opened by a long press.
 */
function ListRowElements({ item, top, selected, tabbable, showIcon, palette: p, onSelect, onOpen }: ListRowProps) {
  const [hovered, setHovered] = useState(false);
  const [focused, setFocused] = useState(false);
  const long = useLongPress(() => onOpen(item), LONG_PRESS_MS);
  const look = rowLook(p);
  // A vault's text may be megabytes long: the row shows, measures and names itself by its start.
  const title = textStart(item.title);
  const subtitle = textStart(item.subtitle);
  const hasSubtitle = subtitle !== '';
  const room = hasSubtitle ? textRoom(subtitle) : null;

  const style: Style = {
    position: 'absolute',
    top,
    left: 0,
    right: 0,
    height: ROW_HEIGHT,
    flexDirection: 'row',
    alignItems: 'center',
    paddingRight: 14,
    backgroundColor: selected ? p.rowSelectedBg : hovered ? p.rowHoverBg : 'transparent',
    outline: 'none',
    ...(focused ? look.ring : null),
  };
  return (
    <button
      type="button"
      class="ch-pressable"
      aria-label={hasSubtitle ? `${title}, ${subtitle}` : title}
      aria-selected={selected ? 'true' : 'false'}
      tabIndex={tabbable ? 0 : -1}
      {...(tabbable ? FOCUS_FALLBACK : null)}
      style={style}
      onClick={() => {
        if (!long.endsLongPress()) onSelect(item.id);
      }}
      onPointerDown={(e) => e.button === 0 && long.start()}
      onPointerUp={long.cancel}
      onPointerCancel={long.cancel}
      onPointerEnter={(e) => e.pointerType === 'mouse' && setHovered(true)}
      onPointerLeave={() => {
        setHovered(false);
        long.cancel();
      }}
      onFocus={() => setFocused(true)}
      onBlur={() => {
        setFocused(false);
        long.cancel();
      }}
    >
      <div class="ch-view" style={selected ? look.barSelected : look.bar} />
      {showIcon && (
        <RowIcon
          name={sectionInfo(item.section)?.icon ?? 'albums-outline'}
          size={ICON_SIZE}
          color={p.textMuted}
          style={ROW_ICON_GAP}
        />
      )}
      <div class="ch-view" style={TEXTS}>
        {/* The title gives way last: a long subtitle is cut first, down to its share of the row. */}
        <div class="ch-text" style={room ? { ...look.title, maxWidth: room.title } : look.title}>
          {title}
        </div>
        {room && (
          <div class="ch-text" style={{ ...look.subtitle, minWidth: room.subtitleLeast }}>
            {subtitle}
          </div>
        )}
      </div>
    </button>
  );
}

/**
 * Beside a subtitle: the most its title may take, all the texts' width but what the subtitle keeps,
 * and the least the subtitle shows on the title's line. A subtitle that fits in its share keeps what
 * its text needs; a longer one keeps its share, or nothing where the share is under its least. Each
 * case is a clamp whose slope makes a step within a pixel.
 */
function textRoom(subtitle: string): { title: string; subtitleLeast: number } {
  const measured = textWidth(subtitle, desktopType.rowSub);
  const share = `${SUBTITLE_SHARE}%`;
  const least = `(${share} - ${SUBTITLE_LEAST}px) * 1000`;
  if (measured === null) return { title: `calc(100% - clamp(0px, ${least}, ${share}))`, subtitleLeast: SUBTITLE_LEAST };
  // A pixel more than measured, so that rounding never cuts a subtitle that fits.
  const needs = measured + SUBTITLE_GAP + 1;
  const whole = `clamp(0px, (${share} - ${needs}px) * 1000, ${needs}px)`;
  const cut = `clamp(0px, ${least}, min(${share}, ${needs}px))`;
  return { title: `calc(100% - max(${whole}, ${cut}))`, subtitleLeast: Math.min(needs, SUBTITLE_LEAST) };
}

// A row the list keeps is not drawn again when only other rows change.
export const ListRow = memo(ListRowElements);
