// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeTransport } from '../support/fake_transport';
import { pageFake } from '../support/page_fake';
import { bootPage, closePage, openPage, settle } from '../support/page_boot';
import { dismissToast, showNotice, showToast, toasts } from '../../src/chrome/toasts';
import { confirmation, confirmDialog } from '../../src/chrome/confirm';
import type { Workbench } from '../../src/workspace/workbench';

// A fixed pause is not enough on a busy machine: the page settles after it.
const flush = () => settle(fake, 40);
let fake: FakeTransport;
let listings: Record<string, Array<{ name: string; path: string; isDir: boolean; isSymlink: boolean }>>;

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  listings = {};
  fake = pageFake().on('fs_list', (a) => listings[a.path as string] ?? []);
  openPage(fake);
});

afterEach(closePage);

const boot = async (): Promise<Workbench> => (await bootPage(flush)).wb;

const git = (over: Record<string, unknown> = {}) => ({
  root: '/w/repo', repoName: 'repo', branch: 'main', isWorktree: false, label: 'main', base: 'origin/main',
  diff: { additions: 1234, deletions: 0, files: 3 }, worktrees: [], ...over,
});
const context = (id: string, c: Record<string, unknown>) =>
  fake.fire('pty/context', { id, context: { cwd: '/w/repo', command: null, lastExit: null, git: null, ...c } });
const $ = (sel: string) => document.querySelector(sel) as HTMLElement | null;
const $$ = (sel: string) => [...document.querySelectorAll(sel)] as HTMLElement[];

