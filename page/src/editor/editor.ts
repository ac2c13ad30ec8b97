// The window's editor operations: opening files into editor panes, saving,
// closing tabs, following changes on disk and reporting unsaved files.
// The layout records which files a pane lists; the buffers live here.

import { activeLayout, allPaneIds, allPanes, lastSegment, workspaceOf, type EditorPane, type WorkspacesState } from '../workspace/layout';
import { t, tf } from '../messages/catalogue';
import { errorText, showToast } from '../chrome/toasts';
import { nameList, type ConfirmOptions } from '../chrome/confirm';
import type { Observable } from '../runtime/observable';
import type { CommandFacade } from '../runtime/runtime';
import type { WorkspaceStore } from '../workspace/workspace_store';
import { EditorHost, type PaneEditor } from './pane_editor';
import { BufferHandoff, hasFlag, keepPanes, pathFlags, setFlag, type PathFlags } from './stores';

export interface EditorDeps {
  commands: () => CommandFacade;
  bus: { subscribe<T>(event: string, handler: (payload: T) => void): () => void };
  ws: WorkspaceStore;
  confirm: (o: ConfirmOptions) => Promise<boolean>;
  isMain: boolean;
  // Gives a pane the layout's focus (and takes it from a terminal's view).
  focusPane?: (id: string) => void;
}

export interface FsChanged { root?: string; dirs?: ReadonlyArray<string>; stale?: boolean }

// The folder a path lies in: the text before its last "/", or "/".
export function parentOf(path: string): string {
  const slash = path.lastIndexOf('/');
  return slash <= 0 ? '/' : path.slice(0, slash);
}

const refusal = (key: string) => String(new Error(t(key) ?? key));

export function newEditorRecord(cwd: string, path: string, id = ''): EditorPane {
  return { kind: 'editor', id, title: lastSegment(path), cwd, files: [{ path }], activePath: path };
}

// Keys typed while a file opens, before its editor can take them, land on
// nothing of their own (the body, Go to File as it goes away, the slot of a
// pane that shows no buffer): they are
// kept and typed into the file once it shows. Text, Enter and Backspace;
// chords stay bindings, and keys for a field or a pane stay theirs.
const typedIntoNothing = (target: EventTarget | null) =>
  !(target instanceof Element) || target === document.body || target === document.documentElement ||
  !target.isConnected || target.closest('.palette-backdrop') !== null || target.classList.contains('editor-slot');

function catchTyping(): { stop(view: import('@codemirror/view').EditorView | undefined): void } {
  let text = '';
  const onKey = (e: KeyboardEvent) => {
    if (e.defaultPrevented || e.ctrlKey || e.altKey || e.metaKey || e.isComposing || !typedIntoNothing(e.target)) return;
    if (e.key === 'Enter') text += '\n';
    else if (e.key === 'Backspace') text = text.slice(0, -1);
    else if (e.key.length === 1 || (e.key.length === 2 && e.key.codePointAt(0)! > 0xffff)) text += e.key;
    else return;
    e.preventDefault();
    e.stopPropagation();
  };
  if (typeof window !== 'undefined') window.addEventListener('keydown', onKey, true);
  return {
    stop(view) {
      if (typeof window !== 'undefined') window.removeEventListener('keydown', onKey, true);
      if (view && text) view.dispatch(view.state.replaceSelection(text), { userEvent: 'input.type', scrollIntoView: true });
    },
  };
}

