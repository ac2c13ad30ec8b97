// What a drag shows: the ghost under the pointer, the highlighted half of
// the pane it would split, and the marks on the sidebar's rows, groups and
// footer. All of it is derived from the drag state.

import { useEffect, useState } from 'preact/hooks';
import { t } from '../messages/catalogue';
import { dragState, sameTarget, type DragState } from './types';
import './dnd.css';

export function useDragState(): DragState {
  const [s, set] = useState(dragState.get());
  useEffect(() => {
    set(dragState.get());
    return dragState.subscribe(set);
  }, []);
  return s;
}

// The drag state, told again only when the target or the source changes,
// not on every move of the pointer.
export function useDropTarget(): DragState {
  const [s, set] = useState(dragState.get());
  useEffect(() => {
    let last = dragState.get();
    set(last);
    return dragState.subscribe((next) => {
      const same = next.active === last.active &&
        (!next.active || (last.active && next.source === last.source && sameTarget(next.target, last.target)));
      if (same) return;
      last = next;
      set(next);
    });
  }, []);
  return s;
}

const GHOST_OFFSET = 12;

export function DragGhost() {
  const s = useDragState();
  if (!s.active) return null;
  const g = s.ghost;
  const style = { left: g.x + GHOST_OFFSET + 'px', top: g.y + GHOST_OFFSET + 'px' };
  // The copied markup is the page's own rendering of the handle, outside
  // text already escaped in it.
  if (s.mode === 'local' && g.html !== undefined) {
    return <div class="drag-ghost" aria-hidden="true" style={{ ...style, width: (g.width ?? 0) + 'px' }}
      dangerouslySetInnerHTML={{ __html: g.html }} />;
  }
  return <div class="drag-ghost is-label" aria-hidden="true" style={style}>{g.label}</div>;
}

export function PaneDropOverlay({ paneId }: { paneId: string }) {
  const s = useDropTarget();
  if (!s.active || s.target.kind !== 'paneZone' || s.target.paneId !== paneId) return null;
  const zone = s.target.zone;
  return (
    <div class="pane-drop-overlay" aria-hidden="true">
      <div class={'pane-drop-zone zone-' + zone}>{zone === 'center' ? t('pane.dropMerge') : null}</div>
    </div>
  );
}

// The classes of a sidebar row at `index` of a workspace with `count` rows.
export function rowDropClass(s: DragState, workspaceId: string, index: number, count: number): string {
  if (!s.active || s.target.kind !== 'sidebarRow' || s.target.workspaceId !== workspaceId) return '';
  let cls = '';
  if (s.target.index === index) cls += ' is-drop-before';
  if (index === count - 1 && s.target.index === count) cls += ' is-drop-after';
  if (count === 1 && dropsInto(s, workspaceId)) cls += ' is-drop-into';
  return cls;
}

// A tab, or a pane of another workspace, would join this workspace.
function dropsInto(s: DragState, workspaceId: string): boolean {
  if (!s.active) return false;
  const src = s.source;
  return src.kind === 'editorTab' || (src.kind === 'pane' && src.workspaceId !== workspaceId);
}

// The classes of the workspace group at `index` of `count` groups.
export function groupDropClass(s: DragState, workspaceId: string, index: number, count: number): string {
  if (!s.active) return '';
  const t = s.target;
  let cls = '';
  if (t.kind === 'sidebarGap') {
    if (t.index === index) cls += ' is-drop-gap-before';
    if (index === count - 1 && t.index === count) cls += ' is-drop-gap-after';
  }
  if (t.kind === 'sidebarRow' && t.workspaceId === workspaceId && dropsInto(s, workspaceId)) cls += ' is-drop-into';
  return cls;
}

export const footerDropping = (s: DragState) => s.active && s.target.kind === 'sidebarNew';

export function FooterDropLabel() {
  return <div class="sidebar-drop-new">{t('sidebar.dropNewWorkspace')}</div>;
}
