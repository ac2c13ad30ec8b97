// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { activeWorkspace, leafIds, paneOrder, workspaceOf, type PaneRecord, type WorkspacesState } from '../../src/workspace/layout';
import { createWorkspaceStore, type WorkspaceStore } from '../../src/workspace/workspace_store';
import { setMintId } from '../../src/workspace/ids';
import { hitTest, zoneAt, type HitEnv } from '../../src/dnd/hit_test';
import { applyDrop, adjustForRemoval } from '../../src/dnd/apply';
import { DragController, type ControllerDeps, type RouterCommands } from '../../src/dnd/controller';
import { RemoteReceiver } from '../../src/dnd/receiver';
import { dragHandle } from '../../src/dnd/handle';
import { registerEditorDnd, type EditorDnd } from '../../src/dnd/pane_kinds';
import { dndController, dndReceiver, terminalKind } from '../../src/dnd';
import { footerDropping, groupDropClass, rowDropClass } from '../../src/dnd/indicators';
import { dragState, IDLE, type DragSource, type DropTarget } from '../../src/dnd/types';
import type { CommandFacade } from '../../src/runtime/runtime';
import { installFileDrop } from '../../src/terminal/native_panes';
import type { Workbench } from '../../src/workspace/workbench';
import { setTransport } from '../../src/runtime/transport';
import { toasts } from '../../src/chrome/toasts';
import { editorDisk, editorWindow } from '../support/editor_window';

const editor = (id: string, files: string[]): PaneRecord =>
  ({ kind: 'editor', id, title: files[0], cwd: '/w', files: files.map((path) => ({ path })), activePath: files[0] });

let minted = 0;
beforeEach(() => {
  minted = 0;
  setMintId(() => 'ws' + ++minted);
  dragState.set(IDLE);
});
afterEach(() => {
  setMintId(undefined);
  registerEditorDnd(undefined);
  document.body.innerHTML = '';
});

// Workspace A (active): a row of t1, e1, e2; workspace B: t3, t4.
function windowStore(): WorkspaceStore {
  const ws = createWorkspaceStore(() => ({}) as CommandFacade);
  ws.dispatch({ type: 'newWorkspace', id: 'A' });
  ws.dispatch({ type: 'openTerminal', newId: 't1', cwd: '/w' });
  ws.dispatch({ type: 'openTerminal', newId: 'e1', pane: editor('e1', ['/w/a.ts', '/w/b.ts']) });
  ws.dispatch({ type: 'openTerminal', newId: 'e2', pane: editor('e2', ['/w/c.ts']) });
  ws.dispatch({ type: 'newWorkspace', id: 'B' });
  ws.dispatch({ type: 'openTerminal', newId: 't3', cwd: '/x' });
  ws.dispatch({ type: 'openTerminal', newId: 't4', cwd: '/x' });
  ws.dispatch({ type: 'activateWorkspace', id: 'A' });
  return ws;
}

// The shell's markers at fixed rectangles; the topmost element at a point is
// the deepest one whose rectangle holds it.
function fixture(): HitEnv['elementFromPoint'] {
  document.body.innerHTML = `
    <main class="workspace">
      <section class="pane" data-pane-id="t1" data-r="0,0,300,300"></section>
      <section class="pane" data-pane-id="e1" data-r="300,0,300,300"></section>
      <section class="pane" data-pane-id="e2" data-r="600,0,300,300"></section>
    </main>
    <aside data-r="900,0,200,340">
      <div class="sidebar-groups" data-r="900,0,200,300">
        <div class="group-slot" data-workspace-id="A" data-r="900,0,200,130">
          <div class="row-slot" data-row-index="0" data-r="900,5,200,40"></div>
          <div class="row-slot" data-row-index="1" data-r="900,45,200,40"></div>
          <div class="row-slot" data-row-index="2" data-r="900,85,200,40"></div>
        </div>
        <div class="group-slot" data-workspace-id="B" data-r="900,140,200,90">
          <div class="row-slot" data-row-index="0" data-r="900,145,200,40"></div>
          <div class="row-slot" data-row-index="1" data-r="900,185,200,40"></div>
        </div>
      </div>
      <div class="sidebar-footer" data-r="900,300,200,40"></div>
    </aside>`;
  const boxes = [...document.querySelectorAll('[data-r]')] as HTMLElement[];
  for (const el of boxes) {
    const [x, y, w, h] = el.dataset.r!.split(',').map(Number);
    el.getBoundingClientRect = () => ({ left: x, top: y, width: w, height: h, right: x + w, bottom: y + h, x, y } as DOMRect);
  }
  const depth = (el: Element) => { let d = 0; for (let p = el.parentElement; p; p = p.parentElement) d++; return d; };
  return (x, y) => {
    let best: HTMLElement | null = null;
    for (const el of boxes) {
      const r = el.getBoundingClientRect();
      if (x >= r.left && x < r.right && y >= r.top && y < r.bottom && (!best || depth(el) >= depth(best))) best = el;
    }
    return best;
  };
}

