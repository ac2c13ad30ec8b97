// The application shell: the sidebars, the active workspace's split tree of
// panes with their headers and status bars, its sashes, and the notices.

import { render } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { activeLayout, activeWorkspace, firstLeaf, type BranchNode, type LayoutNode, type PaneRecord, type PrPane } from '../workspace/layout';
import { showToast } from '../chrome/toasts';
import { t } from '../messages/catalogue';
import { keyHint } from '../keys/keybindings';
import { COLUMN_MIN_PX, ROW_MIN_PX, beginSashGesture, dragFraction } from '../workspace/sash';
import type { TerminalHost } from '../terminal/terminal_host';
import { focusFocusedPane, runThenReturn, type Workbench } from '../workspace/workbench';
import { runEditRow, type EditName } from '../menu/edit';
import {
  CaptionButtons, ConfirmView, LeftSidebar, PaneHeader, PlusMenu, ProcessDebugPanel, RightSidebar,
  SidebarSash, TerminalStatusBar, ToastView,
} from '../chrome/window_chrome';
import { useObservable } from '../chrome/hooks';
import { Icon } from '../chrome/icons';
import { NativePaneSlot } from '../terminal/native_pane_slot';
import { NativePaneBinder } from '../terminal/native_panes';
import { transport } from '../runtime/transport';
import { EditorPaneView } from '../editor/editor_pane';
import { DragGhost, PaneDropOverlay } from '../dnd/indicators';
import { PaletteView } from '../palette/view';
import { PaneBoundary } from '../workspace/pane_boundary';
import { AppMenuButton } from '../menu/view';
import { buildAppMenu } from '../menu/model';

// Which slot currently owns each session's view; a stale slot never attaches.
const slotOwners = new Map<string, object>();

// The pane whose view is being attached (see PageTerminalSlot).
let attachingPane: string | undefined;

function PageTerminalSlot({ pane, wb }: { pane: PaneRecord; wb: Workbench }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const token = {};
    let mounted = true;
    slotOwners.set(pane.id, token);
    const host: TerminalHost = wb.host;
    host.ensure(pane.id, (view) =>
      view.onTitleChange((title) => wb.ws.dispatch({ type: 'updateTitle', id: pane.id, title })),
    ).then((view) => {
      if (!mounted || slotOwners.get(pane.id) !== token || !ref.current) return;
      // Attaching takes the keyboard focus. That focus is not the user's
      // choice: a pane mounted again (its workspace shown again, a split
      // around it) leaves the layout's focused pane as it is and hands the
      // keys back to it.
      const focused = activeLayout(wb.ws.store.get()).focusedPaneId;
      attachingPane = pane.id;
      try {
        view.attach(ref.current);
      } finally {
        attachingPane = undefined;
      }
      if (focused === undefined) {
        wb.ws.dispatch({ type: 'focusPane', id: pane.id });
      } else if (focused !== pane.id) {
        // An editor whose file is still loading has no view to take them yet.
        view.blur();
        focusFocusedPane(wb);
      }
    }, (e) => {
      if (mounted) showToast(t('toast.attachFailed') ?? '', e);
    });
    return () => {
      mounted = false;
      if (slotOwners.get(pane.id) === token) {
        slotOwners.delete(pane.id);
        host.get(pane.id)?.detach();
      }
    };
  }, [pane.id, wb]);
  return <div class="pane-slot" ref={ref} />;
}

// The pull-request views load with the first pull-request pane: their
// syntax grammars are a large part of the page's script and memory.
type PrViews = typeof import('../pr/pane');
let prViews: PrViews | undefined;
let prViewsLoad: Promise<PrViews> | undefined;

function usePrViews(): PrViews | undefined {
  const [views, setViews] = useState(prViews);
  useEffect(() => {
    if (views) return;
    let mounted = true;
    prViewsLoad ??= import('../pr/pane').then((m) => (prViews = m));
    prViewsLoad.then((m) => { if (mounted) setViews(m); }, (e) => {
      if (mounted) showToast(t('toast.unexpected') ?? '', e);
    });
    return () => { mounted = false; };
  }, []);
  return views;
}

function PrBody({ wb, pane, focused }: { wb: Workbench; pane: PrPane; focused: boolean }) {
  const views = usePrViews();
  return views ? <views.PrPaneBody wb={wb} pane={pane} focused={focused} /> : <div class="pane-slot" />;
}

