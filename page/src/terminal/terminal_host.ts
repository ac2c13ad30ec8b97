// The window's one owner of terminals. With native panes off it also draws
// each session itself with xterm.js (terminal_view.ts), fed from the
// session's output channel.

import { clampFontSize, DEFAULT_FONT_SIZE, type TerminalTheme } from './themes';
import type { EventBus, PtyOutputChunk } from '../runtime/runtime';
import type { TerminalViewLike, ViewDeps, ViewFactory, ViewportJump } from './view_api';

// What the host needs of the native-pane binder, when native panes are on.
export interface NativeBinder {
  retheme(): void;
  dispose(id: string): void;
  hasSelection(id: string): boolean;
  programTakesKeys(id: string): boolean;
  jump(id: string, to: ViewportJump): void;
  copy(id: string): void;
  selectAll(id: string): void;
  paste(id: string): void;
}

async function readClipboard(): Promise<string> {
  try {
    return (await navigator.clipboard.readText()) ?? '';
  } catch {
    return '';
  }
}
export class TerminalHost {
  theme: TerminalTheme;
  fontSize: number;
  readonly views = new Map<string, TerminalViewLike>();
  binder: NativeBinder | undefined;
  private offOutput: () => void;
  private onResize = () => this.fitAll();

  constructor(
    private deps: ViewDeps & { bus: () => EventBus },
    opts: { theme: TerminalTheme; fontSize?: number; binder?: NativeBinder; factory?: ViewFactory },
    private factory: ViewFactory | undefined = opts.factory,
  ) {
    this.theme = opts.theme;
    this.fontSize = clampFontSize(opts.fontSize ?? DEFAULT_FONT_SIZE);
    this.binder = opts.binder;
    this.offOutput = deps.bus().subscribe<PtyOutputChunk>('pty/output', (m) => this.views.get(m.id)?.write(m.chunk));
    if (typeof window !== 'undefined') window.addEventListener('resize', this.onResize);
  }

  setTheme(theme: TerminalTheme): void {
    this.theme = theme;
    for (const v of this.views.values()) v.setTheme(theme);
    this.binder?.retheme();
  }

  setFontSize(size: number): void {
    this.fontSize = clampFontSize(size);
    for (const v of this.views.values()) v.setFontSize(this.fontSize);
    this.binder?.retheme();
  }

  hasSelection(id: string): boolean {
    const v = this.views.get(id);
    if (v) return v.hasSelection();
    return this.binder?.hasSelection(id) ?? false;
  }

  programTakesKeys(id: string): boolean {
    const v = this.views.get(id);
    if (v) return v.programTakesKeys();
    return this.binder?.programTakesKeys(id) ?? false;
  }

  jump(id: string, to: ViewportJump): void {
    const v = this.views.get(id);
    if (v) v.jump(to); else this.binder?.jump(id, to);
  }

  copySelection(id: string): void {
    const v = this.views.get(id);
    if (v) v.copySelection(); else this.binder?.copy(id);
  }

  selectAll(id: string): void {
    const v = this.views.get(id);
    if (v) v.selectAll?.(); else this.binder?.selectAll(id);
  }

  async paste(id: string): Promise<void> {
    const v = this.views.get(id);
    if (!v) { this.binder?.paste(id); return; }
    const text = await readClipboard();
    if (text) v.paste(text);
  }

  get(id: string): TerminalViewLike | undefined { return this.views.get(id); }
  instances(): TerminalViewLike[] { return [...this.views.values()]; }

  async ensure(id: string, onCreate?: (view: TerminalViewLike) => void): Promise<TerminalViewLike> {
    const existing = this.views.get(id);
    if (existing) return existing;
    // xterm.js is loaded with the first page-drawn terminal.
    const factory = this.factory ?? (this.factory = (await import('./terminal_view')).xtermFactory);
    const raced = this.views.get(id);
    if (raced) return raced;
    const view = factory(id, { theme: this.theme, fontSize: this.fontSize }, this.deps);
    this.views.set(id, view);
    onCreate?.(view);
    try {
      await this.deps.commands().ptyAttach({ id, cols: view.cols || 80, rows: view.rows || 24 });
    } catch (e) {
      if (this.views.get(id) === view) this.views.delete(id);
      view.dispose();
      throw e;
    }
    return view;
  }

  fitAll(): void { for (const v of this.views.values()) v.fit(); }
  holdPtyResizes(): void { for (const v of this.views.values()) v.holdPtyResize(); }
  releasePtyResizes(): void { for (const v of this.views.values()) v.releasePtyResize(); }

  close(id: string): Promise<unknown> {
    this.binder?.dispose(id);
    this.detachView(id);
    return this.deps.commands().ptyClose({ id });
  }

  detachView(id: string): void {
    const v = this.views.get(id);
    if (!v) return;
    this.views.delete(id);
    v.dispose();
  }

  dispose(): void {
    if (typeof window !== 'undefined') window.removeEventListener('resize', this.onResize);
    for (const v of this.views.values()) v.dispose();
    this.views.clear();
    this.offOutput();
  }
}
