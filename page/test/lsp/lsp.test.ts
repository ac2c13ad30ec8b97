// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';
import { EditorState } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { LanguageServerPool, type LspNotice } from '../../src/lsp/pool';
import { noticeText } from '../../src/lsp/index';
import type { LspHost } from '../../src/lsp/host_transport';
import { fileUriToPath, pathToFileUri } from '../../src/lsp/uri';
import { lspLanguageOf, serverCandidates } from '../../src/lsp/languages';
import { languageServerPool, setLanguageServerPool, tryLspBuffer } from '../../src/lsp/attach';
import { sanitizeHtml } from '../../src/lsp/sanitize';
import { attachBuffer, installLanguageServers, stopLanguageServers } from '../../src/lsp/index';
import { setBufferAttachment } from '../../src/editor';
import { toasts } from '../../src/chrome/toasts';
import { undo } from '@codemirror/commands';
import { editorDisk, editorWindow } from '../support/editor_window';
import { setMintId } from '../../src/workspace/ids';

const flush = () => new Promise((r) => setTimeout(r, 0));

// A native side with a language server that answers "initialize" and records
// what the client sends.
class FakeHost implements LspHost {
  starts: Array<{ command: string; args: string[]; cwd: string }> = [];
  stops: string[] = [];
  written: Array<{ id: string; method?: string; params?: unknown }> = [];
  installed = new Set<string>(['typescript-language-server']);
  answerInit = true;
  // What the server does once it answered initialize (crash: it exits; garbage:
  // it sends a message that is no JSON).
  afterInit: 'live' | 'crash' | 'garbage' = 'live';
  holdStarts = false;
  // Answers to requests by method.
  replies = new Map<string, (params: unknown) => unknown>();
  private held: Array<() => void> = [];
  private next = 1;
  private listeners = new Map<string, Set<(p: unknown) => void>>();

  lspStart(a: { command: string; args: string[]; cwd: string }): Promise<{ id: string }> {
    this.starts.push(a);
    if (!this.installed.has(a.command)) return Promise.reject(new Error(`cannot start ${a.command}`));
    const id = `lsp${this.next++}`;
    if (!this.holdStarts) return Promise.resolve({ id });
    return new Promise((resolve) => this.held.push(() => resolve({ id })));
  }
  releaseStarts(): void { const h = this.held; this.held = []; h.forEach((f) => f()); }
  lspWrite(a: { id: string; message: string }): Promise<null> {
    const m = JSON.parse(a.message) as { id?: number; method?: string; params?: unknown };
    this.written.push({ id: a.id, method: m.method, params: m.params });
    if (m.method === 'initialize' && this.answerInit) {
      queueMicrotask(() => this.fire('lsp/message', {
        id: a.id,
        message: JSON.stringify({ jsonrpc: '2.0', id: m.id, result: { capabilities: { textDocumentSync: 2 } } }),
      }));
    }
    const reply = m.method !== undefined && m.id !== undefined ? this.replies.get(m.method) : undefined;
    if (reply) {
      const result = reply(m.params);
      queueMicrotask(() => this.fire('lsp/message', { id: a.id, message: JSON.stringify({ jsonrpc: '2.0', id: m.id, result }) }));
    }
    if (m.method === 'initialized' && this.afterInit === 'crash') setTimeout(() => this.fire('lsp/exit', { id: a.id, code: 1 }), 0);
    if (m.method === 'initialized' && this.afterInit === 'garbage') setTimeout(() => this.fire('lsp/message', { id: a.id, message: 'not json' }), 0);
    return Promise.resolve(null);
  }
  lspStop(a: { id: string }): Promise<null> { this.stops.push(a.id); return Promise.resolve(null); }
  subscribe<T>(event: string, handler: (p: T) => void): () => void {
    const set = this.listeners.get(event) ?? new Set();
    this.listeners.set(event, set);
    const h = handler as (p: unknown) => void;
    set.add(h);
    return () => set.delete(h);
  }
  fire(event: string, payload: unknown): void {
    for (const h of [...(this.listeners.get(event) ?? [])]) h(payload);
  }
  methods(id: string): string[] { return this.written.filter((w) => w.id === id).map((w) => w.method ?? 'reply'); }
}

