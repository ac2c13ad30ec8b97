// The hooks the page's views share: an observable's value, dismissing a
// popup, and cutting a floating element out of the native panes.

import { useEffect, useState } from 'preact/hooks';
import type { Observable } from '../runtime/observable';
import { returnKeyboard, type Workbench } from '../workspace/workbench';

export function useObservable<T>(o: Observable<T>): T {
  const [value, setValue] = useState(o.get());
  useEffect(() => {
    setValue(o.get());
    return o.subscribe(setValue);
  }, [o]);
  return value;
}

// Closes a popup on a press outside the element or on Escape.
export function useDismiss(ref: { current: HTMLElement | null }, open: boolean, close: () => void): void {
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (ref.current && e.target instanceof Node && !ref.current.contains(e.target)) close();
    };
    const onKey = (e: KeyboardEvent) => { if (e.key === 'Escape') { e.stopPropagation(); close(); } };
    document.addEventListener('mousedown', onDown, true);
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('mousedown', onDown, true);
      document.removeEventListener('keydown', onKey, true);
    };
  }, [open]);
}

// A popup's Escape closes it and gives the keyboard back to the pane it came from.
export function useEscapeReturns(wb: Workbench, ref: { current: HTMLElement | null }, close: () => void): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      const from = ref.current;
      close();
      returnKeyboard(wb, from);
    };
    document.addEventListener('keydown', onKey, true);
    return () => document.removeEventListener('keydown', onKey, true);
  }, []);
}

// Native terminal panes lie over the page; what floats above them is cut out.
interface NativeOverlay {
  registerCutout?: (el: HTMLElement) => () => void;
}
const overlay = (wb: Workbench) => wb.host.binder as unknown as NativeOverlay | undefined;

export function useCutout(wb: Workbench, ref: { current: HTMLElement | null }, on = true): void {
  useEffect(() => {
    const register = overlay(wb)?.registerCutout;
    if (!on || !ref.current || !register) return;
    return register.call(wb.host.binder, ref.current);
  }, [on, wb]);
}
