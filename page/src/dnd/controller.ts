// The window's drag controller: a drag that starts here, from the moment
// the pointer passed the threshold to its drop or cancel. Inside the window
// it only updates the drag state; outside it hands the drag to the native
// router, one move at a time.

import {
  IDLE, NO_TARGET, sameTarget, type DragSource, type DragState, type DropOutcome, type DropPayload, type DropTarget,
  type PaneDragMeta,
} from './types';
import type { Observable } from '../runtime/observable';

export interface RouterCommands {
  paneDragStart(meta: PaneDragMeta): Promise<unknown>;
  paneDragMove(a: { clientX: number; clientY: number }): Promise<unknown>;
  paneDragDrop(a: { clientX: number; clientY: number; payload: unknown }): Promise<DropOutcome>;
  paneDragCancel(): Promise<unknown>;
}

export interface ControllerDeps {
  win: Window;
  state: Observable<DragState>;
  hitTest(x: number, y: number, source: DragSource): DropTarget;
  apply(source: DragSource, target: DropTarget): void;
  commands(): RouterCommands;
  // The cross-window meta of a source, taken when its drag starts; none keeps the drag in the window.
  metaFor(source: DragSource): PaneDragMeta | undefined;
  payloadFor(source: DragSource): DropPayload | undefined;
  // Another window (or a new one) took the source, or (for an editor) some of
  // what `payload` carried: the outcome names what.
  moved(source: DragSource, outcome: DropOutcome, payload: DropPayload): Promise<void> | void;
  // The other window took nothing, and said why.
  stayed(reason: string): void;
  // Native panes dim while a pane is dragged.
  beginGesture(): void;
  endGesture(): void;
  failed(error: unknown): void;
}

interface CrossWindow {
  started: Promise<boolean>;
  live: boolean;
  inFlight: boolean;
  pending?: { clientX: number; clientY: number };
}

interface Drag {
  source: DragSource;
  handle: HTMLElement;
  // The handle's tooltip, put away while the drag lasts.
  title: string | null;
  meta: PaneDragMeta | undefined;
  html: string;
  width: number;
  cross?: CrossWindow;
  off: AbortController;
}

export class DragController {
  private drag: Drag | undefined;
  private guard: ((e: MouseEvent) => void) | undefined;

  constructor(private readonly d: ControllerDeps) {}

  get dragging(): boolean { return this.drag !== undefined; }

  start(source: DragSource, e: PointerEvent, handle: HTMLElement): void {
    if (this.drag) this.cancel();
    this.removeGuard();
    const win = this.d.win;
    try { handle.setPointerCapture(e.pointerId); } catch { /* capture is a nicety */ }
    const drag: Drag = {
      source, handle, title: handle.getAttribute('title'), meta: this.d.metaFor(source), html: handle.outerHTML,
      width: handle.getBoundingClientRect().width, off: new AbortController(),
    };
    handle.removeAttribute('title');
    this.drag = drag;
    const opts = { signal: drag.off.signal };
    win.addEventListener('pointermove', (ev) => this.move(ev.clientX, ev.clientY), opts);
    win.addEventListener('pointerup', (ev) => { void this.up(ev.clientX, ev.clientY); }, opts);
    win.addEventListener('dragstart', (ev) => ev.preventDefault(), { ...opts, capture: true });
    win.addEventListener('pointercancel', () => this.cancel(), opts);
    win.addEventListener('blur', () => this.cancel(), opts);
    win.addEventListener('keydown', (ev) => {
      if (ev.key !== 'Escape') return;
      ev.preventDefault();
      ev.stopPropagation();
      this.cancel();
    }, { ...opts, capture: true });
    const guard = (ev: MouseEvent) => {
      ev.preventDefault();
      ev.stopPropagation();
      this.removeGuard();
    };
    this.guard = guard;
    win.addEventListener('click', guard, { capture: true });
    win.document.body.classList.add('is-pane-drag');
    this.d.beginGesture();
    this.d.state.set({
      active: true, mode: 'local', source, target: NO_TARGET,
      ghost: { x: e.clientX, y: e.clientY, label: source.label, html: drag.html, width: drag.width },
    });
  }