describe('file URIs', () => {
  it.each([
    ['/home/u/a b.ts', 'file:///home/u/a%20b.ts'],
    ['/p/100%.ts', 'file:///p/100%25.ts'],
    ['/p/ñandú/café.ts', 'file:///p/%C3%B1and%C3%BA/caf%C3%A9.ts'],
    ['/p/#x?.ts', 'file:///p/%23x%3F.ts'],
  ])('%s <-> %s', (path, uri) => {
    expect(pathToFileUri(path)).toBe(uri);
    expect(fileUriToPath(uri)).toBe(path);
  });

  it('refuses relative paths and foreign or broken URIs', () => {
    expect(() => pathToFileUri('src/a.ts')).toThrow('pathToFileUri expects absolute path, got: src/a.ts');
    expect(fileUriToPath('http://x/a.ts')).toBeNull();
    expect(fileUriToPath('file:///bad%E0%A4%A')).toBeNull();
    expect(fileUriToPath('file://localhost/a%20b')).toBe('/a b');
  });
});

describe('languages and candidates', () => {
  it.each([
    ['/r/a.ts', 'typescript'], ['/r/a.MTS', 'typescript'], ['/r/a.tsx', 'typescriptreact'],
    ['/r/a.cjs', 'javascript'], ['/r/a.jsx', 'javascriptreact'], ['/r/a.py', null], ['/r/.ts', null], ['/r/README.md', null],
  ])('%s is %s', (path, id) => {
    expect(lspLanguageOf(path)?.languageId ?? null).toBe(id);
  });

  it('tries the project tsgo, tsgo, the project server, then the server', () => {
    expect(serverCandidates('typescript', '/r').map((c) => [c.command, ...c.args])).toEqual([
      ['/r/node_modules/.bin/tsgo', '--lsp', '--stdio'],
      ['tsgo', '--lsp', '--stdio'],
      ['/r/node_modules/.bin/typescript-language-server', '--stdio'],
      ['typescript-language-server', '--stdio'],
    ]);
    expect(serverCandidates('typescript', '/r/')[0].command).toBe('/r/node_modules/.bin/tsgo');
  });
});

