import type { ComponentChildren, JSX, Ref } from 'preact';
import { ariaAttributes, splitAccessibility, type AccessibilityProps } from './accessibility';
import { flattenStyle, type StyleProp } from './style';

export interface ViewProps extends AccessibilityProps {
  style?: StyleProp;
  children?: ComponentChildren;
  viewRef?: Ref<HTMLDivElement>;
  className?: string;
  tabIndex?: number;
  onKeyDown?: JSX.KeyboardEventHandler<HTMLDivElement>;
  onClick?: JSX.MouseEventHandler<HTMLDivElement>;
  onPointerEnter?: JSX.PointerEventHandler<HTMLDivElement>;
  onPointerLeave?: JSX.PointerEventHandler<HTMLDivElement>;
}

/** A flex box laid out as a column unless its style says otherwise. */
export function View(props: ViewProps) {
  const [a11y, { style, children, viewRef, className, ...rest }] = splitAccessibility(props);
  return (
    <div
      {...rest}
      {...ariaAttributes(a11y)}
      ref={viewRef}
      class={className ? `ch-view ${className}` : 'ch-view'}
      style={flattenStyle(style)}
    >
      {children}
    </div>
  );
}
