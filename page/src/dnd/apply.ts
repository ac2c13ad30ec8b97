// A local drop turned into layout changes.

import { leafIds, paneOrder, workspaceOf, type Edge } from '../workspace/layout';
import type { WorkspaceStore } from '../workspace/workspace_store';
import { editorDnd } from './pane_kinds';
import type { DragSource, DropTarget } from './types';

export interface ApplyDeps {
  ws: Pick<WorkspaceStore, 'store' | 'newWorkspace' | 'movePaneToZone' | 'moveToWorkspaceAt' | 'reorderPaneTo'
    | 'moveToNewWorkspace' | 'moveWorkspaceTo'>;
  // Terminal views refit once around a change, with session resizes held.
  host: { holdPtyResizes(): void; fitAll(): void; releasePtyResizes(): void };
}

// Where an item lands once it has left its place at `current`.
export const adjustForRemoval = (index: number, current: number) => (index > current ? index - 1 : index);

export function withResizesHeld(host: ApplyDeps['host'], change: () => void): void {
  host.holdPtyResizes();
  try {
    change();
    host.fitAll();
  } finally {
    host.releasePtyResizes();
  }
}

export function applyDrop(source: DragSource, target: DropTarget, d: ApplyDeps): void {
  if (target.kind === 'none') return;
  const ws = d.ws;
  const s = ws.store.get();
  if (source.kind === 'workspace') {
    if (target.kind !== 'sidebarGap') return;
    const current = s.workspaces.findIndex((w) => w.id === source.workspaceId);
    if (current >= 0) ws.moveWorkspaceTo(source.workspaceId, adjustForRemoval(target.index, current));
    return;
  }
  if (source.kind === 'editorTab') {
    applyTabDrop(source, target, d);
    return;
  }
  const from = workspaceOf(s, source.paneId);
  if (!from) return;
  const id = source.paneId;
  switch (target.kind) {
    case 'paneZone': {
      if (target.zone === 'center') {
        const targetPane = workspaceOf(s, target.paneId)?.layout.panes[target.paneId];
        if (source.paneKind === 'editor' && targetPane?.kind === 'editor') editorDnd()?.mergePaneInto(id, target.paneId);
        return;
      }
      const at = { paneId: target.paneId, edge: target.zone as Edge };
      withResizesHeld(d.host, () => {
        if (from.id === s.activeId) ws.movePaneToZone(id, at);
        else if (s.activeId) ws.moveToWorkspaceAt(id, s.activeId, { target: at });
      });
      return;
    }
    case 'sidebarRow':
      if (target.workspaceId === from.id) ws.reorderPaneTo(id, adjustForRemoval(target.index, paneOrder(from).indexOf(id)));
      else ws.moveToWorkspaceAt(id, target.workspaceId, { orderIndex: target.index });
      return;
    case 'sidebarGap': {
      if (leafIds(from.layout.root).length === 1) {
        ws.moveWorkspaceTo(from.id, adjustForRemoval(target.index, s.workspaces.indexOf(from)));
        return;
      }
      withResizesHeld(d.host, () => {
        const created = ws.newWorkspace();
        ws.moveToWorkspaceAt(id, created, {});
        ws.moveWorkspaceTo(created, target.index);
      });
      return;
    }
    case 'sidebarNew':
      withResizesHeld(d.host, () => { ws.moveToNewWorkspace(id); });
  }
}

function applyTabDrop(source: Extract<DragSource, { kind: 'editorTab' }>, target: DropTarget, d: ApplyDeps): void {
  const editor = editorDnd();
  if (!editor) return;
  const { paneId, path } = source;
  switch (target.kind) {
    case 'paneZone':
      if (target.zone === 'center') editor.mergeTabInto(paneId, path, target.paneId);
      else withResizesHeld(d.host, () => editor.moveTabToZone(paneId, path, { paneId: target.paneId, edge: target.zone as Edge }));
      return;
    case 'sidebarRow':
      editor.moveTabToWorkspaceAt(paneId, path, target.workspaceId, target.index);
      return;
    case 'sidebarGap': {
      const created = d.ws.newWorkspace();
      editor.moveTabToWorkspaceAt(paneId, path, created);
      d.ws.moveWorkspaceTo(created, target.index);
      return;
    }
    case 'sidebarNew':
      editor.moveTabToWorkspaceAt(paneId, path, d.ws.newWorkspace());
  }
}
