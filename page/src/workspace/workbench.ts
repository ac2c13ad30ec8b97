// The window's page commands: what each named action does, and the
// default key bindings that name them.

import { CommandRegistry } from '../keys/command_registry';
import { KeybindingRegistry } from '../keys/keybindings';
import { DEFAULT_BINDINGS } from '../keys/default_bindings';
import { activeLayout, activeWorkspace, allPaneIds, cycleLeaf, directionalTarget, leafIds, workspaceOf, type FocusDir, type PaneRecord } from './layout';
import { t, tf } from '../messages/catalogue';
import { showToast } from '../chrome/toasts';
import { confirmation, confirmDialog, nameList, type ConfirmOptions } from '../chrome/confirm';
import { THEMES, DEFAULT_FONT_SIZE } from '../terminal/themes';
import type { WorkspaceStore } from './workspace_store';
import { COLUMN_MIN_PX, ROW_MIN_PX, SASH_PX } from './sash';
import type { Switcher } from './switcher';
import type { TerminalHost } from '../terminal/terminal_host';
import type { PageRuntime } from '../runtime/runtime';
import { confirmPaneClose, type Chrome } from '../chrome/chrome_model';
import type { Editor } from '../editor';
import type { PaletteController } from '../palette/controller';

// Whether halving the pane leaves both halves at least as large as a sash
// drag allows; says why not. A pane the page does not show is not measured.
export function roomToSplit(paneId: string, orientation: 'row' | 'column'): boolean {
  const el = typeof document === 'undefined' ? undefined
    : [...document.querySelectorAll<HTMLElement>('.workspace [data-pane-id]')].find((e) => e.dataset.paneId === paneId);
  if (!el) return true;
  const box = el.getBoundingClientRect();
  const length = orientation === 'row' ? box.width : box.height;
  if (length === 0) return true;
  const min = orientation === 'row' ? ROW_MIN_PX : COLUMN_MIN_PX;
  if ((length - SASH_PX) / 2 >= min) return true;
  showToast(t(orientation === 'row' ? 'toast.splitTooNarrow' : 'toast.splitTooLow') ?? '');
  return false;
}

export interface Workbench {
  rt: PageRuntime;
  ws: WorkspaceStore;
  switcher: Switcher;
  host: TerminalHost;
  registry: CommandRegistry;
  keys: KeybindingRegistry;
  setThemePreference(choice: string): void;
  // Shows a theme for a moment (the palette's selection); undefined ends it.
  previewTheme(choice: string | undefined): void;
  fontSize(): number;
  setFontSize(size: number): number;
  confirm?: (o: ConfirmOptions) => Promise<boolean>;
  // The window's chrome models; present once the page has booted.
  chrome?: Chrome;
  editor?: Editor;
  // The command palette and Go to File (also a picker for other areas).
  palette?: PaletteController;
}

// Ends the sessions of terminal panes a close removed, then lets a detached
// window that has nothing left close itself.
export async function finishClose(wb: Workbench, removed: PaneRecord[], endSessions = true): Promise<void> {
  for (const p of removed) {
    if (p.kind !== 'terminal') continue;
    if (endSessions) void wb.host.close(p.id);
    else wb.host.detachView(p.id);
  }
  if (!wb.rt.isMain && allPaneIds(wb.ws.store.get()).length === 0) await wb.rt.commands.windowClose();
}

function closableFocused(wb: Workbench): PaneRecord | undefined {
  const s = wb.ws.store.get();
  const layout = activeLayout(s);
  const id = layout.focusedPaneId;
  if (!id) return undefined;
  const need = wb.rt.isMain ? 2 : 1;
  return allPaneIds(s).length >= need ? layout.panes[id] : undefined;
}

async function busyNames(wb: Workbench, ids: ReadonlyArray<string>): Promise<string[]> {
  const wanted = new Set(ids);
  const busy = await wb.rt.commands.listBusyTerminals().catch(() => []);
  return busy.filter((b) => wanted.has(b.id)).map((b) => b.name);
}

