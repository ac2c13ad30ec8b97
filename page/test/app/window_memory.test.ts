// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { options } from 'preact';
import type { FakeTransport } from '../support/fake_transport';
import { pageFake } from '../support/page_fake';
import { bootPage, closePage, openPage, reloadPage, settle } from '../support/page_boot';
import { toasts } from '../../src/chrome/toasts';
import {
  BUFFER_PREFIX, LAYOUT_KEY, TEXT_BUDGET, applyDelta, readWorkspaces, restorePlan, savedDelta,
} from '../../src/app/window_memory';
import { activeLayout, allPanes, leafIds, type EditorPane, type WorkspacesState } from '../../src/workspace/layout';
import type { Workbench } from '../../src/workspace/workbench';

options.requestAnimationFrame = (callback) => setTimeout(callback, 0);

describe('the saved text beside the buffer', () => {
  it.each([
    ['an insertion', 'abc\nXYZ\ndef', 'abc\ndef'],
    ['a deletion', 'ab', 'abcdef'],
    ['a change in the middle', 'let a = 2;\n', 'let a = 1;\n'],
    ['an empty buffer', '', 'text'],
    ['an empty file', 'text', ''],
    ['repeated characters', 'aaaa', 'aaaaaa'],
    ['no likeness', 'xyz', 'abc'],
  ])('%s comes back as it was', (_, text, saved) => {
    const d = savedDelta(text, saved);
    expect(applyDelta(text, d)).toBe(saved);
    expect(d.mid.length).toBeLessThanOrEqual(saved.length);
  });

  it('a local edit of a large file stores only the edit', () => {
    const saved = 'x'.repeat(100_000) + 'middle' + 'y'.repeat(100_000);
    const text = saved.replace('middle', 'MIDDLE!');
    expect(savedDelta(text, saved).mid).toBe('middle');
  });
});

const term = (id: string) => ({ kind: 'terminal', id, title: '', cwd: '/w' });
const leaf = (paneId: string) => ({ kind: 'leaf', paneId });
const one = (layout: unknown) => ({ workspaces: [{ id: 'w1', name: '', layout }], activeId: 'w1' });

describe('reading a stored arrangement', () => {
  const split = { kind: 'branch', orientation: 'row', children: [leaf('a'), leaf('b')], sizes: [0.7, 0.3] };
  const panes = { a: term('a'), b: term('b') };

  it('takes a well-formed one as it is, focus and sizes kept', () => {
    const s = readWorkspaces(one({ root: split, panes, focusedPaneId: 'b' }))!;
    expect(s.workspaces[0].layout).toEqual({ root: split, panes, focusedPaneId: 'b' });
  });

  it.each([
    ['no workspaces', { workspaces: [] }],
    ['a leaf without its pane', one({ root: split, panes: { a: term('a') } })],
    ['a pane twice', one({ root: { ...split, children: [leaf('a'), leaf('a')] }, panes })],
    ['sizes that do not match', one({ root: { ...split, sizes: [1] }, panes })],
    ['a negative size', one({ root: { ...split, sizes: [1.2, -0.2] }, panes })],
    ['an unknown orientation', one({ root: { ...split, orientation: 'diagonal' }, panes })],
    ['an unknown pane kind', one({ root: leaf('a'), panes: { a: { ...term('a'), kind: 'browser' } } })],
    ['an editor pane with no files', one({ root: leaf('a'),
      panes: { a: { kind: 'editor', id: 'a', title: '', cwd: '/w', files: [], activePath: '' } } })],
    ['a pane under another id', one({ root: leaf('a'), panes: { a: term('b') } })],
    ['two workspaces of one id', { workspaces: [one({ root: null, panes: {} }).workspaces[0], one({ root: null, panes: {} }).workspaces[0]] }],
    ['text', 'workspaces'],
  ])('refuses %s', (_, v) => {
    expect(readWorkspaces(v)).toBeNull();
  });

  it('mends a focus or active workspace that names nothing', () => {
    const s = readWorkspaces({ ...one({ root: split, panes, focusedPaneId: 'zz' }), activeId: 'nope' })!;
    expect(s.activeId).toBe('w1');
    expect(s.workspaces[0].layout.focusedPaneId).toBe('a');
  });
});

