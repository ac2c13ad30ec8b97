// The project process catalogue: the most recent build, run and test
// commands of each project, kept in the window's session storage so a reload
// keeps them. Every decision is logged for the debug panel.

import { observable, type Observable } from '../runtime/observable';
import { classify, extractRecipe, joinPath, normalisePath, type ProcessRecipe } from './shell_parse';

export interface GitLike { root?: string; isWorktree?: boolean }
export type Outcome = 'running' | 'ok' | 'failed';

export interface ProcessCatalogEntry {
  id: string;
  title: string;
  playLine: string;
  cmd: string;
  cwd: string;
  projectRoot: string;
  isWorktree: boolean;
  kind: 'build' | 'run' | 'test';
  source: 'shell' | 'agent-bash';
  outcome: Outcome;
  lastAt: number;
  observerPtyId?: string;
  sourcePaneId?: string;
  ownership?: 'shell' | 'agent';
}

export type Catalog = Readonly<Record<string, ReadonlyArray<ProcessCatalogEntry>>>;
export interface LogEntry { t: number; decision: string; detail: Record<string, unknown> }

export const CATALOG_KEY = 'tavik:project-process-catalog';
export const LOG_KEY = 'tavik:process-catalog-log';
const PER_PROJECT = 32;
const LOG_KEEP = 80;
const LOG_STORED = 40;
const RAW_CUT = 240;

export type CatalogSource = 'shell-start' | 'shell-exit' | 'agent-command' | 'agent-exit';
export interface CatalogEvent {
  source: CatalogSource;
  line: string;
  cwd: string;
  git: GitLike | null | undefined;
  outcome: Outcome;
  time: number;
  sourcePaneId?: string;
  observerPtyId?: string;
}

const trimSlash = (p: string) => (p.length > 1 ? p.replace(/\/+$/, '') : p);

export function commandFolder(recipe: Pick<ProcessRecipe, 'cwdHint'>, cwd: string, git: GitLike | null | undefined): string {
  const base = (cwd || git?.root || '').trim();
  const hint = recipe.cwdHint;
  if (hint === undefined) return base === '' ? '' : normalisePath(base);
  if (hint.startsWith('/')) return normalisePath(hint);
  if (base !== '') return joinPath(base, hint);
  return normalisePath(hint);
}

export function projectRoot(folder: string, cwd: string, git: GitLike | null | undefined): string | undefined {
  let f = trimSlash(folder || cwd);
  const apps = /^(.*)\/apps\/[^/]+$/.exec(f);
  if (apps) f = apps[1];
  const gitRoot = git?.root ? trimSlash(git.root) : '';
  const under = (p: string) => p !== '' && (p === gitRoot || p.startsWith(gitRoot === '/' ? '/' : gitRoot + '/'));
  let root = f;
  if (gitRoot !== '') root = under(f) || under(trimSlash(folder)) ? gitRoot : f;
  if (root === '') root = gitRoot || cwd;
  return root === '' ? undefined : root;
}

const cut = (s: string) => (s.length > RAW_CUT ? s.slice(0, RAW_CUT) : s);

function readStorage(): Storage | undefined {
  try { return window.sessionStorage; } catch { return undefined; }
}

export class ProcessCatalog {
  readonly catalog: Observable<Catalog>;
  readonly log: Observable<ReadonlyArray<LogEntry>> = observable<ReadonlyArray<LogEntry>>([]);
  readonly debugOpen = observable(false);

  constructor(private storage: () => Storage | undefined = readStorage) {
    this.catalog = observable<Catalog>(this.load());
  }

  private load(): Catalog {
    let parsed: unknown;
    try {
      const text = this.storage()?.getItem(CATALOG_KEY);
      if (!text) return {};
      parsed = JSON.parse(text);
    } catch {
      return {};
    }
    if (!parsed || typeof parsed !== 'object') return {};
    const out: Record<string, ProcessCatalogEntry[]> = {};
    for (const [root, list] of Object.entries(parsed as Record<string, unknown>)) {
      if (!Array.isArray(list) || list.length === 0) continue;
      out[root] = list.filter((e) => e && typeof e === 'object').map((raw: ProcessCatalogEntry) => {
        const e: ProcessCatalogEntry = { ...raw, playLine: raw.playLine ?? raw.title };
        if (e.outcome === 'running') {
          e.outcome = 'ok';
          delete e.ownership;
        }
        return e;
      });
    }
    return out;
  }

  private write(next: Catalog): void {
    this.catalog.set(next);
    try {
      const kept = Object.fromEntries(Object.entries(next).filter(([, l]) => l.length > 0));
      this.storage()?.setItem(CATALOG_KEY, JSON.stringify(kept));
    } catch {
      // A full or missing storage only loses the copy for the next reload.
    }
  }

  private record(decision: string, detail: Record<string, unknown>, store = true): void {
    const d = { ...detail };
    if (typeof d.raw === 'string') d.raw = cut(d.raw);
    const entry: LogEntry = { t: Date.now(), decision, detail: d };
    this.log.set([...this.log.get(), entry].slice(-LOG_KEEP));
    console.log('[tavik:process] ' + decision, d);
    if (!store) return;
    try {
      this.storage()?.setItem(LOG_KEY, JSON.stringify(this.log.get().slice(-LOG_STORED)));
    } catch {
      // ignored, as for the catalogue
    }
  }

