// The QR symbol of a transfer or sync code: level M, the smallest version that
// holds the text, the mask the encoder's penalty rule picks.

import qrcode from 'qrcode-generator';
import { utf8Bytes } from '../../lib/utf8';

/** Light modules around the symbol on every side; scanners need the quiet zone. */
export const QR_MARGIN_MODULES = 5;

export interface QrSymbol {
  version: number;
  /** Modules across the symbol, without the margin. */
  size: number;
  dark: (row: number, col: number) => boolean;
}

export function qrSymbol(text: string): QrSymbol {
  const code = qrcode(0, 'M');
  // The encoder keeps the low byte of each character, so it is handed the
  // UTF-8 bytes one per character: any text then encodes as its UTF-8 form.
  code.addData(String.fromCharCode(...utf8Bytes(text)), 'Byte');
  code.make();
  const size = code.getModuleCount();
  return { version: (size - 17) / 4, size, dark: (row, col) => code.isDark(row, col) };
}

/** The vector drawing: the view box spans the symbol and its margin; one unit square per dark module. */
export function qrDrawing(symbol: QrSymbol): { viewSize: number; path: string } {
  const parts: string[] = [];
  for (let row = 0; row < symbol.size; row++) {
    for (let col = 0; col < symbol.size; col++) {
      if (symbol.dark(row, col)) parts.push(`M${col + QR_MARGIN_MODULES} ${row + QR_MARGIN_MODULES}h1v1h-1z`);
    }
  }
  return { viewSize: symbol.size + 2 * QR_MARGIN_MODULES, path: parts.join('') };
}
