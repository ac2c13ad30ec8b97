import { beforeEach, describe, expect, it, vi } from 'vitest';
import { observable } from '../../src/runtime/observable';
import { EMPTY_STATE, reduce, type Action, type WorkspacesState } from '../../src/workspace/layout';
import { ProcessCatalog } from '../../src/sessions/process_catalog';
import { SessionModel, busy, blankRecord, derive, displayName, type SessionContext } from '../../src/sessions/records';

// Two workspaces: w1 holds t1 and t2 (t2 focused), w2 holds t3; w1 is active.
function setup(catalog?: ProcessCatalog) {
  let s: WorkspacesState = EMPTY_STATE;
  const act = (a: Action) => { s = reduce(s, a); };
  act({ type: 'newWorkspace', id: 'w1' });
  act({ type: 'openTerminal', newId: 't1', cwd: '/r/a' });
  act({ type: 'splitRight', newId: 't2', from: 't1', cwd: '/r/b' });
  act({ type: 'newWorkspace', id: 'w2' });
  act({ type: 'openTerminal', newId: 't3', cwd: '/r/c' });
  act({ type: 'activateWorkspace', id: 'w1' });
  const layout = observable(s);
  const dispatched: Action[] = [];
  const dispatch = (a: Action) => { dispatched.push(a); layout.set(reduce(layout.get(), a)); };
  const model = new SessionModel({ layout, dispatch, catalog, now: () => 42 });
  layout.subscribe(() => model.onLayoutChange());
  const ctx = (id: string, c: Partial<SessionContext>) =>
    model.applyContext(id, { cwd: '/r/a', command: null, lastExit: null, git: null, ...c });
  return { layout, model, ctx, dispatch, dispatched };
}

beforeEach(() => { vi.spyOn(console, 'log').mockImplementation(() => {}); });

describe('session model', () => {
  it('tracks a build run, its failure, and the title that follows it', () => {
    const { model, ctx } = setup();
    ctx('t1', { command: 'npm run build' });
    expect(model.get('t1')).toMatchObject({ run: { name: 'npm run build', outcome: 'running' }, title: 'npm' });
    ctx('t1', { command: null, lastExit: 1 });
    expect(model.get('t1')).toMatchObject({ run: { outcome: 'failed' }, title: 'a' });
    ctx('t1', { command: 'git log' });
    expect(model.get('t1')?.run?.outcome).toBe('failed');
    ctx('t1', { command: 'vim x' });
    expect(model.get('t1')?.run).toBeNull();
  });

  it('leaves seen false for a command ending in a background workspace until it is activated', () => {
    const { model, ctx, dispatch } = setup();
    ctx('t3', { command: 'make' });
    ctx('t3', { command: null, lastExit: 2 });
    ctx('t1', { command: 'make' });
    ctx('t1', { command: null, lastExit: 0 });
    expect(model.get('t3')?.seen).toBe(false);
    expect(model.get('t1')?.seen).toBe(true);
    dispatch({ type: 'activateWorkspace', id: 'w2' });
    expect(model.get('t3')?.seen).toBe(true);
  });

  it('ignores unknown sessions, dispatches updateCwd once per new folder, and drops records of gone panes', () => {
    const { model, ctx, dispatched, dispatch } = setup();
    ctx('t99', { cwd: '/x' });
    expect(model.get('t99')).toBeUndefined();
    ctx('t1', { cwd: '/r/new' });
    ctx('t1', { cwd: '/r/new' });
    expect(dispatched.filter((a) => a.type === 'updateCwd')).toEqual([{ type: 'updateCwd', id: 't1', cwd: '/r/new' }]);
    model.applyAgent('t77', { kind: 'working' });
    expect(model.get('t77')).toBeDefined();
    dispatch({ type: 'closePane', id: 't1' });
    expect(model.get('t1')).toBeUndefined();
    expect(model.get('t77')).toBeUndefined();
  });

  it('shows done as finished only while focused, and then sticks to the reply state', () => {
    const { model, dispatch } = setup();
    const shown = () => model.get('t2')?.agent?.state;
    model.applyAgent('t2', { kind: 'done' });
    expect(shown()).toEqual({ kind: 'done' });
    dispatch({ type: 'focusPane', id: 't1' });
    expect(shown()).toEqual({ kind: 'needsYou', reason: 'reply' });
    model.applyAgent('t2', { kind: 'idle' });
    expect(shown()).toEqual({ kind: 'needsYou', reason: 'reply' });
    model.applyAgent('t2', { kind: 'needsYou', reason: 'permission' });
    expect(shown()).toEqual({ kind: 'needsYou', reason: 'permission' });
    model.applyAgent('t2', { kind: 'done' });
    expect(shown()).toEqual({ kind: 'needsYou', reason: 'reply' });
    model.applyAgent('t2', { kind: 'working' });
    expect(shown()).toEqual({ kind: 'working' });
    model.applyAgent('t2', { kind: 'done' });
    expect(shown()).toEqual({ kind: 'needsYou', reason: 'reply' });
    model.clearReply('t2');
    expect(shown()).toEqual({ kind: 'idle' });
    model.applyAgent('t2', { kind: 'idle' });
    expect(shown()).toEqual({ kind: 'idle' });
  });

  it('derives agent host, kind and title from fields and the command', () => {
    const { model, ctx } = setup();
    model.applyAgent('t1', { kind: 'idle' }, { kind: 'codex' });
    expect(model.get('t1')).toMatchObject({ isAgentHost: true, agentKind: 'codex', title: 'codex' });
    ctx('t2', { command: 'claude --resume', cwd: '/r/b' });
    expect(model.get('t2')).toMatchObject({ isAgentHost: true, agentKind: 'claude', title: 'b' });
    model.applyAgent('t2', { kind: 'working' }, { title: ' Fix tests ', kind: 'Claude' });
    expect(model.get('t2')).toMatchObject({ agentKind: 'claude', title: 'Fix tests' });
  });
});

