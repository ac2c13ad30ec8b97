import { describe, expect, it } from 'vitest';
import { FileTreeModel, parentOf, treeKey } from '../../src/chrome/file_tree';
import type { CommandFacade } from '../../src/runtime/runtime';

type Entry = { name: string; path: string; isDir: boolean; isSymlink: boolean };
const dir = (path: string): Entry => ({ name: path.slice(path.lastIndexOf('/') + 1), path, isDir: true, isSymlink: false });
const file = (path: string): Entry => ({ ...dir(path), isDir: false });

function setup(listing: Record<string, Entry[]>) {
  const calls: string[] = [];
  const pending: Array<() => void> = [];
  let hold = false;
  const commands = {
    fsList: ({ path }: { path: string }) => {
      calls.push(path);
      const answer = () => listing[path] ?? [];
      if (!hold) return Promise.resolve(answer());
      return new Promise<Entry[]>((resolve) => pending.push(() => resolve(answer())));
    },
    fsWatchRoots: () => Promise.resolve(null),
  } as unknown as CommandFacade;
  const model = new FileTreeModel(() => commands);
  const settle = () => new Promise((r) => setTimeout(r, 0));
  return {
    model, calls, settle,
    hold: (on: boolean) => { hold = on; },
    release: async () => { while (pending.length) { pending.shift()!(); await settle(); } },
  };
}

const tree = {
  '/r': [dir('/r/a'), file('/r/z.txt')],
  '/r/a': [dir('/r/a/b'), file('/r/a/x.ts')],
  '/r/a/b': [file('/r/a/b/deep.md')],
};

describe('file tree', () => {
  it('walks with the arrow keys: right expands, left selects the parent, then collapses it', async () => {
    const { model, settle } = setup(tree);
    model.ensureRoot('/r');
    await settle();
    model.expand('/r', '/r/a');
    await settle();
    model.expand('/r', '/r/a/b');
    await settle();
    model.select('/r', '/r/a/b/deep.md');
    const key = (k: string) => treeKey(model, '/r', k, () => {});
    key('ArrowLeft');
    expect(model.selected.get()?.path).toBe('/r/a/b');
    key('ArrowLeft');
    expect(model.rows('/r').map((r) => r.name)).toEqual(['a', 'b', 'x.ts', 'z.txt']);
    key('ArrowUp');
    key('ArrowUp');
    key('ArrowUp');
    expect(model.selected.get()?.path).toBe('/r/a');
    const opened: string[] = [];
    model.select('/r', '/r/z.txt');
    treeKey(model, '/r', 'Enter', (p) => opened.push(p));
    expect(opened).toEqual(['/r/z.txt']);
    key('ArrowDown');
    expect(model.selected.get()?.path).toBe('/r/z.txt');
  });

  it('lists a changed collapsed folder only when it is expanded again', async () => {
    const { model, calls, settle } = setup(tree);
    model.ensureRoot('/r');
    await settle();
    model.expand('/r', '/r/a');
    await settle();
    model.collapse('/r', '/r/a');
    calls.length = 0;
    model.onChanged({ root: '/r', dirs: ['/r/a'] });
    await settle();
    expect(calls).toEqual([]);
    model.expand('/r', '/r/a');
    await settle();
    expect(calls).toEqual(['/r/a']);
  });

  it('runs at most one further listing for notices that arrive while one runs', async () => {
    const { model, calls, settle, hold, release } = setup(tree);
    model.ensureRoot('/r');
    await settle();
    hold(true);
    calls.length = 0;
    model.onChanged({ root: '/r', dirs: ['/r'] });
    model.onChanged({ root: '/r', dirs: ['/r'] });
    model.onChanged({ root: '/r', dirs: ['/r'] });
    await release();
    expect(calls).toEqual(['/r', '/r']);
  });

  it('keeps a child\'s own state across a re-listing and reveals a deep path', async () => {
    const listing = { ...tree };
    const { model, settle } = setup(listing);
    await model.reveal('/r', '/r/a/b/deep.md');
    await settle();
    expect(model.rows('/r').map((r) => r.name)).toEqual(['a', 'b', 'deep.md', 'x.ts', 'z.txt']);
    expect(model.selected.get()).toEqual({ root: '/r', path: '/r/a/b/deep.md' });
    listing['/r'] = [dir('/r/a'), file('/r/new.txt'), file('/r/z.txt')];
    model.onChanged({ root: '/r', dirs: ['/r'], stale: true });
    await settle(); await settle();
    expect(model.rows('/r').map((r) => r.name)).toEqual(['a', 'b', 'deep.md', 'x.ts', 'new.txt', 'z.txt']);
    expect(parentOf('/r/a')).toBe('/r');
    expect(parentOf('/a')).toBe('/');
  });
});
