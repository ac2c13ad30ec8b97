// The Changes tab: every changed file as a unified or side-by-side diff,
// review threads under their lines, one line composer per pane, and rows
// drawn lazily in chunks.

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { memo } from 'preact/compat';
import { t, tf } from '../messages/catalogue';
import { sendKeyLabel } from '../keys/keybindings';
import { formatCount } from '../chrome/file_icons';
import { Icon } from '../chrome/icons';
import { observable, type Observable } from '../runtime/observable';
import type { PrPane } from '../workspace/layout';
import { useObservable } from '../chrome/hooks';
import type { Workbench } from '../workspace/workbench';
import { anchorKey, indexComments, type CommentIndex, type PrFileDiff, type PullRequest, type Side } from './gh';
import {
  anchorOf, autoMode, columnCount, lineTokens, pieces, rowItems, rowWindow, showsLine, splitHunkHeader, FIRST_ROWS,
  type Anchor, type LineRef, type RowItem, type RowWindow, type ViewMode,
} from './diff_model';
import type { LineTarget } from './model';
import { prAreaOf } from './area';
import { ThreadList, openUrlOf, sendChord } from './threads';

export type ComposerTarget = LineTarget;

interface RowCtx {
  path: string;
  openComposer(target: { path: string; side: Side; line: number }): void;
}

const tokClass = (cls: string) => cls.split(' ').map((c) => 'tok-' + c).join(' ');

function LineText({ item, r, path }: { item: RowItem; r: LineRef; path: string }) {
  const tokens = lineTokens(item.hunk, path, r.index);
  return (
    <span class="diff-text">
      {pieces(r.line.text, tokens, r.mark).map((p, i) => (p.marked
        ? <mark key={i} class={'diff-mark' + (p.cls ? ' ' + tokClass(p.cls) : '')}>{p.text}</mark>
        : <span key={i} class={p.cls ? tokClass(p.cls) : undefined}>{p.text}</span>))}
    </span>
  );
}

const MARKER = { context: ' ', add: '+', del: '-' } as const;

function AddButton({ ctx, anchor }: { ctx: RowCtx; anchor: Anchor | null }) {
  if (!anchor) return <span class="diff-add-btn-slot" />;
  const label = t('pr.review.addOnLine');
  return (
    <button class="diff-add-btn" title={label} aria-label={label}
      onClick={() => ctx.openComposer({ path: ctx.path, side: anchor.side, line: anchor.line })}>+</button>
  );
}

const HunkRow = memo(function HunkRow({ header }: { header: string }) {
  const [range, rest] = splitHunkHeader(header);
  return <div class="diff-row diff-hunk"><span class="diff-hunk-range">{range}</span><span class="diff-hunk-context">{rest}</span></div>;
});

const UnifiedRow = memo(function UnifiedRow({ item, ctx }: { item: Extract<RowItem, { kind: 'unified' }>; ctx: RowCtx }) {
  const l = item.ref.line;
  return (
    <div class={'diff-row diff-unified is-' + l.kind}>
      <AddButton ctx={ctx} anchor={anchorOf(l)} />
      <span class="diff-num">{l.oldLine ?? ''}</span>
      <span class="diff-num">{l.newLine ?? ''}</span>
      <span class="diff-marker">{MARKER[l.kind]}</span>
      <LineText item={item} r={item.ref} path={ctx.path} />
    </div>
  );
});

function SplitSide({ item, r, side, ctx }: { item: RowItem; r: LineRef | null; side: 'left' | 'right'; ctx: RowCtx }) {
  if (!r) return <div class="diff-side is-blank" />;
  const num = side === 'left' ? r.line.oldLine : r.line.newLine;
  // A context line stands on both sides; its one anchor is offered on the right.
  const anchor = side === 'left' && r.line.kind === 'context' ? null : anchorOf(r.line);
  return (
    <div class={'diff-side is-' + r.line.kind}>
      <AddButton ctx={ctx} anchor={anchor} />
      <span class="diff-num">{num ?? ''}</span>
      <span class="diff-marker">{MARKER[r.line.kind]}</span>
      <LineText item={item} r={r} path={ctx.path} />
    </div>
  );
}