const pane = (paneId: string, paneKind: 'terminal' | 'editor', workspaceId = 'A'): DragSource =>
  ({ kind: 'pane', paneId, paneKind, workspaceId, label: paneId });
const zone = (paneId: string, z: string): DropTarget => ({ kind: 'paneZone', paneId, zone: z } as DropTarget);
const row = (workspaceId: string, index: number): DropTarget => ({ kind: 'sidebarRow', workspaceId, index });
const gap = (index: number): DropTarget => ({ kind: 'sidebarGap', index });
const NONE: DropTarget = { kind: 'none' };

describe('hit test', () => {
  const t1 = pane('t1', 'terminal');
  const e1 = pane('e1', 'editor');
  const tab: DragSource = { kind: 'editorTab', paneId: 'e1', path: '/w/b.ts', workspaceId: 'A', label: 'b.ts' };
  const remote: DragSource = { kind: 'pane', paneId: 't9', paneKind: 'terminal', workspaceId: '', label: 'Shell' };
  const fromB = pane('t3', 'terminal', 'B');
  const workspace: DragSource = { kind: 'workspace', workspaceId: 'A', label: 'workspace' };
  const cases: Array<[string, DragSource, number, number, DropTarget]> = [
    ['own pane: moving onto itself changes nothing', t1, 150, 150, NONE],
    ['left third of the right neighbour: where it already is', t1, 310, 150, NONE],
    ['right third of a pane', t1, 590, 150, zone('e1', 'right')],
    ['a terminal over a pane has no middle: upper half', t1, 450, 149, zone('e1', 'top')],
    ['a terminal over a pane has no middle: lower half', t1, 450, 150, zone('e1', 'bottom')],
    ['an editor pane over another editor: top fifth', e1, 750, 59, zone('e2', 'top')],
    ['an editor pane over another editor: the middle', e1, 750, 61, zone('e2', 'center')],
    ['an editor pane over another editor: still the middle', e1, 750, 239, zone('e2', 'center')],
    ['an editor pane over another editor: bottom fifth', e1, 750, 241, zone('e2', 'bottom')],
    ['an editor pane over its own edge: where it already is', e1, 450, 100, NONE],
    ['an editor tab over its own pane splits off at an edge', tab, 450, 150, zone('e1', 'bottom')],
    ['an editor tab over another editor merges', tab, 750, 150, zone('e2', 'center')],
    ['an editor over a terminal has no middle', e1, 150, 100, zone('t1', 'top')],
    ['a drag from another window is no move of this one', remote, 310, 150, zone('e1', 'left')],
    ['a pane of another workspace may land where a pane already is', fromB, 310, 150, zone('e1', 'left')],
    ['upper half of a row', t1, 1000, 24, row('A', 0)],
    ['lower half of a row', t1, 1000, 26, row('A', 1)],
    ['a row of another workspace', t1, 1000, 190, row('B', 1)],
    ['a group below its rows', t1, 1000, 127, row('A', 3)],
    ['between two groups', t1, 1000, 135, gap(1)],
    ['below the last group', t1, 1000, 290, gap(2)],
    ['the footer', t1, 1000, 320, { kind: 'sidebarNew' }],
    ['nothing there', t1, 1500, 10, NONE],
    ['a workspace lands only between groups: on a row', workspace, 1000, 10, gap(0)],
    ['a workspace below the middle of the second group', workspace, 1000, 200, gap(2)],
    ['a workspace over a pane', workspace, 450, 150, NONE],
    ['a workspace over the footer', workspace, 1000, 320, NONE],
  ];
  it.each(cases)('%s', (_name, source, x, y, want) => {
    const ws = windowStore();
    const env: HitEnv = { elementFromPoint: fixture(), state: () => ws.store.get() };
    expect(hitTest(x, y, source, env)).toEqual(want);
  });

  it('zones: side thirds first, then fifths with a middle or halves without', () => {
    const z = (px: number, py: number, middle: boolean) => zoneAt(px, py, 300, 100, middle);
    expect([z(99, 50, true), z(100, 50, true), z(200, 50, true), z(201, 50, true)]).toEqual(['left', 'center', 'center', 'right']);
    expect([z(150, 19, true), z(150, 20, true), z(150, 80, true), z(150, 81, true)]).toEqual(['top', 'center', 'center', 'bottom']);
    expect([z(150, 49, false), z(150, 50, false)]).toEqual(['top', 'bottom']);
  });
});

