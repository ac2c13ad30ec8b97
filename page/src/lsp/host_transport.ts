// The client's message channel to one native server process: lsp_write out,
// "lsp/message" in, filtered by the server's id (the events go to every window).

import type { Transport } from '@codemirror/lsp-client';

export interface LspHost {
  lspStart(a: { command: string; args: string[]; cwd: string }): Promise<{ id: string }>;
  lspWrite(a: { id: string; message: string }): Promise<unknown>;
  lspStop(a: { id: string }): Promise<unknown>;
  subscribe<T>(event: string, handler: (payload: T) => void): () => void;
}

function isMessage(text: string): boolean {
  try {
    const v: unknown = JSON.parse(text);
    return typeof v === 'object' && v !== null && !Array.isArray(v);
  } catch {
    return false;
  }
}

export class HostTransport implements Transport {
  private handlers = new Set<(m: string) => void>();
  private off: (() => void) | null;
  // Called for a message that is no JSON-RPC object: the server cannot be
  // followed any further.
  onBroken: (() => void) | null = null;

  constructor(private host: LspHost, readonly id: string) {
    this.off = host.subscribe<{ id: string; message: string }>('lsp/message', (p) => {
      if (!p || p.id !== this.id) return;
      const text = typeof p.message === 'string' ? p.message : JSON.stringify(p.message);
      if (!isMessage(text)) { this.onBroken?.(); return; }
      for (const h of [...this.handlers]) h(text);
    });
  }

  send(message: string): void {
    // A notification the client queued before its server was stopped: nobody
    // is left to read it.
    if (!this.off) return;
    this.host.lspWrite({ id: this.id, message }).catch((err) => console.warn('[tavik lsp] write failed', err));
  }

  subscribe(handler: (m: string) => void): void { this.handlers.add(handler); }
  unsubscribe(handler: (m: string) => void): void { this.handlers.delete(handler); }

  dispose(): void {
    this.handlers.clear();
    if (this.off) { this.off(); this.off = null; }
  }
}
