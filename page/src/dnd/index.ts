// Pane drag and drop of one window: the controller for drags that start
// here, the receiver for drags from other windows, and how each kind of pane
// travels. Set up once at start-up by initDnd; disposed when the page hides.

import { activeWorkspace, allPaneIds, isPaneInLayout, lastSegment, workspaceOf } from '../workspace/layout';
import { paneTitle } from '../chrome/chrome_model';
import { finishClose, type Workbench } from '../workspace/workbench';
import { showToast } from '../chrome/toasts';
import { t } from '../messages/catalogue';
import { DragController } from './controller';
import { RemoteReceiver, type DropEventPayload, type HoverPayload } from './receiver';
import { hitTest, type HitEnv } from './hit_test';
import { applyDrop, withResizesHeld } from './apply';
import { dragHandle } from './handle';
import { editorDnd, type EditorDnd, type PaneKindDnd } from './pane_kinds';
import { dragState, type DragSource, type DropOutcome, type DropPayload, type DropTarget, type PaneDragMeta } from './types';

export interface Dnd {
  store: typeof dragState;
  controller: DragController;
  apply(source: DragSource, target: DropTarget): void;
  hitTest(x: number, y: number, source: DragSource): DropTarget;
  remote: RemoteReceiver;
  dispose(): void;
}

let current: Dnd | undefined;

export function dndController(): DragController {
  if (!current) throw new Error('dnd not initialized — initDnd must run before any drag can start');
  return current.controller;
}

export function dndReceiver(): RemoteReceiver {
  if (!current) throw new Error('dnd not initialized — initDnd must run before any remote drag can be handled');
  return current.remote;
}

// What the page's pane hand-off needs of the native-pane binder.
interface NativeGesture {
  beginDragGesture?(): void;
  endDragGesture?(): void;
  handOff?(id: string): void;
}

// A pane another window took leaves this one; its session lives on there.
export async function closeMovedPane(wb: Workbench, paneId: string): Promise<void> {
  await finishClose(wb, wb.ws.closePane(paneId), false);
}

export function terminalKind(wb: Workbench): PaneKindDnd<Extract<DropPayload, { kind: 'terminal' }>> {
  return {
    payload(paneId) {
      const pane = workspaceOf(wb.ws.store.get(), paneId)?.layout.panes[paneId];
      if (!pane || pane.kind !== 'terminal') return undefined;
      const rec = wb.chrome?.sessions.get(paneId);
      const title = rec && rec.title && rec.title !== 'shell' ? rec.title : pane.title;
      return { kind: 'terminal', id: paneId, title, cwd: rec?.cwd || pane.cwd };
    },
    release(paneId) {
      // The other window draws the pane now; nothing of this one may hide it.
      (wb.host.binder as NativeGesture | undefined)?.handOff?.(paneId);
      return closeMovedPane(wb, paneId);
    },
    adopt(payload, at) {
      if (typeof payload.id !== 'string' || isPaneInLayout(wb.ws.store.get(), payload.id)) return;
      const cwd = typeof payload.cwd === 'string' ? payload.cwd : '';
      const title = typeof payload.title === 'string' ? payload.title : '';
      const edge = at.edge;
      if (edge && workspaceOf(wb.ws.store.get(), edge.paneId)) {
        withResizesHeld(wb.host, () => {
          wb.ws.dispatch({ type: 'insertPane', pane: { kind: 'terminal', id: payload.id, title, cwd }, target: edge });
        });
      } else {
        wb.ws.adopt(payload.id, cwd);
      }
      // The session's record came to the window it left; this one asks for it.
      void wb.rt.commands.ptyReport({ id: payload.id }).catch(() => {});
    },
  };
}

// The kind switch: how a pane of each kind travels between windows.
function kindOf(wb: Workbench, kind: string): PaneKindDnd | undefined {
  if (kind === 'terminal') return terminalKind(wb) as PaneKindDnd;
  if (kind === 'editor') return editorDnd() as PaneKindDnd | undefined;
  return undefined;
}

export function paneLabel(wb: Workbench, paneId: string): string {
  const pane = workspaceOf(wb.ws.store.get(), paneId)?.layout.panes[paneId];
  return pane ? paneTitle(pane, wb.chrome?.sessions.get(paneId)) : '';
}

export function metaFor(wb: Workbench, source: DragSource): PaneDragMeta | undefined {
  if (source.kind === 'editorTab') return { kind: 'editor', paneId: source.paneId, title: source.label };
  if (source.kind !== 'pane' || source.paneKind === 'pr') return undefined;
  // The window's only pane stays in it.
  if (allPaneIds(wb.ws.store.get()).length < 2) return undefined;
  return { kind: source.paneKind, paneId: source.paneId, title: source.label };
}

function payloadFor(wb: Workbench, source: DragSource): DropPayload | undefined {
  if (source.kind === 'editorTab') return editorDnd()?.tabPayload(source.paneId, source.path);
  if (source.kind !== 'pane') return undefined;
  return kindOf(wb, source.paneKind)?.payload(source.paneId);
}

