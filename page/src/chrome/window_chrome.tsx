// The frame around the panes: pane headers and status bars, the two
// sidebars, the "+" menu, caption buttons, the toast and the confirmation
// dialog. Every outside text (titles, branches, file names, command lines)
// is rendered as text.

import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { memo } from 'preact/compat';
import type { ComponentChildren } from 'preact';
import {
  activeLayout, lastSegment, paneOrder, possibleMoves, workspaceOf,
  type MoveDir, type PaneRecord, type PrPane, type Workspace,
} from '../workspace/layout';
import { t, tf } from '../messages/catalogue';
import { toasts } from './toasts';
import { confirmation } from './confirm';
import { Icon, FileTypeIcon, Spinner } from './icons';
import { formatCount } from './file_icons';
import { treeKey } from './file_tree';
import { parseButtonLayout, DEFAULT_CAPTION_LAYOUT, type CaptionButton, type CaptionLayout } from './close_flow';
import { LEFT_WIDTH, RIGHT_WIDTH, clampWidth, canClosePane, paneTitle, type Chrome } from './chrome_model';
import type { AgentView, TerminalSessionRecord } from '../sessions/records';
import { closePaneFlow, focusPane, runThenReturn, type Workbench } from '../workspace/workbench';
import { holdOverlay } from './overlay';
import { showToast } from './toasts';
import { prAreaOf } from '../pr/area';
import type { PrStateEntry } from '../pr/model';
import { CommandChip } from './command_chip';
import { useCutout, useDismiss, useEscapeReturns, useObservable } from './hooks';
import { beginSashGesture } from '../workspace/sash';
import { paneDragHandle, workspaceDragHandle } from '../dnd';
import { FooterDropLabel, footerDropping, groupDropClass, rowDropClass, useDropTarget } from '../dnd/indicators';

const chromeOf = (wb: Workbench): Chrome => wb.chrome!;
const stop = (e: Event) => e.stopPropagation();
const dragRegion = (on: boolean) => (on ? { 'data-tavik-drag-region': '' } : {});

// ---- agent glyph ----

export function AgentGlyph({ agent }: { agent: AgentView | null | undefined }) {
  const st = agent?.state;
  const glyph = (kind: string, title: string | undefined, body: ComponentChildren) => (
    <span class={'agent-glyph is-' + kind} title={title} role={title ? 'img' : undefined} aria-label={title}>{body}</span>
  );
  if (!st || st.kind === 'idle') return glyph('idle', undefined, <span class="dot" />);
  switch (st.kind) {
    case 'working': return glyph('working', t('agent.working'), <Spinner />);
    case 'needsYou':
      return st.reason === 'permission'
        ? glyph('permission', t('agent.permission'), <Icon name="alert" />)
        : glyph('reply', t('agent.reply'), <Icon name="hand" />);
    case 'done':
      return agent?.fields?.interrupted === 'true'
        ? glyph('interrupted', t('agent.interrupted'), <Icon name="slashed" />)
        : glyph('done', t('agent.done'), <Icon name="check" />);
    case 'error': return glyph('error', t('agent.error'), <Icon name="alert" />);
  }
  return null;
}

// ---- pane header and menu ----

const MOVE_PAD: MoveDir[][] = [['upLeft', 'left', 'downLeft'], ['up', 'down'], ['upRight', 'right', 'downRight']];
const MOVE_KEYS: Record<MoveDir, string> = {
  up: 'pane.moveUp', down: 'pane.moveDown', left: 'pane.moveLeft', right: 'pane.moveRight',
  upLeft: 'pane.moveUpLeft', downLeft: 'pane.moveDownLeft', upRight: 'pane.moveUpRight', downRight: 'pane.moveDownRight',
};
const MOVE_ARROWS: Record<MoveDir, string> = {
  up: '↑', down: '↓', left: '←', right: '→', upLeft: '↖', downLeft: '↙', upRight: '↗', downRight: '↘',
};

export interface MenuAt { x: number; y: number }

