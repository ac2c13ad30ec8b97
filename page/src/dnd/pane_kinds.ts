// What drag and drop needs to know of each kind of pane that can leave its
// window: the payload it travels as, and how a window takes one in. The
// terminal kind is built in (see dnd/index.ts); the editor registers its own
// kind and its tab moves with `registerEditorDnd`.

import type { Edge } from '../workspace/layout';
import type { DropOutcome, DropPayload, EditorPaneDetach, TakeResult } from './types';

export interface PaneKindDnd<P extends DropPayload = DropPayload> {
  // The payload of the pane at the drop; none when the pane or its state is gone.
  payload(paneId: string): P | undefined;
  // Another window took the pane: it leaves this one without ending anything.
  release(paneId: string): Promise<void> | void;
  // A payload dropped here from another window. `edge` is given for a drop on
  // a pane's edge, `mergeInto` for a drop on the middle of a pane.
  adopt(payload: P, at: { edge?: { paneId: string; edge: Edge }; mergeInto?: string }): Promise<TakeResult | void> | TakeResult | void;
}

// The editor's local moves, each one layout change.
export interface EditorDnd extends PaneKindDnd<Extract<DropPayload, { kind: 'editor' }>> {
  // A single tab at the drop, as a one-file detach record with a minted id.
  tabPayload(paneId: string, path: string): Extract<DropPayload, { kind: 'editor' }> | undefined;
  // The files of `sent` that another window confirmed it holds leave the pane
  // without a question; the others stay, with their text, and the user is told why.
  releaseSent(paneId: string, sent: EditorPaneDetach, outcome: DropOutcome): Promise<void>;
  mergePaneInto(sourcePaneId: string, targetPaneId: string): void;
  mergeTabInto(sourcePaneId: string, path: string, targetPaneId: string): void;
  moveTabToZone(sourcePaneId: string, path: string, target: { paneId: string; edge: Edge }): void;
  // A one-file pane moves whole; otherwise the tab is split off first.
  moveTabToWorkspaceAt(sourcePaneId: string, path: string, workspaceId: string, orderIndex?: number): void;
}

let editor: EditorDnd | undefined;

export function registerEditorDnd(impl: EditorDnd | undefined): void { editor = impl; }
export function editorDnd(): EditorDnd | undefined { return editor; }

export type { EditorPaneDetach };
