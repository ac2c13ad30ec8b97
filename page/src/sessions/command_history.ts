// Every terminal pane's build, run and test commands with their outcome and
// duration, in memory for the page's life.

import { observable, type Observable } from '../runtime/observable';
import { allPaneIds, type WorkspacesState } from '../workspace/layout';
import { baseName, isBuildRunOrTest, seedMatch, stripDashes } from './shell_parse';
import type { EventBus } from '../runtime/runtime';
import type { SessionContext } from './records';

export type Runner = 'npm' | 'yarn' | 'pnpm' | 'bun' | 'deno' | 'cargo' | 'go' | 'python' | 'make' | 'shell';
export type Verb = 'run' | 'dev' | 'build' | 'test' | 'check' | 'other';
export interface CommandMeta { runner: Runner; verb: Verb; label: string }

export interface PaneCommandEntry {
  id: string;
  paneId: string;
  commandline: string;
  meta: CommandMeta;
  startedAt: number;
  outcome: 'running' | 'ok' | 'failed';
  finishedAt?: number;
  exitCode?: number | null;
}

export type HistoryMap = ReadonlyMap<string, ReadonlyArray<PaneCommandEntry>>;
const PER_PANE = 50;

const CD_PREFIX = /^cd\s+("[^"]*"|'[^']*'|[^\s;&|]+)\s*(&&|;)\s*/;
const NAME_VALUE = /^[A-Za-z_][A-Za-z0-9_]*=/;
const PM_MAINTENANCE = new Set([
  'install', 'i', 'ci', 'add', 'remove', 'rm', 'uninstall', 'update', 'upgrade', 'outdated', 'audit', 'publish', 'link',
  'unlink', 'pack', 'login', 'logout', 'whoami', 'config', 'cache', 'dedupe', 'prune', 'list', 'ls', 'view', 'info',
  'search', 'fund', 'explain', 'why', 'create', 'init',
]);
const TOOL_VERBS: Record<string, Verb> = {
  vite: 'dev', next: 'dev', nuxt: 'dev', astro: 'dev', remix: 'dev', nodemon: 'dev', tsx: 'dev', 'ts-node': 'dev',
  webpack: 'build', rollup: 'build', esbuild: 'build', tsc: 'build',
  vitest: 'test', jest: 'test', mocha: 'test', playwright: 'test', pytest: 'test', cypress: 'test',
  eslint: 'check', prettier: 'check', biome: 'check',
};
const VERB_SEEDS: Array<[Verb, string[]]> = [
  ['test', ['test', 'tests', 'spec', 'specs', 'e2e', 'unit', 'integration', 'coverage', 'bench', 'benchmark']],
  ['check', ['check', 'lint', 'typecheck', 'fmt', 'format', 'verify']],
  ['build', ['build', 'compile', 'bundle', 'dist', 'package', 'release']],
  ['dev', ['dev', 'serve', 'start', 'watch', 'preview', 'develop']],
  ['run', ['run', 'exec']],
];

function seedVerb(word: string): Verb | undefined {
  const w = stripDashes(word).toLowerCase();
  if (w === '') return undefined;
  for (const [verb, seeds] of VERB_SEEDS) if (seeds.some((s) => seedMatch(w, s))) return verb;
  return undefined;
}

function runnerAndRest(words: string[]): [Runner, string[] | undefined] {
  const prog = baseName(words[0]).toLowerCase();
  const second = words[1];
  const after = (n: number) => words.slice(n);
  switch (prog) {
    case 'npx': return ['npm', after(1)];
    case 'bunx': return ['bun', after(1)];
    case 'npm': case 'yarn': case 'pnpm':
      return [prog, second === 'run' || second === 'run-script' ? after(2) : after(1)];
    case 'bun': return ['bun', second === 'run' || second === 'x' ? after(2) : after(1)];
    case 'deno': return ['deno', second === 'task' ? after(2) : after(1)];
    case 'cargo': case 'go': return [prog, after(1)];
    case 'python': case 'python3': case 'py': return ['python', after(1)];
    case 'make': case 'gmake': return ['make', after(1)];
    default: return ['shell', undefined];
  }
}

