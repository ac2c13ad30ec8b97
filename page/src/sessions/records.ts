// One record per terminal session of this window, built from the folder,
// command and git reports of the shell and the state reports of a coding
// agent. Headers, sidebar rows, status bars and close confirmations read it.

import { observable, type Observable } from '../runtime/observable';
import { activeWorkspace, allPaneIds, isPaneFocused, isPaneInLayout, lastSegment, workspaceOf, type Action, type WorkspacesState } from '../workspace/layout';
import { AGENT_PROGRAMS, FULLSCREEN_PROGRAMS, baseName, commandWord, isBuildRunOrTest } from './shell_parse';
import type { ProcessCatalog } from './process_catalog';
import type { EventBus } from '../runtime/runtime';

export interface GitInfo {
  root: string; repoName: string; branch: string; isWorktree: boolean; label: string; base: string;
  diff: { additions: number; deletions: number; files: number };
  worktrees?: ReadonlyArray<{ root: string; branch: string; isMain: boolean; isCurrent: boolean }>;
}
export interface SessionContext { cwd: string; command: string | null; lastExit: number | null; git: GitInfo | null }

export type AgentState =
  | { kind: 'idle' } | { kind: 'working' } | { kind: 'needsYou'; reason: 'permission' | 'reply' }
  | { kind: 'done' } | { kind: 'error' };
export type AgentFields = Readonly<Record<string, string>>;
export interface AgentView { state: AgentState; fields?: AgentFields }

export interface TerminalSessionRecord {
  id: string;
  title: string;
  isAgentHost: boolean;
  agentKind: string | null;
  agent: AgentView | null;
  run: { name: string; outcome: 'running' | 'ok' | 'failed' } | null;
  cwd: string;
  command: string | null;
  lastExit: number | null;
  seen: boolean;
  git: GitInfo | null;
}
export interface SessionContextEntry extends SessionContext { seen: boolean }

export type SessionMap = ReadonlyMap<string, TerminalSessionRecord>;

const REPLY: AgentState = { kind: 'needsYou', reason: 'reply' };
const SHELL_TOOLS = new Set(['bash', 'shell', 'run_terminal_command', 'run_terminal_cmd', 'run_command']);

export function programName(line: string | null | undefined): string | undefined {
  const first = commandWord(line) ?? (line ?? '').trim().split(/\s+/)[0];
  return first ? baseName(first) : undefined;
}

const isAgentProgram = (line: string | null) => AGENT_PROGRAMS.has((programName(line) ?? '').toLowerCase());
const field = (a: AgentView | null, key: string) => (a?.fields?.[key] ?? '').trim();

export function blankRecord(id: string): TerminalSessionRecord {
  return {
    id, title: 'shell', isAgentHost: false, agentKind: null, agent: null, run: null,
    cwd: '', command: null, lastExit: null, seen: true, git: null,
  };
}

export function derive(r: TerminalSessionRecord): TerminalSessionRecord {
  const a = r.agent;
  const agentSignals = a !== null && (a.state.kind !== 'idle' || field(a, 'kind') !== '' || field(a, 'title') !== '' || field(a, 'goal') !== '');
  const isAgentHost = agentSignals || isAgentProgram(r.command);
  let agentKind: string | null = null;
  if (isAgentHost) {
    const k = field(a, 'kind').toLowerCase();
    agentKind = k !== '' ? k : isAgentProgram(r.command) ? programName(r.command)!.toLowerCase() : null;
  }
  let title = '';
  if (isAgentHost) title = field(a, 'title') || field(a, 'goal') || field(a, 'kind');
  else if (r.command !== null && isBuildRunOrTest(r.command)) title = programName(r.command) ?? r.command;
  if (title === '') title = lastSegment(r.cwd) || 'shell';
  return { ...r, isAgentHost, agentKind, title };
}

export function busy(r: TerminalSessionRecord | undefined): boolean {
  if (!r) return false;
  const k = r.agent?.state.kind;
  return r.command !== null || r.run?.outcome === 'running' || k === 'working' || k === 'needsYou';
}

export function displayName(r: TerminalSessionRecord): string {
  const prog = programName(r.command);
  if (prog) return prog;
  if (r.run?.outcome === 'running') return r.run.name;
  const f = field(r.agent, 'title') || field(r.agent, 'kind') || field(r.agent, 'goal');
  if (f) return f;
  return r.title !== 'shell' ? r.title : 'process';
}

