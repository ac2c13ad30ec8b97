// @vitest-environment happy-dom
// The palette, Go to File and the overlay yield in a booted page.
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import type { FakeTransport } from '../support/fake_transport';
import { pageFake } from '../support/page_fake';
import { bootPage, closePage, openPage, settle } from '../support/page_boot';
import { confirmDialog } from '../../src/chrome/confirm';
import { overlayHolds } from '../../src/chrome/overlay';

// A fixed pause is not enough on a busy machine: the page settles after it.
const flush = () => settle(fake, 40);
let fake: FakeTransport;

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  localStorage.removeItem('tavik.themePreference');
  fake = pageFake();
  openPage(fake);
});

afterEach(() => {
  closePage();
  localStorage.removeItem('tavik.themePreference');
});

const boot = () => bootPage(flush);

const $ = (sel: string) => document.querySelector(sel) as HTMLElement | null;
const $$ = (sel: string) => [...document.querySelectorAll(sel)] as HTMLElement[];
const press = (init: KeyboardEventInit, target: EventTarget = document.activeElement ?? window) => {
  const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(e);
  return e;
};
const palettePress = { key: 'P', code: 'KeyP', ctrlKey: true, shiftKey: true };
const findPress = { key: 'p', code: 'KeyP', ctrlKey: true };
const type = async (text: string) => {
  const input = $('.palette-input') as HTMLInputElement;
  input.value = text;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  await flush();
};
const surface = () => document.documentElement.style.getPropertyValue('--surface');

