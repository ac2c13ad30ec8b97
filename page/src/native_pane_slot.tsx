// A terminal pane's body while native panes are on: an empty slot whose
// rectangle the native side draws the terminal in.

import { useEffect, useRef } from 'preact/hooks';
import { bindSlotInput, type Invoke, type NativePaneBinder } from './native_panes';
import './native_panes.css';

export function NativePaneSlot({ id, binder, invoke }: { id: string; binder: NativePaneBinder; invoke: Invoke }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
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
