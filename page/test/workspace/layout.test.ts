import { describe, expect, it } from 'vitest';
import {
  EMPTY_STATE, activeLayout, appendColumn, cycleLeaf, directionalTarget, findPath, insertLeaf, leafIds,
  moveInTree, normalForm, possibleMoves, reduce, removeLeaf, removedPanes, paneOrder,
  type Action, type BranchNode, type LayoutNode, type WorkspacesState,
} from '../../src/workspace/layout';

const L = (id: string): LayoutNode => ({ kind: 'leaf', paneId: id });
const row = (children: LayoutNode[], sizes: number[]): BranchNode => ({ kind: 'branch', orientation: 'row', children, sizes });
const col = (children: LayoutNode[], sizes: number[]): BranchNode => ({ kind: 'branch', orientation: 'column', children, sizes });

function run(actions: Action[], start: WorkspacesState = EMPTY_STATE): WorkspacesState {
  return actions.reduce(reduce, start);
}
const ws = (id = 'w1'): Action => ({ type: 'newWorkspace', id });
const open = (id: string, cwd?: string): Action => ({ type: 'openTerminal', newId: id, cwd });

// Sizes compared to a few decimals; shape compared exactly.
function shape(n: LayoutNode | null): unknown {
  if (!n) return null;
  if (n.kind === 'leaf') return n.paneId;
  return { [n.orientation]: n.children.map(shape), sizes: n.sizes.map((s) => Math.round(s * 1e6) / 1e6) };
}

describe('splits', () => {
  it.each([
    ['splitRight once', [open('a'), { type: 'splitRight', newId: 'b' }], { row: ['a', 'b'], sizes: [0.5, 0.5] }, 'b'],
    ['splitRight twice on the new pane', [open('a'), { type: 'splitRight', newId: 'b' }, { type: 'splitRight', newId: 'c' }],
      { row: ['a', 'b', 'c'], sizes: [0.5, 0.25, 0.25] }, 'c'],
    ['splitDown on the right of a row', [open('a'), { type: 'splitRight', newId: 'b' }, { type: 'splitDown', newId: 'c' }],
      { row: ['a', { column: ['b', 'c'], sizes: [0.5, 0.5] }], sizes: [0.5, 0.5] }, 'c'],
    ['split from a named source', [open('a'), { type: 'splitRight', newId: 'b' }, { type: 'splitDown', newId: 'c', from: 'a' }],
      { row: [{ column: ['a', 'c'], sizes: [0.5, 0.5] }, 'b'], sizes: [0.5, 0.5] }, 'c'],
  ] as Array<[string, Action[], unknown, string]>)('%s', (_n, actions, expected, focus) => {
    const s = run([ws(), ...actions]);
    expect(shape(activeLayout(s).root)).toEqual(expected);
    expect(activeLayout(s).focusedPaneId).toBe(focus);
  });

  it('changes nothing without a source or with an unknown one', () => {
    const empty = run([ws()]);
    expect(reduce(empty, { type: 'splitRight', newId: 'x' })).toBe(empty);
    const one = run([ws(), open('a')]);
    expect(reduce(one, { type: 'splitDown', newId: 'x', from: 'nope' })).toBe(one);
  });

  it('openTerminal inserts after the focused top-level column with 3/4 shares', () => {
    let s = run([ws(), open('a'), open('b'), open('c')]);
    expect(shape(activeLayout(s).root)).toEqual({ row: ['a', 'b', 'c'], sizes: [1 / 3, 1 / 3, 1 / 3].map((x) => Math.round(x * 1e6) / 1e6) });
    s = reduce(s, { type: 'focusPane', id: 'b' });
    s = reduce(s, open('d'));
    const root = activeLayout(s).root as BranchNode;
    expect(leafIds(root)).toEqual(['a', 'b', 'd', 'c']);
    expect(root.sizes.map((x) => +x.toFixed(6))).toEqual([0.25, 0.25, 0.25, 0.25]);
    expect(activeLayout(s).focusedPaneId).toBe('d');
  });

  it('records the cwd of the last terminal opened', () => {
    const s = run([ws(), open('a', '/src'), { type: 'splitRight', newId: 'b' }]);
    expect(s.workspaces[0].lastTerminalCwd).toBe('/src');
    const s2 = reduce(s, { type: 'updateCwd', id: 'b', cwd: '/tmp' });
    expect(s2.workspaces[0].lastTerminalCwd).toBe('/tmp');
  });
});

