import { describe, expect, it, vi } from 'vitest';
import { CommandRegistry } from '../../src/keys/command_registry';
import { KeybindingRegistry } from '../../src/keys/keybindings';
import { clampIndex, commandItems, filterItems, themeOfCommand, type PaletteItem } from '../../src/palette/filter';
import { PaletteController, type PaletteDeps } from '../../src/palette/controller';
import { findRoots, recentFiles, rootBadge, rowFolder, rowName, trimSlash, type FindResult } from '../../src/palette/file_find';
import type { GitInfo } from '../../src/sessions/records';
import type { Layout, PaneRecord, WorkspacesState } from '../../src/workspace/layout';

const items: PaletteItem[] = [
  { id: 'terminal.new', title: 'Nueva terminal', key: 'ctrl+t' },
  { id: 'theme.set.auto', title: 'Tema: Automático (sistema)', key: null },
  { id: 'theme.set.nord', title: 'Tema: Nord', key: null },
  { id: 'pane.splitRight', title: 'Dividir a la derecha', key: 'ctrl+d' },
  { id: 'keybindings.open', title: 'Atajos de teclado', key: null },
];
const ids = (list: PaletteItem[]) => list.map((i) => i.id);

describe('palette filter', () => {
  it.each([
    ['', ['terminal.new', 'theme.set.auto', 'theme.set.nord', 'pane.splitRight', 'keybindings.open']],
    ['  ', ['terminal.new', 'theme.set.auto', 'theme.set.nord', 'pane.splitRight', 'keybindings.open']],
    ['DERECHA', ['pane.splitRight']],
    ['split', ['pane.splitRight']],
    ['a', ['terminal.new', 'theme.set.auto', 'theme.set.nord', 'pane.splitRight', 'keybindings.open']],
    ['theme', ['theme.set.auto', 'theme.set.nord']],
    ['tema', ['theme.set.auto', 'theme.set.nord']],
    ['tema.', ['theme.set.auto', 'theme.set.nord']],
    ['nord', ['theme.set.nord']],
    // kept in list order, no scoring
    ['n', ['terminal.new', 'theme.set.nord', 'pane.splitRight', 'keybindings.open']],
    ['zzz', []],
  ])('%j keeps %j', (q, want) => {
    expect(ids(filterItems(items, q))).toEqual(want);
  });

  it('"tema" finds the theme commands by id whatever their titles say', () => {
    const english = [{ id: 'theme.set.nord', title: 'Theme: Nord', key: null }, { id: 'x', title: 'Temporary', key: null }];
    expect(ids(filterItems(english, 'tema'))).toEqual(['theme.set.nord']);
    expect(ids(filterItems(english, 'temp'))).toEqual(['x']);
  });

  it('lists titled commands in registration order with their shortcuts', () => {
    const r = new CommandRegistry();
    const k = new KeybindingRegistry('ctrl');
    r.register({ id: 'b', title: 'B', run: () => {} });
    r.register({ id: 'hidden', run: () => {} });
    r.register({ id: 'a', title: 'A', run: () => {} });
    k.register({ key: 'mod+shift+p', command: 'a' });
    expect(commandItems(r, k)).toEqual([{ id: 'b', title: 'B', key: null }, { id: 'a', title: 'A', key: 'ctrl+shift+p' }]);
  });

  it('previews only real themes', () => {
    expect(themeOfCommand('theme.set.nord')).toBe('nord');
    expect(themeOfCommand('theme.set.auto')).toBe('auto');
    expect(themeOfCommand('theme.set.nope')).toBeUndefined();
    expect(themeOfCommand('terminal.new')).toBeUndefined();
    expect([clampIndex(-1, 3), clampIndex(5, 3), clampIndex(2, 0)]).toEqual([0, 2, 0]);
  });
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => { resolve = a; reject = b; });
  return { promise, resolve, reject };
}

