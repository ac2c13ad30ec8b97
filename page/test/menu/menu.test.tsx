// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { CommandRegistry } from '../../src/keys/command_registry';
import { KeybindingRegistry, UserBindings } from '../../src/keys/keybindings';
import { DEFAULT_BINDINGS } from '../../src/keys/default_bindings';
import { buildAppMenu, inPageMenu, runMenuRow, type AppMenuItem } from '../../src/menu/model';
import { AppMenuButton } from '../../src/menu/view';
import { overlayHolds } from '../../src/chrome/overlay';
import { setLocale } from '../../src/messages/catalogue';

// The commands the page registers, with titles as the page gives them.
const TITLED: Array<[string, string | undefined]> = [
  ['terminal.new', 'New terminal'], ['workspace.new', 'New workspace'], ['workspace.close', 'Close workspace'],
  ['pane.splitRight', 'Split right'], ['pane.splitDown', 'Split down'], ['pane.close', 'Close pane'],
  ['pane.detach', 'Detach to new window'], ['window.close', undefined], ['app.quit', undefined],
  ['sidebar.toggle', 'Toggle sidebar'], ['file.find', 'Go to File…'], ['palette.toggle', 'Command palette'],
  ['find.open', 'Find'], ['keybindings.open', 'Keyboard Shortcuts'], ['devtools.open', 'Open DevTools'],
];

function setup(mod: 'ctrl' | 'cmd' = 'ctrl') {
  const registry = new CommandRegistry();
  const keys = new KeybindingRegistry(mod);
  const ran: Array<[string, unknown]> = [];
  for (const [id, title] of TITLED) registry.register({ id, title, run: (arg) => { ran.push([id, arg]); } });
  for (const b of DEFAULT_BINDINGS) keys.register(b);
  return { registry, keys, ran };
}

const cmd = (id: string, label: string, accelerator?: string): AppMenuItem =>
  accelerator ? { kind: 'command', id, label, accelerator } : { kind: 'command', id, label };
const sep: AppMenuItem = { kind: 'separator' };

