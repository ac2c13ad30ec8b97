// The order in which a window's page comes to life.

import { createRuntime, setRuntime, runtime, type PageRuntime, type PtyOutputChunk } from '../runtime/runtime';
import { transport } from '../runtime/transport';
import { setMintId } from '../workspace/ids';
import { setLocale, t } from '../messages/catalogue';
import { showToast, errorText } from '../chrome/toasts';
import { confirmDialog, confirmation } from '../chrome/confirm';
import { createWorkspaceStore } from '../workspace/workspace_store';
import { createSwitcher } from '../workspace/switcher';
import { TerminalHost } from '../terminal/terminal_host';
import type { ViewFactory } from '../terminal/view_api';
import { CommandRegistry } from '../keys/command_registry';
import { KeybindingRegistry, UserBindings, eventChord, platformModifier, type KeyContext } from '../keys/keybindings';
import { observable } from '../runtime/observable';
import {
  appearanceOf, applyTheme, clampFontSize, nativePaneTheme, pageTerminalTheme, readPreference, resolveChoice,
  setOsDark, setPreference, setPreview, shownChoice, takeChoice, writePreference, DEFAULT_FONT_SIZE, type ThemeState,
} from '../terminal/themes';
import { activeLayout } from '../workspace/layout';
import { followFocusedPane, installFileDrop, startNativeMode } from '../terminal/native_panes';
import { createChrome, registerFileCommands, type Chrome } from '../chrome/chrome_model';
import { initDnd } from '../dnd';
import { registerEditorDnd } from '../dnd/pane_kinds';
import { editorDndOf } from '../editor/dnd';
import { focusPane, handlePtyExit, returnKeyboard, registerThemeCommands, registerWorkbenchCommands, type Workbench } from '../workspace/workbench';
import { createEditor, registerEditorCommands, registerLanguageServerCommands, setBufferAttachment } from '../editor';
import { registerOfferCommands, startOffers } from '../updates/offers';
import { offerDeps } from '../updates/deps';
import { registerPrCommands } from '../pr/area';
import { followOverlay, holdWhile } from '../chrome/overlay';
import { createPalette, registerPaletteCommands } from '../palette/commands';
import { buildAppMenu } from '../menu/model';
import { keepWindow, restoreWindow } from './window_memory';

export interface BootOptions {
  // Renders the shell; the default is the Preact application shell.
  render?: (el: HTMLElement, wb: Workbench) => void;
  viewFactory?: ViewFactory;
  // Ends every page-wide listener (tests boot several pages in one document).
  signal?: AbortSignal;
  // Native panes: the terminals are drawn by the native side.
  nativeMode?: boolean;
}

const mark = (name: string) => {
  transport().invoke('probe_mark', { name }).catch(() => {});
};

// Start-up stages on the page's own clock, read by the start-up benchmark.
export const stage = (name: string) => {
  try { performance.mark('tavik:' + name); } catch { /* no performance timeline */ }
};

const THEME_CHOICE_EVENT = 'theme/choice';

// A field the user types into, other than a page-drawn terminal's input.
function typingField(t: EventTarget | null): boolean {
  if (!(t instanceof HTMLElement)) return false;
  if (t.isContentEditable || t.tagName === 'INPUT' || t.tagName === 'SELECT') return true;
  return t.tagName === 'TEXTAREA' && !t.classList.contains('xterm-helper-textarea');
}

function readVar(name: string): string {
  return getComputedStyle(document.documentElement).getPropertyValue(name);
}

function localStore(): Storage | undefined {
  try { return window.localStorage; } catch { return undefined; }
}

export async function pageLoad(opts: BootOptions = {}): Promise<Workbench | undefined> {
  let rt: PageRuntime;
  stage('boot');
  try {
    rt = await createRuntime();
  } catch (e) {
    console.warn('[boot] window_hello failed; the page does not start', e);
    return undefined;
  }
  // Without a native-pane binder every terminal is drawn by the page.
  const nativeMode = await transport().invoke<boolean>('ghostty_native_mode').then((v) => v === true, () => false);
  stage('runtime');
  mark(rt.windowId + ':boot');
  let firstOutput = false;
  const offFirst = rt.bus.subscribe<PtyOutputChunk>('pty/output', () => {
    if (firstOutput) return;
    firstOutput = true;
    mark(rt.windowId + ':first-output');
    queueMicrotask(offFirst);
  });
  return startApp(rt, { nativeMode, ...opts });
}