describe('LanguageServerPool', () => {
  it('shares one server per root and family, and stops it with the last release', async () => {
    const host = new FakeHost();
    const pool = new LanguageServerPool(host);
    const [a, b] = await Promise.all([pool.acquire('/r', 'typescript'), pool.acquire('/r', 'typescript')]);
    expect(a).not.toBeNull();
    expect(a).toBe(b);
    expect(host.starts.filter((s) => host.installed.has(s.command))).toHaveLength(1);
    expect(host.methods('lsp1').slice(0, 2)).toEqual(['initialize', 'initialized']);
    await pool.acquire('/other', 'typescript');
    expect(pool.size).toBe(2);
    pool.release('/r', 'typescript');
    expect(host.stops).toEqual([]);
    pool.release('/r', 'typescript');
    expect(host.stops).toEqual(['lsp1']);
    pool.release('/r', 'typescript');
    expect(host.stops).toEqual(['lsp1']);
  });

  it('stops at the first candidate that starts; with none, no server and no warning', async () => {
    const host = new FakeHost();
    host.installed = new Set(['/r/node_modules/.bin/tsgo', 'typescript-language-server']);
    expect(await new LanguageServerPool(host).acquire('/r', 'typescript')).not.toBeNull();
    expect(host.starts.map((s) => s.command)).toEqual(['/r/node_modules/.bin/tsgo']);
    expect(host.starts[0]).toEqual({ command: '/r/node_modules/.bin/tsgo', args: ['--lsp', '--stdio'], cwd: '/r' });

    const none = new FakeHost();
    none.installed.clear();
    const told: LspNotice[] = [];
    expect(await new LanguageServerPool(none, { notify: (n) => told.push(n) }).acquire('/r', 'typescript')).toBeNull();
    expect(none.starts).toHaveLength(4);
    expect(told).toHaveLength(1);
  });

  it('forgets a server that exits and starts a new one for the next buffer', async () => {
    const host = new FakeHost();
    const pool = new LanguageServerPool(host);
    await pool.acquire('/r', 'typescript');
    host.fire('lsp/exit', { id: 'lsp99', code: 1 });
    expect(pool.size).toBe(1);
    host.fire('lsp/exit', { id: 'lsp1', code: 1 });
    expect(pool.size).toBe(0);
    pool.release('/r', 'typescript');
    expect(host.stops).toEqual([]);
    await pool.acquire('/r', 'typescript');
    expect(host.starts.filter((s) => s.command === 'typescript-language-server')).toHaveLength(2);
  });

  it('a buffer closed while its server starts leaves no server running', async () => {
    const host = new FakeHost();
    host.holdStarts = true;
    const pool = new LanguageServerPool(host);
    const gone = new AbortController();
    const acquiring = pool.acquire('/r', 'typescript', gone.signal);
    await flush();
    gone.abort();
    host.releaseStarts();
    expect(await acquiring).toBeNull();
    expect(host.stops).toEqual(['lsp1']);
    expect(pool.size).toBe(0);
  });

  it('an aborted acquire beside a live one keeps the server for the live one', async () => {
    const host = new FakeHost();
    host.holdStarts = true;
    const pool = new LanguageServerPool(host);
    const gone = new AbortController();
    const first = pool.acquire('/r', 'typescript', gone.signal);
    const second = pool.acquire('/r', 'typescript');
    await flush();
    gone.abort();
    host.releaseStarts();
    expect(await second).not.toBeNull();
    expect(await first).toBeNull();
    expect(host.stops).toEqual([]);
    expect(pool.refCount('/r', 'typescript')).toBe(1);
  });

  it('a server that never initialises is stopped', async () => {
    const host = new FakeHost();
    host.answerInit = false;
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const pool = new LanguageServerPool(host, { timeoutMs: 20 });
    expect(await pool.acquire('/r', 'typescript')).toBeNull();
    expect(host.stops).toEqual(['lsp1']);
    expect(warn).toHaveBeenCalledWith('[tavik lsp] initialize failed', expect.anything());
    warn.mockRestore();
  });

  it('a server that exits before initialising does not hold the start for the time-out', async () => {
    const host = new FakeHost();
    host.answerInit = false;
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const pool = new LanguageServerPool(host);
    const acquiring = pool.acquire('/r', 'typescript');
    await flush();
    host.fire('lsp/exit', { id: 'lsp1', code: 2 });
    expect(await acquiring).toBeNull();
    warn.mockRestore();
  });

  it('hands each client only its own server\'s messages', async () => {
    const host = new FakeHost();
    const pool = new LanguageServerPool(host);
    const a = await pool.acquire('/a', 'typescript');
    const b = await pool.acquire('/b', 'typescript');
    // A server-initiated notification to one id reaches one client only.
    const handlerA = vi.fn(() => true);
    const handlerB = vi.fn(() => true);
    (a as unknown as { config: { notificationHandlers: Record<string, unknown> } }).config.notificationHandlers = { 'x/ping': handlerA };
    (b as unknown as { config: { notificationHandlers: Record<string, unknown> } }).config.notificationHandlers = { 'x/ping': handlerB };
    host.fire('lsp/message', { id: 'lsp2', message: JSON.stringify({ jsonrpc: '2.0', method: 'x/ping', params: {} }) });
    expect(handlerA).not.toHaveBeenCalled();
    expect(handlerB).toHaveBeenCalledTimes(1);
  });
});

