// Notices shown at the window's edge. Callers give a catalogue title and
// the error's text; every toast has one action, "Dismiss".

import { observable } from './observable';

export interface Toast { id: number; title: string; body?: string }

export const toasts = observable<ReadonlyArray<Toast>>([]);
let nextId = 1;

export function showToast(title: string, body?: unknown): number {
  const id = nextId++;
  const text = body === undefined ? undefined : errorText(body);
  toasts.set([...toasts.get(), text === undefined ? { id, title } : { id, title, body: text }]);
  return id;
}

export function dismissToast(id: number): void {
  const list = toasts.get();
  if (list.some((t) => t.id === id)) toasts.set(list.filter((t) => t.id !== id));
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
