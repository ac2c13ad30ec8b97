// The window's arrangement of panes: workspaces, each with a split tree of
// panes sized by fractions. Pure: every function answers the very object it
// was given when nothing changes, so callers can test identity.

export interface TerminalPane { kind: 'terminal'; id: string; title: string; cwd: string }
export interface EditorPane {
  kind: 'editor'; id: string; title: string; cwd: string;
  files: ReadonlyArray<{ path: string }>; activePath: string;
}
// `number` when the pane was opened for one pull request (two forks may share a branch name).
export interface PrPane { kind: 'pr'; id: string; title: string; cwd: string; root: string; branch: string; number?: number }
export type PaneRecord = TerminalPane | EditorPane | PrPane;

export type Orientation = 'row' | 'column';
export interface LeafNode { kind: 'leaf'; paneId: string }
export interface BranchNode {
  kind: 'branch'; orientation: Orientation;
  children: ReadonlyArray<LayoutNode>; sizes: ReadonlyArray<number>;
}
export type LayoutNode = LeafNode | BranchNode;

export interface Layout {
  root: LayoutNode | null;
  panes: Readonly<Record<string, PaneRecord>>;
  focusedPaneId?: string;
}

export interface Workspace {
  id: string; name: string; layout: Layout;
  lastTerminalCwd?: string;
  paneOrder?: ReadonlyArray<string>;
}

export interface WorkspacesState { workspaces: ReadonlyArray<Workspace>; activeId?: string }

export const EMPTY_LAYOUT: Layout = Object.freeze({ root: null, panes: Object.freeze({}) }) as Layout;
export const EMPTY_STATE: WorkspacesState = Object.freeze({ workspaces: Object.freeze([]) }) as WorkspacesState;

export type Edge = 'left' | 'right' | 'top' | 'bottom';
export type MoveDir = 'up' | 'down' | 'left' | 'right' | 'upLeft' | 'downLeft' | 'upRight' | 'downRight';
export const MOVE_DIRS: ReadonlyArray<MoveDir> =
  ['up', 'down', 'left', 'right', 'upLeft', 'downLeft', 'upRight', 'downRight'];

export type Action =
  | { type: 'openTerminal'; newId: string; cwd?: string; pane?: PaneRecord }
  | { type: 'splitRight' | 'splitDown'; newId: string; from?: string; cwd?: string; pane?: PaneRecord }
  | { type: 'movePane'; id: string; dir: MoveDir }
  | { type: 'insertPane'; pane: PaneRecord; target: { paneId: string; edge: Edge } }
  | { type: 'movePaneTo'; id: string; target: { paneId: string; edge: Edge } }
  | { type: 'resize'; path: ReadonlyArray<number>; sizes: ReadonlyArray<number> }
  | { type: 'focusPane'; id: string }
  | { type: 'closePane'; id: string }
  | { type: 'updateTitle'; id: string; title: string }
  | { type: 'updateCwd'; id: string; cwd: string }
  | { type: 'openEditorFile'; id: string; path: string }
  | { type: 'activateEditorFile'; id: string; path: string }
  | { type: 'closeEditorFile'; id: string; path: string }
  | { type: 'newWorkspace'; id: string; name?: string }
  | { type: 'closeWorkspace'; id: string }
  | { type: 'renameWorkspace'; id: string; name: string }
  | { type: 'activateWorkspace'; id: string }
  | { type: 'movePaneToWorkspace'; id: string; workspaceId: string; orderIndex?: number; target?: { paneId: string; edge: Edge } }
  | { type: 'moveWorkspace'; id: string; toIndex: number }
  | { type: 'reorderPane'; id: string; toIndex: number };

// ---- share arithmetic ----

export function equalShares(n: number): number[] {
  return Array.from({ length: n }, () => 1 / n);
}

export function normalise(sizes: ReadonlyArray<number>): number[] {
  const sum = sizes.reduce((a, b) => a + b, 0);
  if (!(sum > 0)) return equalShares(sizes.length);
  return sizes.map((s) => s / sum);
}

export function halveAt(sizes: ReadonlyArray<number>, i: number): number[] {
  const half = (sizes[i] ?? 1) / 2;
  const out = sizes.slice();
  out.splice(i, 1, half, half);
  return out;
}

