// The window's workspace store, its dispatcher and the operations that first
// create what a new pane needs (a terminal session) and then dispatch.

import { observable, type Observable } from '../runtime/observable';
import {
  EMPTY_STATE, activeLayout, activeWorkspace, allPaneIds, reduce, removedPanes, workspaceOf,
  type Action, type Edge, type PaneRecord, type WorkspacesState,
} from './layout';
import { mintPaneId } from './ids';
import type { CommandFacade } from '../runtime/runtime';

export interface LayoutHooks {
  // Told around a pane close so the workspace history does not reorder itself.
  setSuppressed(on: boolean): void;
  forgetDissolved(workspaceId: string): void;
}

export function createWorkspaceStore(commands: () => CommandFacade) {
  const store: Observable<WorkspacesState> = observable(EMPTY_STATE);
  let hooks: LayoutHooks | undefined;

  const dispatch = (action: Action): PaneRecord[] => {
    const before = store.get();
    const after = reduce(before, action);
    store.set(after);
    return removedPanes(before, after);
  };

  const ensureWorkspace = () => {
    if (store.get().workspaces.length === 0) dispatch({ type: 'newWorkspace', id: mintPaneId() });
  };

  const newWorkspace = (name?: string) => {
    const id = mintPaneId();
    dispatch(name === undefined ? { type: 'newWorkspace', id } : { type: 'newWorkspace', id, name });
    return id;
  };

  const newTerminal = async (cwd?: string, command?: string) => {
    ensureWorkspace();
    const { id } = await commands().ptyCreate({ cols: 80, rows: 24, cwd });
    dispatch({ type: 'openTerminal', newId: id, cwd });
    if (command) await commands().ptyWrite({ id, data: command + '\r' });
    return id;
  };

  const splitCwd = (paneId: string) => {
    const s = store.get();
    const p = workspaceOf(s, paneId)?.layout.panes[paneId];
    if (p && p.kind === 'terminal' && p.cwd) return p.cwd;
    return activeWorkspace(s)?.lastTerminalCwd;
  };

  const split = (type: 'splitRight' | 'splitDown') => async (paneId: string) => {
    const cwd = splitCwd(paneId);
    const { id } = await commands().ptyCreate({ cols: 80, rows: 24, cwd });
    dispatch({ type, newId: id, from: paneId, cwd });
    return id;
  };

  const splitWith = (type: 'splitRight' | 'splitDown') => async (paneId: string, pane: PaneRecord) => {
    const id = pane.kind === 'terminal' ? (await commands().ptyCreate({ cols: 80, rows: 24 })).id : mintPaneId();
    dispatch({ type, newId: id, from: paneId, pane });
    return id;
  };

  // Closes a pane from the interface; answers the panes it removed.
  const closePane = (paneId: string): PaneRecord[] => {
    const ws = workspaceOf(store.get(), paneId);
    if (!ws) return [];
    hooks?.setSuppressed(true);
    let removed: PaneRecord[];
    try {
      removed = dispatch({ type: 'closePane', id: paneId });
    } finally {
      hooks?.setSuppressed(false);
    }
    if (!store.get().workspaces.some((w) => w.id === ws.id)) hooks?.forgetDissolved(ws.id);
    return removed;
  };

  return {
    store,
    dispatch,
    setHooks(h: LayoutHooks) { hooks = h; },
    layout: () => activeLayout(store.get()),
    paneCount: () => allPaneIds(store.get()).length,
    newTerminal,
    newWorkspace,
    newWorkspaceWithTerminal: async (name?: string) => {
      const id = newWorkspace(name);
      await newTerminal();
      return id;
    },
    splitRight: split('splitRight'),
    splitDown: split('splitDown'),
    splitRightWith: splitWith('splitRight'),
    splitDownWith: splitWith('splitDown'),
    // The whole arrangement at once, as a reloaded page had it.
    restore: (state: WorkspacesState) => { store.set(state); },
    adopt: (id: string, cwd: string) => {
      ensureWorkspace();
      dispatch({ type: 'openTerminal', newId: id, cwd });
    },
    adoptPane: (pane: PaneRecord) => {
      ensureWorkspace();
      dispatch({ type: 'openTerminal', newId: pane.id, pane });
    },
    moveToWorkspace: (paneId: string, workspaceId: string) =>
      dispatch({ type: 'movePaneToWorkspace', id: paneId, workspaceId }),
    moveToNewWorkspace: (paneId: string) => {
      const from = workspaceOf(store.get(), paneId);
      if (!from) return [];
      return dispatch({ type: 'movePaneToWorkspace', id: paneId, workspaceId: newWorkspace() });
    },
    moveToWorkspaceAt: (paneId: string, workspaceId: string, at: { orderIndex?: number; target?: { paneId: string; edge: Edge } }) =>
      dispatch({ type: 'movePaneToWorkspace', id: paneId, workspaceId, ...at }),
    movePaneToZone: (paneId: string, target: { paneId: string; edge: Edge }) =>
      dispatch({ type: 'movePaneTo', id: paneId, target }),
    reorderPaneTo: (paneId: string, toIndex: number) => dispatch({ type: 'reorderPane', id: paneId, toIndex }),
    moveWorkspaceTo: (id: string, toIndex: number) => dispatch({ type: 'moveWorkspace', id, toIndex }),
    closePane,
  };
}

export type WorkspaceStore = ReturnType<typeof createWorkspaceStore>;