describe('command palette in the page', () => {
  it('key labels are the bindings in force, written as on Linux: the palette and the sidebar button', async () => {
    await boot();
    const labels = async () => {
      press(palettePress, window);
      await flush();
      const keyOf = (id: string) => $(`.palette-row[data-id="${id}"] .palette-key`)?.textContent ?? null;
      const shown = {
        'workspace.new': keyOf('workspace.new'), 'rightSidebar.toggle': keyOf('rightSidebar.toggle'),
        'pane.focusLeft': keyOf('pane.focusLeft'), 'terminal.zoomIn': keyOf('terminal.zoomIn'),
      };
      press({ key: 'Escape', code: 'Escape' });
      await flush();
      const button = $('.chrome-leading .icon-btn')!;
      button.dispatchEvent(new Event('pointerenter'));
      return { shown, sidebar: button.title };
    };
    expect(await labels()).toEqual({
      shown: { 'workspace.new': 'Ctrl+T', 'rightSidebar.toggle': 'Ctrl+Alt+B', 'pane.focusLeft': 'Ctrl+Alt+Left',
        'terminal.zoomIn': 'Ctrl+Shift+=' },
      sidebar: 'Toggle sidebar (Ctrl+B)',
    });
    fake.on('get_user_keybindings', () => ({
      json: '[{"key":"ctrl+alt+n","command":"workspace.new"},{"key":"shift+f9","command":"sidebar.toggle"}]',
    }));
    window.dispatchEvent(new Event('focus'));
    await flush();
    expect(await labels()).toMatchObject({ shown: { 'workspace.new': 'Ctrl+Alt+N' }, sidebar: 'Toggle sidebar (Shift+F9)' });
  });

  it('lists commands with key hints, narrows as you type, previews themes and restores on Escape', async () => {
    localStorage.setItem('tavik.themePreference', 'dracula');
    const { wb, views } = await boot();
    expect(press(palettePress, window).defaultPrevented).toBe(true);
    await flush();
    const box = $('.palette[role="dialog"]')!;
    expect(box.getAttribute('aria-label')).toBe('Command palette');
    expect(document.activeElement).toBe($('.palette-input'));
    expect(($('.palette-input') as HTMLInputElement).placeholder).toBe('Type a command…');
    const row = $('.palette-row[data-id="workspace.new"]')!;
    expect(row.querySelector('.palette-label')?.textContent).toBe('New workspace');
    expect(row.querySelector('.palette-key')?.textContent).toBe('Ctrl+T');
    expect($$('.palette-row').length).toBe(wb.registry.list().filter((c) => c.title).length);

    await type('tema');
    expect($$('.palette-row').map((r) => r.dataset.id)).toEqual(wb.registry.list().map((c) => c.id).filter((id) => id.startsWith('theme.set.')));
    await type('nord');
    expect($$('.palette-row').map((r) => r.dataset.id)).toEqual(['theme.set.nord']);
    expect(surface()).toBe('#2e3440');
    await type('zz-nothing');
    expect($('.palette-empty')?.textContent).toBe('No matching commands');
    expect(surface()).toBe('#282a36');
    await type('nord');
    views.get('t1')!.focused = false;
    press({ key: 'Escape' });
    await flush();
    expect($('.palette')).toBeNull();
    expect(surface()).toBe('#282a36');
    expect(views.get('t1')?.focused).toBe(true);

    press(palettePress, window);
    await flush();
    await type('nord');
    press({ key: 'Enter' });
    await flush();
    expect($('.palette')).toBeNull();
    expect(surface()).toBe('#2e3440');
    expect(localStorage.getItem('tavik.themePreference')).toBe('nord');
  });

  it('the bindings stay active in the field: Ctrl+P swaps to Go to File and back, Ctrl+Shift+P closes', async () => {
    await boot();
    press(palettePress, window);
    await flush();
    press(findPress);
    await flush();
    expect($('.palette.file-find')?.getAttribute('aria-label')).toBe('Go to File…');
    expect($('.palette:not(.file-find)')).toBeNull();
    // no git repository and no folder tabs: nothing to search
    expect($('.palette-empty')?.textContent).toBe('No matching files');
    expect(fake.named('fs_find')).toEqual([]);
    press(findPress);
    await flush();
    expect($('.palette')).toBeNull();
    press(palettePress, window);
    await flush();
    press(palettePress);
    await flush();
    expect($('.palette')).toBeNull();
    // picking "Go to File…" from the palette leaves only Go to File open
    press(palettePress, window);
    await flush();
    await type('go to file');
    press({ key: 'Enter' });
    await flush();
    expect($('.palette.file-find')).not.toBeNull();
    expect($$('.palette')).toHaveLength(1);
    // a click on the backdrop closes
    $('.palette-backdrop')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true }));
    await flush();
    expect($('.palette')).toBeNull();
  });

  it('Go to File over two worktrees: scope line, badges, outside text as text, a pick opens and reveals the file', async () => {
    const wt = [
      { root: '/w/repo', branch: 'main', isMain: true, isCurrent: true },
      { root: '/w/repo-feat', branch: '<b>feat</b>', isMain: false, isCurrent: false },
    ];
    fake.fire('pty/context', { id: 't1', context: {} });
    fake.on('fs_list', (a) => (a.path === '/w/repo' ? [{ name: 'src', path: '/w/repo/src', isDir: true, isSymlink: false }]
      : a.path === '/w/repo/src' ? [{ name: 'main.ts', path: '/w/repo/src/main.ts', isDir: false, isSymlink: false }] : []));
    fake.on('fs_read', () => ({ text: 'x\n', truncated: false, binary: false }));
    fake.on('fs_find', (a) => (a.query === 'mts' ? [
      { path: '/w/repo/src/main.ts', root: '/w/repo', relPath: 'src/main.ts', score: 9 },
      { path: '/w/repo-feat/<img src=x onerror=alert(1)>.ts', root: '/w/repo-feat', relPath: '<img src=x onerror=alert(1)>.ts', score: 3 },
    ] : []));
    const { wb } = await boot();
    fake.fire('pty/context', {
      id: 't1',
      context: { cwd: '/w/repo', command: null, lastExit: null, git: { root: '/w/repo', repoName: 'repo', branch: 'main', isWorktree: false, label: 'main', base: '', diff: { additions: 0, deletions: 0, files: 0 }, worktrees: wt } },
    });
    await flush();
    press(findPress, window);
    await flush();
    expect($('.palette-scope')?.textContent).toBe('Searching 2 worktrees');
    expect(fake.named('fs_find')[0].args).toEqual({ roots: ['/w/repo', '/w/repo-feat'], query: '', limit: 50, includeHidden: null });
    await type('mts');
    const rows = $$('.file-row');
    expect(rows.map((r) => r.querySelector('.palette-label')?.textContent)).toEqual(['main.ts', '<img src=x onerror=alert(1)>.ts']);
    expect(rows.map((r) => r.querySelector('.palette-detail')?.textContent ?? '')).toEqual(['src', '']);
    expect(rows.map((r) => r.querySelector('.palette-badge')?.textContent)).toEqual(['main · repo', '<b>feat</b> · repo-feat']);
    expect($('.file-row img, .file-row b')).toBeNull();
    // The right sidebar shows the row's root: the tree shows the file once it is open.
    wb.chrome!.rightOpen.set(true);
    await flush();
    press({ key: 'Enter' }, $('.palette-input')!);
    await flush();
    await flush();
    expect($('.palette')).toBeNull();
    const editor = Object.values(wb.ws.layout().panes).find((p) => p.kind === 'editor');
    expect(editor).toMatchObject({ kind: 'editor', activePath: '/w/repo/src/main.ts' });
    for (let i = 0; i < 50 && !wb.chrome!.files.selected.get(); i++) await flush();
    expect(wb.chrome!.files.selected.get()).toEqual({ root: '/w/repo', path: '/w/repo/src/main.ts' });
    await flush();
    expect($('.tree-row.is-selected .tree-name')?.textContent).toBe('main.ts');
  });

  it('Go to File draws the rows in view, more as the selection or the scroll moves down, and asks once a key', async () => {
    fake.fire('pty/context', { id: 't1', context: {} });
    const many = Array.from({ length: 50 }, (_, i) => ({ path: `/w/r/f${i}.ts`, root: '/w/r', relPath: `f${i}.ts`, score: 50 - i }));
    fake.on('fs_find', (a) => (a.query === '' ? [] : many.slice()));
    const { wb } = await boot();
    wb.chrome!.files.tabs.set([{ root: '/w/r' } as never]);
    press(findPress, window);
    await flush();
    await type('f');
    const names = () => $$('.file-row').map((r) => r.querySelector('.palette-label')?.textContent);
    expect(names()).toEqual(many.slice(0, 16).map((r) => `f${many.indexOf(r)}.ts`));
    expect(fake.named('fs_find').map((c) => c.args.query)).toEqual(['', 'f']);
    for (let i = 0; i < 20; i++) press({ key: 'ArrowDown' }, $('.palette-input')!);
    await flush();
    expect($$('.file-row').length).toBe(29);
    expect($('.file-row.is-selected .palette-label')?.textContent).toBe('f20.ts');
    $('.palette-list')!.dispatchEvent(new Event('scroll'));
    await flush();
    expect($$('.file-row').length).toBe(32);
    // A new list starts again from its first screenful.
    await type('f1');
    expect($$('.file-row').length).toBe(16);
    expect($('.file-row.is-selected .palette-label')?.textContent).toBe('f0.ts');
  });

  it('sends the menu at start and again only after a reload that changed the bindings', async () => {
    await boot();
    expect(fake.named('set_application_menu')).toHaveLength(1);
    window.dispatchEvent(new Event('focus'));
    await flush();
    expect(fake.named('set_application_menu')).toHaveLength(1);
    fake.on('get_user_keybindings', () => ({ json: '[{"key":"ctrl+alt+n","command":"terminal.new"}]' }));
    window.dispatchEvent(new Event('focus'));
    await flush();
    const sent = fake.named('set_application_menu');
    expect(sent).toHaveLength(2);
    expect(JSON.stringify(sent[1].args.menu)).toContain('{"kind":"command","id":"terminal.new","label":"New terminal","accelerator":"ctrl+alt+n"}');
  });

  it('exposes the per-pane contexts and session records for probes', async () => {
    const { wb } = await boot();
    const probe = (window as unknown as { __tavik: { contexts: unknown; terminalPanes: unknown } }).__tavik;
    expect(probe.contexts).toBe(wb.chrome!.sessions.contexts);
    expect(probe.terminalPanes).toBe(wb.chrome!.sessions.records);
  });
});