describe('buffers and the workspace', () => {
  const view = (ext: unknown[], doc = 'let x = 1\n') =>
    new EditorView({ state: EditorState.create({ doc, extensions: ext as never }), parent: document.body });

  it('one file in two views is one server document, closed with its last view', async () => {
    const host = new FakeHost();
    setLanguageServerPool(new LanguageServerPool(host));
    const one = await tryLspBuffer('/r/a b.ts', '/r');
    const two = await tryLspBuffer('/r/a b.ts', '/r');
    const v1 = view(one!.extensions);
    const v2 = view(two!.extensions);
    await flush();
    const opens = host.written.filter((w) => w.method === 'textDocument/didOpen');
    expect(opens).toHaveLength(1);
    expect((opens[0].params as { textDocument: { uri: string; languageId: string } }).textDocument)
      .toMatchObject({ uri: 'file:///r/a%20b.ts', languageId: 'typescript' });
    v1.destroy();
    await flush();
    expect(host.methods('lsp1')).not.toContain('textDocument/didClose');
    v2.destroy();
    await flush();
    expect(host.methods('lsp1')).toContain('textDocument/didClose');
    one!.release();
    one!.release();
    expect(host.stops).toEqual([]);
    two!.release();
    expect(host.stops).toEqual(['lsp1']);
    setLanguageServerPool(null);
  });

  it('sends edits as numbered changes, and numbers survive a reopen', async () => {
    const host = new FakeHost();
    const pool = new LanguageServerPool(host);
    setLanguageServerPool(pool);
    const att = await tryLspBuffer('/r/a.ts', '/r');
    let v = view(att!.extensions);
    await flush();
    v.dispatch({ changes: { from: 0, insert: 'x' } });
    // Changes go out before the next request; ask for that directly.
    (await pool.acquire('/r', 'typescript'))!.sync();
    await flush();
    const change = host.written.find((w) => w.id === 'lsp1' && w.method === 'textDocument/didChange');
    expect((change!.params as { textDocument: { version: number } }).textDocument.version).toBe(1);
    v.destroy();
    v = view(att!.extensions);
    await flush();
    const reopen = host.written.filter((w) => w.id === 'lsp1' && w.method === 'textDocument/didOpen');
    expect((reopen[1].params as { textDocument: { version: number } }).textDocument.version).toBe(2);
    v.destroy();
    setLanguageServerPool(null);
  });

  it('after its server exits, the next edit starts it again and reopens the file there', async () => {
    const host = new FakeHost();
    const pool = new LanguageServerPool(host);
    setLanguageServerPool(pool);
    const att = await tryLspBuffer('/r/a.ts', '/r');
    const v = view(att!.extensions);
    await flush();
    host.fire('lsp/exit', { id: 'lsp1', code: null });
    expect(pool.size).toBe(0);
    v.dispatch({ changes: { from: 0, insert: '// ' } });
    await flush(); await flush();
    expect(pool.size).toBe(1);
    expect(host.methods('lsp2').slice(0, 3)).toEqual(['initialize', 'initialized', 'textDocument/didOpen']);
    att!.release();
    expect(host.stops).toEqual(['lsp2']);
    v.destroy();
    setLanguageServerPool(null);
  });

  it('a buffer from before an exit gives its reference back to its own client, not to the new server', async () => {
    const host = new FakeHost();
    const pool = new LanguageServerPool(host);
    setLanguageServerPool(pool);
    const old = await tryLspBuffer('/r/a.ts', '/r');
    host.fire('lsp/exit', { id: 'lsp1', code: 1 });
    const fresh = await tryLspBuffer('/r/b.ts', '/r');
    old!.release();
    expect(host.stops).toEqual([]);
    expect(pool.refCount('/r', 'typescript')).toBe(1);
    fresh!.release();
    expect(host.stops).toEqual(['lsp2']);
    setLanguageServerPool(null);
  });

  it('files without a language never start a server', async () => {
    const host = new FakeHost();
    setLanguageServerPool(new LanguageServerPool(host));
    expect(await tryLspBuffer('/r/a.py', '/r')).toBeNull();
    expect(await tryLspBuffer('/r/notes.md', '/r')).toBeNull();
    expect(host.starts).toEqual([]);
    setLanguageServerPool(null);
  });
});

describe('documentation HTML from a server', () => {
  it('keeps formatting and drops scripts, handlers and script links', () => {
    const out = sanitizeHtml('<p>Hi <code>x</code></p><script>alert(1)</script><img src=x onerror="alert(2)">'
      + '<a href="javascript:alert(3)">j</a><a href="https://example.com" onclick="x()">ok</a>');
    expect(out).toBe('<p>Hi <code>x</code></p><a>j</a><a href="https://example.com">ok</a>');
  });

  it('keeps only the text of markup nested past its depth', () => {
    const out = sanitizeHtml('<blockquote>'.repeat(3000) + 'deep' + '</blockquote>'.repeat(3000));
    expect(out.match(/<blockquote>/g)?.length).toBeLessThan(40);
    expect(out).toContain('deep');
  });

  it('drops class and style, keeping only the client\'s token colours inside code', () => {
    const out = sanitizeHtml('<div class="confirm-backdrop" style="position:fixed;inset:0">Update now</div>'
      + '<span class="toast">t</span><p class="ͼ1">p</p><span class="ͼ1 toast">u</span>'
      + '<pre><code class="language-ts"><span class="ͼ1b">const</span> <span class="ͼq ͼ2">x</span></code></pre>');
    expect(out).toBe('<div>Update now</div><span>t</span><p>p</p><span>u</span>'
      + '<pre><code><span class="ͼ1b">const</span> <span class="ͼq ͼ2">x</span></code></pre>');
  });
});

