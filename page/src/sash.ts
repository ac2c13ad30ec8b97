// Sash drag arithmetic: the first neighbour's fraction for a pointer travel.

export interface SashStart { f1: number; total: number; available: number; minPx: number }

export function minFraction(s: SashStart): number {
  return Math.min(s.minPx / s.available, s.total / 2);
}

export function dragFraction(s: SashStart, travelPx: number): number {
  const min = minFraction(s);
  return Math.max(min, Math.min(s.total - min, s.f1 + travelPx / s.available));
}

export const ROW_MIN_PX = 120;
export const COLUMN_MIN_PX = 90;
