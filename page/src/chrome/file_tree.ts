// The right sidebar's model: one lazily listed tree per folder, the folder
// tabs of the active workspace, and the folders the native watcher follows.

import { observable, type Observable } from '../runtime/observable';
import { activeWorkspace, allPanes, lastSegment, type WorkspacesState } from '../workspace/layout';
import type { CommandFacade, EventBus } from '../runtime/runtime';

export type NodeStatus = 'collapsed' | 'loading' | 'loaded' | 'stale';
export interface FileTreeNode { path: string; name: string; kind: 'dir' | 'file'; status: NodeStatus; children?: FileTreeNode[] }
export interface TreeRow { path: string; name: string; depth: number; kind: 'dir' | 'file'; status: NodeStatus; isDir: boolean; expanded: boolean }
export interface FolderTab { root: string; label: string; paneIds: string[]; isGitRepo: boolean }
export interface Selection { root: string; path: string }

interface TreeState { node: FileTreeNode; expanded: Set<string>; rows?: TreeRow[] }

export function parentOf(path: string): string {
  const p = path.length > 1 ? path.replace(/\/+$/, '') : path;
  const i = p.lastIndexOf('/');
  return i <= 0 ? (i === 0 ? '/' : '') : p.slice(0, i);
}

export class FileTreeModel {
  // Bumped on every change so views re-read rows.
  readonly version = observable(0);
  readonly selected: Observable<Selection | null> = observable<Selection | null>(null);
  readonly tabs: Observable<ReadonlyArray<FolderTab>> = observable<ReadonlyArray<FolderTab>>([]);
  readonly activeRoot: Observable<string | null> = observable<string | null>(null);
  private trees = new Map<string, TreeState>();
  private running = new Map<string, boolean>();
  private inflight = new Map<string, Promise<void>>();
  private picked: string | null = null;
  private lastWatched: string | undefined;
  private offs: Array<() => void> = [];

  constructor(private commands: () => CommandFacade) {}

  // Wires the model to the page: change notices, the layout and the sidebar.
  start(bus: EventBus, layout: Observable<WorkspacesState>, rightOpen: Observable<boolean>, isGitRepo: (paneId: string) => boolean = () => false): void {
    const onLayout = (s: WorkspacesState) => { this.updateTabs(s, isGitRepo); this.reportWatched(s); };
    this.offs.push(
      bus.subscribe<{ root: string; dirs?: string[]; stale?: boolean }>('fs/changed', (p) => this.onChanged(p)),
      layout.subscribe(onLayout),
      rightOpen.subscribe((open) => { if (open) this.revalidate(); }),
    );
    onLayout(layout.get());
  }

  dispose(): void { for (const off of this.offs.splice(0)) off(); }

  private bump(root?: string): void {
    if (root) { const t = this.trees.get(root); if (t) t.rows = undefined; }
    this.version.set(this.version.get() + 1);
  }

  has(root: string): boolean { return this.trees.has(root); }

  private find(root: string, path: string): FileTreeNode | undefined {
    const t = this.trees.get(root);
    if (!t) return undefined;
    const walk = (n: FileTreeNode): FileTreeNode | undefined => {
      if (n.path === path) return n;
      if (n.kind !== 'dir' || !n.children || !path.startsWith(n.path)) return undefined;
      for (const c of n.children) { const f = walk(c); if (f) return f; }
      return undefined;
    };
    return walk(t.node);
  }

  ensureRoot(root: string): void {
    if (this.trees.has(root)) return;
    this.trees.set(root, { node: { path: root, name: lastSegment(root), kind: 'dir', status: 'collapsed' }, expanded: new Set() });
    this.expand(root, root);
  }

  isExpanded(root: string, path: string): boolean { return this.trees.get(root)?.expanded.has(path) ?? false; }