function fakeHost() {
  const log: string[] = [];
  return {
    log,
    holdPtyResizes: () => log.push('hold'),
    fitAll: () => log.push('fit'),
    releasePtyResizes: () => log.push('release'),
  };
}

function fakeEditor(): EditorDnd & { calls: unknown[][] } {
  const calls: unknown[][] = [];
  const rec = (name: string) => (...args: unknown[]) => { calls.push([name, ...args]); };
  return {
    calls,
    payload: () => undefined, release: rec('release'), adopt: rec('adopt'), tabPayload: () => undefined,
    releaseSent: async (...args: unknown[]) => { calls.push(['releaseSent', ...args]); }, mergePaneInto: rec('mergePaneInto'), mergeTabInto: rec('mergeTabInto'),
    moveTabToZone: rec('moveTabToZone'), moveTabToWorkspaceAt: rec('moveTabToWorkspaceAt'),
  };
}

const shape = (s: WorkspacesState) => s.workspaces.map((w) => `${w.id}:${paneOrder(w).join(',')}`).join(' ');

describe('applying a local drop', () => {
  const run = (source: DragSource, target: DropTarget, prepare?: (ws: WorkspaceStore) => void) => {
    minted = 0;
    const ws = windowStore();
    prepare?.(ws);
    const host = fakeHost();
    const before = ws.store.get();
    applyDrop(source, target, { ws, host });
    return { ws, host, before, after: ws.store.get() };
  };

  it('a pane of the active workspace moves to a pane edge with resizes held', () => {
    const { after, host } = run(pane('t1', 'terminal'), zone('e2', 'bottom'));
    const root = activeWorkspace(after)!.layout.root!;
    expect(root).toMatchObject({ orientation: 'row', children: [{ paneId: 'e1' }, { orientation: 'column' }] });
    expect(leafIds(root)).toEqual(['e1', 'e2', 't1']);
    expect(host.log).toEqual(['hold', 'fit', 'release']);
  });

  it('a pane dragged from another workspace row joins the active one at the edge', () => {
    const { after } = run(pane('t3', 'terminal', 'B'), zone('e1', 'top'));
    expect(workspaceOf(after, 't3')?.id).toBe('A');
    expect(after.activeId).toBe('A');
    expect(shape(after)).toBe('A:t1,t3,e1,e2 B:t4');
  });

  it('the middle of an editor pane merges an editor pane into it; a terminal merges nowhere', () => {
    const ed = fakeEditor();
    registerEditorDnd(ed);
    run(pane('e1', 'editor'), zone('e2', 'center'));
    expect(ed.calls).toEqual([['mergePaneInto', 'e1', 'e2']]);
    const { before, after } = run(pane('t1', 'terminal'), zone('e2', 'center'));
    expect(after).toBe(before);
  });

  it('rows of its own workspace reorder, with the index adjusted for the removal', () => {
    expect(shape(run(pane('t1', 'terminal'), row('A', 3)).after)).toBe('A:e1,e2,t1 B:t3,t4');
    expect(shape(run(pane('e2', 'editor'), row('A', 0)).after)).toBe('A:e2,t1,e1 B:t3,t4');
    // The last row dropped just after itself stays where it is.
    const same = run(pane('e2', 'editor'), row('A', 3), (ws) => ws.reorderPaneTo('e2', 2));
    expect(same.after).toBe(same.before);
    expect(adjustForRemoval(3, 2)).toBe(2);
    expect(adjustForRemoval(1, 2)).toBe(1);
  });

  it('a row of another workspace takes the pane at that position', () => {
    const { after } = run(pane('t1', 'terminal'), row('B', 1));
    expect(shape(after)).toBe('A:e1,e2 B:t3,t1,t4');
    expect(after.activeId).toBe('A');
  });

  it('a gap makes a new workspace there, or moves a workspace of one pane', () => {
    const made = run(pane('t1', 'terminal'), gap(1));
    expect(shape(made.after)).toBe('A:e1,e2 ws1:t1 B:t3,t4');
    expect(made.after.activeId).toBe('ws1');
    expect(made.host.log).toEqual(['hold', 'fit', 'release']);
    const alone = run(pane('t3', 'terminal', 'B'), gap(0), (ws) => ws.moveToWorkspace('t4', 'A'));
    expect(shape(alone.after)).toBe('B:t3 A:t1,e1,e2,t4');
  });

  it('the footer makes a new workspace at the end; an emptied workspace is dissolved', () => {
    const { after, host } = run(pane('t1', 'terminal'), { kind: 'sidebarNew' });
    expect(shape(after)).toBe('A:e1,e2 B:t3,t4 ws1:t1');
    expect(host.log).toEqual(['hold', 'fit', 'release']);
    const emptied = run(pane('t4', 'terminal', 'B'), { kind: 'sidebarNew' }, (ws) => ws.moveToWorkspace('t3', 'A'));
    expect(shape(emptied.after)).toBe('A:t1,e1,e2,t3 ws1:t4');
  });

  it('editor tabs go through the editor at every target', () => {
    const ed = fakeEditor();
    registerEditorDnd(ed);
    const tab: DragSource = { kind: 'editorTab', paneId: 'e1', path: '/w/b.ts', workspaceId: 'A', label: 'b.ts' };
    run(tab, zone('e2', 'center'));
    const edge = run(tab, zone('t1', 'left'));
    run(tab, row('B', 1));
    run(tab, NONE);
    expect(ed.calls).toEqual([
      ['mergeTabInto', 'e1', '/w/b.ts', 'e2'],
      ['moveTabToZone', 'e1', '/w/b.ts', { paneId: 't1', edge: 'left' }],
      ['moveTabToWorkspaceAt', 'e1', '/w/b.ts', 'B', 1],
    ]);
    expect(edge.host.log).toEqual(['hold', 'fit', 'release']);
  });
  it('a workspace moves only between groups; nothing lands on "none"', () => {
    const workspace: DragSource = { kind: 'workspace', workspaceId: 'A', label: 'workspace' };
    expect(shape(run(workspace, gap(2)).after)).toBe('B:t3,t4 A:t1,e1,e2');
    for (const t of [zone('e1', 'left'), row('B', 0), { kind: 'sidebarNew' } as DropTarget, NONE, gap(1)]) {
      const r = run(workspace, t);
      expect(r.after).toBe(r.before);
    }
    for (const t of [NONE]) {
      const r = run(pane('t1', 'terminal'), t);
      expect(r.after).toBe(r.before);
    }
  });
});

