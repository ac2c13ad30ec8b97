// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { undo } from '@codemirror/commands';
import { FakeTransport } from '../support/fake_transport';
import { setTransport } from '../../src/runtime/transport';
import { EventBus, OutputFanout, createCommandFacade } from '../../src/runtime/runtime';
import { createWorkspaceStore } from '../../src/workspace/workspace_store';
import { setMintId } from '../../src/workspace/ids';
import { toasts } from '../../src/chrome/toasts';
import { activeLayout, allPanes, type EditorPane } from '../../src/workspace/layout';
import type { ConfirmOptions } from '../../src/chrome/confirm';
import {
  buildEditorPaneDetachPayload, buildTabDetachPayload, createEditor, languageOf, mergeTabPlan, readEditorPaneDto,
  setBufferAttachment, type BufferAttachment, type Editor, type EditorPaneDetachDto,
} from '../../src/editor';
import { extensionOf } from '../../src/editor/language';
import { newEditorRecord } from '../../src/editor/editor';
import { registerEditorCommands } from '../../src/editor';
import { CommandRegistry } from '../../src/keys/command_registry';
import { editorDndOf } from '../../src/editor/dnd';
import type { Workbench } from '../../src/workspace/workbench';

const settle = () => new Promise((r) => setTimeout(r, 20));

let fake: FakeTransport;
let disk: Map<string, string>;
let ids = 0;

// A window over an in-memory disk: fs_read answers like the native side
// (binary below a NUL, truncated above 2 MiB, lossy for a text holding
// U+FFFD, which stands for a file that is not UTF-8), fs_write replaces the text.
function page(opts: { isMain?: boolean; answers?: boolean[] } = {}) {
  const commands = createCommandFacade(new OutputFanout());
  const bus = new EventBus(new OutputFanout(), () => 'main');
  const ws = createWorkspaceStore(() => commands);
  const asked: ConfirmOptions[] = [];
  const editor = createEditor({
    commands: () => commands, bus, ws, isMain: opts.isMain ?? true,
    confirm: async (o) => { asked.push(o); return opts.answers?.shift() ?? false; },
  });
  ws.adopt('t1', '/p');
  return { editor, ws, asked };
}

const reads = (path: string) => fake.named('fs_read').filter((c) => c.args.path === path).length;
const writes = () => fake.named('fs_write');
const reports = () => fake.named('report_dirty_files').map((c) => c.args.files);
const editorPanes = (ws: ReturnType<typeof page>['ws']) =>
  Object.values(activeLayout(ws.store.get()).panes).filter((p): p is EditorPane => p.kind === 'editor');

function type(editor: ReturnType<typeof page>['editor'], id: string, text: string) {
  const view = editor.core.host.get(id)!.getView()!;
  view.dispatch({ changes: { from: view.state.doc.length, insert: text } });
  return view;
}

async function openOne(path = '/p/src/a.ts') {
  const p = page();
  await p.editor.openFile({ cwd: '/p', path });
  const [pane] = editorPanes(p.ws);
  return { ...p, id: pane.id };
}

beforeEach(() => {
  fake = new FakeTransport();
  setTransport(fake);
  toasts.set([]);
  setMintId(() => 'e' + ++ids);
  disk = new Map([['/p/src/a.ts', 'const a = 1;\n'], ['/p/src/b.ts', 'export {};\n']]);
  fake.on('fs_read', (a) => {
    const text = disk.get(a.path as string);
    if (text === undefined) throw 'No such file or directory (os error 2)';
    if (text.slice(0, 8192).includes('\0')) return { text: '', truncated: false, binary: true };
    if (text.length > 2 * 1024 * 1024) return { text: text.slice(0, 2 * 1024 * 1024), truncated: true, binary: false };
    if (text.includes('\ufffd')) return { text, truncated: false, binary: false, lossy: true };
    return { text, truncated: false, binary: false };
  });
  fake.on('fs_write', (a) => { disk.set(a.path as string, a.text as string); return null; });
});

afterEach(() => { setTransport(null); setMintId(undefined); });

