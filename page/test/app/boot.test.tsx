// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import { KeybindingRegistry, parseKeybindings } from '../../src/keys/keybindings';
import { DEFAULT_BINDINGS } from '../../src/keys/default_bindings';
import { resolve } from 'node:path';
import type { FakeTransport } from '../support/fake_transport';
import { fakeViews, type FakeView } from '../support/fake_view';
import { pageFake } from '../support/page_fake';
import { bootPage, closePage, openPage, pageSignal, settle } from '../support/page_boot';
import { pageLoad } from '../../src/app/boot';
import { renderShell } from '../../src/app/app_shell';
import { toasts } from '../../src/chrome/toasts';
import { activeLayout, leafIds, type BranchNode } from '../../src/workspace/layout';
import { options } from 'preact';
import type { ViewFactory } from '../../src/terminal/view_api';

// Effects run on the next task, not after a paint that a busy machine delays.
options.requestAnimationFrame = (callback) => setTimeout(callback, 0);

const flush = () => settle(fake);

let fake: FakeTransport;

beforeEach(() => {
  fake = pageFake();
  openPage(fake);
});

afterEach(closePage);

const boot = () => bootPage(flush);

const key = (init: KeyboardEventInit) => {
  const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  window.dispatchEvent(e);
  return e;
};

