// The page's only ways to the native side: the command facade, the event
// bus and the output channels of page-drawn terminals.

import { transport, type UpdateHandle } from './transport';

export interface PtyOutputChunk { id: string; chunk: string }
export interface TerminalRef { id: string; title: string; cwd: string }
export interface WindowHello { windowId: string; isMain: boolean; terminals: TerminalRef[]; editorPanes: unknown[] }

export class OutputFanout {
  private listeners = new Set<(m: PtyOutputChunk) => void>();
  add(listener: (m: PtyOutputChunk) => void): () => void {
    // A wrapper per add, so the same function added twice is two listeners.
    const entry = (m: PtyOutputChunk) => listener(m);
    this.listeners.add(entry);
    return () => { this.listeners.delete(entry); };
  }
  dispatch(message: PtyOutputChunk): void {
    for (const l of [...this.listeners]) l(message);
  }
  get size(): number { return this.listeners.size; }
}

export class EventBus {
  constructor(private fanout: OutputFanout, private target: () => string) {}

  subscribe<T = unknown>(event: string, handler: (payload: T) => void): () => void {
    if (event === 'pty/output') return this.fanout.add(handler as (m: PtyOutputChunk) => void);
    let removed = false;
    let unlisten: (() => void) | undefined;
    transport()
      .listen<T>(event, (e) => { if (!removed) handler(e.payload); }, this.target())
      .then((off) => {
        if (removed) off(); else unlisten = off;
      }, (err) => console.warn('[events] listen failed', event, err));
    return () => {
      if (removed) return;
      removed = true;
      if (unlisten) unlisten();
    };
  }
}

type Args = Record<string, unknown>;
const call = <T = unknown>(cmd: string, args: Args = {}) => transport().invoke<T>(cmd, args);

export interface UpdateInfo { version: string; notes?: string; date?: string }

