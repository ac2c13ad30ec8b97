// @vitest-environment happy-dom
// Editor files dragged from one window into another through the drag
// controller, the native router's protocol and the receiving window's editor:
// the source lets go of a file only once the target says it holds its text.
// And the main window's last editor pane under Ctrl+W and the tab's ×.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../src/runtime/transport';
import { setMintId } from '../../src/workspace/ids';
import { toasts } from '../../src/chrome/toasts';
import { allPaneIds } from '../../src/workspace/layout';
import { initDnd, type Dnd } from '../../src/dnd';
import { registerEditorDnd } from '../../src/dnd/pane_kinds';
import { RemoteReceiver } from '../../src/dnd/receiver';
import { observable } from '../../src/runtime/observable';
import { IDLE, type DragSource, type DragState, type DropTarget } from '../../src/dnd/types';
import { CommandRegistry } from '../../src/keys/command_registry';
import { registerEditorCommands } from '../../src/editor';
import { editorDisk, editorWindow, type EditorWindow } from '../support/editor_window';

const settle = () => new Promise((r) => setTimeout(r, 30));
const ptr = (type: string, x: number, y: number) =>
  window.dispatchEvent(new PointerEvent(type, { clientX: x, clientY: y, bubbles: true, buttons: type === 'pointerup' ? 0 : 1 }));

let ids = 0;
let dnd: Dnd | undefined;
beforeEach(() => {
  ids = 0;
  setMintId(() => 'n' + ++ids);
  toasts.set([]);
});
afterEach(() => {
  dnd?.dispose();
  dnd = undefined;
  registerEditorDnd(undefined);
  setTransport(null);
  setMintId(undefined);
});

// Window A (main: t1 and the editor pane of a.ts and b.ts, b.ts typed in)
// drags into window B (detached: t1 and, unless `bare`, an editor pane of
// c.ts). Between them the router as the native side runs it: B hears the
// drop with an id, and A's drop is answered with B's word on what it took.
async function twoWindows(opts: { inB?: Record<string, string>; mangle?: (payload: Record<string, unknown>) => void } = {}) {
  const { fake, disk } = editorDisk({ '/p/a.ts': 'a\n', '/p/b.ts': 'b\n', '/p/c.ts': 'c\n' });
  const a = editorWindow();
  const b = editorWindow({ isMain: false });
  await a.open('/p/a.ts');
  const source = await a.open('/p/b.ts', '// draft');
  const target = await b.open('/p/c.ts');
  for (const [path, typed] of Object.entries(opts.inB ?? {})) await b.open(path, typed);

  registerEditorDnd(a.dnd);
  dnd = initDnd(a.wb);
  let hit: DropTarget = { kind: 'paneZone', paneId: target, zone: 'center' };
  const inB = new RemoteReceiver({
    state: observable<DragState>(IDLE), hitTest: () => hit,
    adopt: (p, at) => (p.kind === 'editor' ? b.dnd.adopt(p, at) : undefined),
    confirm: (dropId, took) => b.wb.rt.commands.paneDragTaken({ dropId, taken: took.taken, reason: took.reason }),
  });
  const waiting = new Map<number, (outcome: unknown) => void>();
  // What A still held of b.ts when B gave its word.
  const heldAtWord: Array<ReturnType<EditorWindow['held']>> = [];
  let drops = 0;
  fake.on('pane_drag_drop', (args) => new Promise((resolve) => {
    const dropId = ++drops;
    waiting.set(dropId, resolve);
    const payload = JSON.parse(JSON.stringify(args.payload));
    opts.mangle?.(payload);
    void inB.drop({ payload, clientX: 5, clientY: 5, dropId });
  }));
  fake.on('pane_drag_taken', (args) => {
    heldAtWord.push(a.held('/p/b.ts'));
    const taken = args.taken as string[];
    const answer = taken.length > 0 ? { outcome: 'movedToWindow', windowId: 'detach-1', taken } : { outcome: 'source', taken };
    waiting.get(args.dropId as number)?.({ ...answer, ...(args.reason === undefined ? {} : { reason: args.reason }) });
    waiting.delete(args.dropId as number);
    return null;
  });

  // A's pointer takes `what` out of A and lets go over B.
  const drag = async (what: DragSource, at: DropTarget = hit) => {
    hit = at;
    const handle = document.createElement('div');
    document.body.appendChild(handle);
    dnd!.controller.start(what, new PointerEvent('pointermove', { clientX: 50, clientY: 50 }), handle);
    ptr('pointermove', -10, 5);
    await settle();
    ptr('pointerup', -40, 7);
    await settle();
  };
  const tab = (path = '/p/b.ts'): DragSource =>
    ({ kind: 'editorTab', paneId: source, path, workspaceId: a.ws.store.get().activeId!, label: path });
  return { a, b, fake, disk, source, target, drag, tab, heldAtWord, sent: () => fake.named('pane_drag_taken').map((c) => c.args) };
}

const draft = { text: 'b\n// draft', dirty: true };
const toastText = () => toasts.get().map((x) => `${x.title}: ${x.body ?? ''}`);

