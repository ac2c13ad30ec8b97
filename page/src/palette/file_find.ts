// Go to File's roots (the worktrees the window's terminals are in, then the
// right sidebar's folders), its recent-files fallback and its row texts.

import { activeWorkspace, lastSegment, type WorkspacesState } from '../workspace/layout';
import type { GitInfo } from '../sessions/records';

export interface FindRoot { path: string; label: string; branch: string | null }
export interface FindResult { path: string; root: string; relPath: string; score: number }

export const MAX_ROOTS = 16;
export const FIND_LIMIT = 50;
export const MAX_RECENT = 30;

export function trimSlash(path: string): string {
  const p = path.replace(/\/+$/, '');
  return p === '' && path.startsWith('/') ? '/' : p;
}

export interface RootSources {
  state: WorkspacesState;
  // The git state of a pane's session from its last context report.
  gitOf: (paneId: string) => GitInfo | null | undefined;
  // Every session record the window holds, for when the active workspace
  // meets no repository.
  allGit: () => Iterable<GitInfo | null | undefined>;
  folderTabs: ReadonlyArray<string>;
}

export function findRoots(src: RootSources): FindRoot[] {
  const out: FindRoot[] = [];
  const add = (path: string, label: string, branch: string | null) => {
    const p = trimSlash(path);
    if (p === '' || out.length >= MAX_ROOTS || out.some((r) => r.path === p)) return;
    out.push({ path: p, label, branch });
  };
  const worktrees = (gits: Iterable<GitInfo | null | undefined>) => {
    const found: Array<{ root: string; branch: string }> = [];
    for (const g of gits) for (const w of g?.worktrees ?? []) found.push(w);
    return found;
  };
  const w = activeWorkspace(src.state);
  const ids = w ? Object.keys(w.layout.panes) : [];
  const focused = w?.layout.focusedPaneId;
  const ordered = focused !== undefined && ids.includes(focused) ? [focused, ...ids.filter((id) => id !== focused)] : ids;
  const terminals = ordered.filter((id) => w!.layout.panes[id].kind === 'terminal');
  let found = worktrees(terminals.map((id) => src.gitOf(id)));
  if (found.length === 0) found = worktrees(src.allGit());
  for (const wt of found) {
    const branch = wt.branch ? wt.branch : null;
    add(wt.root, branch ?? lastSegment(trimSlash(wt.root)), branch);
  }
  for (const tab of src.folderTabs) add(tab, lastSegment(trimSlash(tab)), null);
  return out;
}

// The files open in the active workspace's editors, for a blank query over
// roots that hold nothing.
export function recentFiles(state: WorkspacesState, roots: ReadonlyArray<FindRoot>): FindResult[] {
  const w = activeWorkspace(state);
  const out: FindResult[] = [];
  const seen = new Set<string>();
  for (const pane of Object.values(w?.layout.panes ?? {})) {
    if (pane.kind !== 'editor') continue;
    for (const f of pane.files) {
      if (seen.has(f.path) || out.length >= MAX_RECENT) continue;
      seen.add(f.path);
      const root = roots.find((r) => f.path === r.path || f.path.startsWith(r.path === '/' ? '/' : r.path + '/'))?.path
        ?? trimSlash(pane.cwd);
      const prefix = root === '/' ? '/' : root + '/';
      const relPath = f.path.startsWith(prefix) && f.path.length > prefix.length ? f.path.slice(prefix.length) : lastSegment(f.path);
      out.push({ path: f.path, root, relPath, score: 0 });
    }
  }
  return out;
}

export function rowName(r: FindResult): string {
  const i = r.relPath.lastIndexOf('/');
  return i < 0 ? r.relPath : r.relPath.slice(i + 1);
}

export function rowFolder(r: FindResult): string {
  const i = r.relPath.lastIndexOf('/');
  return i <= 0 ? '' : r.relPath.slice(0, i);
}

// Names the row's root when there is more than one: branch · folder, or the folder.
export function rootBadge(root: FindRoot | undefined, rootPath: string): string {
  const folder = lastSegment(trimSlash(root?.path ?? rootPath));
  return root?.branch ? `${root.branch} · ${folder}` : folder;
}

export const rowKey = (r: FindResult) => r.root + '\0' + r.relPath;