describe('language of a file', () => {
  it.each([
    ['/w/a.js', 'js'], ['/w/a.MJS', 'js'], ['/w/a.cjs', 'js'], ['/w/a.jsx', 'jsx'], ['/w/a.ts', 'ts'], ['/w/a.mts', 'ts'],
    ['/w/a.cts', 'ts'], ['/w/a.tsx', 'tsx'], ['/w/a.json', 'json'], ['/w/a.jsonc', 'json'], ['/w/README.md', 'markdown'],
    ['/w/a.markdown', 'markdown'], ['/w/a.mdx', 'markdown'], ['/w/a.css', 'css'], ['/w/a.html', 'html'], ['/w/a.htm', 'html'],
    ['/w/a.py', 'python'], ['/w/a.pyi', 'python'], ['/w/a.pyw', 'python'], ['/w/a.rs', 'rust'], ['/w/a.go', 'go'],
    ['/w/a.sh', 'shell'], ['/w/a.bash', 'shell'], ['/w/a.zsh', 'shell'], ['/w/a.ksh', 'shell'],
    ['/w/.bashrc', null], ['/w/Makefile', null], ['/w/a.txt', null], ['/w.ts/notes', null], ['/w/a.', null],
  ])('%s → %s', (path, key) => {
    expect(languageOf(path)).toBe(key);
  });

  it('takes the extension from the last component only', () => {
    expect(extensionOf('/w/v1.2/file')).toBeNull();
    expect(extensionOf('archive.tar.GZ')).toBe('gz');
  });
});

describe('opening files', () => {
  it('opens beside a focused terminal, then adds tabs to the pane of the same folder', async () => {
    const { editor, ws } = page();
    await editor.openFile({ cwd: '/p', path: '/p/src/a.ts' });
    const [pane] = editorPanes(ws);
    expect(pane).toMatchObject({ cwd: '/p', title: 'a.ts', files: [{ path: '/p/src/a.ts' }], activePath: '/p/src/a.ts' });
    expect(activeLayout(ws.store.get()).focusedPaneId).toBe(pane.id);
    ws.dispatch({ type: 'focusPane', id: 't1' });
    await editor.openFile({ cwd: '/p', path: '/p/src/b.ts' });
    expect(editorPanes(ws)).toHaveLength(1);
    expect(editorPanes(ws)[0].files.map((f) => f.path)).toEqual(['/p/src/a.ts', '/p/src/b.ts']);
    expect(editor.core.host.get(pane.id)!.getView()!.state.doc.toString()).toBe('export {};\n');
  });

  it('opens nothing without a focused pane; an empty file is an empty clean buffer', async () => {
    const { editor, ws } = page();
    ws.dispatch({ type: 'closePane', id: 't1' });
    await editor.openFile({ cwd: '/p', path: '/p/src/a.ts' });
    expect(editorPanes(ws)).toHaveLength(0);
    disk.set('/p/empty', '');
    const o = await openOne('/p/empty');
    expect(o.editor.core.host.get(o.id)!.has('/p/empty')).toBe(true);
    expect(o.editor.core.host.get(o.id)!.isDirty('/p/empty')).toBe(false);
  });

  it.each([
    ['binary', 'PNG\0\0data', "Error: This file looks binary — Tavik's editor only opens text"],
    ['over 2 MiB', 'x'.repeat(3 * 1024 * 1024), 'Error: This file is too large to edit safely (over 2 MB) — open it in an external editor'],
    ['not UTF-8', 'caf\ufffd\n', "Error: This file is not UTF-8 text — saving it from Tavik's editor would change its bytes; open it in an external editor"],
    ['unreadable', undefined, 'No such file or directory (os error 2)'],
  ])('a refused load (%s) keeps the tab, says why, and saving never writes', async (_case, content, body) => {
    const path = '/p/src/refused.bin';
    if (content !== undefined) disk.set(path, content);
    const { editor, ws, id } = await openOne(path);
    expect(editorPanes(ws)[0].files).toEqual([{ path }]);
    expect(toasts.get()[0]).toMatchObject({ title: "Couldn't open the file", body });
    await editor.save(id);
    expect(writes()).toHaveLength(0);
    expect(disk.get(path)).toBe(content);
  });

  it('a refused tab beside a loaded one does not save the other text over it', async () => {
    disk.set('/p/src/big', 'y'.repeat(3 * 1024 * 1024));
    const { editor, ws, id } = await openOne('/p/src/a.ts');
    await editor.openFile({ cwd: '/p', path: '/p/src/big' });
    expect(editorPanes(ws)[0].activePath).toBe('/p/src/big');
    await editor.save(id);
    expect(writes()).toHaveLength(0);
  });
});

// The one view a pane has, whatever file it holds.
const paneView = (editor: Editor, id: string) => (editor.core.host.get(id) as unknown as { view: import('@codemirror/view').EditorView }).view;