function sameJson(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

export interface SessionModelDeps {
  layout: Observable<WorkspacesState>;
  dispatch: (a: Action) => unknown;
  catalog?: ProcessCatalog;
  now?: () => number;
}

export class SessionModel {
  readonly records: Observable<SessionMap> = observable<SessionMap>(new Map());
  readonly contexts = new Map<string, SessionContextEntry>();
  private sticky = new Map<string, boolean>();
  private seenWhenFinished: (id: string) => boolean;
  private offs: Array<() => void> = [];

  constructor(private deps: SessionModelDeps) {
    this.seenWhenFinished = (id) => {
      const s = deps.layout.get();
      const w = workspaceOf(s, id);
      return w !== undefined && w.id === s.activeId;
    };
  }

  get(id: string): TerminalSessionRecord | undefined { return this.records.get().get(id); }

  private put(rec: TerminalSessionRecord): void {
    const old = this.records.get().get(rec.id);
    if (old && sameJson(old, rec)) return;
    const next = new Map(this.records.get());
    next.set(rec.id, rec);
    this.records.set(next);
  }

  // Subscribes to the session events and the layout store, once per page.
  subscribe(bus: EventBus, seenWhenFinished?: (id: string) => boolean): void {
    if (seenWhenFinished) this.seenWhenFinished = seenWhenFinished;
    this.offs.push(
      bus.subscribe<{ id: string; context: SessionContext }>('pty/context', (p) => this.applyContext(p.id, p.context)),
      bus.subscribe<{ id: string; state: AgentState; fields?: AgentFields }>('agent/state', (p) => this.applyAgent(p.id, p.state, p.fields)),
      this.deps.layout.subscribe(() => this.onLayoutChange()),
    );
  }

  dispose(): void { for (const off of this.offs.splice(0)) off(); }

  private focused(id: string): boolean {
    return isPaneFocused(this.deps.layout.get(), id);
  }

  applyContext(id: string, raw: SessionContext): void {
    const state = this.deps.layout.get();
    const prev = this.get(id);
    if (!prev && !isPaneInLayout(state, id)) return;
    const ctx: SessionContext = {
      cwd: raw?.cwd ?? '', command: raw?.command ?? null, lastExit: raw?.lastExit ?? null, git: raw?.git ?? null,
    };
    const base = prev ?? blankRecord(id);
    const ended = base.command !== null && ctx.command === null;
    const seen = ended ? this.seenWhenFinished(id) : base.seen;

    let run = base.run;
    const brt = ctx.command !== null && isBuildRunOrTest(ctx.command);
    if (brt) run = { name: ctx.command!.trim(), outcome: 'running' };
    else if (run?.outcome === 'running' && ctx.command === null) {
      run = { ...run, outcome: ctx.lastExit === null || ctx.lastExit === 0 ? 'ok' : 'failed' };
    } else if (ctx.command !== null) {
      const prog = (programName(ctx.command) ?? '').toLowerCase();
      if (FULLSCREEN_PROGRAMS.has(prog) || AGENT_PROGRAMS.has(prog)) run = null;
    }
    const rec = derive({ ...base, seen, run, cwd: ctx.cwd, command: ctx.command, lastExit: ctx.lastExit, git: ctx.git });
    this.put(rec);

    const entry = this.contexts.get(id);
    const entrySeen = entry === undefined ? true : entry.seen;
    const hadCommand = entry ? entry.command !== null : false;
    this.contexts.set(id, { ...ctx, seen: hadCommand && ctx.command === null ? this.seenWhenFinished(id) : entrySeen });
    if (ctx.cwd !== '' && ctx.cwd !== entry?.cwd) this.deps.dispatch({ type: 'updateCwd', id, cwd: ctx.cwd });

    const cat = this.deps.catalog;
    if (!cat) return;
    const now = (this.deps.now ?? Date.now)();
    if (brt && run?.outcome === 'running') {
      cat.handle({ source: 'shell-start', line: ctx.command!, cwd: ctx.cwd, git: ctx.git, outcome: 'running', time: now, sourcePaneId: id });
    } else if (base.command !== null && base.run?.outcome === 'running' && isBuildRunOrTest(base.command)
      && ctx.command === null && run && run.outcome !== 'running') {
      cat.handle({ source: 'shell-exit', line: base.command, cwd: ctx.cwd, git: ctx.git, outcome: run.outcome, time: now, sourcePaneId: id });
    }
  }

  applyAgent(id: string, sent: AgentState, fields?: AgentFields): void {
    if (!sent || typeof sent !== 'object') return;
    const focused = this.focused(id);
    const wasSticky = this.sticky.get(id) ?? false;
    let shown: AgentState = sent;
    let sticky = false;
    switch (sent.kind) {
      case 'working': case 'error': sticky = false; break;
      case 'needsYou': sticky = sent.reason === 'reply' ? true : wasSticky; break;
      case 'done': case 'idle':
        if (wasSticky) { shown = REPLY; sticky = true; }
        else if (sent.kind === 'done' && !focused) { shown = REPLY; sticky = true; }
        break;
    }
    this.sticky.set(id, sticky);
    const hasFields = fields && Object.keys(fields).length > 0;
    console.log('[tavik:agent]', id, shown, {
      ...(fields ?? {}), _focus: focused ? '1' : '0', _host: sent.kind, _sticky: sticky ? '1' : '0',
      _shown: shown.kind === 'needsYou' ? 'needsYou:' + shown.reason : shown.kind,
    });
    const tool = (fields?.tool ?? '').trim();
    const line = (fields?.cmd ?? '').trim() || (fields?.target ?? '').trim();
    if (fields && (fields.cmd !== undefined || fields.target !== undefined)) {
      this.deps.catalog?.logAgentFields({ pane: id, tool, raw: line });
    }
    const base = this.get(id) ?? blankRecord(id);
    this.put(derive({ ...base, agent: hasFields ? { state: shown, fields: { ...fields } } : { state: shown } }));

    const cat = this.deps.catalog;
    if (!cat || line === '' || (tool !== '' && !SHELL_TOOLS.has(tool.toLowerCase()))) return;
    const phase = (fields?.phase ?? '').trim().toLowerCase();
    const rec = this.get(id)!;
    const now = (this.deps.now ?? Date.now)();
    const common = { line, cwd: rec.cwd, git: rec.git, time: now, sourcePaneId: id };
    if (phase === 'post') cat.handle({ ...common, source: 'agent-exit', outcome: 'ok' });
    else if (phase === 'postfail') cat.handle({ ...common, source: 'agent-exit', outcome: 'failed' });
    else cat.handle({ ...common, source: 'agent-command', outcome: 'running', observerPtyId: id });
  }

  // Typing into a page-drawn terminal answers the agent's question.
  clearReply(id: string): void {
    if (!this.sticky.get(id)) return;
    this.sticky.set(id, false);
    const rec = this.get(id);
    const st = rec?.agent?.state;
    if (!rec || !st || st.kind !== 'needsYou' || st.reason !== 'reply') return;
    const agent: AgentView = rec.agent!.fields ? { state: { kind: 'idle' }, fields: rec.agent!.fields } : { state: { kind: 'idle' } };
    console.log('[tavik:agent]', id, agent.state, { ...(agent.fields ?? {}), _clearedBy: 'userInput' });
    this.put(derive({ ...rec, agent }));
  }

  onLayoutChange(): void {
    const s = this.deps.layout.get();
    const inWindow = new Set(allPaneIds(s));
    const active = new Set(activeWorkspace(s) ? Object.keys(activeWorkspace(s)!.layout.panes) : []);
    const old = this.records.get();
    const next = new Map<string, TerminalSessionRecord>();
    let changed = false;
    for (const [id, rec] of old) {
      if (!inWindow.has(id)) { changed = true; this.sticky.delete(id); continue; }
      let r = rec;
      if (active.has(id) && !r.seen) r = { ...r, seen: true };
      if (r.agent?.state.kind === 'done' && !isPaneFocused(s, id) && !this.sticky.get(id)) {
        r = derive({ ...r, agent: r.agent.fields ? { state: REPLY, fields: r.agent.fields } : { state: REPLY } });
        this.sticky.set(id, true);
      }
      if (r !== rec) changed = true;
      next.set(id, r);
    }
    for (const id of [...this.contexts.keys()]) {
      if (!inWindow.has(id)) this.contexts.delete(id);
      else if (active.has(id)) this.contexts.set(id, { ...this.contexts.get(id)!, seen: true });
    }
    for (const id of [...this.sticky.keys()]) if (!inWindow.has(id)) this.sticky.delete(id);
    if (changed) this.records.set(next);
  }

  // Display names of the busy terminal panes among the given ones, in pane order.
  busyTerminals(paneIds: ReadonlyArray<string>): string[] {
    const wanted = new Set(paneIds);
    const s = this.deps.layout.get();
    const out: string[] = [];
    for (const w of s.workspaces) {
      for (const id of Object.keys(w.layout.panes)) {
        if (!wanted.has(id) || w.layout.panes[id]?.kind !== 'terminal') continue;
        const r = this.get(id);
        if (r && busy(r)) out.push(displayName(r));
      }
    }
    return out;
  }
}
