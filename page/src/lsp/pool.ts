// One language server per (family, root) and page, shared by reference count.
// Concurrent acquires of one key share one start. A server that exits on its
// own while buffers hold it is started again by their next edit, at most
// `maxRestarts` times in `restartWindowMs`; after that the key stays off until
// `restart` (the palette's "Restart language server"). A key whose server
// cannot start, or keeps stopping, says so once.

import { LSPClient, languageServerExtensions, type Workspace } from '@codemirror/lsp-client';
import { HostTransport, type LspHost } from './host_transport';
import { serverCandidates, type LspFamily } from './languages';
import { pathToFileUri } from './uri';
import { EditorWorkspace, publishToViews, type DisplayFile } from './workspace';
import { sanitizeHtml } from './sanitize';
import type { EditBasis } from './workspace_edit';
import type * as lsp from 'vscode-languageserver-protocol';

const requestTimeoutMs = 30_000;
// A buffer waits for its server's start before it shows: bounded well below
// the request time-out.
const initializeTimeoutMs = 10_000;
export const maxRestarts = 5;
export const restartWindowMs = 3 * 60_000;

interface Entry { hostId: string; client: LSPClient; transport: HostTransport; refCount: number; root: string; command: string }

// Why a key has no server, for the notice.
export type LspTrouble =
  | { kind: 'notFound'; tried: string[] }
  | { kind: 'exited'; command: string; code: number | null; stderr?: string }
  | { kind: 'timedOut'; command: string; seconds: number }
  | { kind: 'malformed'; command: string }
  | { kind: 'off'; command: string; stops: number; minutes: number; stderr?: string };

export interface LspNotice { family: LspFamily; root: string; trouble: LspTrouble }

// A rename's answer, applied by the page to every file it names; the
// library's own would reach only the files a view shows.
type ApplyEdit = (root: string, edit: lsp.WorkspaceEdit, basis: EditBasis) => Promise<unknown>;

class PageClient extends LSPClient {
  constructor(config: ConstructorParameters<typeof LSPClient>[0], private applyEdit: () => ApplyEdit | undefined, private root: string) {
    super(config);
  }

  override request<Params, Result>(method: string, params: Params): Promise<Result> {
    const apply = this.applyEdit();
    if (method !== 'textDocument/rename' || !apply) return super.request<Params, Result>(method, params);
    // The caller synced just now: these are the texts the server's positions refer to.
    const docs = new Map((this.workspace as EditorWorkspace).files.map((f) => [f.uri, f.doc]));
    const from = (params as lsp.RenameParams).textDocument.uri;
    const mapping = this.workspaceMapping();
    return super.request<Params, lsp.WorkspaceEdit | null>(method, params)
      .then(async (edit) => { if (edit) await apply(this.root, edit, { docs, mapping, from }); })
      .finally(() => mapping.destroy())
      // Nothing is left for the caller to apply.
      .then(() => null as Result);
  }
}

export interface PoolOptions {
  // Applies a workspace edit from a server of this root.
  applyEdit?: ApplyEdit;
  // Shows a file of this root in an editor (definitions and references in other files).
  display?: (root: string, uri: string) => ReturnType<DisplayFile>;
  timeoutMs?: number;
  initializeTimeoutMs?: number;
  // Tells the user; called at most once per kind of trouble and key until a restart.
  notify?: (n: LspNotice) => void;
  now?: () => number;
}

interface ExitPayload { id: string; code?: number | null; stderr?: string; fault?: string }

// Per key: the failures (crashes and failed starts) of the last minutes,
// whether it is off, and what the user was told.
interface KeyState { failures: number[]; off: boolean; told: Set<string>; lastStderr?: string }

// The buffers of a client whose server exited, waiting for their next edit.
interface Dead { root: string; family: LspFamily; refCount: number; restarting: boolean }

const keyOf = (family: string, root: string) => `${family}\0${root}`;

class StartFailed extends Error {
  constructor(readonly trouble: LspTrouble) { super(trouble.kind); }
}

export class LanguageServerPool {
  private entries = new Map<string, Entry>();
  private pending = new Map<string, Promise<Entry | null>>();
  // Callers still waiting on a key's start: an abandoned start is stopped only
  // when none of them remains to take it.
  private waiting = new Map<string, number>();
  private exitListening = false;
  private dead = new Map<LSPClient, Dead>();
  private keys = new Map<string, KeyState>();
  private launches = new Map<string, number>();

  constructor(private host: LspHost, private options: PoolOptions = {}) {}

