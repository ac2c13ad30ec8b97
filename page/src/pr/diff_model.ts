// The rows of a pull request's diff: line anchors, removed/added pairing
// with the changed characters marked, unified and side-by-side rows, the
// syntax tokens of each hunk and the window of rows a chunk draws.
// Characters are code points: a mark never splits a surrogate pair.

import type { DiffHunk, DiffLine, Side } from './gh';
import { tokenizeHunk, type HunkTokens } from './highlight';

export interface Anchor { side: Side; line: number }
export interface Mark { from: number; to: number }  // UTF-16 offsets into the line's text

// The anchor a new comment on the line takes.
export function anchorOf(l: DiffLine): Anchor | null {
  if (l.kind === 'del') return l.oldLine === null ? null : { side: 'LEFT', line: l.oldLine };
  return l.newLine === null ? null : { side: 'RIGHT', line: l.newLine };
}

// Every anchor a comment on the line may have: an unchanged line stands on both sides.
export function anchorsOf(l: DiffLine): Anchor[] {
  const out: Anchor[] = [];
  const first = anchorOf(l);
  if (first) out.push(first);
  if (l.kind === 'context' && l.oldLine !== null) out.push({ side: 'LEFT', line: l.oldLine });
  return out;
}

// Whether the hunks show a line on that side.
export function showsLine(hunks: ReadonlyArray<DiffHunk>, side: Side, line: number): boolean {
  for (const h of hunks) {
    const start = side === 'LEFT' ? h.oldStart : h.newStart;
    const count = side === 'LEFT' ? h.oldCount : h.newCount;
    if (line < start || line >= start + Math.max(count, 1)) continue;
    for (const l of h.lines) if ((side === 'LEFT' ? l.oldLine : l.newLine) === line) return true;
  }
  return false;
}

export const codePoints = (s: string): string[] => Array.from(s);
const units = (cps: string[], n: number) => {
  let u = 0;
  for (let i = 0; i < n; i++) u += cps[i].length;
  return u;
};

// The differing middles of two lines, or null for each side with nothing to mark.
export function intraLineMarks(a: string, b: string): [Mark | null, Mark | null] {
  if (a === b) return [null, null];
  const x = codePoints(a);
  const y = codePoints(b);
  const max = Math.min(x.length, y.length);
  let prefix = 0;
  while (prefix < max && x[prefix] === y[prefix]) prefix++;
  let suffix = 0;
  while (suffix < max - prefix && x[x.length - 1 - suffix] === y[y.length - 1 - suffix]) suffix++;
  if (prefix === 0 && suffix === 0) return [null, null];
  const mark = (cps: string[]): Mark | null => {
    const from = units(cps, prefix);
    const to = units(cps, cps.length - suffix);
    return to > from ? { from, to } : null;
  };
  return [mark(x), mark(y)];
}

// Runs of removed lines directly followed by added lines: [start of dels, count, start of adds, count].
function runs(lines: ReadonlyArray<DiffLine>): Array<[number, number, number, number]> {
  const out: Array<[number, number, number, number]> = [];
  let i = 0;
  while (i < lines.length) {
    if (lines[i].kind !== 'del' && lines[i].kind !== 'add') { i++; continue; }
    const d0 = i;
    while (i < lines.length && lines[i].kind === 'del') i++;
    const a0 = i;
    while (i < lines.length && lines[i].kind === 'add') i++;
    out.push([d0, a0 - d0, a0, i - a0]);
  }
  return out;
}

// The intra-line mark of every paired line of a hunk, by line index.
export function hunkMarks(h: DiffHunk): Map<number, Mark> {
  const out = new Map<number, Mark>();
  for (const [d0, dn, a0, an] of runs(h.lines)) {
    if (dn === 0 || dn !== an) continue;
    for (let k = 0; k < dn; k++) {
      const [m1, m2] = intraLineMarks(h.lines[d0 + k].text, h.lines[a0 + k].text);
      if (m1) out.set(d0 + k, m1);
      if (m2) out.set(a0 + k, m2);
    }
  }
  return out;
}

export interface LineRef { line: DiffLine; index: number; mark: Mark | null }
export type RowItem =
  | { kind: 'hunk'; hunk: DiffHunk; anchors: Anchor[] }
  | { kind: 'unified'; hunk: DiffHunk; ref: LineRef; anchors: Anchor[] }
  | { kind: 'split'; hunk: DiffHunk; left: LineRef | null; right: LineRef | null; anchors: Anchor[] };

const sameAnchor = (a: Anchor, b: Anchor) => a.side === b.side && a.line === b.line;

function splitAnchors(left: LineRef | null, right: LineRef | null): Anchor[] {
  const out: Anchor[] = [];
  for (const r of [left, right]) {
    for (const a of r ? anchorsOf(r.line) : []) if (!out.some((b) => sameAnchor(a, b))) out.push(a);
  }
  return out;
}

export function splitRows(h: DiffHunk, marks = hunkMarks(h)): Array<[LineRef | null, LineRef | null]> {
  const ref = (index: number): LineRef => ({ line: h.lines[index], index, mark: marks.get(index) ?? null });
  const rows: Array<[LineRef | null, LineRef | null]> = [];
  let i = 0;
  while (i < h.lines.length) {
    if (h.lines[i].kind === 'context') {
      rows.push([ref(i), ref(i)]);
      i++;
      continue;
    }
    const dels: number[] = [];
    const adds: number[] = [];
    while (i < h.lines.length && h.lines[i].kind === 'del') dels.push(i++);
    while (i < h.lines.length && h.lines[i].kind === 'add') adds.push(i++);
    for (let k = 0; k < Math.max(dels.length, adds.length); k++) {
      rows.push([k < dels.length ? ref(dels[k]) : null, k < adds.length ? ref(adds[k]) : null]);
    }
  }
  return rows;
}

