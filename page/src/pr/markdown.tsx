// GitHub-flavoured Markdown of descriptions and comments, drawn as Preact
// elements and text nodes only: raw HTML, images and task items show as
// their source text, and links open through the native side, http and
// https only.

import type { ComponentChildren, JSX } from 'preact';
import { memo } from 'preact/compat';
import { parser as baseParser, GFM } from '@lezer/markdown';
import type { SyntaxNode } from '@lezer/common';

const parser = baseParser.configure(GFM);

const MARKS = new Set([
  'HeaderMark', 'QuoteMark', 'ListMark', 'LinkMark', 'EmphasisMark', 'CodeMark', 'CodeInfo', 'TableDelimiter',
  'StrikethroughMark', 'LinkTitle', 'LinkLabel',
]);

export function safeUrl(url: string): string | undefined {
  try {
    const u = new URL(url.trim());
    return u.protocol === 'http:' || u.protocol === 'https:' ? u.href : undefined;
  } catch {
    return undefined;
  }
}

export type OpenUrl = (url: string) => void;

interface Ctx { src: string; open: OpenUrl }

// Outside text can nest quotes, lists or emphasis thousands deep; drawing is
// recursive, so deeper levels show as their source text.
export const MAX_NESTING = 24;

const kids = (n: SyntaxNode): SyntaxNode[] => {
  const out: SyntaxNode[] = [];
  for (let c = n.firstChild; c; c = c.nextSibling) out.push(c);
  return out;
};

const text = (c: Ctx, n: SyntaxNode) => c.src.slice(n.from, n.to);

// The inline content of a node: its children drawn, the gaps as text.
function inline(c: Ctx, n: SyntaxNode, depth: number, from = n.from, to = n.to): ComponentChildren[] {
  if (depth > MAX_NESTING) return [c.src.slice(from, to)];
  const out: ComponentChildren[] = [];
  let at = from;
  for (const k of kids(n)) {
    if (k.to <= from || k.from >= to) continue;
    if (k.from > at) out.push(c.src.slice(at, k.from));
    out.push(inlineNode(c, k, depth + 1));
    at = Math.max(at, k.to);
  }
  if (at < to) out.push(c.src.slice(at, to));
  return out;
}

// The range between the opening and closing marks of a node.
function innerRange(n: SyntaxNode, mark: string): [number, number] {
  const ks = kids(n).filter((k) => k.name === mark);
  if (ks.length >= 2) return [ks[0].to, ks[ks.length - 1].from];
  return [n.from, n.to];
}

function linkTarget(c: Ctx, n: SyntaxNode): string | undefined {
  const url = kids(n).find((k) => k.name === 'URL');
  return url ? text(c, url) : undefined;
}

function Anchor({ c, href, children }: { c: Ctx; href: string; children: ComponentChildren }) {
  const onClick = (e: MouseEvent) => { e.preventDefault(); c.open(href); };
  return <a class="md-link" href={href} title={href} onClick={onClick}>{children}</a>;
}

function inlineNode(c: Ctx, n: SyntaxNode, depth: number): ComponentChildren {
  if (MARKS.has(n.name)) return null;
  switch (n.name) {
    case 'Emphasis': return <em>{inline(c, n, depth)}</em>;
    case 'StrongEmphasis': return <strong>{inline(c, n, depth)}</strong>;
    case 'Strikethrough': return <del>{inline(c, n, depth)}</del>;
    case 'InlineCode': {
      const [a, b] = innerRange(n, 'CodeMark');
      return <code class="md-code">{c.src.slice(a, b)}</code>;
    }
    case 'Escape': return text(c, n).slice(1);
    case 'HardBreak': return <br />;
    case 'Link': {
      const href = safeUrl(linkTarget(c, n) ?? '');
      const marks = kids(n).filter((k) => k.name === 'LinkMark');
      const label = marks.length >= 2 ? inline(c, n, depth, marks[0].to, marks[1].from) : text(c, n);
      return href ? <Anchor c={c} href={href}>{label}</Anchor> : <span class="md-text">{label}</span>;
    }
    case 'Autolink': {
      const target = linkTarget(c, n) ?? '';
      const href = safeUrl(target);
      return href ? <Anchor c={c} href={href}>{target}</Anchor> : text(c, n);
    }
    default:
      // Bare URLs, entities, images, HTML tags and anything unknown: source text.
      return text(c, n);
  }
}

