// One editor pane's buffers over a single editor view. Switching tabs swaps
// whole editor states (text, selection, undo history) into the view and
// restores each file's scroll offset; the view itself is made by the first
// buffer opened or adopted.

import type { EditorState, TransactionSpec } from '@codemirror/state';
import type { EditorView } from '@codemirror/view';
import { observable, type Observable } from '../runtime/observable';
import { languageOf, loadLanguage } from './language';
import { tryLspBuffer, type BufferAttachment } from './attachment';

type Kit = typeof import('./buffer');
let kitLoad: Promise<Kit> | undefined;
let kit: Kit | undefined;
export function loadKit(): Promise<Kit> {
  kitLoad ??= import('./buffer').then((k) => (kit = k));
  return kitLoad;
}

export interface ReadAnswer { text: string; truncated: boolean; binary: boolean }
// A buffer on its way to another pane keeps its language server.
export interface TakenBuffer { buffer: EditorState; savedText: string; attachment?: BufferAttachment }

interface FileState {
  buffer?: EditorState;
  saved?: string;
  scroll?: number;
  dirty: boolean;
  attachment?: BufferAttachment;
  // Why the file has no buffer (its load was refused or failed), for the tab's notice.
  refused?: string;
}

export interface PaneEditorDeps {
  onDirtyChange(path: string, dirty: boolean): void;
  // Any change of a buffer's text (typed, reloaded, replaced).
  onEdit?(path: string): void;
  getRoot(): string | null;
}

export class PaneEditor {
  private view: EditorView | undefined;
  private waiting: HTMLElement | undefined;
  private slot: HTMLElement | undefined;
  private files = new Map<string, FileState>();
  private active = '';
  private queue: Promise<void> = Promise.resolve();
  private disposed = false;
  // Bumped whenever a buffer comes or goes or the shown file changes.
  readonly version: Observable<number> = observable(0);

  constructor(private deps: PaneEditorDeps) {}

  private bump(): void { this.version.set(this.version.get() + 1); }

  private entry(path: string): FileState {
    let f = this.files.get(path);
    if (!f) { f = { dirty: false }; this.files.set(path, f); }
    return f;
  }

  private setDirty(path: string, dirty: boolean): void {
    const f = this.files.get(path);
    if (!f || f.dirty === dirty) return;
    f.dirty = dirty;
    this.deps.onDirtyChange(path, dirty);
  }

  private owner(path: string) {
    return {
      changed: (state: EditorState) => {
        const f = this.files.get(path);
        if (!f || f.saved === undefined || !kit) return;
        this.setDirty(path, kit.differs(state, f.saved));
        this.deps.onEdit?.(path);
      },
    };
  }

  // Keeps the view's live state and scroll offset under the shown file.
  private keepActive(): void {
    if (!this.view || !this.active) return;
    const f = this.files.get(this.active);
    if (!f?.buffer) return;
    f.buffer = this.view.state;
    f.scroll = this.view.scrollDOM.scrollTop;
  }

  // What the view holds while the shown tab has no buffer: nothing, and
  // nothing can be typed into it.
  private blank(): EditorState {
    return kit!.EditorState.create({ extensions: [kit!.EditorState.readOnly.of(true), kit!.EditorView.editable.of(false)] });
  }

  private restoreScroll(path: string): void {
    const view = this.view;
    if (!view) return;
    const top = this.files.get(path)?.scroll ?? 0;
    view.scrollDOM.scrollTop = top;
    // The first layout after a swap may not know the full height yet.
    if (top > 0 && typeof requestAnimationFrame === 'function') {
      requestAnimationFrame(() => { if (this.view === view && this.active === path) view.scrollDOM.scrollTop = top; });
    }
  }

  private replaceAttachment(path: string, next: BufferAttachment | null): void {
    const f = this.entry(path);
    const old = f.attachment;
    if (next) f.attachment = next; else delete f.attachment;
    old?.release();
  }

  private async build(path: string, text: string): Promise<{ state: EditorState; attachment: BufferAttachment | null }> {
    const root = this.deps.getRoot();
    const lang = languageOf(path);
    const [k, language, attachment] = await Promise.all([
      loadKit(),
      lang ? loadLanguage(lang).catch((e) => { console.warn('[editor] language failed to load', lang, e); return null; }) : null,
      root !== null ? tryLspBuffer(path, root) : null,
    ]);
    const state = k.buildState(text, new k.OwnerRef(this.owner(path)), language, attachment?.extensions ?? null);
    return { state, attachment };
  }