export type ViewMode = 'unified' | 'split';

export function rowItems(hunks: ReadonlyArray<DiffHunk>, mode: ViewMode): RowItem[] {
  const out: RowItem[] = [];
  for (const hunk of hunks) {
    out.push({ kind: 'hunk', hunk, anchors: [] });
    const marks = hunkMarks(hunk);
    if (mode === 'unified') {
      hunk.lines.forEach((line, index) => {
        out.push({ kind: 'unified', hunk, ref: { line, index, mark: marks.get(index) ?? null }, anchors: anchorsOf(line) });
      });
    } else {
      for (const [left, right] of splitRows(hunk, marks)) {
        out.push({ kind: 'split', hunk, left, right, anchors: splitAnchors(left, right) });
      }
    }
  }
  return out;
}

// The widest text of a file's diff in characters, hunk headers included.
export function columnCount(hunks: ReadonlyArray<DiffHunk>): number {
  let w = 0;
  for (const h of hunks) {
    w = Math.max(w, codePoints(h.header).length);
    for (const l of h.lines) w = Math.max(w, codePoints(l.text).length);
  }
  return w;
}

// The hunk line split after its second "@@": the range and the trailing context.
export function splitHunkHeader(header: string): [string, string] {
  const second = header.indexOf('@@', 2);
  if (second < 0) return [header, ''];
  return [header.slice(0, second + 2), header.slice(second + 2)];
}

export const SPLIT_MIN_CHARS = 2 * (110 + 9);

export function autoMode(areaWidth: number, charWidth: number): ViewMode {
  return charWidth > 0 && areaWidth >= SPLIT_MIN_CHARS * charWidth ? 'split' : 'unified';
}

// ---- virtual rows ----

export const NEAR_PX = 600;
export const OVERSCAN_PX = 300;
export const OFFSET_STEP_PX = 150;
export const FIRST_ROWS = 60;

export type RowWindow = { placeholder: true } | { placeholder: false; first: number; last: number };

// Which rows of a chunk to draw. chunkTop is the chunk's top relative to
// the visible top (negative once scrolled past); rowHeight 0 is not known yet.
export function rowWindow(chunkTop: number, viewHeight: number, rowCount: number, rowHeight: number): RowWindow {
  if (rowHeight <= 0) return { placeholder: false, first: 0, last: Math.min(rowCount, FIRST_ROWS) };
  const height = rowCount * rowHeight;
  if (chunkTop > viewHeight + NEAR_PX || chunkTop + height < -NEAR_PX) return { placeholder: true };
  const offset = Math.floor(-chunkTop / OFFSET_STEP_PX) * OFFSET_STEP_PX;
  const first = Math.max(0, Math.min(rowCount, Math.floor((offset - OVERSCAN_PX) / rowHeight)));
  const last = Math.max(first, Math.min(rowCount, Math.ceil((offset + viewHeight + OVERSCAN_PX) / rowHeight)));
  return { placeholder: false, first, last };
}

// ---- highlighted pieces of a line ----

const tokenCache = new WeakMap<DiffHunk, HunkTokens>();

export function hunkTokens(h: DiffHunk, path: string): HunkTokens {
  let t = tokenCache.get(h);
  if (!t) {
    t = tokenizeHunk(h, path);
    tokenCache.set(h, t);
  }
  return t;
}

// A hunk longer than this is highlighted a block of lines at a time, as its
// rows are drawn: parsing 50,000 lines whole kept the first rows waiting.
export const TOKEN_BLOCK = 1000;
const blockCache = new WeakMap<DiffHunk, Map<number, HunkTokens>>();

export function lineTokens(h: DiffHunk, path: string, index: number): ReadonlyArray<{ from: number; to: number; cls: string }> {
  if (h.lines.length <= TOKEN_BLOCK) return hunkTokens(h, path)[index] ?? [];
  let blocks = blockCache.get(h);
  if (!blocks) blockCache.set(h, (blocks = new Map()));
  const b = Math.floor(index / TOKEN_BLOCK);
  let t = blocks.get(b);
  if (!t) {
    t = tokenizeHunk({ ...h, lines: h.lines.slice(b * TOKEN_BLOCK, (b + 1) * TOKEN_BLOCK) }, path);
    blocks.set(b, t);
  }
  return t[index - b * TOKEN_BLOCK] ?? [];
}

export interface Piece { text: string; cls: string; marked: boolean }

// A line's text cut at its token bounds and its mark.
export function pieces(text: string, tokens: ReadonlyArray<{ from: number; to: number; cls: string }>, mark: Mark | null): Piece[] {
  const cuts = new Set<number>([0, text.length]);
  for (const t of tokens) { cuts.add(t.from); cuts.add(t.to); }
  if (mark) { cuts.add(mark.from); cuts.add(mark.to); }
  const points = [...cuts].filter((x) => x >= 0 && x <= text.length).sort((a, b) => a - b);
  const out: Piece[] = [];
  for (let i = 0; i + 1 < points.length; i++) {
    const from = points[i];
    const to = points[i + 1];
    if (to <= from) continue;
    const tok = tokens.find((t) => t.from <= from && t.to >= to);
    const marked = mark !== null && mark.from <= from && mark.to >= to;
    const cls = tok?.cls ?? '';
    const last = out[out.length - 1];
    if (last && last.cls === cls && last.marked === marked) last.text += text.slice(from, to);
    else out.push({ text: text.slice(from, to), cls, marked });
  }
  return out;
}