// What leaves this window once another window (or a new one) took a dragged
// source; an editor lets go of what that window confirmed, never more.
export async function releaseMoved(wb: Workbench, editor: EditorDnd | undefined, source: DragSource, outcome: DropOutcome,
  payload: DropPayload): Promise<void> {
  if (source.kind === 'workspace') return;
  if (payload.kind === 'editor') { await editor?.releaseSent(source.paneId, payload.pane, outcome); return; }
  if (source.kind !== 'pane') return;
  const kind = kindOf(wb, source.paneKind);
  if (kind) await kind.release(source.paneId);
  else await closeMovedPane(wb, source.paneId);
}

export function initDnd(wb: Workbench, win: Window = window): Dnd {
  current?.dispose();
  const env: HitEnv = { elementFromPoint: (x, y) => win.document.elementFromPoint(x, y), state: () => wb.ws.store.get() };
  const hit = (x: number, y: number, source: DragSource) => hitTest(x, y, source, env);
  const apply = (source: DragSource, target: DropTarget) => applyDrop(source, target, { ws: wb.ws, host: wb.host });
  const gesture = () => wb.host.binder as NativeGesture | undefined;
  const controller = new DragController({
    win, state: dragState, hitTest: hit, apply,
    commands: () => wb.rt.commands,
    metaFor: (s) => metaFor(wb, s),
    payloadFor: (s) => payloadFor(wb, s),
    moved: (s, outcome, payload) => releaseMoved(wb, editorDnd(), s, outcome, payload),
    stayed: (reason) => showToast(t('toast.moveKept') ?? '', reason),
    beginGesture: () => gesture()?.beginDragGesture?.(),
    endGesture: () => gesture()?.endDragGesture?.(),
    failed: (e) => showToast(t('toast.detachFailed') ?? '', e),
  });
  const remote = new RemoteReceiver({
    state: dragState, hitTest: hit,
    adopt: (payload, at) => kindOf(wb, payload.kind)?.adopt(payload, at),
    confirm: (dropId, took) => wb.rt.commands.paneDragTaken({ dropId, taken: took.taken, reason: took.reason }),
  });
  const offs = [
    wb.rt.bus.subscribe<HoverPayload>('dnd/enter', (p) => remote.enter(p)),
    wb.rt.bus.subscribe<HoverPayload>('dnd/over', (p) => remote.over(p)),
    wb.rt.bus.subscribe('dnd/leave', () => remote.leave()),
    wb.rt.bus.subscribe<DropEventPayload>('dnd/drop', (p) => { void remote.drop(p); }),
  ];
  const dnd: Dnd = {
    store: dragState, controller, apply, hitTest: hit, remote,
    dispose() {
      controller.dispose();
      for (const off of offs) off();
      if (dragState.get().active) dragState.set({ active: false });
      if (current === dnd) current = undefined;
    },
  };
  current = dnd;
  return dnd;
}

// ---- drag sources of the chrome ----

const onButton = (e: PointerEvent) => e.target instanceof Element && e.target.closest('button') !== null;

// A pane's title pill (not its menu button), or its sidebar row with the
// row's workspace.
export function paneDragHandle(wb: Workbench, paneId: string, workspaceId?: string): (e: PointerEvent) => void {
  const handler = dragHandle(dndController, () => {
    const s = wb.ws.store.get();
    const pane = workspaceOf(s, paneId)?.layout.panes[paneId];
    if (!pane) return undefined;
    return {
      kind: 'pane', paneId, paneKind: pane.kind, label: paneLabel(wb, paneId),
      workspaceId: workspaceId ?? activeWorkspace(s)?.id ?? '',
    };
  });
  return (e) => { if (!onButton(e)) handler(e); };
}

// A tab of an editor pane: the tab alone when the pane has more files, else
// the whole pane.
export function tabDragHandle(wb: Workbench, paneId: string, path: string): (e: PointerEvent) => void {
  const whole = paneDragHandle(wb, paneId);
  const tab = dragHandle(dndController, () => {
    const s = wb.ws.store.get();
    const w = workspaceOf(s, paneId);
    return w ? { kind: 'editorTab', paneId, path, workspaceId: w.id, label: lastSegment(path) } : undefined;
  });
  return (e) => {
    const pane = workspaceOf(wb.ws.store.get(), paneId)?.layout.panes[paneId];
    if (pane?.kind === 'editor' && pane.files.length > 1) tab(e); else whole(e);
  };
}

// A workspace group of the sidebar, outside its rows.
export function workspaceDragHandle(wb: Workbench, workspaceId: string): (e: PointerEvent) => void {
  const handler = dragHandle(dndController, () => {
    const w = wb.ws.store.get().workspaces.find((x) => x.id === workspaceId);
    return w ? { kind: 'workspace', workspaceId, label: w.name.trim() || 'workspace' } : undefined;
  });
  return (e) => {
    if (e.target instanceof Element && e.target.closest('[data-row-index]')) return;
    handler(e);
  };
}