describe('pane chrome', () => {
  it('shows outside text literally in the header, the sidebar and the status bar', async () => {
    await boot();
    const evil = '<img src=x onerror=alert(1)>';
    context('t1', { git: git({ label: '<b>branch</b>' }) });
    fake.fire('agent/state', { id: 't1', state: { kind: 'working' }, fields: { title: evil, kind: 'claude' } });
    await flush();
    expect($('.pane-title')?.textContent).toBe(evil);
    expect($('.sidebar-row .row-label')?.textContent).toBe(evil);
    expect($('.status-branch')?.textContent).toBe('<b>branch</b>');
    expect(document.querySelector('img')).toBeNull();
    expect(document.querySelector('b')).toBeNull();
  });

  it('shows folder, branch and diff counts, and no close button with a single pane', async () => {
    await boot();
    context('t1', { git: git() });
    await flush();
    expect($('.status-folder')?.textContent).toBe('repo');
    expect($('.status-branch')?.getAttribute('title')).toBe('repo · base origin/main');
    expect($('.diff-counts')?.textContent).toBe('+1.2k −0');
    expect($('.sidebar-row .row-meta')?.textContent).toBe('main+1.2k −0');
    expect($('.pane-close-btn')).toBeNull();
    ($('.pane-menu-btn') as HTMLButtonElement).click();
    await flush();
    const items = $$('.pane-menu .menu-item').map((b) => b.textContent);
    expect(items).toEqual(['Split right', 'Split down']);
  });

  it('lists workspaces in the sidebar with each pane\'s agent state', async () => {
    const wb = await boot();
    await wb.ws.splitRight('t1');
    await wb.ws.newWorkspaceWithTerminal();
    await flush();
    fake.fire('agent/state', { id: 't1', state: { kind: 'needsYou', reason: 'permission' } });
    fake.fire('agent/state', { id: 't2', state: { kind: 'working' } });
    fake.fire('agent/state', { id: 't3', state: { kind: 'done' } });
    await flush();
    const slots = $$('.group-slot');
    expect(slots).toHaveLength(2);
    expect(slots[0].querySelector('.group-box')).not.toBeNull();
    expect(slots[0].querySelector('.group-box.is-active')).toBeNull();
    const titles = $$('.sidebar-row .row-status [title]').map((e) => e.getAttribute('title'));
    expect(titles).toEqual(['Agent needs your permission', 'Agent working', 'Agent finished']);
    expect($('.sidebar-row.is-focused .row-status [title]')?.getAttribute('title')).toBe('Agent finished');
    // Looking elsewhere turns a finished agent into one that waits for a reply.
    wb.ws.dispatch({ type: 'focusPane', id: 't1' });
    await flush();
    expect($$('.sidebar-row .row-status [title]').map((e) => e.getAttribute('title'))[2]).toBe('Agent is waiting for your reply');
  });

  it('marks an unseen failed command in a background workspace until it is activated', async () => {
    const wb = await boot();
    const first = wb.ws.store.get().activeId!;
    await wb.ws.newWorkspaceWithTerminal();
    context('t1', { command: 'false' });
    context('t1', { command: null, lastExit: 2 });
    await flush();
    expect($('.sidebar-row [title="Exited with error"]')).not.toBeNull();
    wb.ws.dispatch({ type: 'activateWorkspace', id: first });
    await flush();
    expect($('.sidebar-row [title="Exited with error"]')).toBeNull();
  });

  it('confirms closing a busy terminal from its header and cancels on Escape', async () => {
    const wb = await boot();
    await wb.ws.splitRight('t1');
    await flush();
    context('t2', { command: 'sleep 100' });
    await flush();
    const closeBtns = $$('.pane-close-btn');
    expect(closeBtns).toHaveLength(2);
    closeBtns[1].click();
    await flush();
    expect($('.confirm-title')?.textContent).toBe('Close this terminal?');
    expect($('.confirm-body')?.textContent).toBe('"sleep" is still running. Closing will terminate it.');
    expect(document.activeElement?.textContent).toBe('Close');
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    await flush();
    expect($('.confirm-dialog')).toBeNull();
    expect(Object.keys(wb.ws.layout().panes)).toEqual(['t1', 't2']);
    $$('.pane-close-btn')[1].click();
    await flush();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    await flush();
    expect(Object.keys(wb.ws.layout().panes)).toEqual(['t1']);
    expect(fake.named('pty_close').map((c) => c.args.id)).toEqual(['t2']);
  });

  it('shows the command chip with runner, label and duration, and its panel lists the history', async () => {
    await boot();
    context('t1', { command: 'npm run build' });
    await flush();
    expect($('.command-chip .command-label')?.textContent).toBe('build');
    expect($('.command-chip [title="Process running"]')).not.toBeNull();
    context('t1', { command: null, lastExit: 1 });
    await flush();
    expect($('.command-chip [title="Process failed"]')).not.toBeNull();
    expect($('.command-chip .command-duration')?.textContent).toMatch(/ms$/);
    ($('.command-chip') as HTMLButtonElement).click();
    await flush();
    const panel = $('[role="dialog"][aria-label="This pane\'s commands"]')!;
    expect(panel.textContent).toContain('Nothing running right now');
    expect(panel.querySelector('.command-exit')?.textContent).toBe('exit 1');
    (panel.querySelector('[aria-label="Run again"]') as HTMLButtonElement).click();
    await flush();
    expect(fake.named('pty_write').at(-1)?.args).toEqual({ id: 't1', data: 'npm run build\r' });
  });

  it('closes the command panel on a second click of its chip, and on a press elsewhere', async () => {
    await boot();
    context('t1', { command: 'npm run build' });
    await flush();
    const chip = $('.command-chip') as HTMLButtonElement;
    // A real click: the press is its own event, and the page renders in between.
    const press = async (el: HTMLElement) => {
      el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
      await flush();
      el.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, button: 0 }));
      el.click();
      await flush();
    };
    await press(chip);
    expect($('.command-panel')).not.toBeNull();
    await press(chip);
    expect($('.command-panel')).toBeNull();
    await press(chip);
    expect($('.command-panel')).not.toBeNull();
    await press($('.pane-statusbar .status-folder')!);
    expect($('.command-panel')).toBeNull();
  });

  it.each([
    ['/w/repo', { matchPlayLine: 'npm run build', matchCwd: '/w/repo', observerPtyId: 't1', signal: 'term' }],
    ['', { matchPlayLine: 'npm run build', observerPtyId: 't1', signal: 'term' }],
  ])('stopping a command from the folder %j sends %j', async (cwd, args) => {
    await boot();
    fake.on('process_kill', () => { throw 'processKill: process probe unavailable on this OS'; });
    context('t1', { command: 'npm run build', cwd });
    await flush();
    ($('.command-chip') as HTMLButtonElement).click();
    await flush();
    ($('.command-panel [aria-label="Stop process"]') as HTMLButtonElement).click();
    await flush();
    expect(fake.named('process_kill').at(-1)?.args).toStrictEqual(args);
  });
});

describe('sash gestures', () => {
  it('a split sash drag holds the native grids from press to release and re-sends the rectangles on every move', async () => {
    const wb = await boot();
    wb.registry.execute('pane.splitRight');
    await flush();
    const calls: string[] = [];
    wb.host.binder = {
      retheme() {}, dispose() {}, hasSelection: () => false, copy() {}, paste() {},
      beginSashGesture: () => calls.push('begin'), endSashGesture: () => calls.push('end'), syncAll: () => calls.push('sync'),
    } as unknown as typeof wb.host.binder;
    const box = { x: 0, y: 0, left: 0, top: 0, width: 400, height: 300, right: 400, bottom: 300, toJSON: () => ({}) };
    const measure = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue(box as DOMRect);
    const sash = $('.sash')!;
    const pointer = (type: string, clientX: number) =>
      sash.dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, clientX, pointerId: 1 }));
    pointer('pointerdown', 400);
    pointer('pointermove', 380);
    pointer('pointermove', 360);
    pointer('pointerup', 360);
    measure.mockRestore();
    expect(calls).toEqual(['begin', 'sync', 'sync', 'end']);
    await flush();
    const sizes = (wb.ws.layout().root as { sizes?: number[] }).sizes;
    expect(sizes?.[0]).toBeCloseTo(0.45);
  });
});