describe('window boot', () => {
  it('runs its steps in order and opens one new terminal', async () => {
    const { wb, views } = await boot();
    // The start-up offers run beside the later steps, not awaited; their own order is tested with them.
    const offers = new Set(['agent_hooks_status', 'software_status', 'get_app_profile', 'has_store_identity']);
    const order = fake.calls.map((c) => c.cmd).filter((c) => c !== 'pty_attach' && c !== 'pty_resize' && !offers.has(c));
    expect(fake.calls.findIndex((c) => c.cmd === 'agent_hooks_status'))
      .toBeGreaterThan(fake.calls.findIndex((c) => c.cmd === 'pty_create'));
    expect(order).toEqual(['window_hello', 'ghostty_native_mode', 'probe_mark', 'get_locale', 'set_window_appearance',
      'window_hello', 'pty_create', 'get_user_keybindings', 'report_dirty_files', 'set_application_menu',
      // drawn: the caption buttons read their layout and state, the file trees report the watched folders
      'window_button_layout', 'window_is_maximized', 'watch_roots']);
    expect(fake.named('probe_mark')[0].args).toEqual({ name: 'main:boot' });
    expect(fake.named('pty_create')[0].args).toEqual({ cols: 80, rows: 24 });
    expect(leafIds(activeLayout(wb.ws.store.get()).root)).toEqual(['t1']);
    expect(fake.named('pty_attach')[0].args).toMatchObject({ id: 't1', cols: 80, rows: 24 });
    expect(views.get('t1')?.attachedTo?.classList.contains('pane-slot')).toBe(true);
    const probe = (window as unknown as { __tavik: { layout: unknown; commands: unknown } }).__tavik;
    expect(probe.layout).toBe(activeLayout(wb.ws.store.get()));
    expect(document.body.classList.contains('chrome-custom')).toBe(true);
    expect(document.documentElement.style.getPropertyValue('--mono-font-size')).toBe('14px');
  });

  it('adopts the sessions window_hello gives without creating a shell', async () => {
    fake.on('window_hello', () => ({ windowId: 'detach-1', isMain: false, editorPanes: [],
      terminals: [{ id: 't7', title: '', cwd: '/w' }, { id: 't9', title: '', cwd: '/x' }] }));
    const { wb } = await boot();
    expect(fake.named('pty_create')).toEqual([]);
    expect(leafIds(activeLayout(wb.ws.store.get()).root)).toEqual(['t7', 't9']);
    expect(fake.named('pty_attach').map((c) => c.args.id).sort()).toEqual(['t7', 't9']);
  });

  it('a window opened for an editor pane shows it, dirty as it left, and no terminal', async () => {
    fake.label = 'detach-2';
    fake.on('window_hello', () => ({ windowId: 'detach-2', isMain: false, terminals: [], editorPanes: [{
      id: 'e9', cwd: '/w', files: [{ path: '/w/a.ts' }], activePath: '/w/a.ts',
      dirty: [{ path: '/w/a.ts', text: 'let a = 2;\n', savedText: 'let a = 1;\n' }],
    }] }));
    const { wb } = await boot();
    await flush();
    expect(fake.named('pty_create')).toEqual([]);
    expect(fake.named('fs_read')).toEqual([]);
    expect(leafIds(activeLayout(wb.ws.store.get()).root)).toEqual(['e9']);
    expect(document.querySelector('.editor-tab.is-dirty .editor-tab-name')?.textContent).toBe('a.ts');
    expect(document.querySelector('[data-pane-id=e9] .cm-content')?.textContent).toBe('let a = 2;');
    expect(fake.named('report_dirty_files').at(-1)?.args).toEqual({ files: ['a.ts'] });
  });

  it('a failing first terminal shows a toast and the keys still work', async () => {
    fake.on('pty_create', () => { throw 'no pty'; });
    const { wb } = await boot();
    expect(toasts.get()).toMatchObject([{ title: "The first terminal couldn't start", body: 'no pty' }]);
    expect(wb.ws.store.get().workspaces).toHaveLength(1);
    fake.on('pty_create', () => ({ id: 't1' }));
    key({ key: 't', code: 'KeyT', ctrlKey: true });
    await flush();
    expect(wb.ws.store.get().workspaces).toHaveLength(2);
  });

  it('sends the first-output mark once per page', async () => {
    const { views } = await boot();
    fake.channels[0].onmessage({ id: 't1', chunk: '$ ' });
    fake.channels[0].onmessage({ id: 't1', chunk: 'hi' });
    await flush();
    expect(fake.named('probe_mark').map((c) => c.args.name)).toEqual(['main:boot', 'main:first-output']);
    expect(views.get('t1')?.written).toEqual(['$ ', 'hi']);
  });

  it('Ctrl+D twice gives panes of 1/2, 1/4, 1/4 and Ctrl+Shift+D splits down', async () => {
    const { wb } = await boot();
    const e = key({ key: 'd', code: 'KeyD', ctrlKey: true });
    expect(e.defaultPrevented).toBe(true);
    await flush();
    key({ key: 'd', code: 'KeyD', ctrlKey: true });
    await flush();
    const root = activeLayout(wb.ws.store.get()).root as BranchNode;
    expect(root.sizes).toEqual([0.5, 0.25, 0.25]);
    key({ key: 'D', code: 'KeyD', ctrlKey: true, shiftKey: true });
    await flush();
    const after = activeLayout(wb.ws.store.get());
    expect(leafIds(after.root)).toEqual(['t1', 't2', 't3', 't4']);
    expect(((after.root as BranchNode).children[2] as BranchNode).orientation).toBe('column');
    expect(document.querySelectorAll('.sash')).toHaveLength(3);
  });

  it('an unbound chord passes through untouched', async () => {
    await boot();
    const e = key({ key: 'x', code: 'KeyX', ctrlKey: true });
    expect(e.defaultPrevented).toBe(false);
  });

  it('panes mounted again leave the keys with the focused pane, though each view takes the focus as it attaches', async () => {
    // Views that hold a focusable element, as the real widget does.
    const { views, factory } = fakeViews();
    const focusing: ViewFactory = (id, opts, deps) => {
      const v = factory(id, opts, deps) as FakeView;
      const input = document.createElement('textarea');
      v.attach = (el) => { el.appendChild(input); v.attachedTo = el; v.attaches++; input.focus(); };
      v.detach = () => { input.remove(); v.attachedTo = null; };
      v.focus = () => input.focus();
      return v;
    };
    const wb = (await pageLoad({ render: renderShell, viewFactory: focusing, signal: pageSignal() }))!;
    await flush();
    const keysIn = () => document.activeElement?.closest('section.pane')?.getAttribute('data-pane-id');
    key({ key: 'd', code: 'KeyD', ctrlKey: true });
    await flush();
    key({ key: 'd', code: 'KeyD', ctrlKey: true });
    await flush();
    // The split moves t3 into a new column, so its pane mounts again.
    key({ key: 'D', code: 'KeyD', ctrlKey: true, shiftKey: true });
    const settled = async (ok: () => boolean) => { for (let i = 0; i < 50 && !ok(); i++) await flush(); };
    await settled(() => views.get('t3')?.attaches === 2 && views.get('t4')?.attaches === 1);
    await flush();
    expect(activeLayout(wb.ws.store.get()).focusedPaneId).toBe('t4');
    expect(keysIn()).toBe('t4');
    views.get('t2')!.focus();
    await flush();
    expect(activeLayout(wb.ws.store.get()).focusedPaneId).toBe('t2');
    key({ key: 't', code: 'KeyT', ctrlKey: true });
    await settled(() => wb.ws.store.get().workspaces.length === 2 && views.get('t1')?.attachedTo === null);
    key({ key: 'PageDown', code: 'PageDown', ctrlKey: true });
    await settled(() => [...views.values()].filter((v) => v.attaches === 2 || v.attaches === 3).length === 4);
    await flush();
    expect(activeLayout(wb.ws.store.get()).focusedPaneId).toBe('t2');
    expect(keysIn()).toBe('t2');
  });

  it('Ctrl+T then Ctrl+PageDown cycles back keeping the view and not attaching again', async () => {
    const { wb, views } = await boot();
    key({ key: 't', code: 'KeyT', ctrlKey: true });
    await flush();
    expect(wb.ws.store.get().workspaces).toHaveLength(2);
    expect(views.get('t1')?.attachedTo).toBeNull();
    key({ key: 'PageDown', code: 'PageDown', ctrlKey: true });
    await flush();
    expect(wb.ws.store.get().activeId).toBe(wb.ws.store.get().workspaces[0].id);
    expect(views.get('t1')?.attachedTo).not.toBeNull();
    expect(views.get('t1')?.attaches).toBe(2);
    expect(fake.named('pty_attach').filter((c) => c.args.id === 't1')).toHaveLength(1);
  });

  it('zoom keys change the font size within 10..24', async () => {
    const { wb, views } = await boot();
    for (let i = 0; i < 15; i++) key({ key: '=', code: 'Equal', ctrlKey: true });
    expect(wb.fontSize()).toBe(24);
    expect(views.get('t1')?.fontSize).toBe(24);
    key({ key: '0', code: 'Digit0', ctrlKey: true });
    for (let i = 0; i < 11; i++) key({ key: '-', code: 'Minus', ctrlKey: true });
    expect(wb.fontSize()).toBe(10);
    expect(document.documentElement.style.getPropertyValue('--mono-font-size')).toBe('10px');
  });

  it('pty/exit closes the pane; a detached window left empty closes itself', async () => {
    fake.label = 'detach-3';
    const { wb, views } = await boot();
    fake.fire('pty/exit', { id: 't1', code: 0 });
    await flush();
    expect(leafIds(activeLayout(wb.ws.store.get()).root)).toEqual([]);
    expect(views.get('t1')?.disposed).toBe(true);
    expect(fake.named('pty_close')[0].args).toEqual({ id: 't1' });
    expect(fake.named('window_close')).toHaveLength(1);
  });

  it('the main window never closes itself when its last shell exits', async () => {
    await boot();
    fake.fire('pty/exit', { id: 't1', code: 0 });
    await flush();
    expect(fake.named('window_close')).toHaveLength(0);
  });

  it('Ctrl+W with a single pane in the main window does nothing', async () => {
    const { wb } = await boot();
    key({ key: 'w', code: 'KeyW', ctrlKey: true });
    await flush();
    expect(leafIds(activeLayout(wb.ws.store.get()).root)).toEqual(['t1']);
    expect(fake.named('pty_close')).toEqual([]);
  });

  it('a user unbind of ctrl+k takes effect on refocus; a broken file is reported once', async () => {
    const { views } = await boot();
    key({ key: 'k', code: 'KeyK', ctrlKey: true });
    expect(views.get('t1')?.cleared).toBe(1);
    fake.on('get_user_keybindings', () => ({ json: '[{"key":"ctrl+k","command":"-"}]' }));
    window.dispatchEvent(new Event('focus'));
    await flush();
    const e = key({ key: 'k', code: 'KeyK', ctrlKey: true });
    expect(e.defaultPrevented).toBe(false);
    expect(views.get('t1')?.cleared).toBe(1);
    fake.on('get_user_keybindings', () => ({ json: '{}' }));
    window.dispatchEvent(new Event('focus'));
    await flush();
    window.dispatchEvent(new Event('focus'));
    await flush();
    expect(toasts.get().map((t) => t.body)).toEqual(['keybindings.json must be a JSON array']);
  });

  // Which of the two answers comes first is up to the native side.
  it.each([['the offer answers first', 0, 30], ['the key bindings answer first', 30, 0]])(
    "a broken keybindings.json is reported though the agent-hooks offer shows at start-up (%s)",
    async (_name, keysDelay, offerDelay) => {
      const later = <T,>(ms: number, value: T) => new Promise<T>((r) => setTimeout(() => r(value), ms));
      fake.on('get_user_keybindings', () => later(keysDelay, { json: '[{"key":' }))
        .on('agent_hooks_status', () => later(offerDelay, {
          dismissed: false, state: 'none', agents: [{ kind: 'gemini', state: 'none', available: true }],
        }));
      await boot();
      await settle(fake, 60);
      expect(toasts.get().map((t) => t.title)).toEqual(['Enable agent status', "Couldn't parse keybindings.json"]);
      expect(document.querySelector('.toast-title')?.textContent).toBe("Couldn't parse keybindings.json");
      (document.querySelector('.toast-action') as HTMLButtonElement).click();
      await flush();
      expect(document.querySelector('.toast-title')?.textContent).toBe('Enable agent status');
    });

  it('Shift+PageUp, PageDown, Home and End move the scrollback unless the program takes them, as the bindings say', async () => {
    const { views } = await boot();
    const v = views.get('t1')!;
    const shifted = (name: string) => key({ key: name, code: name, shiftKey: true });
    for (const name of ['PageUp', 'PageDown', 'Home', 'End']) expect(shifted(name).defaultPrevented).toBe(true);
    expect(v.jumps).toEqual(['pageUp', 'pageDown', 'top', 'bottom']);
    v.programKeys = true;
    expect(shifted('PageUp').defaultPrevented).toBe(false);
    v.programKeys = false;
    fake.on('get_user_keybindings', () => ({
      json: '[{"key":"shift+pageup","command":"-"},{"key":"ctrl+shift+up","command":"terminal.scrollPageUp"}]',
    }));
    window.dispatchEvent(new Event('focus'));
    await flush();
    expect(shifted('PageUp').defaultPrevented).toBe(false);
    key({ key: 'ArrowUp', code: 'ArrowUp', ctrlKey: true, shiftKey: true });
    expect(v.jumps).toEqual(['pageUp', 'pageDown', 'top', 'bottom', 'pageUp']);
  });

  it('Spanish locale gives Spanish command titles', async () => {
    fake.on('get_locale', () => 'es');
    const { wb } = await boot();
    expect(wb.registry.get('theme.set.nord')?.title).toBe('Tema: Nord');
    expect(wb.registry.get('pane.splitRight')?.title).toBe('Dividir a la derecha');
  });

  it('a theme command applies the tokens and tells the native side', async () => {
    const { wb } = await boot();
    wb.registry.execute('theme.set.nord');
    expect(document.documentElement.style.getPropertyValue('--surface')).toBe('#2e3440');
    expect(fake.named('set_window_appearance').at(-1)?.args).toEqual({ appearance: 'dark', background: '#2e3440' });
    expect(localStorage.getItem('tavik.themePreference')).toBe('nord');
    localStorage.removeItem('tavik.themePreference');
  });

  it('one theme choice holds in every window: a choice is sent to all and one made elsewhere is taken', async () => {
    const { wb } = await boot();
    wb.registry.execute('theme.set.nord');
    expect(fake.emitted).toContainEqual({ event: 'theme/choice', payload: { choice: 'nord' } });
    // Another window picks Dracula and writes it; this one follows, its terminals too.
    localStorage.setItem('tavik.themePreference', 'dracula');
    fake.fire('theme/choice', { choice: 'dracula' });
    expect(document.documentElement.dataset.themeId).toBe('dracula');
    expect(fake.named('set_window_appearance').at(-1)?.args).toMatchObject({ appearance: 'dark' });
    // A malformed choice changes nothing.
    fake.fire('theme/choice', { choice: 'not-a-theme' });
    expect(document.documentElement.dataset.themeId).toBe('dracula');
    localStorage.removeItem('tavik.themePreference');
  });

  it('a failing window_hello stops the page before anything renders', async () => {
    fake.on('window_hello', () => { throw 'gone'; });
    const wb = await pageLoad({ render: renderShell, signal: pageSignal() });
    expect(wb).toBeUndefined();
    expect(document.getElementById('app')?.children).toHaveLength(0);
  });

  it('Ctrl+Tab previews the previous workspace and releasing Control commits it', async () => {
    const { wb } = await boot();
    const first = wb.ws.store.get().workspaces[0].id;
    key({ key: 't', code: 'KeyT', ctrlKey: true });
    await flush();
    const second = wb.ws.store.get().activeId;
    key({ key: 'Tab', code: 'Tab', ctrlKey: true });
    expect(wb.ws.store.get().activeId).toBe(first);
    expect(wb.switcher.hasSession()).toBe(true);
    window.dispatchEvent(new KeyboardEvent('keyup', { key: 'Control', code: 'ControlLeft' }));
    expect(wb.switcher.hasSession()).toBe(false);
    expect(wb.switcher.store.get().order).toEqual([first, second]);
  });

  it('closing a workspace with busy shells asks first, then returns to the workspace used before', async () => {
    const { wb } = await boot();
    const first = wb.ws.store.get().workspaces[0].id;
    key({ key: 't', code: 'KeyT', ctrlKey: true });
    await flush();
    // What the page shows counts, not the native busy list.
    fake.on('list_busy_terminals', () => []);
    fake.fire('pty/context', { id: 't2', context: { cwd: '/w', command: 'node server.js', lastExit: null, git: null } });
    fake.fire('pty/context', { id: 't1', context: { cwd: '/w', command: 'vim', lastExit: null, git: null } });
    const asked: string[] = [];
    let answer = false;
    wb.confirm = async (o) => { asked.push(o.body); return answer; };
    wb.registry.execute('workspace.close');
    await flush();
    expect(asked).toEqual(['These processes are still running: node. Closing will terminate them.']);
    expect(wb.ws.store.get().workspaces).toHaveLength(2);
    answer = true;
    wb.registry.execute('workspace.close');
    await flush();
    expect(wb.ws.store.get().workspaces.map((w) => w.id)).toEqual([first]);
    expect(wb.ws.store.get().activeId).toBe(first);
    expect(fake.named('pty_close').map((c) => c.args.id)).toEqual(['t2']);
    wb.registry.execute('workspace.close');
    await flush();
    expect(wb.ws.store.get().workspaces).toHaveLength(1);
  });

  it('closing a workspace whose agent is at work asks first, though no command runs', async () => {
    const { wb } = await boot();
    key({ key: 't', code: 'KeyT', ctrlKey: true });
    await flush();
    fake.on('list_busy_terminals', () => []);
    fake.fire('agent/state', { id: 't2', state: { kind: 'working' }, fields: { kind: 'claude' } });
    await flush();
    const asked: string[] = [];
    wb.confirm = async (o) => { asked.push(o.body); return false; };
    wb.registry.execute('workspace.close');
    await flush();
    expect(asked).toEqual(['These processes are still running: claude. Closing will terminate them.']);
    expect(wb.ws.store.get().workspaces).toHaveLength(2);
  });

  it('detaching a pane drops its view without ending the session; a failure shows a toast', async () => {
    const { wb, views } = await boot();
    key({ key: 'd', code: 'KeyD', ctrlKey: true });
    await flush();
    fake.on('pane_detach', () => { throw 'no display'; });
    wb.registry.execute('pane.detach');
    await flush();
    expect(toasts.get()).toMatchObject([{ title: "The pane couldn't be moved to a new window", body: 'no display' }]);
    expect(leafIds(activeLayout(wb.ws.store.get()).root)).toEqual(['t1', 't2']);
    fake.on('pane_detach', () => null);
    wb.registry.execute('pane.detach');
    await flush();
    expect(fake.named('pane_detach').at(-1)?.args).toEqual({ payload: { kind: 'terminal', id: 't2' } });
    expect(leafIds(activeLayout(wb.ws.store.get()).root)).toEqual(['t1']);
    expect(views.get('t2')?.disposed).toBe(true);
    expect(fake.named('pty_close')).toEqual([]);
  });

  it('page-drawn terminals take dropped files, and __tavik.dnd holds the drag and drop parts', async () => {
    await boot();
    const slot = document.querySelector('[data-pane-id="t1"] .pane-slot');
    const spy = vi.spyOn(document, 'elementFromPoint').mockImplementation(() => slot);
    fake.fire('webview/file-drop', { paths: ['/tmp/it s.txt'], position: { x: 5, y: 5 } });
    spy.mockRestore();
    expect(fake.named('ghostty_pane_drop').map((c) => c.args)).toEqual([{ id: 't1', path: '/tmp/it s.txt' }]);
    const dnd = (window as unknown as { __tavik: { dnd: Record<string, unknown> } }).__tavik.dnd;
    expect(Object.keys(dnd).sort()).toEqual(['apply', 'controller', 'hitTest', 'remote', 'store']);
    expect(typeof (dnd.remote as { drop: unknown }).drop).toBe('function');
  });

  it('a terminal dropped from another window is adopted and attached once; other drops change nothing', async () => {
    const { wb, views } = await boot();
    fake.fire('dnd/drop', { payload: { kind: 'terminal', id: 't5', title: 'Shell', cwd: '/w' }, clientX: 10, clientY: 20 });
    await flush();
    expect(leafIds(activeLayout(wb.ws.store.get()).root)).toEqual(['t1', 't5']);
    expect(activeLayout(wb.ws.store.get()).panes.t5).toMatchObject({ kind: 'terminal', id: 't5', cwd: '/w' });
    expect(fake.named('pty_attach').map((c) => (c.args as { id: string }).id)).toEqual(['t1', 't5']);
    expect(views.get('t5')?.attachedTo?.classList.contains('pane-slot')).toBe(true);
    fake.fire('dnd/drop', { payload: { kind: 'terminal', id: 't5', title: 'Shell', cwd: '/w' }, clientX: 0, clientY: 0 });
    fake.fire('dnd/drop', { payload: { kind: 'editor', pane: { id: 'e1' } }, clientX: 0, clientY: 0 });
    fake.fire('dnd/drop', { payload: { kind: 'terminal' }, clientX: 0, clientY: 0 });
    await flush();
    expect(leafIds(activeLayout(wb.ws.store.get()).root)).toEqual(['t1', 't5']);
    expect(fake.named('pty_attach')).toHaveLength(2);
  });

  it('directional focus and menu/run reach the commands', async () => {
    const { wb, views } = await boot();
    key({ key: 'd', code: 'KeyD', ctrlKey: true });
    await flush();
    key({ key: 'ArrowLeft', code: 'ArrowLeft', ctrlKey: true, altKey: true });
    expect(activeLayout(wb.ws.store.get()).focusedPaneId).toBe('t1');
    expect(views.get('t1')?.focused).toBe(true);
    fake.fire('menu/run', { command: 'find.open' });
    expect(views.get('t1')?.finds).toBe(1);
    fake.fire('menu/run', { command: 'no.such.command' });
  });

  it('a terminal title change renames its pane', async () => {
    const { wb, views } = await boot();
    views.get('t1')!.titleHandlers.forEach((h) => h('vim notes.md'));
    expect(activeLayout(wb.ws.store.get()).panes.t1.title).toBe('vim notes.md');
  });

  it('previews a theme over the saved one and returns to it', async () => {
    localStorage.setItem('tavik.themePreference', 'dracula');
    const { wb } = await boot();
    const surface = () => document.documentElement.style.getPropertyValue('--surface');
    expect(surface()).toBe('#282a36');
    wb.previewTheme('github-light');
    expect(surface()).toBe('#ffffff');
    expect(fake.named('set_window_appearance').at(-1)?.args).toEqual({ appearance: 'light', background: '#ffffff' });
    wb.previewTheme(undefined);
    expect(surface()).toBe('#282a36');
    localStorage.removeItem('tavik.themePreference');
  });

  it('with no saved theme and a light system the page is Light+ with appearance auto', async () => {
    await boot();
    expect(document.documentElement.dataset.themeId).toBe(matchMedia('(prefers-color-scheme: dark)').matches ? 'dark-plus' : 'light-plus');
    expect(fake.named('set_window_appearance')[0].args.appearance).toBe('auto');
  });

  it('workspace.jump activates the n-th workspace and ignores numbers past the end', async () => {
    const { wb } = await boot();
    key({ key: 't', code: 'KeyT', ctrlKey: true });
    await flush();
    const ids = wb.ws.store.get().workspaces.map((w) => w.id);
    key({ key: '1', code: 'Digit1', ctrlKey: true });
    expect(wb.ws.store.get().activeId).toBe(ids[0]);
    const before = wb.ws.store.get();
    key({ key: '7', code: 'Digit7', ctrlKey: true });
    expect(wb.ws.store.get()).toBe(before);
  });
});

