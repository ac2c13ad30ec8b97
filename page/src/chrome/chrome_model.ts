// What the window's chrome reads: the session records, the pane command
// histories, the process catalogue, the file trees, the sidebars' open
// states and widths, and the close flows.

import { observable, type Observable } from '../runtime/observable';
import { activeWorkspace, allPaneIds, lastSegment, workspaceOf, type PaneRecord, type WorkspacesState } from '../workspace/layout';
import { SessionModel, busy, displayName, type TerminalSessionRecord } from '../sessions/records';
import { CommandHistory } from '../sessions/command_history';
import { ProcessCatalog } from '../sessions/process_catalog';
import { FileTreeModel } from './file_tree';
import { CloseFlow } from './close_flow';
import { confirmDialog, type ConfirmOptions } from './confirm';
import { t, tf } from '../messages/catalogue';
import { showToast } from './toasts';
import type { Action } from '../workspace/layout';
import type { PageRuntime } from '../runtime/runtime';

export const LEFT_WIDTH = { start: 240, min: 180, max: 420 };
export const RIGHT_WIDTH = { start: 280, min: 220, max: 460 };
export const clampWidth = (w: number, r: { min: number; max: number }) => Math.max(r.min, Math.min(r.max, Math.round(w)));

export interface ChromeDeps {
  rt: PageRuntime;
  layout: Observable<WorkspacesState>;
  dispatch: (a: Action) => unknown;
  confirm?: (o: ConfirmOptions) => Promise<boolean>;
  dirtyFiles?: () => ReadonlyArray<string>;
}

export interface Chrome {
  sessions: SessionModel;
  history: CommandHistory;
  catalog: ProcessCatalog;
  files: FileTreeModel;
  closeFlow: CloseFlow;
  leftOpen: Observable<boolean>;
  leftWidth: Observable<number>;
  rightOpen: Observable<boolean>;
  rightWidth: Observable<number>;
  // The pane whose command panel is open.
  commandPanel: Observable<string | null>;
  // Starts the file trees, folder tabs and watched folders (when first drawn).
  startFiles(): void;
  dispose(): void;
}

export function createChrome(d: ChromeDeps): Chrome {
  const catalog = new ProcessCatalog();
  const sessions = new SessionModel({ layout: d.layout, dispatch: d.dispatch, catalog });
  const history = new CommandHistory();
  const files = new FileTreeModel(() => d.rt.commands);
  const rightOpen = observable(false);
  const confirm = (o: ConfirmOptions) => (d.confirm ?? confirmDialog)(o);
  const closeFlow = new CloseFlow({ commands: () => d.rt.commands, confirm, dirtyFiles: d.dirtyFiles });
  sessions.subscribe(d.rt.bus);
  history.subscribe(d.rt.bus, d.layout);
  let filesStarted = false;
  const offClose = d.rt.bus.subscribe<{ kind?: string }>('app/close-request', (p) => {
    void closeFlow.handleCloseRequest(p?.kind);
  });
  return {
    sessions, history, catalog, files, closeFlow, rightOpen,
    leftOpen: observable(true),
    leftWidth: observable(LEFT_WIDTH.start),
    rightWidth: observable(RIGHT_WIDTH.start),
    commandPanel: observable<string | null>(null),
    startFiles() {
      if (filesStarted) return;
      filesStarted = true;
      files.start(d.rt.bus, d.layout, rightOpen, (id) => sessions.get(id)?.git != null);
    },
    dispose() {
      sessions.dispose();
      history.dispose();
      files.dispose();
      offClose();
    },
  };
}

// The title headers, rows and close questions show for a pane.
export function paneTitle(pane: PaneRecord, rec: TerminalSessionRecord | undefined): string {
  if (pane.kind === 'pr') return pane.title || (t('pr.loading') ?? '');
  if (pane.kind !== 'terminal') return pane.title;
  if (rec && rec.title !== 'shell') return rec.title;
  return lastSegment(pane.cwd) || pane.title || 'shell';
}

export function canClosePane(s: WorkspacesState): boolean {
  const w = activeWorkspace(s);
  return w !== undefined && Object.keys(w.layout.panes).length >= 2;
}

// Asks before a busy terminal is closed; answers whether to go on.
export async function confirmPaneClose(chrome: Chrome, s: WorkspacesState, paneId: string,
  confirm: (o: ConfirmOptions) => Promise<boolean> = confirmDialog): Promise<boolean> {
  const pane = workspaceOf(s, paneId)?.layout.panes[paneId];
  if (!pane || pane.kind !== 'terminal') return true;
  const rec = chrome.sessions.get(paneId);
  if (!rec || !busy(rec)) return true;
  return confirm({
    title: t('confirm.closePane.title') ?? '', body: tf('confirm.closePane.body', { name: displayName(rec) }),
    confirm: t('confirm.closePane.confirm') ?? '', cancel: t('confirm.cancel') ?? '', danger: true,
  });
}

export function newFileIn(rt: PageRuntime, open: (path: string, cwd: string) => void) {
  return async (arg: unknown) => {
    const a = (arg ?? {}) as { dir?: unknown; name?: unknown };
    if (typeof a.dir !== 'string' || !a.dir || typeof a.name !== 'string' || a.name.trim() === '') return;
    const dir = a.dir.endsWith('/') ? a.dir.slice(0, -1) : a.dir;
    const path = dir + '/' + a.name.trim();
    try {
      await rt.commands.fsCreate({ path });
    } catch (e) {
      showToast(t('filesSidebar.newFileFailed') ?? '', e);
      return;
    }
    open(path, a.dir);
  };
}

export const paneIdsOf = (s: WorkspacesState) => allPaneIds(s);

// The file commands of the right sidebar and the "+" menu.
export function registerFileCommands(wb: { rt: PageRuntime; chrome?: Chrome; registry: { register(c: { id: string; title?: string; run: (arg?: unknown) => unknown }): unknown; execute(id: string, arg?: unknown): void } }): void {
  wb.registry.register({ id: 'file.new', run: newFileIn(wb.rt, (path, cwd) => wb.registry.execute('file.open', { path, cwd })) });
  wb.registry.register({ id: 'fileTree.refresh', title: t('filesSidebar.refresh'), run: () => wb.chrome?.files.revalidate() });
}