describe('application menu model', () => {
  it('is the table of the File and View menus with the default accelerators', () => {
    setLocale('en');
    const { registry, keys } = setup();
    expect(buildAppMenu(registry, keys)).toEqual({
      items: [
        { kind: 'role', role: 'appMenu', label: 'Tavik' },
        {
          kind: 'submenu', label: 'File', items: [
            cmd('terminal.new', 'New terminal'), cmd('workspace.new', 'New workspace', 'ctrl+t'),
            cmd('workspace.close', 'Close workspace'), sep,
            cmd('pane.splitRight', 'Split right', 'ctrl+d'), cmd('pane.splitDown', 'Split down', 'ctrl+shift+d'),
            cmd('pane.close', 'Close pane', 'ctrl+w'), cmd('pane.detach', 'Detach to new window'), sep,
            cmd('window.close', 'Close Window', 'mod+shift+w'), sep, cmd('app.quit', 'Quit Tavik', 'mod+q'),
          ],
        },
        {
          kind: 'submenu', label: 'View', items: [
            cmd('sidebar.toggle', 'Toggle sidebar', 'ctrl+b'), cmd('file.find', 'Go to File…', 'ctrl+p'),
            cmd('palette.toggle', 'Command palette', 'ctrl+shift+p'), cmd('find.open', 'Find', 'ctrl+f'),
            cmd('keybindings.open', 'Keyboard Shortcuts'), sep,
            cmd('devtools.open', 'Open DevTools', 'ctrl+shift+i'),
            // not registered yet: the catalogue's label, looked up again at every build
            cmd('agentHooks.install', 'Install agent hooks'), cmd('updater.check', 'Check for Updates…'),
          ],
        },
        { kind: 'role', role: 'editMenu', label: 'Edit' },
        { kind: 'role', role: 'windowMenu', label: 'Window' },
      ],
    });
  });

  it('follows user bindings, except for the two fixed accelerators, and later registrations', () => {
    const { registry, keys } = setup();
    const user = new UserBindings(keys, () => {});
    user.apply(JSON.stringify([
      { key: 'ctrl+alt+n', command: 'terminal.new' }, { key: 'ctrl+alt+w', command: 'window.close' },
      { key: 'ctrl+alt+q', command: 'app.quit' },
    ]));
    registry.register({ id: 'updater.check', title: 'Check now', run: () => {} });
    const flat = buildAppMenu(registry, keys).items.flatMap((i) => (i.kind === 'submenu' ? i.items : []));
    const find = (id: string) => flat.find((i) => i.kind === 'command' && i.id === id);
    expect(find('terminal.new')).toEqual(cmd('terminal.new', 'New terminal', 'ctrl+alt+n'));
    expect(find('window.close')).toEqual(cmd('window.close', 'Close Window', 'mod+shift+w'));
    expect(find('app.quit')).toEqual(cmd('app.quit', 'Quit Tavik', 'mod+q'));
    expect(find('updater.check')).toEqual(cmd('updater.check', 'Check now'));
  });

  it('in the page: no application menu, Edit and Window filled in, any other role dropped', () => {
    const menu = inPageMenu({
      items: [
        { kind: 'role', role: 'appMenu', label: 'Tavik' },
        { kind: 'submenu', label: 'Nested', items: [{ kind: 'role', role: 'editMenu', label: '' }, { kind: 'role', role: 'services', label: 'S' }] },
        { kind: 'role', role: 'windowMenu', label: 'Win' },
        sep,
      ],
    });
    expect(menu).toEqual([
      {
        kind: 'submenu', label: 'Nested', items: [{
          kind: 'submenu', label: 'Edit', items: [
            cmd('dom.edit.undo', 'Undo', 'mod+z'), cmd('dom.edit.redo', 'Redo', 'mod+shift+z'), sep,
            cmd('dom.edit.cut', 'Cut', 'mod+x'), cmd('dom.edit.copy', 'Copy', 'mod+c'),
            cmd('dom.edit.paste', 'Paste', 'mod+v'), cmd('dom.edit.selectAll', 'Select All', 'mod+a'),
          ],
        }],
      },
      { kind: 'submenu', label: 'Win', items: [cmd('dom.window.minimize', 'Minimize'), cmd('dom.window.maximize', 'Maximize')] },
      sep,
    ]);
    expect(inPageMenu({ items: [{ kind: 'role', role: 'appMenu', label: 'Tavik' }] })).toEqual([]);
  });

  it('rows run the document\'s editing commands, the window commands or the page command', async () => {
    const run = {
      execute: vi.fn(), editCommand: vi.fn(),
      minimize: vi.fn(() => Promise.reject(new Error('no'))), toggleMaximize: vi.fn(() => Promise.resolve(null)),
    };
    runMenuRow({ id: 'dom.edit.selectAll' }, run);
    runMenuRow({ id: 'dom.window.minimize' }, run);
    runMenuRow({ id: 'dom.window.maximize' }, run);
    runMenuRow({ id: 'workspace.jump', arg: 2 }, run);
    await Promise.resolve();
    expect(run.editCommand).toHaveBeenCalledWith('selectAll');
    expect(run.minimize).toHaveBeenCalledTimes(1);
    expect(run.toggleMaximize).toHaveBeenCalledTimes(1);
    expect(run.execute).toHaveBeenCalledWith('workspace.jump', 2);
  });
});

describe('in-page menu', () => {
  afterEach(() => { render(null, document.body); });

  it('opens from the button, shows menu-form accelerators, runs a row and holds the overlay while open', async () => {
    setLocale('en');
    const { registry, keys, ran } = setup();
    const tick = () => new Promise((r) => setTimeout(r, 60));
    render(<AppMenuButton mod="ctrl" build={() => buildAppMenu(registry, keys)}
      run={{ execute: (id, arg) => registry.execute(id, arg), minimize: async () => null, toggleMaximize: async () => null }} />,
    document.body);
    const button = document.querySelector<HTMLButtonElement>('.app-menu-button')!;
    expect(button.getAttribute('aria-label')).toBe('Tavik');
    button.click();
    await tick();
    expect(overlayHolds.get()).toBe(1);
    const top = [...document.querySelectorAll('.app-menu-panel > .app-menu-sub > .app-menu-row')].map((b) => b.textContent);
    expect(top).toEqual(['File', 'View', 'Edit', 'Window']);
    document.querySelectorAll<HTMLElement>('.app-menu-sub')[1].dispatchEvent(new MouseEvent('mouseenter', { bubbles: false }));
    await tick();
    const row = document.querySelector<HTMLButtonElement>('[data-command="palette.toggle"]')!;
    expect(row.querySelector('.app-menu-accel')?.textContent).toBe('Ctrl+Shift+P');
    row.click();
    await tick();
    expect(ran).toEqual([['palette.toggle', undefined]]);
    expect(document.querySelector('.app-menu-panel')).toBeNull();
    expect(overlayHolds.get()).toBe(0);
    button.click();
    await tick();
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await tick();
    expect(document.querySelector('.app-menu-panel')).toBeNull();
    button.click();
    await tick();
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    await tick();
    expect(document.querySelector('.app-menu-panel')).toBeNull();
    expect(overlayHolds.get()).toBe(0);
  });
});