  expand(root: string, path: string): void {
    const t = this.trees.get(root);
    const n = this.find(root, path);
    if (!t || !n || n.kind !== 'dir') return;
    let list = false;
    if (n.status === 'collapsed' && n.children) n.status = 'loaded';
    else if (n.status === 'collapsed' || n.status === 'stale') { n.status = 'loading'; list = true; }
    t.expanded.add(path);
    this.bump(root);
    if (list) void this.list(root, path);
  }

  collapse(root: string, path: string): void {
    const t = this.trees.get(root);
    const n = this.find(root, path);
    if (!t || !n || n.kind !== 'dir') return;
    n.status = 'collapsed';
    t.expanded.delete(path);
    this.bump(root);
  }

  toggle(root: string, path: string): void {
    if (this.isExpanded(root, path)) this.collapse(root, path); else this.expand(root, path);
  }

  // One listing per folder at a time; a request meanwhile runs once more after it.
  list(root: string, path: string): Promise<void> {
    const key = root + '\0' + path;
    const running = this.inflight.get(key);
    if (running) { this.running.set(key, true); return running; }
    this.running.set(key, false);
    const p = this.runListing(root, path, key);
    this.inflight.set(key, p);
    return p;
  }

  private async runListing(root: string, path: string, key: string): Promise<void> {
    try {
      for (;;) {
        const entries = await this.commands().fsList({ path });
        this.applyListing(root, path, Array.isArray(entries) ? entries : []);
        if (!this.running.get(key)) break;
        this.running.set(key, false);
      }
    } finally {
      this.running.delete(key);
      this.inflight.delete(key);
    }
  }

  private applyListing(root: string, path: string, entries: ReadonlyArray<{ name: string; path: string; isDir: boolean }>): void {
    const n = this.find(root, path);
    if (!n) return;
    const old = new Map((n.children ?? []).map((c) => [c.path + '\0' + c.kind, c]));
    n.children = entries.map((e) => {
      const kind = e.isDir ? 'dir' : 'file';
      const prev = old.get(e.path + '\0' + kind);
      if (prev) { prev.name = e.name; return prev; }
      return { path: e.path, name: e.name, kind, status: kind === 'dir' ? 'collapsed' : 'loaded' };
    });
    n.status = 'loaded';
    this.bump(root);
  }

  onChanged(p: { root: string; dirs?: string[]; stale?: boolean }): void {
    const t = this.trees.get(p.root);
    if (!t) return;
    if (p.stale) {
      const mark = (n: FileTreeNode) => { if (n.status === 'loaded' && n.kind === 'dir') n.status = 'stale'; n.children?.forEach(mark); };
      mark(t.node);
      this.bump(p.root);
      for (const dir of t.expanded) { const n = this.find(p.root, dir); if (n) { n.status = 'loading'; void this.list(p.root, dir); } }
      return;
    }
    for (const dir of p.dirs ?? []) {
      const n = this.find(p.root, dir);
      if (!n || n.kind !== 'dir') continue;
      if (t.expanded.has(dir)) void this.list(p.root, dir);
      else if (n.children) { n.status = 'stale'; this.bump(p.root); }
    }
  }

  revalidate(): void {
    for (const [root, t] of this.trees) for (const dir of t.expanded) void this.list(root, dir);
  }

  // Expands every folder from the root down to the path's parent, each once
  // its own parent has been listed, then selects the path.
  async reveal(root: string, path: string): Promise<void> {
    this.ensureRoot(root);
    const inside = path !== root && path.startsWith(root.endsWith('/') ? root : root + '/');
    if (inside) {
      const chain: string[] = [];
      for (let d = parentOf(path); d !== root && d.length > root.length; d = parentOf(d)) chain.unshift(d);
      let parent = root;
      for (const d of chain) {
        if (!this.find(root, d)) await this.inflight.get(root + '\0' + parent);
        this.expand(root, d);
        parent = d;
      }
    }
    this.selected.set({ root, path });
  }