// A fixed menu's top left at `at`, moved back inside the window where it
// would run past an edge (it is measured once laid out).
function usePlacedAt(ref: { current: HTMLElement | null }, at: MenuAt): void {
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const margin = 4;
    const { width, height } = el.getBoundingClientRect();
    const fit = (v: number, size: number, room: number) => Math.max(margin, Math.min(v, room - size - margin));
    el.style.left = fit(at.x, width, window.innerWidth) + 'px';
    el.style.top = fit(at.y, height, window.innerHeight) + 'px';
  }, [at.x, at.y]);
}

// Where a menu opened from a button goes: under the button, its left edges aligned.
const menuUnder = (button: Element): MenuAt => {
  const r = button.getBoundingClientRect();
  return { x: r.left, y: r.bottom + 2 };
};

export function PaneMenu({ wb, pane, at, close }: { wb: Workbench; pane: PaneRecord; at: MenuAt; close: () => void }) {
  const s = useObservable(wb.ws.store);
  const layout = workspaceOf(s, pane.id)?.layout ?? activeLayout(s);
  const moves = new Set(possibleMoves(layout, pane.id));
  const closable = canClosePane(s);
  const here = workspaceOf(s, pane.id);
  const others = s.workspaces.filter((w) => w !== here);
  const ref = useRef<HTMLDivElement>(null);
  const run = (fn: () => unknown) => () => { const from = ref.current; close(); runThenReturn(wb, fn, from); };
  const item = (label: string, fn: () => unknown) => <button class="menu-item" role="menuitem" onClick={run(fn)}>{label}</button>;
  usePlacedAt(ref, at);
  useCutout(wb, ref);
  // Shown, it holds the overlay: a native terminal under it gives the page the
  // keyboard, so Escape reaches it, and takes the keyboard back after.
  useLayoutEffect(() => holdOverlay(), []);
  useEscapeReturns(wb, ref, close);
  return (
    // Inside the header's drag region: a press that dismisses it moves no window.
    <div class="popup-layer" data-tavik-no-drag="" onMouseDown={stop}>
      <div class="popup-backdrop" onClick={close} />
      <div class="popup-menu pane-menu" role="menu" ref={ref}>
        {item(t('pane.splitRight') ?? '', () => wb.ws.splitRight(pane.id))}
        {item(t('pane.splitDown') ?? '', () => wb.ws.splitDown(pane.id))}
        {moves.size > 0 && (
          <div class="menu-section">
            <div class="menu-section-title">{t('pane.move')}</div>
            <div class="move-pad">
              {MOVE_PAD.map((col, i) => (
                <div class="move-pad-col" key={i}>
                  {col.filter((d) => moves.has(d)).map((d) => (
                    <button key={d} class="move-btn" title={t(MOVE_KEYS[d])} aria-label={t(MOVE_KEYS[d])}
                      onClick={run(() => wb.ws.dispatch({ type: 'movePane', id: pane.id, dir: d }))}>{MOVE_ARROWS[d]}</button>
                  ))}
                </div>
              ))}
            </div>
          </div>
        )}
        {closable && (
          <div class="menu-section">
            <div class="menu-section-title">{t('pane.moveToWorkspace')}</div>
            {others.map((w) => (
              <button key={w.id} class="menu-item" role="menuitem" onClick={run(() => wb.ws.moveToWorkspace(pane.id, w.id))}>
                {w.name.trim() || t('pane.workspaceFallback')}
              </button>
            ))}
            {item(t('sidebar.newWorkspace') ?? '', () => wb.ws.moveToNewWorkspace(pane.id))}
          </div>
        )}
        {closable && (pane.kind === 'terminal' || pane.kind === 'editor') &&
          item(t('pane.detach') ?? '', () => { focusPane(wb, pane.id); wb.registry.execute('pane.detach'); })}
        {closable && item(t('pane.closeItem') ?? '', () => closePaneFlow(wb, pane.id))}
      </div>
    </div>
  );
}

// A pull-request pane's name before its pull request has loaded says what stands in its way.
function prLabel(pane: PrPane, st: PrStateEntry | undefined): string {
  if (pane.title) return pane.title;
  const key = st?.status === 'error' ? 'pr.failedTitle' : st?.status === 'empty' ? 'pr.noPrTitle' : 'pr.loading';
  return t(key) ?? '';
}

