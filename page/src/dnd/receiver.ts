// A drag that started in another window, as the native router shows it to
// this one: "dnd/enter" and "dnd/over" move its indicator, "dnd/leave" ends
// it, "dnd/drop" hands the pane to this window.

import type { Observable } from '../runtime/observable';
import type { Edge } from '../workspace/layout';
import { paneZoneOnly } from './hit_test';
import {
  IDLE, sameTarget, type DragSource, type DragState, type DropPayload, type DropTarget, type PaneDragMeta, type PaneKind,
  type TakeResult,
} from './types';

export interface HoverPayload { meta?: PaneDragMeta; clientX?: number; clientY?: number }
// `dropId`: the source waits for this window's word on what it took.
export interface DropEventPayload { payload?: DropPayload; clientX?: number; clientY?: number; dropId?: number }

export interface ReceiverDeps {
  state: Observable<DragState>;
  hitTest(x: number, y: number, source: DragSource): DropTarget;
  // Takes the dropped pane in; `edge` when it landed on a pane's edge,
  // `mergeInto` when on a pane's middle.
  adopt(payload: DropPayload, at: { edge?: { paneId: string; edge: Edge }; mergeInto?: string }): Promise<TakeResult | void> | TakeResult | void;
  // Tells the source's drop what this window took.
  confirm(dropId: number, took: TakeResult): Promise<unknown>;
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

function remoteSource(kind: string, paneId: string, label: string): Extract<DragSource, { kind: 'pane' }> {
  return { kind: 'pane', paneKind: kind as PaneKind, paneId, workspaceId: '', label };
}

export class RemoteReceiver {
  constructor(private readonly d: ReceiverDeps) {}

  private hover(p: HoverPayload): void {
    const meta = p?.meta;
    if (!meta) return;
    const x = num(p.clientX);
    const y = num(p.clientY);
    const source = remoteSource(String(meta.kind), String(meta.paneId), String(meta.title ?? ''));
    const target = paneZoneOnly(this.d.hitTest(x, y, source));
    const s = this.d.state.get();
    if (s.active && s.mode === 'remote' && s.ghost.x === x && s.ghost.y === y && sameTarget(s.target, target)
        && s.source.kind === 'pane' && s.source.paneId === source.paneId) return;
    this.d.state.set({ active: true, mode: 'remote', source, target, ghost: { x, y, label: source.label } });
  }

  enter(p: HoverPayload): void { this.hover(p); }
  over(p: HoverPayload): void { this.hover(p); }

  // A local drag of this window keeps its state.
  private endRemote(): void {
    const s = this.d.state.get();
    if (s.active && s.mode === 'remote') this.d.state.set(IDLE);
  }

  leave(): void { this.endRemote(); }

  async drop(p: DropEventPayload): Promise<void> {
    this.endRemote();
    const dropId = p?.dropId;
    let took: TakeResult;
    try {
      took = (await this.take(p)) ?? { taken: [] };
    } catch (e) {
      took = { taken: [], reason: String(e) };
    }
    // The source lets go of what this window names here, and of nothing else.
    if (typeof dropId === 'number') await this.d.confirm(dropId, took).catch((e) => console.warn('[dnd] pane_drag_taken failed', e));
  }

  private async take(p: DropEventPayload): Promise<TakeResult | void> {
    const payload = p?.payload;
    if (!payload) return;
    let source: DragSource;
    if (payload.kind === 'terminal') source = remoteSource('terminal', payload.id, payload.title ?? '');
    else if (payload.kind === 'editor' && payload.pane) source = remoteSource('editor', payload.pane.id, payload.pane.activePath);
    else return;
    const target = paneZoneOnly(this.d.hitTest(num(p.clientX), num(p.clientY), source));
    if (target.kind !== 'paneZone') return this.d.adopt(payload, {});
    if (target.zone === 'center') return this.d.adopt(payload, { mergeInto: target.paneId });
    return this.d.adopt(payload, { edge: { paneId: target.paneId, edge: target.zone } });
  }
}