  private outside(x: number, y: number): boolean {
    const w = this.d.win;
    return x < 0 || y < 0 || x >= w.innerWidth || y >= w.innerHeight;
  }

  move(x: number, y: number): void {
    const drag = this.drag;
    if (!drag) return;
    const target = this.d.hitTest(x, y, drag.source);
    const s = this.d.state.get();
    if (s.active && s.ghost.x === x && s.ghost.y === y && sameTarget(s.target, target)) return;
    this.d.state.set({
      active: true, mode: 'local', source: drag.source, target,
      ghost: { x, y, label: drag.source.label, html: drag.html, width: drag.width },
    });
    if (!drag.meta) return;
    // Back inside, the router still hears the pointer, so the window it
    // showed the drag to is told it left.
    if (this.outside(x, y) || drag.cross) this.crossWindow(drag, drag.meta, { clientX: x, clientY: y });
  }

  private crossWindow(drag: Drag, meta: PaneDragMeta, at: { clientX: number; clientY: number }): void {
    const existing = drag.cross;
    if (existing) {
      existing.pending = at;
      this.pump(existing);
      return;
    }
    const cross: CrossWindow = { live: false, inFlight: false, pending: at, started: Promise.resolve(false) };
    drag.cross = cross;
    cross.started = this.d.commands().paneDragStart(meta).then(() => {
      cross.live = true;
      this.pump(cross);
      return true;
    }, () => {
      // A failed start is forgotten: the next move outside tries again.
      if (drag.cross === cross) drag.cross = undefined;
      return false;
    });
  }

  private pump(cross: CrossWindow): void {
    if (!cross.live || cross.inFlight || !cross.pending || this.drag?.cross !== cross) return;
    const at = cross.pending;
    cross.pending = undefined;
    cross.inFlight = true;
    const next = () => {
      cross.inFlight = false;
      this.pump(cross);
    };
    this.d.commands().paneDragMove(at).then(next, next);
  }

  private end(drag: Drag): void {
    drag.off.abort();
    if (drag.title !== null && !drag.handle.hasAttribute('title')) drag.handle.setAttribute('title', drag.title);
    if (this.drag === drag) this.drag = undefined;
    this.d.win.document.body.classList.remove('is-pane-drag');
    this.d.endGesture();
    this.d.state.set(IDLE);
  }

  private cancelRouter(cross: CrossWindow | undefined): void {
    if (!cross) return;
    void cross.started.then((ok) => { if (ok) this.d.commands().paneDragCancel().catch(() => {}); });
  }

  private removeGuard(): void {
    if (!this.guard) return;
    this.d.win.removeEventListener('click', this.guard, { capture: true });
    this.guard = undefined;
  }

  async up(x: number, y: number): Promise<void> {
    const drag = this.drag;
    if (!drag) return;
    this.end(drag);
    if (!this.outside(x, y)) {
      // The click this release makes is swallowed; when none comes the guard
      // must not eat the user's next one.
      const guard = this.guard;
      setTimeout(() => { if (this.guard === guard) this.removeGuard(); }, 0);
      this.cancelRouter(drag.cross);
      this.d.apply(drag.source, this.d.hitTest(x, y, drag.source));
      return;
    }
    this.removeGuard();
    const cross = drag.cross;
    if (!cross) return;
    const payload = this.d.payloadFor(drag.source);
    if (!payload) {
      this.cancelRouter(cross);
      return;
    }
    if (!(await cross.started)) return;
    let outcome: DropOutcome;
    try {
      outcome = await this.d.commands().paneDragDrop({ clientX: x, clientY: y, payload });
    } catch (e) {
      this.d.failed(e);
      return;
    }
    if (outcome?.outcome === 'movedToWindow' || outcome?.outcome === 'newWindow') await this.d.moved(drag.source, outcome, payload);
    else if (outcome?.reason) this.d.stayed(outcome.reason);
  }

  cancel(): void {
    this.removeGuard();
    const drag = this.drag;
    if (!drag) return;
    this.end(drag);
    this.cancelRouter(drag.cross);
  }

  dispose(): void {
    this.cancel();
  }
}
