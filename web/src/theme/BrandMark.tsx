import { PRODUCT_NAME } from '../generated/config';

export interface BrandMarkProps {
  size: number;
  color?: string;
  fillOpacity?: number;
}

const SHIELD = 'M50 8 L85 24 L85 55 C85 74 69 88 50 94 C31 88 15 74 15 55 L15 24 Z';

/** The product's shield with its initial; drawn large its outline is thinner. */
export function BrandMark({ size, color = '#D4A35A', fillOpacity = 0.15 }: BrandMarkProps) {
  // In box units (0 to 100) scaled to the size. The letter is placed in pixels instead: a scaled letter
  // makes the engine look its font list up at two sizes, and each miss in that list is costly.
  const px = (units: number) => (units * size) / 100;
  return (
    <svg width={size} height={size} aria-hidden="true" focusable="false" style={{ flex: 'none' }}>
      <g transform={`scale(${size / 100})`}>
        <path d={SHIELD} fill={color} fill-opacity={fillOpacity} stroke="none" />
        <path d={SHIELD} fill="none" stroke={color} stroke-width={size >= 64 ? 2.5 : 3.5} />
      </g>
      <text
        x={px(50)}
        y={px(62)}
        text-anchor="middle"
        dominant-baseline="middle"
        font-family="-apple-system, 'Helvetica Neue', Arial, sans-serif"
        font-size={px(38)}
        font-weight="300"
        fill={color}
      >
        {PRODUCT_NAME.charAt(0).toUpperCase()}
      </text>
    </svg>
  );
}