describe('servers that cannot start or keep stopping', () => {
  const view = (ext: unknown[], doc = 'let x = 1\n') =>
    new EditorView({ state: EditorState.create({ doc, extensions: ext as never }), parent: document.body });
  const launched = (host: FakeHost) => host.starts.filter((s) => host.installed.has(s.command)).length;

  it('a server that always crashes is launched at most six times over three minutes of typing, and says so once', async () => {
    const host = new FakeHost();
    host.afterInit = 'crash';
    let clock = 0;
    const told: LspNotice[] = [];
    const pool = new LanguageServerPool(host, { now: () => clock, notify: (n) => told.push(n) });
    setLanguageServerPool(pool);
    const att = await tryLspBuffer('/r/a.ts', '/r');
    const v = view(att!.extensions);
    // A key every half second for three minutes.
    for (clock = 0; clock < 180_000; clock += 500) {
      v.dispatch({ changes: { from: 0, insert: 'x' } });
      await flush(); await flush();
    }
    expect(launched(host)).toBe(6);
    expect(pool.launchCount('/r', 'typescript')).toBe(6);
    expect(pool.isOff('/r', 'typescript')).toBe(true);
    expect(told.map((n) => n.trouble.kind)).toEqual(['off']);
    expect(noticeText(told[0])).toEqual({
      title: 'The TypeScript language server for /r keeps stopping',
      body: 'typescript-language-server stopped 6 times in 3 minutes. It stays off until you run "Restart language server".',
    });
    // Nor does a new buffer start it while it is off.
    expect(await tryLspBuffer('/r/b.ts', '/r')).toBeNull();
    expect(launched(host)).toBe(6);
    // The user's restart starts it once for the buffer, at once.
    host.afterInit = 'live';
    pool.restart('/r', 'typescript');
    await flush(); await flush();
    expect(launched(host)).toBe(7);
    expect(pool.refCount('/r', 'typescript')).toBe(1);
    att!.release();
    expect(host.stops).toEqual(['lsp7']);
    v.destroy();
    setLanguageServerPool(null);
  });

  it('crashes spread wider than three minutes never turn the server off', async () => {
    const host = new FakeHost();
    host.afterInit = 'crash';
    let clock = 0;
    const pool = new LanguageServerPool(host, { now: () => clock });
    setLanguageServerPool(pool);
    const att = await tryLspBuffer('/r/a.ts', '/r');
    const v = view(att!.extensions);
    await flush();
    for (let i = 0; i < 12; i++) {
      clock += 40_000;
      v.dispatch({ changes: { from: 0, insert: 'x' } });
      await flush(); await flush();
    }
    expect(pool.isOff('/r', 'typescript')).toBe(false);
    expect(launched(host)).toBe(13);
    att!.release();
    v.destroy();
    setLanguageServerPool(null);
  });

  it('a buffer released while its server restarts leaves no server behind', async () => {
    const host = new FakeHost();
    const pool = new LanguageServerPool(host);
    setLanguageServerPool(pool);
    const att = await tryLspBuffer('/r/a.ts', '/r');
    const v = view(att!.extensions);
    host.fire('lsp/exit', { id: 'lsp1', code: 1 });
    host.holdStarts = true;
    v.dispatch({ changes: { from: 0, insert: 'x' } });
    await flush();
    att!.release();
    v.destroy();
    host.releaseStarts();
    await flush(); await flush();
    expect(host.stops).toEqual(['lsp2']);
    expect(pool.size).toBe(0);
    expect(pool.refCount('/r', 'typescript')).toBe(0);
    setLanguageServerPool(null);
  });

  it.each([
    ['not found', (h: FakeHost) => { h.installed.clear(); }, { kind: 'notFound' },
      'Tried /r/node_modules/.bin/tsgo, tsgo, /r/node_modules/.bin/typescript-language-server, typescript-language-server: not found.'],
    ['exits at once', (h: FakeHost) => {
      h.answerInit = false;
      const start = h.lspStart.bind(h);
      h.lspStart = async (a) => {
        const r = await start(a);
        setTimeout(() => h.fire('lsp/exit', { id: r.id, code: 1, stderr: 'Error: Could not find a valid TypeScript installation' }), 0);
        return r;
      };
    }, { kind: 'exited', code: 1 },
    'typescript-language-server exited (code 1): "Error: Could not find a valid TypeScript installation".'],
    ['never answers', (h: FakeHost) => { h.answerInit = false; }, { kind: 'timedOut', seconds: 0.05 },
      'typescript-language-server did not answer within 0.05 s.'],
    ['writes garbage', (h: FakeHost) => {
      h.answerInit = false;
      const start = h.lspStart.bind(h);
      h.lspStart = async (a) => {
        const r = await start(a);
        setTimeout(() => h.fire('lsp/message', { id: r.id, message: '{"jsonrpc": "2.0", broken' }), 0);
        return r;
      };
    }, { kind: 'malformed' }, 'typescript-language-server sent a malformed message and was stopped.'],
  ] as const)('a server that %s is told about once per language and root', async (_, setUp, trouble, said) => {
    const host = new FakeHost();
    setUp(host);
    const told: LspNotice[] = [];
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const pool = new LanguageServerPool(host, { notify: (n) => told.push(n), initializeTimeoutMs: 50, timeoutMs: 10_000 });
    expect(await pool.acquire('/r', 'typescript')).toBeNull();
    expect(await pool.acquire('/r', 'typescript')).toBeNull();
    expect(told).toHaveLength(1);
    expect(told[0]).toMatchObject({ family: 'typescript', root: '/r', trouble });
    const { title, body } = noticeText(told[0]);
    expect(title).toBe(trouble.kind === 'malformed' ? 'No TypeScript language server for /r' : 'No TypeScript language server for /r');
    expect(body.startsWith(said)).toBe(true);
    if (trouble.kind !== 'malformed') expect(body).toContain('npm install --save-dev typescript typescript-language-server');
    // Every launched server is stopped; another root is told on its own.
    const launchedIds = host.written.filter((w) => w.method === 'initialize').map((w) => w.id);
    expect(host.stops).toEqual(launchedIds);
    await pool.acquire('/s', 'typescript');
    expect(told.map((n) => n.root)).toEqual(['/r', '/s']);
    warn.mockRestore();
  });

  it('garbage from a running server is a crash with a notice; the next edit starts it again', async () => {
    const host = new FakeHost();
    host.afterInit = 'garbage';
    const told: LspNotice[] = [];
    const pool = new LanguageServerPool(host, { notify: (n) => told.push(n) });
    setLanguageServerPool(pool);
    const att = await tryLspBuffer('/r/a.ts', '/r');
    const v = view(att!.extensions);
    await flush(); await flush();
    expect(host.stops).toEqual(['lsp1']);
    expect(pool.size).toBe(0);
    expect(told.map((n) => n.trouble.kind)).toEqual(['malformed']);
    host.afterInit = 'live';
    v.dispatch({ changes: { from: 0, insert: 'x' } });
    await flush(); await flush();
    expect(pool.size).toBe(1);
    expect(told).toHaveLength(1);
    att!.release();
    v.destroy();
    setLanguageServerPool(null);
  });
});