describe('a tab without a buffer', () => {
  it.each([
    ['binary', 'PNG\0\0data', "This file looks binary — Tavik's editor only opens text"],
    ['not UTF-8', 'caf\ufffd\n', "This file is not UTF-8 text — saving it from Tavik's editor would change its bytes; open it in an external editor"],
    ['unreadable', undefined, 'No such file or directory (os error 2)'],
  ])('a refused file (%s) opened after a text file shows a notice, and the text file takes no keys', async (_case, content, reason) => {
    const path = '/p/src/refused.png';
    if (content !== undefined) disk.set(path, content);
    const { editor, id } = await openOne('/p/src/a.ts');
    await editor.openFile({ cwd: '/p', path });
    const pe = editor.core.host.get(id)!;
    expect(pe.activePath()).toBe(path);
    expect(pe.refusal(path)).toBe(reason);
    expect(pe.getView()).toBeUndefined();
    // The view holds nothing and cannot be typed into.
    const view = paneView(editor, id);
    expect(view.state.doc.toString()).toBe('');
    expect(view.state.readOnly).toBe(true);
    expect(view.contentDOM.getAttribute('contenteditable')).toBe('false');
    view.dispatch(view.state.replaceSelection('typed'), { userEvent: 'input.type' });
    expect(pe.textOf('/p/src/a.ts')).toBe('const a = 1;\n');
    expect(pe.isDirty('/p/src/a.ts')).toBe(false);
    // Back on the text file, its own text and undo are there.
    pe.setActive('/p/src/a.ts');
    expect(pe.getView()!.state.doc.toString()).toBe('const a = 1;\n');
  });

  it('closing the shown file leaves no editable text behind, and the next tab shows its own', async () => {
    disk.set('/p/src/pic.png', 'PNG\0');
    const { editor, ws, id } = await openOne('/p/src/a.ts');
    await editor.openFile({ cwd: '/p', path: '/p/src/pic.png' });
    await editor.openFile({ cwd: '/p', path: '/p/src/a.ts' });
    type(editor, id, 'x');
    expect(editor.core.host.get(id)!.isDirty('/p/src/a.ts')).toBe(true);
    const pe = editor.core.host.get(id)!;
    pe.closeFile('/p/src/a.ts');
    ws.dispatch({ type: 'closeEditorFile', id, path: '/p/src/a.ts' });
    expect(paneView(editor, id).state.doc.toString()).toBe('');
    expect(paneView(editor, id).state.readOnly).toBe(true);
    expect(pe.getView()).toBeUndefined();
    await editor.core.syncPaneBuffers(id, editorPanes(ws)[0].files, editorPanes(ws)[0].activePath);
    expect(pe.activePath()).toBe('/p/src/pic.png');
    expect(pe.getView()).toBeUndefined();
    expect(editor.core.dirtyNames()).toEqual([]);
  });

  it('says why once: a later open in that pane or a return to it reads nothing and tells nothing', async () => {
    disk.set('/p/src/pic.png', 'PNG\0');
    const { editor, ws, id } = await openOne('/p/src/a.ts');
    await editor.openFile({ cwd: '/p', path: '/p/src/pic.png' });
    expect(toasts.get()).toHaveLength(1);
    toasts.set([]);
    await editor.openFile({ cwd: '/p', path: '/p/src/a.ts' });
    await editor.openFile({ cwd: '/p', path: '/p/src/pic.png' });
    const pane = editorPanes(ws)[0];
    await editor.core.syncPaneBuffers(id, pane.files, pane.activePath);
    expect(toasts.get()).toEqual([]);
    expect(reads('/p/src/pic.png')).toBe(1);
    // Once its tab closed, the file is tried afresh.
    editor.core.host.get(id)!.closeFile('/p/src/pic.png');
    ws.dispatch({ type: 'closeEditorFile', id, path: '/p/src/pic.png' });
    disk.set('/p/src/pic.png', 'now text\n');
    await editor.openFile({ cwd: '/p', path: '/p/src/pic.png' });
    expect(editor.core.host.get(id)!.textOf('/p/src/pic.png')).toBe('now text\n');
  });
});