const SplitRow = memo(function SplitRow({ item, ctx }: { item: Extract<RowItem, { kind: 'split' }>; ctx: RowCtx }) {
  return (
    <div class="diff-row diff-split">
      <SplitSide item={item} r={item.left} side="left" ctx={ctx} />
      <SplitSide item={item} r={item.right} side="right" ctx={ctx} />
    </div>
  );
});

function Row({ item, ctx }: { item: RowItem; ctx: RowCtx }) {
  if (item.kind === 'hunk') return <HunkRow header={item.hunk.header} />;
  if (item.kind === 'unified') return <UnifiedRow item={item} ctx={ctx} />;
  return <SplitRow item={item} ctx={ctx} />;
}

// The rows drawn of each chunk, decided for all chunks at once: one read of
// their places a frame, and only chunks whose window changed draw again (a
// pull request of thousands of files has thousands of chunks).
// `drafts`: the line composer's text by its line, kept while the rows under it are drawn anew.
// Files far from the visible part are drawn as one box of their height.
interface ChunkHandle { el: HTMLElement | null; readonly rows: number; show(w: RowWindow): void }
interface FileHandle { el: HTMLElement | null; readonly order: number; readonly near: boolean; show(near: boolean): void }
interface Virtual {
  scroller: HTMLElement | null; rowHeight: Observable<number>; drafts: Map<string, string>;
  chunks: Set<ChunkHandle>; addFile(h: FileHandle): void; removeFile(h: FileHandle): void; filesChanged(): void; schedule(): void;
  // Rows a chunk may draw, and whether a file is drawn, before its place is known.
  take(rows: number): number;
  takeFile(): boolean;
}

// How far from the visible part a file is still drawn.
const FILE_NEAR_PX = 1500;

const FIRST_FILES = 40;
// Files sit in groups of this many: a change in one file lays out its group
// and the groups, not thousands of sibling boxes.
const FILE_GROUP = 40;
const FILES_PER_FRAME = 120;

// Rows drawn in all before the first places are read.
const FIRST_BUDGET = FIRST_ROWS * 10;

function makeVirtual(): Virtual {
  let pending = false;
  let budget = FIRST_BUDGET;
  // Only the tab's first files are drawn before their place is known: later
  // batches land below them, and drawing 40 of every batch slowed the first seconds.
  let fileBudget = FIRST_FILES;
  // The files in page order, and those drawn now: a frame reads the places of
  // the files near the visible part only, found by halving, not of thousands.
  const files = new Set<FileHandle>();
  let ordered: FileHandle[] | null = null;
  let near = new Set<FileHandle>();
  const v: Virtual = {
    scroller: null, rowHeight: observable(0), drafts: new Map(), chunks: new Set(),
    addFile: (h) => { files.add(h); if (h.near) near.add(h); ordered = null; },
    removeFile: (h) => { files.delete(h); near.delete(h); ordered = null; },
    filesChanged: () => { ordered = null; },
    take: (rows) => {
      const n = Math.min(rows, FIRST_ROWS, budget);
      budget -= n;
      return n;
    },
    takeFile: () => fileBudget-- > 0,
    schedule: () => {
      if (pending) return;
      pending = true;
      requestAnimationFrame(() => {
        pending = false;
        budget = FIRST_BUDGET;
        const sc = v.scroller;
        if (!sc) return;
        const base = sc.getBoundingClientRect().top;
        const view = sc.clientHeight;
        const rh = v.rowHeight.get();
        // All reads first, then the writes: one layout for the lot.
        if (!ordered) ordered = [...files].filter((h) => h.el).sort((a, b) => a.order - b.order);
        const list = ordered;
        let lo = 0;
        let hi = list.length;
        while (lo < hi) {
          const mid = (lo + hi) >> 1;
          if (list[mid].el!.getBoundingClientRect().bottom - base < -FILE_NEAR_PX) lo = mid + 1;
          else hi = mid;
        }
        const nowNear = new Set<FileHandle>();
        for (let i = lo; i < list.length && list[i].el!.getBoundingClientRect().top - base <= view + FILE_NEAR_PX; i++) nowNear.add(list[i]);
        const tops = [...v.chunks].map((h) => [h, h.el ? h.el.getBoundingClientRect().top - base : null] as const);
        for (const h of near) if (!nowNear.has(h)) h.show(false);
        for (const h of nowNear) if (!near.has(h)) h.show(true);
        near = nowNear;
        for (const [h, top] of tops) if (top !== null) h.show(rowWindow(top, view, h.rows, rh));
      });
    },
  };
  return v;
}