describe('one file in two views', () => {
  const view = (ext: unknown[], doc = 'let x = 1\n') =>
    new EditorView({ state: EditorState.create({ doc, extensions: ext as never }), parent: document.body });
  const changes = (host: FakeHost) => host.written.filter((w) => w.method === 'textDocument/didChange')
    .map((w) => w.params as { textDocument: { version: number }; contentChanges: Array<{ text: string }> });

  it('sends the edits of both views in order, with rising versions, and shows diagnostics in both', async () => {
    const host = new FakeHost();
    const pool = new LanguageServerPool(host);
    setLanguageServerPool(pool);
    const one = await tryLspBuffer('/r/a.ts', '/r');
    const two = await tryLspBuffer('/r/a.ts', '/r');
    const v1 = view(one!.extensions);
    const v2 = view(two!.extensions);
    await flush();
    const client = (await pool.acquire('/r', 'typescript'))!;
    v2.dispatch({ changes: { from: 0, insert: 'A' } });
    client.sync();
    v1.dispatch({ changes: { from: 0, insert: 'B' } });
    client.sync();
    v2.dispatch({ changes: { from: 1, insert: 'C' } });
    v1.dispatch({ changes: { from: 1, insert: 'D' } });
    client.sync();
    await flush();
    const sent = changes(host);
    expect(sent.map((c) => c.textDocument.version)).toEqual([1, 2, 3, 4]);
    // Small files go whole: each is the text of the view that changed.
    expect(sent.map((c) => c.contentChanges.map((x) => x.text).join(''))).toEqual([
      'Alet x = 1\n', 'Blet x = 1\n', 'AClet x = 1\n', 'BDlet x = 1\n',
    ]);
    // Back to one text in both: the server's diagnostics show in each.
    v2.dispatch({ changes: { from: 0, to: v2.state.doc.length, insert: 'BDlet x = 1\n' } });
    v1.dispatch({ changes: { from: 0, insert: '' } });
    client.sync();
    await flush();
    const version = changes(host).at(-1)!.textDocument.version;
    host.fire('lsp/message', {
      id: 'lsp1',
      message: JSON.stringify({
        jsonrpc: '2.0', method: 'textDocument/publishDiagnostics',
        params: { uri: 'file:///r/a.ts', version, diagnostics: [{ range: { start: { line: 0, character: 0 }, end: { line: 0, character: 2 } }, message: 'nope', severity: 1 }] },
      }),
    });
    await flush();
    for (const v of [v1, v2]) expect(v.dom.querySelectorAll('.cm-lintRange-error').length).toBe(1);
    // A view opened later (a split) shows them too.
    const three = await tryLspBuffer('/r/a.ts', '/r');
    const v3 = view(three!.extensions, 'BDlet x = 1\n');
    await flush();
    expect(v3.dom.querySelectorAll('.cm-lintRange-error').length).toBe(1);
    v1.destroy(); v2.destroy(); v3.destroy();
    one!.release(); two!.release(); three!.release(); pool.release('/r', 'typescript');
    setLanguageServerPool(null);
  });
});

