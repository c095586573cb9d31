import type { ComponentChildren, JSX, Ref } from 'preact';
import { useState } from 'preact/hooks';
import { ariaAttributes, splitAccessibility, type AccessibilityProps } from './accessibility';
import { flattenStyle, type StyleProp } from './style';
import { useLongPress } from './useLongPress';

export interface InteractionState {
  readonly hovered: boolean;
  readonly focused: boolean;
  readonly pressed: boolean;
}

export interface PressableProps extends AccessibilityProps {
  onPress?: () => void;
  onPressIn?: () => void;
  onPressOut?: () => void;
  onLongPress?: () => void;
  /** Milliseconds the pointer must stay down for a long press. */
  delayLongPress?: number;
  disabled?: boolean;
  style?: StyleProp | ((state: InteractionState) => StyleProp);
  children?: ComponentChildren | ((state: InteractionState) => ComponentChildren);
  onFocus?: () => void;
  onBlur?: () => void;
  onKeyDown?: JSX.KeyboardEventHandler<HTMLButtonElement>;
  autoFocus?: boolean;
  tabIndex?: number;
  pressableRef?: Ref<HTMLButtonElement>;
}

/**
 * A button element that draws itself from its interaction state. A disabled pressable
 * stays focusable (announced as disabled) so focus is never lost while a control is busy.
 */
export function Pressable(props: PressableProps) {
  const [a11y, own] = splitAccessibility(props);
  const { onPress, onPressIn, onPressOut, onLongPress, delayLongPress = 500, disabled = false } = own;
  const [hovered, setHovered] = useState(false);
  const [focused, setFocused] = useState(false);
  const [pressed, setPressed] = useState(false);
  const long = useLongPress(onLongPress, delayLongPress);

  const pressIn = () => {
    if (disabled) return;
    setPressed(true);
    onPressIn?.();
    long.start();
  };
  const pressOut = () => {
    long.cancel();
    if (!pressed) return;
    setPressed(false);
    onPressOut?.();
  };

  const state: InteractionState = { hovered: hovered && !disabled, focused, pressed };
  const style = typeof own.style === 'function' ? own.style(state) : own.style;
  const children = typeof own.children === 'function' ? own.children(state) : own.children;
  const role = a11y.accessibilityRole ?? 'button';
  const aria = ariaAttributes({
    ...a11y,
    accessibilityRole: role === 'button' ? undefined : role,
    accessibilityState: { ...a11y.accessibilityState, disabled: disabled || a11y.accessibilityState?.disabled },
  });

  return (
    <button
      type="button"
      ref={own.pressableRef}
      class="ch-pressable"
      {...aria}
      tabIndex={own.tabIndex}
      autoFocus={own.autoFocus}
      style={flattenStyle(style)}
      onClick={() => {
        if (!long.endsLongPress() && !disabled) onPress?.();
      }}
      onPointerDown={(e) => {
        if (e.button === 0) pressIn();
      }}
      onPointerUp={pressOut}
      onPointerCancel={pressOut}
      onPointerEnter={(e) => e.pointerType === 'mouse' && setHovered(true)}
      onPointerLeave={() => {
        setHovered(false);
        pressOut();
      }}
      onFocus={() => {
        setFocused(true);
        own.onFocus?.();
      }}
      onBlur={() => {
        setFocused(false);
        pressOut();
        own.onBlur?.();
      }}
      onKeyDown={own.onKeyDown}
    >
      {children}
    </button>
  );
}