describe('sidebars', () => {
  it('clamps the left sidebar sash drag, restores the width on a double click, and toggles with its button', async () => {
    const wb = await boot();
    const sash = $('.sidebar-sash-left')!;
    const pointer = (type: string, clientX: number) =>
      sash.dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, clientX, pointerId: 1 }));
    pointer('pointerdown', 240);
    pointer('pointermove', 140);
    await flush();
    expect($('.sidebar-left')?.style.width).toBe('180px');
    pointer('pointerup', 140);
    expect(wb.chrome!.leftWidth.get()).toBe(180);
    sash.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    await flush();
    expect(wb.chrome!.leftWidth.get()).toBe(240);
    await flush();
    expect($('.sidebar-left')?.style.width).toBe('240px');
    expect($('.app-shell')?.classList.contains('sidebar-open')).toBe(true);
    ($('.chrome-leading .icon-btn') as HTMLButtonElement).click();
    await flush();
    expect($('.sidebar-left')).toBeNull();
    expect($('.app-shell')?.classList.contains('sidebar-open')).toBe(false);
  });
});

describe('right sidebar', () => {
  it('lists the active folder, moves with the arrow keys and follows a new file', async () => {
    listings['/w/repo'] = [
      { name: 'src', path: '/w/repo/src', isDir: true, isSymlink: false },
      { name: 'a.ts', path: '/w/repo/a.ts', isDir: false, isSymlink: false },
    ];
    listings['/w/repo/src'] = [{ name: 'main.ts', path: '/w/repo/src/main.ts', isDir: false, isSymlink: false }];
    const wb = await boot();
    context('t1', { cwd: '/w/repo' });
    await flush();
    expect(fake.named('watch_roots').at(-1)?.args).toEqual({ roots: ['/w/repo'] });
    wb.registry.execute('rightSidebar.toggle');
    await flush();
    expect($('.folder-tab.is-active')?.textContent).toBe('R');
    const names = () => $$('.tree-row .tree-name').map((e) => e.textContent);
    expect(names()).toEqual(['src', 'a.ts']);
    const tree = $('.file-tree')!;
    const press = async (key: string) => { tree.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true })); await flush(); };
    await press('ArrowDown');
    await press('ArrowRight');
    expect(names()).toEqual(['src', 'main.ts', 'a.ts']);
    await press('ArrowRight');
    expect($('.tree-row.is-selected .tree-name')?.textContent).toBe('main.ts');
    expect($('.tree-row.is-selected')?.style.paddingLeft).toBe('22px');
    await press('ArrowLeft');
    expect($('.tree-row.is-selected .tree-name')?.textContent).toBe('src');
    await press('ArrowLeft');
    expect(names()).toEqual(['src', 'a.ts']);
    listings['/w/repo'] = [...listings['/w/repo'], { name: 'new.md', path: '/w/repo/new.md', isDir: false, isSymlink: false }];
    fake.fire('fs/changed', { root: '/w/repo', dirs: ['/w/repo'] });
    await flush();
    expect(names()).toEqual(['src', 'a.ts', 'new.md']);
  });
});

describe('pane menu placement', () => {
  afterEach(() => { vi.restoreAllMocks(); });
  // happy-dom lays nothing out: the button and the menu get the rectangles a window would give them.
  const rect = (x: number, y: number, w: number, h: number) =>
    ({ left: x, top: y, right: x + w, bottom: y + h, width: w, height: h, x, y, toJSON() {} }) as DOMRect;
  const placed = async (button: DOMRect, menu = { w: 200, h: 300 }) => {
    const real = HTMLElement.prototype.getBoundingClientRect;
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      if (this.classList.contains('pane-menu-btn')) return button;
      if (this.classList.contains('pane-menu')) return rect(0, 0, menu.w, menu.h);
      return real.call(this);
    });
    ($('.pane-menu-btn') as HTMLButtonElement).click();
    await flush();
    const m = $('.pane-menu')!;
    return [parseFloat(m.style.left), parseFloat(m.style.top)];
  };

  it.each([
    ['under its button', rect(500, 30, 20, 20), [500, 52]],
    ['inside the right edge', rect(window.innerWidth - 30, 30, 20, 20), [window.innerWidth - 204, 52]],
    ['inside the bottom edge', rect(100, window.innerHeight - 40, 20, 20), [100, window.innerHeight - 304]],
  ])('opens %s', async (_, button, want) => {
    await boot();
    expect(await placed(button)).toEqual(want);
  });
});