const sameWindow = (a: RowWindow, b: RowWindow) => (a.placeholder || b.placeholder
  ? a.placeholder === b.placeholder
  : a.first === b.first && a.last === b.last);

const targetKey = (x: ComposerTarget) => anchorKey(x.path, x.side, x.line);

// A run of rows drawn only near the visible part of the scrolling area.
function Chunk({ items, ctx, v }: { items: RowItem[]; ctx: RowCtx; v: Virtual }) {
  const ref = useRef<HTMLDivElement>(null);
  const rowHeight = useObservable(v.rowHeight);
  const [w, setW] = useState<RowWindow>(() => ({ placeholder: false, first: 0, last: v.take(items.length) }));
  const rows = useRef(items.length);
  rows.current = items.length;
  useLayoutEffect(() => {
    const h: ChunkHandle = {
      el: ref.current,
      get rows() { return rows.current; },
      show: (next) => setW((cur) => (sameWindow(cur, next) ? cur : next)),
    };
    v.chunks.add(h);
    return () => { v.chunks.delete(h); v.schedule(); };
  }, [v]);
  // Anything drawn may move the chunks below.
  useLayoutEffect(() => v.schedule());
  // Until the row height is known a row counts 18 pixels, the stylesheet's.
  const height = rowHeight > 0 ? rowHeight : 18;
  if (w.placeholder) return <div ref={ref} class="diff-chunk" style={{ height: items.length * height + 'px' }} />;
  const last = Math.min(w.last, items.length);
  const first = Math.min(w.first, last);
  return (
    <div ref={ref} class="diff-chunk" style={{ paddingTop: first * height + 'px', paddingBottom: (items.length - last) * height + 'px' }}>
      {items.slice(first, last).map((item, i) => <Row key={first + i} item={item} ctx={ctx} />)}
    </div>
  );
}

interface ComposerProps {
  wb: Workbench; pane: PrPane; number: number; target: ComposerTarget; v: Virtual;
  // The commit of the diff shown now, and whether it still has the target's line.
  shownSha: string; shown: boolean;
  setTarget(t: ComposerTarget | null): void;
}

function LineComposer({ wb, pane, number, target, v, shownSha, shown, setTarget }: ComposerProps) {
  const key = targetKey(target);
  const [text, setText] = useState(() => v.drafts.get(key) ?? '');
  const [error, setError] = useState('');
  const posting = useObservable(prAreaOf(wb).model.reviewStates).get(pane.id)?.posting ?? false;
  const ref = useRef<HTMLTextAreaElement>(null);
  useEffect(() => { ref.current?.focus(); }, []);
  const close = () => { v.drafts.delete(key); setTarget(null); };
  const edit = (value: string) => { setText(value); v.drafts.set(key, value); };
  const moved = target.sha !== shownSha;
  const send = async () => {
    if (posting || !text.trim() || !shown) return;
    if (moved) {
      // The lines were numbered by an older diff: the user checks the line in the new one first.
      setError(t('pr.review.diffChanged') ?? '');
      setTarget({ ...target, sha: shownSha });
      return;
    }
    const failure = await prAreaOf(wb).model.postLineComment(pane, number, target, text);
    if (failure === null) close();
    else setError(failure);
  };
  const note = !shown ? t('pr.review.lineGone') : error;
  return (
    <div class="diff-composer">
      <textarea ref={ref} class="pr-textarea" rows={2} aria-label={t('pr.review.comment')} placeholder={tf('pr.review.placeholder', { key: sendKeyLabel() })}
        value={text} disabled={posting} onInput={(e) => edit((e.currentTarget as HTMLTextAreaElement).value)}
        onKeyDown={(e) => {
          if (sendChord(e)) { e.preventDefault(); e.stopPropagation(); void send(); }
          else if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); close(); }
        }} />
      {note && <pre class="pr-error diff-composer-error" role="alert">{note}</pre>}
      <div class="diff-composer-actions">
        <button class="pr-btn" disabled={posting} onClick={close}>{t('pr.review.cancel')}</button>
        <button class="pr-btn is-primary" disabled={posting || !shown} onClick={() => void send()}>
          {posting ? t('pr.review.posting') : t('pr.review.send')}
        </button>
      </div>
    </div>
  );
}