describe('close', () => {
  it('middle of three leaves [2/3, 1/3]', () => {
    const s = run([ws(), open('a'), { type: 'splitRight', newId: 'b' }, { type: 'splitRight', newId: 'c' }, { type: 'closePane', id: 'b' }]);
    const root = activeLayout(s).root as BranchNode;
    expect(leafIds(root)).toEqual(['a', 'c']);
    expect(root.sizes[0]).toBeCloseTo(2 / 3);
    expect(root.sizes[1]).toBeCloseTo(1 / 3);
  });

  it('one of two in a column inside a row: the other takes the column place and share', () => {
    const s0 = run([ws(), open('a'), { type: 'splitRight', newId: 'b' }, { type: 'splitDown', newId: 'c' },
      { type: 'resize', path: [], sizes: [0.3, 0.7] }]);
    const s = reduce(s0, { type: 'closePane', id: 'c' });
    expect(shape(activeLayout(s).root)).toEqual({ row: ['a', 'b'], sizes: [0.3, 0.7] });
  });

  it.each([
    ['focused pane closed: first leaf', 'c', 'c', 'a'],
    ['other pane closed: focus stays', 'b', 'c', 'c'],
  ])('%s', (_n, closed, focusBefore, focusAfter) => {
    let s = run([ws(), open('a'), open('b'), open('c')]);
    s = reduce(s, { type: 'focusPane', id: focusBefore });
    s = reduce(s, { type: 'closePane', id: closed });
    expect(activeLayout(s).focusedPaneId).toBe(focusAfter);
    expect(activeLayout(s).panes[closed]).toBeUndefined();
  });

  it('the last pane of the only workspace leaves an empty workspace', () => {
    const s = run([ws(), open('a'), { type: 'closePane', id: 'a' }]);
    expect(s.workspaces).toHaveLength(1);
    expect(activeLayout(s).root).toBeNull();
    expect(activeLayout(s).focusedPaneId).toBeUndefined();
  });

  it('dissolves an emptied workspace when there are others, activating the one at its index', () => {
    const s = run([ws('w1'), open('a'), ws('w2'), open('b'), ws('w3'), open('c'), { type: 'activateWorkspace', id: 'w2' },
      { type: 'closePane', id: 'b' }]);
    expect(s.workspaces.map((w) => w.id)).toEqual(['w1', 'w3']);
    expect(s.activeId).toBe('w3');
  });

  it('an unknown pane is a no-op answering the same state', () => {
    const s = run([ws(), open('a')]);
    expect(reduce(s, { type: 'closePane', id: 'zz' })).toBe(s);
  });

  it('dispatch-level removal lists the panes gone from the window', () => {
    const before = run([ws('w1'), open('a'), ws('w2'), open('b')]);
    const after = reduce(before, { type: 'closeWorkspace', id: 'w1' });
    expect(removedPanes(before, after).map((p) => p.id)).toEqual(['a']);
    expect(removedPanes(before, before)).toEqual([]);
  });
});

describe('resize', () => {
  const base = run([ws(), open('a'), { type: 'splitRight', newId: 'b' }]);
  it.each([
    [[2, 2], [0.5, 0.5], true],
    [[1, 3], [0.25, 0.75], false],
    [[1, 0], null, true],
    [[1], null, true],
    [[1, Number.NaN], null, true],
    [[-1, 2], null, true],
  ])('sizes %j', (sizes, expected, same) => {
    const s = reduce(base, { type: 'resize', path: [], sizes });
    if (expected) expect((activeLayout(s).root as BranchNode).sizes).toEqual(expected);
    expect(s === base).toBe(same);
  });
  it('a path to a leaf is ignored', () => {
    expect(reduce(base, { type: 'resize', path: [0], sizes: [1] })).toBe(base);
  });
});

describe('normal form', () => {
  it('keeps identity of a tree already in normal form', () => {
    const t = row([L('a'), col([L('b'), L('c')], [0.5, 0.5])], [0.5, 0.5]);
    expect(normalForm(t)).toBe(t);
  });
  it('splices a same-orientation child with multiplied shares and unwraps single children', () => {
    const t = row([L('a'), row([L('b'), L('c')], [0.25, 0.75])], [0.5, 0.5]);
    expect(shape(normalForm(t))).toEqual({ row: ['a', 'b', 'c'], sizes: [0.5, 0.125, 0.375] });
    expect(normalForm(col([L('x')], [1]))).toEqual(L('x'));
  });
  it('insert and remove fail on unknown targets', () => {
    expect(insertLeaf(null, 'a', 'b', 'left')).toBeNull();
    expect(insertLeaf(L('a'), 'z', 'b', 'left')).toBeNull();
    expect(removeLeaf(L('a'), 'z')).toBeUndefined();
    expect(removeLeaf(L('a'), 'a')).toBeNull();
  });
  it('appendColumn puts the leaf first for k <= 0 on a non-row root', () => {
    expect(shape(appendColumn(L('a'), 'b', 0))).toEqual({ row: ['b', 'a'], sizes: [0.5, 0.5] });
    expect(shape(appendColumn(L('a'), 'b', 5))).toEqual({ row: ['a', 'b'], sizes: [0.5, 0.5] });
    expect(shape(appendColumn(row([L('a'), L('b')], [0.5, 0.5]), 'c', -3))).toEqual({ row: ['c', 'a', 'b'], sizes: [0.333333, 0.333333, 0.333333] });
  });
});