describe('unsaved changes', () => {
  it('typing then undoing leaves the tab clean and reports twice', async () => {
    const { editor, id } = await openOne();
    editor.core.startDirtyReport();
    const view = type(editor, id, 'x');
    expect(editor.core.host.get(id)!.isDirty('/p/src/a.ts')).toBe(true);
    undo(view);
    expect(editor.core.host.get(id)!.isDirty('/p/src/a.ts')).toBe(false);
    await settle();
    expect(reports()).toEqual([[], ['a.ts'], []]);
  });

  it('saving writes the buffer and clears the mark; a failed save keeps it dirty', async () => {
    const { editor, id } = await openOne();
    type(editor, id, '// more\n');
    fake.on('fs_write', () => { throw 'Permission denied (os error 13)'; });
    await editor.save(id);
    expect(toasts.get()[0]).toMatchObject({ title: "Couldn't save the file", body: 'Permission denied (os error 13)' });
    expect(editor.core.host.get(id)!.isDirty('/p/src/a.ts')).toBe(true);
    fake.on('fs_write', (a) => { disk.set(a.path as string, a.text as string); return null; });
    await editor.save(id);
    expect(disk.get('/p/src/a.ts')).toBe('const a = 1;\n// more\n');
    expect(editor.core.host.get(id)!.isDirty('/p/src/a.ts')).toBe(false);
  });

  describe.each([
    ['LF', 'one\ntwo\n'],
    ['CRLF', 'one\r\ntwo\r\n'],
    ['lone CR', 'one\rtwo\r'],
    ['LF and CRLF mixed', 'one\r\ntwo\nthree\r\n'],
    ['CR and LF mixed', 'one\rtwo\nthree\r'],
    ['CRLF and lone CR mixed', 'one\r\ntwo\rthree\r\n'],
    ['no final line break', 'one\r\ntwo'],
    ['a UTF-8 byte-order mark', '\ufeffone\r\ntwo\r\n'],
    ['no line break at all', 'one'],
  ])('line breaks: %s', (_name, text) => {
    it('opens clean, saves byte-identical, and an edit changes only the bytes it touches', async () => {
      disk.set('/p/w.txt', text);
      const { editor, id } = await openOne('/p/w.txt');
      const pe = editor.core.host.get(id)!;
      expect(pe.isDirty('/p/w.txt')).toBe(false);
      await editor.save(id);
      expect(disk.get('/p/w.txt')).toBe(text);
      const view = pe.getView()!;
      // Every LF breaks a line on screen; none hides inside one.
      expect(view.state.doc.lines).toBe(text.split('\n').length + (text.includes('\n') ? 0 : text.split('\r').length - 1));
      // After the first character (after the mark when there is one), and a line break at the end.
      const at = text.startsWith('\ufeff') ? 2 : 1;
      view.dispatch({ changes: { from: at, insert: 'X' } });
      view.dispatch({ changes: { from: view.state.doc.length, insert: view.state.lineBreak } });
      await editor.save(id);
      expect(disk.get('/p/w.txt')).toBe(text.slice(0, at) + 'X' + text.slice(at) + pe.getView()!.state.lineBreak);
      // A reload keeps them as well.
      disk.set('/p/w.txt', text);
      fake.fire('fs/changed', { root: '/p', dirs: ['/p'] });
      await settle();
      expect(pe.textOf('/p/w.txt')).toBe(text);
      expect(pe.isDirty('/p/w.txt')).toBe(false);
    });
  });

  it('two dirty index.ts files are reported once and asked about as index.ts (+1)', async () => {
    disk.set('/p/a/index.ts', '1').set('/p/b/index.ts', '2');
    const { editor, ws, asked } = page({ answers: [false] });
    editor.core.startDirtyReport();
    await editor.openFile({ cwd: '/p', path: '/p/a/index.ts' });
    await editor.openFile({ cwd: '/p', path: '/p/b/index.ts' });
    const id = editorPanes(ws)[0].id;
    type(editor, id, 'x');
    editor.core.host.get(id)!.setActive('/p/a/index.ts');
    type(editor, id, 'y');
    await settle();
    expect(reports().at(-1)).toEqual(['index.ts']);
    expect(await editor.confirmClosePane(id)).toBe(false);
    expect(asked[0]).toMatchObject({
      title: 'Close this pane?', body: 'These files have unsaved changes: index.ts (+1). Closing will discard them.', danger: true,
      unsaved: true,
    });
  });

  it('closing a dirty tab asks first; confirmed, it closes and stops reporting it', async () => {
    const p = page({ answers: [false, true] });
    await p.editor.openFile({ cwd: '/p', path: '/p/src/a.ts' });
    await p.editor.openFile({ cwd: '/p', path: '/p/src/b.ts' });
    const id = editorPanes(p.ws)[0].id;
    type(p.editor, id, 'z');
    await p.editor.closeTab(id, '/p/src/b.ts');
    expect(p.asked[0]).toMatchObject({ title: 'Close this file?', body: '"b.ts" has unsaved changes. Closing will discard them.', unsaved: true });
    expect(editorPanes(p.ws)[0].files).toHaveLength(2);
    await p.editor.closeTab(id, '/p/src/b.ts');
    expect(editorPanes(p.ws)[0].files).toEqual([{ path: '/p/src/a.ts' }]);
    expect(p.editor.core.dirtyPathList()).toEqual([]);
  });
});

