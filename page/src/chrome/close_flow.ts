// Closing a window and quitting are decided here: running processes and
// unsaved files are confirmed before window_close or app_quit is sent.

import { t, tf } from '../messages/catalogue';
import { nameList, type ConfirmOptions } from './confirm';
import type { CommandFacade } from '../runtime/runtime';

export type CaptionButton = 'minimize' | 'maximize' | 'close';
export interface CaptionLayout { left: CaptionButton[]; right: CaptionButton[] }
export const DEFAULT_CAPTION_LAYOUT: CaptionLayout = { left: [], right: ['minimize', 'maximize', 'close'] };

const KNOWN = new Set<string>(['minimize', 'maximize', 'close']);

// Reads a decoration-layout text such as "icon:minimize,maximize,close".
export function parseButtonLayout(text: unknown): CaptionLayout {
  if (typeof text !== 'string') return DEFAULT_CAPTION_LAYOUT;
  let left = '';
  let right = text;
  const colon = text.indexOf(':');
  if (colon >= 0) {
    left = text.slice(0, colon);
    const second = text.indexOf(':', colon + 1);
    right = text.slice(colon + 1, second < 0 ? undefined : second);
  }
  const seen = new Set<string>();
  const side = (s: string) => s.split(',').map((p) => p.trim().toLowerCase())
    .filter((p): p is CaptionButton => KNOWN.has(p) && !seen.has(p) && (seen.add(p), true));
  const out: CaptionLayout = { left: side(left), right: side(right) };
  return out.left.length + out.right.length > 0 ? out : DEFAULT_CAPTION_LAYOUT;
}

export function fileDisplayNames(paths: ReadonlyArray<string>): string[] {
  return [...new Set(paths.map((p) => p.slice(p.lastIndexOf('/') + 1)))];
}

export interface CloseFlowDeps {
  commands: () => CommandFacade;
  confirm: (o: ConfirmOptions) => Promise<boolean>;
  // Paths of this window's unsaved editor files.
  dirtyFiles?: () => ReadonlyArray<string>;
}

export class CloseFlow {
  constructor(private deps: CloseFlowDeps) {}

  private ask(titleKey: string, body: string, confirmKey: string, unsaved: boolean): Promise<boolean> {
    return this.deps.confirm({
      title: t(titleKey) ?? '', body, confirm: t(confirmKey) ?? '', cancel: t('confirm.cancel') ?? '', danger: true,
      ...(unsaved ? { unsaved } : {}),
    });
  }

  handleCloseRequest(kind: unknown): Promise<void> {
    return kind === 'quit' ? this.requestAppQuit() : this.requestWindowClose();
  }

  async requestAppQuit(): Promise<void> {
    if (await this.confirmQuit('confirm.quit.title', 'confirm.quit.confirm')) await this.deps.commands().appQuit();
  }

  // An update restart ends every window as quitting does, so it asks the same.
  confirmRestart(): Promise<boolean> {
    return this.confirmQuit('confirm.restart.title', 'confirm.restart.confirm');
  }

  private async confirmQuit(titleKey: string, confirmKey: string): Promise<boolean> {
    const c = this.deps.commands();
    const [count, busy, dirty] = await Promise.all([
      c.windowCount().then((n) => (typeof n === 'number' ? n : 1), () => 1),
      c.listBusyTerminals({ all: true }).catch(() => []),
      c.listDirtyFiles({ all: true }).catch(() => []),
    ]);
    const names = (Array.isArray(busy) ? busy : []).map((b) => b.name);
    const files = [...new Set(Array.isArray(dirty) ? dirty : [])];
    if (count > 1 || names.length > 0 || files.length > 0) {
      const parts: string[] = [];
      if (count > 1) parts.push(tf('confirm.quit.windowsBody', { count }));
      if (names.length > 0) parts.push(tf('confirm.quit.body', { list: nameList(names) }));
      if (files.length > 0) parts.push(tf('confirm.quit.dirtyBody', { list: nameList(files) }));
      return this.ask(titleKey, parts.join('\n\n'), confirmKey, files.length > 0);
    }
    return true;
  }

  async requestWindowClose(): Promise<void> {
    const c = this.deps.commands();
    const busy = await c.listBusyTerminals({ all: null }).catch(() => []);
    const names = (Array.isArray(busy) ? busy : []).map((b) => b.name);
    if (names.length > 0) {
      const body = tf('confirm.closeWindow.body', { list: nameList(names) });
      if (!(await this.ask('confirm.closeWindow.title', body, 'confirm.closeWindow.confirm', false))) return;
    }
    const files = fileDisplayNames(this.deps.dirtyFiles?.() ?? []);
    if (files.length > 0) {
      const body = tf('confirm.closeEditorPane.body', { list: nameList(files) });
      if (!(await this.ask('confirm.closeEditorPane.title', body, 'confirm.closeEditorPane.confirm', true))) return;
    }
    await c.windowClose();
  }
}