function PrStatus({ wb, pane }: { wb: Workbench; pane: PrPane }) {
  const views = usePrViews();
  return views ? <views.PrStatusBar wb={wb} pane={pane} /> : null;
}

const nativeInvoke = <T,>(cmd: string, args?: Record<string, unknown>) => transport().invoke<T>(cmd, args);

export interface Edges { top: boolean; left: boolean; right: boolean }

function PaneView({ pane, wb, focused, share, edges }: { pane: PaneRecord; wb: Workbench; focused: boolean; share: number; edges: Edges }) {
  const onFocus = () => {
    if (attachingPane === pane.id) return;
    // The store, not the last render: a dispatch may not have rendered yet.
    if (activeLayout(wb.ws.store.get()).focusedPaneId !== pane.id) wb.ws.dispatch({ type: 'focusPane', id: pane.id });
  };
  const chromed = pane.kind === 'terminal' || pane.kind === 'pr';
  const cls = 'pane' + (focused ? ' is-focused' : '') + (edges.top ? ' touch-top' : '')
    + (edges.left ? ' touch-left' : '') + (edges.right ? ' touch-right' : '');
  return (
    <section
      class={cls}
      style={{ flex: `${share} 1 0px` }}
      data-pane-id={pane.id}
      onMouseDown={onFocus}
      onFocusIn={onFocus}
    >
      {chromed && wb.chrome && <PaneHeader wb={wb} pane={pane} focused={focused} touchesTop={edges.top} />}
      <PaneBoundary>
        {pane.kind === 'editor' && wb.editor ? <EditorPaneView wb={wb} pane={pane} touchesTop={edges.top} />
          : pane.kind === 'pr' ? <PrBody wb={wb} pane={pane} focused={focused} />
          : pane.kind !== 'terminal' ? <div class="pane-slot" />
          : wb.host.binder instanceof NativePaneBinder
            ? <NativePaneSlot id={pane.id} binder={wb.host.binder} invoke={nativeInvoke} />
            : <PageTerminalSlot pane={pane} wb={wb} />}
        {wb.chrome && pane.kind === 'terminal' && <TerminalStatusBar wb={wb} pane={pane} />}
        {wb.chrome && pane.kind === 'pr' && <PrStatus wb={wb} pane={pane} />}
      </PaneBoundary>
      <PaneDropOverlay paneId={pane.id} />
    </section>
  );
}

function Sash({ node, path, index, wb }: { node: BranchNode; path: number[]; index: number; wb: Workbench }) {
  const row = node.orientation === 'row';
  const [dragging, setDragging] = useState(false);
  const neighbours = (el: HTMLElement) => [el.previousElementSibling as HTMLElement, el.nextElementSibling as HTMLElement];

  const resizeTo = (f: number, total: number) => {
    const sizes = node.sizes.slice();
    sizes[index] = f;
    sizes[index + 1] = total - f;
    wb.ws.dispatch({ type: 'resize', path, sizes });
  };

  const onPointerDown = (e: PointerEvent) => {
    if (e.button !== 0) return;
    const sash = e.currentTarget as HTMLElement;
    const parent = sash.parentElement;
    if (!parent) return;
    const length = (el: Element) => (row ? el.getBoundingClientRect().width : el.getBoundingClientRect().height);
    const kids = [...parent.children].filter((c) => !c.classList.contains('sash'));
    const available = kids.reduce((a, c) => a + length(c), 0);
    if (available <= 0) return;
    const [a, b] = neighbours(sash);
    const f1 = length(a) / available;
    const start = { f1, total: f1 + length(b) / available, available, minPx: row ? ROW_MIN_PX : COLUMN_MIN_PX };
    const origin = row ? e.clientX : e.clientY;
    let f = f1;
    e.preventDefault();
    sash.setPointerCapture?.(e.pointerId);
    setDragging(true);
    document.body.classList.add(row ? 'sash-drag-x' : 'sash-drag-y');
    const gesture = beginSashGesture(wb);
    const move = (ev: PointerEvent) => {
      f = dragFraction(start, (row ? ev.clientX : ev.clientY) - origin);
      a.style.flexGrow = String(f);
      b.style.flexGrow = String(start.total - f);
      gesture.moved();
    };
    const end = () => {
      sash.removeEventListener('pointermove', move);
      sash.removeEventListener('pointerup', end);
      sash.removeEventListener('pointercancel', end);
      window.removeEventListener('blur', end);
      setDragging(false);
      document.body.classList.remove('sash-drag-x', 'sash-drag-y');
      resizeTo(f, start.total);
      gesture.end();
    };
    sash.addEventListener('pointermove', move);
    sash.addEventListener('pointerup', end);
    sash.addEventListener('pointercancel', end);
    window.addEventListener('blur', end);
  };

  const onDblClick = () => {
    const total = node.sizes[index] + node.sizes[index + 1];
    resizeTo(total / 2, total);
  };

  return (
    <div
      class={'sash ' + (row ? 'sash-x' : 'sash-y') + (dragging ? ' is-dragging' : '')}
      onPointerDown={onPointerDown}
      onDblClick={onDblClick}
    />
  );
}

