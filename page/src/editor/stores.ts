// Per-pane path sets (unsaved files, disk conflicts) and the hand-over store
// through which buffers move between the panes of one window.

import { observable, type Observable } from '../runtime/observable';
import type { TakenBuffer } from './pane_editor';

export type PathFlags = ReadonlyMap<string, ReadonlySet<string>>;

export const pathFlags = (): Observable<PathFlags> => observable<PathFlags>(new Map());

// Writes only when the flag changes, so subscribers hear real changes alone.
export function setFlag(store: Observable<PathFlags>, paneId: string, path: string, on: boolean): void {
  const map = store.get();
  const set = map.get(paneId);
  if ((set?.has(path) ?? false) === on) return;
  const nextSet = new Set(set ?? []);
  if (on) nextSet.add(path); else nextSet.delete(path);
  const next = new Map(map);
  if (nextSet.size > 0) next.set(paneId, nextSet); else next.delete(paneId);
  store.set(next);
}

export function hasFlag(store: Observable<PathFlags>, paneId: string, path: string): boolean {
  return store.get().get(paneId)?.has(path) ?? false;
}

// Drops the entries of panes that are gone; writes only when some went.
export function keepPanes(store: Observable<PathFlags>, live: ReadonlySet<string>): void {
  const map = store.get();
  if ([...map.keys()].every((id) => live.has(id))) return;
  store.set(new Map([...map].filter(([id]) => live.has(id))));
}

export interface ClonedText { text: string; savedText: string }

// Reading an entry removes it: each hand-over is taken by exactly one load.
export class BufferHandoff {
  private moved = new Map<string, TakenBuffer>();
  private clones = new Map<string, ClonedText>();

  put(path: string, taken: TakenBuffer): void {
    this.moved.get(path)?.attachment?.release();
    this.moved.set(path, taken);
  }
  take(path: string): TakenBuffer | undefined { return pop(this.moved, path); }
  cloneForSplit(path: string, clone: ClonedText): void { this.clones.set(path, clone); }
  takeClone(path: string): ClonedText | undefined { return pop(this.clones, path); }
}

function pop<T>(m: Map<string, T>, key: string): T | undefined {
  const v = m.get(key);
  m.delete(key);
  return v;
}