describe('a rename across files', () => {
  const util = 'export function greet() {}\n';
  const user = "import { greet } from './util';\ngreet();\n";
  const renamed = "import { hello } from './util';\nhello();\n";
  const uri = (name: string) => `file:///r/${name}`;
  const range = (line: number, from: number, to: number) => ({ start: { line, character: from }, end: { line, character: to } });
  const inUser = [{ range: range(0, 9, 14), newText: 'hello' }, { range: range(1, 0, 5), newText: 'hello' }];

  async function setUp() {
    const { fake, disk } = editorDisk({ '/r/util.ts': util, '/r/main.ts': user, '/r/other.ts': user, '/r/latin.ts': user });
    const read = fake.handlers.get('fs_read')!;
    fake.on('fs_read', (a) => (a.path === '/r/latin.ts' ? { text: 'caf\ufffd', truncated: false, binary: false, lossy: true } : read(a)));
    const host = new FakeHost();
    let ids = 0;
    setMintId(() => 'e' + ++ids);
    const w = editorWindow();
    installLanguageServers({ host, editor: () => w.editor, ws: w.ws });
    setBufferAttachment(attachBuffer);
    toasts.set([]);
    await w.editor.openFile({ cwd: '/r', path: '/r/main.ts' });
    await w.editor.openFile({ cwd: '/r', path: '/r/util.ts' });
    const id = w.paneOf('/r/util.ts')!.id;
    const pe = w.editor.core.host.get(id)!;
    const sent = (method: string, name: string) => host.written.filter((m) => m.method === method
      && (m.params as { textDocument: { uri: string } }).textDocument.uri === uri(name));
    return { host, w, disk, id, pe, sent };
  }
  const tearDown = () => { setBufferAttachment(undefined); stopLanguageServers(); setLanguageServerPool(null); setMintId(undefined); };

  it('keeps a file in a hidden tab open at the server, with the text typed into it', async () => {
    const { w, pe, sent } = await setUp();
    await flush();
    expect(pe.activePath()).toBe('/r/util.ts');
    expect(sent('textDocument/didOpen', 'main.ts')).toHaveLength(1);
    expect(sent('textDocument/didClose', 'main.ts')).toHaveLength(0);
    w.type('/r/main.ts', '// more\n');
    pe.setActive('/r/util.ts');
    await flush();
    const last = sent('textDocument/didChange', 'main.ts').at(-1)!.params as { contentChanges: Array<{ text: string }> };
    expect(last.contentChanges.map((c) => c.text).join('')).toBe(user + '// more\n');
    expect(sent('textDocument/didClose', 'main.ts')).toHaveLength(0);
    // Its tab closed, the server lets it go.
    pe.closeFile('/r/main.ts');
    await flush();
    expect(sent('textDocument/didClose', 'main.ts')).toHaveLength(1);
    tearDown();
  });

  it('reaches a hidden tab and a file open nowhere, unsaved and undoable, and names the file it cannot change', async () => {
    const { host, w, disk, id, pe } = await setUp();
    host.replies.set('textDocument/rename', () => ({
      changes: {
        [uri('util.ts')]: [{ range: range(0, 16, 21), newText: 'hello' }],
        [uri('main.ts')]: inUser, [uri('other.ts')]: inUser, [uri('latin.ts')]: inUser,
      },
    }));
    const client = (await languageServerPool()!.acquire('/r', 'typescript'))!;
    await client.request('textDocument/rename', { textDocument: { uri: uri('util.ts') }, position: { line: 0, character: 17 }, newName: 'hello' });
    expect(w.held('/r/util.ts')).toEqual({ text: 'export function hello() {}\n', dirty: true });
    expect(w.held('/r/main.ts')).toEqual({ text: renamed, dirty: true });
    // Opened as a tab of the pane asked from, its edit not saved; the file asked from stays shown.
    expect(w.paneOf('/r/other.ts')!.id).toBe(id);
    expect(w.held('/r/other.ts')).toEqual({ text: renamed, dirty: true });
    expect(w.paneOf('/r/util.ts')!.activePath).toBe('/r/util.ts');
    expect(pe.activePath()).toBe('/r/util.ts');
    expect([...disk.values()].filter((t) => t.includes('hello'))).toEqual([]);
    // The newest notice; the refusal of latin.ts's load may queue before it.
    expect(toasts.get().at(-1)).toMatchObject({ title: 'Part of the rename was not applied', body: expect.stringContaining('latin.ts') });
    expect(toasts.get().at(-1)!.body).not.toContain('other.ts');
    // Each is one undoable change.
    pe.setActive('/r/main.ts');
    undo(pe.getView()!);
    expect(w.held('/r/main.ts')).toEqual({ text: user, dirty: false });
    languageServerPool()!.release('/r', 'typescript');
    tearDown();
  });

  it('a buffer whose text is no longer the one the server saw is named, not garbled', async () => {
    const { host, w } = await setUp();
    host.replies.set('textDocument/rename', () => {
      // Changed while the server worked, and never sent.
      w.editor.core.host.get(w.paneOf('/r/main.ts')!.id)!.applyEdit('/r/main.ts', () => ({ changes: { from: 0, insert: '\n\n' } }));
      return { changes: { [uri('main.ts')]: inUser } };
    });
    const client = (await languageServerPool()!.acquire('/r', 'typescript'))!;
    client.sync();
    await client.request('textDocument/rename', { textDocument: { uri: uri('util.ts') }, position: { line: 0, character: 17 }, newName: 'hello' });
    expect(w.held('/r/main.ts')!.text).toBe('\n\n' + user);
    expect(toasts.get().at(-1)!.body).toContain('main.ts');
    languageServerPool()!.release('/r', 'typescript');
    tearDown();
  });
});