describe('a stored arrangement over the sessions there are now', () => {
  const stored = readWorkspaces({
    workspaces: [
      { id: 'w1', name: 'one', layout: { root: leaf('a'), panes: { a: term('a') } } },
      { id: 'w2', name: 'two', layout: {
        root: { kind: 'branch', orientation: 'row', children: [leaf('b'), leaf('e')], sizes: [0.6, 0.4] },
        panes: { b: term('b'), e: { kind: 'editor', id: 'e', title: 'a.ts', cwd: '/w', files: [{ path: '/w/a.ts' }], activePath: '/w/a.ts' } },
        focusedPaneId: 'b' } },
    ],
    activeId: 'w1',
  })!;

  it('drops what ended, dissolves an emptied workspace and adopts sessions it did not hold', () => {
    const plan = restorePlan(stored, ['b', 'n'])!;
    expect(plan.ended.map((p) => p.id)).toEqual(['a']);
    expect(plan.adopt).toEqual(['n']);
    expect(plan.state.workspaces.map((w) => w.name)).toEqual(['two']);
    expect(plan.state.activeId).toBe('w2');
    expect(plan.state.workspaces[0].layout.root).toEqual(stored.workspaces[1].layout.root);
  });

  it('keeps an editor pane without any session', () => {
    const plan = restorePlan(stored, [])!;
    expect(allPanes(plan.state).map((p) => p.id)).toEqual(['e']);
  });

  it('has nothing to show when only ended terminals were stored', () => {
    expect(restorePlan(readWorkspaces(one({ root: leaf('a'), panes: { a: term('a') } }))!, ['z'])).toBeNull();
  });
});

// A window over an in-memory disk whose sessions outlive its page.
let fake: FakeTransport;
let disk: Map<string, string>;
let sessions: string[];

function nativeSide(label = 'main'): FakeTransport {
  const f = pageFake();
  f.label = label;
  f.on('window_hello', () => ({
    windowId: label, isMain: label === 'main', editorPanes: [],
    // The native side lists them in an order of its own.
    terminals: [...sessions].reverse().map((id) => ({ id, title: '', cwd: '/w' })),
  }));
  f.on('pty_create', () => { const id = 't' + (sessions.length + 1); sessions.push(id); return { id }; });
  f.on('fs_read', (a) => {
    const text = disk.get(a.path as string);
    if (text === undefined) throw 'No such file or directory';
    return { text, truncated: false, binary: false };
  });
  f.on('fs_write', (a) => { disk.set(a.path as string, a.text as string); return null; });
  return f;
}

const flush = () => settle(fake);
// Past the page's delay before it writes what changed.
const stored = () => settle(fake, 300);
const left = () => (JSON.parse(sessionStorage.getItem(LAYOUT_KEY) ?? '{}') as { left?: string[] }).left;

async function reload(label = 'main'): Promise<Workbench> {
  closePage();
  fake = nativeSide(label);
  reloadPage(fake);
  const { wb } = await bootPage(flush);
  await flush();
  return wb;
}

const editorOf = (wb: Workbench) => allPanes(wb.ws.store.get()).find((p): p is EditorPane => p.kind === 'editor')!;

function typeInto(wb: Workbench, id: string, text: string) {
  const view = wb.editor!.core.host.get(id)!.getView()!;
  // A focused view writes its selection into happy-dom's, which answers at once, inside the update.
  view.contentDOM.blur();
  view.dispatch({ changes: { from: 0, insert: text } });
}

