// Web links in one row of terminal text.

export interface FoundLink { start: number; text: string }

const CANDIDATE = /https?:\/\/[^\s"'`<>()[\]{}]+/g;

export function findLinks(row: string): FoundLink[] {
  const line = row.replace(/ +$/, '');
  const out: FoundLink[] = [];
  for (const m of line.matchAll(CANDIDATE)) {
    const text = m[0].replace(/[.,;:!?]+$/, '');
    if (text.length > 9) out.push({ start: m.index ?? 0, text });
  }
  return out;
}

export function tooltipPosition(x: number, y: number, innerWidth: number): { left: number; top: number } {
  return { left: Math.min(x, innerWidth - 320), top: y - 34 };
}