describe('changes on disk', () => {
  const changed = (payload: unknown) => { fake.fire('fs/changed', payload); return settle(); };

  it('ignores its own save: one read and the same buffer', async () => {
    const { editor, id } = await openOne();
    type(editor, id, 'x');
    await editor.save(id);
    const before = editor.core.host.get(id)!.getView()!.state;
    const n = reads('/p/src/a.ts');
    await changed({ root: '/p', dirs: ['/p/src'], stale: false });
    expect(reads('/p/src/a.ts')).toBe(n + 1);
    expect(editor.core.host.get(id)!.getView()!.state).toBe(before);
  });

  it('reloads a clean buffer with the disk text', async () => {
    const { editor, id } = await openOne();
    disk.set('/p/src/a.ts', 'changed\n');
    await changed({ root: '/p', dirs: ['/p/src'], stale: false });
    expect(editor.core.host.get(id)!.getView()!.state.doc.toString()).toBe('changed\n');
    expect(editor.core.host.get(id)!.isDirty('/p/src/a.ts')).toBe(false);
  });

  it('flags a dirty buffer only for a real change; Ignore keeps the edits, Reload takes the disk', async () => {
    const { editor, id } = await openOne();
    type(editor, id, 'mine');
    await changed({ root: '/p', dirs: ['/p/src'], stale: false });
    await changed({ root: '/p', dirs: [], stale: true });
    expect(editor.core.hasConflict(id, '/p/src/a.ts')).toBe(false);
    disk.set('/p/src/a.ts', 'theirs\n');
    await changed({ root: '/p', dirs: ['/p/other'], stale: false });
    expect(editor.core.hasConflict(id, '/p/src/a.ts')).toBe(false);
    await changed({ root: '/p', dirs: ['/p/src'], stale: false });
    expect(editor.core.hasConflict(id, '/p/src/a.ts')).toBe(true);
    editor.core.ignoreConflict(id, '/p/src/a.ts');
    expect(editor.core.host.get(id)!.textOf('/p/src/a.ts')).toBe('const a = 1;\nmine');
    await changed({ root: '/p', dirs: ['/p/src'], stale: false });
    await editor.core.reloadFromDisk(id, '/p/src/a.ts');
    expect(editor.core.host.get(id)!.textOf('/p/src/a.ts')).toBe('theirs\n');
    expect(editor.core.host.get(id)!.isDirty('/p/src/a.ts')).toBe(false);
    expect(editor.core.hasConflict(id, '/p/src/a.ts')).toBe(false);
  });

  it('a read that overlapped the save never puts the text from before the save back', async () => {
    const { editor, id } = await openOne();
    const pe = editor.core.host.get(id)!;
    type(editor, id, '// edited\n');
    // The write lands late (its fsync); the watcher reports its temporary file at once.
    let land!: () => void;
    fake.on('fs_write', (a) => new Promise((r) => { land = () => { disk.set(a.path as string, a.text as string); r(null); }; }));
    const saving = editor.save(id);
    const notice = changed({ root: '/p', dirs: ['/p/src'], stale: false });
    await settle();
    land();
    await saving;
    await notice;
    await changed({ root: '/p', dirs: ['/p/src'], stale: false });
    expect(pe.textOf('/p/src/a.ts')).toBe('const a = 1;\n// edited\n');
    expect(pe.isDirty('/p/src/a.ts')).toBe(false);
    expect(editor.core.hasConflict(id, '/p/src/a.ts')).toBe(false);
    // And an answer that was already on its way when the write began counts for nothing either.
    let answer!: () => void;
    fake.on('fs_read', (a) => new Promise((r) => { const old = disk.get(a.path as string); answer = () => r({ text: old, truncated: false, binary: false }); }));
    const late = changed({ root: '/p', dirs: ['/p/src'], stale: false });
    await settle();
    fake.on('fs_write', (a) => { disk.set(a.path as string, a.text as string); return null; });
    type(editor, id, 'Y');
    await editor.save(id);
    answer();
    fake.on('fs_read', (a) => ({ text: disk.get(a.path as string), truncated: false, binary: false }));
    await late;
    await settle();
    expect(pe.textOf('/p/src/a.ts')).toBe('const a = 1;\n// edited\nY');
    expect(disk.get('/p/src/a.ts')).toBe('const a = 1;\n// edited\nY');
    expect(pe.isDirty('/p/src/a.ts')).toBe(false);
  });

  it('of two overlapping notices only the later read counts', async () => {
    const { editor, id } = await openOne();
    const answers: Array<() => void> = [];
    fake.on('fs_read', (a) => {
      const text = disk.get(a.path as string);
      return new Promise((r) => answers.push(() => r({ text, truncated: false, binary: false })));
    });
    disk.set('/p/src/a.ts', 'first\n');
    const one = changed({ root: '/p', dirs: ['/p/src'], stale: false });
    disk.set('/p/src/a.ts', 'second\n');
    const two = changed({ root: '/p', dirs: ['/p/src'], stale: false });
    await settle();
    answers[1]();
    await two;
    answers[0]();
    await one;
    expect(editor.core.host.get(id)!.textOf('/p/src/a.ts')).toBe('second\n');
  });

  it('undo reaches past a save and past a reload from disk, which is one step of its own', async () => {
    const { editor, id } = await openOne();
    const pe = editor.core.host.get(id)!;
    const view = type(editor, id, 'typed');
    await editor.save(id);
    await changed({ root: '/p', dirs: ['/p/src'], stale: false });
    expect(pe.getView()!.state).toBe(view.state);
    disk.set('/p/src/a.ts', 'outside\nconst a = 1;\ntyped');
    await changed({ root: '/p', dirs: ['/p/src'], stale: false });
    expect(pe.textOf('/p/src/a.ts')).toBe('outside\nconst a = 1;\ntyped');
    expect(pe.isDirty('/p/src/a.ts')).toBe(false);
    undo(view);
    expect(pe.textOf('/p/src/a.ts')).toBe('const a = 1;\ntyped');
    expect(pe.isDirty('/p/src/a.ts')).toBe(true);
    undo(view);
    expect(pe.textOf('/p/src/a.ts')).toBe('const a = 1;\n');
    // "Reload" on a conflict is undoable too: the edits it replaced come back.
    type(editor, id, 'mine');
    disk.set('/p/src/a.ts', 'theirs\n');
    await changed({ root: '/p', dirs: ['/p/src'], stale: false });
    await editor.core.reloadFromDisk(id, '/p/src/a.ts');
    expect(pe.textOf('/p/src/a.ts')).toBe('theirs\n');
    undo(view);
    expect(pe.textOf('/p/src/a.ts')).toBe('const a = 1;\nmine');
  });

  it('a file in a tab not shown follows the disk with its history', async () => {
    const p = page();
    await p.editor.openFile({ cwd: '/p', path: '/p/src/a.ts' });
    const id = editorPanes(p.ws)[0].id;
    type(p.editor, id, 'kept');
    await p.editor.save(id);
    await p.editor.openFile({ cwd: '/p', path: '/p/src/b.ts' });
    disk.set('/p/src/a.ts', 'changed\n');
    await changed({ root: '/p', dirs: ['/p/src'], stale: false });
    const pe = p.editor.core.host.get(id)!;
    expect(pe.textOf('/p/src/a.ts')).toBe('changed\n');
    pe.setActive('/p/src/a.ts');
    undo(pe.getView()!);
    expect(pe.textOf('/p/src/a.ts')).toBe('const a = 1;\nkept');
  });

  it('a file that stops being UTF-8 on disk is flagged, never loaded into the buffer', async () => {
    const { editor, id } = await openOne();
    const pe = editor.core.host.get(id)!;
    disk.set('/p/src/a.ts', 'caf\ufffd\n');
    await changed({ root: '/p', dirs: ['/p/src'], stale: false });
    expect(pe.textOf('/p/src/a.ts')).toBe('const a = 1;\n');
    expect(editor.core.hasConflict(id, '/p/src/a.ts')).toBe(true);
    await editor.core.reloadFromDisk(id, '/p/src/a.ts');
    expect(pe.textOf('/p/src/a.ts')).toBe('const a = 1;\n');
    expect(toasts.get().at(-1)).toMatchObject({ title: "Couldn't open the file" });
  });

  it('a stale notice re-reads clean files whatever their folder', async () => {
    const { editor, id } = await openOne();
    disk.set('/p/src/a.ts', 'rescanned\n');
    await changed({ root: '/elsewhere', dirs: [], stale: true });
    expect(editor.core.host.get(id)!.textOf('/p/src/a.ts')).toBe('rescanned\n');
  });

  it('saving in one pane flags the other pane\'s dirty copy once the notice comes', async () => {
    const { editor, ws, id } = await openOne();
    await editor.splitTabRight(id, '/p/src/a.ts');
    const other = editorPanes(ws).find((p) => p.id !== id)!.id;
    type(editor, other, ' // other');
    type(editor, id, ' // first');
    await editor.save(id);
    expect(editor.core.host.get(other)!.isDirty('/p/src/a.ts')).toBe(true);
    await changed({ root: '/p', dirs: ['/p/src'], stale: false });
    expect(editor.core.hasConflict(other, '/p/src/a.ts')).toBe(true);
    expect(editor.core.hasConflict(id, '/p/src/a.ts')).toBe(false);
  });
});