export function createCommandFacade(fanout: OutputFanout) {
  let update: UpdateHandle | null = null;
  let installed = false;

  const updateCheck = async (): Promise<UpdateInfo | null> => {
    const handle = await transport().updaterCheck();
    update = handle;
    if (!handle) return null;
    const info: UpdateInfo = { version: handle.version };
    if (handle.body) info.notes = handle.body;
    if (handle.date) info.date = handle.date;
    return info;
  };

  return {
    windowHello: () => call<WindowHello>('window_hello'),
    ptyCreate: (a: { cols: number; rows: number; cwd?: string }) => {
      const args: Args = { cols: a.cols, rows: a.rows };
      if (a.cwd !== undefined) args.cwd = a.cwd;
      return call<{ id: string }>('pty_create', args);
    },
    ptyAttach: (a: { id: string; cols: number; rows: number }) => {
      const channel = transport().channel<PtyOutputChunk>();
      channel.onmessage = (m) => fanout.dispatch(m);
      return call<null>('pty_attach', { ...a, onOutput: channel });
    },
    // Asks for a session's context and agent state again, as events to this window.
    ptyReport: (a: { id: string }) => call<null>('pty_report', a),
    ptyWrite: (a: { id: string; data: string }) => call<null>('pty_write', a),
    ptyResize: (a: { id: string; cols: number; rows: number }) => call<null>('pty_resize', a),
    ptyPause: (a: { id: string; paused: boolean }) => call<null>('pty_pause', a),
    ptyClose: (a: { id: string }) => call<null>('pty_close', a),
    paneDetach: (payload: { kind: 'terminal'; id: string } | { kind: 'editor'; pane: unknown }) =>
      call<null>('pane_detach', { payload }),
    paneDragStart: (meta: { kind: string; paneId: string; title: string }) => call<null>('pane_drag_start', { meta }),
    paneDragMove: (a: { clientX: number; clientY: number }) => call<null>('pane_drag_move', a),
    paneDragDrop: (a: { clientX: number; clientY: number; payload: unknown }) =>
      call<{ outcome: string; windowId?: string }>('pane_drag_drop', a),
    paneDragCancel: () => call<null>('pane_drag_cancel'),
    paneDragTaken: (a: { dropId: number; taken: ReadonlyArray<string>; reason?: string }) =>
      call<null>('pane_drag_taken', a.reason === undefined ? { dropId: a.dropId, taken: a.taken } : a),
    getLocale: () => call<string>('get_locale'),
    getUserKeybindings: () => call<{ json: string | null }>('get_user_keybindings'),
    openUserKeybindings: () => call<null>('open_user_keybindings'),
    getAppProfile: () => call<{ debug: boolean; userDir: string }>('get_app_profile'),
    hasStoreIdentity: () => call<boolean>('has_store_identity'),
    openUrl: (a: { url: string }) => call<null>('open_url', a),
    revealPath: (a: { path: string }) => call<null>('reveal_path', a),
    openDevTools: () => call<null>('open_dev_tools'),
    softwareStatus: () => call<{ programs: unknown[] }>('software_status'),
    softwareInstall: (a: { id: string }) => call<{ command: string } | null>('software_install', a),
    softwareDismiss: (a: { id: string }) => call<null>('software_dismiss', a),
    ghRun: (a: { cwd: string; args: string[]; stdin?: string }) =>
      call<{ stdout: string; stderr: string; exitCode: number }>('gh_run', a),
    agentHooksStatus: () => call<unknown>('agent_hooks_status'),
    agentHooksInstall: () => call<null>('agent_hooks_install'),
    agentHooksDismiss: () => call<null>('agent_hooks_dismiss'),
    setApplicationMenu: (menu: unknown) => call<null>('set_application_menu', { menu }),
    processKill: (a: { matchPlayLine: string | null; matchCwd?: string; observerPtyId: string | null; signal: string | null }) =>
      call<never>('process_kill', a),
    setWindowAppearance: (a: { appearance: 'auto' | 'dark' | 'light'; background?: string }) =>
      call<null>('set_window_appearance', a),
    listBusyTerminals: (a?: { all?: boolean | null }) =>
      call<Array<{ id: string; name: string }>>('list_busy_terminals', { all: a?.all ?? null }),
    reportDirtyFiles: (a: { files: string[] }) => call<null>('report_dirty_files', a),
    listDirtyFiles: (a?: { all?: boolean | null }) => call<string[]>('list_dirty_files', { all: a?.all ?? null }),
    windowCount: () => call<number>('window_count'),
    appQuit: () => call<null>('app_quit'),
    windowClose: () => call<null>('window_close'),
    windowMinimize: () => call<null>('window_minimize'),
    windowToggleMaximize: () => call<null>('window_toggle_maximize'),
    windowIsMaximized: () => call<boolean>('window_is_maximized'),
    windowButtonLayout: () => call<string>('window_button_layout'),
    fsList: (a: { path: string; showHidden?: boolean }) =>
      call<Array<{ name: string; path: string; isDir: boolean; isSymlink: boolean }>>('fs_list', a),
    fsRead: (a: { path: string }) => call<{ text: string; truncated: boolean; binary: boolean; lossy?: boolean }>('fs_read', a),
    fsWrite: (a: { path: string; text: string }) => call<null>('fs_write', a),
    fsCreate: (a: { path: string }) => call<null>('fs_create', a),
    fsFind: (a: { roots: string[]; query: string; limit?: number | null; includeHidden?: boolean | null }) =>
      call<Array<{ path: string; root: string; relPath: string; score: number }>>('fs_find', {
        roots: a.roots, query: a.query, limit: a.limit ?? null, includeHidden: a.includeHidden ?? null,
      }),
    fsWatchRoots: (a: { roots: string[] }) => call<null>('watch_roots', a),
    lspStart: (a: { command: string; args?: string[]; cwd?: string }) => call<{ id: string }>('lsp_start', a),
    lspWrite: (a: { id: string; message: string }) => call<null>('lsp_write', a),
    lspStop: (a: { id: string }) => call<null>('lsp_stop', a),
    updateCheck,
    // Downloads and installs, then restarts once `confirmRestart` (the quit
    // confirmations) agrees. False when the user kept the program running: the
    // update stays installed and a later call only asks and restarts.
    updateInstall: async (opts?: { confirmRestart?: () => Promise<boolean> }): Promise<boolean> => {
      if (!installed) {
        const handle = update ?? (await (async () => { await updateCheck(); return update; })());
        if (!handle) return false;
        const publish = (payload: unknown) => transport().emit('update/status', payload);
        let downloaded = 0;
        let total: number | undefined;
        try {
          await handle.downloadAndInstall((e) => {
            if (e.event === 'Started') {
              total = e.data.contentLength;
              void publish({ phase: 'downloading', downloaded: 0, total });
            } else if (e.event === 'Progress') {
              downloaded += e.data.chunkLength;
              void publish({ phase: 'downloading', downloaded, total });
            } else {
              void publish({ phase: 'installing' });
            }
          });
        } catch (err) {
          void publish({ phase: 'error', message: err instanceof Error ? err.message : String(err) });
          throw err;
        }
        update = null;
        installed = true;
      }
      if (opts?.confirmRestart && !(await opts.confirmRestart())) return false;
      await transport().relaunch();
      return true;
    },
  };
}

export type CommandFacade = ReturnType<typeof createCommandFacade>;

export interface PageRuntime { commands: CommandFacade; bus: EventBus; windowId: string; isMain: boolean }

export async function createRuntime(): Promise<PageRuntime> {
  const fanout = new OutputFanout();
  let label = 'main';
  const bus = new EventBus(fanout, () => label);
  const commands = createCommandFacade(fanout);
  const hello = await commands.windowHello();
  label = hello.windowId;
  return { commands, bus, windowId: hello.windowId, isMain: hello.isMain };
}

let slot: PageRuntime | undefined;

export function setRuntime(rt: PageRuntime | undefined): void { slot = rt; }

export function runtime(): PageRuntime {
  if (!slot) throw new Error('runtime not set — startApp must run first');
  return slot;
}
