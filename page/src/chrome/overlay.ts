// What floats over the panes and takes the keyboard (the palette, Go to
// File, the confirmation dialog, the application menu) holds the overlay
// while it is shown. Native panes under it lose the keyboard and get no keys;
// when the last hold ends the focused pane gets the keyboard back.

import { observable, type Observable } from '../runtime/observable';

export const overlayHolds = observable(0);

export const overlayOn = (): boolean => overlayHolds.get() > 0;

// Answers the release; releasing twice counts once.
export function holdOverlay(): () => void {
  let held = true;
  overlayHolds.set(overlayHolds.get() + 1);
  return () => {
    if (!held) return;
    held = false;
    overlayHolds.set(Math.max(0, overlayHolds.get() - 1));
  };
}

// Holds the overlay for as long as the value is open.
export function holdWhile<T>(value: Observable<T>, open: (v: T) => boolean): () => void {
  let release: (() => void) | undefined;
  const follow = (v: T) => {
    if (open(v) && !release) release = holdOverlay();
    else if (!open(v) && release) { release(); release = undefined; }
  };
  follow(value.get());
  const off = value.subscribe(follow);
  return () => { off(); release?.(); release = undefined; };
}

export interface YieldTarget {
  setOverlayYield(on: boolean): void;
  blurAll(): void;
  focus(id: string): void;
  has(id: string): boolean;
}

// Tells the native panes whenever the overlay comes or goes (it starts off).
// When it goes, the focused pane gets the keyboard back: a native terminal
// from the native side, any other pane (an editor, a page-drawn terminal)
// through `refocus`, once what was shown has left the page.
export function followOverlay(target: YieldTarget | undefined, focusedPane: () => string | undefined, refocus?: () => void): () => void {
  let last = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const follow = (holds: number) => {
    const on = holds > 0;
    if (on === last) return;
    last = on;
    target?.setOverlayYield(on);
    if (on) {
      target?.blurAll();
      return;
    }
    const id = focusedPane();
    if (id !== undefined && target?.has(id)) target.focus(id);
    else if (refocus) {
      clearTimeout(timer);
      timer = setTimeout(() => { timer = undefined; if (!last) refocus(); }, 0);
    }
  };
  follow(overlayHolds.get());
  const off = overlayHolds.subscribe(follow);
  return () => { off(); clearTimeout(timer); };
}