const ALL_EDGES: Edges = { top: true, left: true, right: true };

function NodeView({ node, path, share, wb, panes, focusedId, edges = ALL_EDGES }: {
  node: LayoutNode; path: number[]; share: number; wb: Workbench;
  panes: Readonly<Record<string, PaneRecord>>; focusedId?: string; edges?: Edges;
}) {
  if (node.kind === 'leaf') {
    const pane = panes[node.paneId];
    return pane ? <PaneView pane={pane} wb={wb} focused={focusedId === pane.id} share={share} edges={edges} /> : null;
  }
  const row = node.orientation === 'row';
  const last = node.children.length - 1;
  const childEdges = (i: number): Edges => row
    ? { top: edges.top, left: edges.left && i === 0, right: edges.right && i === last }
    : { top: edges.top && i === 0, left: edges.left, right: edges.right };
  const items = [];
  for (let i = 0; i < node.children.length; i++) {
    if (i > 0) items.push(<Sash key={'sash-' + firstLeaf(node.children[i])} node={node} path={path} index={i - 1} wb={wb} />);
    const child = node.children[i];
    items.push(
      <NodeView key={firstLeaf(child)} node={child} path={[...path, i]} share={node.sizes[i]} wb={wb} panes={panes}
        focusedId={focusedId} edges={childEdges(i)} />,
    );
  }
  return <div class={'split split-' + node.orientation} style={{ flex: `${share} 1 0px` }}>{items}</div>;
}

function AppMenu({ wb }: { wb: Workbench }) {
  const binder = wb.host.binder instanceof NativePaneBinder ? wb.host.binder : undefined;
  const opener = useRef<Element | null>(null);
  return (
    <AppMenuButton mod={wb.keys.mod} build={() => buildAppMenu(wb.registry, wb.keys)}
      registerCutout={binder ? (el) => binder.registerCutout(el) : undefined}
      refocus={(after, from) => runThenReturn(wb, () => after, from)}
      opener={opener}
      run={{
        execute: (id, arg) => wb.registry.execute(id, arg),
        minimize: () => wb.rt.commands.windowMinimize(),
        toggleMaximize: () => wb.rt.commands.windowToggleMaximize(),
        editCommand: (name) => runEditRow(wb, name as EditName, opener.current),
      }} />
  );
}

// The window's caption buttons lie over the panes of the top right corner:
// each header there leaves them the room they take of it (in
// --caption-room), however narrow its pane, at every change of a pane's size.
// What a header needs beside the caption buttons to show its status, its
// title's menu button and its close button.
const HEADER_MIN_PX = 88;