export function insertShareAt(sizes: ReadonlyArray<number>, i: number): number[] {
  const n = sizes.length;
  if (n === 0) return [1];
  const out = sizes.map((s) => (s * n) / (n + 1));
  out.splice(i, 0, 1 / (n + 1));
  return out;
}

export function removeShareAt(sizes: ReadonlyArray<number>, i: number): number[] {
  const out = sizes.slice();
  out.splice(i, 1);
  return normalise(out);
}

export function validSizes(sizes: ReadonlyArray<number>, n: number): boolean {
  return sizes.length === n && sizes.every((s) => typeof s === 'number' && Number.isFinite(s) && s > 0);
}

// ---- tree helpers ----

const leaf = (paneId: string): LeafNode => ({ kind: 'leaf', paneId });
const branch = (orientation: Orientation, children: LayoutNode[], sizes: number[]): BranchNode =>
  ({ kind: 'branch', orientation, children, sizes });

export function leafIds(node: LayoutNode | null): string[] {
  const out: string[] = [];
  const walk = (n: LayoutNode) => {
    if (n.kind === 'leaf') out.push(n.paneId);
    else n.children.forEach(walk);
  };
  if (node) walk(node);
  return out;
}

export function firstLeaf(node: LayoutNode): string {
  return node.kind === 'leaf' ? node.paneId : firstLeaf(node.children[0]);
}

export function findPath(node: LayoutNode | null, paneId: string): number[] | null {
  if (!node) return null;
  if (node.kind === 'leaf') return node.paneId === paneId ? [] : null;
  for (let i = 0; i < node.children.length; i++) {
    const sub = findPath(node.children[i], paneId);
    if (sub) return [i, ...sub];
  }
  return null;
}

export function nodeAt(node: LayoutNode | null, path: ReadonlyArray<number>): LayoutNode | null {
  let cur = node;
  for (const i of path) {
    if (!cur || cur.kind !== 'branch') return null;
    cur = cur.children[i] ?? null;
  }
  return cur;
}

function replaceAt(root: LayoutNode, path: ReadonlyArray<number>, node: LayoutNode): LayoutNode {
  if (path.length === 0) return node;
  const b = root as BranchNode;
  const [i, ...rest] = path;
  const children = b.children.slice();
  children[i] = replaceAt(b.children[i], rest, node);
  return { ...b, children };
}

// Normal form: no single-child branch, no child branch of its parent's
// orientation. A tree already in normal form keeps its identity.
export function normalForm(node: LayoutNode): LayoutNode {
  if (node.kind === 'leaf') return node;
  let changed = false;
  const kids: LayoutNode[] = [];
  const sizes: number[] = [];
  node.children.forEach((child, i) => {
    const c = normalForm(child);
    if (c !== child) changed = true;
    if (c.kind === 'branch' && c.orientation === node.orientation) {
      changed = true;
      c.children.forEach((gc, j) => { kids.push(gc); sizes.push(c.sizes[j] * node.sizes[i]); });
    } else {
      kids.push(c);
      sizes.push(node.sizes[i]);
    }
  });
  if (kids.length === 1) return kids[0];
  if (!changed) return node;
  return branch(node.orientation, kids, normalise(sizes));
}

function sameShape(a: LayoutNode | null, b: LayoutNode | null): boolean {
  if (!a || !b) return a === b;
  if (a.kind === 'leaf' || b.kind === 'leaf') return a.kind === b.kind && (a as LeafNode).paneId === (b as LeafNode).paneId;
  return a.orientation === b.orientation && a.children.length === b.children.length &&
    a.children.every((c, i) => sameShape(c, b.children[i]));
}

// Algorithm: insert a new leaf beside a target at an edge; null on failure.
export function insertLeaf(root: LayoutNode | null, targetId: string, newId: string, edge: Edge): LayoutNode | null {
  const path = findPath(root, targetId);
  if (!root || !path) return null;
  const orientation: Orientation = edge === 'left' || edge === 'right' ? 'row' : 'column';
  const before = edge === 'left' || edge === 'top';
  const pair = before ? [leaf(newId), leaf(targetId)] : [leaf(targetId), leaf(newId)];
  if (path.length === 0) return branch(orientation, pair, [0.5, 0.5]);
  const parentPath = path.slice(0, -1);
  const idx = path[path.length - 1];
  const parent = nodeAt(root, parentPath) as BranchNode;
  let next: LayoutNode;
  if (parent.orientation === orientation) {
    const children = parent.children.slice();
    children.splice(before ? idx : idx + 1, 0, leaf(newId));
    next = replaceAt(root, parentPath, { ...parent, children, sizes: halveAt(parent.sizes, idx) });
  } else {
    next = replaceAt(root, path, branch(orientation, pair, [0.5, 0.5]));
  }
  return normalForm(next);
}