// The same drops through the window's own editor: the tab and its unsaved
// text end where it was dropped, and only the tab leaves its pane.
describe('an editor tab with unsaved text dropped in its window', () => {
  afterEach(() => setTransport(null));

  // Workspace ws1: t1, the editor pane of a.ts and b.ts (b.ts typed in), and
  // an editor pane of c.ts; workspace B: t3.
  async function editorWindowWithTwoWorkspaces() {
    editorDisk({ '/p/a.ts': 'a\n', '/p/b.ts': 'b\n', '/p/c.ts': 'c\n' });
    const w = editorWindow();
    registerEditorDnd(w.dnd);
    await w.open('/p/a.ts');
    const id = await w.open('/p/b.ts', '// draft');
    w.ws.dispatch({
      type: 'insertPane', target: { paneId: id, edge: 'right' },
      pane: { kind: 'editor', id: 'other', title: 'c.ts', cwd: '/q', files: [{ path: '/p/c.ts' }], activePath: '/p/c.ts' },
    });
    await w.editor.core.syncPaneBuffers('other', [{ path: '/p/c.ts' }], '/p/c.ts');
    const home = w.ws.store.get().activeId!;
    w.ws.dispatch({ type: 'newWorkspace', id: 'B' });
    w.ws.dispatch({ type: 'openTerminal', newId: 't3', cwd: '/x' });
    w.ws.dispatch({ type: 'activateWorkspace', id: home });
    return { w, id, home };
  }

  it.each([
    ['a gap between workspaces', gap(0), 'new', 0],
    ['the "new workspace" row', { kind: 'sidebarNew' } as DropTarget, 'new', 2],
    ['a row of another workspace', row('B', 0), 'B', 1],
    ['a pane\'s edge', zone('t1', 'left'), 'home', 0],
    ['another editor pane\'s middle', zone('other', 'center'), 'home', 0],
  ] as const)('onto %s', async (_, target, where, index) => {
    const { w, id, home } = await editorWindowWithTwoWorkspaces();
    const before = w.ws.store.get().workspaces.map((x) => x.id);
    applyDrop({ kind: 'editorTab', paneId: id, path: '/p/b.ts', workspaceId: home, label: 'b.ts' }, target,
      { ws: w.ws, host: fakeHost() });
    await new Promise((r) => setTimeout(r, 20));
    const s = w.ws.store.get();
    const landed = w.paneOf('/p/b.ts');
    expect(landed?.id).not.toBe(id);
    expect(w.held('/p/b.ts')).toEqual({ text: 'b\n// draft', dirty: true });
    expect(w.editor.core.dirtyPathList()).toEqual(['/p/b.ts']);
    expect(workspaceOf(s, id)?.layout.panes[id]).toMatchObject({ files: [{ path: '/p/a.ts' }] });
    const made = s.workspaces.map((x) => x.id).filter((x) => !before.includes(x));
    const want = where === 'new' ? made[0] : where === 'B' ? 'B' : home;
    expect(made).toHaveLength(where === 'new' ? 1 : 0);
    expect(workspaceOf(s, landed!.id)?.id).toBe(want);
    expect(s.workspaces.findIndex((x) => x.id === want)).toBe(index);
  });

  it('onto a pane that has the file open already, it stays with its text and says why', async () => {
    const { w, id, home } = await editorWindowWithTwoWorkspaces();
    w.ws.dispatch({ type: 'openEditorFile', id: 'other', path: '/p/b.ts' });
    await w.editor.core.syncPaneBuffers('other', [{ path: '/p/b.ts' }]);
    toasts.set([]);
    applyDrop({ kind: 'editorTab', paneId: id, path: '/p/b.ts', workspaceId: home, label: 'b.ts' }, zone('other', 'center'),
      { ws: w.ws, host: fakeHost() });
    await new Promise((r) => setTimeout(r, 20));
    expect(workspaceOf(w.ws.store.get(), id)?.layout.panes[id]).toMatchObject({ files: [{ path: '/p/a.ts' }, { path: '/p/b.ts' }] });
    expect(w.editor.core.host.get(id)!.textOf('/p/b.ts')).toBe('b\n// draft');
    expect(toasts.get().map((x) => x.body)).toEqual([expect.stringContaining('"b.ts" is open in that pane already')]);
  });
});

