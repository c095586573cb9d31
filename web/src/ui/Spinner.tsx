import { flattenStyle, type StyleProp } from './style';

export interface SpinnerProps {
  size?: 'small' | 'large' | number;
  color?: string;
  style?: StyleProp;
  accessibilityLabel?: string;
}

const SIZES = { small: 20, large: 36 };

/** A turning ring in the given colour; a progress indicator with no value. */
export function Spinner({ size = 'small', color, style, accessibilityLabel }: SpinnerProps) {
  const px = typeof size === 'number' ? size : SIZES[size];
  return (
    <div
      class="ch-spinner"
      role="progressbar"
      aria-label={accessibilityLabel}
      aria-busy="true"
      style={{ width: px, height: px, borderWidth: Math.max(2, Math.round(px / 10)), color, ...flattenStyle(style) }}
    />
  );
}