const ask = (wb: Workbench, o: ConfirmOptions) => (wb.confirm ?? confirmDialog)(o);

export function focusPane(wb: Workbench, target: string): void {
  const before = activeLayout(wb.ws.store.get()).focusedPaneId;
  wb.ws.dispatch({ type: 'focusPane', id: target });
  const view = wb.host.get(target);
  if (view) view.focus();
  else if (before) wb.host.get(before)?.blur();
}

// Gives the keyboard to the layout's focused pane: its page-drawn terminal or
// its editor. A native terminal gets it from the native side as the overlay ends.
export function focusFocusedPane(wb: Workbench): void {
  const id = activeLayout(wb.ws.store.get()).focusedPaneId;
  if (id === undefined) return;
  const view = wb.host.get(id);
  if (view) view.focus();
  else wb.editor?.core.host.get(id)?.focus();
}

// After a palette, menu or popup closed, or a command ran from one: the
// keyboard goes back to the focused pane, the one the command acted on,
// unless something took it meanwhile (another dialog, a field or a view the
// command focused). `from` is what closed; the keyboard still there is lost.
export function returnKeyboard(wb: Workbench, from?: Element | null): void {
  if (wb.palette?.isOpen || confirmation.get() !== null) return;
  const a = typeof document === 'undefined' ? null : document.activeElement;
  if (a && a !== document.body && a.isConnected && !(from && from.contains(a))) return;
  focusFocusedPane(wb);
}

// Runs what a menu or palette row does, then hands the keyboard back, once
// at once and once more when the command has finished.
export function runThenReturn(wb: Workbench, run: () => unknown, from?: Element | null): void {
  let out: unknown;
  try {
    out = run();
  } finally {
    returnKeyboard(wb, from);
  }
  if (out instanceof Promise) void out.then(() => returnKeyboard(wb, from), () => returnKeyboard(wb, from));
}

export async function handlePtyExit(wb: Workbench, id: string): Promise<void> {
  if (workspaceOf(wb.ws.store.get(), id)) {
    await finishClose(wb, wb.ws.closePane(id));
  } else {
    void wb.host.close(id);
    if (!wb.rt.isMain && allPaneIds(wb.ws.store.get()).length === 0) await wb.rt.commands.windowClose();
  }
}

// The pane-close flow of the header button, the pane menu and pane.close:
// a busy terminal is confirmed first, then the pane closes and its sessions end.
export async function closePaneFlow(wb: Workbench, paneId: string): Promise<void> {
  const pane = workspaceOf(wb.ws.store.get(), paneId)?.layout.panes[paneId];
  if (!pane) return;
  if (pane.kind === 'editor' && wb.editor && !(await wb.editor.confirmClosePane(paneId))) return;
  if (wb.chrome) {
    if (!(await confirmPaneClose(wb.chrome, wb.ws.store.get(), paneId, (o) => ask(wb, o)))) return;
  } else if (pane.kind === 'terminal') {
    const [name] = await busyNames(wb, [pane.id]);
    if (name !== undefined) {
      const ok = await ask(wb, {
        title: t('confirm.closePane.title') ?? '', body: tf('confirm.closePane.body', { name }),
        confirm: t('confirm.closePane.confirm') ?? '', cancel: t('confirm.cancel') ?? '', danger: true,
      });
      if (!ok) return;
    }
  }
  await finishClose(wb, wb.ws.closePane(pane.id));
}

async function closeFocusedPane(wb: Workbench): Promise<void> {
  const pane = closableFocused(wb);
  if (!pane || pane.kind !== 'terminal') return;
  await closePaneFlow(wb, pane.id);
}