describe('the README keybindings file', () => {
  const readme = readFileSync(resolve(process.cwd(), '../README.md'), 'utf8');
  const block = /## Keys the shell does not get[\s\S]*?```json\n([\s\S]*?)```/.exec(readme)?.[1] ?? null;
  const letters = ['d', 'w', 'k', 'b', 'f', 'p', 't', 's', 'l', 'q'];
  const ctrl = (l: string) => key({ key: l, code: 'Key' + l.toUpperCase(), ctrlKey: true });

  it('unbinds every Ctrl key the README names, for page and native panes alike', () => {
    const parsed = parseKeybindings(block);
    expect(parsed.ok).toBe(true);
    const reg = new KeybindingRegistry('ctrl');
    for (const b of DEFAULT_BINDINGS) reg.register(b);
    const ctx = { workspaceCount: 2, focusedPane: true, paletteOpen: false, sidebarOpen: true, terminalHasSelection: false,
      pageTerminalFocused: true, editorFocused: true };
    expect(letters.filter((l) => reg.resolve('ctrl+' + l, ctx) === undefined)).toEqual([]);
    if (parsed.ok) for (const b of parsed.bindings) reg.register(b);
    expect(letters.filter((l) => reg.resolve('ctrl+' + l, ctx) !== undefined)).toEqual([]);
    expect(reg.keyEquivalents().filter((c) => letters.some((l) => c === 'ctrl+' + l))).toEqual([]);
  });

  it('hands every Ctrl key the README names back to the shell', async () => {
    expect(block).not.toBeNull();
    await boot();
    expect(ctrl('k').defaultPrevented).toBe(true);
    fake.on('get_user_keybindings', () => ({ json: block }));
    window.dispatchEvent(new Event('focus'));
    await flush();
    expect(toasts.get()).toEqual([]);
    expect(letters.filter((l) => ctrl(l).defaultPrevented)).toEqual([]);
    await flush();
    // No split, no new workspace.
    expect(fake.named('pty_create')).toHaveLength(1);
  });
});