interface FileProps {
  wb: Workbench; pane: PrPane; number: number; file: PrFileDiff; order: number; mode: ViewMode; index: CommentIndex;
  // The composer's target when it is on this file: a box opened elsewhere draws no other file again.
  target: ComposerTarget | null; setTarget(t: ComposerTarget | null): void; openComposer: RowCtx['openComposer'];
  v: Virtual; shownSha: string;
}

// A file's height before it was ever drawn: its header, and its rows or note.
function estimatedHeight(file: PrFileDiff, expanded: boolean, comments: number, rowHeight: number): number {
  if (!expanded) return 30;
  if (file.binary || file.truncated || file.hunks.length === 0) return 66;
  let rows = 0;
  for (const h of file.hunks) rows += 1 + h.lines.length;
  return 32 + rows * (rowHeight > 0 ? rowHeight : 18) + comments * 80;
}

const FileBlock = memo(function FileBlock({ wb, pane, number, file, order, mode, index, target, setTarget, openComposer, v, shownSha }: FileProps) {
  const [expanded, setExpanded] = useState(true);
  const [near, setNear] = useState(v.takeFile);
  const ref = useRef<HTMLDivElement>(null);
  const height = useRef(0);
  const orderRef = useRef(order);
  if (orderRef.current !== order) { orderRef.current = order; v.filesChanged(); }
  const nearRef = useRef(near);
  nearRef.current = near;
  useLayoutEffect(() => {
    const h: FileHandle = { el: ref.current, get order() { return orderRef.current; }, get near() { return nearRef.current; }, show: (n) => setNear(n) };
    v.addFile(h);
    return () => { v.removeFile(h); v.schedule(); };
  }, [v]);
  useLayoutEffect(() => {
    if (near && ref.current) height.current = ref.current.getBoundingClientRect().height;
    v.schedule();
  });
  const open = openUrlOf(wb);
  const ctx = useMemo<RowCtx>(() => ({ path: file.path, openComposer }), [file.path, openComposer]);
  const items = useMemo(() => (near ? rowItems(file.hunks, mode) : []), [near, file.hunks, mode]);
  const cols = useMemo(() => columnCount(file.hunks), [file.hunks]);
  const outdated = index.outdated.get(file.path) ?? [];
  const targetsHere = (a: Anchor) => target !== null && target.path === file.path && target.side === a.side && target.line === a.line;
  // Rows break into chunks after every row that carries threads or the composer.
  const chunks: Array<{ rows: RowItem[]; after: Anchor[] }> = [];
  let cur: RowItem[] = [];
  for (const item of items) {
    cur.push(item);
    const after = item.anchors.filter((a) => index.byLine.has(anchorKey(file.path, a.side, a.line)) || targetsHere(a));
    if (after.length > 0) {
      chunks.push({ rows: cur, after });
      cur = [];
    }
  }
  if (cur.length > 0) chunks.push({ rows: cur, after: [] });
  let body;
  if (file.binary) body = <p class="diff-note">{t('pr.diff.binary')}</p>;
  else if (file.truncated) body = <p class="diff-note">{t('pr.diff.truncated')}</p>;
  else if (file.hunks.length === 0) body = <p class="diff-note">{t('pr.diff.empty')}</p>;
  else {
    body = (
      <div class={'diff-rows is-' + mode}>
        <div class="diff-rows-inner" style={{ minWidth: mode === 'unified'
          ? `calc(${cols + 12} * var(--pr-char-width, 1ch))`
          // Each half as wide as the longest line with its gutter (button, number, marker).
          : `calc(2 * (24px + ${cols + 7} * var(--pr-char-width, 1ch)) + 1px)` }}>
          {chunks.map((ch, i) => (
            <div key={i}>
              <Chunk items={ch.rows} ctx={ctx} v={v} />
              {ch.after.map((a) => (
                <div class="diff-after" key={a.side + a.line}>
                  <ThreadList comments={index.byLine.get(anchorKey(file.path, a.side, a.line)) ?? []} open={open} />
                  {targetsHere(a) && (
                    <LineComposer key={targetKey(target!)} wb={wb} pane={pane} number={number} target={target!} v={v}
                      shownSha={shownSha} shown setTarget={setTarget} />
                  )}
                </div>
              ))}
            </div>
          ))}
        </div>
      </div>
    );
  }
  if (!near) {
    const comments = (index.outdated.get(file.path)?.length ?? 0) + (index.inline.get(file.path) ?? 0);
    const h = height.current > 0 ? height.current : estimatedHeight(file, expanded, comments, v.rowHeight.get());
    return <div ref={ref} class="diff-file-far" data-path={file.path} style={{ height: h + 'px' }} />;
  }
  const title = t(expanded ? 'pr.diff.collapse' : 'pr.diff.expand');
  return (
    <div ref={ref} class="diff-file" data-path={file.path}>
      <button class="diff-file-header" title={title} aria-expanded={expanded} onClick={() => setExpanded(!expanded)}>
        <span class={'diff-chevron' + (expanded ? ' is-open' : '')}><Icon name="chevron" /></span>
        <span class="diff-path">{file.previousPath ? file.previousPath + ' → ' + file.path : file.path}</span>
        <span class={'diff-status is-' + file.status}>{t('pr.fileStatus.' + file.status)}</span>
        <span class="diff-counts"><span class="diff-add">+{formatCount(file.additions)}</span> <span class="diff-del">−{formatCount(file.deletions)}</span></span>
      </button>
      {outdated.length > 0 && <div class="diff-outdated"><ThreadList comments={outdated} open={open} outdated /></div>}
      {expanded && body}
    </div>
  );
});