  private makeView(state: EditorState): void {
    this.view = new kit!.EditorView({ state });
    if (this.waiting) {
      const el = this.waiting;
      this.waiting = undefined;
      this.attach(el);
    }
  }

  private store(path: string, buffer: EditorState, saved: string): void {
    const f = this.entry(path);
    f.buffer = buffer;
    f.saved = saved;
    this.setDirty(path, kit ? kit.differs(buffer, saved) : f.dirty);
    f.attachment?.keep?.(buffer);
  }

  // A buffer no view shows takes a change.
  private changeHidden(path: string, f: FileState, spec: TransactionSpec): void {
    f.buffer = f.buffer!.update(spec).state;
    if (kit && f.saved !== undefined) this.setDirty(path, kit.differs(f.buffer, f.saved));
    f.attachment?.keep?.(f.buffer);
  }

  // Applies an edit made elsewhere (a rename in another file) as one undoable,
  // unsaved change, shown or not; `make` answers none when it cannot apply
  // to the buffer's text. Answers whether it applied.
  applyEdit(path: string, make: (state: EditorState, shown: EditorView | undefined) => TransactionSpec | null): boolean {
    const f = this.files.get(path);
    if (!f?.buffer || this.disposed) return false;
    const shown = this.view !== undefined && this.active === path ? this.view : undefined;
    const spec = make(shown ? shown.state : f.buffer, shown);
    if (!spec) return false;
    if (shown) shown.dispatch(spec);
    else this.changeHidden(path, f, spec);
    this.bump();
    return true;
  }

  open(path: string, answer: ReadAnswer, savedText?: string): Promise<void> {
    const run = this.queue.then(() => this.doOpen(path, answer, savedText));
    this.queue = run.catch(() => {});
    return run;
  }

  private async doOpen(path: string, answer: ReadAnswer, savedText: string | undefined): Promise<void> {
    if (this.disposed) return;
    if (this.has(path)) { this.setActive(path); return; }
    const text = answer.binary ? '' : answer.text;
    const saved = savedText ?? text;
    const built = await this.build(path, text);
    if (this.disposed || this.has(path)) {
      built.attachment?.release();
      if (!this.disposed) this.setActive(path);
      return;
    }
    this.replaceAttachment(path, built.attachment);
    this.store(path, built.state, saved);
    delete this.entry(path).refused;
    if (!this.view) { this.active ||= path; this.makeView(this.active === path ? built.state : this.blank()); }
    else if (path === this.active) this.show(path);
    this.bump();
  }

  // Puts the shown tab's buffer in the view: it came while the tab was shown.
  private show(path: string): void {
    this.view!.setState(this.files.get(path)!.buffer!);
    this.restoreScroll(path);
  }

  has(path: string): boolean { return this.files.get(path)?.buffer !== undefined; }

  adoptState(path: string, buffer: EditorState, savedText: string, attachment?: BufferAttachment): void {
    if (this.disposed) { attachment?.release(); return; }
    const ref = kit ? buffer.facet(kit.bufferOwner) : null;
    if (ref) ref.owner = this.owner(path);
    if (attachment) this.replaceAttachment(path, attachment);
    this.store(path, buffer, savedText);
    delete this.entry(path).refused;
    if (!this.view) { this.active ||= path; this.makeView(this.active === path ? buffer : this.blank()); }
    else if (path === this.active) this.show(path);
    this.bump();
  }

  takeState(path: string): TakenBuffer | undefined {
    if (path === this.active) this.keepActive();
    const f = this.files.get(path);
    if (!f?.buffer || f.saved === undefined) return undefined;
    const taken = { buffer: f.buffer, savedText: f.saved, attachment: f.attachment };
    delete f.attachment;
    this.closeFile(path);
    return taken;
  }

  // Shows the file's buffer; a file without one (still loading, refused)
  // leaves the view blank and read-only, never on another file.
  setActive(path: string): void {
    const view = this.view;
    if (path === this.active) return;
    this.keepActive();
    this.active = path;
    if (view) {
      const buffer = this.files.get(path)?.buffer;
      view.setState(buffer ?? this.blank());
      if (buffer) this.restoreScroll(path);
    }
    this.bump();
  }

  activePath(): string { return this.active; }

  // Remembers why a file gets no buffer; its tab stays and shows the reason.
  refuse(path: string, reason: string): void {
    if (this.disposed || this.has(path)) return;
    this.entry(path).refused = reason;
    this.bump();
  }

  refusal(path: string): string | undefined { return this.files.get(path)?.refused; }

  // Whether the view holds the shown tab's own buffer.
  private showsBuffer(): boolean { return this.view !== undefined && this.has(this.active); }