  select(root: string, path: string): void { this.selected.set({ root, path }); }

  rows(root: string): TreeRow[] {
    const t = this.trees.get(root);
    if (!t) return [];
    if (t.rows) return t.rows;
    const out: TreeRow[] = [];
    const walk = (n: FileTreeNode, depth: number) => {
      for (const c of n.children ?? []) {
        const expanded = c.kind === 'dir' && t.expanded.has(c.path);
        out.push({ path: c.path, name: c.name, depth, kind: c.kind, status: c.status, isDir: c.kind === 'dir', expanded });
        if (expanded) walk(c, depth + 1);
      }
    };
    if (t.expanded.has(root)) walk(t.node, 0);
    t.rows = out;
    return out;
  }

  // ---- folder tabs and the watched folders ----

  pick(root: string): void {
    this.picked = root;
    this.activeRoot.set(root);
  }

  updateTabs(s: WorkspacesState, isGitRepo: (paneId: string) => boolean): void {
    const w = activeWorkspace(s);
    const byRoot = new Map<string, FolderTab>();
    for (const [id, pane] of Object.entries(w?.layout.panes ?? {})) {
      if (!pane.cwd) continue;
      const tab = byRoot.get(pane.cwd) ?? { root: pane.cwd, label: lastSegment(pane.cwd), paneIds: [], isGitRepo: false };
      tab.paneIds.push(id);
      tab.isGitRepo = tab.isGitRepo || isGitRepo(id);
      byRoot.set(pane.cwd, tab);
    }
    const tabs = [...byRoot.values()];
    const old = this.tabs.get();
    if (JSON.stringify(old) !== JSON.stringify(tabs)) this.tabs.set(tabs);
    const focusedId = w?.layout.focusedPaneId;
    let active: string | null = null;
    if (this.picked && byRoot.has(this.picked)) active = this.picked;
    else active = tabs.find((t) => focusedId !== undefined && t.paneIds.includes(focusedId))?.root ?? tabs[0]?.root ?? null;
    this.activeRoot.set(active);
  }

  reportWatched(s: WorkspacesState): void {
    const roots = [...new Set(allPanes(s).map((p) => p.cwd).filter((c) => !!c))].sort();
    const key = JSON.stringify(roots);
    if (key === this.lastWatched) return;
    this.lastWatched = key;
    this.commands().fsWatchRoots({ roots }).catch(() => {});
  }
}

// Arrow keys and Enter over the visible rows; answers true when handled.
export function treeKey(model: FileTreeModel, root: string, key: string, open: (path: string) => void): boolean {
  const rows = model.rows(root);
  if (rows.length === 0) return false;
  const sel = model.selected.get();
  const idx = sel && sel.root === root ? rows.findIndex((r) => r.path === sel.path) : -1;
  const row = idx >= 0 ? rows[idx] : undefined;
  const selectAt = (i: number) => model.select(root, rows[Math.max(0, Math.min(rows.length - 1, i))].path);
  switch (key) {
    case 'ArrowDown': selectAt(idx < 0 ? 0 : idx + 1); return true;
    case 'ArrowUp': selectAt(idx < 0 ? rows.length - 1 : idx - 1); return true;
    case 'ArrowRight':
      if (!row || !row.isDir) return true;
      if (!row.expanded) model.expand(root, row.path);
      else { const next = rows[idx + 1]; if (next && next.depth > row.depth) model.select(root, next.path); }
      return true;
    case 'ArrowLeft':
      if (!row) return true;
      if (row.isDir && row.expanded) { model.collapse(root, row.path); return true; }
      for (let i = idx - 1; i >= 0; i--) if (rows[i].depth < row.depth) { model.select(root, rows[i].path); break; }
      return true;
    case 'Enter':
      if (!row) return true;
      if (row.isDir) model.toggle(root, row.path); else open(row.path);
      return true;
    default:
      return false;
  }
}
