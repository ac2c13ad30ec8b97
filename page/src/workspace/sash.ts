// Sash drag arithmetic: the first neighbour's fraction for a pointer travel.

export interface SashStart { f1: number; total: number; available: number; minPx: number }

export function minFraction(s: SashStart): number {
  return Math.min(s.minPx / s.available, s.total / 2);
}

export function dragFraction(s: SashStart, travelPx: number): number {
  const min = minFraction(s);
  return Math.max(min, Math.min(s.total - min, s.f1 + travelPx / s.available));
}

export const ROW_MIN_PX = 120;
export const COLUMN_MIN_PX = 90;
// The sash between two panes (.sash in the styles).
export const SASH_PX = 1;

// What a sash drag needs of the native panes, when they are on.
interface NativeSashTarget {
  beginSashGesture?: () => void;
  endSashGesture?: () => void;
  syncAll?: () => void;
}

interface SashHost {
  host: { binder?: unknown; holdPtyResizes(): void; releasePtyResizes(): void; fitAll(): void };
}

export interface SashGesture {
  moved(): void;
  end(): void;
}

// One sash drag: the shells see one resize when it ends, the native panes
// keep their grids until then and follow every move with their rectangles.
export function beginSashGesture(wb: SashHost): SashGesture {
  const host = wb.host;
  const native = host.binder as NativeSashTarget | undefined;
  host.holdPtyResizes();
  native?.beginSashGesture?.call(native);
  return {
    moved() {
      host.fitAll();
      native?.syncAll?.call(native);
    },
    end() {
      host.fitAll();
      host.releasePtyResizes();
      native?.endSashGesture?.call(native);
    },
  };
}
