// Syntax tokens of a diff hunk. Each side (old: context and removed lines;
// new: context and added lines) is parsed whole so that constructs spanning
// lines are recognised; every line then takes its tokens from its side.

import type { Parser } from '@lezer/common';
import { highlightTree, tagHighlighter, tags } from '@lezer/highlight';
import { parser as js } from '@lezer/javascript';
import { parser as rust } from '@lezer/rust';
import { parser as json } from '@lezer/json';
import { parser as css } from '@lezer/css';
import { parser as html } from '@lezer/html';
import { parser as python } from '@lezer/python';
import { parser as yaml } from '@lezer/yaml';
import { parser as markdown } from '@lezer/markdown';
import type { DiffHunk } from './gh';

export interface Token { from: number; to: number; cls: string }
// Per line index of the hunk, its tokens (offsets within the line).
export type HunkTokens = ReadonlyArray<ReadonlyArray<Token>>;

const classes = tagHighlighter([
  { tag: [tags.keyword, tags.modifier, tags.operatorKeyword], class: 'kw' },
  { tag: [tags.string, tags.regexp], class: 'str' },
  { tag: tags.number, class: 'num' },
  { tag: tags.comment, class: 'com' },
  { tag: [tags.typeName, tags.className, tags.namespace], class: 'type' },
]);

const parsers = new Map<string, Parser>();
const lazy = (key: string, make: () => Parser) => () => {
  let p = parsers.get(key);
  if (!p) { p = make(); parsers.set(key, p); }
  return p;
};
const ts = lazy('ts', () => js.configure({ dialect: 'ts' }));
const tsx = lazy('tsx', () => js.configure({ dialect: 'ts jsx' }));
const jsx = lazy('jsx', () => js.configure({ dialect: 'jsx' }));
const plainJs = lazy('js', () => js);

const BY_EXTENSION: Record<string, () => Parser> = {
  ts, mts: ts, cts: ts, tsx, jsx, js: plainJs, mjs: plainJs, cjs: plainJs,
  rs: () => rust, json: () => json, jsonc: () => json, css: () => css, html: () => html, htm: () => html,
  md: () => markdown, markdown: () => markdown, yml: () => yaml, yaml: () => yaml, py: () => python,
};

export function languageOf(path: string): (() => Parser) | undefined {
  const dot = path.lastIndexOf('.');
  if (dot < 0) return undefined;
  return BY_EXTENSION[path.slice(dot + 1).toLowerCase()];
}

function sideTokens(parser: Parser, texts: string[]): Token[][] {
  const doc = texts.join('\n');
  const starts: number[] = [];
  let at = 0;
  for (const t of texts) { starts.push(at); at += t.length + 1; }
  const out: Token[][] = texts.map(() => []);
  let tree;
  try {
    tree = parser.parse(doc);
  } catch {
    return out;
  }
  let line = 0;
  highlightTree(tree, classes, (from, to, cls) => {
    // Tokens arrive in order; a token across a line break is cut per line.
    while (line + 1 < starts.length && starts[line + 1] <= from) line++;
    for (let l = line; l < texts.length && starts[l] < to; l++) {
      const a = Math.max(from, starts[l]) - starts[l];
      const b = Math.min(to, starts[l] + texts[l].length) - starts[l];
      if (b > a) out[l].push({ from: a, to: b, cls });
    }
  });
  return out;
}

export function tokenizeHunk(h: DiffHunk, path: string): HunkTokens {
  const none: Token[][] = h.lines.map(() => []);
  const lang = languageOf(path);
  if (!lang) return none;
  const parser = lang();
  const oldIdx: number[] = [];
  const newIdx: number[] = [];
  h.lines.forEach((l, i) => {
    if (l.kind !== 'add') oldIdx.push(i);
    if (l.kind !== 'del') newIdx.push(i);
  });
  const oldTokens = sideTokens(parser, oldIdx.map((i) => h.lines[i].text));
  const newTokens = sideTokens(parser, newIdx.map((i) => h.lines[i].text));
  oldIdx.forEach((i, k) => { if (h.lines[i].kind === 'del') none[i] = oldTokens[k]; });
  newIdx.forEach((i, k) => { none[i] = newTokens[k]; });
  return none;
}
