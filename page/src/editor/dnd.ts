// The editor's side of pane drag and drop: its panes and tabs travel as
// detach records, and a window takes one in where it was dropped.

import { closeMovedPane } from '../dnd';
import type { EditorDnd } from '../dnd/pane_kinds';
import type { Workbench } from '../workspace/workbench';
import type { Editor } from './index';
import { readEditorPaneDto } from './transfer';
import { t } from '../messages/catalogue';

export function editorDndOf(wb: Workbench, ed: Editor): EditorDnd {
  return {
    payload(paneId) {
      const pane = ed.paneDragPayload(paneId);
      return pane ? { kind: 'editor', pane } : undefined;
    },
    release: (paneId) => closeMovedPane(wb, paneId),
    async adopt(payload, at) {
      // What arrives from another window is checked like any outside record.
      const dto = readEditorPaneDto(payload.pane);
      if (!dto) return { taken: [], reason: t('editor.move.unreadable') ?? '' };
      if (at.mergeInto) return ed.mergeRemotePaneInto(dto, at.mergeInto);
      if (at.edge) return ed.adoptEditorPaneAt(dto, at.edge);
      return ed.adoptDetachedEditorPane(dto);
    },
    tabPayload(paneId, path) {
      const pane = ed.tabDragPayload(paneId, path);
      return pane ? { kind: 'editor', pane } : undefined;
    },
    releaseSent: (paneId, sent, outcome) => ed.releaseSent(paneId, sent, outcome),
    mergePaneInto: (src, tgt) => { void ed.mergePaneInto(src, tgt); },
    mergeTabInto: (src, path, tgt) => { void ed.mergeTabInto(src, path, tgt); },
    moveTabToZone: (src, path, target) => { void ed.moveTabToZone(src, path, target); },
    moveTabToWorkspaceAt: (src, path, ws, orderIndex) => { void ed.moveTabToWorkspaceAt(src, path, ws, orderIndex); },
  };
}
