import { h } from 'preact';
import { ICON_GLYPHS, type IconName } from '../generated/icons';
import { flattenStyle, type StyleProp } from './style';

export type { IconName } from '../generated/icons';

export interface IconProps {
  name: IconName;
  size?: number;
  color?: string;
  style?: StyleProp;
}

/** A glyph of the outline icon set as inline SVG; decorative, so hidden from assistive technology. */
export function Icon({ name, size = 16, color, style }: IconProps) {
  return (
    <svg
      class="ch-icon"
      viewBox="0 0 512 512"
      width={size}
      height={size}
      fill="currentColor"
      stroke="currentColor"
      aria-hidden="true"
      focusable="false"
      style={{ flex: 'none', display: 'block', color, ...flattenStyle(style) }}
    >
      {ICON_GLYPHS[name].map(([tag, attributes], i) => h(tag, { key: i, ...attributes }))}
    </svg>
  );
}
