// Most-recently-used history of the window's workspaces, walked like an
// application switcher. The pure part is a set of functions over MruState;
// createSwitcher wires it to the workspace store.

import { observable, type Observable } from '../runtime/observable';
import type { Action, WorkspacesState } from './layout';

export interface MruSession { previewIndex: number; frozen: ReadonlyArray<string> }
export interface MruState { order: ReadonlyArray<string>; session?: MruSession }

export const EMPTY_MRU: MruState = Object.freeze({ order: Object.freeze([]) }) as MruState;

const sameList = (a: ReadonlyArray<string>, b: ReadonlyArray<string>) =>
  a.length === b.length && a.every((x, i) => x === b[i]);

function withOrder(s: MruState, order: string[]): MruState {
  return sameList(order, s.order) ? s : { ...s, order };
}

function endSession(s: MruState): MruState {
  if (!s.session) return s;
  const next = { ...s };
  delete next.session;
  return next;
}

export function reconcile(s: MruState, ids: ReadonlyArray<string>): MruState {
  const exists = new Set(ids);
  const kept = s.order.filter((id) => exists.has(id));
  const present = new Set(kept);
  return withOrder(s, [...kept, ...ids.filter((id) => !present.has(id))]);
}

export function moveToFront(s: MruState, ids: ReadonlyArray<string>, id: string): MruState {
  const r = reconcile(s, ids);
  if (!r.order.includes(id) || r.order[0] === id) return r;
  return withOrder(r, [id, ...r.order.filter((x) => x !== id)]);
}

// One cycle step; answers the new state and the workspace to activate.
export function cycle(s: MruState, ids: ReadonlyArray<string>, activeId: string | undefined, step: 1 | -1):
  { state: MruState; activate?: string } {
  if (ids.length < 2) return { state: s };
  let state = s;
  let session = s.session;
  if (!session) {
    state = reconcile(s, ids);
    if (state.order.length < 2) return { state };
    const frozen = state.order.slice();
    const at = activeId === undefined ? -1 : frozen.indexOf(activeId);
    session = { frozen, previewIndex: at < 0 ? 0 : at };
  }
  const n = session.frozen.length;
  const previewIndex = (((session.previewIndex + step) % n) + n) % n;
  state = { ...state, session: { ...session, previewIndex } };
  return { state, activate: session.frozen[previewIndex] };
}

export function commit(s: MruState, ids: ReadonlyArray<string>): MruState {
  if (!s.session) return s;
  const chosen = s.session.frozen[s.session.previewIndex];
  return moveToFront(endSession(s), ids, chosen);
}

export function cancel(s: MruState): MruState {
  return endSession(s);
}

// Reaction to a change of the workspace store.
export function onLayoutChange(s: MruState, ids: ReadonlyArray<string>, activeId: string | undefined, quiet: boolean): MruState {
  let next = reconcile(s, ids);
  const exists = new Set(ids);
  if (next.session && next.session.frozen.some((id) => !exists.has(id))) next = endSession(next);
  if (quiet || activeId === undefined) return next;
  if (next.session && next.session.frozen[next.session.previewIndex] !== activeId) next = endSession(next);
  if (next.session) return next;
  return moveToFront(next, ids, activeId);
}

export interface Switcher {
  store: Observable<MruState>;
  initialise(): void;
  next(): void;
  prev(): void;
  commit(): void;
  cancel(): void;
  forget(workspaceId: string, mode: 'dispatchClose' | 'alreadyDissolved'): unknown[];
  setSuppressed(on: boolean): void;
  hasSession(): boolean;
}

export function createSwitcher(
  workspaces: Observable<WorkspacesState>,
  dispatch: (a: Action) => unknown[],
): Switcher {
  const store = observable<MruState>(EMPTY_MRU);
  let previewing = false;
  let suppressed = false;
  let subscribed = false;
  const ids = () => workspaces.get().workspaces.map((w) => w.id);

  const activate = (id: string, flag: 'previewing' | 'suppressed') => {
    if (flag === 'previewing') previewing = true; else suppressed = true;
    try {
      dispatch({ type: 'activateWorkspace', id });
    } finally {
      if (flag === 'previewing') previewing = false; else suppressed = false;
    }
  };

  const step = (dir: 1 | -1) => {
    const s = workspaces.get();
    const r = cycle(store.get(), ids(), s.activeId, dir);
    store.set(r.state);
    if (r.activate !== undefined) activate(r.activate, 'previewing');
  };

  return {
    store,
    initialise() {
      const s = workspaces.get();
      store.set(s.activeId !== undefined ? moveToFront(store.get(), ids(), s.activeId) : reconcile(store.get(), ids()));
      if (subscribed) return;
      subscribed = true;
      workspaces.subscribe((ws) => {
        store.set(onLayoutChange(store.get(), ws.workspaces.map((w) => w.id), ws.activeId, previewing || suppressed));
      });
    },
    next: () => step(1),
    prev: () => step(-1),
    commit: () => store.set(commit(store.get(), ids())),
    cancel: () => store.set(cancel(store.get())),
    forget(workspaceId, mode) {
      let s = store.get();
      const order = s.order.filter((id) => id !== workspaceId);
      s = { ...s, order };
      if (s.session && s.session.frozen.includes(workspaceId)) s = endSession(s);
      store.set(s);
      let removed: unknown[] = [];
      if (mode === 'dispatchClose') {
        suppressed = true;
        try { removed = dispatch({ type: 'closeWorkspace', id: workspaceId }); } finally { suppressed = false; }
      }
      const recent = store.get().order.find((id) => ids().includes(id));
      if (recent !== undefined) {
        if (workspaces.get().activeId !== recent) activate(recent, 'suppressed');
        store.set(moveToFront(store.get(), ids(), recent));
      }
      return removed;
    },
    setSuppressed(on) { suppressed = on; },
    hasSession: () => store.get().session !== undefined,
  };
}