export function PaneHeader({ wb, pane, focused, touchesTop }: { wb: Workbench; pane: PaneRecord; focused: boolean; touchesTop: boolean }) {
  const chrome = chromeOf(wb);
  const records = useObservable(chrome.sessions.records);
  const prStates = useObservable(prAreaOf(wb).model.prStates);
  const s = useObservable(wb.ws.store);
  const [menu, setMenu] = useState<MenuAt | null>(null);
  const rec = records.get(pane.id);
  const title = pane.kind === 'pr' ? prLabel(pane, prStates.get(pane.id)) : paneTitle(pane, rec);
  return (
    <header class={'pane-header' + (focused ? ' is-focused' : '')} {...dragRegion(touchesTop)}>
      <span class="pane-status" {...dragRegion(touchesTop)}>
        {pane.kind === 'terminal' && <AgentGlyph agent={rec?.agent} />}
      </span>
      <div class="pane-title-pill" data-tavik-no-drag="" title={rec?.cwd || pane.cwd || undefined}
        onPointerDown={paneDragHandle(wb, pane.id)}>
        <span class="pane-title">{title}</span>
        <button class="icon-btn pane-menu-btn" title={t('pane.menuHint')} aria-label={t('pane.menu')}
          onMouseDown={stop} onClick={(e) => setMenu(menu ? null : menuUnder(e.currentTarget))}><Icon name="dots" /></button>
      </div>
      <div class="pane-actions" {...dragRegion(touchesTop)}>
        {canClosePane(s) && (
          <button class="icon-btn pane-close-btn" title={t('pane.close')} aria-label={t('pane.close')}
            onMouseDown={stop} onClick={() => void closePaneFlow(wb, pane.id)}><Icon name="cross" /></button>
        )}
      </div>
      {menu && <PaneMenu wb={wb} pane={pane} at={menu} close={() => setMenu(null)} />}
    </header>
  );
}

// ---- status bars ----

const DiffCounts = ({ add, del }: { add: number; del: number }) =>
  add > 0 || del > 0 ? <span class="diff-counts"><span class="diff-add">+{formatCount(add)}</span> <span class="diff-del">−{formatCount(del)}</span></span> : null;

export function TerminalStatusBar({ wb, pane }: { wb: Workbench; pane: PaneRecord }) {
  const chrome = chromeOf(wb);
  const rec = useObservable(chrome.sessions.records).get(pane.id);
  const folder = rec?.cwd || pane.cwd;
  const git = rec?.git;
  return (
    <footer class="pane-statusbar">
      <span class="status-folder" title={folder}>
        <Icon name="folder" /><span class="status-text">{folder ? lastSegment(folder) : '…'}</span>
      </span>
      {git && (
        <span class="status-branch" title={`${git.repoName} · base ${git.base}`}>
          <Icon name={git.isWorktree ? 'fork' : 'branch'} /><span class="status-text">{git.label}</span>
        </span>
      )}
      {git && (
        <button class="status-pr" title={t('pane.openPr')} aria-label={t('pane.openPr')} onMouseDown={stop}
          onClick={() => void prAreaOf(wb).openPrPane(pane.id)}>PR</button>
      )}
      <CommandChip wb={wb} pane={pane} />
      {git && <DiffCounts add={git.diff?.additions ?? 0} del={git.diff?.deletions ?? 0} />}
    </footer>
  );
}

// ---- left sidebar ----

interface RowFields {
  title: string; agentKind: string | null; agent: AgentView | null; runOutcome: string | null; seen: boolean;
  lastExit: number | null; cwd: string; branch: string | null; isWorktree: boolean; additions: number; deletions: number;
}

function rowFields(pane: PaneRecord, rec: TerminalSessionRecord | undefined): RowFields {
  const g = rec?.git;
  return {
    title: paneTitle(pane, rec), agentKind: rec?.agentKind ?? null, agent: rec?.agent ?? null,
    runOutcome: rec?.run?.outcome ?? null, seen: rec?.seen ?? true, lastExit: rec?.lastExit ?? null,
    cwd: rec?.cwd ?? '', branch: g ? g.label : null, isWorktree: g?.isWorktree ?? false,
    additions: g?.diff?.additions ?? 0, deletions: g?.diff?.deletions ?? 0,
  };
}

const LOGOS = new Set(['claude', 'codex', 'grok', 'copilot']);

