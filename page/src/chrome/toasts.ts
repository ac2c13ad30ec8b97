// The page's toasts, one shown at a time. Offers and progress notices share
// one slot: showing another replaces it. Error toasts (the error's text and
// the single action "Dismiss") queue instead and stay until dismissed; the
// newest is shown, and a notice waits behind them, so an offer never takes
// the place of an error the user has not read.

import { observable } from '../runtime/observable';
import { t } from '../messages/catalogue';

export interface ToastAction { label: string; onClick: () => void; primary?: boolean; icon?: string }
export interface Toast { id: number; title: string; body?: string; actions?: ReadonlyArray<ToastAction> }

// The notice (if any) first, then the errors, oldest first: the last entry is
// the one shown.
export const toasts = observable<ReadonlyArray<Toast>>([]);
const errors = new WeakSet<Toast>();
let nextId = 1;

export function showNotice(n: { title: string; body?: string; actions: ReadonlyArray<ToastAction> }): number {
  const id = nextId++;
  const toast: Toast = { id, title: n.title, actions: n.actions };
  if (n.body !== undefined) toast.body = n.body;
  toasts.set([toast, ...toasts.get().filter((x) => errors.has(x))]);
  return id;
}

export function showToast(title: string, body?: unknown): number {
  const id = nextId++;
  const toast: Toast = {
    id, title, actions: [{ label: t('toast.dismiss') ?? 'Dismiss', onClick: () => dismissToast(id) }],
  };
  if (body !== undefined) toast.body = errorText(body);
  // The same error again comes to the front once instead of queueing twice.
  const same = (x: Toast) => errors.has(x) && x.title === toast.title && x.body === toast.body;
  errors.add(toast);
  toasts.set([...toasts.get().filter((x) => !same(x)), toast]);
  return id;
}

export function dismissToast(id: number): void {
  const list = toasts.get();
  if (list.some((x) => x.id === id)) toasts.set(list.filter((x) => x.id !== id));
}

export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  try {
    return JSON.stringify(e) ?? String(e);
  } catch {
    return String(e);
  }
}
