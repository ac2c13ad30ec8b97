// The one place that touches the injected native runtime, so tests can
// put a recording fake in its stead.

export interface ChannelLike<T = unknown> { onmessage: (message: T) => void; readonly id?: number }

export interface UpdateHandle {
  version: string; body?: string; date?: string;
  downloadAndInstall(onEvent: (e: UpdateEvent) => void): Promise<void>;
}
export type UpdateEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export interface Transport {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  channel<T = unknown>(): ChannelLike<T>;
  listen<T = unknown>(event: string, handler: (e: { event: string; payload: T }) => void, target: string): Promise<() => void>;
  emit(event: string, payload?: unknown): Promise<void>;
  windowLabel(): string;
  updaterCheck(): Promise<UpdateHandle | null>;
  relaunch(): Promise<void>;
}

interface TavikRuntime {
  invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  Channel: new <T>() => ChannelLike<T>;
  event: {
    listen<T>(event: string, handler: (e: { event: string; payload: T }) => void, options?: { target?: string }): Promise<() => void>;
    emit(event: string, payload?: unknown): Promise<void>;
  };
  window: { label: string };
  updater: { check(): Promise<UpdateHandle | null> };
  process: { relaunch(): Promise<void> };
}

function native(): TavikRuntime {
  const rt = (globalThis as { __TAVIK__?: TavikRuntime }).__TAVIK__;
  if (!rt) throw new Error('native runtime missing');
  return rt;
}

const nativeTransport: Transport = {
  invoke: (cmd, args) => native().invoke(cmd, args ?? {}),
  channel: <T>() => new (native().Channel)<T>(),
  listen: (event, handler, target) => native().event.listen(event, handler, { target }),
  emit: (event, payload) => native().event.emit(event, payload),
  windowLabel: () => native().window.label,
  updaterCheck: () => native().updater.check(),
  relaunch: () => native().process.relaunch(),
};

let current: Transport = nativeTransport;

export function transport(): Transport {
  return current;
}

export function setTransport(t: Transport | null): void {
  current = t ?? nativeTransport;
}
