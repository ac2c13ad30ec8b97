// The command palette and Go to File: which of the two is open, the query,
// the selection and the list each shows. At most one is open at a time.
//
// Other areas borrow the palette as a picker over their own items:
//   palette.openPicker({ placeholder, items: [{ id, title, key: null, detail? }], onPick: (id) => ... })
// The palette then lists those items (filtered like commands), and Enter or
// a click closes it and calls onPick with the chosen item's id.

import { observable } from '../runtime/observable';
import { holdOverlay } from '../chrome/overlay';
import { clampIndex, commandItems, filterItems, themeOfCommand, type PaletteItem } from './filter';
import { FIND_LIMIT, type FindResult, type FindRoot } from './file_find';
import type { CommandRegistry } from '../keys/command_registry';
import type { KeybindingRegistry } from '../keys/keybindings';

export interface Picker {
  placeholder: string;
  items: ReadonlyArray<PaletteItem>;
  onPick: (id: string) => unknown;
}

export interface PaletteState {
  mode: 'closed' | 'commands' | 'files';
  picker: Picker | null;
  query: string;
  selected: number;
  // The palette's filtered rows (commands or picker items).
  items: ReadonlyArray<PaletteItem>;
  // Go to File's rows and roots, and whether a search is running.
  results: ReadonlyArray<FindResult>;
  roots: ReadonlyArray<FindRoot>;
  running: boolean;
}

export const CLOSED: PaletteState = Object.freeze({
  mode: 'closed', picker: null, query: '', selected: 0, items: [], results: [], roots: [], running: false,
}) as PaletteState;

export interface PaletteDeps {
  registry: CommandRegistry;
  keys: KeybindingRegistry;
  previewTheme: (choice: string | undefined) => void;
  roots: () => FindRoot[];
  recent: (roots: ReadonlyArray<FindRoot>) => FindResult[];
  find: (a: { roots: string[]; query: string; limit: number }) => Promise<FindResult[]>;
  // Opens a picked file; Go to File is closed by then.
  openFile: (row: FindResult) => void | Promise<void>;
  // The focused pane takes the keyboard again; after a pick, also once what
  // the pick started (`after`, a command's answer) has finished.
  refocus: (after?: unknown) => void;
  mruCancel: () => void;
}

export class PaletteController {
  readonly state = observable<PaletteState>(CLOSED);
  private seq = 0;
  // Enter came while the search for what is typed still ran: its first row
  // opens once the answer is in.
  private pickWhenFound = false;
  // Where the command list comes from while the palette is open.
  private source: ReadonlyArray<PaletteItem> = [];

  constructor(private readonly d: PaletteDeps) {}

  get isOpen(): boolean { return this.state.get().mode !== 'closed'; }

  // palette.toggle
  togglePalette(): void {
    if (this.state.get().mode === 'commands') this.closePalette();
    else this.openPalette(null);
  }

  openPicker(picker: Picker): void {
    this.openPalette(picker);
  }

  // file.find
  toggleFiles(): void {
    if (this.state.get().mode === 'files') {
      this.close();
      return;
    }
    this.d.previewTheme(undefined);
    this.seq++;
    const roots = this.d.roots();
    this.search({ ...CLOSED, mode: 'files', roots });
  }

  closePalette(): void {
    if (this.state.get().mode === 'commands') this.close();
  }

  // Escape or a click on the backdrop.
  cancel(): void {
    if (!this.isOpen) return;
    this.close();
    this.d.refocus();
  }

  close(keepPreview = false): void {
    if (!this.isOpen) return;
    this.seq++;
    this.pickWhenFound = false;
    this.state.set(CLOSED);
    this.source = [];
    if (!keepPreview) this.d.previewTheme(undefined);
  }

  private openPalette(picker: Picker | null): void {
    this.seq++;
    this.source = picker ? picker.items : commandItems(this.d.registry, this.d.keys);
    this.state.set({ ...CLOSED, mode: 'commands', picker, items: this.source.slice() });
    this.d.mruCancel();
    this.preview();
  }

  setQuery(query: string): void {
    const s = this.state.get();
    if (s.mode === 'closed' || query === s.query) return;
    if (s.mode === 'commands') {
      this.state.set({ ...s, query, selected: 0, items: filterItems(this.source, query) });
      this.preview();
      return;
    }
    this.search({ ...s, query, selected: 0 });
  }

  select(index: number): void {
    const s = this.state.get();
    const selected = clampIndex(index, this.rows(s));
    if (s.mode === 'closed' || selected === s.selected) return;
    this.state.set({ ...s, selected });
    this.preview();
  }

  move(step: number): void { this.select(this.state.get().selected + step); }

  private rows(s: PaletteState): number { return s.mode === 'files' ? s.results.length : s.items.length; }

  // Answers whether the key was the palette's.
  key(key: string): boolean {
    switch (key) {
      case 'Escape': this.cancel(); return true;
      case 'Enter': this.enter(); return true;
      case 'ArrowDown': this.move(1); return true;
      case 'ArrowUp': this.move(-1); return true;
      default: return false;
    }
  }

  // The rows shown while a search runs are those of an older query.
  private enter(): void {
    const s = this.state.get();
    if (s.mode === 'files' && s.running) this.pickWhenFound = true;
    else this.pick();
  }

  pick(index = this.state.get().selected): void {
    const s = this.state.get();
    if (s.mode === 'files') {
      const row = s.results[index];
      if (!row) return;
      // The overlay stays held until the file is open: the terminal under
      // the palette must not take the keys typed for the file meanwhile.
      const release = holdOverlay();
      this.close();
      // The keyboard goes back only then: the file takes it, or a refused
      // one leaves it to the focused pane.
      void Promise.resolve(this.d.openFile(row)).catch(() => {}).finally(() => {
        release();
        this.d.refocus();
      });
      return;
    }
    const item = s.items[index];
    if (s.mode !== 'commands' || !item) return;
    const theme = s.picker === null && themeOfCommand(item.id) !== undefined;
    this.close(theme);
    this.d.refocus(s.picker ? s.picker.onPick(item.id) : this.d.registry.execute(item.id));
  }

  private preview(): void {
    const s = this.state.get();
    if (s.mode !== 'commands' || s.picker) return;
    const item = s.items[s.selected];
    this.d.previewTheme(item ? themeOfCommand(item.id) : undefined);
  }

  // Asks for the files of `base` (the new query), then shows the query: the
  // native side searches while the page draws the field.
  private search(base: PaletteState): void {
    let s = base;
    if (s.roots.length === 0) {
      const roots = this.d.roots();
      if (roots.length > 0) s = { ...s, roots };
    }
    const seq = ++this.seq;
    this.pickWhenFound = false;
    if (s.roots.length === 0) {
      this.state.set({ ...s, results: [], running: false, selected: 0 });
      return;
    }
    const roots = s.roots;
    const query = s.query;
    const blank = query.trim() === '';
    const settle = (results: ReadonlyArray<FindResult>) => {
      if (seq !== this.seq) return;
      const now = this.state.get();
      this.state.set({ ...now, results, running: false, selected: 0 });
      if (this.pickWhenFound) {
        this.pickWhenFound = false;
        this.pick(0);
      }
    };
    const asked = this.d.find({ roots: roots.map((r) => r.path), query, limit: FIND_LIMIT });
    this.state.set({ ...s, running: true });
    asked.then(
      (found) => {
        const list = Array.isArray(found) ? found : [];
        settle(list.length === 0 && blank ? this.d.recent(roots) : list);
      },
      () => settle(blank ? this.d.recent(roots) : []),
    );
  }
}
