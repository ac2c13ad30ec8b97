// What the terminal host and a page-drawn view agree on: the view's shape,
// how one is made, and the font and renderer setting every view shares.

import type { TerminalTheme } from './themes';
import type { CommandFacade } from '../runtime/runtime';

// Where a terminal's view of its scrollback jumps to.
export type ViewportJump = 'pageUp' | 'pageDown' | 'top' | 'bottom';

export const FONT_FAMILY = '"JetBrainsMono Nerd Font Mono", "JetBrains Mono", Menlo, Monaco, "Courier New", monospace';
export const WEBGL_KEY = 'tavik.webgl';

export interface TerminalViewLike {
  readonly id: string;
  readonly cols: number;
  readonly rows: number;
  owner: unknown;
  attach(el: HTMLElement): void;
  detach(): void;
  write(text: string): void;
  paste(text: string): void;
  focus(): void;
  blur(): void;
  hasSelection(): boolean;
  // In the alternate screen with the mouse tracked or application keys on:
  // the scrolling keys are the program's then.
  programTakesKeys(): boolean;
  jump(to: ViewportJump): void;
  copySelection(): void;
  selectAll?(): void;
  setTheme(theme: TerminalTheme): void;
  setFontSize(size: number): void;
  clearBuffer(): void;
  openFind(): void;
  fit(): void;
  holdPtyResize(): void;
  releasePtyResize(): void;
  onTitleChange(handler: (title: string) => void): void;
  dispose(): void;
}

export interface ViewDeps {
  commands: () => CommandFacade;
  onUserInput?: (id: string, data: string) => void;
}

export type ViewFactory = (id: string, opts: { theme: TerminalTheme; fontSize: number }, deps: ViewDeps) => TerminalViewLike;