describe('confirmations about unsaved text', () => {
  const key = (k: string) =>
    (document.activeElement ?? window).dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));

  it('give Cancel the keyboard, so Enter keeps the text; the other answer takes a click or Tab then Enter', async () => {
    await boot();
    const ask = () => confirmDialog({ title: 'Close this file?', body: '', confirm: 'Close', cancel: 'Cancel', danger: true, unsaved: true });
    const first = ask();
    await flush();
    expect(document.activeElement?.textContent).toBe('Cancel');
    key('Enter');
    expect(await first).toBe(false);
    const second = ask();
    await flush();
    ($('.confirm-dialog button.danger') as HTMLButtonElement).focus();
    key('Enter');
    expect(await second).toBe(true);
    const third = ask();
    await flush();
    ($('.confirm-dialog button.danger') as HTMLButtonElement).click();
    expect(await third).toBe(true);
  });
});

describe('native pane cutouts', () => {
  it('cuts the confirmation dialog and the pane menu out of the native panes while shown', async () => {
    const wb = await boot();
    const shown = new Set<HTMLElement>();
    const binder = {
      retheme() {}, dispose() {}, hasSelection: () => false, programTakesKeys: () => false, jump() {}, copy() {}, selectAll() {}, paste() {},
      registerCutout(el: HTMLElement) { shown.add(el); return () => { shown.delete(el); }; },
    };
    wb.host.binder = binder;
    const answer = confirmDialog({ title: 'x', body: 'y', confirm: 'OK', cancel: 'Cancel' });
    await flush();
    expect([...shown].map((e) => e.className)).toEqual(['confirm-dialog']);
    confirmation.get()!.answer(false);
    await answer;
    await flush();
    expect(shown.size).toBe(0);
    ($('.pane-menu-btn') as HTMLButtonElement).click();
    await flush();
    expect([...shown].map((e) => e.className)).toEqual(['popup-menu pane-menu']);
    ($('.popup-backdrop') as HTMLElement).click();
    await flush();
    expect(shown.size).toBe(0);
  });
});

describe('notices', () => {
  // What is shown after each step, and what waits behind it.
  const titles = () => toasts.get().map((t) => t.title);
  const dismissShown = () => toasts.get().at(-1)!.actions![0].onClick();
  const offer = (title: string) => showNotice({ title, actions: [{ label: 'Not now', onClick: () => dismissToast(id) }] });
  let id = 0;

  it.each([
    ['an offer after an error waits behind it', () => { showToast('error', 'bad'); id = offer('offer'); }, ['offer', 'error'], ['offer']],
    ['an error after an offer shows over it', () => { id = offer('offer'); showToast('error', 'bad'); }, ['offer', 'error'], ['offer']],
    ['errors queue, the newest shown', () => { showToast('one'); showToast('two', new Error('boom')); }, ['one', 'two'], ['one']],
    ['the same error again is not queued twice', () => { showToast('one', 'x'); showToast('two'); showToast('one', 'x'); }, ['two', 'one'], ['two']],
    ['an offer replaces an offer, behind the errors', () => { offer('a'); showToast('error'); id = offer('b'); }, ['b', 'error'], ['b']],
  ])('%s', (_name, steps, queued, afterDismiss) => {
    steps();
    expect(titles()).toEqual(queued);
    dismissShown();
    expect(titles()).toEqual(afterDismiss);
    dismissShown();
    expect(toasts.get()).toEqual([]);
  });

  it('draws the shown toast only', async () => {
    await boot();
    showToast("Couldn't parse keybindings.json", 'Unexpected token');
    offer('Enable agent status');
    await flush();
    expect([...document.querySelectorAll('.toast-title')].map((e) => e.textContent)).toEqual(["Couldn't parse keybindings.json"]);
    (document.querySelector('.toast-action') as HTMLButtonElement).click();
    await flush();
    expect([...document.querySelectorAll('.toast-title')].map((e) => e.textContent)).toEqual(['Enable agent status']);
  });

  it('answers an open confirmation with false when another opens', async () => {
    const first = confirmDialog({ title: 'a', body: '', confirm: 'OK', cancel: 'Cancel' });
    const second = confirmDialog({ title: 'b', body: '', confirm: 'OK', cancel: 'Cancel' });
    expect(await first).toBe(false);
    confirmation.get()!.answer(true);
    expect(await second).toBe(true);
  });
});