export async function startApp(rt: PageRuntime, opts: BootOptions = {}): Promise<Workbench> {
  const signal = opts.signal;
  // 1. runtime and id minter
  setRuntime(rt);
  setMintId(() => crypto.randomUUID());

  // 2. locale
  const locale = await rt.commands.getLocale().catch(() => navigator.language ?? 'en');
  setLocale(typeof locale === 'string' ? locale : 'en');

  // 3. last-resort handlers
  window.addEventListener('unhandledrejection', (e) => {
    e.preventDefault();
    showToast(t('toast.unexpected') ?? '', errorText(e.reason));
  }, { signal });
  window.addEventListener('contextmenu', (e) => e.preventDefault(), { capture: true, signal });

  // 4. terminal host, with the native-pane binder in native mode
  let chromeRef: Chrome | undefined;
  let hostRef: TerminalHost | undefined;
  const native = opts.nativeMode
    ? startNativeMode((cmd, args) => transport().invoke(cmd, args), {
      theme: () => nativePaneTheme(readVar, hostRef?.fontSize ?? DEFAULT_FONT_SIZE),
      // Only a terminal takes keys: an editor pane's keys stay in the page.
      focusedPane: () => {
        const layout = activeLayout(ws.store.get());
        const id = layout.focusedPaneId;
        return id !== undefined && layout.panes[id]?.kind === 'terminal' ? id : undefined;
      },
      subscribe: (event, handler) => rt.bus.subscribe(event, handler),
    })
    : undefined;
  const host = new TerminalHost(
    {
      commands: () => runtime().commands, bus: () => runtime().bus,
      onUserInput: (id) => chromeRef?.sessions.clearReply(id),
    },
    { theme: pageTerminalTheme(readVar), fontSize: DEFAULT_FONT_SIZE, factory: opts.viewFactory, binder: native?.binder },
  );
  hostRef = host;
  // Page-drawn terminals take dropped files as native panes do.
  if (!native) installFileDrop((cmd, args) => transport().invoke(cmd, args), (event, handler) => rt.bus.subscribe(event, handler));
  window.addEventListener('pagehide', () => host.dispose(), { once: true, signal });
  signal?.addEventListener('abort', () => host.dispose());

  const ws = createWorkspaceStore(() => runtime().commands);
  const switcher = createSwitcher(ws.store, ws.dispatch);
  if (native) {
    const follow = followFocusedPane(native.binder, () => {
      const layout = activeLayout(ws.store.get());
      const id = layout.focusedPaneId;
      return { id, terminal: id !== undefined && layout.panes[id]?.kind === 'terminal' };
    });
    follow();
    ws.store.subscribe(follow);
  }
  ws.setHooks({
    setSuppressed: (on) => switcher.setSuppressed(on),
    forgetDissolved: (id) => { switcher.forget(id, 'alreadyDissolved'); },
  });

  // 6. theme
  const root = document.documentElement;
  const media = typeof matchMedia === 'function' ? matchMedia('(prefers-color-scheme: dark)') : undefined;
  const themeState = observable<ThemeState>({ preference: readPreference(localStore()), osDark: media ? media.matches : true });
  const applyThemeState = (s: ThemeState) => {
    const choice = shownChoice(s);
    const theme = resolveChoice(choice, s.osDark);
    applyTheme(root, theme);
    host.setTheme(pageTerminalTheme(readVar));
    rt.commands.setWindowAppearance({ appearance: appearanceOf(choice, s.osDark), background: theme.tokens.surface })
      .catch(() => {});
  };
  applyThemeState(themeState.get());
  themeState.subscribe(applyThemeState);
  media?.addEventListener?.('change', (e) => themeState.set(setOsDark(themeState.get(), e.matches)), { signal });
  // Another window's choice (written to the shared storage already).
  const offChoice = rt.bus.subscribe<{ choice?: unknown }>(THEME_CHOICE_EVENT, (p) => {
    if (typeof p?.choice === 'string') themeState.set(takeChoice(themeState.get(), p.choice));
  });
  signal?.addEventListener('abort', offChoice);

  // 7. font size
  const fontSize = observable(DEFAULT_FONT_SIZE);
  const applyFont = (size: number) => {
    root.style.setProperty('--mono-font-size', size + 'px');
    host.setFontSize(size);
  };
  applyFont(fontSize.get());
  fontSize.subscribe(applyFont);

  const mod = platformModifier(navigator.platform ?? '');
  const keys = new KeybindingRegistry(mod);
  const registry = new CommandRegistry();
  const wb: Workbench = {
    rt, ws, switcher, host, registry, keys,
    setThemePreference(choice) {
      const next = setPreference(themeState.get(), choice);
      if (next === themeState.get()) return;
      writePreference(localStore(), next.preference);
      themeState.set(next);
      // Native panes share one theme across windows, so every window takes the choice.
      transport().emit(THEME_CHOICE_EVENT, { choice: next.preference }).catch(() => {});
    },
    previewTheme(choice) {
      themeState.set(setPreview(themeState.get(), choice));
    },
    fontSize: () => fontSize.get(),
    setFontSize(size) {
      const clamped = clampFontSize(size);
      fontSize.set(clamped);
      return clamped;
    },
  };

  // 5. session records, command histories, file trees and close flows
  const ask = (o: Parameters<typeof confirmDialog>[0]) => (wb.confirm ? wb.confirm(o) : confirmDialog(o));
  const chrome = createChrome({ rt, layout: ws.store, dispatch: ws.dispatch, confirm: ask,
    dirtyFiles: () => editor.core.dirtyPathList() });
  chromeRef = chrome;
  wb.chrome = chrome;
  signal?.addEventListener('abort', () => chrome.dispose());
  const editor = createEditor({ commands: () => runtime().commands, bus: rt.bus, ws, confirm: ask, isMain: rt.isMain,
    focusPane: (id) => focusPane(wb, id) });
  wb.editor = editor;
  signal?.addEventListener('abort', () => editor.dispose());
  let lspLoaded: typeof import('../lsp') | undefined;
  const lspGlue = () => import('../lsp').then((m) => {
    lspLoaded = m;
    m.installLanguageServers({
      host: {
        lspStart: rt.commands.lspStart, lspWrite: rt.commands.lspWrite, lspStop: rt.commands.lspStop,
        subscribe: (e, h) => rt.bus.subscribe(e, h),
      },
      editor: () => wb.editor, ws,
    });
    return m;
  });
  setBufferAttachment(async (path, root) => (await lspGlue()).attachBuffer(path, root));
  // The window's language servers go with its page (the native side ends
  // them too when the window closes, should the page get no time).
  window.addEventListener('pagehide', () => lspLoaded?.stopLanguageServers(), { once: true, signal });
  signal?.addEventListener('abort', () => lspLoaded?.stopLanguageServers());

  // pane drag and drop, for drags from here and from other windows
  const dnd = initDnd(wb);
  registerEditorDnd(editorDndOf(wb, editor));
  window.addEventListener('pagehide', () => dnd.dispose(), { once: true, signal });
  signal?.addEventListener('abort', () => { dnd.dispose(); registerEditorDnd(undefined); });

  // 8. window contents
  const hello = await rt.commands.windowHello().catch(() => ({ terminals: [], editorPanes: [] }));
  stage('hello');
  // A page loaded again (its web process ended) brings back what the last one had.
  const memory = { windowId: rt.windowId, ws, editor, signal };
  // What each session shows was told to the window it came from (or to this
  // page before a reload).
  const report = () => {
    for (const term of hello.terminals) void rt.commands.ptyReport({ id: term.id }).catch(() => {});
  };
  if (await restoreWindow(memory, hello.terminals)) {
    report();
    const focused = activeLayout(ws.store.get()).focusedPaneId;
    if (focused !== undefined) focusPane(wb, focused);
  } else if (hello.terminals.length > 0) {
    for (const term of hello.terminals) ws.adopt(term.id, term.cwd);
    report();
  } else if (hello.editorPanes.length > 0) {
    await editor.adoptFromHello(hello.editorPanes);
  } else {
    try {
      await ws.newTerminal();
    } catch (e) {
      showToast(t('toast.startupFailed') ?? '', e);
    }
  }
  stage('terminal');
  keepWindow(memory);

  // 9. start-up offers, not awaited
  const offers = offerDeps(wb);
  void startOffers(offers);

  // 10. platform chrome
  if (mod === 'ctrl') document.body.classList.add('chrome-custom');

  // 11. commands and default bindings
  registerWorkbenchCommands(wb);
  registerThemeCommands(wb);
  registerFileCommands(wb);
  registerOfferCommands(registry, offers);
  registerPrCommands(wb);
  registerEditorCommands(editor, registry, ws);
  registerLanguageServerCommands(editor, registry, ws, lspGlue);
  const palette = createPalette(wb);
  wb.palette = palette;
  registerPaletteCommands(wb, palette);

  // 12. workspace history
  switcher.initialise();

  // 13. user key bindings
  const user = new UserBindings(keys, (message) => showToast(t('keybindings.parseError') ?? '', message));
  const file = await rt.commands.getUserKeybindings().catch(() => ({ json: null }));
  user.apply(file.json);

  // 14. key context
  const keyContext = (): KeyContext => {
    const s = ws.store.get();
    const layout = activeLayout(s);
    const focused = layout.focusedPaneId;
    const kind = focused !== undefined ? layout.panes[focused]?.kind : undefined;
    return {
      sidebarOpen: chrome.leftOpen.get(),
      rightSidebarOpen: chrome.rightOpen.get(),
      paletteOpen: palette.isOpen,
      focusedPane: focused !== undefined,
      terminalHasSelection: focused !== undefined && host.hasSelection(focused),
      focusedTerminal: kind === 'terminal',
      terminalProgramKeys: focused !== undefined && host.programTakesKeys(focused),
      // Find and Clear act on terminals the page draws, Save and Go to line on editors.
      pageTerminalFocused: kind === 'terminal' && host.get(focused!) !== undefined,
      editorFocused: kind === 'editor',
      mruSession: switcher.hasSession(),
      workspaceCount: s.workspaces.length,
    };
  };

  // 15. key handler and switcher keys
  window.addEventListener('keydown', (e) => {
    const chord = eventChord(e);
    if (!chord) return;
    const ctx = keyContext();
    const b = keys.resolve(chord, ctx);
    if (!b || !registry.has(b.command)) {
      if (ctx.focusedTerminal && !typingField(e.target) && keys.keepsForPage(chord)) e.preventDefault();
      return;
    }
    registry.execute(b.command, b.arg);
    e.preventDefault();
    e.stopPropagation();
  }, { capture: true, signal });
  window.addEventListener('keyup', (e) => {
    if (e.key === 'Control') registry.execute('workspace.mruCommit');
  }, { capture: true, signal });
  window.addEventListener('blur', () => registry.execute('workspace.mruCommit'), { signal });

  // 16. commands from the native side
  rt.bus.subscribe<{ command: string; arg?: unknown }>('menu/run', (p) => registry.execute(p.command, p.arg));

  // 18. unsaved files, for the quit question
  editor.core.startDirtyReport();

  // 19. the application menu
  const sendMenu = () => { rt.commands.setApplicationMenu(buildAppMenu(registry, keys)).catch(() => {}); };
  sendMenu();

  // 20. key-binding reload on return to the window
  let reloading = false;
  const reload = () => {
    if (reloading) return;
    reloading = true;
    rt.commands.getUserKeybindings()
      .then((f) => {
        if (!user.apply(f.json)) return;
        sendMenu();
        native?.binder.pushKeyEquivalents(keys.keyEquivalents());
      }, () => {})
      .finally(() => { reloading = false; });
  };
  window.addEventListener('focus', reload, { signal });
  document.addEventListener('visibilitychange', () => { if (document.visibilityState === 'visible') reload(); }, { signal });

  // 21. overlays: the palette, Go to File, the in-page menu and a pending
  // confirmation take the keyboard from the native panes while shown
  const overlayOffs = [
    holdWhile(confirmation, (c) => c !== null),
    holdWhile(palette.state, (p) => p.mode !== 'closed'),
  ];
  if (native) native.binder.pushKeyEquivalents(keys.keyEquivalents());
  overlayOffs.push(followOverlay(native?.binder, () => activeLayout(ws.store.get()).focusedPaneId, () => returnKeyboard(wb)));
  signal?.addEventListener('abort', () => { for (const off of overlayOffs) off(); });

  // 22. shell exits
  rt.bus.subscribe<{ id: string }>('pty/exit', (p) => { void handlePtyExit(wb, p.id); });

  // 24. the debugging object
  const probe = {
    host, runtime: rt, workspaces: ws.store, mru: switcher.store, commands: registry,
    dispatch: ws.dispatch, newTerminal: ws.newTerminal, adopt: ws.adopt,
    sessions: chrome.sessions.records, history: chrome.history.store, editor,
    dnd: { store: dnd.store, controller: dnd.controller, apply: dnd.apply, hitTest: dnd.hitTest, remote: dnd.remote },
    contexts: chrome.sessions.contexts, terminalPanes: chrome.sessions.records, palette,
  };
  Object.defineProperty(probe, 'layout', { get: () => activeLayout(ws.store.get()), enumerable: true });
  (window as unknown as { __tavik: unknown }).__tavik = probe;

  // 25. render
  const el = document.getElementById('app');
  if (el && opts.render) opts.render(el, wb);
  stage('render');
  return wb;
}
