// The application menu: one model built from the command registry and the
// shortcuts in force, sent to the native side and drawn behind the menu
// button on platforms without a native menu bar.

import { t } from '../messages/catalogue';
import type { CommandRegistry } from '../keys/command_registry';
import { normaliseChord, type KeybindingRegistry } from '../keys/keybindings';

export type AppMenuItem =
  | { kind: 'command'; id: string; label: string; accelerator?: string; arg?: unknown }
  | { kind: 'role'; role: string; label: string }
  | { kind: 'submenu'; label: string; items: AppMenuItem[] }
  | { kind: 'separator' };
export interface AppMenu { items: AppMenuItem[] }

const SEP: AppMenuItem = { kind: 'separator' };

type Entry = [id: string, labelKey: string, fixed?: string] | 'sep';

// Labels are catalogue keys; the command's own title wins when it has one.
const FILE: Entry[] = [
  ['terminal.new', 'cmd.terminalNew'], ['workspace.new', 'sidebar.newWorkspace'], ['workspace.close', 'cmd.workspaceClose'], 'sep',
  ['pane.splitRight', 'pane.splitRight'], ['pane.splitDown', 'pane.splitDown'], ['pane.close', 'pane.close'],
  ['pane.detach', 'pane.detach'], 'sep',
  ['window.close', 'menu.closeWindow', 'mod+shift+w'], 'sep',
  ['app.quit', 'menu.quit', 'mod+q'],
];
const VIEW: Entry[] = [
  ['sidebar.toggle', 'cmd.sidebarToggle'], ['file.find', 'fileFind.command'], ['palette.toggle', 'cmd.palette'],
  ['find.open', 'cmd.findOpen'], ['keybindings.open', 'cmd.keybindingsOpen'], 'sep',
  ['devtools.open', 'cmd.devtools'], ['agentHooks.install', 'cmd.agentHooksInstall'], ['updater.check', 'cmd.updateCheck'],
];

export function buildAppMenu(registry: CommandRegistry, keys: KeybindingRegistry): AppMenu {
  // Commands are looked up when the model is built: areas that register
  // later (updates, agent hooks) show their titles once they have.
  const item = ([id, labelKey, fixed]: [string, string, string?]): AppMenuItem => {
    const cmd = registry.get(id);
    const label = fixed ? t(labelKey) ?? id : cmd?.title || t(labelKey) || id;
    const accelerator = fixed ?? keys.keyFor(id);
    const out: AppMenuItem = { kind: 'command', id, label };
    if (accelerator !== undefined) out.accelerator = accelerator;
    return out;
  };
  const list = (entries: Entry[]) => entries.map((e) => (e === 'sep' ? SEP : item(e)));
  return {
    items: [
      { kind: 'role', role: 'appMenu', label: t('menu.app') ?? 'Tavik' },
      { kind: 'submenu', label: t('menu.file') ?? 'File', items: list(FILE) },
      { kind: 'submenu', label: t('menu.view') ?? 'View', items: list(VIEW) },
      { kind: 'role', role: 'editMenu', label: t('menu.edit') ?? 'Edit' },
      { kind: 'role', role: 'windowMenu', label: t('menu.window') ?? 'Window' },
    ],
  };
}

const EDIT_ROWS: Array<[string, string, string] | 'sep'> = [
  ['dom.edit.undo', 'menu.undo', 'mod+z'], ['dom.edit.redo', 'menu.redo', 'mod+shift+z'], 'sep',
  ['dom.edit.cut', 'menu.cut', 'mod+x'], ['dom.edit.copy', 'menu.copy', 'mod+c'],
  ['dom.edit.paste', 'menu.paste', 'mod+v'], ['dom.edit.selectAll', 'menu.selectAll', 'mod+a'],
];

// The model as the in-page menu draws it: the standard menus the page
// supplies itself, the application menu dropped.
export function inPageMenu(model: AppMenu): AppMenuItem[] {
  const convert = (items: ReadonlyArray<AppMenuItem>): AppMenuItem[] => items.flatMap((it): AppMenuItem[] => {
    if (it.kind === 'submenu') return [{ kind: 'submenu', label: it.label, items: convert(it.items) }];
    if (it.kind !== 'role') return [it];
    if (it.role === 'editMenu') {
      return [{
        kind: 'submenu', label: it.label || t('menu.edit') || 'Edit',
        items: EDIT_ROWS.map((r) => (r === 'sep' ? SEP : { kind: 'command', id: r[0], label: t(r[1]) ?? r[0], accelerator: r[2] })),
      }];
    }
    if (it.role === 'windowMenu') {
      return [{
        kind: 'submenu', label: it.label || t('menu.window') || 'Window',
        items: [
          { kind: 'command', id: 'dom.window.minimize', label: t('menu.minimize') ?? 'Minimize' },
          { kind: 'command', id: 'dom.window.maximize', label: t('menu.maximize') ?? 'Maximize' },
        ],
      }];
    }
    return [];
  });
  return convert(model.items);
}

export interface MenuRunner {
  execute: (id: string, arg?: unknown) => unknown;
  minimize: () => Promise<unknown>;
  toggleMaximize: () => Promise<unknown>;
  // An Edit row on what had the keyboard before the menu opened.
  editCommand?: (name: string) => unknown;
}

const EDIT_COMMANDS: Record<string, string> = {
  'dom.edit.undo': 'undo', 'dom.edit.redo': 'redo', 'dom.edit.cut': 'cut',
  'dom.edit.copy': 'copy', 'dom.edit.paste': 'paste', 'dom.edit.selectAll': 'selectAll',
};

// Answers what the row started (a command's answer), for the focus to follow.
export function runMenuRow(row: { id: string; arg?: unknown }, run: MenuRunner): unknown {
  const edit = EDIT_COMMANDS[row.id];
  if (edit) return (run.editCommand ?? ((name: string) => { document.execCommand(name); }))(edit);
  if (row.id === 'dom.window.minimize') { run.minimize().catch(() => {}); return undefined; }
  if (row.id === 'dom.window.maximize') { run.toggleMaximize().catch(() => {}); return undefined; }
  return run.execute(row.id, row.arg);
}

// The accelerator as the in-page menu shows it.
export const shownAccelerator = (accelerator: string, mod: 'ctrl' | 'cmd') => normaliseChord(accelerator, mod);