const TerminalRow = memo(function TerminalRow({ f, paneCwd, paneTitleText, activeWs, onPick, focused }: {
  f: RowFields; paneCwd: string; paneTitleText: string; activeWs: boolean; onPick: () => void; focused: boolean;
}) {
  let slot: ComponentChildren = null;
  if (f.agent && f.agent.state.kind !== 'idle') slot = <AgentGlyph agent={f.agent} />;
  else if (f.runOutcome === 'running') slot = <Spinner title={t('sidebar.running')} />;
  else if (!activeWs && !f.seen && f.lastExit !== null) {
    slot = f.lastExit === 0
      ? <span class="row-mark is-finished" title={t('sidebar.finished')}><span class="dot" /></span>
      : <span class="row-mark is-failed" title={t('sidebar.failed')}><Icon name="alert" /></span>;
  } else if (f.agent) slot = <AgentGlyph agent={f.agent} />;
  return (
    <div class={'sidebar-row' + (focused ? ' is-focused' : '')} title={f.cwd || paneCwd || paneTitleText} onClick={onPick}>
      <span class="row-icon" title={f.agentKind ?? undefined}>
        {f.agentKind && <Icon name={LOGOS.has(f.agentKind) ? f.agentKind : 'robot'} />}
      </span>
      <span class="row-text">
        <span class="row-label">{f.title}</span>
        {f.branch !== null && (
          <span class="row-meta">
            <Icon name={f.isWorktree ? 'fork' : 'branch'} /><span>{f.branch}</span>
            {(f.additions > 0 || f.deletions > 0) && <span class="row-diff"><span class="diff-add">+{formatCount(f.additions)}</span> <span class="diff-del">−{formatCount(f.deletions)}</span></span>}
          </span>
        )}
      </span>
      <span class="row-status">{slot}</span>
    </div>
  );
}, (a, b) => a.activeWs === b.activeWs && a.focused === b.focused && a.paneCwd === b.paneCwd && a.paneTitleText === b.paneTitleText
  && JSON.stringify(a.f) === JSON.stringify(b.f));

function SidebarRow({ wb, w, pane, active }: { wb: Workbench; w: Workspace; pane: PaneRecord; active: boolean }) {
  const records = useObservable(chromeOf(wb).sessions.records);
  const prStates = useObservable(prAreaOf(wb).model.prStates);
  const focused = active && w.layout.focusedPaneId === pane.id;
  const pick = () => focusPane(wb, pane.id);
  if (pane.kind === 'terminal') {
    return <TerminalRow f={rowFields(pane, records.get(pane.id))} paneCwd={pane.cwd} paneTitleText={pane.title}
      activeWs={active} focused={focused} onPick={pick} />;
  }
  if (pane.kind === 'pr') {
    const label = prLabel(pane, prStates.get(pane.id));
    return (
      <div class={'sidebar-row' + (focused ? ' is-focused' : '')} title={[pane.title, pane.branch].join(' · ')} onClick={pick}>
        <span class="row-icon" title={t('sidebar.pr')}><Icon name="pr" /></span>
        <span class="row-text"><span class="row-label">{label}</span>
          <span class="row-meta"><Icon name="branch" /><span>{pane.branch}</span></span></span>
        <span class="row-status" />
      </div>
    );
  }
  const extra = pane.files.length > 1 ? ` +${pane.files.length - 1}` : '';
  return (
    <div class={'sidebar-row' + (focused ? ' is-focused' : '')} title={pane.activePath} onClick={pick}>
      <span class="row-icon"><FileTypeIcon name={pane.title} /></span>
      <span class="row-text"><span class="row-label">{pane.title + extra}</span></span>
      <span class="row-status" />
    </div>
  );
}