describe('moves', () => {
  const column3 = col([L('a'), L('b'), L('c')], [0.2, 0.3, 0.5]);
  it.each([
    ['down on the bottom pane does nothing', column3, 'c', 'down', null],
    ['up on the bottom swaps, sizes stay', column3, 'c', 'up', { column: ['a', 'c', 'b'], sizes: [0.2, 0.3, 0.5] }],
    ['right of a single-pane column is not possible', row([L('a'), L('b')], [0.5, 0.5]), 'b', 'right', null],
    ['upRight from the left column removes it', row([L('a'), L('b')], [0.5, 0.5]), 'a', 'upRight', { column: ['a', 'b'], sizes: [0.5, 0.5] }],
    ['downLeft joins the neighbour column at its bottom',
      row([col([L('a'), L('b')], [0.5, 0.5]), col([L('c'), L('d')], [0.5, 0.5])], [0.5, 0.5]), 'c', 'downLeft',
      { row: [{ column: ['a', 'b', 'c'], sizes: [0.333333, 0.333333, 0.333333] }, 'd'], sizes: [0.5, 0.5] }],
    ['left from a multi-pane first column opens a far-left column', col([L('a'), L('b')], [0.5, 0.5]), 'b', 'left',
      { row: ['b', 'a'], sizes: [0.5, 0.5] }],
    ['up out of a row nested in a column goes above its entry',
      col([L('a'), row([L('b'), L('c')], [0.5, 0.5])], [0.5, 0.5]), 'c', 'up',
      { column: ['a', 'c', 'b'], sizes: [0.333333, 0.333333, 0.333333] }],
    ['down out of a row nested in a column goes below its entry',
      col([row([L('b'), L('c')], [0.5, 0.5]), L('a')], [0.5, 0.5]), 'b', 'down',
      { column: ['c', 'b', 'a'], sizes: [0.333333, 0.333333, 0.333333] }],
  ] as Array<[string, LayoutNode, string, Parameters<typeof moveInTree>[2], unknown]>)('%s', (_n, tree, id, dir, expected) => {
    const out = moveInTree(tree, id, dir);
    if (expected === null) expect(out).toBe(tree);
    else expect(shape(out)).toEqual(expected);
  });

  it('offers only the moves that change the layout, in the fixed order', () => {
    const layout = { root: row([L('a'), col([L('b'), L('c')], [0.5, 0.5])], [0.5, 0.5]), panes: {} };
    expect(possibleMoves(layout, 'b')).toEqual(['down', 'right', 'upLeft', 'downLeft']);
  });

  it('movePaneTo onto the same edge leaves the state identical', () => {
    const s = run([ws(), open('a'), { type: 'splitRight', newId: 'b' }]);
    expect(reduce(s, { type: 'movePaneTo', id: 'b', target: { paneId: 'a', edge: 'right' } })).toBe(s);
    const moved = reduce(s, { type: 'movePaneTo', id: 'b', target: { paneId: 'a', edge: 'top' } });
    expect(shape(activeLayout(moved).root)).toEqual({ column: ['b', 'a'], sizes: [0.5, 0.5] });
  });

  it('insertPane with an id already present changes nothing', () => {
    const s = run([ws(), open('a'), { type: 'splitRight', newId: 'b' }]);
    expect(reduce(s, { type: 'insertPane', pane: { kind: 'terminal', id: 'b', title: '', cwd: '' }, target: { paneId: 'a', edge: 'left' } })).toBe(s);
  });
});