describe('an editor tab with unsaved text dropped on another window', () => {
  it('arrives in the pane under the pointer with its text, and only then leaves its window', async () => {
    const w = await twoWindows();
    await w.drag(w.tab());
    expect(w.sent()).toEqual([{ dropId: 1, taken: ['/p/b.ts'] }]);
    expect(w.heldAtWord).toEqual([draft]);
    expect(w.b.paneOf('/p/b.ts')?.id).toBe(w.target);
    expect(w.b.held('/p/b.ts')).toEqual(draft);
    expect(w.a.paneOf('/p/b.ts')).toBeUndefined();
    expect(w.a.paneOf('/p/a.ts')?.id).toBe(w.source);
    expect(w.a.editor.core.dirtyPathList()).toEqual([]);
    expect(w.b.questions).toEqual([]);
    expect(toasts.get()).toEqual([]);
  });

  it('at the edge of a pane there it becomes a pane of its own; a whole pane travels the same way', async () => {
    const w = await twoWindows();
    await w.drag(w.tab(), { kind: 'paneZone', paneId: 't1', zone: 'left' });
    const landed = w.b.paneOf('/p/b.ts');
    expect(landed?.id).not.toBe(w.target);
    expect(w.b.held('/p/b.ts')).toEqual(draft);
    expect(w.a.paneOf('/p/b.ts')).toBeUndefined();

    // The rest of A's pane, a.ts typed in too, as a whole pane.
    w.a.type('/p/a.ts', '// more');
    await w.drag({ kind: 'pane', paneKind: 'editor', paneId: w.source, workspaceId: '', label: 'a.ts' },
      { kind: 'paneZone', paneId: 't1', zone: 'bottom' });
    expect(w.sent().at(-1)).toEqual({ dropId: 2, taken: ['/p/a.ts'] });
    expect(w.b.paneOf('/p/a.ts')?.id).toBe(w.source);
    expect(w.b.held('/p/a.ts')).toEqual({ text: 'a\n// more', dirty: true });
    expect(allPaneIds(w.a.ws.store.get())).toEqual(['t1']);
  });

  it('a file open there without changes takes the carried text; the same unsaved text there is taken as is', async () => {
    const w = await twoWindows({ inB: { '/p/b.ts': '' } });
    await w.drag(w.tab());
    expect(w.b.held('/p/b.ts')).toEqual(draft);
    expect(w.a.paneOf('/p/b.ts')).toBeUndefined();

    const same = await twoWindows({ inB: { '/p/b.ts': '// draft' } });
    await same.drag(same.tab());
    expect(same.b.questions).toEqual([]);
    expect(same.b.held('/p/b.ts')).toEqual(draft);
    expect(same.a.paneOf('/p/b.ts')).toBeUndefined();
  });

  it('a file open there with other unsaved text is a question: keep them, and the tab stays with its text', async () => {
    const w = await twoWindows({ inB: { '/p/b.ts': '// theirs' } });
    const dragging = w.drag(w.tab());
    await settle();
    expect(w.b.questions.map((q) => q.options.title)).toEqual(['Replace the unsaved changes here?']);
    expect(w.b.questions[0].options.body).toContain('"b.ts" is already open here with other unsaved changes');
    expect(w.a.held('/p/b.ts')).toEqual(draft);
    w.b.questions[0].answer(false);
    await dragging;
    await settle();
    expect(w.sent()).toEqual([{ dropId: 1, taken: [], reason: expect.stringContaining('"b.ts" has other unsaved changes') }]);
    expect(w.b.held('/p/b.ts')).toEqual({ text: 'b\n// theirs', dirty: true });
    expect(w.a.held('/p/b.ts')).toEqual(draft);
    expect(w.a.paneOf('/p/b.ts')?.id).toBe(w.source);
    expect(toastText()).toEqual([expect.stringMatching(/^The file stayed where it was: "b.ts" has other unsaved changes/)]);

    // The whole pane, kept again: a.ts goes, b.ts stays.
    toasts.set([]);
    const whole = w.drag({ kind: 'pane', paneKind: 'editor', paneId: w.source, workspaceId: '', label: 'b.ts' });
    await settle();
    w.b.questions[1].answer(false);
    await whole;
    await settle();
    expect(w.sent().at(-1)).toMatchObject({ dropId: 2, taken: ['/p/a.ts'] });
    expect(w.b.paneOf('/p/a.ts')?.id).toBe(w.target);
    expect(w.a.paneOf('/p/a.ts')).toBeUndefined();
    expect(w.a.held('/p/b.ts')).toEqual(draft);
    expect(w.b.held('/p/b.ts')).toEqual({ text: 'b\n// theirs', dirty: true });
    expect(toastText()).toHaveLength(1);
  });

  it('replacing them takes the carried text there; keys typed here meanwhile keep the tab here too', async () => {
    const w = await twoWindows({ inB: { '/p/b.ts': '// theirs' } });
    const dragging = w.drag(w.tab());
    await settle();
    w.b.questions[0].answer(true);
    await dragging;
    await settle();
    expect(w.b.held('/p/b.ts')).toEqual(draft);
    expect(w.a.paneOf('/p/b.ts')).toBeUndefined();

    const late = await twoWindows({ inB: { '/p/b.ts': '// theirs' } });
    const moving = late.drag(late.tab());
    await settle();
    late.a.type('/p/b.ts', '!');
    late.b.questions[0].answer(true);
    await moving;
    await settle();
    expect(late.b.held('/p/b.ts')).toEqual(draft);
    expect(late.a.held('/p/b.ts')).toEqual({ text: 'b\n// draft!', dirty: true });
    expect(toastText()).toEqual(['The file stayed where it was: "b.ts" changed while it was moving, so it stayed here too.']);
  });

  it.each([
    ['a pane that is gone by the drop', 'gone', undefined, 'couldn\'t be opened in the other window'],
    ['a window that cannot read the record', undefined, (p: Record<string, unknown>) => { delete (p.pane as Record<string, unknown>).dirty; },
      'couldn\'t read the moved files'],
  ] as const)('onto %s, nothing is taken and the tab stays with its text', async (_, paneId, mangle, why) => {
    const w = await twoWindows({ mangle });
    await w.drag(w.tab(), { kind: 'paneZone', paneId: paneId ?? w.target, zone: 'center' });
    expect(w.sent()[0].taken).toEqual([]);
    expect(w.b.paneOf('/p/b.ts')).toBeUndefined();
    expect(w.a.held('/p/b.ts')).toEqual(draft);
    expect(w.a.paneOf('/p/b.ts')?.id).toBe(w.source);
    expect(toastText()[0]).toContain(why);
  });
});

