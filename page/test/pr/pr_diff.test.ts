import { describe, expect, it } from 'vitest';
import { parsePatch, type DiffHunk } from '../../src/pr/gh';
import {
  anchorOf, autoMode, columnCount, hunkMarks, hunkTokens, intraLineMarks, pieces, rowItems, rowWindow, splitHunkHeader,
  lineTokens, showsLine, splitRows, FIRST_ROWS, TOKEN_BLOCK,
} from '../../src/pr/diff_model';

const hunk = (patch: string): DiffHunk => parsePatch(patch)[0];
const marked = (text: string, m: { from: number; to: number } | null) => (m ? text.slice(m.from, m.to) : null);

describe('intra-line marks', () => {
  it.each([
    ['one character differs', 'let b = 2;', 'let b = 3;', '2', '3'],
    ['nothing in common at either end', 'abc', 'xyz', null, null],
    ['equal texts', 'same', 'same', null, null],
    ['an insertion', 'foo(a)', 'foo(a, b)', null, ', b'],
    ['a shared prefix only', 'value', 'values', null, 's'],
    ['repeated characters do not overlap prefix and suffix', 'aa', 'aaa', null, 'a'],
  ])('%s', (_name, a, b, wantA, wantB) => {
    const [ma, mb] = intraLineMarks(a, b);
    expect([marked(a, ma), marked(b, mb)]).toEqual([wantA, wantB]);
  });

  it('counts in code points, never splitting a surrogate pair', () => {
    // The two emoji share their high surrogate: a unit-wise prefix would cut inside them.
    const a = 'x 😀 y';
    const b = 'x 😃 y';
    const [ma, mb] = intraLineMarks(a, b);
    expect([marked(a, ma), marked(b, mb)]).toEqual(['😀', '😃']);
  });

  it('pairs only a removed run followed by an added run of the same length', () => {
    const h = hunk('@@ -1,5 +1,4 @@\n-let a = 1;\n-let b = 2;\n+let a = 9;\n+let b = 8;\n ctx\n-one\n-two\n+twp');
    const marks = hunkMarks(h);
    expect([...marks.keys()]).toEqual([0, 2, 1, 3]);
    expect(marked(h.lines[2].text, marks.get(2)!)).toBe('9');
    expect(marks.has(5) || marks.has(7)).toBe(false);
  });
});

describe('split rows and anchors', () => {
  it('puts two removed lines against one added line, the second row blank on the right', () => {
    const h = hunk('@@ -1,3 +1,2 @@\n keep\n-old 1\n-old 2\n+new 1');
    const rows = splitRows(h).map(([l, r]) => [l?.line.text ?? null, r?.line.text ?? null]);
    expect(rows).toEqual([['keep', 'keep'], ['old 1', 'new 1'], ['old 2', null]]);
  });

  it('leaves the left side blank for added lines without removed ones', () => {
    const rows = splitRows(hunk('@@ -1 +1,3 @@\n a\n+b\n+c')).map(([l, r]) => [l?.line.text ?? null, r?.line.text ?? null]);
    expect(rows).toEqual([['a', 'a'], [null, 'b'], [null, 'c']]);
  });

  it('anchors removed lines on the left at their old number, others on the right at their new number', () => {
    const h = hunk('@@ -10,2 +20,2 @@\n ctx\n-gone\n+came');
    expect(h.lines.map(anchorOf)).toEqual([{ side: 'RIGHT', line: 20 }, { side: 'LEFT', line: 11 }, { side: 'RIGHT', line: 21 }]);
    // An unchanged line also holds the comments made on its old side.
    const split = rowItems([h], 'split');
    expect(split.map((r) => r.anchors)).toEqual([
      [], [{ side: 'RIGHT', line: 20 }, { side: 'LEFT', line: 10 }], [{ side: 'LEFT', line: 11 }, { side: 'RIGHT', line: 21 }],
    ]);
    expect(rowItems([h], 'unified')[1].anchors).toEqual([{ side: 'RIGHT', line: 20 }, { side: 'LEFT', line: 10 }]);
    expect([['LEFT', 10], ['LEFT', 11], ['RIGHT', 20], ['RIGHT', 21], ['LEFT', 12], ['RIGHT', 11], ['LEFT', 20]]
      .map(([side, line]) => showsLine([h], side as 'LEFT' | 'RIGHT', line as number))).toEqual([true, true, true, true, false, false, false]);
    expect(rowItems([h], 'unified').map((r) => r.kind)).toEqual(['hunk', 'unified', 'unified', 'unified']);
  });

  it('measures the widest text, hunk headers included, and splits the header after its second @@', () => {
    const h = hunk('@@ -1 +1 @@ function longName()\n-é😀\n+x');
    expect(columnCount([h])).toBe('@@ -1 +1 @@ function longName()'.length);
    expect(splitHunkHeader(h.header)).toEqual(['@@ -1 +1 @@', ' function longName()']);
  });
});