function setup(over: Partial<PaletteDeps> = {}) {
  const registry = new CommandRegistry();
  const keys = new KeybindingRegistry('ctrl');
  const ran: string[] = [];
  for (const it of items) registry.register({ id: it.id, title: it.title, run: () => { ran.push(it.id); } });
  keys.register({ key: 'mod+t', command: 'terminal.new' });
  const previews: Array<string | undefined> = [];
  const deps: PaletteDeps = {
    registry, keys,
    previewTheme: (c) => { previews.push(c); },
    roots: () => [],
    recent: () => [],
    find: () => Promise.resolve([]),
    openFile: vi.fn(),
    refocus: vi.fn(),
    mruCancel: vi.fn(),
    ...over,
  };
  return { p: new PaletteController(deps), deps, ran, previews };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('palette keys and picking', () => {
  it('arrows stop at the ends, a new query selects the first row, Enter runs the command', () => {
    const { p, ran, deps } = setup();
    p.togglePalette();
    expect(deps.mruCancel).toHaveBeenCalledTimes(1);
    expect(p.state.get().items[0]).toEqual({ id: 'terminal.new', title: 'Nueva terminal', key: 'ctrl+t' });
    expect(p.key('ArrowUp')).toBe(true);
    expect(p.state.get().selected).toBe(0);
    for (let i = 0; i < 9; i++) p.key('ArrowDown');
    expect(p.state.get().selected).toBe(4);
    p.setQuery('ter');
    expect(p.state.get().selected).toBe(0);
    expect(ids(p.state.get().items as PaletteItem[])).toEqual(['terminal.new']);
    expect(p.key('a')).toBe(false);
    p.key('Enter');
    expect(ran).toEqual(['terminal.new']);
    expect(p.isOpen).toBe(false);
  });

  it('Enter on an empty list does nothing; Escape closes and hands the keyboard back', () => {
    const { p, ran, deps } = setup();
    p.togglePalette();
    p.setQuery('zzz');
    p.key('Enter');
    expect(ran).toEqual([]);
    expect(p.isOpen).toBe(true);
    p.key('Escape');
    expect(p.isOpen).toBe(false);
    expect(deps.refocus).toHaveBeenCalledTimes(1);
  });

  it('moving onto a theme previews it, off it clears, Escape restores, Enter keeps it', () => {
    const { p, ran, previews } = setup();
    p.togglePalette();
    p.select(2);
    p.select(3);
    p.select(2);
    expect(previews).toEqual([undefined, 'nord', undefined, 'nord']);
    p.cancel();
    expect(previews.at(-1)).toBeUndefined();
    previews.length = 0;
    p.togglePalette();
    p.setQuery('tema');
    p.move(1);
    expect(previews.at(-1)).toBe('nord');
    p.pick();
    // the preview stays until the command saves the theme
    expect(previews.at(-1)).toBe('nord');
    expect(ran).toEqual(['theme.set.nord']);
    p.togglePalette();
    p.pick(0);
    expect(previews.at(-1)).toBeUndefined();
  });

  it('toggles: file.find closes the palette and opens Go to File, again closes it; palette.toggle closes either', async () => {
    const { p } = setup({ roots: () => [{ path: '/r', label: 'r', branch: null }] });
    p.togglePalette();
    p.toggleFiles();
    expect(p.state.get().mode).toBe('files');
    p.toggleFiles();
    expect(p.state.get().mode).toBe('closed');
    p.toggleFiles();
    p.togglePalette();
    expect(p.state.get().mode).toBe('commands');
    p.togglePalette();
    expect(p.isOpen).toBe(false);
    await flush();
  });

  it('a picker lists its own items and hands the chosen id back without previewing', () => {
    const { p, ran, previews } = setup();
    const onPick = vi.fn();
    p.togglePalette();
    previews.length = 0;
    p.openPicker({
      placeholder: 'Pick a pull request…', onPick,
      items: [{ id: '12', title: 'Fix it', key: null, detail: 'feature/x' }, { id: 'theme.set.nord', title: 'Odd id', key: null }],
    });
    expect(p.state.get().picker?.placeholder).toBe('Pick a pull request…');
    p.setQuery('odd');
    p.key('Enter');
    expect(onPick).toHaveBeenCalledWith('theme.set.nord');
    expect(ran).toEqual([]);
    expect(previews.filter((x) => x !== undefined)).toEqual([]);
    p.togglePalette();
    expect(p.state.get().picker).toBeNull();
  });
});

describe('Go to File search', () => {
  const roots = [{ path: '/w/a', label: 'main', branch: 'main' }, { path: '/w/b', label: 'feat', branch: 'feat' }];
  const res = (relPath: string, root = '/w/a'): FindResult => ({ path: root + '/' + relPath, root, relPath, score: 1 });

  it('drops an answer for an older query that arrives after a newer one', async () => {
    const calls: Array<{ query: string; d: ReturnType<typeof deferred<FindResult[]>> }> = [];
    const { p } = setup({
      roots: () => roots,
      find: (a) => { const d = deferred<FindResult[]>(); calls.push({ query: a.query, d }); return d.promise; },
    });
    p.toggleFiles();
    p.setQuery('ma');
    p.setQuery('mai');
    expect(calls.map((c) => c.query)).toEqual(['', 'ma', 'mai']);
    expect(p.state.get().running).toBe(true);
    calls[2].d.resolve([res('src/main.ts')]);
    await flush();
    calls[1].d.resolve([res('old.ts')]);
    calls[0].d.resolve([res('first.ts')]);
    await flush();
    expect(p.state.get().results.map((r) => r.relPath)).toEqual(['src/main.ts']);
    expect(p.state.get().running).toBe(false);
  });

  it('Enter while the search for what is typed runs opens its first row once found, never an older row', async () => {
    const calls: Array<{ query: string; d: ReturnType<typeof deferred<FindResult[]>> }> = [];
    const { p, deps } = setup({
      roots: () => roots,
      find: (a) => { const d = deferred<FindResult[]>(); calls.push({ query: a.query, d }); return d.promise; },
    });
    p.toggleFiles();
    p.setQuery('ind');
    calls[1].d.resolve([res('indent.ts')]);
    await flush();
    p.setQuery('index');
    p.key('Enter');
    await flush();
    expect(deps.openFile).not.toHaveBeenCalled();
    expect(p.isOpen).toBe(true);
    calls[2].d.resolve([res('src/index.ts'), res('index.html')]);
    await flush();
    expect(deps.openFile).toHaveBeenCalledTimes(1);
    expect(deps.openFile).toHaveBeenCalledWith(res('src/index.ts'));
    expect(p.isOpen).toBe(false);

    // Nothing found: nothing opens and the palette stays for another query.
    p.toggleFiles();
    p.setQuery('nothing');
    p.key('Enter');
    calls.at(-1)!.d.resolve([]);
    await flush();
    expect(deps.openFile).toHaveBeenCalledTimes(1);
    expect(p.isOpen).toBe(true);
    // Typing on after Enter asks again; Enter then waits for that answer.
    p.setQuery('nothing2');
    p.key('Enter');
    p.setQuery('nothing23');
    calls.at(-2)!.d.resolve([res('late.ts')]);
    await flush();
    expect(deps.openFile).toHaveBeenCalledTimes(1);
  });

  it('asks with the roots in order, a limit of 50 and the query as typed; Enter opens the row', async () => {
    const find = vi.fn(() => Promise.resolve([res('x/y.ts'), res('z.ts', '/w/b')]));
    const { p, deps } = setup({ roots: () => roots, find });
    p.toggleFiles();
    p.setQuery(' Y ');
    await flush();
    expect(find).toHaveBeenLastCalledWith({ roots: ['/w/a', '/w/b'], query: ' Y ', limit: 50 });
    p.key('ArrowDown');
    p.key('Enter');
    expect(p.isOpen).toBe(false);
    expect(deps.openFile).toHaveBeenCalledWith(res('z.ts', '/w/b'));
  });

  it('falls back to the recent files for a blank query only', async () => {
    const recent = [res('open.ts')];
    let answer: () => Promise<FindResult[]> = () => Promise.resolve([]);
    const { p } = setup({ roots: () => roots, recent: () => recent, find: () => answer() });
    p.toggleFiles();
    await flush();
    expect(p.state.get().results).toEqual(recent);
    p.setQuery('q');
    await flush();
    expect(p.state.get().results).toEqual([]);
    answer = () => Promise.reject(new Error('index failed'));
    p.setQuery(' ');
    await flush();
    expect(p.state.get().results).toEqual(recent);
    p.setQuery('qq');
    await flush();
    expect(p.state.get().results).toEqual([]);
  });

  it('with no roots asks nothing, and looks for roots again on the next query', async () => {
    let list: typeof roots = [];
    const find = vi.fn(() => Promise.resolve([res('a.ts')]));
    const { p } = setup({ roots: () => list, find });
    p.toggleFiles();
    p.setQuery('a');
    await flush();
    expect(find).not.toHaveBeenCalled();
    expect(p.state.get()).toMatchObject({ results: [], running: false });
    list = roots;
    p.setQuery('ab');
    await flush();
    expect(find).toHaveBeenCalledTimes(1);
    expect(p.state.get().roots).toEqual(roots);
  });
});

describe('Go to File roots and rows', () => {
  const git = (root: string, worktrees: Array<[string, string]>): GitInfo => ({
    root, repoName: 'repo', branch: '', isWorktree: false, label: '', base: '', diff: { additions: 0, deletions: 0, files: 0 },
    worktrees: worktrees.map(([r, branch]) => ({ root: r, branch, isMain: false, isCurrent: false })),
  });
  const term = (id: string, cwd = ''): PaneRecord => ({ kind: 'terminal', id, title: '', cwd });
  const state = (panes: PaneRecord[], focused?: string): WorkspacesState => {
    const layout: Layout = { root: null, panes: Object.fromEntries(panes.map((p) => [p.id, p])), focusedPaneId: focused };
    return { workspaces: [{ id: 'w1', name: 'one', layout }], activeId: 'w1' };
  };

  it('takes the focused pane\'s worktrees first, then the others, then the folder tabs, each once', () => {
    const gits: Record<string, GitInfo> = {
      t1: git('/r/one', [['/r/one', 'main'], ['/r/one-feat/', 'feat']]),
      t2: git('/r/two', [['/r/two', ''], ['/r/one', 'main']]),
    };
    const roots = findRoots({
      state: state([term('t1'), term('t2'), { kind: 'editor', id: 'e1', title: '', cwd: '/x', files: [], activePath: '' }], 't2'),
      gitOf: (id) => gits[id], allGit: () => [], folderTabs: ['/r/two', '/tabs/notes/', ''],
    });
    expect(roots).toEqual([
      { path: '/r/two', label: 'two', branch: null },
      { path: '/r/one', label: 'main', branch: 'main' },
      { path: '/r/one-feat', label: 'feat', branch: 'feat' },
      { path: '/tabs/notes', label: 'notes', branch: null },
    ]);
  });

  it('walks every session record when the workspace meets no repository, and stops at 16 roots', () => {
    const many = git('/m', Array.from({ length: 20 }, (_, i): [string, string] => ['/m/' + i, 'b' + i]));
    const roots = findRoots({ state: state([term('t1')], 't1'), gitOf: () => null, allGit: () => [null, many], folderTabs: ['/tab'] });
    expect(roots).toHaveLength(16);
    expect(roots[0]).toEqual({ path: '/m/0', label: 'b0', branch: 'b0' });
    expect(findRoots({ state: state([]), gitOf: () => null, allGit: () => [], folderTabs: [] })).toEqual([]);
  });

  it('badges, names and folders of rows', () => {
    const r: FindResult = { path: '/r/one/src/a/b.ts', root: '/r/one', relPath: 'src/a/b.ts', score: 3 };
    expect([rowName(r), rowFolder(r)]).toEqual(['b.ts', 'src/a']);
    expect(rowFolder({ ...r, relPath: 'b.ts' })).toBe('');
    expect(rootBadge({ path: '/r/one-feat', label: 'feat', branch: 'feat' }, '/r/one-feat')).toBe('feat · one-feat');
    expect(rootBadge({ path: '/tabs/notes', label: 'notes', branch: null }, '/tabs/notes')).toBe('notes');
    expect([trimSlash('/a/b//'), trimSlash('/'), trimSlash('//')]).toEqual(['/a/b', '/', '/']);
  });

  it('recent files: each open file once, under the first root holding it, else its pane\'s folder; at most 30', () => {
    const editor = (id: string, cwd: string, paths: string[]): PaneRecord =>
      ({ kind: 'editor', id, title: '', cwd, files: paths.map((path) => ({ path })), activePath: paths[0] ?? '' });
    const s = state([
      editor('e1', '/elsewhere', ['/r/one/src/x.ts', '/r/one-feat/y.ts', '/r/one/src/x.ts']),
      editor('e2', '/loose/', ['/loose/z.md', '/other/far.txt']),
    ]);
    const roots = [{ path: '/r/one', label: 'main', branch: 'main' }, { path: '/r', label: 'r', branch: null }];
    expect(recentFiles(s, roots)).toEqual([
      { path: '/r/one/src/x.ts', root: '/r/one', relPath: 'src/x.ts', score: 0 },
      { path: '/r/one-feat/y.ts', root: '/r', relPath: 'one-feat/y.ts', score: 0 },
      { path: '/loose/z.md', root: '/loose', relPath: 'z.md', score: 0 },
      { path: '/other/far.txt', root: '/loose', relPath: 'far.txt', score: 0 },
    ]);
    const big = state([editor('e1', '/b', Array.from({ length: 40 }, (_, i) => `/b/${i}.ts`))]);
    expect(recentFiles(big, [])).toHaveLength(30);
  });
});
