import { desktopType, FONT_STACK } from '../../../theme';

const FONT = `${desktopType.rowSub.fontWeight} ${desktopType.rowSub.fontSize}px ${FONT_STACK}`;

let context: OffscreenCanvasRenderingContext2D | null | undefined;

/**
 * How wide a row's subtitle is drawn, in whole pixels, without laying out the page; null where
 * the engine has no canvas to measure with.
 */
export function subtitleWidth(text: string): number | null {
  if (context === undefined) {
    context = typeof OffscreenCanvas === 'undefined' ? null : new OffscreenCanvas(1, 1).getContext('2d');
    if (context) context.font = FONT;
  }
  return context ? Math.ceil(context.measureText(text).width) : null;
}
