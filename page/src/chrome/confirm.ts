// The page's one confirmation dialog. A request answers true when confirmed;
// a newer request first answers the open one with false.

import { observable } from '../runtime/observable';

export interface ConfirmOptions {
  title: string; body: string; confirm: string; cancel: string; danger?: boolean;
  // The question is whether to throw unsaved text away: Cancel is the
  // answer Enter gives, the other takes a click or Tab then Enter.
  unsaved?: boolean;
}
export interface OpenConfirmation extends ConfirmOptions { answer: (ok: boolean) => void }

export const confirmation = observable<OpenConfirmation | null>(null);

export function confirmDialog(o: ConfirmOptions): Promise<boolean> {
  confirmation.get()?.answer(false);
  return new Promise((resolve) => {
    const open: OpenConfirmation = {
      ...o,
      answer: (ok) => {
        if (confirmation.get() === open) confirmation.set(null);
        resolve(ok);
      },
    };
    confirmation.set(open);
  });
}

// The answer of the dialog's button that has the keyboard, if one has.
const buttonAnswer = (target: EventTarget | null): boolean | undefined => {
  const b = target instanceof Element ? target.closest('[data-confirm-answer]') : null;
  return b ? b.getAttribute('data-confirm-answer') === 'yes' : undefined;
};

// Enter gives the focused button's answer (else the dialog's default) and
// Escape cancels, before any other key handling: this listener is added
// when the module loads, ahead of the page's key bindings.
if (typeof window !== 'undefined') {
  window.addEventListener('keydown', (e) => {
    const open = confirmation.get();
    if (!open || (e.key !== 'Enter' && e.key !== 'Escape')) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    open.answer(e.key === 'Enter' && (buttonAnswer(e.target) ?? !open.unsaved));
  }, true);
}

// Distinct names in first-seen order, at most four, then "(+N)" for the
// entries not shown (repeats count: two shells named node read "node (+1)").
export function nameList(names: ReadonlyArray<string>): string {
  const shown = [...new Set(names)].slice(0, 4);
  const rest = names.length - shown.length;
  return shown.join(', ') + (rest > 0 ? ` (+${rest})` : '');
}