describe('the view mode', () => {
  it('starts split only from 238 character widths on', () => {
    expect(autoMode(237 * 7, 7)).toBe('unified');
    expect(autoMode(238 * 7, 7)).toBe('split');
    expect(autoMode(5000, 0)).toBe('unified');
  });
});

describe('the virtual window', () => {
  const H = 20;
  it('draws the first 60 rows before the row height is known', () => {
    expect(rowWindow(0, 800, 5000, 0)).toEqual({ placeholder: false, first: 0, last: FIRST_ROWS });
    expect(rowWindow(0, 800, 10, 0)).toEqual({ placeholder: false, first: 0, last: 10 });
  });

  it('is a placeholder while more than 600 pixels away', () => {
    expect(rowWindow(800 + 601, 800, 100, H)).toEqual({ placeholder: true });
    expect(rowWindow(-(100 * H) - 601, 800, 100, H)).toEqual({ placeholder: true });
    expect(rowWindow(800 + 600, 800, 100, H).placeholder).toBe(false);
  });

  it('draws the rows around the visible part, the offset rounded down to 150 pixels', () => {
    // Scrolled 1000 px into a long chunk: offset 900, rows (900-300)/20 .. (900+800+300)/20.
    expect(rowWindow(-1000, 800, 5000, H)).toEqual({ placeholder: false, first: 30, last: 100 });
    // A chunk starting 200 px below the visible top: offset -300, rows 0 .. (-300+800+300)/20.
    expect(rowWindow(200, 800, 5000, H)).toEqual({ placeholder: false, first: 0, last: 40 });
    // Clamped to the chunk.
    expect(rowWindow(-1000, 800, 60, H)).toEqual({ placeholder: false, first: 30, last: 60 });
  });
});

describe('highlighting', () => {
  it('parses each side whole, so a comment spanning lines is recognised', () => {
    const h = hunk('@@ -1,3 +1,3 @@\n /* start\n-old text */ let a = 1;\n+new text */ const b = "s";');
    const t = hunkTokens(h, 'src/x.TS');
    const cls = (i: number) => t[i].map((tok) => [h.lines[i].text.slice(tok.from, tok.to), tok.cls]);
    expect(cls(0)).toEqual([['/* start', 'com']]);
    expect(cls(1)).toContainEqual(['old text */', 'com']);
    expect(cls(1)).toContainEqual(['let', 'kw']);
    expect(cls(2)).toContainEqual(['"s"', 'str']);
    expect(cls(2)).toContainEqual(['const', 'kw']);
    expect(hunkTokens(h, 'src/x.TS')).toBe(t);
  });

  it('highlights a long hunk a block at a time, each line with its own tokens', () => {
    const n = TOKEN_BLOCK * 2 + 5;
    const h = hunk('@@ -1,1 +1,' + n + ' @@\n' + Array.from({ length: n }, (_, i) => '+const v' + i + ' = "s";').join('\n'));
    for (const i of [0, TOKEN_BLOCK - 1, TOKEN_BLOCK, n - 1]) {
      const toks = lineTokens(h, 'a.ts', i).map((t) => [h.lines[i].text.slice(t.from, t.to), t.cls]);
      expect(toks).toEqual([['const', 'kw'], ['"s"', 'str']]);
    }
    expect(lineTokens(h, 'a.ts', 3)).toBe(lineTokens(h, 'a.ts', 3));
  });

  it('leaves unknown languages plain', () => {
    const h = hunk('@@ -1 +1 @@\n-let a\n+let b');
    expect(hunkTokens(h, 'Makefile').every((l) => l.length === 0)).toBe(true);
  });

  it('cuts tokens at the mark', () => {
    expect(pieces('let b = 3;', [{ from: 0, to: 3, cls: 'kw' }, { from: 8, to: 9, cls: 'num' }], { from: 8, to: 9 })).toEqual([
      { text: 'let', cls: 'kw', marked: false }, { text: ' b = ', cls: '', marked: false },
      { text: '3', cls: 'num', marked: true }, { text: ';', cls: '', marked: false },
    ]);
    expect(pieces('abcdef', [{ from: 0, to: 6, cls: 'str' }], { from: 2, to: 4 }).map((p) => [p.text, p.marked])).toEqual([
      ['ab', false], ['cd', true], ['ef', false],
    ]);
  });
});