// Ctrl+W closes the focused pane's active tab; the tab's × and a middle click
// on it call closeTab for that tab.
const closeWays: Array<[string, (w: EditorWindow, registry: CommandRegistry, id: string) => unknown]> = [
  ['Ctrl+W', (_w, registry) => registry.execute('pane.close')],
  ['the tab\'s × or a middle click', (w, _r, id) => w.editor.closeTab(id, w.editorPanes().find((p) => p.id === id)?.activePath ?? '')],
];

describe.each(closeWays)('%s on an editor tab', (_how, closeActive) => {
  const window = async (isMain: boolean, files: Record<string, string>, alone: boolean) => {
    const { fake } = editorDisk({ '/p/a.ts': 'a\n', '/p/b.ts': 'b\n' });
    const w = editorWindow({ isMain });
    const registry = new CommandRegistry();
    registry.register({ id: 'pane.close', title: 'Close pane', run: () => undefined });
    registerEditorCommands(w.editor, registry, w.ws);
    let id = '';
    for (const [path, typed] of Object.entries(files)) id = await w.open(path, typed);
    if (alone) w.ws.closePane('t1');
    w.ws.dispatch({ type: 'focusPane', id });
    return { ...w, id, fake, close: async () => { void closeActive(w, registry, id); await settle(); } };
  };

  it('keeps the main window\'s only pane with its last file, and closes a tab the pane can spare', async () => {
    const w = await window(true, { '/p/a.ts': '' }, true);
    await w.close();
    expect(w.editorPanes().map((p) => p.files.map((f) => f.path))).toEqual([['/p/a.ts']]);

    const two = await window(true, { '/p/a.ts': '', '/p/b.ts': 'x' }, true);
    const closing = two.close();
    await settle();
    expect(two.questions.map((q) => q.options.title)).toEqual(['Close this file?']);
    two.questions[0].answer(true);
    await closing;
    expect(two.editorPanes().map((p) => p.files.map((f) => f.path))).toEqual([['/p/a.ts']]);
    await two.close();
    expect(two.editorPanes()).toHaveLength(1);
  });

  it('keeps an unsaved last file there with its text and asks nothing', async () => {
    const w = await window(true, { '/p/a.ts': 'x' }, true);
    await w.close();
    expect(w.questions).toHaveLength(0);
    expect(w.editorPanes().map((p) => p.files.map((f) => f.path))).toEqual([['/p/a.ts']]);
    expect(w.editor.dirtyFileNames(w.id)).toEqual(['a.ts']);
  });

  it('closes the last file where the window keeps a pane or closes itself, asking first about unsaved text', async () => {
    const beside = await window(true, { '/p/a.ts': '' }, false);
    await beside.close();
    expect(beside.editorPanes()).toHaveLength(0);
    expect(allPaneIds(beside.ws.store.get())).toEqual(['t1']);

    const detached = await window(false, { '/p/a.ts': 'x' }, true);
    const closing = detached.close();
    await settle();
    expect(detached.questions).toHaveLength(1);
    detached.questions[0].answer(false);
    await closing;
    expect(detached.editorPanes()).toHaveLength(1);
    const again = detached.close();
    await settle();
    detached.questions[1].answer(true);
    await again;
    expect(detached.editorPanes()).toHaveLength(0);
    expect(detached.fake.named('window_close')).toHaveLength(1);
  });
});