export function LeftSidebar({ wb }: { wb: Workbench }) {
  const s = useObservable(wb.ws.store);
  const width = useObservable(chromeOf(wb).leftWidth);
  const drag = useDropTarget();
  const groups = useRef<HTMLDivElement>(null);
  // The active workspace's group stays in view at every switch.
  useLayoutEffect(() => {
    const box = groups.current;
    const group = box && [...box.children].find((c) => (c as HTMLElement).dataset.workspaceId === s.activeId);
    if (!box || !group) return;
    const g = group.getBoundingClientRect(), b = box.getBoundingClientRect();
    if (g.top < b.top) box.scrollTop -= b.top - g.top;
    else if (g.bottom > b.bottom) box.scrollTop += Math.min(g.bottom - b.bottom, g.top - b.top);
  }, [s.activeId]);
  return (
    <aside class="sidebar sidebar-left" style={{ width: width + 'px' }}>
      <div class="sidebar-titlebar" data-tavik-drag-region="" />
      <div class="sidebar-groups" ref={groups}>
        {s.workspaces.map((w, gi) => {
          const ids = paneOrder(w);
          const active = w.id === s.activeId;
          const rows = ids.map((id, i) => (
            <div key={id} class={'row-slot' + rowDropClass(drag, w.id, i, ids.length)} data-row-index={i}
              onPointerDown={paneDragHandle(wb, id, w.id)}>
              <SidebarRow wb={wb} w={w} pane={w.layout.panes[id]} active={active} />
            </div>
          ));
          return (
            <div class={'group-slot' + groupDropClass(drag, w.id, gi, s.workspaces.length)} key={w.id}
              data-workspace-id={w.id} onPointerDown={workspaceDragHandle(wb, w.id)}>
              {ids.length === 1 && rows}
              {ids.length > 1 && <div class={'group-box' + (active ? ' is-active' : '')}>{rows}</div>}
            </div>
          );
        })}
      </div>
      <div class="sidebar-footer">
        {footerDropping(drag) ? <FooterDropLabel /> : (
          <button class="sidebar-new-workspace" onClick={() => void wb.ws.newWorkspaceWithTerminal()}>
            <Icon name="plus" /><span>{t('sidebar.newWorkspace')}</span>
          </button>
        )}
      </div>
    </aside>
  );
}

// ---- sidebar sashes ----

export function SidebarSash({ wb, side }: { wb: Workbench; side: 'left' | 'right' }) {
  const chrome = chromeOf(wb);
  const value = side === 'left' ? chrome.leftWidth : chrome.rightWidth;
  const range = side === 'left' ? LEFT_WIDTH : RIGHT_WIDTH;
  const onPointerDown = (e: PointerEvent) => {
    if (e.button !== 0) return;
    const sash = e.currentTarget as HTMLElement;
    const start = value.get();
    const origin = e.clientX;
    let width = start;
    e.preventDefault();
    sash.setPointerCapture?.(e.pointerId);
    const gesture = beginSashGesture(wb);
    const move = (ev: PointerEvent) => {
      const travel = ev.clientX - origin;
      width = clampWidth(side === 'left' ? start + travel : start - travel, range);
      value.set(width);
      gesture.moved();
    };
    const end = () => {
      sash.removeEventListener('pointermove', move);
      sash.removeEventListener('pointerup', end);
      sash.removeEventListener('pointercancel', end);
      value.set(width);
      gesture.end();
    };
    sash.addEventListener('pointermove', move);
    sash.addEventListener('pointerup', end);
    sash.addEventListener('pointercancel', end);
  };
  return <div class={'sidebar-sash sidebar-sash-' + side} onPointerDown={onPointerDown} onDblClick={() => value.set(range.start)} />;
}

// ---- right sidebar ----

function revealAppName(platform: string): string {
  if (/mac|iphone|ipad/i.test(platform)) return 'Finder';
  if (/win/i.test(platform)) return 'File Explorer';
  return 'Files';
}