export function labelCommand(line: string): CommandMeta {
  let text = line.trim();
  if (text === '') return { runner: 'shell', verb: 'other', label: '' };
  for (let i = 0; i < 4; i++) {
    const m = CD_PREFIX.exec(text);
    if (!m) break;
    text = text.slice(m[0].length);
  }
  const cutAt = /\|\||&&|;|\|/.exec(text);
  const segment = (cutAt ? text.slice(0, cutAt.index) : text).trim();
  let words = segment.split(/\s+/).filter((w) => w !== '');
  while (words.length && NAME_VALUE.test(words[0])) words = words.slice(1);
  if (words[0] === 'env') {
    words = words.slice(1);
    while (words.length && NAME_VALUE.test(words[0])) words = words.slice(1);
  }
  if (words.length === 0) return { runner: 'shell', verb: 'other', label: segment };
  const [runner, rest] = runnerAndRest(words);
  const label = rest && rest.length ? rest.join(' ') : segment;
  if ((runner === 'npm' || runner === 'yarn' || runner === 'pnpm') && rest?.length && PM_MAINTENANCE.has(rest[0].toLowerCase())) {
    return { runner, verb: 'other', label };
  }
  const pool = rest && rest.length ? rest : words;
  const tool = pool.find((w) => TOOL_VERBS[w.toLowerCase()] !== undefined);
  let verb: Verb | undefined = tool ? TOOL_VERBS[tool.toLowerCase()] : undefined;
  if (!verb) {
    for (const w of pool) {
      verb = seedVerb(w);
      if (verb) break;
    }
  }
  return { runner, verb: verb ?? (runner === 'shell' ? 'other' : 'run'), label };
}

export function formatDuration(ms: number): string {
  const d = Math.max(0, Math.round(ms));
  if (d < 1000) return d + 'ms';
  const s = Math.round(d / 1000);
  if (s < 60) return s + 's';
  if (s < 3600) {
    const m = Math.floor(s / 60);
    const rest = s % 60;
    return rest ? `${m}m ${rest}s` : `${m}m`;
  }
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return m ? `${h}h ${m}m` : `${h}h`;
}

export class CommandHistory {
  readonly store: Observable<HistoryMap> = observable<HistoryMap>(new Map());
  private counter = 0;
  private offs: Array<() => void> = [];

  constructor(private now: () => number = Date.now) {}

  subscribe(bus: EventBus, layout: Observable<WorkspacesState>): void {
    this.offs.push(
      bus.subscribe<{ id: string; context: SessionContext }>('pty/context', (p) => this.record(p.id, p.context)),
      layout.subscribe((s) => this.keepOnly(allPaneIds(s))),
    );
  }

  dispose(): void { for (const off of this.offs.splice(0)) off(); }

  of(paneId: string): ReadonlyArray<PaneCommandEntry> { return this.store.get().get(paneId) ?? []; }

  private setList(paneId: string, list: PaneCommandEntry[]): void {
    const next = new Map(this.store.get());
    next.set(paneId, list);
    this.store.set(next);
  }

  record(paneId: string, ctx: SessionContext): void {
    const list = this.of(paneId);
    const newest = list[list.length - 1];
    const last = newest?.outcome === 'running' ? newest : undefined;
    const command = ctx?.command ?? null;
    const now = this.now();
    const closeLast = (outcome: 'ok' | 'failed', exitCode: number | null) =>
      list.map((e) => (e === last ? { ...e, outcome, finishedAt: now, exitCode } : e));
    if (command !== null && isBuildRunOrTest(command)) {
      if (last && last.commandline === command) return;
      const kept = closeLast('ok', null);
      kept.push({
        id: `${paneId}:${++this.counter}`, paneId, commandline: command, meta: labelCommand(command),
        startedAt: now, outcome: 'running',
      });
      this.setList(paneId, kept.slice(-PER_PANE));
    } else if (last && command === null) {
      const code = ctx.lastExit ?? null;
      this.setList(paneId, closeLast(code === null || code === 0 ? 'ok' : 'failed', code));
    }
  }

  keepOnly(paneIds: ReadonlyArray<string>): void {
    const keep = new Set(paneIds);
    const cur = this.store.get();
    if ([...cur.keys()].every((id) => keep.has(id))) return;
    this.store.set(new Map([...cur].filter(([id]) => keep.has(id))));
  }
}
