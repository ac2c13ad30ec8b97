// What a window's page keeps in its session storage, which outlives the page
// when its web process ends and the window loads it again: the workspaces with
// their layouts and focus, and the text of every unsaved file. The terminals
// belong to the native side and live on; a clean file is read from disk again.

import {
  EMPTY_LAYOUT, allPanes, firstLeaf, leafIds, normalForm, reduce, validSizes,
  type Layout, type LayoutNode, type PaneRecord, type Workspace, type WorkspacesState,
} from '../workspace/layout';
import { setFlag, type PathFlags } from '../editor/stores';
import type { Editor } from '../editor';
import type { WorkspaceStore } from '../workspace/workspace_store';
import { t, tf } from '../messages/catalogue';
import { nameList } from '../chrome/confirm';
import { showToast } from '../chrome/toasts';

export const LAYOUT_KEY = 'tavik:window-layout';
export const BUFFER_PREFIX = 'tavik:unsaved:';
// Bytes of unsaved text kept across all buffers. WebKit's session storage
// takes 5 MB an origin (a character a byte, two for text beyond Latin-1)
// and the layout and the process catalogue share it; a buffer past what is
// left is named after a reload instead. A whole 2 MiB file fits.
export const TEXT_BUDGET = 4_500_000;
const storedBytes = (s: string) => (/[^\u0000-\u00ff]/.test(s) ? 2 * s.length : s.length);
const WRITE_DELAY_MS = 250;

// The saved text as it differs from the buffer's: what lies between their
// common head and tail. An edit is mostly local, so this is small.
export interface SavedDelta { head: number; tail: number; mid: string }

export function savedDelta(text: string, saved: string): SavedDelta {
  const shorter = Math.min(text.length, saved.length);
  let head = 0;
  while (head < shorter && text.charCodeAt(head) === saved.charCodeAt(head)) head++;
  let tail = 0;
  while (tail < shorter - head && text.charCodeAt(text.length - 1 - tail) === saved.charCodeAt(saved.length - 1 - tail)) tail++;
  return { head, tail, mid: saved.slice(head, saved.length - tail) };
}

export function applyDelta(text: string, d: SavedDelta): string | undefined {
  if (d.head + d.tail > text.length) return undefined;
  return text.slice(0, d.head) + d.mid + text.slice(text.length - d.tail);
}

export interface StoredBuffer { pane: string; path: string; text: string; saved: SavedDelta }
interface StoredWindow { v: 1; window: string; state: WorkspacesState; left: string[] }

const isStr = (v: unknown): v is string => typeof v === 'string';
const isObj = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object';

function readPane(id: string, v: unknown): PaneRecord | null {
  if (!isObj(v) || v.id !== id || !isStr(v.title) || !isStr(v.cwd)) return null;
  const base = { id, title: v.title, cwd: v.cwd };
  if (v.kind === 'terminal') return { kind: 'terminal', ...base };
  if (v.kind === 'editor') {
    if (!Array.isArray(v.files) || !isStr(v.activePath)) return null;
    const files = v.files.filter((f) => isObj(f) && isStr(f.path)).map((f) => ({ path: (f as { path: string }).path }));
    if (files.length === 0 || files.length !== v.files.length) return null;
    const activePath = files.some((f) => f.path === v.activePath) ? v.activePath : files[0].path;
    return { kind: 'editor', ...base, files, activePath };
  }
  if (v.kind === 'pr') {
    if (!isStr(v.root) || !isStr(v.branch)) return null;
    const pr: PaneRecord = { kind: 'pr', ...base, root: v.root, branch: v.branch };
    if (typeof v.number === 'number' && Number.isInteger(v.number)) pr.number = v.number;
    return pr;
  }
  return null;
}

function readNode(v: unknown, seen: Set<string>): LayoutNode | null {
  if (!isObj(v)) return null;
  if (v.kind === 'leaf') {
    if (!isStr(v.paneId) || seen.has(v.paneId)) return null;
    seen.add(v.paneId);
    return { kind: 'leaf', paneId: v.paneId };
  }
  if (v.kind !== 'branch' || (v.orientation !== 'row' && v.orientation !== 'column')) return null;
  if (!Array.isArray(v.children) || v.children.length < 2 || !Array.isArray(v.sizes)) return null;
  if (!validSizes(v.sizes as number[], v.children.length)) return null;
  const children: LayoutNode[] = [];
  for (const c of v.children) {
    const node = readNode(c, seen);
    if (!node) return null;
    children.push(node);
  }
  return { kind: 'branch', orientation: v.orientation, children, sizes: (v.sizes as number[]).slice() };
}

function readLayout(v: unknown, seen: Set<string>): Layout | null {
  if (!isObj(v) || !isObj(v.panes)) return null;
  if (v.root === null) return EMPTY_LAYOUT;
  const root = readNode(v.root, seen);
  if (!root) return null;
  // In the stored order, so the arrangement reads back the same.
  const leaves = new Set(leafIds(root));
  const panes: Record<string, PaneRecord> = {};
  for (const id of Object.keys(v.panes)) {
    if (!leaves.has(id)) continue;
    const pane = readPane(id, v.panes[id]);
    if (!pane) return null;
    panes[id] = pane;
  }
  if (Object.keys(panes).length !== leaves.size) return null;
  const normal = normalForm(root);
  const focused = isStr(v.focusedPaneId) && v.focusedPaneId in panes ? v.focusedPaneId : firstLeaf(normal);
  return { root: normal, panes, focusedPaneId: focused };
}