// Algorithm: remove a leaf. undefined when absent; null root when it was the root.
export function removeLeaf(root: LayoutNode | null, paneId: string): LayoutNode | null | undefined {
  const path = findPath(root, paneId);
  if (!root || !path) return undefined;
  if (path.length === 0) return null;
  const parentPath = path.slice(0, -1);
  const idx = path[path.length - 1];
  const parent = nodeAt(root, parentPath) as BranchNode;
  const children = parent.children.slice();
  children.splice(idx, 1);
  const replacement: LayoutNode = children.length === 1
    ? children[0]
    : { ...parent, children, sizes: removeShareAt(parent.sizes, idx) };
  return normalForm(replaceAt(root, parentPath, replacement));
}

// Algorithm: append a leaf as a top-level column at index k.
export function appendColumn(root: LayoutNode | null, paneId: string, k: number): LayoutNode {
  if (!root) return leaf(paneId);
  if (root.kind === 'branch' && root.orientation === 'row') {
    const at = Math.max(0, Math.min(k, root.children.length));
    const children = root.children.slice();
    children.splice(at, 0, leaf(paneId));
    return normalForm({ ...root, children, sizes: insertShareAt(root.sizes, at) });
  }
  return normalForm(branch('row', k <= 0 ? [leaf(paneId), root] : [root, leaf(paneId)], [0.5, 0.5]));
}

function openIndex(layout: Layout): number {
  const root = layout.root;
  if (root && root.kind === 'branch' && root.orientation === 'row' && layout.focusedPaneId) {
    const path = findPath(root, layout.focusedPaneId);
    if (path) return path[0] + 1;
  }
  return Number.POSITIVE_INFINITY;
}

// Algorithm: the eight moves of a pane; the same root when not possible.
export function moveInTree(root: LayoutNode | null, paneId: string, dir: MoveDir): LayoutNode | null {
  const path = findPath(root, paneId);
  if (!root || !path) return root;
  if (dir === 'up' || dir === 'down') {
    let d = -1;
    for (let i = path.length - 1; i >= 0; i--) {
      const n = nodeAt(root, path.slice(0, i));
      if (n && n.kind === 'branch' && n.orientation === 'column') { d = i; break; }
    }
    if (d < 0) return root;
    const colPath = path.slice(0, d);
    const col = nodeAt(root, colPath) as BranchNode;
    if (d === path.length - 1) {
      const idx = path[d];
      const other = dir === 'up' ? idx - 1 : idx + 1;
      if (other < 0 || other >= col.children.length) return root;
      const children = col.children.slice();
      [children[idx], children[other]] = [children[other], children[idx]];
      return replaceAt(root, colPath, { ...col, children });
    }
    const entry = path[d];
    const removed = removeLeaf(root, paneId);
    if (!removed) return root;
    const after = nodeAt(removed, colPath);
    if (!after || after.kind !== 'branch' || after.orientation !== 'column') return root;
    // The emptied entry may have been spliced into the column; "below" means past it.
    const grown = after.children.length - col.children.length;
    const at = dir === 'up' ? entry : entry + 1 + grown;
    const children = after.children.slice();
    children.splice(at, 0, leaf(paneId));
    return normalForm(replaceAt(removed, colPath, { ...after, children, sizes: insertShareAt(after.sizes, at) }));
  }
  const isRow = root.kind === 'branch' && root.orientation === 'row';
  if (dir === 'left' || dir === 'right') {
    const colIdx = isRow ? path[0] : 0;
    const count = isRow ? (root as BranchNode).children.length : 1;
    if (dir === 'left' ? colIdx !== 0 : colIdx !== count - 1) return root;
    const column = isRow ? (root as BranchNode).children[colIdx] : root;
    if (leafIds(column).length < 2) return root;
    const removed = removeLeaf(root, paneId);
    if (removed === undefined) return root;
    return appendColumn(removed, paneId, dir === 'left' ? 0 : Number.POSITIVE_INFINITY);
  }
  if (!isRow) return root;
  const row = root as BranchNode;
  const own = path[0];
  const nbIdx = dir.endsWith('Left') ? own - 1 : own + 1;
  if (nbIdx < 0 || nbIdx >= row.children.length) return root;
  const top = dir.startsWith('up');
  const nb = row.children[nbIdx];
  let newNb: LayoutNode;
  if (nb.kind === 'branch' && nb.orientation === 'column') {
    const at = top ? 0 : nb.children.length;
    const children = nb.children.slice();
    children.splice(at, 0, leaf(paneId));
    newNb = { ...nb, children, sizes: insertShareAt(nb.sizes, at) };
  } else {
    newNb = branch('column', top ? [leaf(paneId), nb] : [nb, leaf(paneId)], [0.5, 0.5]);
  }
  const children = row.children.slice();
  let sizes = row.sizes.slice();
  children[nbIdx] = newNb;
  const ownCol = row.children[own];
  if (ownCol.kind === 'leaf') {
    children.splice(own, 1);
    sizes = removeShareAt(sizes, own);
  } else {
    children[own] = removeLeaf(ownCol, paneId) as LayoutNode;
  }
  return normalForm(children.length === 1 ? children[0] : { ...row, children, sizes });
}

