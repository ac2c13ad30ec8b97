// The page's one toast: showing another replaces it, and it stays until one
// of its actions removes it. Error toasts carry the error's text and the
// single action "Dismiss".

import { observable } from '../runtime/observable';
import { t } from '../messages/catalogue';

export interface ToastAction { label: string; onClick: () => void; primary?: boolean; icon?: string }
export interface Toast { id: number; title: string; body?: string; actions?: ReadonlyArray<ToastAction> }

// At most one entry; a list so the shell can key its element by id.
export const toasts = observable<ReadonlyArray<Toast>>([]);
let nextId = 1;

export function showNotice(n: { title: string; body?: string; actions: ReadonlyArray<ToastAction> }): number {
  const id = nextId++;
  const toast: Toast = { id, title: n.title, actions: n.actions };
  if (n.body !== undefined) toast.body = n.body;
  toasts.set([toast]);
  return id;
}

export function showToast(title: string, body?: unknown): number {
  const id = nextId++;
  const toast: Toast = {
    id, title, actions: [{ label: t('toast.dismiss') ?? 'Dismiss', onClick: () => dismissToast(id) }],
  };
  if (body !== undefined) toast.body = errorText(body);
  toasts.set([toast]);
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