async function detachFocusedPane(wb: Workbench): Promise<void> {
  const pane = closableFocused(wb);
  if (!pane || pane.kind !== 'terminal') return;
  try {
    await wb.rt.commands.paneDetach({ kind: 'terminal', id: pane.id });
  } catch (e) {
    showToast(t('toast.detachFailed') ?? '', e);
    return;
  }
  await finishClose(wb, wb.ws.closePane(pane.id), false);
}

async function closeActiveWorkspace(wb: Workbench): Promise<void> {
  const allowed = () => {
    const s = wb.ws.store.get();
    return !(wb.rt.isMain && s.workspaces.length < 2);
  };
  const w = activeWorkspace(wb.ws.store.get());
  if (!w || !allowed()) return;
  const terminals = leafIds(w.layout.root).filter((id) => w.layout.panes[id]?.kind === 'terminal');
  // The page's session model knows what its panes show (an agent at work);
  // the native list only what runs.
  const names = wb.chrome ? wb.chrome.sessions.busyTerminals(terminals) : await busyNames(wb, terminals);
  if (names.length > 0) {
    const ok = await ask(wb, {
      title: t('confirm.closeWorkspace.title') ?? '', body: tf('confirm.closeWorkspace.body', { list: nameList(names) }),
      confirm: t('confirm.closeWorkspace.confirm') ?? '', cancel: t('confirm.cancel') ?? '', danger: true,
    });
    if (!ok) return;
  }
  const unsaved = leafIds(w.layout.root).flatMap((id) => wb.editor?.dirtyFileNames(id) ?? []);
  if (wb.editor && !(await wb.editor.core.confirmClosePaneIfDirty(unsaved))) return;
  const s = wb.ws.store.get();
  if (!s.workspaces.some((x) => x.id === w.id) || !allowed()) return;
  if (!wb.rt.isMain && s.workspaces.length === 1) {
    await wb.rt.commands.windowClose();
    return;
  }
  const removed = wb.switcher.forget(w.id, 'dispatchClose') as PaneRecord[];
  for (const p of removed) if (p.kind === 'terminal') void wb.host.close(p.id);
}

function cycleWorkspace(wb: Workbench, step: 1 | -1): void {
  const s = wb.ws.store.get();
  const idx = s.workspaces.findIndex((w) => w.id === s.activeId);
  if (s.workspaces.length < 2 || idx < 0) return;
  const n = s.workspaces.length;
  wb.ws.dispatch({ type: 'activateWorkspace', id: s.workspaces[(idx + step + n) % n].id });
}

const focused = (wb: Workbench) => activeLayout(wb.ws.store.get()).focusedPaneId;

