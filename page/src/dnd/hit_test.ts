// Where a drag would land: the topmost element at the point, read through
// the markers the shell puts on pane views and sidebar parts.

import { activeWorkspace, reduce, type Edge, type WorkspacesState } from '../workspace/layout';
import { isEditorSource, NO_TARGET, type DragSource, type DropTarget, type Zone } from './types';

export interface HitEnv {
  elementFromPoint(x: number, y: number): Element | null;
  state(): WorkspacesState;
}

const middleY = (el: Element) => {
  const r = el.getBoundingClientRect();
  return r.top + r.height / 2;
};

// Positions among the workspace groups: the groups whose middle lies above y.
function gapIndex(groups: Element, y: number): number {
  return [...groups.querySelectorAll(':scope > .group-slot')].filter((g) => middleY(g) < y).length;
}

// The zone of a point in a pane of size w × h, the point relative to its corner.
export function zoneAt(px: number, py: number, w: number, h: number, middle: boolean): Zone {
  if (px < w / 3) return 'left';
  if (px > (2 * w) / 3) return 'right';
  if (!middle) return py < h / 2 ? 'top' : 'bottom';
  if (py < h / 5) return 'top';
  if (py > (4 * h) / 5) return 'bottom';
  return 'center';
}

function paneTarget(paneEl: Element, x: number, y: number, source: DragSource, s: WorkspacesState): DropTarget {
  const paneId = paneEl.getAttribute('data-pane-id') ?? '';
  const pane = activeWorkspace(s)?.layout.panes[paneId];
  const r = paneEl.getBoundingClientRect();
  const own = source.kind !== 'workspace' && source.paneId === paneId;
  const middle = isEditorSource(source) && pane?.kind === 'editor' && !own;
  const zone = zoneAt(x - r.left, y - r.top, r.width, r.height, middle);
  if (zone === 'center') return own ? NO_TARGET : { kind: 'paneZone', paneId, zone };
  if (source.kind === 'pane' && source.workspaceId !== '' && source.workspaceId === s.activeId) {
    const target = { paneId, edge: zone as Edge };
    if (reduce(s, { type: 'movePaneTo', id: source.paneId, target }) === s) return NO_TARGET;
  }
  return { kind: 'paneZone', paneId, zone };
}

export function hitTest(x: number, y: number, source: DragSource, env: HitEnv): DropTarget {
  const el = env.elementFromPoint(x, y);
  if (!el) return NO_TARGET;
  const groups = el.closest('.sidebar-groups');
  if (source.kind === 'workspace') return groups ? { kind: 'sidebarGap', index: gapIndex(groups, y) } : NO_TARGET;
  const paneEl = el.closest('.workspace [data-pane-id]');
  if (paneEl) return paneTarget(paneEl, x, y, source, env.state());
  const slot = el.closest('.group-slot[data-workspace-id]');
  const row = el.closest('[data-row-index]');
  if (slot && row) {
    const i = Number(row.getAttribute('data-row-index'));
    return { kind: 'sidebarRow', workspaceId: slot.getAttribute('data-workspace-id') ?? '', index: y < middleY(row) ? i : i + 1 };
  }
  if (slot) {
    const rows = [...slot.querySelectorAll('[data-row-index]')].filter((r) => middleY(r) < y).length;
    return { kind: 'sidebarRow', workspaceId: slot.getAttribute('data-workspace-id') ?? '', index: rows };
  }
  if (groups) return { kind: 'sidebarGap', index: gapIndex(groups, y) };
  if (el.closest('.sidebar-footer')) return { kind: 'sidebarNew' };
  return NO_TARGET;
}

// A drag from another window lands only on pane zones.
export function paneZoneOnly(t: DropTarget): DropTarget {
  return t.kind === 'paneZone' ? t : NO_TARGET;
}
