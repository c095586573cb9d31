import { useCallback, useState } from 'preact/hooks';
import type { InteractionState } from '../ui/Pressable';
import type { Style, StyleProp } from '../ui/style';
import { useMediaQuery } from './useMediaQuery';

/** Marks a style function that draws a pressable from its interaction state; returned unchanged. */
export function webPressStyle<F extends (state: InteractionState) => StyleProp>(styleFunction: F): F {
  return styleFunction;
}

/** How every control that takes no input is drawn. */
export const DISABLED_OPACITY = 0.5;

/** The outline that shows where the keyboard focus is. */
export function focusRing(color: string, offset = 0): Style {
  return { outlineColor: color, outlineWidth: 2, outlineStyle: 'solid', outlineOffset: offset };
}

/** True while the system asks for reduced motion; false until known. */
export function useReducedMotion(): boolean {
  return useMediaQuery('(prefers-reduced-motion: reduce)', 'after-mount') === true;
}

export interface PressScale {
  readonly scale: number;
  readonly pressIn: () => void;
  readonly pressOut: () => void;
  /** The scale as a transform, eased unless reduced motion is on. */
  readonly style: Style;
}

// A critically damped spring settles in about this long at the speed the controls use.
const SPRING_MS = 120;

export function usePressScale(pressedScale = 0.97): PressScale {
  const reduced = useReducedMotion();
  const [pressed, setPressed] = useState(false);
  const pressIn = useCallback(() => setPressed(true), []);
  const pressOut = useCallback(() => setPressed(false), []);
  const scale = pressed && !reduced ? pressedScale : 1;
  return {
    scale,
    pressIn,
    pressOut,
    style: {
      transform: scale === 1 ? undefined : `scale(${scale})`,
      transition: reduced ? 'none' : `transform ${SPRING_MS}ms cubic-bezier(0.2, 0, 0, 1)`,
    },
  };
}