// ---- one layout ----

function withFocus(layout: Layout, focusedPaneId: string | undefined): Layout {
  if (layout.focusedPaneId === focusedPaneId) return layout;
  const next: Layout = { ...layout, focusedPaneId };
  if (focusedPaneId === undefined) delete next.focusedPaneId;
  return next;
}

function newPaneRecord(a: { newId: string; cwd?: string; pane?: PaneRecord }): PaneRecord {
  return a.pane ? { ...a.pane, id: a.newId } : { kind: 'terminal', id: a.newId, title: '', cwd: a.cwd ?? '' };
}

export function lastSegment(path: string): string {
  const parts = path.split('/').filter((p) => p !== '');
  return parts.length ? parts[parts.length - 1] : path;
}

function closeInLayout(layout: Layout, id: string): Layout {
  const root = removeLeaf(layout.root, id);
  if (root === undefined) return layout;
  const panes = { ...layout.panes };
  delete panes[id];
  const f = layout.focusedPaneId;
  const stale = f === undefined || f === id || !(f in panes);
  const focus = stale ? (root ? firstLeaf(root) : undefined) : f;
  const next: Layout = { root, panes };
  if (focus !== undefined) next.focusedPaneId = focus;
  return next;
}

function insertInLayout(layout: Layout, pane: PaneRecord, target: { paneId: string; edge: Edge }): Layout {
  if (pane.id in layout.panes) return layout;
  const root = insertLeaf(layout.root, target.paneId, pane.id, target.edge);
  if (!root) return layout;
  return { root, panes: { ...layout.panes, [pane.id]: pane }, focusedPaneId: pane.id };
}

function setPane(layout: Layout, id: string, change: (p: PaneRecord) => PaneRecord): Layout {
  const p = layout.panes[id];
  if (!p) return layout;
  const next = change(p);
  return next === p ? layout : { ...layout, panes: { ...layout.panes, [id]: next } };
}

