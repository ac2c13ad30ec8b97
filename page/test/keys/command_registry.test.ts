import { describe, expect, it } from 'vitest';
import { CommandRegistry } from '../../src/keys/command_registry';

describe('command registry', () => {
  it('replaces a record in place, keeping its first position', () => {
    const r = new CommandRegistry();
    const ran: string[] = [];
    r.register({ id: 'terminal.new', run: () => ran.push('a') });
    const offOld = r.register({ id: 'sidebar.toggle', title: 'Toggle sidebar', run: () => ran.push('old') });
    r.register({ id: 'pane.close', run: () => ran.push('c') });
    r.register({ id: 'sidebar.toggle', title: 'Toggle sidebar', run: () => ran.push('new') });
    expect(r.list().map((c) => c.id)).toEqual(['terminal.new', 'sidebar.toggle', 'pane.close']);
    r.execute('sidebar.toggle');
    expect(ran).toEqual(['new']);
    // The stale unregister function leaves the replacement alone.
    offOld();
    expect(r.has('sidebar.toggle')).toBe(true);
  });

  it('runs with the argument, ignores unknown ids and empties on dispose', () => {
    const r = new CommandRegistry();
    const args: unknown[] = [];
    const off = r.register({ id: 'workspace.jump', run: (a) => args.push(a) });
    r.execute('workspace.jump', 3);
    r.execute('nope', 1);
    expect(args).toEqual([3]);
    off();
    expect(r.has('workspace.jump')).toBe(false);
    r.register({ id: 'x', run: () => {} });
    r.dispose();
    expect(r.list()).toEqual([]);
  });
});
