// A terminal pane's body while native panes are on: an empty slot whose
// rectangle the native side draws the terminal in.

import { useLayoutEffect, useRef } from 'preact/hooks';
import { bindSlotInput, type Invoke, type NativePaneBinder } from './native_panes';
import './native_panes.css';

export function NativePaneSlot({ id, binder, invoke }: { id: string; binder: NativePaneBinder; invoke: Invoke }) {
  const ref = useRef<HTMLDivElement>(null);
  // Placed as soon as the slot is laid out, not a painted frame later: the
  // native side starts drawing the terminal while the page paints.
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const unmount = binder.mount(id, el);
    const unbind = bindSlotInput(binder, invoke, id, el);
    return () => {
      unbind();
      unmount();
    };
  }, [id, binder, invoke]);
  return <div class="pane-slot" tabIndex={-1} ref={ref} />;
}
