import type { CSSProperties } from 'preact';

export type Style = CSSProperties;
/** A style, or a list of them merged left to right; false, null and undefined are skipped. */
export type StyleProp = Style | false | null | undefined | readonly StyleProp[];

export function flattenStyle(style: StyleProp): Style {
  if (!style) return {};
  if (!Array.isArray(style)) return style as Style;
  const out: Style = {};
  for (const part of style as readonly StyleProp[]) Object.assign(out, flattenStyle(part));
  return out;
}

export interface TextStyleTokens {
  readonly fontSize: number;
  readonly fontWeight: number;
  readonly lineHeight: number;
  readonly letterSpacing?: number;
}

/** A type token as a style; the line height is a length in pixels, never a multiple of the size. */
export function textStyle(type: TextStyleTokens): Style {
  const out: Style = { fontSize: type.fontSize, fontWeight: type.fontWeight, lineHeight: `${type.lineHeight}px` };
  if (type.letterSpacing !== undefined) out.letterSpacing = type.letterSpacing;
  return out;
}