// A router whose answers the test gives by hand.
function fakeRouter() {
  const sent: Array<[string, unknown?]> = [];
  const waiting: Array<{ cmd: string; resolve: (v: unknown) => void; reject: (e: unknown) => void }> = [];
  const call = (cmd: string, arg?: unknown) => {
    sent.push(arg === undefined ? [cmd] : [cmd, arg]);
    return new Promise<never>((resolve, reject) => waiting.push({ cmd, resolve: resolve as (v: unknown) => void, reject }));
  };
  const commands: RouterCommands = {
    paneDragStart: (meta) => call('pane_drag_start', meta),
    paneDragMove: (a) => call('pane_drag_move', a),
    paneDragDrop: (a) => call('pane_drag_drop', a),
    paneDragCancel: () => call('pane_drag_cancel'),
  };
  const answer = async (cmd: string, value: unknown = null, fail = false) => {
    const i = waiting.findIndex((w) => w.cmd === cmd);
    if (i < 0) throw new Error('no ' + cmd + ' waiting');
    const [w] = waiting.splice(i, 1);
    if (fail) w.reject(new Error(String(value))); else w.resolve(value);
    await new Promise((r) => setTimeout(r, 0));
  };
  return { sent, commands, answer, names: () => sent.map((s) => s[0]) };
}

const ptr = (type: string, x: number, y: number) =>
  window.dispatchEvent(new PointerEvent(type, { clientX: x, clientY: y, bubbles: true, buttons: type === 'pointerup' ? 0 : 1 }));