function FileTreePanel({ wb, root }: { wb: Workbench; root: string }) {
  const files = chromeOf(wb).files;
  useObservable(files.version);
  const sel = useObservable(files.selected);
  const [ctx, setCtx] = useState<{ x: number; y: number; path: string } | null>(null);
  const ctxRef = useRef<HTMLDivElement>(null);
  useDismiss(ctxRef, ctx !== null, () => setCtx(null));
  useCutout(wb, ctxRef, ctx !== null);
  useEffect(() => { files.ensureRoot(root); }, [root]);
  const rows = files.rows(root);
  const open = (path: string) => wb.registry.execute('file.open', { path, cwd: root });
  const onKey = (e: KeyboardEvent) => {
    if (treeKey(files, root, e.key, open)) { e.preventDefault(); e.stopPropagation(); }
  };
  const reveal = async (path: string) => {
    setCtx(null);
    try { await wb.rt.commands.revealPath({ path }); } catch (err) { showToast(t('filesTree.revealFailed') ?? '', err); }
  };
  return (
    <div class="file-tree" tabIndex={0} onKeyDown={onKey} role="tree">
      {rows.length === 0 && <div class="secondary file-tree-empty">{t('filesSidebar.emptyDir')}</div>}
      {rows.map((r) => {
        const selected = sel?.root === root && sel.path === r.path;
        return (
          <div key={r.path} class={'tree-row' + (selected ? ' is-selected' : '')} role="treeitem" title={r.name}
            style={{ paddingLeft: r.depth * 14 + 8 + 'px' }}
            onClick={() => { files.select(root, r.path); if (r.isDir) files.toggle(root, r.path); else open(r.path); }}
            onContextMenu={(e) => {
              e.preventDefault();
              files.select(root, r.path);
              setCtx({ x: Math.min(e.clientX, window.innerWidth - 260), y: Math.min(e.clientY, window.innerHeight - 120), path: r.path });
            }}>
            <span class={'tree-chevron' + (r.expanded ? ' is-open' : '')}>{r.isDir && <Icon name="chevron" />}</span>
            <FileTypeIcon name={r.name} dir={r.isDir} open={r.expanded} />
            <span class="tree-name">{r.name}</span>
          </div>
        );
      })}
      {ctx && (
        <div class="popup-menu context-menu" ref={ctxRef} style={{ left: ctx.x + 'px', top: ctx.y + 'px' }} role="menu">
          <button class="menu-item" role="menuitem" onClick={() => void reveal(ctx.path)}>
            {tf('filesTree.reveal', { app: revealAppName(navigator.platform ?? '') })}
          </button>
        </div>
      )}
    </div>
  );
}

// The sidebar clips what runs past its edges: the list is placed in the
// window instead, under its button and inside the window's edges.
function FolderMenu({ wb, at, children }: { wb: Workbench; at: MenuAt; children: ComponentChildren }) {
  const ref = useRef<HTMLDivElement>(null);
  usePlacedAt(ref, at);
  useCutout(wb, ref);
  return <div class="popup-menu folder-menu" role="menu" ref={ref} data-tavik-no-drag="">{children}</div>;
}

export function RightSidebar({ wb }: { wb: Workbench }) {
  const chrome = chromeOf(wb);
  const width = useObservable(chrome.rightWidth);
  const tabs = useObservable(chrome.files.tabs);
  const active = useObservable(chrome.files.activeRoot);
  // Where the list of all folders opens, while it is open.
  const [all, setAll] = useState<MenuAt | null>(null);
  const allRef = useRef<HTMLDivElement>(null);
  useDismiss(allRef, all !== null, () => setAll(null));
  return (
    <aside class="sidebar sidebar-right" style={{ width: width + 'px' }}>
      <div class="sidebar-titlebar" data-tavik-drag-region="">
        <div class="folder-tabs">
          {tabs.map((tab) => (
            <button key={tab.root} class={'folder-tab' + (tab.root === active ? ' is-active' : '')} title={tab.root}
              onClick={() => chrome.files.pick(tab.root)}>{tab.label ? tab.label[0].toUpperCase() : '?'}</button>
          ))}
          {tabs.length > 0 && (
            <div class="folder-tabs-all" ref={allRef}>
              <button class="icon-btn" title={t('filesSidebar.allTabs')} aria-label={t('filesSidebar.allTabs')}
                onClick={(e) => setAll(all ? null : menuUnder(e.currentTarget))}><Icon name="chevron" /></button>
              {all && (
                <FolderMenu wb={wb} at={all}>
                  {tabs.map((tab) => (
                    <button key={tab.root} class="menu-item" role="menuitemradio" aria-checked={tab.root === active}
                      onClick={() => { chrome.files.pick(tab.root); setAll(null); }}>
                      <span class="menu-check">{tab.root === active ? '✓' : ''}</span>{tab.label}
                    </button>
                  ))}
                </FolderMenu>
              )}
            </div>
          )}
        </div>
      </div>
      {tabs.length === 0 ? <div class="secondary file-tree-empty">{t('filesSidebar.noTabs')}</div>
        : active ? <FileTreePanel wb={wb} root={active} key={active} /> : null}
    </aside>
  );
}

