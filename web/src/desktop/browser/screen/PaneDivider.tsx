import { memo } from 'preact/compat';
import { useRef } from 'preact/hooks';
import { clampWidth } from './browserState';

export interface PaneDividerProps {
  value: number;
  min: number;
  max: number;
  onChange: (width: number) => void;
}

/** A 6-wide strip over the seam of two panes that resizes the pane on its left. */
export const PaneDivider = memo(Divider);

function Divider({ value, min, max, onChange }: PaneDividerProps) {
  const drag = useRef<{ startX: number; startWidth: number } | null>(null);
  return (
    <div
      aria-hidden="true"
      class="qz-pane-divider"
      style={{
        width: 6,
        margin: '0 -3px',
        flexShrink: 0,
        cursor: 'col-resize',
        position: 'relative',
        zIndex: 2,
        touchAction: 'none',
      }}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        drag.current = { startX: e.clientX, startWidth: value };
        e.currentTarget.setPointerCapture?.(e.pointerId);
      }}
      onPointerMove={(e) => {
        const d = drag.current;
        if (d) onChange(clampWidth(d.startWidth, e.clientX - d.startX, min, max));
      }}
      onPointerUp={(e) => {
        drag.current = null;
        e.currentTarget.releasePointerCapture?.(e.pointerId);
      }}
      onPointerCancel={() => {
        drag.current = null;
      }}
    />
  );
}
