import { afterEach, describe, expect, it } from 'vitest';
import { FakeTransport, flush } from '../support/fake_transport';
import { setTransport } from '../../src/runtime/transport';
import { EventBus, OutputFanout, createCommandFacade, createRuntime, runtime, setRuntime } from '../../src/runtime/runtime';

afterEach(() => { setTransport(null); setRuntime(undefined); });

function facade() {
  const fake = new FakeTransport();
  setTransport(fake);
  const fanout = new OutputFanout();
  return { fake, fanout, f: createCommandFacade(fanout) };
}

describe('command facade', () => {
  // method, argument, command, argument object sent
  const table: Array<[string, unknown, string, Record<string, unknown>]> = [
    ['windowHello', undefined, 'window_hello', {}],
    ['ptyCreate', { cols: 80, rows: 24 }, 'pty_create', { cols: 80, rows: 24 }],
    ['ptyCreate', { cols: 80, rows: 24, cwd: '/w' }, 'pty_create', { cols: 80, rows: 24, cwd: '/w' }],
    ['ptyReport', { id: 't1' }, 'pty_report', { id: 't1' }],
    ['ptyWrite', { id: 't1', data: 'ls\r' }, 'pty_write', { id: 't1', data: 'ls\r' }],
    ['ptyResize', { id: 't1', cols: 100, rows: 30 }, 'pty_resize', { id: 't1', cols: 100, rows: 30 }],
    ['ptyPause', { id: 't1', paused: true }, 'pty_pause', { id: 't1', paused: true }],
    ['ptyClose', { id: 't1' }, 'pty_close', { id: 't1' }],
    ['paneDetach', { kind: 'terminal', id: 't1' }, 'pane_detach', { payload: { kind: 'terminal', id: 't1' } }],
    ['paneDragStart', { kind: 'terminal', paneId: 't1', title: 'x' }, 'pane_drag_start', { meta: { kind: 'terminal', paneId: 't1', title: 'x' } }],
    ['paneDragMove', { clientX: 1, clientY: 2 }, 'pane_drag_move', { clientX: 1, clientY: 2 }],
    ['paneDragDrop', { clientX: 1, clientY: 2, payload: { kind: 'terminal' } }, 'pane_drag_drop', { clientX: 1, clientY: 2, payload: { kind: 'terminal' } }],
    ['paneDragCancel', undefined, 'pane_drag_cancel', {}],
    ['paneDragTaken', { dropId: 3, taken: ['/w/a'] }, 'pane_drag_taken', { dropId: 3, taken: ['/w/a'] }],
    ['getLocale', undefined, 'get_locale', {}],
    ['getUserKeybindings', undefined, 'get_user_keybindings', {}],
    ['openUserKeybindings', undefined, 'open_user_keybindings', {}],
    ['getAppProfile', undefined, 'get_app_profile', {}],
    ['hasStoreIdentity', undefined, 'has_store_identity', {}],
    ['openUrl', { url: 'https://x.org' }, 'open_url', { url: 'https://x.org' }],
    ['revealPath', { path: '/a' }, 'reveal_path', { path: '/a' }],
    ['openDevTools', undefined, 'open_dev_tools', {}],
    ['softwareStatus', undefined, 'software_status', {}],
    ['softwareInstall', { id: 'git' }, 'software_install', { id: 'git' }],
    ['softwareDismiss', { id: 'gh' }, 'software_dismiss', { id: 'gh' }],
    ['ghRun', { cwd: '/w', args: ['pr', 'list'] }, 'gh_run', { cwd: '/w', args: ['pr', 'list'] }],
    ['agentHooksStatus', undefined, 'agent_hooks_status', {}],
    ['agentHooksInstall', undefined, 'agent_hooks_install', {}],
    ['agentHooksDismiss', undefined, 'agent_hooks_dismiss', {}],
    ['setApplicationMenu', { items: [] }, 'set_application_menu', { menu: { items: [] } }],
    ['processKill', { matchPlayLine: null, matchCwd: '/w', observerPtyId: null, signal: 'term' }, 'process_kill',
      { matchPlayLine: null, matchCwd: '/w', observerPtyId: null, signal: 'term' }],
    ['setWindowAppearance', { appearance: 'dark', background: '#171717' }, 'set_window_appearance', { appearance: 'dark', background: '#171717' }],
    ['listBusyTerminals', undefined, 'list_busy_terminals', { all: null }],
    ['listBusyTerminals', {}, 'list_busy_terminals', { all: null }],
    ['listBusyTerminals', { all: true }, 'list_busy_terminals', { all: true }],
    ['reportDirtyFiles', { files: ['a.ts'] }, 'report_dirty_files', { files: ['a.ts'] }],
    ['listDirtyFiles', undefined, 'list_dirty_files', { all: null }],
    ['listDirtyFiles', { all: false }, 'list_dirty_files', { all: false }],
    ['windowCount', undefined, 'window_count', {}],
    ['appQuit', undefined, 'app_quit', {}],
    ['windowClose', undefined, 'window_close', {}],
    ['windowMinimize', undefined, 'window_minimize', {}],
    ['windowToggleMaximize', undefined, 'window_toggle_maximize', {}],
    ['windowIsMaximized', undefined, 'window_is_maximized', {}],
    ['windowButtonLayout', undefined, 'window_button_layout', {}],
    ['fsList', { path: '/w', showHidden: true }, 'fs_list', { path: '/w', showHidden: true }],
    ['fsRead', { path: '/w/a' }, 'fs_read', { path: '/w/a' }],
    ['fsWrite', { path: '/w/a', text: 'x' }, 'fs_write', { path: '/w/a', text: 'x' }],
    ['fsCreate', { path: '/w/a' }, 'fs_create', { path: '/w/a' }],
    ['fsFind', { roots: ['/w'], query: 'ab' }, 'fs_find', { roots: ['/w'], query: 'ab', limit: null, includeHidden: null }],
    ['fsFind', { roots: ['/w'], query: 'ab', limit: 5, includeHidden: true }, 'fs_find', { roots: ['/w'], query: 'ab', limit: 5, includeHidden: true }],
    ['fsWatchRoots', { roots: ['/w'] }, 'watch_roots', { roots: ['/w'] }],
    ['lspStart', { command: 'x', args: [], cwd: '/w' }, 'lsp_start', { command: 'x', args: [], cwd: '/w' }],
    ['lspWrite', { id: 'lsp1', message: '{}' }, 'lsp_write', { id: 'lsp1', message: '{}' }],
    ['lspStop', { id: 'lsp1' }, 'lsp_stop', { id: 'lsp1' }],
  ];

  it.each(table)('%s(%j) sends %s', async (method, arg, cmd, sent) => {
    const { fake, f } = facade();
    await (f as unknown as Record<string, (a?: unknown) => Promise<unknown>>)[method](arg);
    expect(fake.calls).toEqual([{ cmd, args: sent }]);
  });

  it('every command method is covered by the table', () => {
    const { f } = facade();
    const covered = new Set(table.map((r) => r[0]));
    const methods = Object.keys(f).filter((m) => m !== 'ptyAttach' && m !== 'updateCheck' && m !== 'updateInstall');
    expect(methods.filter((m) => !covered.has(m))).toEqual([]);
  });

  it('passes rejections through unchanged', async () => {
    const { fake, f } = facade();
    fake.on('pty_write', () => { throw 'unknown terminal'; });
    await expect(f.ptyWrite({ id: 'zz', data: 'x' })).rejects.toBe('unknown terminal');
  });

  it('two attaches give two channels that reach the same output listeners', async () => {
    const { fake, fanout, f } = facade();
    const seen: unknown[] = [];
    fanout.add((m) => seen.push(m));
    await f.ptyAttach({ id: 't1', cols: 80, rows: 24 });
    await f.ptyAttach({ id: 't2', cols: 80, rows: 24 });
    expect(fake.calls[0].args).toMatchObject({ id: 't1', cols: 80, rows: 24, onOutput: fake.channels[0] });
    fake.channels[1].onmessage({ id: 't2', chunk: 'b' });
    fake.channels[0].onmessage({ id: 't1', chunk: 'a' });
    expect(seen).toEqual([{ id: 't2', chunk: 'b' }, { id: 't1', chunk: 'a' }]);
  });
});