  // `signal` is the caller's way to say it no longer wants the client (its pane
  // closed while the server was starting): the reference is never taken, and an
  // entry nobody holds is stopped.
  async acquire(root: string, family: LspFamily, signal?: AbortSignal): Promise<LSPClient | null> {
    this.listen();
    const key = keyOf(family, root);
    let entry = this.entries.get(key) ?? null;
    if (!entry) {
      if (this.state(key).off) return null;
      let start = this.pending.get(key);
      if (!start) {
        start = this.startCounted(key, root, family).then((e) => {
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
      // A restart under way sees the count when it ends.
      if (d.refCount <= 0 && !d.restarting) this.dead.delete(client);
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
  // are still in use, no other server serves that root and family, and the
  // key is not off.
  revive(client: LSPClient): void {
    const d = this.dead.get(client);
    if (!d || d.restarting) return;
    const key = keyOf(d.family, d.root);
    if (this.entries.has(key) || this.pending.has(key) || this.state(key).off) return;
    d.restarting = true;
    const start = this.startCounted(key, d.root, d.family, client).then((e) => {
      d.restarting = false;
      if (d.refCount <= 0) {
        // Its last buffer went while it started.
        this.dead.delete(client);
        if (e) this.stopStarted(e);
        return null;
      }
      if (!e) return null;
      this.dead.delete(client);
      e.refCount = d.refCount;
      this.entries.set(key, e);
      return e;
    }).finally(() => this.pending.delete(key));
    this.pending.set(key, start);
  }

  // The user's "Restart language server" for a root and family (all of this
  // page's keys without one): forgets the failures and what was said, stops a
  // running server and starts one for the buffers that held it.
  restart(root?: string, family?: LspFamily): void {
    this.listen();
    const wanted = (key: string) => root === undefined || key === keyOf(family ?? 'typescript', root);
    for (const key of new Set([...this.keys.keys(), ...this.entries.keys()])) if (wanted(key)) this.keys.delete(key);
    for (const [key, entry] of [...this.entries]) {
      if (!wanted(key)) continue;
      this.entries.delete(key);
      this.stopStarted(entry);
      if (entry.refCount > 0) {
        this.dead.set(entry.client, { root: entry.root, family: this.familyOf(key), refCount: entry.refCount, restarting: false });
      }
    }
    for (const [client, d] of [...this.dead]) if (wanted(keyOf(d.family, d.root))) this.revive(client);
  }

  // Stops every server of this page (its window goes).
  dispose(): void {
    for (const [key, entry] of [...this.entries]) {
      this.entries.delete(key);
      this.stopStarted(entry);
    }
    this.dead.clear();
  }

  // How many references a server holds; for tests and the debugging object.
  refCount(root: string, family: LspFamily): number {
    return this.entries.get(keyOf(family, root))?.refCount ?? 0;
  }

  // Servers launched for a key so far; for tests and the debugging object.
  launchCount(root: string, family: LspFamily): number {
    return this.launches.get(keyOf(family, root)) ?? 0;
  }

  isOff(root: string, family: LspFamily): boolean {
    return this.keys.get(keyOf(family, root))?.off ?? false;
  }

  get size(): number { return this.entries.size; }

  private listen(): void {
    if (this.exitListening) return;
    this.exitListening = true;
    this.host.subscribe<ExitPayload>('lsp/exit', (p) => this.onExit(p));
  }

  private state(key: string): KeyState {
    let s = this.keys.get(key);
    if (!s) { s = { failures: [], off: false, told: new Set() }; this.keys.set(key, s); }
    return s;
  }

  private now(): number { return (this.options.now ?? Date.now)(); }

  private tell(key: string, trouble: LspTrouble): void {
    const s = this.state(key);
    const kind = trouble.kind === 'off' ? 'off' : 'start';
    if (s.told.has(kind)) return;
    s.told.add(kind);
    const sep = key.indexOf('\0');
    const notice = { family: key.slice(0, sep) as LspFamily, root: key.slice(sep + 1), trouble };
    this.options.notify?.(notice);
  }

  // A crash or a failed launch; past the bound the key goes off.
  private failed(key: string, command: string, stderr?: string): void {
    const s = this.state(key);
    const now = this.now();
    if (stderr) s.lastStderr = stderr;
    s.failures = s.failures.filter((t) => now - t < restartWindowMs);
    s.failures.push(now);
    if (s.off || s.failures.length <= maxRestarts) return;
    s.off = true;
    this.tell(key, { kind: 'off', command, stops: s.failures.length, minutes: restartWindowMs / 60_000, stderr: s.lastStderr });
  }

  private async startCounted(key: string, root: string, family: LspFamily, reuse?: LSPClient): Promise<Entry | null> {
    try {
      return await this.start(key, root, family, reuse);
    } catch (err) {
      if (!(err instanceof StartFailed)) throw err;
      const t = err.trouble;
      if (t.kind !== 'notFound') this.failed(key, t.command, t.kind === 'exited' ? t.stderr : undefined);
      if (t.kind === 'malformed') this.tell(key, t);
      else if (!this.state(key).off) this.tell(key, t);
      return null;
    }
  }

  private drop(key: string, entry: Entry): void {
    this.entries.delete(key);
    this.stopStarted(entry);
  }

  private stopStarted(entry: Entry): void {
    entry.client.disconnect();
    entry.transport.dispose();
    this.host.lspStop({ id: entry.hostId }).catch(() => {});
  }

  private onExit(p: ExitPayload | undefined): void {
    const id = p?.id;
    if (!id) return;
    for (const [key, entry] of [...this.entries]) {
      if (entry.hostId !== id) continue;
      this.crashed(key, entry, p.fault ? 'malformed' : 'exited', p.stderr);
    }
  }

  // The server of an entry ended by itself or broke its protocol: its buffers
  // wait for their next edit.
  private crashed(key: string, entry: Entry, how: 'exited' | 'malformed', stderr?: string): void {
    this.entries.delete(key);
    entry.transport.dispose();
    entry.client.disconnect();
    if (how === 'malformed') {
      this.host.lspStop({ id: entry.hostId }).catch(() => {});
      this.tell(key, { kind: 'malformed', command: entry.command });
    }
    if (entry.refCount > 0) {
      this.dead.set(entry.client, { root: entry.root, family: this.familyOf(key), refCount: entry.refCount, restarting: false });
    }
    this.failed(key, entry.command, stderr);
  }

  private familyOf(key: string): LspFamily {
    return key.slice(0, key.indexOf('\0')) as LspFamily;
  }

  private async start(key: string, root: string, family: LspFamily, reuse?: LSPClient): Promise<Entry | null> {
    let hostId: string | null = null;
    let command = '';
    const tried: string[] = [];
    for (const c of serverCandidates(family, root)) {
      tried.push(c.command);
      try {
        hostId = (await this.host.lspStart({ command: c.command, args: [...c.args], cwd: root })).id;
        command = c.command;
        break;
      } catch {
        // Not installed there: try the next one.
      }
    }
    if (!hostId) throw new StartFailed({ kind: 'notFound', tried });
    this.launches.set(key, (this.launches.get(key) ?? 0) + 1);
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
    const client = reuse ?? new PageClient({
      rootUri,
      timeout: this.options.timeoutMs ?? requestTimeoutMs,
      extensions: languageServerExtensions(),
      sanitizeHTML: sanitizeHtml,
      notificationHandlers: { 'textDocument/publishDiagnostics': publishToViews },
      workspace: (c): Workspace => new EditorWorkspace(c, (uri) => (display ? display(root, uri) : Promise.resolve(null))),
    }, () => this.options.applyEdit, root);
    // A server that dies, breaks or says nothing before answering: bounded.
    const seconds = (this.options.initializeTimeoutMs ?? initializeTimeoutMs) / 1000;
    let ended!: (t: LspTrouble) => void;
    const trouble = new Promise<LspTrouble>((resolve) => { ended = resolve; });
    const offExit = this.host.subscribe<ExitPayload>('lsp/exit', (p) => {
      if (p?.id !== hostId) return;
      ended(p.fault ? { kind: 'malformed', command } : { kind: 'exited', command, code: p.code ?? null, stderr: p.stderr });
    });
    transport.onBroken = () => ended({ kind: 'malformed', command });
    const timer = setTimeout(() => ended({ kind: 'timedOut', command, seconds }), seconds * 1000);
    let failure: LspTrouble | null = null;
    try {
      client.connect(transport);
      failure = await Promise.race([
        client.initializing.then(() => null, (err): LspTrouble => {
          console.warn('[tavik lsp] initialize failed', err);
          const text = String(err?.message ?? err);
          if (text === 'Request timed out') return { kind: 'timedOut', command, seconds: (this.options.timeoutMs ?? requestTimeoutMs) / 1000 };
          return { kind: 'exited', command, code: null, stderr: text };
        }),
        trouble,
      ]);
    } finally {
      clearTimeout(timer);
      offExit();
    }
    if (failure) {
      transport.dispose();
      client.disconnect();
      this.host.lspStop({ id: hostId }).catch(() => {});
      throw new StartFailed(failure);
    }
    const entry: Entry = { hostId, client, transport, refCount: 0, root, command };
    // From now on a broken message is a crash like an exit.
    transport.onBroken = () => { if (this.entries.get(key) === entry) this.crashed(key, entry, 'malformed'); };
    return entry;
  }
}
