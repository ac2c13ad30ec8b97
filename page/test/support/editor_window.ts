// Windows with editors over one in-memory disk, for the moves of files
// within a window and between windows: each has its own layout, editor and
// drag-and-drop kind; the native side is the fake transport.

import { FakeTransport } from './fake_transport';
import { setTransport } from '../../src/runtime/transport';
import { EventBus, OutputFanout, createCommandFacade } from '../../src/runtime/runtime';
import { createWorkspaceStore } from '../../src/workspace/workspace_store';
import { activeLayout, allPanes, type EditorPane } from '../../src/workspace/layout';
import { createEditor } from '../../src/editor';
import { editorDndOf } from '../../src/editor/dnd';
import type { ConfirmOptions } from '../../src/chrome/confirm';
import type { Workbench } from '../../src/workspace/workbench';

// The fake native side with `files` on its disk: fs_read answers as the
// program does for text, fs_write replaces a file.
export function editorDisk(files: Record<string, string>): { fake: FakeTransport; disk: Map<string, string> } {
  const fake = new FakeTransport();
  const disk = new Map(Object.entries(files));
  fake.on('fs_read', (a) => {
    const text = disk.get(a.path as string);
    if (text === undefined) throw 'No such file or directory (os error 2)';
    return { text, truncated: false, binary: false };
  });
  fake.on('fs_write', (a) => { disk.set(a.path as string, a.text as string); return null; });
  setTransport(fake);
  return { fake, disk };
}

export interface Question { options: ConfirmOptions; answer(yes: boolean): void }

// One window with a terminal `t1`; each question waits in `questions`
// until the test answers it.
export function editorWindow(opts: { isMain?: boolean } = {}) {
  const isMain = opts.isMain ?? true;
  const commands = createCommandFacade(new OutputFanout());
  const bus = new EventBus(new OutputFanout(), () => 'main');
  const ws = createWorkspaceStore(() => commands);
  const questions: Question[] = [];
  const editor = createEditor({
    commands: () => commands, bus, ws, isMain,
    confirm: (options) => new Promise<boolean>((resolve) => questions.push({ options, answer: resolve })),
  });
  ws.adopt('t1', '/p');
  const host = { holdPtyResizes() {}, fitAll() {}, releasePtyResizes() {}, detachView() {}, close: async () => {}, get: () => undefined };
  const wb = { ws, host, rt: { isMain, commands, bus }, editor } as unknown as Workbench;
  const dnd = editorDndOf(wb, editor);

  const editorPanes = () => allPanes(ws.store.get()).filter((p): p is EditorPane => p.kind === 'editor');
  const paneOf = (path: string) => editorPanes().find((p) => p.files.some((f) => f.path === path));
  return {
    editor, ws, wb, dnd, questions, editorPanes, paneOf,
    // The text the window holds for a file, and whether it is unsaved; none when no pane lists it.
    held(path: string): { text: string; dirty: boolean } | undefined {
      const pane = paneOf(path);
      const pe = pane && editor.core.host.get(pane.id);
      return pe?.has(path) ? { text: pe.textOf(path), dirty: pe.isDirty(path) } : undefined;
    },
    // Shows `path` in its pane and types `typed` at its end.
    type(path: string, typed: string): void {
      const pe = editor.core.host.get(paneOf(path)!.id)!;
      pe.setActive(path);
      const view = pe.getView()!;
      view.dispatch({ changes: { from: view.state.doc.length, insert: typed } });
    },
    // Opens `path` (beside the focused pane, or as a tab of the editor pane of its folder) and types `typed` at its end.
    async open(path: string, typed = ''): Promise<string> {
      await editor.openFile({ cwd: '/p', path });
      if (typed) this.type(path, typed);
      return paneOf(path)!.id;
    },
    focused: () => activeLayout(ws.store.get()).focusedPaneId,
  };
}

export type EditorWindow = ReturnType<typeof editorWindow>;