export function registerWorkbenchCommands(wb: Workbench): void {
  const r = wb.registry;
  const add = (id: string, titleKey: string | undefined, run: (arg?: unknown) => unknown) =>
    r.register(titleKey ? { id, title: t(titleKey), run } : { id, run });
  const focusDir = (dir: FocusDir) => () => {
    const target = directionalTarget(activeLayout(wb.ws.store.get()), dir);
    if (target) focusPane(wb, target);
  };
  const focusStep = (step: 1 | -1) => () => {
    const target = cycleLeaf(activeLayout(wb.ws.store.get()), step);
    if (target) focusPane(wb, target);
  };
  const onFocused = (fn: (id: string) => void) => () => { const id = focused(wb); if (id) fn(id); };
  const zoom = (size: (n: number) => number) => () => {
    wb.host.setFontSize(wb.setFontSize(size(wb.fontSize())));
  };

  add('terminal.new', 'cmd.terminalNew', () => wb.ws.newTerminal());
  add('workspace.new', 'sidebar.newWorkspace', () => wb.ws.newWorkspaceWithTerminal());
  add('workspace.jump', undefined, (arg) => {
    const w = wb.ws.store.get().workspaces[Number(arg) - 1];
    if (w) wb.ws.dispatch({ type: 'activateWorkspace', id: w.id });
  });
  add('workspace.next', 'cmd.workspaceNext', () => cycleWorkspace(wb, 1));
  add('workspace.prev', 'cmd.workspacePrev', () => cycleWorkspace(wb, -1));
  add('workspace.close', 'cmd.workspaceClose', () => closeActiveWorkspace(wb));
  add('workspace.mruNext', 'cmd.workspaceMruNext', () => wb.switcher.next());
  add('workspace.mruPrev', 'cmd.workspaceMruPrev', () => wb.switcher.prev());
  add('workspace.mruCommit', undefined, () => wb.switcher.commit());
  add('workspace.mruCancel', undefined, () => wb.switcher.cancel());
  const flip = (o: { get(): boolean; set(v: boolean): void } | undefined) => { if (o) o.set(!o.get()); };
  add('sidebar.toggle', 'cmd.sidebarToggle', () => flip(wb.chrome?.leftOpen));
  add('rightSidebar.toggle', 'cmd.rightSidebarToggle', () => flip(wb.chrome?.rightOpen));
  add('find.open', 'cmd.findOpen', onFocused((id) => wb.host.get(id)?.openFind()));
  add('pane.splitRight', 'pane.splitRight', onFocused((id) => { if (roomToSplit(id, 'row')) return wb.ws.splitRight(id); }));
  add('pane.splitDown', 'pane.splitDown', onFocused((id) => { if (roomToSplit(id, 'column')) return wb.ws.splitDown(id); }));
  add('pane.close', 'pane.close', () => closeFocusedPane(wb));
  add('pane.detach', 'pane.detach', () => detachFocusedPane(wb));
  add('pane.focusNext', 'pane.focusNext', focusStep(1));
  add('pane.focusPrev', 'pane.focusPrev', focusStep(-1));
  add('pane.focusLeft', 'pane.focusLeft', focusDir('left'));
  add('pane.focusRight', 'pane.focusRight', focusDir('right'));
  add('pane.focusUp', 'pane.focusUp', focusDir('up'));
  add('pane.focusDown', 'pane.focusDown', focusDir('down'));
  add('devtools.open', 'cmd.devtools', () => wb.rt.commands.openDevTools());
  add('process.debug', 'cmd.processDebug', () => flip(wb.chrome?.catalog.debugOpen));
  add('terminal.clear', 'cmd.terminalClear', onFocused((id) => wb.host.get(id)?.clearBuffer()));
  add('terminal.copy', undefined, onFocused((id) => wb.host.copySelection(id)));
  for (const [name, to] of [['scrollPageUp', 'pageUp'], ['scrollPageDown', 'pageDown'], ['scrollToTop', 'top'],
    ['scrollToBottom', 'bottom']] as const)
    add('terminal.' + name, undefined, onFocused((id) => wb.host.jump(id, to)));
  add('terminal.paste', undefined, onFocused((id) => wb.host.paste(id)));
  add('terminal.zoomIn', 'cmd.terminalZoomIn', zoom((n) => n + 1));
  add('terminal.zoomOut', 'cmd.terminalZoomOut', zoom((n) => n - 1));
  add('terminal.zoomReset', 'cmd.terminalZoomReset', zoom(() => DEFAULT_FONT_SIZE));
  add('keybindings.open', 'cmd.keybindingsOpen', () =>
    wb.rt.commands.openUserKeybindings().catch((e) => showToast(t('keybindings.openFailed') ?? '', e)));
  add('app.quit', undefined, () => wb.chrome?.closeFlow.requestAppQuit());
  add('window.close', undefined, () => wb.chrome?.closeFlow.requestWindowClose());
  for (const b of DEFAULT_BINDINGS) wb.keys.register(b);
}

export function registerThemeCommands(wb: Workbench): void {
  wb.registry.register({ id: 'theme.set.auto', title: t('theme.auto'), run: () => wb.setThemePreference('auto') });
  for (const th of THEMES) {
    wb.registry.register({
      id: 'theme.set.' + th.id,
      title: `${t('theme.prefix')} ${th.label}`,
      run: () => wb.setThemePreference(th.id),
    });
  }
}