export function createEditorCore(d: EditorDeps) {
  const dirtyPaths: Observable<PathFlags> = pathFlags();
  const diskConflicts: Observable<PathFlags> = pathFlags();
  const handoff = new BufferHandoff();
  const editorPane = (id: string): EditorPane | undefined => {
    const p = workspaceOf(d.ws.store.get(), id)?.layout.panes[id];
    return p?.kind === 'editor' ? p : undefined;
  };
  const editListeners = new Set<(paneId: string, path: string) => void>();
  const host = new EditorHost((id) => ({
    onDirtyChange: (path, dirty) => setFlag(dirtyPaths, id, path, dirty),
    onEdit: (path) => { for (const l of editListeners) l(id, path); },
    getRoot: () => editorPane(id)?.cwd ?? null,
  }));
  const clearMark = (id: string, path: string) => setFlag(diskConflicts, id, path, false);

  const offLayout = d.ws.store.subscribe((s) => {
    const live = new Set(allPaneIds(s));
    host.pruneClosed(live);
    keepPanes(dirtyPaths, live);
    keepPanes(diskConflicts, live);
  });

  // A detached window left without panes closes itself; the main one never.
  const afterClose = async () => {
    if (!d.isMain && allPaneIds(d.ws.store.get()).length === 0) await d.commands().windowClose();
  };

  const focus = (id: string) => {
    if (d.focusPane) d.focusPane(id); else d.ws.dispatch({ type: 'focusPane', id });
    host.get(id)?.focus();
  };

  let offFs: (() => void) | undefined;
  const listenFs = () => { offFs ??= d.bus.subscribe<FsChanged>('fs/changed', (p) => { void onFsChanged(p); }); };

  // Loads under way, so an open and the pane's first drawing read a file once.
  const loading = new Map<string, Promise<void>>();
  function loadInto(id: string, path: string): Promise<void> {
    const key = id + '\n' + path;
    let p = loading.get(key);
    if (!p) {
      p = load(id, path).finally(() => loading.delete(key));
      loading.set(key, p);
    }
    return p;
  }

  async function load(id: string, path: string): Promise<void> {
    listenFs();
    const pe = host.ensure(id);
    if (pe.has(path)) return;
    const moved = handoff.take(path);
    if (moved) { pe.adoptState(path, moved.buffer, moved.savedText, moved.attachment); return; }
    const clone = handoff.takeClone(path);
    if (clone) { await pe.open(path, { text: clone.text, binary: false, truncated: false }, clone.savedText); return; }
    // Told once: the tab keeps its notice until it closes.
    if (pe.refusal(path) !== undefined) return;
    let answer;
    try {
      answer = await d.commands().fsRead({ path });
    } catch (e) {
      refuse(pe, path, errorText(e), e);
      return;
    }
    // Refused files keep their tab but get no buffer, so nothing can save over them.
    const refused = answer.binary ? 'editor.binaryRefused' : answer.truncated ? 'editor.truncatedRefused'
      : answer.lossy ? 'editor.lossyRefused' : undefined;
    if (refused) { refuse(pe, path, t(refused) ?? refused, refusal(refused)); return; }
    await pe.open(path, answer);
  }

  function refuse(pe: PaneEditor, path: string, reason: string, told: unknown): void {
    if (pe.isDisposed || pe.has(path) || pe.refusal(path) !== undefined) return;
    pe.refuse(path, reason);
    showToast(t('editor.openFailed') ?? '', told);
  }

  async function syncPaneBuffers(id: string, files: ReadonlyArray<{ path: string }>, activePath?: string): Promise<void> {
    await Promise.all(files.map((f) => loadInto(id, f.path)));
    if (activePath) host.ensure(id).setActive(activePath);
  }

  function choosePaneId(s: WorkspacesState, cwd: string): string | undefined {
    const layout = activeLayout(s);
    for (const p of Object.values(layout.panes)) if (p.kind === 'editor' && p.cwd === cwd) return p.id;
    const f = layout.focusedPaneId;
    return f !== undefined && layout.panes[f]?.kind === 'editor' ? f : undefined;
  }

  async function openFile(a: { cwd: string; path: string }): Promise<void> {
    listenFs();
    const s = d.ws.store.get();
    let id = choosePaneId(s, a.cwd);
    const typed = catchTyping();
    try {
      if (id) {
        d.ws.dispatch({ type: 'openEditorFile', id, path: a.path });
      } else {
        const from = activeLayout(s).focusedPaneId;
        if (!from) return;
        id = await d.ws.splitRightWith(from, newEditorRecord(a.cwd, a.path));
      }
      await loadInto(id, a.path);
      host.ensure(id).setActive(a.path);
      focus(id);
    } finally {
      const pe = id ? host.get(id) : undefined;
      typed.stop(pe?.activePath() === a.path && pe.has(a.path) ? pe.getView() : undefined);
    }
  }

  // Opens `path` as a tab of pane `id` and loads it, the shown tab staying
  // shown; answers whether the file has a buffer there.
  async function openBeside(id: string, path: string): Promise<boolean> {
    const pane = editorPane(id);
    if (!pane) return false;
    if (!pane.files.some((f) => f.path === path)) {
      d.ws.dispatch({ type: 'openEditorFile', id, path });
      d.ws.dispatch({ type: 'activateEditorFile', id, path: pane.activePath });
    }
    await loadInto(id, path);
    return host.get(id)?.has(path) ?? false;
  }

  // Our own writes by path: the one under way, and how many began. A read
  // of the disk that overlapped a write may hold the text from before it
  // (the watcher reports the write's temporary file before the rename).
  const writing = new Map<string, Promise<unknown>>();
  const writesBegun = new Map<string, number>();
  function noteWrite(path: string, write: Promise<unknown>): void {
    writesBegun.set(path, (writesBegun.get(path) ?? 0) + 1);
    writing.set(path, write);
    const done = () => { if (writing.get(path) === write) writing.delete(path); };
    write.then(done, done);
  }

  // The file as it is once no write of ours is under way; undefined when it
  // cannot be read or our writes kept overlapping the read.
  async function readSettled(path: string) {
    for (let tries = 0; tries < 5; tries++) {
      await writing.get(path)?.catch(() => {});
      const begun = writesBegun.get(path) ?? 0;
      let answer;
      try {
        answer = await d.commands().fsRead({ path });
      } catch {
        return undefined;
      }
      if (!writing.has(path) && (writesBegun.get(path) ?? 0) === begun) return answer;
    }
    return undefined;
  }

  async function save(id: string): Promise<void> {
    const pane = editorPane(id);
    const pe = host.get(id);
    if (!pane || !pe) return;
    const path = pane.activePath;
    // A tab whose load was refused or failed has no text of its own to write.
    if (!pe.has(path)) return;
    const text = pe.textOf(path);
    const write = d.commands().fsWrite({ path, text });
    noteWrite(path, write);
    try {
      await write;
    } catch (e) {
      showToast(t('editor.saveFailed') ?? '', e);
      return;
    }
    // What was written becomes the saved text; keys typed while it was written stay unsaved.
    pe.markSaved(path, text);
    clearMark(id, path);
  }

  function confirmCloseIfDirty(dirty: boolean, name: string): Promise<boolean> {
    if (!dirty) return Promise.resolve(true);
    return d.confirm({
      title: t('confirm.closeFile.title') ?? '', body: tf('confirm.closeFile.body', { name }),
      confirm: t('confirm.closeFile.confirm') ?? '', cancel: t('confirm.cancel') ?? '', danger: true, unsaved: true,
    });
  }

  function confirmClosePaneIfDirty(names: ReadonlyArray<string>): Promise<boolean> {
    if (names.length === 0) return Promise.resolve(true);
    return d.confirm({
      title: t('confirm.closeEditorPane.title') ?? '', body: tf('confirm.closeEditorPane.body', { list: nameList(names) }),
      confirm: t('confirm.closeEditorPane.confirm') ?? '', cancel: t('confirm.cancel') ?? '', danger: true, unsaved: true,
    });
  }

  function dirtyFileNames(id: string): string[] {
    const pane = editorPane(id);
    const pe = host.get(id);
    if (!pane || !pe) return [];
    return pane.files.filter((f) => pe.isDirty(f.path)).map((f) => lastSegment(f.path));
  }

  // A tab closes while its pane keeps another; the pane's last one only where
  // the pane itself may close: the main window keeps at least one pane.
  function tabMayClose(id: string): boolean {
    const pane = editorPane(id);
    if (!pane) return false;
    return pane.files.length > 1 || !d.isMain || allPaneIds(d.ws.store.get()).length > 1;
  }

  async function closeTab(id: string, path: string): Promise<void> {
    const pe = host.get(id);
    if (!tabMayClose(id)) return;
    if (!(await confirmCloseIfDirty(pe?.isDirty(path) ?? false, lastSegment(path)))) return;
    host.get(id)?.closeFile(path);
    clearMark(id, path);
    d.ws.dispatch({ type: 'closeEditorFile', id, path });
    await afterClose();
  }

  async function reloadFromDisk(id: string, path: string): Promise<void> {
    let answer;
    try {
      answer = await d.commands().fsRead({ path });
    } catch (e) {
      showToast(t('editor.openFailed') ?? '', e);
      clearMark(id, path);
      return;
    }
    if (answer.truncated) { showToast(t('editor.openFailed') ?? '', refusal('editor.truncatedRefused')); return; }
    if (answer.lossy) { showToast(t('editor.openFailed') ?? '', refusal('editor.lossyRefused')); return; }
    if (!answer.binary) host.get(id)?.forceReload(path, answer.text);
    clearMark(id, path);
  }

  const ignoreConflict = (id: string, path: string) => clearMark(id, path);

  // A change on disk reloads a clean buffer and flags a dirty one, but only
  // when the disk text is not the text the buffer was loaded or saved with:
  // a sibling's change, a rescan or our own save leaves the buffer alone.
  // Only the latest read of a file counts: two notices may overlap.
  const lastRead = new Map<string, number>();
  let reads = 0;
  async function onFsChanged(p: FsChanged): Promise<void> {
    const stale = p?.stale === true;
    const dirs = new Set(Array.isArray(p?.dirs) ? p.dirs : []);
    for (const pane of allPanes(d.ws.store.get())) {
      if (pane.kind !== 'editor') continue;
      for (const f of pane.files) {
        if (!stale && !dirs.has(parentOf(f.path))) continue;
        const pe = host.get(pane.id);
        if (!pe || !pe.has(f.path)) continue;
        const key = pane.id + '\n' + f.path;
        const mine = ++reads;
        lastRead.set(key, mine);
        const answer = await readSettled(f.path);
        if (lastRead.get(key) !== mine) continue;
        lastRead.delete(key);
        if (!answer || pe.isDisposed || !pe.has(f.path) || answer.binary) continue;
        // Text we could not write back as it is never replaces the buffer.
        if (answer.truncated || answer.lossy) { setFlag(diskConflicts, pane.id, f.path, true); continue; }
        if (answer.text === pe.savedTextOf(f.path)) continue;
        if (pe.isDirty(f.path)) setFlag(diskConflicts, pane.id, f.path, true);
        else pe.applyDiskChange(f.path, answer.text);
      }
    }
  }

  // The distinct display names of every unsaved file of the window.
  const dirtyNames = () => [...new Set([...dirtyPaths.get().values()].flatMap((set) => [...set].map(lastSegment)))];
  const dirtyPathList = () => [...new Set([...dirtyPaths.get().values()].flatMap((set) => [...set]))];

  let offReport: (() => void) | undefined;
  function startDirtyReport(): void {
    if (offReport) return;
    const report = () => { d.commands().reportDirtyFiles({ files: dirtyNames() }).catch((e) => console.warn('[editor] report_dirty_files failed', e)); };
    report();
    offReport = dirtyPaths.subscribe(report);
  }

  return {
    deps: d, host, handoff, dirtyPaths, diskConflicts, editorPane, clearMark, afterClose, focus,
    loadInto, syncPaneBuffers, choosePaneId, openFile, openBeside, save, closeTab, confirmCloseIfDirty,
    confirmClosePaneIfDirty, dirtyFileNames, reloadFromDisk, ignoreConflict, onFsChanged,
    dirtyNames, dirtyPathList, startDirtyReport,
    hasConflict: (id: string, path: string) => hasFlag(diskConflicts, id, path),
    // Told of every change of a buffer's text; answers the way to stop.
    onBufferEdit(listener: (paneId: string, path: string) => void): () => void {
      editListeners.add(listener);
      return () => { editListeners.delete(listener); };
    },
    paneEditor: (id: string): PaneEditor | undefined => host.get(id),
    dispose() {
      offLayout();
      offFs?.();
      offReport?.();
      host.dispose();
    },
  };
}

export type EditorCore = ReturnType<typeof createEditorCore>;