// The stored arrangement, or null when it is not one this page wrote.
export function readWorkspaces(v: unknown): WorkspacesState | null {
  if (!isObj(v) || !Array.isArray(v.workspaces)) return null;
  const seen = new Set<string>();
  const ids = new Set<string>();
  const workspaces: Workspace[] = [];
  for (const w of v.workspaces) {
    if (!isObj(w) || !isStr(w.id) || w.id === '' || ids.has(w.id) || !isStr(w.name)) return null;
    ids.add(w.id);
    const layout = readLayout(w.layout, seen);
    if (!layout) return null;
    const ws: Workspace = { id: w.id, name: w.name, layout };
    if (isStr(w.lastTerminalCwd)) ws.lastTerminalCwd = w.lastTerminalCwd;
    if (Array.isArray(w.paneOrder)) ws.paneOrder = w.paneOrder.filter((id): id is string => isStr(id) && id in layout.panes);
    workspaces.push(ws);
  }
  if (workspaces.length === 0) return null;
  const activeId = isStr(v.activeId) && ids.has(v.activeId) ? v.activeId : workspaces[0].id;
  return { workspaces, activeId };
}

export interface RestorePlan {
  state: WorkspacesState;
  // Terminals of the stored layout whose sessions ended meanwhile.
  ended: PaneRecord[];
  // Sessions of the window the stored layout does not hold.
  adopt: string[];
}

// The stored arrangement over the window's sessions as they are now; null
// when nothing of it is left to show.
export function restorePlan(stored: WorkspacesState, live: ReadonlyArray<string>): RestorePlan | null {
  const alive = new Set(live);
  const ended = allPanes(stored).filter((p) => p.kind === 'terminal' && !alive.has(p.id));
  let state = stored;
  for (const p of ended) state = reduce(state, { type: 'closePane', id: p.id });
  const held = new Set(allPanes(state).map((p) => p.id));
  if (held.size === 0) return null;
  return { state, ended, adopt: live.filter((id) => !held.has(id)) };
}

const bufferKey = (pane: string, path: string) => BUFFER_PREFIX + JSON.stringify([pane, path]);

function sessionStore(): Storage | undefined {
  try { return window.sessionStorage; } catch { return undefined; }
}

export interface MemoryDeps {
  windowId: string;
  ws: WorkspaceStore;
  editor: Editor;
  storage?: () => Storage | undefined;
  signal?: AbortSignal;
}

// Keeps the window's arrangement and unsaved text in session storage, a
// short while after each change; only a buffer whose text changed is written again.
export function keepWindow(d: MemoryDeps): () => void {
  const storage = d.storage ?? sessionStore;
  const core = d.editor.core;
  const stored = new Map<string, number>();
  const edited = new Set<string>();
  // Buffers that did not fit: tried again once edited or once room was made.
  let tooLarge = new Map<string, string>();
  let timer: ReturnType<typeof setTimeout> | undefined;

  // A write of a large buffer takes a while (some 30 ms for 2 MB): the next
  // waits ten times as long, so storing stays a small share of the page's time.
  let quietUntil = 0;
  const write = () => {
    timer = undefined;
    const s = storage();
    if (!s) return;
    const began = Date.now();
    const dirty: PathFlags = core.dirtyPaths.get();
    const want = new Map<string, { pane: string; path: string }>();
    for (const [pane, paths] of dirty) for (const path of paths) want.set(bufferKey(pane, path), { pane, path });
    let freed = false;
    for (const key of [...stored.keys()]) {
      if (want.has(key)) continue;
      s.removeItem(key);
      stored.delete(key);
      freed = true;
    }
    let used = [...stored.entries()].filter(([k]) => !edited.has(k)).reduce((n, [, size]) => n + size, 0);
    const nextLeft = new Map<string, string>();
    for (const [key, b] of want) {
      if (stored.has(key) && !edited.has(key)) continue;
      if (tooLarge.has(key) && !edited.has(key) && !freed) { nextLeft.set(key, b.path); continue; }
      const pe = core.host.get(b.pane);
      if (!pe?.has(b.path)) continue;
      const text = pe.textOf(b.path);
      const record: StoredBuffer = { pane: b.pane, path: b.path, text, saved: savedDelta(text, pe.savedTextOf(b.path) ?? text) };
      const json = JSON.stringify(record);
      const bytes = storedBytes(key) + storedBytes(json);
      let kept = used + bytes <= TEXT_BUDGET;
      if (kept) {
        try { s.setItem(key, json); } catch { kept = false; }
      }
      if (kept) {
        stored.set(key, bytes);
        used += bytes;
      } else {
        if (stored.delete(key)) s.removeItem(key);
        nextLeft.set(key, b.path);
      }
    }
    edited.clear();
    tooLarge = nextLeft;
    const record: StoredWindow = { v: 1, window: d.windowId, state: d.ws.store.get(), left: [...nextLeft.values()] };
    try { s.setItem(LAYOUT_KEY, JSON.stringify(record)); } catch { /* the last copy stays */ }
    const now = Date.now();
    quietUntil = now + 10 * (now - began);
  };

  const schedule = () => { timer ??= setTimeout(write, Math.max(WRITE_DELAY_MS, quietUntil - Date.now())); };
  // What an earlier page of this window stored: kept while still unsaved here.
  const s = storage();
  if (s) {
    for (let i = s.length - 1; i >= 0; i--) {
      const key = s.key(i);
      if (key?.startsWith(BUFFER_PREFIX)) stored.set(key, storedBytes(key) + storedBytes(s.getItem(key) ?? ''));
    }
  }
  const offs = [
    d.ws.store.subscribe(schedule),
    core.dirtyPaths.subscribe(schedule),
    core.onBufferEdit((pane, path) => { edited.add(bufferKey(pane, path)); schedule(); }),
  ];
  schedule();
  const dispose = () => {
    for (const off of offs) off();
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };
  d.signal?.addEventListener('abort', dispose);
  return dispose;
}