describe('moves and transfer', () => {
  it('a dragged editor pane travels with its unsaved text and lands dirty at the drop', async () => {
    const from = await openOne();
    type(from.editor, from.id, ' // draft');
    const out = editorDndOf({} as Workbench, from.editor);
    const payload = out.payload(from.id)!;
    expect(payload.kind).toBe('editor');
    expect(payload.pane.dirty).toEqual([{ path: '/p/src/a.ts', text: 'const a = 1;\n // draft', savedText: 'const a = 1;\n' }]);
    expect(out.tabPayload(from.id, '/p/src/a.ts')!.pane.dirty).toHaveLength(1);

    const to = page();
    const into = editorDndOf({} as Workbench, to.editor);
    await into.adopt({ kind: 'editor', pane: { ...payload.pane, id: 'moved' } }, { edge: { paneId: 't1', edge: 'right' } });
    const [pane] = editorPanes(to.ws);
    expect(pane.id).toBe('moved');
    expect(to.editor.core.host.get('moved')!.textOf('/p/src/a.ts')).toBe('const a = 1;\n // draft');
    expect(to.editor.core.host.get('moved')!.isDirty('/p/src/a.ts')).toBe(true);
    // A malformed record from another window changes nothing.
    await into.adopt({ kind: 'editor', pane: { id: '', cwd: 1 } as never }, {});
    expect(editorPanes(to.ws)).toHaveLength(1);
  });

  it.each([
    [[{ path: '/a' }], '/a', true, 'keepSourceDirty'],
    [[{ path: '/a' }], '/a', false, 'closeSourceClean'],
    [[{ path: '/b' }], '/a', true, 'move'],
    [[], '/a', false, 'move'],
  ] as const)('mergeTabPlan(%j, %s, dirty %s) → %s', (files, path, dirty, plan) => {
    expect(mergeTabPlan(files, path, dirty)).toBe(plan);
  });

  it('moving a dirty tab right hands over the live buffer with its undo history', async () => {
    const { editor, ws, id } = await openOne();
    await editor.openFile({ cwd: '/p', path: '/p/src/b.ts' });
    const view = type(editor, id, 'x');
    void view;
    await editor.moveTabRight(id, '/p/src/b.ts');
    const target = editorPanes(ws).find((p) => p.id !== id)!;
    expect(editorPanes(ws).find((p) => p.id === id)!.files).toEqual([{ path: '/p/src/a.ts' }]);
    const pe = editor.core.host.get(target.id)!;
    expect(pe.isDirty('/p/src/b.ts')).toBe(true);
    undo(pe.getView()!);
    expect(pe.isDirty('/p/src/b.ts')).toBe(false);
    expect(editor.core.dirtyPathList()).toEqual([]);
  });

  it('the detach payload carries the dirty texts; the pane closes when the new window has it', async () => {
    const { editor, ws, id } = await openOne();
    await editor.openFile({ cwd: '/p', path: '/p/src/b.ts' });
    type(editor, id, 'unsaved');
    const pane = editorPanes(ws)[0];
    const payload = buildEditorPaneDetachPayload(pane, editor.core.host.get(id));
    expect(payload).toEqual({
      id, cwd: '/p', files: [{ path: '/p/src/a.ts' }, { path: '/p/src/b.ts' }], activePath: '/p/src/b.ts',
      dirty: [{ path: '/p/src/b.ts', text: 'export {};\nunsaved', savedText: 'export {};\n' }],
    });
    await editor.detachPane(id);
    expect(fake.named('pane_detach')[0].args).toEqual({ payload: { kind: 'editor', pane: payload } });
    expect(editorPanes(ws)).toHaveLength(0);
  });

  it('a failed detach leaves the pane as it was', async () => {
    const { editor, ws, id } = await openOne();
    fake.on('pane_detach', () => { throw 'no window'; });
    await editor.detachPane(id);
    expect(toasts.get()[0]).toMatchObject({ title: "The pane couldn't be moved to a new window", body: 'no window' });
    expect(editorPanes(ws)).toHaveLength(1);
  });

  it('a tab payload lists its text only when it differs from the saved text', () => {
    expect(buildTabDetachPayload('n', '/p', '/p/a', 'x', 'x').dirty).toEqual([]);
    expect(buildTabDetachPayload('n', '/p', '/p/a', 'x!', 'x').dirty).toEqual([{ path: '/p/a', text: 'x!', savedText: 'x' }]);
  });

  it('an adopted pane arrives dirty with the carried text, reads clean files from disk and follows disk changes', async () => {
    const dto: EditorPaneDetachDto = {
      id: 'moved', cwd: '/p', files: [{ path: '/p/src/a.ts' }, { path: '/p/src/b.ts' }], activePath: '/p/src/a.ts',
      dirty: [{ path: '/p/src/a.ts', text: 'carried', savedText: 'const a = 1;\n' }],
    };
    const { editor, ws } = page({ isMain: false });
    ws.dispatch({ type: 'closePane', id: 't1' });
    await editor.adoptFromHello([dto, { id: 7 }]);
    const pe = editor.core.host.get('moved')!;
    expect(editorPanes(ws).map((p) => p.id)).toEqual(['moved']);
    expect(pe.textOf('/p/src/a.ts')).toBe('carried');
    expect(pe.isDirty('/p/src/a.ts')).toBe(true);
    expect(reads('/p/src/a.ts')).toBe(0);
    expect(pe.textOf('/p/src/b.ts')).toBe('export {};\n');
    disk.set('/p/src/b.ts', 'export const b = 2;\n');
    disk.set('/p/src/a.ts', 'elsewhere\n');
    fake.fire('fs/changed', { root: '/p', dirs: ['/p/src'], stale: false });
    await settle();
    expect(pe.textOf('/p/src/b.ts')).toBe('export const b = 2;\n');
    expect(editor.core.hasConflict('moved', '/p/src/a.ts')).toBe(true);
  });

  it('reads only well-formed pane records from another window', () => {
    expect(readEditorPaneDto({ id: 'x', cwd: '/', files: [{ path: '/a' }], activePath: '/a', dirty: [] })).not.toBeNull();
    expect(readEditorPaneDto({ id: 'x', cwd: '/', files: [{ path: 1 }], activePath: '/a', dirty: [] })).toBeNull();
    expect(readEditorPaneDto({ id: 'x', cwd: '/', files: [], activePath: '/a' })).toBeNull();
    expect(readEditorPaneDto(null)).toBeNull();
  });
});