describe('updates', () => {
  it('install right after a check that found nothing checks again and publishes nothing', async () => {
    const { fake, f } = facade();
    expect(await f.updateCheck()).toBeNull();
    await f.updateInstall();
    expect(fake.updateChecks).toBe(2);
    expect(fake.emitted).toEqual([]);
  });

  it('publishes progress and restarts', async () => {
    const { fake, f } = facade();
    fake.update = {
      version: '1.2.0', body: '', date: '2026-01-01',
      downloadAndInstall: async (cb) => {
        cb({ event: 'Started', data: { contentLength: 10 } });
        cb({ event: 'Progress', data: { chunkLength: 4 } });
        cb({ event: 'Progress', data: { chunkLength: 6 } });
        cb({ event: 'Finished' });
      },
    };
    expect(await f.updateCheck()).toEqual({ version: '1.2.0', date: '2026-01-01' });
    await f.updateInstall();
    expect(fake.emitted.map((e) => e.payload)).toEqual([
      { phase: 'downloading', downloaded: 0, total: 10 },
      { phase: 'downloading', downloaded: 4, total: 10 },
      { phase: 'downloading', downloaded: 10, total: 10 },
      { phase: 'installing' },
    ]);
    expect(fake.relaunched).toBe(1);
  });

  it('a failed install publishes the error and rejects', async () => {
    const { fake, f } = facade();
    fake.update = { version: '2', downloadAndInstall: async () => { throw new Error('bad signature'); } };
    await expect(f.updateInstall()).rejects.toThrow('bad signature');
    expect(fake.emitted.at(-1)?.payload).toEqual({ phase: 'error', message: 'bad signature' });
    expect(fake.relaunched).toBe(0);
  });
});