  // The session model's note of the fields an agent's tool report carried.
  logAgentFields(detail: { pane: string; tool?: string; raw: string }): void {
    this.record('agent-fields', { source: 'agent-state', ...detail }, false);
  }

  entries(): ProcessCatalogEntry[] {
    return Object.values(this.catalog.get()).flat();
  }

  clear(): void {
    this.catalog.set({});
    try { this.storage()?.removeItem(CATALOG_KEY); } catch { /* ignored */ }
  }

  private put(root: string, entry: ProcessCatalogEntry): void {
    const cat = this.catalog.get();
    const list = (cat[root] ?? []).filter((e) => e.id !== entry.id);
    list.push(entry);
    this.write({ ...cat, [root]: list.slice(-PER_PROJECT) });
  }

  private patch(root: string, id: string, change: Partial<ProcessCatalogEntry>, drop: Array<keyof ProcessCatalogEntry>): void {
    const cat = this.catalog.get();
    const list = cat[root] ?? [];
    const idx = list.findIndex((e) => e.id === id);
    if (idx < 0) return;
    const old = list[idx];
    const next: ProcessCatalogEntry = { ...old, ...change };
    for (const k of drop) delete next[k];
    const keys = new Set([...Object.keys(old), ...Object.keys(next)]) as Set<keyof ProcessCatalogEntry>;
    if ([...keys].every((k) => old[k] === next[k])) return;
    const moved = next.lastAt !== old.lastAt;
    const rest = list.filter((_, i) => i !== idx);
    const updated = moved ? [...rest, next] : list.map((e, i) => (i === idx ? next : e));
    this.write({ ...cat, [root]: updated });
  }

  handle(ev: CatalogEvent): void {
    const src = ev.source;
    const recipe = extractRecipe(ev.line);
    if (!recipe) {
      this.record('skip', { source: src, raw: ev.line, reason: 'not-chip-worthy' });
      return;
    }
    const folder = commandFolder(recipe, ev.cwd, ev.git);
    const root = projectRoot(folder, ev.cwd, ev.git);
    if (root === undefined) {
      this.record('skip', { source: src, raw: ev.line, recipe: recipe.display, reason: 'no-project-root' });
      return;
    }
    const id = root + '\n' + recipe.display;
    const existing = (this.catalog.get()[root] ?? []).find((e) => e.id === id);
    const sourcePaneId = existing?.sourcePaneId ?? ev.sourcePaneId;
    const outcome: Outcome = src === 'agent-exit' && ev.outcome === 'running' ? 'ok' : ev.outcome;
    const kind = classify(recipe.display);

    if (src === 'shell-exit' || src === 'agent-exit' || outcome !== 'running') {
      if (src === 'agent-exit' && existing && existing.outcome === 'running' && existing.kind === 'run') {
        // A development server outlives the tool call that started it.
        this.record('skip', { source: src, recipe: recipe.display, reason: 'run-outlives-tool' });
        return;
      }
      if (!existing) {
        if ((src === 'shell-exit' || src === 'agent-exit') && kind !== 'other') {
          const entry: ProcessCatalogEntry = {
            id, title: recipe.display, playLine: recipe.display, cmd: recipe.raw, cwd: folder, projectRoot: root,
            isWorktree: ev.git?.isWorktree ?? false, kind, source: src === 'agent-exit' ? 'agent-bash' : 'shell',
            outcome, lastAt: ev.time,
          };
          if (sourcePaneId !== undefined) entry.sourcePaneId = sourcePaneId;
          this.put(root, entry);
        }
        return;
      }
      this.record('exit', { source: src, recipe: recipe.display, outcome, projectRoot: root });
      const change: Partial<ProcessCatalogEntry> = { outcome, lastAt: ev.time, cwd: folder };
      if (sourcePaneId !== undefined) change.sourcePaneId = sourcePaneId;
      this.patch(root, id, change, ['observerPtyId', 'ownership']);
      return;
    }

    if (kind === 'other') return;
    const keepOld = existing !== undefined && existing.cmd.length > recipe.raw.length;
    const entry: ProcessCatalogEntry = {
      id, title: recipe.display, playLine: keepOld ? existing.playLine : recipe.display,
      cmd: keepOld ? existing.cmd : recipe.raw, cwd: folder, projectRoot: root,
      isWorktree: ev.git?.isWorktree ?? false, kind,
      source: src === 'shell-start' ? 'shell' : 'agent-bash', outcome: 'running', lastAt: ev.time,
      ownership: src === 'shell-start' ? 'shell' : 'agent',
    };
    const observer = ev.observerPtyId ?? existing?.observerPtyId;
    if (observer !== undefined) entry.observerPtyId = observer;
    if (sourcePaneId !== undefined) entry.sourcePaneId = sourcePaneId;
    this.record('accept', {
      source: src, raw: ev.line, recipe: recipe.display, reRun: entry.cmd, outcome: 'running', projectRoot: root,
      cwd: folder, cwdHint: recipe.cwdHint, sourcePaneId,
    });
    this.put(root, entry);
  }
}
