// One language server per (family, root) and page, shared by reference count.
// Concurrent acquires of one key share one start; a server that exits on its own
// is forgotten and the next buffer starts a new one.

import { LSPClient, languageServerExtensions, type Workspace } from '@codemirror/lsp-client';
import { HostTransport, type LspHost } from './host_transport';
import { serverCandidates, type LspFamily } from './languages';
import { pathToFileUri } from './uri';
import { EditorWorkspace, type DisplayFile } from './workspace';
import { sanitizeHtml } from './sanitize';

const requestTimeoutMs = 30_000;

interface Entry { hostId: string; client: LSPClient; transport: HostTransport; refCount: number; root: string }

export interface PoolOptions {
  // Shows a file of this root in an editor (definitions and references in other files).
  display?: (root: string, uri: string) => ReturnType<DisplayFile>;
  timeoutMs?: number;
}

const keyOf = (family: string, root: string) => `${family}\0${root}`;

export class LanguageServerPool {
  private entries = new Map<string, Entry>();
  private pending = new Map<string, Promise<Entry | null>>();
  // Callers still waiting on a key's start: an abandoned start is stopped only
  // when none of them remains to take it.
  private waiting = new Map<string, number>();
  private exitListening = false;
  // Clients whose server exited on its own, with the references their buffers
  // still hold: the next edit in one of them starts a server for it again.
  private dead = new Map<LSPClient, { root: string; family: LspFamily; refCount: number }>();

  constructor(private host: LspHost, private options: PoolOptions = {}) {}

  // `signal` is the caller's way to say it no longer wants the client (its pane
  // closed while the server was starting): the reference is never taken, and an
  // entry nobody holds is stopped.
  async acquire(root: string, family: LspFamily, signal?: AbortSignal): Promise<LSPClient | null> {
    if (!this.exitListening) {
      this.exitListening = true;
      this.host.subscribe<{ id: string }>('lsp/exit', (p) => this.onExit(p?.id));
    }
    const key = keyOf(family, root);
    let entry = this.entries.get(key) ?? null;
    if (!entry) {
      let start = this.pending.get(key);
      if (!start) {
        start = this.start(root, family).then((e) => {
          if (e) this.entries.set(key, e);
          return e;
        }).finally(() => this.pending.delete(key));
        this.pending.set(key, start);
      }
      this.waiting.set(key, (this.waiting.get(key) ?? 0) + 1);
      try {
        entry = await start;
      } finally {
        this.waiting.set(key, (this.waiting.get(key) ?? 1) - 1);
        if (this.waiting.get(key) === 0) this.waiting.delete(key);
      }
      // Exited, or released to nothing, while we waited.
      if (entry && this.entries.get(key) !== entry) entry = null;
    }
    if (!entry) return null;
    if (signal?.aborted) {
      if (entry.refCount <= 0 && !this.waiting.has(key)) this.drop(key, entry);
      return null;
    }
    entry.refCount += 1;
    return entry.client;
  }

  release(root: string, family: LspFamily): void {
    const key = keyOf(family, root);
    const entry = this.entries.get(key);
    if (!entry) return;
    entry.refCount -= 1;
    if (entry.refCount <= 0) this.drop(key, entry);
  }

  // Gives back one buffer's reference to the client it was attached to. A
  // buffer from before a server's exit must not count against the server that
  // a later buffer started for the same root.
  releaseClient(client: LSPClient): void {
    const d = this.dead.get(client);
    if (d) {
      d.refCount -= 1;
      if (d.refCount <= 0) this.dead.delete(client);
      return;
    }
    for (const [key, entry] of this.entries) {
      if (entry.client !== client) continue;
      entry.refCount -= 1;
      if (entry.refCount <= 0) this.drop(key, entry);
      return;
    }
  }

  // Starts a server again for a client whose server exited, when its buffers
  // are still in use and no other server serves that root and family.
  revive(client: LSPClient): void {
    const d = this.dead.get(client);
    if (!d) return;
    const key = keyOf(d.family, d.root);
    if (this.entries.has(key) || this.pending.has(key)) return;
    this.dead.delete(client);
    const start = this.start(d.root, d.family, client).then((e) => {
      if (!e) { this.dead.set(client, d); return null; }
      e.refCount = d.refCount;
      this.entries.set(key, e);
      return e;
    }).finally(() => this.pending.delete(key));
    this.pending.set(key, start);
  }

  // How many references a server holds; for tests and the debugging object.
  refCount(root: string, family: LspFamily): number {
    return this.entries.get(keyOf(family, root))?.refCount ?? 0;
  }

  get size(): number { return this.entries.size; }

  private drop(key: string, entry: Entry): void {
    this.entries.delete(key);
    entry.client.disconnect();
    entry.transport.dispose();
    this.host.lspStop({ id: entry.hostId }).catch(() => {});
  }

  private onExit(id: string | undefined): void {
    if (!id) return;
    for (const [key, entry] of [...this.entries]) {
      if (entry.hostId !== id) continue;
      this.entries.delete(key);
      entry.transport.dispose();
      entry.client.disconnect();
      if (entry.refCount > 0) this.dead.set(entry.client, { root: entry.root, family: this.familyOf(key), refCount: entry.refCount });
    }
  }

  private familyOf(key: string): LspFamily {
    return key.slice(0, key.indexOf('\0')) as LspFamily;
  }

  private async start(root: string, family: LspFamily, reuse?: LSPClient): Promise<Entry | null> {
    let hostId: string | null = null;
    for (const c of serverCandidates(family, root)) {
      try {
        hostId = (await this.host.lspStart({ command: c.command, args: [...c.args], cwd: root })).id;
        break;
      } catch {
        // Not installed there: try the next one.
      }
    }
    if (!hostId) return null;
    const transport = new HostTransport(this.host, hostId);
    let rootUri: string;
    try {
      rootUri = pathToFileUri(root);
    } catch (err) {
      transport.dispose();
      this.host.lspStop({ id: hostId }).catch(() => {});
      throw err;
    }
    const display = this.options.display;
    const client = reuse ?? new LSPClient({
      rootUri,
      timeout: this.options.timeoutMs ?? requestTimeoutMs,
      extensions: languageServerExtensions(),
      sanitizeHTML: sanitizeHtml,
      workspace: (c): Workspace => new EditorWorkspace(c, (uri) => (display ? display(root, uri) : Promise.resolve(null))),
    });
    // A server that dies before answering: its exit must not leave us waiting the
    // whole time-out.
    let exited!: (e: Error) => void;
    const died = new Promise<never>((_, reject) => { exited = reject; });
    const offExit = this.host.subscribe<{ id: string }>('lsp/exit', (p) => {
      if (p?.id === hostId) exited(new Error('language server exited'));
    });
    try {
      client.connect(transport);
      await Promise.race([client.initializing, died]);
    } catch (err) {
      console.warn('[tavik lsp] initialize failed', err);
      transport.dispose();
      client.disconnect();
      this.host.lspStop({ id: hostId }).catch(() => {});
      return null;
    } finally {
      offExit();
    }
    return { hostId, client, transport, refCount: 0, root };
  }
}
