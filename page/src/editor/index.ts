// The editor panes of one window: the core operations, the moves between
// panes and windows, and the page commands that reach them.

import { activeLayout, allPaneIds, workspaceOf } from '../workspace/layout';
import { createEditorCore, type EditorDeps } from './editor';
import { createTransfers, readEditorPaneDto } from './transfer';
import { t } from '../messages/catalogue';
import type { EditorView } from '@codemirror/view';

export { setBufferAttachment, type AttachBuffer, type BufferAttachment } from './attachment';
export {
  buildDirtyBuffers, buildEditorPaneDetachPayload, buildTabDetachPayload, isWholePaneDetach, mergeTabPlan, paneFromDetach,
  readEditorPaneDto, type DirtyBufferDto, type EditorPaneDetachDto, type FileRefDto, type MergePlan,
} from './transfer';
export { languageOf } from './language';

export function createEditor(deps: EditorDeps) {
  const core = createEditorCore(deps);
  const transfers = createTransfers(core);
  return {
    core,
    ...transfers,
    openFile: core.openFile,
    save: core.save,
    closeTab: core.closeTab,
    dirtyFileNames: core.dirtyFileNames,
    // The pane-close question for an editor pane; answers whether to go on.
    confirmClosePane: (id: string) => core.confirmClosePaneIfDirty(core.dirtyFileNames(id)),
    // Adopts the editor panes another window handed over (window_hello).
    async adoptFromHello(panes: ReadonlyArray<unknown>) {
      for (const raw of panes) {
        const dto = readEditorPaneDto(raw);
        if (dto) await transfers.adoptDetachedEditorPane(dto);
      }
    },
    dispose: core.dispose,
  };
}

export type Editor = ReturnType<typeof createEditor>;

interface CommandTable {
  register(c: { id: string; title?: string; run: (arg?: unknown) => unknown }): unknown;
  get(id: string): { id: string; title?: string; run: (arg?: unknown) => unknown } | undefined;
}

type LspOps = {
  goToDefinition(v: EditorView): boolean;
  listReferences(v: EditorView): boolean;
  restartLanguageServer(root: string | null, path: string | null): void;
};

// "Go to definition" and "Find references" on the focused editor's view; the
// language-server glue loads on first use and does nothing for a buffer
// without a server.
export function registerLanguageServerCommands(
  ed: Editor, registry: CommandTable, ws: EditorDeps['ws'], load: () => Promise<LspOps>,
): void {
  const focusedView = (): EditorView | undefined => {
    const layout = activeLayout(ws.store.get());
    const id = layout.focusedPaneId;
    if (id === undefined || layout.panes[id]?.kind !== 'editor') return undefined;
    return ed.core.host.get(id)?.getView() ?? undefined;
  };
  const on = (id: string, titleKey: string, op: (m: LspOps, v: EditorView) => boolean) => registry.register({
    id, title: t(titleKey),
    run: async () => {
      const view = focusedView();
      if (view) op(await load(), view);
    },
  });
  on('editor.goToDefinition', 'cmd.goToDefinition', (m, v) => m.goToDefinition(v));
  on('editor.findReferences', 'cmd.findReferences', (m, v) => m.listReferences(v));
  registry.register({
    id: 'editor.restartLanguageServer', title: t('cmd.restartLanguageServer'),
    run: async () => {
      const layout = activeLayout(ws.store.get());
      const pane = layout.focusedPaneId !== undefined ? layout.panes[layout.focusedPaneId] : undefined;
      const m = await load();
      if (pane?.kind === 'editor') m.restartLanguageServer(pane.cwd ?? null, pane.activePath ?? null);
      else m.restartLanguageServer(null, null);
    },
  });
}

// Registers the file and editor commands; find, close and detach keep
// their terminal meaning and act on the editor when an editor pane is focused.
export function registerEditorCommands(ed: Editor, registry: CommandTable, ws: EditorDeps['ws']): void {
  const focusedEditor = (): string | undefined => {
    const layout = activeLayout(ws.store.get());
    const id = layout.focusedPaneId;
    return id !== undefined && layout.panes[id]?.kind === 'editor' ? id : undefined;
  };
  registry.register({
    id: 'file.open', title: t('cmd.fileOpen'),
    run: (arg) => {
      const a = (arg ?? {}) as { path?: unknown; cwd?: unknown };
      if (typeof a.path === 'string' && a.path && typeof a.cwd === 'string' && a.cwd) return ed.openFile({ path: a.path, cwd: a.cwd });
    },
  });
  registry.register({ id: 'file.save', title: t('cmd.fileSave'), run: () => { const id = focusedEditor(); if (id) return ed.save(id); } });
  registry.register({
    id: 'editor.gotoLine', title: t('cmd.gotoLine'),
    run: () => { const id = focusedEditor(); if (id) ed.core.host.get(id)?.openGotoLine(); },
  });
  const onEditor = (command: string, run: (id: string) => unknown) => {
    const previous = registry.get(command);
    registry.register({
      id: command, title: previous?.title,
      run: (arg) => {
        const id = focusedEditor();
        return id ? run(id) : previous?.run(arg);
      },
    });
  };
  onEditor('find.open', (id) => ed.core.host.get(id)?.openSearch());
  // closeTab keeps the main window's last pane, as the tab's × does.
  onEditor('pane.close', (id) => {
    const pane = workspaceOf(ws.store.get(), id)?.layout.panes[id];
    if (pane?.kind === 'editor' && pane.activePath) return ed.closeTab(id, pane.activePath);
  });
  // The main window keeps at least one pane.
  onEditor('pane.detach', (id) => {
    if (!ed.core.deps.isMain || allPaneIds(ws.store.get()).length >= 2) return ed.detachPane(id);
  });
}