describe('drawing an editor pane', () => {
  it('reads a file once when the open and the pane\'s first drawing both load it', async () => {
    const { editor, ws } = page();
    const opening = editor.openFile({ cwd: '/p', path: '/p/src/a.ts' });
    const [pane] = editorPanes(ws);
    await Promise.all([opening, editor.core.syncPaneBuffers(pane.id, pane.files, pane.activePath)]);
    expect(reads('/p/src/a.ts')).toBe(1);
  });
});

describe('commands', () => {
  it('file.open needs a path and a folder; file.save and pane.close act on the focused editor, else as before', async () => {
    const { editor, ws } = page();
    const registry = new CommandRegistry();
    const closedTerminals: unknown[] = [];
    registry.register({ id: 'pane.close', title: 'Close pane', run: () => closedTerminals.push('terminal') });
    registerEditorCommands(editor, registry, ws);
    registry.execute('file.open', { path: '/p/src/a.ts' });
    await settle();
    expect(editorPanes(ws)).toHaveLength(0);
    registry.execute('file.open', { path: '/p/src/a.ts', cwd: '/p' });
    await settle();
    const id = editorPanes(ws)[0].id;
    type(editor, id, '1');
    registry.execute('file.save');
    await settle();
    expect(writes().map((c) => c.args)).toEqual([{ path: '/p/src/a.ts', text: 'const a = 1;\n1' }]);
    registry.execute('pane.close');
    await settle();
    expect(editorPanes(ws)).toHaveLength(0);
    expect(closedTerminals).toEqual([]);
    registry.execute('pane.close');
    expect(closedTerminals).toEqual(['terminal']);
    expect(registry.get('pane.close')?.title).toBe('Close pane');
  });
});

