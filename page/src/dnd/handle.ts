// The pointer-down handler that makes an element draggable: the drag begins
// once the pointer has moved more than 4 CSS pixels from the press with the
// primary button held; a release before that is an ordinary click.

import type { DragSource } from './types';

export const DRAG_THRESHOLD_PX = 4;

export interface DragStarter {
  start(source: DragSource, e: PointerEvent, handle: HTMLElement): void;
}

export function dragHandle(controller: () => DragStarter, source: () => DragSource | undefined,
                           win: Window = window): (e: PointerEvent) => void {
  return (e: PointerEvent) => {
    if (e.button !== 0) return;
    const handle = e.currentTarget as HTMLElement | null;
    if (!handle) return;
    const x0 = e.clientX;
    const y0 = e.clientY;
    const off = new AbortController();
    const done = () => off.abort();
    win.addEventListener('pointermove', (ev) => {
      // A release this page never heard of ends the press.
      if ((ev.buttons & 1) === 0) { done(); return; }
      if (Math.hypot(ev.clientX - x0, ev.clientY - y0) <= DRAG_THRESHOLD_PX) return;
      done();
      const s = source();
      if (s) controller().start(s, ev, handle);
    }, { signal: off.signal });
    // The web view's own drag of a selection or an element would take the
    // pointer away from the page.
    win.addEventListener('dragstart', (ev) => ev.preventDefault(), { signal: off.signal, capture: true });
    win.addEventListener('pointerup', done, { signal: off.signal });
    win.addEventListener('pointercancel', done, { signal: off.signal });
  };
}