  textOf(path: string): string {
    if (path === this.active) this.keepActive();
    const b = this.files.get(path)?.buffer;
    return b && kit ? kit.textOfState(b) : '';
  }

  savedTextOf(path: string): string | undefined { return this.files.get(path)?.saved; }

  isDirty(path: string): boolean { return this.files.get(path)?.dirty ?? false; }

  attachmentOf(path: string): BufferAttachment | undefined { return this.files.get(path)?.attachment; }

  markSaved(path: string, text?: string): void {
    if (!this.has(path)) return;
    this.entry(path).saved = text ?? this.textOf(path);
    this.setDirty(path, kit && this.has(path) ? kit.differs(this.currentBuffer(path)!, this.entry(path).saved!) : false);
  }

  private currentBuffer(path: string): EditorState | undefined {
    if (path === this.active) this.keepActive();
    return this.files.get(path)?.buffer;
  }

  // Puts the disk's text into the buffer as one undoable change and makes it
  // the saved text; the buffer's history and language-server handle stay.
  private reload(path: string, text: string): void {
    const f = this.files.get(path);
    if (!f?.buffer || !kit) return;
    const shown = this.view !== undefined && this.active === path;
    const state = shown ? this.view!.state : f.buffer;
    // Saved first: the change listener compares against it.
    f.saved = text;
    const spec = kit.reloadSpec(state, text);
    if (shown) this.view!.dispatch(spec);
    else this.changeHidden(path, f, spec);
    this.setDirty(path, kit.differs(this.currentBuffer(path)!, text));
    this.bump();
  }

  // Only a clean buffer follows the disk.
  applyDiskChange(path: string, text: string): void {
    if (this.has(path) && !this.isDirty(path)) this.reload(path, text);
  }

  forceReload(path: string, text: string): void {
    if (this.has(path)) this.reload(path, text);
  }

  closeFile(path: string): void {
    const f = this.files.get(path);
    if (!f) return;
    if (path === this.active) {
      if (f.buffer) this.keepActive();
      this.active = '';
      // The view lets go of the closed file's text: nothing typed may land in it.
      this.view?.setState(this.blank());
    }
    this.files.delete(path);
    f.attachment?.release();
    if (f.dirty) this.deps.onDirtyChange(path, false);
    this.bump();
  }

  // The view, while it shows the active file's buffer.
  getView(): EditorView | undefined { return this.showsBuffer() ? this.view : undefined; }

  attach(el: HTMLElement, focus = true): void {
    this.slot = el;
    if (!this.view) { this.waiting = el; if (focus) this.focus(); return; }
    if (this.view.dom.parentElement !== el) el.appendChild(this.view.dom);
    if (this.showsBuffer()) this.restoreScroll(this.active);
    if (focus) this.focus();
  }

  detach(): void {
    this.waiting = undefined;
    this.slot = undefined;
    if (!this.view) return;
    this.keepActive();
    this.view.dom.remove();
  }

  // The keyboard goes to the buffer's view, or to the pane's slot while a
  // refused tab is shown, so the pane's keys still reach it. A file still
  // loading leaves it where it is: keys typed meanwhile are kept for it.
  focus(): void {
    if (this.showsBuffer()) this.view!.focus();
    else if (this.refusal(this.active) !== undefined) this.slot?.focus({ preventScroll: true });
  }

  openSearch(): void {
    const view = this.getView();
    if (view) void loadKit().then((k) => k.openSearchPanel(view));
  }

  openGotoLine(): void {
    const view = this.getView();
    if (view) void loadKit().then((k) => k.gotoLine(view));
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    for (const f of this.files.values()) f.attachment?.release();
    this.files.clear();
    this.view?.destroy();
    this.view = undefined;
    this.waiting = undefined;
    this.slot = undefined;
    this.active = '';
  }

  get isDisposed(): boolean { return this.disposed; }
}

export class EditorHost {
  private panes = new Map<string, PaneEditor>();
  constructor(private make: (id: string) => PaneEditorDeps) {}

  ensure(id: string): PaneEditor {
    let p = this.panes.get(id);
    if (!p) { p = new PaneEditor(this.make(id)); this.panes.set(id, p); }
    return p;
  }

  get(id: string): PaneEditor | undefined { return this.panes.get(id); }

  pruneClosed(live: ReadonlySet<string>): void {
    for (const [id, p] of [...this.panes]) {
      if (live.has(id)) continue;
      p.dispose();
      this.panes.delete(id);
    }
  }

  dispose(): void {
    for (const p of this.panes.values()) p.dispose();
    this.panes.clear();
  }
}
