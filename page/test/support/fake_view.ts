import type { TerminalViewLike, ViewFactory } from '../../src/terminal/view_api';

export class FakeView implements TerminalViewLike {
  owner: unknown;
  cols = 80;
  rows = 24;
  written: string[] = [];
  attachedTo: HTMLElement | null = null;
  attaches = 0;
  disposed = false;
  focused = false;
  selection = false;
  cleared = 0;
  finds = 0;
  fontSize = 0;
  titleHandlers: Array<(t: string) => void> = [];
  constructor(readonly id: string) {}
  attach(el: HTMLElement) { this.attachedTo = el; this.attaches++; this.focused = true; }
  detach() { this.attachedTo = null; }
  write(text: string) { this.written.push(text); }
  paste() {}
  focus() { this.focused = true; }
  blur() { this.focused = false; }
  hasSelection() { return this.selection; }
  programKeys = false;
  jumps: string[] = [];
  programTakesKeys() { return this.programKeys; }
  jump(to: string) { this.jumps.push(to); }
  copySelection() {}
  setTheme() {}
  setFontSize(size: number) { this.fontSize = size; }
  clearBuffer() { this.cleared++; }
  openFind() { this.finds++; }
  fit() {}
  holdPtyResize() {}
  releasePtyResize() {}
  onTitleChange(h: (t: string) => void) { this.titleHandlers.push(h); }
  dispose() { this.disposed = true; }
}

export function fakeViews() {
  const views = new Map<string, FakeView>();
  const factory: ViewFactory = (id) => {
    const v = new FakeView(id);
    views.set(id, v);
    return v;
  };
  return { views, factory };
}
