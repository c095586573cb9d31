import { PRODUCT_NAME } from '../generated/config';

export interface BrandMarkProps {
  size: number;
  color?: string;
  fillOpacity?: number;
}

const SHIELD = 'M50 8 L85 24 L85 55 C85 74 69 88 50 94 C31 88 15 74 15 55 L15 24 Z';

/** The product's shield with its initial; drawn large its outline is thinner. */
export function BrandMark({ size, color = '#D4A35A', fillOpacity = 0.15 }: BrandMarkProps) {
  return (
    <svg width={size} height={size} viewBox="0 0 100 100" aria-hidden="true" focusable="false" style={{ flex: 'none' }}>
      <path d={SHIELD} fill={color} fill-opacity={fillOpacity} stroke="none" />
      <path d={SHIELD} fill="none" stroke={color} stroke-width={size >= 64 ? 2.5 : 3.5} />
      <text
        x="50"
        y="62"
        text-anchor="middle"
        dominant-baseline="middle"
        font-family="-apple-system, 'Helvetica Neue', Arial, sans-serif"
        font-size="38"
        font-weight="300"
        fill={color}
      >
        {PRODUCT_NAME.charAt(0).toUpperCase()}
      </text>
    </svg>
  );
}
