// The records of pane drag and drop: what is dragged, where it would land,
// the drag state the ghost and the drop indicators draw, and the records
// exchanged with the native drag router.

import { observable } from '../runtime/observable';
import type { Edge } from '../workspace/layout';

export type PaneKind = 'terminal' | 'editor' | 'pr';

export type DragSource =
  | { kind: 'pane'; paneId: string; paneKind: PaneKind; workspaceId: string; label: string }
  | { kind: 'editorTab'; paneId: string; path: string; workspaceId: string; label: string }
  | { kind: 'workspace'; workspaceId: string; label: string };

export type Zone = Edge | 'center';

export type DropTarget =
  | { kind: 'paneZone'; paneId: string; zone: Zone }
  | { kind: 'sidebarRow'; workspaceId: string; index: number }
  | { kind: 'sidebarGap'; index: number }
  | { kind: 'sidebarNew' }
  | { kind: 'none' };

export const NO_TARGET: DropTarget = Object.freeze({ kind: 'none' }) as DropTarget;

export interface Ghost { x: number; y: number; label: string; html?: string; width?: number }

export type DragState =
  | { active: false }
  | { active: true; mode: 'local' | 'remote'; source: DragSource; target: DropTarget; ghost: Ghost };

export const IDLE: DragState = Object.freeze({ active: false }) as DragState;

// The one drag state of the page, read by the ghost and the indicators.
export const dragState = observable<DragState>(IDLE);

export interface PaneDragMeta { kind: string; paneId: string; title: string }

// An editor pane (or one of its tabs) on its way to another window; built
// and read by the editor.
export interface EditorPaneDetach {
  id: string; cwd: string;
  files: ReadonlyArray<{ path: string }>; activePath: string;
  dirty: ReadonlyArray<{ path: string; text: string; savedText: string }>;
}

export type DropPayload =
  | { kind: 'terminal'; id: string; title: string; cwd: string }
  | { kind: 'editor'; pane: EditorPaneDetach };

// `taken` and `reason` answer an editor drop on another window: the paths
// that window holds now, and why it did not take the others.
export interface DropOutcome {
  outcome: 'source' | 'movedToWindow' | 'newWindow' | string; windowId?: string;
  taken?: ReadonlyArray<string>; reason?: string;
}

// What a window took of an editor pane dropped on it.
export interface TakeResult { taken: string[]; reason?: string }

export function sameTarget(a: DropTarget, b: DropTarget): boolean {
  if (a.kind !== b.kind) return false;
  switch (a.kind) {
    case 'paneZone': return b.kind === 'paneZone' && a.paneId === b.paneId && a.zone === b.zone;
    case 'sidebarRow': return b.kind === 'sidebarRow' && a.workspaceId === b.workspaceId && a.index === b.index;
    case 'sidebarGap': return b.kind === 'sidebarGap' && a.index === b.index;
    default: return true;
  }
}

export const isEditorSource = (s: DragSource) =>
  s.kind === 'editorTab' || (s.kind === 'pane' && s.paneKind === 'editor');