function trimmedPieces(pieces: ComponentChildren[]): ComponentChildren[] {
  const out = pieces.filter((p) => p !== null && p !== '');
  if (typeof out[0] === 'string') out[0] = out[0].trimStart();
  const last = out.length - 1;
  if (last >= 0 && typeof out[last] === 'string') out[last] = (out[last] as string).trimEnd();
  return out;
}

function heading(level: number, body: ComponentChildren[]) {
  const Tag = ('h' + Math.min(6, Math.max(1, level))) as keyof JSX.IntrinsicElements;
  return <Tag class="md-heading">{trimmedPieces(body)}</Tag>;
}

function codeText(c: Ctx, n: SyntaxNode): string {
  return kids(n).filter((k) => k.name === 'CodeText').map((k) => text(c, k)).join('\n');
}

function tableRow(c: Ctx, n: SyntaxNode, head: boolean, depth: number) {
  const cells = kids(n).filter((k) => k.name === 'TableCell');
  return <tr>{cells.map((k) => (head ? <th>{inline(c, k, depth)}</th> : <td>{inline(c, k, depth)}</td>))}</tr>;
}

function block(c: Ctx, n: SyntaxNode, depth: number): ComponentChildren {
  if (depth > MAX_NESTING) return MARKS.has(n.name) ? null : <p class="md-source">{text(c, n)}</p>;
  const heading_ = /^ATXHeading(\d)$/.exec(n.name) ?? /^SetextHeading(\d)$/.exec(n.name);
  if (heading_) return heading(Number(heading_[1]), inline(c, n, depth));
  switch (n.name) {
    case 'Paragraph': return <p>{inline(c, n, depth)}</p>;
    case 'Blockquote': return <blockquote>{blocks(c, n, depth)}</blockquote>;
    case 'BulletList': return <ul>{blocks(c, n, depth)}</ul>;
    case 'OrderedList': {
      const first = n.firstChild?.getChild('ListMark');
      const start = first ? parseInt(text(c, first), 10) : 1;
      return <ol start={Number.isFinite(start) && start !== 1 ? start : undefined}>{blocks(c, n, depth)}</ol>;
    }
    case 'ListItem': return <li>{blocks(c, n, depth)}</li>;
    case 'HorizontalRule': return <hr />;
    case 'FencedCode': {
      const info = n.getChild('CodeInfo');
      return <pre class="md-pre" data-lang={info ? text(c, info) : undefined}><code>{codeText(c, n)}</code></pre>;
    }
    case 'CodeBlock': return <pre class="md-pre"><code>{codeText(c, n)}</code></pre>;
    case 'Table': {
      const head = n.getChild('TableHeader');
      const rows = kids(n).filter((k) => k.name === 'TableRow');
      return (
        <table class="md-table">
          {head && <thead>{tableRow(c, head, true, depth)}</thead>}
          <tbody>{rows.map((r) => tableRow(c, r, false, depth))}</tbody>
        </table>
      );
    }
    default:
      if (MARKS.has(n.name)) return null;
      // Task items, HTML blocks, link definitions: their source text.
      return <p class="md-source">{text(c, n)}</p>;
  }
}

function blocks(c: Ctx, n: SyntaxNode, depth: number): ComponentChildren[] {
  return kids(n).map((k) => block(c, k, depth + 1));
}

export function renderMarkdown(src: string, open: OpenUrl): ComponentChildren {
  const c: Ctx = { src, open };
  return blocks(c, parser.parse(src).topNode, 0);
}

export const Markdown = memo(function Markdown({ source, open }: { source: string; open: OpenUrl }) {
  return <div class="md">{renderMarkdown(source, open)}</div>;
});