describe('overlay yield of native panes', () => {
  beforeEach(() => { fake.on('ghostty_native_mode', () => true); });

  const sent = (from: number) => fake.calls.slice(from).map((c) => c.cmd)
    .filter((c) => ['ghostty_panes_overlay', 'ghostty_pane_blur_all', 'ghostty_pane_focus', 'ghostty_pane_key_event'].includes(c));

  it('the palette and a confirmation yield the panes, take no keys for them and give the focus back', async () => {
    await boot();
    expect(fake.named('ghostty_set_key_equivalents')[0].args.bindings).toContain('ctrl+shift+p');
    let from = fake.calls.length;
    press({ key: 'x', code: 'KeyX' }, window);
    await flush();
    expect(sent(from)).toEqual(['ghostty_pane_key_event']);

    from = fake.calls.length;
    press(palettePress, window);
    await flush();
    press({ key: 'l', code: 'KeyL' });
    press({ key: 's', code: 'KeyS' }, window);
    await flush();
    press({ key: 'Escape' });
    await flush();
    expect(sent(from)).toEqual(['ghostty_panes_overlay', 'ghostty_pane_blur_all', 'ghostty_panes_overlay', 'ghostty_pane_focus']);
    expect(fake.named('ghostty_panes_overlay').map((c) => c.args.on)).toEqual([true, false]);
    expect(fake.named('ghostty_pane_focus').at(-1)?.args).toEqual({ id: 't1' });

    from = fake.calls.length;
    const answer = confirmDialog({ title: 'Sure?', body: '', confirm: 'Yes', cancel: 'No' });
    await flush();
    press({ key: 'y', code: 'KeyY' }, window);
    press({ key: 'Escape' }, window);
    expect(await answer).toBe(false);
    await flush();
    expect(sent(from)).toEqual(['ghostty_panes_overlay', 'ghostty_pane_blur_all', 'ghostty_panes_overlay', 'ghostty_pane_focus']);
    expect(overlayHolds.get()).toBe(0);
  });

  it('an editor beside native panes has the keyboard again after a question, a tab menu or a pick', async () => {
    fake.on('fs_read', () => ({ text: 'x\n', truncated: false, binary: false }));
    // happy-dom reports a DOM selection set by the editor in the middle of the editor's own update; the editor needs none here.
    const send = document.dispatchEvent.bind(document);
    const quiet = vi.spyOn(document, 'dispatchEvent').mockImplementation((e) => e.type === 'selectionchange' || send(e));
    onTestFinished(() => quiet.mockRestore());
    const { wb } = await boot();
    await wb.editor!.openFile({ cwd: '/w', path: '/w/a.md' });
    await flush();
    const id = wb.ws.layout().focusedPaneId!;
    const view = wb.editor!.core.host.get(id)!.getView()!;
    const inEditor = () => view.dom.contains(document.activeElement);
    view.dispatch({ changes: { from: 0, insert: 'unsaved ' } });
    view.focus();
    expect(inEditor()).toBe(true);
    // "Close this file?" cancelled with Escape, then with the Cancel button.
    for (const cancel of ['Escape', 'button'] as const) {
      void wb.editor!.closeTab(id, '/w/a.md');
      await flush();
      expect($('.confirm-dialog')).not.toBeNull();
      expect(inEditor()).toBe(false);
      if (cancel === 'Escape') press({ key: 'Escape' });
      else ($$('.confirm-dialog button').find((b) => b.textContent === 'Cancel') as HTMLButtonElement).click();
      await flush();
      expect($('.confirm-dialog')).toBeNull();
      expect(inEditor()).toBe(true);
    }
    // The tab menu dismissed with a click beside it.
    $('.editor-tab')!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }));
    await flush();
    expect($('.context-menu')).not.toBeNull();
    (document.activeElement as HTMLElement | null)?.blur();
    $('.popup-backdrop')!.click();
    await flush();
    expect($('.context-menu')).toBeNull();
    expect(inEditor()).toBe(true);
    expect(wb.editor!.core.host.get(id)!.textOf('/w/a.md')).toBe('unsaved x\n');
  });
});