export function reduceLayout(layout: Layout, action: Action): Layout {
  switch (action.type) {
    case 'openTerminal': {
      const pane = newPaneRecord(action);
      if (pane.id in layout.panes) return layout;
      const root = appendColumn(layout.root, pane.id, openIndex(layout));
      return { root, panes: { ...layout.panes, [pane.id]: pane }, focusedPaneId: pane.id };
    }
    case 'splitRight':
    case 'splitDown': {
      const from = action.from ?? layout.focusedPaneId;
      if (!from) return layout;
      return insertInLayout(layout, newPaneRecord(action),
        { paneId: from, edge: action.type === 'splitRight' ? 'right' : 'bottom' });
    }
    case 'movePane': {
      const root = moveInTree(layout.root, action.id, action.dir);
      return root === layout.root ? layout : { ...layout, root };
    }
    case 'insertPane':
      return insertInLayout(layout, action.pane, action.target);
    case 'movePaneTo': {
      if (action.id === action.target.paneId || !(action.id in layout.panes)) return layout;
      const removed = removeLeaf(layout.root, action.id);
      if (removed === undefined) return layout;
      const root = insertLeaf(removed, action.target.paneId, action.id, action.target.edge);
      if (!root || sameShape(root, layout.root)) return layout;
      return { ...layout, root, focusedPaneId: action.id };
    }
    case 'resize': {
      const node = nodeAt(layout.root, action.path);
      if (!layout.root || !node || node.kind !== 'branch' || !validSizes(action.sizes, node.children.length)) return layout;
      const sizes = normalise(action.sizes);
      if (sizes.every((s, i) => s === node.sizes[i])) return layout;
      return { ...layout, root: replaceAt(layout.root, action.path, { ...node, sizes }) };
    }
    case 'focusPane':
      return action.id in layout.panes ? withFocus(layout, action.id) : layout;
    case 'closePane':
      return closeInLayout(layout, action.id);
    case 'updateTitle':
      return setPane(layout, action.id, (p) => (p.title === action.title ? p : { ...p, title: action.title }));
    case 'updateCwd':
      return setPane(layout, action.id, (p) => (p.cwd === action.cwd ? p : { ...p, cwd: action.cwd }));
    case 'openEditorFile':
      return setPane(layout, action.id, (p) => {
        if (p.kind !== 'editor') return p;
        const open = p.files.some((f) => f.path === action.path);
        if (open && p.activePath === action.path) return p;
        return { ...p, files: open ? p.files : [...p.files, { path: action.path }],
          activePath: action.path, title: lastSegment(action.path) };
      });
    case 'activateEditorFile':
      return setPane(layout, action.id, (p) => {
        if (p.kind !== 'editor' || p.activePath === action.path || !p.files.some((f) => f.path === action.path)) return p;
        return { ...p, activePath: action.path, title: lastSegment(action.path) };
      });
    case 'closeEditorFile': {
      const p = layout.panes[action.id];
      if (!p || p.kind !== 'editor') return layout;
      const idx = p.files.findIndex((f) => f.path === action.path);
      if (idx < 0) return layout;
      const files = p.files.filter((_, i) => i !== idx);
      if (files.length === 0) return closeInLayout(layout, action.id);
      const activePath = p.activePath === action.path ? files[Math.min(idx, files.length - 1)].path : p.activePath;
      return setPane(layout, action.id, () => ({ ...p, files, activePath, title: lastSegment(activePath) }));
    }
    default:
      return layout;
  }
}

// ---- queries ----

export function activeWorkspace(s: WorkspacesState): Workspace | undefined {
  return s.workspaces.find((w) => w.id === s.activeId);
}
export function activeLayout(s: WorkspacesState): Layout {
  return activeWorkspace(s)?.layout ?? EMPTY_LAYOUT;
}
export function workspaceOf(s: WorkspacesState, paneId: string): Workspace | undefined {
  return s.workspaces.find((w) => paneId in w.layout.panes);
}
export function allPaneIds(s: WorkspacesState): string[] {
  return s.workspaces.flatMap((w) => leafIds(w.layout.root));
}
export function allPanes(s: WorkspacesState): PaneRecord[] {
  return s.workspaces.flatMap((w) => leafIds(w.layout.root).map((id) => w.layout.panes[id]));
}
export function isPaneFocused(s: WorkspacesState, paneId: string): boolean {
  return activeLayout(s).focusedPaneId === paneId;
}
export function isPaneInLayout(s: WorkspacesState, paneId: string): boolean {
  return workspaceOf(s, paneId) !== undefined;
}

// Pane order of a workspace: the user's order first, then the rest by the tree.
export function paneOrder(w: Workspace): string[] {
  const leaves = leafIds(w.layout.root);
  const set = new Set(leaves);
  const ordered = (w.paneOrder ?? []).filter((id) => set.has(id));
  const seen = new Set(ordered);
  return [...ordered, ...leaves.filter((id) => !seen.has(id))];
}

export function possibleMoves(layout: Layout, paneId: string): MoveDir[] {
  return MOVE_DIRS.filter((d) => moveInTree(layout.root, paneId, d) !== layout.root);
}

// ---- the workspaces reducer ----

function concernedId(a: Action): string | undefined {
  if ('newId' in a) return a.newId;
  if (a.type === 'insertPane') return a.pane.id;
  return 'id' in a ? a.id : undefined;
}