describe('workspaces', () => {
  it('movePaneToWorkspace keeps the active workspace, or activates the target after dissolving', () => {
    let s = run([ws('w1'), open('a'), open('b'), ws('w2'), open('c'), { type: 'activateWorkspace', id: 'w1' }]);
    s = reduce(s, { type: 'movePaneToWorkspace', id: 'a', workspaceId: 'w2' });
    expect(s.activeId).toBe('w1');
    expect(leafIds(s.workspaces[1].layout.root)).toEqual(['c', 'a']);
    s = reduce(s, { type: 'movePaneToWorkspace', id: 'b', workspaceId: 'w2' });
    expect(s.workspaces.map((w) => w.id)).toEqual(['w2']);
    expect(s.activeId).toBe('w2');
  });

  it('movePaneToWorkspace with orderIndex stores the pane order', () => {
    let s = run([ws('w1'), open('a'), open('b'), ws('w2'), open('c'), open('d')]);
    s = reduce(s, { type: 'movePaneToWorkspace', id: 'a', workspaceId: 'w2', orderIndex: 1 });
    expect(paneOrder(s.workspaces[1])).toEqual(['c', 'a', 'd']);
  });

  it.each([
    ['close with one workspace', [ws('w1')], { type: 'closeWorkspace', id: 'w1' }],
    ['activate unknown', [ws('w1')], { type: 'activateWorkspace', id: 'zz' }],
    ['activate already active', [ws('w1')], { type: 'activateWorkspace', id: 'w1' }],
    ['move to same index', [ws('w1'), ws('w2')], { type: 'moveWorkspace', id: 'w2', toIndex: 9 }],
    ['move pane to its own workspace', [ws('w1'), open('a')], { type: 'movePaneToWorkspace', id: 'a', workspaceId: 'w1' }],
    ['rename to same name', [ws('w1')], { type: 'renameWorkspace', id: 'w1', name: '' }],
  ] as Array<[string, Action[], Action]>)('%s is a no-op', (_n, setup, action) => {
    const s = run(setup);
    expect(reduce(s, action)).toBe(s);
  });

  it('moveWorkspace clamps and reorders', () => {
    const s = run([ws('w1'), ws('w2'), ws('w3'), { type: 'moveWorkspace', id: 'w3', toIndex: -4 }]);
    expect(s.workspaces.map((w) => w.id)).toEqual(['w3', 'w1', 'w2']);
  });

  it('focusPane activates the pane workspace even when it is already focused there', () => {
    const s = run([ws('w1'), open('a'), ws('w2'), open('b')]);
    const s2 = reduce(s, { type: 'focusPane', id: 'a' });
    expect(s2.activeId).toBe('w1');
    expect(reduce(s2, { type: 'focusPane', id: 'a' })).toBe(s2);
  });
});

describe('editor files', () => {
  const editor = { kind: 'editor' as const, id: 'e', title: '', cwd: '/w', files: [], activePath: '' };
  it('opens, activates and closes files with the title following the active path', () => {
    let s = run([ws(), { type: 'openTerminal', newId: 'e', pane: editor }]);
    s = reduce(s, { type: 'openEditorFile', id: 'e', path: '/w/a.ts' });
    s = reduce(s, { type: 'openEditorFile', id: 'e', path: '/w/src/b.ts' });
    expect(activeLayout(s).panes.e).toMatchObject({ activePath: '/w/src/b.ts', title: 'b.ts' });
    expect(reduce(s, { type: 'activateEditorFile', id: 'e', path: '/w/src/b.ts' })).toBe(s);
    s = reduce(s, { type: 'closeEditorFile', id: 'e', path: '/w/src/b.ts' });
    expect(activeLayout(s).panes.e).toMatchObject({ activePath: '/w/a.ts', title: 'a.ts' });
    s = reduce(s, { type: 'closeEditorFile', id: 'e', path: '/w/a.ts' });
    expect(activeLayout(s).root).toBeNull();
  });
});

describe('focus geometry', () => {
  const layout = (root: LayoutNode, focusedPaneId: string) => ({ root, panes: {}, focusedPaneId });
  const tree = row([L('a'), col([L('b'), L('c')], [0.5, 0.5])], [0.5, 0.5]);
  it.each([
    ['right from the left picks the top of equal overlaps', 'a', 'right', 'b'],
    ['left from bottom right', 'c', 'left', 'a'],
    ['down from top right', 'b', 'down', 'c'],
    ['up from top has none', 'b', 'up', undefined],
    ['left from the left has none', 'a', 'left', undefined],
  ] as Array<[string, string, 'left' | 'right' | 'up' | 'down', string | undefined]>)('%s', (_n, from, dir, expected) => {
    expect(directionalTarget(layout(tree, from), dir)).toBe(expected);
  });
  it('a larger overlap wins over the upper candidate', () => {
    const t = row([L('a'), col([L('b'), L('c')], [0.2, 0.8])], [0.5, 0.5]);
    expect(directionalTarget(layout(t, 'a'), 'right')).toBe('c');
  });
  it('leaf order wraps', () => {
    expect(cycleLeaf(layout(tree, 'c'), 1)).toBe('a');
    expect(cycleLeaf(layout(tree, 'a'), -1)).toBe('c');
    expect(findPath(tree, 'c')).toEqual([1, 1]);
  });
});
