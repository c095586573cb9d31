export const FREQUENCIES: Readonly<Record<string, number>> = Object.freeze({
  Weekly: 52,
  Monthly: 12,
  'Every 3 months': 4,
  Yearly: 1,
});

// The web platform's number syntax: decimal digits, optional fraction and exponent.
const NUMBER_SYNTAX = /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i;

export function parseAmount(text: unknown): number {
  const cleaned = (typeof text === 'string' ? text : '').replace(/,/g, '').trim();
  if (cleaned === '') return 0;
  if (!NUMBER_SYNTAX.test(cleaned)) return 0;
  const value = Number(cleaned);
  return Number.isFinite(value) && value > 0 ? value : 0;
}

export function annualCost(amount: unknown, frequency: unknown): number {
  if (typeof frequency !== 'string' || !Object.hasOwn(FREQUENCIES, frequency)) return 0;
  const multiplier = FREQUENCIES[frequency] as number;
  return Math.round(parseAmount(amount) * multiplier * 100) / 100;
}

export function formatMoney(value: number): string {
  const cents = Math.round(value * 100);
  const negative = cents < 0;
  const abs = Math.abs(cents);
  const whole = Math.floor(abs / 100).toString();
  const fraction = (abs % 100).toString().padStart(2, '0');
  const grouped = whole.replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  return `${negative ? '-' : ''}${grouped}.${fraction}`;
}