function useCaptionRoom(shell: { current: HTMLElement | null }): void {
  const observer = useRef<ResizeObserver | null>(null);
  const watched = useRef(new Set<Element>());
  useLayoutEffect(() => {
    const root = shell.current;
    if (!root || typeof ResizeObserver === 'undefined') return;
    const place = () => {
      const caption = root.querySelector('.chrome-trailing')?.getBoundingClientRect();
      const headers = [...root.querySelectorAll<HTMLElement>('.pane.touch-top > .pane-header, .pane.touch-top > .editor-tab-bar')];
      // Every read before any write, so the layout is worked out once.
      const rooms = headers.map((h) => {
        const pane = h.parentElement!.getBoundingClientRect();
        const under = caption !== undefined && caption.width > 0 && pane.right > caption.left && pane.left < caption.right;
        const style = getComputedStyle(h);
        const pad = parseFloat(style.paddingRight), inner = pane.width - parseFloat(style.paddingLeft) - pad;
        const room = under ? pane.right - caption.left + pad : 0;
        return { room: Math.max(0, Math.min(room, inner)) + 'px', hidden: inner - room < HEADER_MIN_PX };
      });
      headers.forEach((h, i) => {
        if (h.style.getPropertyValue('--caption-room') !== rooms[i].room) h.style.setProperty('--caption-room', rooms[i].room);
        // Too little room left beside the buttons: the header takes the row below them.
        h.toggleAttribute('data-under-caption', rooms[i].hidden);
      });
    };
    const obs = (observer.current ??= new ResizeObserver(place));
    // Closed panes are let go; new ones are placed by the observer's first report.
    for (const el of watched.current) {
      if (!el.isConnected) { obs.unobserve(el); watched.current.delete(el); }
    }
    for (const el of root.querySelectorAll('.chrome-trailing, .pane.touch-top')) {
      if (!watched.current.has(el)) { obs.observe(el); watched.current.add(el); }
    }
    place();
  });
  useEffect(() => () => observer.current?.disconnect(), []);
}

export function AppShell({ wb }: { wb: Workbench }) {
  const state = useObservable(wb.ws.store);
  const chrome = wb.chrome!;
  const leftOpen = useObservable(chrome.leftOpen);
  const rightOpen = useObservable(chrome.rightOpen);
  const w = activeWorkspace(state);
  const layout = w?.layout;
  const focusedId = layout?.focusedPaneId;
  const customChrome = document.body.classList.contains('chrome-custom');
  useEffect(() => { chrome.startFiles(); }, [chrome]);
  useEffect(() => {
    // The focused pane of the drawn workspace takes the keys once it is drawn.
    if (focusedId) wb.host.get(focusedId)?.focus();
  }, [w?.id, focusedId, wb]);
  useEffect(() => { wb.host.fitAll(); }, [leftOpen, rightOpen, wb]);
  const cls = 'app-shell' + (leftOpen ? ' sidebar-open' : '') + (rightOpen ? ' right-sidebar-open' : '');
  const sidebarHint = () => keyHint(t('sidebar.toggleHint') ?? '', t('sidebar.toggle') ?? '', wb.keys, 'sidebar.toggle');
  const shell = useRef<HTMLDivElement>(null);
  useCaptionRoom(shell);
  return (
    <div class={cls} ref={shell}>
      {customChrome && <AppMenu wb={wb} />}
      <div class="chrome-leading">
        {/* The hint is made again as the pointer comes: the keybindings file may have changed the key. */}
        <button class="icon-btn" title={sidebarHint()} aria-label={t('sidebar.toggle')}
          onPointerEnter={(e) => { e.currentTarget.title = sidebarHint(); }}
          onClick={() => chrome.leftOpen.set(!chrome.leftOpen.get())}><Icon name="sidebarLeft" /></button>
      </div>
      <div class="chrome-trailing">
        <button class="icon-btn" title={t('rightSidebar.toggle')} aria-label={t('rightSidebar.toggle')}
          onClick={() => chrome.rightOpen.set(!chrome.rightOpen.get())}><Icon name="sidebarRight" /></button>
        <PlusMenu wb={wb} />
        {customChrome && <CaptionButtons wb={wb} />}
      </div>
      {leftOpen && <LeftSidebar wb={wb} />}
      {leftOpen && <SidebarSash wb={wb} side="left" />}
      <main class="workspace" data-workspace-id={w?.id}>
        {layout?.root
          ? <NodeView key={w!.id} node={layout.root} path={[]} share={1} wb={wb} panes={layout.panes} focusedId={focusedId} />
          : <div class="workspace-empty" />}
      </main>
      {rightOpen && <SidebarSash wb={wb} side="right" />}
      {rightOpen && <RightSidebar wb={wb} />}
      <ProcessDebugPanel wb={wb} />
      <DragGhost />
      <ToastView wb={wb} />
      <ConfirmView wb={wb} />
      {wb.palette && <PaletteView palette={wb.palette}
        cutouts={wb.host.binder instanceof NativePaneBinder ? wb.host.binder : undefined} />}
    </div>
  );
}

export function renderShell(el: HTMLElement, wb: Workbench): void {
  render(<AppShell wb={wb} />, el);
}