describe('a moved buffer keeps its language server', () => {
  afterEach(() => setBufferAttachment(undefined));

  it.each([
    ['to a new pane', (e: Editor, id: string) => e.moveTabRight(id, '/p/src/b.ts')],
    ['to another workspace', (e: Editor, id: string) => e.moveTabToWorkspace(id, '/p/src/b.ts', null)],
    ['into another pane', async (e: Editor, id: string, other: string) => e.mergeTabInto(id, '/p/src/b.ts', other)],
  ])('%s', async (_, move) => {
    const taken: string[] = [];
    const released: string[] = [];
    const handles = new Map<string, BufferAttachment>();
    setBufferAttachment(async (path) => {
      taken.push(path);
      const h = { extensions: [], release: () => released.push(path) };
      handles.set(path, h);
      return h;
    });
    const { editor, ws, id } = await openOne();
    await editor.openFile({ cwd: '/p', path: '/p/src/b.ts' });
    const otherId = await ws.splitRightWith(id, newEditorRecord('/p', '/p/src/a.ts'));
    await move(editor, id, otherId);
    await settle();
    const holder = allPanes(ws.store.get()).find((p) => p.id !== id && p.kind === 'editor' && p.files.some((f) => f.path === '/p/src/b.ts'));
    expect(holder).toBeDefined();
    expect(editor.core.host.get(holder!.id)!.attachmentOf('/p/src/b.ts')).toBe(handles.get('/p/src/b.ts'));
    expect(taken.filter((p) => p === '/p/src/b.ts')).toHaveLength(1);
    expect(released).toEqual([]);
    await editor.closeTab(holder!.id, '/p/src/b.ts');
    expect(released).toEqual(['/p/src/b.ts']);
  });
});