function routeLayoutAction(s: WorkspacesState, a: Action): Workspace | undefined {
  switch (a.type) {
    case 'openTerminal': case 'splitRight': case 'splitDown': case 'resize':
      return activeWorkspace(s);
    case 'insertPane':
      return workspaceOf(s, a.target.paneId);
    default:
      return 'id' in a ? workspaceOf(s, a.id) : undefined;
  }
}

function replaceWorkspace(s: WorkspacesState, w: Workspace, next: Workspace): WorkspacesState {
  return { ...s, workspaces: s.workspaces.map((x) => (x === w ? next : x)) };
}

function withLayout(w: Workspace, layout: Layout, concerned: string | undefined): Workspace {
  const next: Workspace = { ...w, layout };
  const p = concerned !== undefined ? layout.panes[concerned] : undefined;
  if (p && p.kind === 'terminal' && p.cwd) next.lastTerminalCwd = p.cwd;
  return next;
}

function removeWorkspace(s: WorkspacesState, id: string): WorkspacesState {
  const idx = s.workspaces.findIndex((w) => w.id === id);
  if (idx < 0) return s;
  const workspaces = s.workspaces.filter((w) => w.id !== id);
  const next: WorkspacesState = { ...s, workspaces };
  if (s.activeId === id) {
    const w = workspaces[Math.min(idx, workspaces.length - 1)];
    if (w) next.activeId = w.id; else delete next.activeId;
  }
  return next;
}

function dissolveIfEmpty(s: WorkspacesState, id: string): WorkspacesState {
  const w = s.workspaces.find((x) => x.id === id);
  if (!w || w.layout.root !== null || s.workspaces.length < 2) return s;
  return removeWorkspace(s, id);
}

export function reduce(s: WorkspacesState, a: Action): WorkspacesState {
  switch (a.type) {
    case 'newWorkspace': {
      if (s.workspaces.some((w) => w.id === a.id)) return s;
      return { workspaces: [...s.workspaces, { id: a.id, name: a.name ?? '', layout: EMPTY_LAYOUT }], activeId: a.id };
    }
    case 'closeWorkspace':
      return s.workspaces.length < 2 ? s : removeWorkspace(s, a.id);
    case 'renameWorkspace': {
      const w = s.workspaces.find((x) => x.id === a.id);
      return !w || w.name === a.name ? s : replaceWorkspace(s, w, { ...w, name: a.name });
    }
    case 'activateWorkspace':
      return s.activeId === a.id || !s.workspaces.some((w) => w.id === a.id) ? s : { ...s, activeId: a.id };
    case 'moveWorkspace': {
      const idx = s.workspaces.findIndex((w) => w.id === a.id);
      if (idx < 0) return s;
      const to = Math.max(0, Math.min(a.toIndex, s.workspaces.length - 1));
      if (to === idx) return s;
      const workspaces = s.workspaces.slice();
      const [w] = workspaces.splice(idx, 1);
      workspaces.splice(to, 0, w);
      return { ...s, workspaces };
    }
    case 'reorderPane': {
      const w = workspaceOf(s, a.id);
      if (!w) return s;
      const order = paneOrder(w).filter((id) => id !== a.id);
      order.splice(Math.max(0, Math.min(a.toIndex, order.length)), 0, a.id);
      const same = w.paneOrder && w.paneOrder.length === order.length && w.paneOrder.every((id, i) => id === order[i]);
      return same ? s : replaceWorkspace(s, w, { ...w, paneOrder: order });
    }
    case 'movePaneToWorkspace':
      return movePaneToWorkspace(s, a);
    case 'focusPane': {
      const w = workspaceOf(s, a.id);
      if (!w) return s;
      const layout = reduceLayout(w.layout, a);
      const moved = layout === w.layout ? s : replaceWorkspace(s, w, { ...w, layout });
      return moved.activeId === w.id ? moved : { ...moved, activeId: w.id };
    }
    default: {
      const w = routeLayoutAction(s, a);
      if (!w) return s;
      const layout = reduceLayout(w.layout, a);
      if (layout === w.layout) return s;
      const next = replaceWorkspace(s, w, withLayout(w, layout, concernedId(a)));
      return a.type === 'closePane' || a.type === 'closeEditorFile' ? dissolveIfEmpty(next, w.id) : next;
    }
  }
}

