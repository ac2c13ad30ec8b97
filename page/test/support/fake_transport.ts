// A recording stand-in for the native runtime: every invoke is recorded,
// answers come from per-command handlers, events are delivered by hand.

import type { ChannelLike, Transport, UpdateHandle } from '../../src/runtime/transport';

export interface Call { cmd: string; args: Record<string, unknown> }
type Handler = (args: Record<string, unknown>) => unknown;

export class FakeTransport implements Transport {
  calls: Call[] = [];
  handlers = new Map<string, Handler>();
  listeners: Array<{ event: string; target: string; handler: (e: { event: string; payload: unknown }) => void; active: boolean }> = [];
  channels: Array<ChannelLike<unknown>> = [];
  emitted: Array<{ event: string; payload: unknown }> = [];
  pendingListens: Array<() => void> = [];
  holdListens = false;
  update: UpdateHandle | null = null;
  updateChecks = 0;
  relaunched = 0;
  label = 'main';

  on(cmd: string, h: Handler): this { this.handlers.set(cmd, h); return this; }

  invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    this.calls.push({ cmd, args });
    const h = this.handlers.get(cmd);
    try {
      return Promise.resolve(h ? (h(args) as T) : (null as T));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  channel<T>(): ChannelLike<T> {
    const c = { id: this.channels.length + 1, onmessage: (_m: T) => {} };
    this.channels.push(c as ChannelLike<unknown>);
    return c;
  }

  listen<T>(event: string, handler: (e: { event: string; payload: T }) => void, target: string): Promise<() => void> {
    const entry = { event, target, handler: handler as (e: { event: string; payload: unknown }) => void, active: true };
    this.listeners.push(entry);
    const off = () => { entry.active = false; this.listeners = this.listeners.filter((l) => l !== entry); };
    if (!this.holdListens) return Promise.resolve(off);
    return new Promise((resolve) => this.pendingListens.push(() => resolve(off)));
  }

  releaseListens(): void {
    const p = this.pendingListens;
    this.pendingListens = [];
    p.forEach((f) => f());
  }

  fire(event: string, payload: unknown): void {
    for (const l of this.listeners.slice()) if (l.event === event && l.active) l.handler({ event, payload });
  }

  emit(event: string, payload?: unknown): Promise<void> {
    this.emitted.push({ event, payload });
    return Promise.resolve();
  }

  windowLabel(): string { return this.label; }

  updaterCheck(): Promise<UpdateHandle | null> {
    this.updateChecks++;
    return Promise.resolve(this.update);
  }

  relaunch(): Promise<void> { this.relaunched++; return Promise.resolve(); }

  named(cmd: string): Call[] { return this.calls.filter((c) => c.cmd === cmd); }
}

export const flush = () => new Promise((r) => setTimeout(r, 0));