describe('event bus', () => {
  it('a subscription removed before registration completes never fires and leaves no listener', async () => {
    const fake = new FakeTransport();
    setTransport(fake);
    fake.holdListens = true;
    const bus = new EventBus(new OutputFanout(), () => 'detach-1');
    const got: unknown[] = [];
    const off = bus.subscribe('pty/exit', (p) => got.push(p));
    expect(fake.listeners[0].target).toBe('detach-1');
    off();
    fake.fire('pty/exit', { id: 't1' });
    fake.releaseListens();
    await flush();
    fake.fire('pty/exit', { id: 't1' });
    expect(got).toEqual([]);
    expect(fake.listeners).toEqual([]);
  });

  it('delivers payloads and unsubscribes after registration', async () => {
    const fake = new FakeTransport();
    setTransport(fake);
    const bus = new EventBus(new OutputFanout(), () => 'main');
    const got: unknown[] = [];
    const off = bus.subscribe('pty/exit', (p) => got.push(p));
    await flush();
    fake.fire('pty/exit', { id: 't1', code: 0 });
    off();
    fake.fire('pty/exit', { id: 't2', code: 0 });
    expect(got).toEqual([{ id: 't1', code: 0 }]);
    expect(fake.listeners).toEqual([]);
  });

  it('pty/output goes to the fanout, not to the framework', () => {
    const fake = new FakeTransport();
    setTransport(fake);
    const fanout = new OutputFanout();
    const bus = new EventBus(fanout, () => 'main');
    const got: unknown[] = [];
    const off = bus.subscribe('pty/output', (m) => got.push(m));
    fanout.dispatch({ id: 't1', chunk: 'x' });
    off();
    fanout.dispatch({ id: 't1', chunk: 'y' });
    expect(got).toEqual([{ id: 't1', chunk: 'x' }]);
    expect(fake.listeners).toEqual([]);
  });
});

describe('runtime', () => {
  it('is created from window_hello and read through the accessor', async () => {
    const fake = new FakeTransport();
    setTransport(fake);
    fake.on('window_hello', () => ({ windowId: 'detach-2', isMain: false, terminals: [], editorPanes: [] }));
    expect(() => runtime()).toThrow('runtime not set — startApp must run first');
    const rt = await createRuntime();
    expect(rt.windowId).toBe('detach-2');
    expect(rt.isMain).toBe(false);
  });
  it('a failing window_hello rejects', async () => {
    const fake = new FakeTransport();
    setTransport(fake);
    fake.on('window_hello', () => { throw 'no window'; });
    await expect(createRuntime()).rejects.toBe('no window');
  });
});
