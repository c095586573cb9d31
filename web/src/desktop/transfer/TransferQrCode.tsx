import { useMemo } from 'preact/hooks';
import { qrDrawing, qrSymbol } from './qrSymbol';

export interface TransferQrCodeProps {
  value: string;
  size: number;
  label: string;
}

/** The code as a crisp vector image: white ground, one black square per dark module. */
export function TransferQrCode({ value, size, label }: TransferQrCodeProps) {
  const drawing = useMemo(() => qrDrawing(qrSymbol(value)), [value]);
  return (
    <svg
      role="img"
      aria-label={label}
      width={size}
      height={size}
      viewBox={`0 0 ${drawing.viewSize} ${drawing.viewSize}`}
      shape-rendering="crispEdges"
      style={{ display: 'block', flex: 'none' }}
    >
      <rect x={0} y={0} width={drawing.viewSize} height={drawing.viewSize} fill="#FFFFFF" />
      <path d={drawing.path} fill="#000000" />
    </svg>
  );
}