describe('the drag controller', () => {
  let ws: WorkspaceStore;
  let router: ReturnType<typeof fakeRouter>;
  let calls: string[];
  let meta: boolean;
  let payload: boolean;
  let controller: DragController;
  let handle: HTMLElement;

  beforeEach(() => {
    ws = windowStore();
    router = fakeRouter();
    calls = [];
    meta = true;
    payload = true;
    document.body.innerHTML = '<div class="pane-title-pill" title="/w"><span class="pane-title">Shell</span></div>';
    handle = document.querySelector('.pane-title-pill')!;
    const deps: ControllerDeps = {
      win: window, state: dragState,
      hitTest: (x) => (x >= 0 && x < 100 ? zone('e2', 'bottom') : NONE),
      apply: (s, t) => { calls.push('apply ' + t.kind); applyDrop(s, t, { ws, host: fakeHost() }); },
      commands: () => router.commands,
      metaFor: (s) => (meta && s.kind === 'pane' ? { kind: s.paneKind, paneId: s.paneId, title: s.label } : undefined),
      payloadFor: (s) => (payload && s.kind === 'pane' ? { kind: 'terminal', id: s.paneId, title: 'Shell', cwd: '/w' } : undefined),
      moved: (s) => { calls.push('moved ' + (s.kind === 'pane' ? s.paneId : '')); },
      beginGesture: () => calls.push('dim'),
      endGesture: () => calls.push('undim'),
      failed: (e) => calls.push('failed ' + (e as Error).message),
      stayed: (reason) => calls.push('stayed ' + reason),
    };
    controller = new DragController(deps);
  });
  afterEach(() => controller.dispose());

  const start = () => controller.start(pane('t1', 'terminal'), new PointerEvent('pointermove', { clientX: 50, clientY: 50 }), handle);

  it('shows the drag at once: state, body class, dimmed native panes and a ghost copied from the handle', () => {
    start();
    const s = dragState.get();
    expect(s.active && s.mode).toBe('local');
    expect(s.active && s.target).toEqual(NONE);
    expect(s.active && s.ghost.html).toContain('pane-title');
    expect(document.body.classList.contains('is-pane-drag')).toBe(true);
    expect(calls).toEqual(['dim']);
    expect(handle.hasAttribute('title')).toBe(false);
    ptr('pointermove', 60, 50);
    expect(dragState.get()).toMatchObject({ target: zone('e2', 'bottom'), ghost: { x: 60, y: 50 } });
    controller.cancel();
    expect(handle.getAttribute('title')).toBe('/w');
  });

  it.each([
    ['Escape', () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))],
    ['window blur', () => window.dispatchEvent(new Event('blur'))],
    ['pointer cancel', () => window.dispatchEvent(new PointerEvent('pointercancel'))],
  ])('%s cancels: layout unchanged, pane_drag_cancel only after a cross-window start', async (_name, cancel) => {
    const before = ws.store.get();
    start();
    ptr('pointermove', 60, 50);
    cancel();
    expect(router.sent).toEqual([]);
    expect(dragState.get()).toEqual(IDLE);
    expect(document.body.classList.contains('is-pane-drag')).toBe(false);

    start();
    ptr('pointermove', -20, 50);
    expect(router.names()).toEqual(['pane_drag_start']);
    await router.answer('pane_drag_start');
    cancel();
    await new Promise((r) => setTimeout(r, 0));
    expect(router.names()).toEqual(['pane_drag_start', 'pane_drag_move', 'pane_drag_cancel']);
    // Nothing is heard after the cancel.
    ptr('pointermove', -30, 50);
    ptr('pointerup', -30, 50);
    await new Promise((r) => setTimeout(r, 0));
    expect(router.names()).toHaveLength(3);
    expect(ws.store.get()).toBe(before);
    expect(calls).toEqual(['dim', 'undim', 'dim', 'undim']);
  });

  it('sends one move at a time, always the newest position, and only once the start is answered', async () => {
    start();
    ptr('pointermove', -10, 5);
    ptr('pointermove', -11, 5);
    expect(router.names()).toEqual(['pane_drag_start']);
    await router.answer('pane_drag_start');
    expect(router.sent[1]).toEqual(['pane_drag_move', { clientX: -11, clientY: 5 }]);
    ptr('pointermove', -12, 5);
    ptr('pointermove', -13, 900);
    expect(router.sent).toHaveLength(2);
    await router.answer('pane_drag_move', 'lost', true);
    expect(router.sent[2]).toEqual(['pane_drag_move', { clientX: -13, clientY: 900 }]);
    await router.answer('pane_drag_move');
    expect(router.sent).toHaveLength(3);
  });

  it('a failed start is forgotten and the next move outside tries again', async () => {
    start();
    ptr('pointermove', -10, 5);
    await router.answer('pane_drag_start', 'busy', true);
    ptr('pointermove', 10, 5);
    expect(router.names()).toEqual(['pane_drag_start']);
    ptr('pointermove', -10, 6);
    expect(router.names()).toEqual(['pane_drag_start', 'pane_drag_start']);
  });

  it('a drag that left and came back applies the local drop and cancels the cross-window one', async () => {
    start();
    ptr('pointermove', -10, 5);
    await router.answer('pane_drag_start');
    await router.answer('pane_drag_move');
    ptr('pointermove', 50, 50);
    await router.answer('pane_drag_move');
    const clicked = vi.fn();
    handle.addEventListener('click', clicked);
    ptr('pointerup', 50, 50);
    // The click that ends the release is swallowed; a later one is not.
    handle.click();
    expect(clicked).not.toHaveBeenCalled();
    await new Promise((r) => setTimeout(r, 0));
    handle.click();
    expect(clicked).toHaveBeenCalledTimes(1);
    expect(router.names()).toEqual(['pane_drag_start', 'pane_drag_move', 'pane_drag_move', 'pane_drag_cancel']);
    expect(calls).toContain('apply paneZone');
    expect(leafIds(activeWorkspace(ws.store.get())!.layout.root)).toEqual(['e1', 'e2', 't1']);
  });

  it('a drop outside hands the pane over: another window or a new one took it, or it stays', async () => {
    for (const [outcome, gone] of [['movedToWindow', true], ['newWindow', true], ['source', false]] as const) {
      calls = [];
      router.sent.length = 0;
      start();
      ptr('pointermove', -10, 5);
      ptr('pointerup', -40, 7);
      await new Promise((r) => setTimeout(r, 0));
      expect(router.names()).toEqual(['pane_drag_start']);
      await router.answer('pane_drag_start');
      expect(router.sent.at(-1)).toEqual(['pane_drag_drop', {
        clientX: -40, clientY: 7, payload: { kind: 'terminal', id: 't1', title: 'Shell', cwd: '/w' },
      }]);
      await router.answer('pane_drag_drop', outcome === 'source' ? { outcome } : { outcome, windowId: 'detach-1' });
      expect(calls.includes('moved t1')).toBe(gone);
      expect(calls).not.toContain('apply none');
    }
  });

  it('a failed drop shows its error; without a payload the drag is cancelled; without meta nothing is sent', async () => {
    start();
    ptr('pointermove', -10, 5);
    await router.answer('pane_drag_start');
    ptr('pointerup', -10, 5);
    await new Promise((r) => setTimeout(r, 0));
    await router.answer('pane_drag_drop', 'no window', true);
    expect(calls).toContain('failed no window');

    router.sent.length = 0;
    payload = false;
    start();
    ptr('pointermove', -10, 5);
    await router.answer('pane_drag_start');
    ptr('pointerup', -10, 5);
    await new Promise((r) => setTimeout(r, 0));
    expect(router.names()).toEqual(['pane_drag_start', 'pane_drag_move', 'pane_drag_cancel']);

    router.sent.length = 0;
    meta = false;
    const before = ws.store.get();
    start();
    ptr('pointermove', -10, 5);
    ptr('pointerup', -10, 5);
    await new Promise((r) => setTimeout(r, 0));
    expect(router.sent).toEqual([]);
    expect(ws.store.get()).toBe(before);
  });
});