describe('busy and display names', () => {
  const rec = (over: Partial<ReturnType<typeof blankRecord>>) => derive({ ...blankRecord('t1'), ...over });
  it.each([
    [{ command: 'C:/tools/make.exe all' }, true, 'make.exe'],
    [{ agent: { state: { kind: 'working' as const }, fields: { title: 'Fix tests' } } }, true, 'Fix tests'],
    [{ agent: { state: { kind: 'needsYou' as const, reason: 'reply' as const } } }, true, 'process'],
    [{ run: { name: 'npm run dev', outcome: 'running' as const } }, true, 'npm run dev'],
    [{ agent: { state: { kind: 'done' as const } }, cwd: '/w/app' }, false, 'app'],
    [{}, false, 'process'],
    [{ command: 'PATH=/opt/bin:$PATH make all' }, true, 'make'],
    [{ command: "A=1 B='x y' env C=2 /usr/bin/sleep 100" }, true, 'sleep'],
    [{ command: 'command exec vim notes' }, true, 'vim'],
  ])('%j', (over, isBusy, name) => {
    const r = rec(over);
    expect(busy(r)).toBe(isBusy);
    expect(displayName(r)).toBe(name);
  });

  it.each(['FOO=1 claude', 'env FOO=1 codex --yolo', "A='x y' exec claude"])('%s runs an agent', (command) => {
    const r = rec({ command });
    expect(r.isAgentHost).toBe(true);
    expect(r.agentKind).toBe(command.includes('codex') ? 'codex' : 'claude');
  });

  it('lists the busy terminals of some panes in pane-map order', () => {
    const { model, ctx } = setup();
    ctx('t2', { command: 'sleep 100' });
    ctx('t1', { command: 'node server.js' });
    ctx('t3', { command: 'top' });
    expect(model.busyTerminals(['t1', 't2'])).toEqual(['node', 'sleep']);
  });
});

describe('session model and the process catalogue', () => {
  const memory = () => {
    const data = new Map<string, string>();
    return { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => { data.set(k, v); }, removeItem: (k: string) => { data.delete(k); } } as unknown as Storage;
  };

  it('tells the catalogue of shell starts and exits, and of an agent\'s shell tool reports', () => {
    const storage = memory();
    const cat = new ProcessCatalog(() => storage);
    const { model, ctx } = setup(cat);
    const git = { root: '/r', repoName: 'r', branch: 'main', isWorktree: false, label: 'main', base: 'main', diff: { additions: 0, deletions: 0, files: 0 } };
    ctx('t1', { cwd: '/r/a', command: 'make', git });
    ctx('t1', { cwd: '/r/a', command: null, lastExit: 2, git });
    expect(cat.entries()).toMatchObject([{ title: 'make', outcome: 'failed', projectRoot: '/r', sourcePaneId: 't1', lastAt: 42 }]);
    ctx('t2', { cwd: '/r', command: 'claude', git });
    model.applyAgent('t2', { kind: 'working' }, { tool: 'Bash', cmd: 'npm test', phase: 'pre' });
    model.applyAgent('t2', { kind: 'working' }, { tool: 'Edit', target: 'src/x.ts', phase: 'pre' });
    expect(cat.entries().find((e) => e.title === 'npm test')).toMatchObject({ outcome: 'running', observerPtyId: 't2', source: 'agent-bash' });
    model.applyAgent('t2', { kind: 'working' }, { tool: 'bash', cmd: 'npm test', phase: 'postfail' });
    expect(cat.entries().find((e) => e.title === 'npm test')?.outcome).toBe('failed');
    const decisions = cat.log.get().map((l) => l.decision);
    expect(decisions.filter((d) => d === 'agent-fields')).toHaveLength(3);
    const stored = storage.getItem('tavik:process-catalog-log');
    model.applyAgent('t2', { kind: 'working' }, { tool: 'Read', target: 'README.md' });
    expect(cat.log.get().at(-1)?.detail).toMatchObject({ source: 'agent-state', pane: 't2', tool: 'Read', raw: 'README.md' });
    expect(storage.getItem('tavik:process-catalog-log')).toBe(stored);
  });
});
