import type { ComponentChildren } from 'preact';
import { ariaAttributes, splitAccessibility, type AccessibilityProps } from './accessibility';
import { flattenStyle, type Style, type StyleProp } from './style';

export interface TextProps extends AccessibilityProps {
  style?: StyleProp;
  children?: ComponentChildren;
  /** At most this many lines, the last cut with an ellipsis. */
  numberOfLines?: number;
  /** Whether the mouse may select the text (default true). */
  selectable?: boolean;
  /** Flows inside a surrounding text instead of standing as its own block. */
  inline?: boolean;
}

const ONE_LINE: Style = { whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' };

const clamp = (lines: number): Style => ({
  display: '-webkit-box',
  WebkitBoxOrient: 'vertical',
  WebkitLineClamp: lines,
  overflow: 'hidden',
});

export function Text(props: TextProps) {
  const [a11y, { style, children, numberOfLines, selectable = true, inline }] = splitAccessibility(props);
  const own: Style = {
    ...(numberOfLines === 1 ? ONE_LINE : numberOfLines && numberOfLines > 1 ? clamp(numberOfLines) : {}),
    ...(selectable ? {} : { userSelect: 'none', WebkitUserSelect: 'none' }),
  };
  const Tag = inline ? 'span' : 'div';
  return (
    <Tag {...ariaAttributes(a11y)} class="ch-text" style={{ ...own, ...flattenStyle(style) }}>
      {children}
    </Tag>
  );
}