describe('the drag handle', () => {
  it('a press that moves 4 pixels is a click; more than 4 starts the drag with its source', () => {
    document.body.innerHTML = '<div id="h"></div>';
    const el = document.getElementById('h')!;
    const started: DragSource[] = [];
    const source = pane('t1', 'terminal');
    el.addEventListener('pointerdown', dragHandle(() => ({ start: (s) => { started.push(s); } }), () => source));
    const press = () => el.dispatchEvent(new PointerEvent('pointerdown', { clientX: 10, clientY: 10, button: 0, bubbles: true }));
    press();
    ptr('pointermove', 14, 10);
    ptr('pointerup', 14, 10);
    ptr('pointermove', 40, 10);
    expect(started).toEqual([]);
    press();
    ptr('pointermove', 12, 13);
    expect(started).toEqual([]);
    ptr('pointermove', 14, 14);
    expect(started).toEqual([source]);
    ptr('pointermove', 40, 14);
    expect(started).toHaveLength(1);
    el.dispatchEvent(new PointerEvent('pointerdown', { clientX: 10, clientY: 10, button: 2, bubbles: true }));
    ptr('pointermove', 40, 40);
    expect(started).toHaveLength(1);
  });
});

describe('drags from other windows', () => {
  const setup = () => {
    const ws = windowStore();
    const host = fakeHost();
    const wb = { ws, host, chrome: undefined } as unknown as Workbench;
    const term = terminalKind(wb);
    let target: DropTarget = NONE;
    const remote = new RemoteReceiver({
      state: dragState, hitTest: () => target,
      adopt: (p, at) => (p.kind === 'terminal' ? term.adopt(p, at) : undefined),
      confirm: async () => null,
    });
    return { ws, host, remote, setTarget: (t: DropTarget) => { target = t; } };
  };
  const meta = { kind: 'terminal', paneId: 't9', title: 'Shell' };
  const payload = { kind: 'terminal' as const, id: 't9', title: 'Shell', cwd: '/far' };

  it('enter and over show a label ghost and a pane-zone target only; leave ends it', () => {
    const { remote, setTarget } = setup();
    setTarget(row('A', 0));
    remote.enter({ meta, clientX: 5, clientY: 6 });
    expect(dragState.get()).toEqual({
      active: true, mode: 'remote', target: NONE, ghost: { x: 5, y: 6, label: 'Shell' },
      source: { kind: 'pane', paneKind: 'terminal', paneId: 't9', workspaceId: '', label: 'Shell' },
    });
    const shown = dragState.get();
    remote.over({ meta, clientX: 5, clientY: 6 });
    expect(dragState.get()).toBe(shown);
    setTarget(zone('e1', 'left'));
    remote.over({ meta, clientX: 7, clientY: 6 });
    expect(dragState.get()).toMatchObject({ target: zone('e1', 'left') });
    remote.leave();
    expect(dragState.get()).toEqual(IDLE);
  });

  it('a terminal dropped on an edge is inserted there; anywhere else it becomes a new column', () => {
    const { ws, host, remote, setTarget } = setup();
    setTarget(zone('e1', 'bottom'));
    remote.enter({ meta, clientX: 5, clientY: 6 });
    remote.drop({ payload, clientX: 5, clientY: 6 });
    expect(dragState.get()).toEqual(IDLE);
    const a = activeWorkspace(ws.store.get())!;
    expect(a.layout.panes.t9).toEqual({ kind: 'terminal', id: 't9', title: 'Shell', cwd: '/far' });
    expect(leafIds(a.layout.root)).toEqual(['t1', 'e1', 't9', 'e2']);
    expect(host.log).toEqual(['hold', 'fit', 'release']);
    // The same session again changes nothing.
    const before = ws.store.get();
    remote.drop({ payload, clientX: 5, clientY: 6 });
    expect(ws.store.get()).toBe(before);

    setTarget(NONE);
    remote.drop({ payload: { ...payload, id: 't10' }, clientX: 0, clientY: 0 });
    expect(leafIds(activeWorkspace(ws.store.get())!.layout.root)).toEqual(['t1', 'e1', 't9', 't10', 'e2']);
  });
});