// Three workspaces; the second split in two at 70/30 with an editor beside,
// the editor holding two files, one of them unsaved.
async function busyWindow(): Promise<Workbench> {
  const { wb } = await bootPage(flush);
  await wb.ws.newWorkspaceWithTerminal('two');
  const t2 = activeLayout(wb.ws.store.get()).focusedPaneId!;
  await wb.ws.splitDown(t2);
  wb.ws.dispatch({ type: 'resize', path: [], sizes: [0.7, 0.3] });
  wb.ws.dispatch({ type: 'focusPane', id: t2 });
  await wb.editor!.openFile({ cwd: '/w', path: '/w/a.ts' });
  await wb.editor!.openFile({ cwd: '/w', path: '/w/b.ts' });
  const ed = editorOf(wb).id;
  wb.ws.dispatch({ type: 'activateEditorFile', id: ed, path: '/w/a.ts' });
  wb.editor!.core.host.get(ed)!.setActive('/w/a.ts');
  typeInto(wb, ed, '// unsaved\n');
  await wb.ws.newWorkspaceWithTerminal('three');
  wb.ws.dispatch({ type: 'focusPane', id: ed });
  wb.ws.dispatch({ type: 'updateTitle', id: 't3', title: 'npm run watch' });
  await stored();
  return wb;
}

beforeEach(() => {
  sessions = [];
  disk = new Map([['/w/a.ts', 'let a = 1;\n'], ['/w/b.ts', 'b\n']]);
  fake = nativeSide();
  openPage(fake);
});

afterEach(closePage);