// ---- "+" menu and caption buttons ----

export function PlusMenu({ wb }: { wb: Workbench }) {
  const chrome = chromeOf(wb);
  const active = useObservable(chrome.files.activeRoot);
  const records = useObservable(chrome.sessions.records);
  const inRepo = active !== null && [...records.values()].some((r) => r.git?.root === active);
  const [open, setOpen] = useState(false);
  const [naming, setNaming] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  useCutout(wb, menuRef, open);
  const close = () => { setOpen(false); setNaming(false); };
  useDismiss(ref, open && !naming, close);
  useEffect(() => {
    if (!naming) return;
    const onDown = (e: MouseEvent) => { if (ref.current && e.target instanceof Node && !ref.current.contains(e.target)) close(); };
    document.addEventListener('mousedown', onDown, true);
    return () => document.removeEventListener('mousedown', onDown, true);
  }, [naming]);
  return (
    <div class="plus-menu" ref={ref}>
      <button class="icon-btn" title={t('filesSidebar.add')} aria-label={t('filesSidebar.add')} onClick={() => (open ? close() : setOpen(true))}>
        <Icon name="plus" />
      </button>
      {open && (
        <div class="popup-menu" role="menu" ref={menuRef}>
          <button class="menu-item" role="menuitem" onClick={() => { close(); wb.registry.execute('terminal.new'); }}>{t('cmd.terminalNew')}</button>
          {inRepo && <button class="menu-item" role="menuitem" onClick={() => { close(); wb.registry.execute('pr.list'); }}>{t('pr.pickList')}</button>}
          {!naming ? (
            <button class="menu-item" role="menuitem" disabled={!active} onClick={() => setNaming(true)}>{t('filesSidebar.newFile')}</button>
          ) : (
            <input class="menu-input" placeholder={t('filesSidebar.newFileName')} autoFocus ref={(el) => el?.focus()}
              onKeyDown={(e) => {
                const input = e.currentTarget as HTMLInputElement;
                if (e.key === 'Enter') {
                  e.preventDefault();
                  const name = input.value.trim();
                  close();
                  if (name && active) wb.registry.execute('file.new', { dir: active, name });
                } else if (e.key === 'Escape') {
                  e.preventDefault();
                  e.stopPropagation();
                  setNaming(false);
                }
              }} />
          )}
        </div>
      )}
    </div>
  );
}

export function CaptionButtons({ wb }: { wb: Workbench }) {
  const [layout, setLayout] = useState<CaptionLayout>(DEFAULT_CAPTION_LAYOUT);
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    let live = true;
    wb.rt.commands.windowButtonLayout().then((text) => { if (live) setLayout(parseButtonLayout(text)); }, () => {});
    const read = () => wb.rt.commands.windowIsMaximized().then((m) => { if (live && typeof m === 'boolean') setMaximized(m); }, () => {});
    void read();
    window.addEventListener('resize', read);
    return () => { live = false; window.removeEventListener('resize', read); };
  }, [wb]);
  const button = (name: CaptionButton) => {
    const spec = {
      minimize: { label: t('menu.minimize'), icon: 'minus', click: () => wb.rt.commands.windowMinimize().catch(() => {}) },
      maximize: {
        label: t(maximized ? 'menu.restore' : 'menu.maximize'), icon: maximized ? 'squares' : 'square',
        click: () => wb.rt.commands.windowToggleMaximize()
          .then(() => wb.rt.commands.windowIsMaximized())
          .then((m) => { if (typeof m === 'boolean') setMaximized(m); }, () => {}),
      },
      close: { label: t('menu.closeWindow'), icon: 'cross', click: () => chromeOf(wb).closeFlow.requestWindowClose() },
    }[name];
    return (
      <button key={name} class={'window-caption-btn' + (name === 'close' ? ' is-close' : '')} title={spec.label}
        aria-label={spec.label} onMouseDown={stop} onClick={() => void spec.click()}><Icon name={spec.icon} /></button>
    );
  };
  return (
    <>
      {layout.left.length > 0 && <div class="window-caption-controls is-leading">{layout.left.map(button)}</div>}
      {layout.right.length > 0 && <div class="window-caption-controls is-trailing">{layout.right.map(button)}</div>}
    </>
  );
}