describe('drop indicators and start-up', () => {
  const active = (source: DragSource, target: DropTarget) =>
    ({ active: true, mode: 'local', source, target, ghost: { x: 0, y: 0, label: '' } }) as const;

  it('mark the row, the gap and the group a drop would land on', () => {
    const own = pane('t1', 'terminal', 'A');
    const other = pane('t3', 'terminal', 'B');
    expect([0, 1, 2].map((i) => rowDropClass(active(own, row('A', 1)), 'A', i, 3))).toEqual(['', ' is-drop-before', '']);
    expect([0, 1, 2].map((i) => rowDropClass(active(own, row('A', 3)), 'A', i, 3))).toEqual(['', '', ' is-drop-after']);
    expect(rowDropClass(active(own, row('B', 0)), 'A', 0, 3)).toBe('');
    expect(rowDropClass(active(other, row('A', 0)), 'A', 0, 1)).toBe(' is-drop-before is-drop-into');
    expect(groupDropClass(active(other, row('A', 2)), 'A', 0, 2)).toBe(' is-drop-into');
    expect(groupDropClass(active(own, row('A', 2)), 'A', 0, 2)).toBe('');
    expect([0, 1].map((i) => groupDropClass(active(own, gap(1)), 'x', i, 2))).toEqual(['', ' is-drop-gap-before']);
    expect([0, 1].map((i) => groupDropClass(active(own, gap(2)), 'x', i, 2))).toEqual(['', ' is-drop-gap-after']);
    expect(footerDropping(active(own, { kind: 'sidebarNew' }))).toBe(true);
    expect(footerDropping(IDLE)).toBe(false);
  });

  it('the controller and the receiver refuse to work before initDnd', () => {
    expect(() => dndController()).toThrow('dnd not initialized — initDnd must run before any drag can start');
    expect(() => dndReceiver()).toThrow('dnd not initialized — initDnd must run before any remote drag can be handled');
  });
});

describe('files dropped on a pane', () => {
  it('are typed into the terminal under the drop, one path after the other, quoted by the native side', () => {
    document.body.innerHTML = '<section data-pane-id="t2"><div class="pane-slot"><canvas></canvas></div></section>';
    const canvas = document.querySelector('canvas')!;
    const seen: Array<[number, number]> = [];
    const win = {
      devicePixelRatio: 2,
      document: { elementFromPoint: (x: number, y: number) => { seen.push([x, y]); return x < 100 ? canvas : null; } },
    } as unknown as Window;
    const sent: Array<[string, unknown]> = [];
    let handler: ((p: unknown) => void) | undefined;
    installFileDrop((cmd, args) => { sent.push([cmd, args]); return Promise.resolve(null as never); },
      (_event, h) => { handler = h as (p: unknown) => void; return () => {}; }, win);
    handler!({ paths: ['/tmp/a b.txt', '/tmp/c'], position: { x: 40, y: 60 } });
    handler!({ paths: ['/tmp/x'], position: { x: 400, y: 60 } });
    handler!({ paths: [], position: { x: 40, y: 60 } });
    expect(seen).toEqual([[20, 30], [200, 30]]);
    expect(sent).toEqual([
      ['ghostty_pane_drop', { id: 't2', path: '/tmp/a b.txt' }],
      ['ghostty_pane_drop', { id: 't2', path: '/tmp/c' }],
    ]);
  });
});