function readStored(s: Storage, windowId: string): { state: WorkspacesState; left: string[] } | null {
  let v: unknown;
  try { v = JSON.parse(s.getItem(LAYOUT_KEY) ?? 'null'); } catch { return null; }
  if (!isObj(v) || v.v !== 1 || v.window !== windowId) return null;
  const state = readWorkspaces(v.state);
  if (!state) return null;
  return { state, left: Array.isArray(v.left) ? v.left.filter(isStr) : [] };
}

function readBuffer(s: Storage, pane: string, path: string): { text: string; savedText: string } | undefined {
  let v: unknown;
  try { v = JSON.parse(s.getItem(bufferKey(pane, path)) ?? 'null'); } catch { return undefined; }
  if (!isObj(v) || v.pane !== pane || v.path !== path || !isStr(v.text) || !isObj(v.saved)) return undefined;
  const { head, tail, mid } = v.saved;
  if (typeof head !== 'number' || typeof tail !== 'number' || !isStr(mid)) return undefined;
  const savedText = applyDelta(v.text, { head, tail, mid });
  return savedText === undefined ? undefined : { text: v.text, savedText };
}

const fileName = (path: string) => path.slice(path.lastIndexOf('/') + 1) || path;

// Brings back what an earlier page of this window stored, over the sessions
// the window has now; answers false when there is nothing to bring back (a
// first start), and the window starts as new.
export async function restoreWindow(
  d: MemoryDeps, live: ReadonlyArray<{ id: string; cwd: string }>,
): Promise<boolean> {
  const s = (d.storage ?? sessionStore)();
  const stored = s ? readStored(s, d.windowId) : null;
  if (!s || !stored) return false;
  const plan = restorePlan(stored.state, live.map((t) => t.id));
  const notes: string[] = [];
  if (plan && plan.ended.length > 0) {
    notes.push(tf('restore.ended', { list: nameList(plan.ended.map((p) => p.title || p.cwd || p.id)) }));
  }
  if (!plan) {
    if (notes.length > 0) showToast(t('restore.title') ?? '', notes.join(' '));
    return false;
  }
  d.ws.restore(plan.state);
  for (const term of live) if (plan.adopt.includes(term.id)) d.ws.adopt(term.id, term.cwd);
  const core = d.editor.core;
  const lost = [...stored.left];
  const unread: string[] = [];
  const prs: string[] = [];
  for (const pane of allPanes(plan.state)) {
    if (pane.kind === 'pr') prs.push(pane.title || pane.branch);
    if (pane.kind !== 'editor') continue;
    const carried = new Map<string, { text: string; savedText: string }>();
    for (const f of pane.files) {
      const b = readBuffer(s, pane.id, f.path);
      if (!b) continue;
      carried.set(f.path, b);
      core.handoff.cloneForSplit(f.path, b);
    }
    await core.syncPaneBuffers(pane.id, pane.files, pane.activePath);
    const pe = core.host.get(pane.id);
    for (const f of pane.files) if (!pe?.has(f.path)) unread.push(fileName(f.path));
    // Unsaved text over a file that changed on disk meanwhile asks, as any conflict does.
    for (const [path, b] of carried) {
      if (!pe?.has(path)) continue;
      const disk = await core.deps.commands().fsRead({ path }).catch(() => undefined);
      if (disk && !disk.binary && disk.text !== b.savedText) setFlag(core.diskConflicts, pane.id, path, true);
    }
  }
  if (lost.length > 0) notes.push(tf('restore.unsavedLost', { list: nameList(lost.map(fileName)) }));
  if (unread.length > 0) notes.push(tf('restore.unreadable', { list: nameList(unread) }));
  if (prs.length > 0) notes.push(tf('restore.prReloaded', { list: nameList(prs) }));
  if (notes.length > 0) showToast(t('restore.title') ?? '', notes.join(' '));
  return true;
}
