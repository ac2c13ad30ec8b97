import { describe, expect, it } from 'vitest';
import { observable } from '../../src/runtime/observable';
import { EMPTY_STATE, reduce, type Action, type WorkspacesState } from '../../src/workspace/layout';
import { createSwitcher } from '../../src/workspace/switcher';

// Workspaces A, B, C used in the order C, B, A (C active).
function setup(ids = ['A', 'B', 'C']) {
  const store = observable<WorkspacesState>(EMPTY_STATE);
  const dispatch = (a: Action) => { store.set(reduce(store.get(), a)); return []; };
  for (const id of ids) dispatch({ type: 'newWorkspace', id });
  const sw = createSwitcher(store, dispatch);
  sw.initialise();
  return { store, dispatch, sw, active: () => store.get().activeId, order: () => sw.store.get().order };
}

describe('workspace switcher', () => {
  it('starts with the active workspace first', () => {
    expect(setup().order()).toEqual(['C', 'A', 'B']);
  });

  it('cycles through the frozen history and commits the choice to the front', () => {
    // Build the history C, B, A.
    const t = setup();
    t.dispatch({ type: 'activateWorkspace', id: 'A' });
    t.dispatch({ type: 'activateWorkspace', id: 'B' });
    t.dispatch({ type: 'activateWorkspace', id: 'C' });
    expect(t.order()).toEqual(['C', 'B', 'A']);
    t.sw.next();
    expect(t.active()).toBe('B');
    expect(t.order()).toEqual(['C', 'B', 'A']);
    t.sw.next();
    expect(t.active()).toBe('A');
    t.sw.commit();
    expect(t.active()).toBe('A');
    expect(t.order()).toEqual(['A', 'C', 'B']);
    expect(t.sw.hasSession()).toBe(false);
  });

  it('steps backwards with wrap-around', () => {
    const t = setup();
    ['A', 'B', 'C'].forEach((id) => t.dispatch({ type: 'activateWorkspace', id }));
    t.sw.prev();
    expect(t.active()).toBe('A');
  });

  it('does nothing with a single workspace', () => {
    const t = setup(['A']);
    t.sw.next();
    expect(t.sw.hasSession()).toBe(false);
    t.sw.commit();
    expect(t.order()).toEqual(['A']);
  });

  it('a foreign activation ends the session and moves that workspace to the front', () => {
    const t = setup();
    ['A', 'B', 'C'].forEach((id) => t.dispatch({ type: 'activateWorkspace', id }));
    t.sw.next();
    t.dispatch({ type: 'activateWorkspace', id: 'A' });
    expect(t.sw.hasSession()).toBe(false);
    expect(t.order()[0]).toBe('A');
  });

  it('cancel keeps the previewed workspace, which becomes most recent at the next change', () => {
    const t = setup();
    ['A', 'B', 'C'].forEach((id) => t.dispatch({ type: 'activateWorkspace', id }));
    t.sw.next();
    t.sw.cancel();
    expect(t.active()).toBe('B');
    expect(t.order()).toEqual(['C', 'B', 'A']);
    t.dispatch({ type: 'renameWorkspace', id: 'A', name: 'x' });
    expect(t.order()).toEqual(['B', 'C', 'A']);
  });

  it('forgetting the active workspace returns to the one used before it', () => {
    const t = setup();
    ['B', 'A', 'C'].forEach((id) => t.dispatch({ type: 'activateWorkspace', id }));
    expect(t.order()).toEqual(['C', 'A', 'B']);
    t.sw.forget('C', 'dispatchClose');
    expect(t.active()).toBe('A');
    expect(t.order()).toEqual(['A', 'B']);
  });

  it('a new workspace goes to the front', () => {
    const t = setup();
    t.dispatch({ type: 'newWorkspace', id: 'D' });
    expect(t.order()[0]).toBe('D');
  });
});
