import { FONT_STACK, type DesktopTypeStyle } from '../../../theme';

let context: OffscreenCanvasRenderingContext2D | null | undefined;
let contextFont = '';

/**
 * How wide a one-line text of the list is drawn in a type style, in whole pixels, without laying
 * out the page; null where the engine has no canvas to measure with.
 */
export function textWidth(text: string, type: DesktopTypeStyle): number | null {
  if (context === undefined) {
    context = typeof OffscreenCanvas === 'undefined' ? null : new OffscreenCanvas(1, 1).getContext('2d');
  }
  if (!context) return null;
  const font = `${type.fontWeight} ${type.fontSize}px ${FONT_STACK}`;
  if (font !== contextFont) {
    context.font = font;
    contextFont = font;
  }
  // Letter spacing follows every character, the last one too.
  const spacing = (type.letterSpacing ?? 0) * Array.from(text).length;
  return Math.ceil(context.measureText(text).width + spacing);
}