// ---- notices ----

export function ToastView({ wb }: { wb: Workbench }) {
  const list = useObservable(toasts);
  const toast = list[list.length - 1];
  const ref = useRef<HTMLDivElement>(null);
  useCutout(wb, ref, toast !== undefined);
  if (!toast) return null;
  return (
    <div class="toasts" ref={ref}>
      <div class="toast" key={toast.id} role="status">
        <div class="toast-title">{toast.title}</div>
        {toast.body !== undefined && <div class="toast-body">{toast.body}</div>}
        <div class="toast-actions">
          {(toast.actions ?? []).map((a, i) => (
            <button key={i} class={'toast-action' + (a.primary ? ' primary' : '')} onClick={a.onClick}>
              {a.icon && <Icon name={a.icon} />}{a.label}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}

export function ConfirmView({ wb }: { wb: Workbench }) {
  const c = useObservable(confirmation);
  const okRef = useRef<HTMLButtonElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const ref = useRef<HTMLDivElement>(null);
  useCutout(wb, ref, c !== null);
  useEffect(() => {
    if (!c) return;
    (c.unsaved ? cancelRef : okRef).current?.focus();
  }, [c]);
  if (!c) return null;
  return (
    <div class="confirm-backdrop" onMouseDown={(e) => { if (e.target === e.currentTarget) c.answer(false); }}>
      <div class="confirm-dialog" role="alertdialog" aria-label={c.title} ref={ref}>
        <div class="confirm-title">{c.title}</div>
        <div class="confirm-body">{c.body}</div>
        <div class="confirm-buttons">
          <button ref={cancelRef} data-confirm-answer="no" onClick={() => c.answer(false)}>{c.cancel}</button>
          <button ref={okRef} data-confirm-answer="yes" class={c.danger ? 'danger' : 'primary'} onClick={() => c.answer(true)}>{c.confirm}</button>
        </div>
      </div>
    </div>
  );
}

export function ProcessDebugPanel({ wb }: { wb: Workbench }) {
  const cat = chromeOf(wb).catalog;
  const open = useObservable(cat.debugOpen);
  useObservable(cat.catalog);
  const log = useObservable(cat.log);
  if (!open) return null;
  const entries = cat.entries().sort((a, b) => b.lastAt - a.lastAt);
  return (
    <div class="debug-panel" role="dialog" aria-label={t('process.debugTitle')}>
      <div class="debug-head">
        <span class="section-title">{t('process.debugTitle')}</span>
        <span>{entries.length}</span>
        <button onClick={() => cat.clear()}>{t('process.debugClear')}</button>
        <button onClick={() => cat.debugOpen.set(false)}>{t('process.debugClose')}</button>
      </div>
      <div class="section-title">{t('process.debugCatalog')}</div>
      {entries.length === 0 && <div class="secondary">{t('process.historyEmpty')}</div>}
      {entries.map((e) => (
        <div class="debug-entry" key={e.id}>
          <div title={e.cmd}>{e.title}</div>
          <div class="secondary">{[e.outcome, e.kind, e.source, e.sourcePaneId && 'src=' + e.sourcePaneId.slice(0, 8),
            e.observerPtyId && 'obs=' + e.observerPtyId.slice(0, 8)].filter(Boolean).join(' · ')}</div>
          <div class="secondary">root={e.projectRoot}</div>
          <div class="secondary">cwd={e.cwd}</div>
          <div class="secondary mono">{e.cmd}</div>
        </div>
      ))}
      <div class="section-title">{t('process.debugLog')}</div>
      {log.length === 0 && <div class="secondary">—</div>}
      {log.slice(-30).reverse().map((l, i) => (
        <div class="debug-entry" key={i}>
          <div>{l.decision}{typeof l.detail.recipe === 'string' ? ' · ' + l.detail.recipe : ''}</div>
          <div class="secondary">{[l.detail.source, l.detail.reason, l.detail.projectRoot].filter(Boolean).join(' · ')}</div>
          <div class="secondary mono">{typeof l.detail.raw === 'string' ? l.detail.raw : ''}</div>
        </div>
      ))}
    </div>
  );
}