export function DiffTab({ wb, pane, pr }: { wb: Workbench; pane: PrPane; pr: PullRequest }) {
  const model = prAreaOf(wb).model;
  const fs = useObservable(model.fileStates).get(pane.id);
  const reviews = useObservable(model.reviewStates).get(pane.id)?.comments;
  const [choice, setChoice] = useState<ViewMode | null>(null);
  const [auto, setAuto] = useState<ViewMode>('unified');
  const [target, setTarget] = useState<ComposerTarget | null>(null);
  const areaRef = useRef<HTMLDivElement>(null);
  const rulerRef = useRef<HTMLSpanElement>(null);
  const sampleRef = useRef<HTMLDivElement>(null);
  const v = useMemo(makeVirtual, []);
  const files = fs?.files ?? [];
  const shownSha = fs?.sha ?? '';
  const byPath = useMemo(() => new Map(files.map((f) => [f.path, f])), [files]);
  const shows = (path: string, side: Side, line: number) => {
    const f = byPath.get(path);
    return f !== undefined && showsLine(f.hunks, side, line);
  };
  const index = useMemo(() => indexComments(reviews ?? [], shows), [reviews, byPath]);
  // A new composer goes with the commit of the diff it was opened on.
  const shaRef = useRef(shownSha);
  shaRef.current = shownSha;
  const openComposer = useMemo(() => (x: { path: string; side: Side; line: number }) => setTarget({ ...x, sha: shaRef.current }), []);
  const reload = () => { void model.loadChanges(pane, pr.number, pr.headSha); };
  useEffect(reload, [pane.id, pane.root, pr.number, pr.headSha]);

  useLayoutEffect(() => {
    const area = areaRef.current;
    if (!area) return;
    v.scroller = area.closest('.pr-scroll') as HTMLElement | null;
    const measure = () => {
      const charWidth = (rulerRef.current?.getBoundingClientRect().width ?? 0) / 50;
      const width = area.getBoundingClientRect().width;
      area.style.setProperty('--pr-diff-width', width + 'px');
      if (charWidth > 0) area.style.setProperty('--pr-char-width', charWidth + 'px');
      setAuto(autoMode(width, charWidth));
      const h = sampleRef.current?.getBoundingClientRect().height ?? 0;
      if (h > 0 && Math.abs(h - v.rowHeight.get()) > 0.5) v.rowHeight.set(h);
    };
    measure();
    const onScroll = () => v.schedule();
    v.scroller?.addEventListener('scroll', onScroll, { passive: true });
    const ro = typeof ResizeObserver === 'function' ? new ResizeObserver(() => { measure(); onScroll(); }) : undefined;
    ro?.observe(area);
    return () => { ro?.disconnect(); v.scroller?.removeEventListener('scroll', onScroll); };
  }, [v]);

  // A pull request of thousands of files draws its first files at once and
  // the others a batch a frame, so the first file shows without waiting for the last.
  const [drawn, setDrawn] = useState(FIRST_FILES);
  useEffect(() => {
    if (drawn >= files.length) return;
    const id = requestAnimationFrame(() => setDrawn((n) => n + FILES_PER_FRAME));
    return () => cancelAnimationFrame(id);
  }, [drawn, files.length]);
  const mode = choice ?? auto;
  const groups: PrFileDiff[][] = [];
  for (let i = 0; i < Math.min(drawn, files.length); i += FILE_GROUP) groups.push(files.slice(i, Math.min(i + FILE_GROUP, drawn)));
  const targetShown = target !== null && shows(target.path, target.side, target.line);
  // Comments on files no longer in the diff.
  const gone = [...index.outdated].filter(([path]) => !byPath.has(path));
  const errorBlock = fs?.status === 'error' && (
    <div class="diff-error">
      <pre class="pr-error">{fs.message}</pre>
      <button class="pr-btn" onClick={reload}>{t('pr.refresh')}</button>
    </div>
  );
  let list;
  if (files.length === 0) {
    if (fs?.status === 'error') list = errorBlock;
    else list = <p class="diff-note">{t(fs?.status === 'ready' ? 'pr.diff.empty' : 'pr.diff.loading')}</p>;
  } else {
    list = (
      <>
        {errorBlock}
        {target && !targetShown && (
          <div class="diff-detached">
            <div class="diff-path">{target.path + ':' + target.line}</div>
            <LineComposer key={targetKey(target)} wb={wb} pane={pane} number={pr.number} target={target} v={v}
              shownSha={shownSha} shown={false} setTarget={setTarget} />
          </div>
        )}
        {groups.map((g, gi) => (
          <div class="diff-group" key={gi}>
            {g.map((f, i) => (
              <FileBlock key={f.path} wb={wb} pane={pane} number={pr.number} file={f} order={gi * FILE_GROUP + i} mode={mode} index={index}
                target={target?.path === f.path ? target : null}
                setTarget={setTarget} openComposer={openComposer} v={v} shownSha={shownSha} />
            ))}
          </div>
        ))}
        {gone.map(([path, comments]) => (
          <div class="diff-file" data-path={path} key={'gone:' + path}>
            <div class="diff-file-header"><span class="diff-path">{path}</span></div>
            <div class="diff-outdated"><ThreadList comments={comments} open={openUrlOf(wb)} outdated /></div>
          </div>
        ))}
      </>
    );
  }
  const modeButton = (m: ViewMode, key: string) => (
    <button class={'pr-btn' + (mode === m ? ' is-pressed' : '')} aria-pressed={mode === m} onClick={() => setChoice(m)}>{t(key)}</button>
  );
  return (
    <div class="diff-tab" ref={areaRef}>
      <div class="diff-toolbar">
        <h3 class="pr-section-title">{t('pr.files')} <span class="diff-file-count">{formatCount(pr.diff.files)}</span></h3>
        <div class="diff-modes" role="group" aria-label={t('pr.diff.viewMode')}>
          {modeButton('unified', 'pr.diff.unified')}
          {modeButton('split', 'pr.diff.split')}
        </div>
      </div>
      <div class="diff-measure" aria-hidden="true">
        <span class="diff-ruler" ref={rulerRef}>{'0'.repeat(50)}</span>
        <div class="diff-row diff-unified" ref={sampleRef}><span class="diff-num">0</span><span class="diff-text">0</span></div>
      </div>
      {list}
    </div>
  );
}