function movePaneToWorkspace(s: WorkspacesState, a: Extract<Action, { type: 'movePaneToWorkspace' }>): WorkspacesState {
  const src = workspaceOf(s, a.id);
  const tgt = s.workspaces.find((w) => w.id === a.workspaceId);
  if (!src || !tgt || src === tgt) return s;
  const pane = src.layout.panes[a.id];
  let target: Workspace = tgt;
  if (a.orderIndex !== undefined) {
    const order = paneOrder(tgt);
    order.splice(Math.max(0, Math.min(a.orderIndex, order.length)), 0, a.id);
    target = { ...target, paneOrder: order };
  }
  let layout = a.target ? insertInLayout(tgt.layout, pane, a.target) : tgt.layout;
  if (layout === tgt.layout) {
    layout = { root: appendColumn(tgt.layout.root, a.id, Number.POSITIVE_INFINITY),
      panes: { ...tgt.layout.panes, [a.id]: pane }, focusedPaneId: a.id };
  }
  target = withLayout(target, layout, a.id);
  const source = { ...src, layout: closeInLayout(src.layout, a.id) };
  let next: WorkspacesState = { ...s, workspaces: s.workspaces.map((w) => (w === src ? source : w === tgt ? target : w)) };
  const dissolved = dissolveIfEmpty(next, src.id);
  if (dissolved !== next && s.activeId === src.id) next = { ...dissolved, activeId: tgt.id };
  else next = dissolved;
  return next;
}

// The panes that were in some workspace before and are in none after.
export function removedPanes(before: WorkspacesState, after: WorkspacesState): PaneRecord[] {
  if (before === after) return [];
  const still = new Set(allPaneIds(after));
  return allPanes(before).filter((p) => !still.has(p.id));
}

// ---- geometry for directional focus ----

export interface Rect { x: number; y: number; w: number; h: number }

export function paneRects(root: LayoutNode | null): Map<string, Rect> {
  const out = new Map<string, Rect>();
  const walk = (n: LayoutNode, r: Rect) => {
    if (n.kind === 'leaf') { out.set(n.paneId, r); return; }
    let offset = 0;
    n.children.forEach((c, i) => {
      const share = n.sizes[i];
      if (n.orientation === 'row') walk(c, { x: r.x + offset * r.w, y: r.y, w: share * r.w, h: r.h });
      else walk(c, { x: r.x, y: r.y + offset * r.h, w: r.w, h: share * r.h });
      offset += share;
    });
  };
  if (root) walk(root, { x: 0, y: 0, w: 1, h: 1 });
  return out;
}

export type FocusDir = 'left' | 'right' | 'up' | 'down';
const EPS = 0.000001;

export function directionalTarget(layout: Layout, dir: FocusDir): string | undefined {
  const from = layout.focusedPaneId;
  if (!from) return undefined;
  const rects = paneRects(layout.root);
  const f = rects.get(from);
  if (!f) return undefined;
  let best: { id: string; score: number; r: Rect } | undefined;
  for (const [id, r] of rects) {
    if (id === from) continue;
    const touches =
      dir === 'right' ? Math.abs(r.x - (f.x + f.w)) <= EPS :
      dir === 'left' ? Math.abs(r.x + r.w - f.x) <= EPS :
      dir === 'down' ? Math.abs(r.y - (f.y + f.h)) <= EPS :
      Math.abs(r.y + r.h - f.y) <= EPS;
    if (!touches) continue;
    const score = dir === 'left' || dir === 'right'
      ? Math.max(0, Math.min(r.y + r.h, f.y + f.h) - Math.max(r.y, f.y))
      : Math.max(0, Math.min(r.x + r.w, f.x + f.w) - Math.max(r.x, f.x));
    if (!best || score > best.score + EPS ||
        (Math.abs(score - best.score) <= EPS &&
          (r.y < best.r.y - EPS || (Math.abs(r.y - best.r.y) <= EPS && r.x < best.r.x - EPS)))) {
      best = { id, score, r };
    }
  }
  return best?.id;
}

export function cycleLeaf(layout: Layout, step: 1 | -1): string | undefined {
  const ids = leafIds(layout.root);
  const idx = layout.focusedPaneId ? ids.indexOf(layout.focusedPaneId) : -1;
  if (idx < 0) return undefined;
  return ids[(idx + step + ids.length) % ids.length];
}