describe('a window whose page is loaded again', { timeout: 30_000 }, () => {
  it('comes back as it was: workspaces in order, splits, sizes, focus, files and unsaved text', async () => {
    const before = (await busyWindow()).ws.store.get();
    const wb = await reload();
    expect(wb.ws.store.get()).toEqual(before);
    expect(fake.named('pty_create')).toEqual([]);
    const ed = editorOf(wb);
    const pe = wb.editor!.core.host.get(ed.id)!;
    expect(pe.activePath()).toBe('/w/a.ts');
    expect(pe.textOf('/w/a.ts')).toBe('// unsaved\nlet a = 1;\n');
    expect(pe.isDirty('/w/a.ts')).toBe(true);
    expect(pe.textOf('/w/b.ts')).toBe('b\n');
    expect(pe.isDirty('/w/b.ts')).toBe(false);
    expect(fake.named('fs_write')).toEqual([]);
    expect(disk.get('/w/a.ts')).toBe('let a = 1;\n');
    expect(fake.named('report_dirty_files').at(-1)?.args).toEqual({ files: ['a.ts'] });
    expect(document.querySelector('.editor-tab.is-dirty .editor-tab-name')?.textContent).toBe('a.ts');
    expect(toasts.get()).toEqual([]);
    // Saving then writes the text once, and the next reload finds it clean.
    await wb.editor!.save(ed.id);
    expect(disk.get('/w/a.ts')).toBe('// unsaved\nlet a = 1;\n');
    await stored();
    expect(Object.keys(sessionStorage).filter((k) => k.startsWith(BUFFER_PREFIX))).toEqual([]);
    const again = await reload();
    expect(again.editor!.core.host.get(ed.id)!.isDirty('/w/a.ts')).toBe(false);
  });

  it('names what it cannot bring back and brings the rest', async () => {
    await busyWindow();
    sessions = sessions.filter((id) => id !== 't3');
    disk.delete('/w/b.ts');
    disk.set('/w/a.ts', 'let a = 3;\n');
    const shown: unknown[] = [];
    const off = toasts.subscribe((list) => shown.push(...list));
    const wb = await reload();
    off();
    expect(leafIds(wb.ws.store.get().workspaces[1].layout.root)).toEqual(['t2', editorOf(wb).id]);
    const ed = editorOf(wb).id;
    expect(wb.editor!.core.host.get(ed)!.textOf('/w/a.ts')).toBe('// unsaved\nlet a = 1;\n');
    // The disk moved on under the unsaved text: the conflict banner asks.
    expect(wb.editor!.core.hasConflict(ed, '/w/a.ts')).toBe(true);
    // The file that could not be read says so too, in a notice of its own.
    expect(shown).toContainEqual(expect.objectContaining({ title: 'The window was loaded again',
      body: "These terminals ended meanwhile: npm run watch. These files couldn't be opened again: b.ts." }));
  });

  it('unsaved text past what it keeps is named, and the stored state stays bounded', async () => {
    const { wb } = await bootPage(flush);
    disk.set('/w/big.txt', 'big\n');
    await wb.editor!.openFile({ cwd: '/w', path: '/w/big.txt' });
    await wb.editor!.openFile({ cwd: '/w', path: '/w/a.ts' });
    const ed = editorOf(wb).id;
    typeInto(wb, ed, '// kept\n');
    wb.ws.dispatch({ type: 'activateEditorFile', id: ed, path: '/w/big.txt' });
    wb.editor!.core.host.get(ed)!.setActive('/w/big.txt');
    typeInto(wb, ed, 'z'.repeat(TEXT_BUDGET));
    await vi.waitFor(() => expect(left()).toEqual(['/w/big.txt']), { timeout: 10_000 });
    const size = Object.entries(sessionStorage).reduce((n, [k, v]) => n + k.length + v.length, 0);
    expect(size).toBeLessThan(TEXT_BUDGET);
    const back = await reload();
    const pe = back.editor!.core.host.get(ed)!;
    expect(pe.textOf('/w/a.ts')).toBe('// kept\nlet a = 1;\n');
    expect(pe.textOf('/w/big.txt')).toBe('big\n');
    expect(toasts.get()).toMatchObject([{ body: 'Unsaved changes too large to keep were lost: big.txt.' }]);
    // Text beyond Latin-1 takes twice the room.
    back.ws.dispatch({ type: 'activateEditorFile', id: ed, path: '/w/a.ts' });
    pe.setActive('/w/a.ts');
    typeInto(back, ed, '中'.repeat(TEXT_BUDGET * 0.6));
    await vi.waitFor(() => expect(left()).toEqual(['/w/a.ts']), { timeout: 10_000 });
    expect(Object.keys(sessionStorage).filter((k) => k.startsWith(BUFFER_PREFIX))).toEqual([]);
  });

  it('a detached editor window comes back with its latest text, not the one it was opened with', async () => {
    closePage();
    fake = nativeSide('detach-3');
    fake.on('window_hello', () => ({ windowId: 'detach-3', isMain: false, terminals: [], editorPanes: [{
      id: 'e9', cwd: '/w', files: [{ path: '/w/a.ts' }], activePath: '/w/a.ts',
      dirty: [{ path: '/w/a.ts', text: 'let a = 2;\n', savedText: 'let a = 1;\n' }],
    }] }));
    openPage(fake);
    const { wb } = await bootPage(flush);
    await flush();
    typeInto(wb, 'e9', '// more\n');
    await stored();
    const hello = fake.handlers.get('window_hello')!;
    closePage();
    fake = nativeSide('detach-3');
    fake.on('window_hello', hello);
    reloadPage(fake);
    const back = (await bootPage(flush)).wb;
    await flush();
    expect(leafIds(activeLayout(back.ws.store.get()).root)).toEqual(['e9']);
    expect(back.editor!.core.host.get('e9')!.textOf('/w/a.ts')).toBe('// more\nlet a = 2;\n');
    expect(back.editor!.core.host.get('e9')!.isDirty('/w/a.ts')).toBe(true);
  });

  it('what another window stored is not this one\'s', async () => {
    await busyWindow();
    const wb = await reload('detach-1');
    expect(wb.ws.store.get().workspaces).toHaveLength(1);
    expect(allPanes(wb.ws.store.get()).every((p) => p.kind === 'terminal')).toBe(true);
  });

  it('a first start stores its window and starts as before', async () => {
    const { wb } = await bootPage(flush);
    expect(leafIds(activeLayout(wb.ws.store.get()).root)).toEqual(['t1']);
    await stored();
    const saved = JSON.parse(sessionStorage.getItem(LAYOUT_KEY)!) as { state: WorkspacesState };
    expect(saved.state).toEqual(wb.ws.store.get());
  });
});
