import { describe, expect, it, vi } from 'vitest';
import { CATALOG_KEY, LOG_KEY, ProcessCatalog, type CatalogEvent } from '../../src/sessions/process_catalog';

class MemoryStorage {
  data = new Map<string, string>();
  getItem(k: string) { return this.data.get(k) ?? null; }
  setItem(k: string, v: string) { this.data.set(k, v); }
  removeItem(k: string) { this.data.delete(k); }
}

function setup() {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  const storage = new MemoryStorage();
  const cat = new ProcessCatalog(() => storage as unknown as Storage);
  const ev = (e: Partial<CatalogEvent>): void => cat.handle({
    source: 'shell-start', line: '', cwd: '/repo', git: { root: '/repo' }, outcome: 'running', time: 1, sourcePaneId: 't1', ...e,
  });
  return { storage, cat, ev };
}

describe('process catalogue', () => {
  it('accepts a start in the hinted folder and patches it on exit', () => {
    const { cat, ev, storage } = setup();
    ev({ line: 'cd web && npm run dev' });
    const [e] = cat.entries();
    expect(e).toMatchObject({ id: '/repo\nnpm run dev', cwd: '/repo/web', kind: 'run', outcome: 'running', ownership: 'shell', source: 'shell' });
    ev({ source: 'shell-exit', line: 'cd web && npm run dev', outcome: 'failed', time: 5 });
    expect(cat.entries()[0]).toMatchObject({ outcome: 'failed', lastAt: 5 });
    expect(cat.entries()[0].ownership).toBeUndefined();
    expect(cat.log.get().map((l) => l.decision)).toEqual(['accept', 'exit']);
    expect(JSON.parse(storage.getItem(CATALOG_KEY)!)['/repo']).toHaveLength(1);
    expect(JSON.parse(storage.getItem(LOG_KEY)!)).toHaveLength(2);
  });

  it('skips what is not chip-worthy and never lists npm install', () => {
    const { cat, ev } = setup();
    ev({ line: 'npm install' });
    ev({ line: 'ls', cwd: '', git: null });
    expect(cat.entries()).toEqual([]);
    expect(cat.log.get().map((l) => l.detail.reason)).toEqual(['not-chip-worthy', 'not-chip-worthy']);
    ev({ line: 'make', cwd: '', git: null });
    expect(cat.log.get().at(-1)?.detail.reason).toBe('no-project-root');
  });

  it('records an exit never seen starting without a log line; an agent exit leaves a dev server running', () => {
    const { cat, ev } = setup();
    ev({ source: 'shell-exit', line: 'make', outcome: 'ok' });
    expect(cat.entries()).toMatchObject([{ title: 'make', outcome: 'ok', source: 'shell' }]);
    expect(cat.log.get()).toEqual([]);
    ev({ source: 'agent-command', line: 'npm run dev', observerPtyId: 't9' });
    ev({ source: 'agent-exit', line: 'npm run dev', outcome: 'ok' });
    expect(cat.log.get().at(-1)?.detail.reason).toBe('run-outlives-tool');
    expect(cat.entries().find((e) => e.title === 'npm run dev')).toMatchObject({ outcome: 'running', ownership: 'agent', observerPtyId: 't9' });
  });

  it('keeps 32 entries per project and reloads running ones as finished', () => {
    const { cat, ev, storage } = setup();
    for (let i = 1; i <= 33; i++) ev({ line: `make target${i}`, time: i });
    const titles = cat.entries().map((e) => e.title);
    expect(titles).toHaveLength(32);
    expect(titles[0]).toBe('make target2');
    const again = new ProcessCatalog(() => storage as unknown as Storage);
    expect(again.entries()).toHaveLength(32);
    expect(again.entries().every((e) => e.outcome === 'ok' && e.ownership === undefined)).toBe(true);
    storage.setItem(CATALOG_KEY, '{not json');
    expect(new ProcessCatalog(() => storage as unknown as Storage).entries()).toEqual([]);
  });
});
